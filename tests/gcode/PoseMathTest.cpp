// Pose maths: the worked cases by hand, then random inputs against NumPy.
#include "gcode/PoseMath.h"
#include "MotionCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace {
constexpr double Pi = std::numbers::pi;

// The tolerance is absolute, so rounding in the last digits passes. Where a result must be exact,
// the tests use EXPECT_EQ instead.
void ExpectVector(const Vector3& v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, 1e-12);
    EXPECT_NEAR(v.y, y, 1e-12);
    EXPECT_NEAR(v.z, z, 1e-12);
}

// Compares component by component, so q and -q count as different although they stand for the same
// rotation. The tests of the positive scalar rely on this.
void ExpectQuaternion(const Quaternion& q, const Quaternion& expected) {
    EXPECT_NEAR(q.s, expected.s, 1e-12);
    EXPECT_NEAR(q.x, expected.x, 1e-12);
    EXPECT_NEAR(q.y, expected.y, 1e-12);
    EXPECT_NEAR(q.z, expected.z, 1e-12);
}

Pose At(double x, double y, double z) {
    return {{x, y, z}, IdentityRotation};
}

TEST(PoseMath, ScalarHelpers) {
    EXPECT_EQ(SafeSqrt(4), 2);
    EXPECT_EQ(SafeSqrt(-4), 0);
    // NaN equals nothing, itself included, so this passes only if the NaN is really replaced by 0.
    EXPECT_EQ(SafeSqrt(NAN), 0);
    EXPECT_EQ(VectorMagnitude({3, 4, 12}), 13);
    ExpectVector(VectorScale({1, -2, 3}, -2), -2, 4, -6);
}

TEST(PoseMath, QuaternionProductKeepsTheScalarPositive) {
    // i * i = -1, returned as +1.
    ExpectQuaternion(QuaternionMultiply({0, 1, 0, 0}, {0, 1, 0, 0}), {1, 0, 0, 0});
    // i * j = k; j * i = -k.
    ExpectQuaternion(QuaternionMultiply({0, 1, 0, 0}, {0, 0, 1, 0}), {0, 0, 0, 1});
    // The scalar is 0 here, so there is no sign to correct and k keeps its minus. Swapped factors
    // would show.
    ExpectQuaternion(QuaternionMultiply({0, 0, 1, 0}, {0, 1, 0, 0}), {0, 0, 0, -1});
}

// A quaternion holds half its angle. The quarter turn {h, 0, 0, h} is the cosine and sine of 45
// degrees; tripled, the half angle is 135 degrees, which gives {-h, 0, 0, h}, and negating all
// four parts makes the scalar positive.
TEST(PoseMath, QuaternionScaleMultipliesTheAngle) {
    // The identity has no axis to turn about, so a scale of 5 has to give it back unchanged.
    ExpectQuaternion(QuaternionScale({1, 0, 0, 0}, 5), {1, 0, 0, 0});
    // A quarter turn about Z, doubled: a half turn.
    const double h = std::sqrt(0.5);
    ExpectQuaternion(QuaternionScale({h, 0, 0, h}, 2), {0, 0, 0, 1});
    // Tripled it passes the half turn and comes back with the scalar made positive.
    ExpectQuaternion(QuaternionScale({h, 0, 0, h}, 3), {h, 0, 0, -h});
    // A scale that leaves the angle below the tolerance gives the identity.
    ExpectQuaternion(QuaternionScale({h, 0, 0, h}, 1e-7), {1, 0, 0, 0});
}

TEST(PoseMath, LineBetweenEqualPositionsAndUnrotatedPoses) {
    PoseLine line{};
    EXPECT_EQ(PoseLineInit(At(1, 2, 3), At(1, 2, 3), line), 0);
    // With no distance there is no direction to normalise; the unit X vector takes its place, so
    // the direction still has length 1.
    ExpectVector(line.direction, 1, 0, 0);
    EXPECT_EQ(line.translationLength, 0);
    EXPECT_EQ(line.translationZero, 1);
    ExpectQuaternion(line.rotation, {1, 0, 0, 0});
    EXPECT_EQ(line.rotationAngle, 0);
    EXPECT_EQ(line.rotationZero, 1);

    // The same record is filled again, so translationZero has to go back to 0 from the 1 the first
    // call left.
    EXPECT_EQ(PoseLineInit(At(0, 0, 0), At(3, 4, 0), line), 0);
    ExpectVector(line.direction, 0.6, 0.8, 0);
    EXPECT_EQ(line.translationLength, 5);
    EXPECT_EQ(line.translationZero, 0);
}

TEST(PoseMath, LineKeepsItsRotationPerRadian) {
    const double h = std::sqrt(0.5);
    PoseLine line{};
    EXPECT_EQ(PoseLineInit({{0, 0, 0}, IdentityRotation}, {{0, 0, 0}, {h, 0, 0, h}}, line), 0);
    EXPECT_NEAR(line.rotationAngle, Pi / 2, 1e-12);
    EXPECT_EQ(line.rotationZero, 0);
    // The stored rotation is a turn of one radian about Z, hence the half angle 0.5. Scaling it by
    // an angle in radians gives the rotation that far along; by rotationAngle, the whole quarter
    // turn.
    ExpectQuaternion(line.rotation, {std::cos(0.5), 0, 0, std::sin(0.5)});
}

// One arc about the origin starting at (1, 0, 0); the loop below supplies the start and the
// centre.
struct CircleCase {
    const char* name;
    Vector3 end;
    Vector3 normal;
    int32_t turns;
    // The whole sweep in radians, full turns included, so it can exceed 2 Pi.
    double angle;
};

// From (1, 0, 0) to (0, 1, 0) is Pi/2 about +Z. Reversing the normal leaves the rest of the
// circle, 2 Pi - Pi/2 = 3 Pi/2, and turns = 2 adds 2 * 2 Pi to the quarter. Equal start and end
// mean a full circle, not an empty move.
TEST(PoseMath, CircleAngleFollowsNormalAndTurns) {
    const CircleCase cases[] = {
        {"quarter counter-clockwise", {0, 1, 0}, {0, 0, 1}, 0, Pi / 2},
        {"quarter the other way round", {0, 1, 0}, {0, 0, -1}, 0, 3 * Pi / 2},
        {"turns -1 reverses the normal", {0, 1, 0}, {0, 0, 1}, -1, 3 * Pi / 2},
        {"two more turns", {0, 1, 0}, {0, 0, 1}, 2, Pi / 2 + 4 * Pi},
        {"start equals end: full circle", {1, 0, 0}, {0, 0, 1}, 0, 2 * Pi},
        {"half circle", {-1, 0, 0}, {0, 0, 1}, 0, Pi},
        {"normal need not be unit", {0, 1, 0}, {0, 0, 7}, 0, Pi / 2},
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(c.name);
        PoseCircle circle{};
        EXPECT_EQ(
            PoseCircleInit(At(1, 0, 0), At(c.end.x, c.end.y, c.end.z), {0, 0, 0}, c.normal, c.turns, circle),
            0);
        EXPECT_NEAR(circle.radius, 1, 1e-12);
        EXPECT_NEAR(circle.angle, c.angle, 1e-12);
        // The ends in the table all lie in the start plane at distance 1 from the centre, so
        // nothing is left over along the normal or in the radius.
        ExpectVector(circle.helix, 0, 0, 0);
        EXPECT_NEAR(circle.spiral, 0, 1e-12);
    }
}

TEST(PoseMath, CircleMovesTheCentreIntoTheStartPlaneAndSplitsTheHelix) {
    PoseCircle circle{};
    // Centre given 5 below the start plane; end 2 above it and 1 further out.
    ASSERT_EQ(PoseCircleInit(At(1, 0, 0), At(0, 2, 2), {0, 0, -5}, {0, 0, 1}, 0, circle), 0);
    // The centre moves along the normal from z = -5 to the start's z = 0. The end (0, 2, 2) then
    // splits into 2 along the normal, the helix, and a distance of 2 from the axis, which is 1
    // more than the radius: the spiral.
    ExpectVector(circle.centre, 0, 0, 0);
    ExpectVector(circle.helix, 0, 0, 2);
    EXPECT_NEAR(circle.spiral, 1, 1e-12);
    ExpectVector(circle.radialStart, 1, 0, 0);
    // Z cross X is Y: the way a counter-clockwise arc leaves its start.
    ExpectVector(circle.perpendicular, 0, 1, 0);
}

TEST(PoseMath, CircleWithZeroNormalIsRefusedAndLeavesTheRecord) {
    PoseCircle circle{};
    // A marker value: a refused call that had already written its radius would lose it.
    circle.radius = 42;
    EXPECT_EQ(PoseCircleInit(At(1, 0, 0), At(0, 1, 0), {0, 0, 0}, {0, 0, 0}, 0, circle), -1);
    EXPECT_EQ(circle.radius, 42);
}

TEST(PoseMath, CircleStartingOnItsCentreHasNoAngle) {
    // 0/0: the planner refuses such a circle.
    PoseCircle circle{};
    // The call itself reports success, so a caller has to look at the angle to notice this case.
    EXPECT_EQ(PoseCircleInit(At(0, 0, 0), At(1, 0, 0), {0, 0, 0}, {0, 0, 1}, 0, circle), 0);
    EXPECT_EQ(circle.radius, 0);
    EXPECT_TRUE(std::isnan(circle.angle));
}

// Random inputs written with the library's results for NumPy to recompute.
TEST(PoseMath, AgreesWithNumPyOverRandomInputs) {
    // The fixed seed repeats the same inputs on each run with the same standard library.
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    std::uniform_real_distribution<double> unit(-1, 1);
    // Braces evaluate their elements from left to right, so the order of the draws is fixed;
    // function arguments would not promise that.
    const auto vector = [&](auto& d) { return Vector3{d(random), d(random), d(random)}; };
    // Four random parts divided by their length give a unit quaternion. Its scalar may be
    // negative, so such inputs are covered too.
    const auto rotation = [&] {
        Quaternion q{unit(random), unit(random), unit(random), unit(random)};
        const double n = std::sqrt(q.s * q.s + q.x * q.x + q.y * q.y + q.z * q.z);
        return Quaternion{q.s / n, q.x / n, q.y / n, q.z / n};
    };
    const std::filesystem::path file = MotionCheckFile("pose");
    std::ofstream out(file);
    // 17 significant digits bring a double back exactly. With the default of 6, NumPy would start
    // from other inputs than the library did.
    out.precision(17);
    const auto put = [&out](std::initializer_list<double> values) {
        for (double v : values)
            out << ' ' << v;
    };
    const auto putVector = [&](const Vector3& v) { put({v.x, v.y, v.z}); };
    const auto putQuaternion = [&](const Quaternion& q) { put({q.s, q.x, q.y, q.z}); };
    // One pass writes 17 records: a product, a scale, a line and 14 circles (7 values of turns,
    // each with two normals).
    for (int i = 0; i < 1000; ++i) {
        const Quaternion a = rotation();
        const Quaternion b = rotation();
        out << "mul";
        putQuaternion(a);
        putQuaternion(b);
        putQuaternion(QuaternionMultiply(a, b));
        out << "\nscale";
        // Between -3 and 3, so scales that reverse the rotation or carry it past a half turn occur
        // as well.
        const double k = 3 * unit(random);
        putQuaternion(a);
        put({k});
        putQuaternion(QuaternionScale(a, k));

        const Pose start{vector(coordinate), a};
        const Pose end{vector(coordinate), b};
        PoseLine line{};
        PoseLineInit(start, end, line);
        out << "\nline";
        putVector(start.position);
        putQuaternion(a);
        putVector(end.position);
        putQuaternion(b);
        putVector(line.direction);
        put({line.translationLength});
        putQuaternion(line.rotation);
        put({line.rotationAngle});

        const Vector3 centre = vector(coordinate);
        // Left at its random length and not square to the chord, so the circles have helix and
        // spiral parts.
        const Vector3 normal = vector(unit);
        for (int32_t turns = -3; turns <= 3; ++turns) {
            for (const Vector3& n : {normal, VectorScale(normal, -1)}) {
                PoseCircle circle{};
                PoseCircleInit(start, end, centre, n, turns, circle);
                out << "\ncircle";
                putVector(start.position);
                putVector(end.position);
                putVector(centre);
                putVector(n);
                put({static_cast<double>(turns), circle.radius, circle.angle});
                putVector(circle.helix);
                put({circle.spiral});
            }
        }
        out << '\n';
    }
    // Closing flushes the buffer, so the check reads the complete file.
    out.close();
    EXPECT_MOTION_CHECK_AGREES("pose", file);
}
} // namespace
