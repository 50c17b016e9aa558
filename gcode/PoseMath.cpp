/*
 * Turns pairs of poses into line and circle records, with the vector and quaternion arithmetic
 * they need. PoseLineInit gets the relative rotation from QuaternionMultiply and reduces it with
 * QuaternionScale, while PoseCircleInit works in the plane through the start point before
 * measuring the sweep. Nothing is kept between calls; results go into the caller's record.
 */
#include "gcode/PoseMath.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {
constexpr double LargestDouble = std::numeric_limits<double>::max();

Vector3 Sub(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3 Add(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
double Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v / |v|; a vector of zero length cannot be normalised and gives the largest double in every
// component.
bool Unit(const Vector3& v, Vector3& unit) {
    const double length = VectorMagnitude(v);
    if (length == 0) {
        unit = {LargestDouble, LargestDouble, LargestDouble};
        return false;
    }
    unit = VectorScale(v, 1.0 / length);
    return true;
}

// q and -q are the same rotation; choosing s >= 0 keeps the angle that atan2 later yields within 0
// to pi.
Quaternion WithPositiveScalar(const Quaternion& q) {
    return q.s < 0 ? Quaternion{-q.s, -q.x, -q.y, -q.z} : q;
}
} // namespace

// Negative input and NaN both fail the comparison and give 0.
double SafeSqrt(double x) {
    return x > 0 ? std::sqrt(x) : 0;
}

void SinCos(double angle, double& sine, double& cosine) {
    sine = std::sin(angle);
    cosine = std::cos(angle);
}

double VectorMagnitude(const Vector3& v) {
    return SafeSqrt(Dot(v, v));
}

Vector3 VectorScale(const Vector3& v, double k) {
    return {k * v.x, k * v.y, k * v.z};
}

Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b) {
    return WithPositiveScalar(
        {a.s * b.s - a.x * b.x - a.y * b.y - a.z * b.z, a.s * b.x + a.x * b.s + a.y * b.z - a.z * b.y,
         a.s * b.y - a.x * b.z + a.y * b.s + a.z * b.x, a.s * b.z + a.x * b.y - a.y * b.x + a.z * b.s});
}

Quaternion QuaternionScale(const Quaternion& q, double k) {
    const Vector3 v{q.x, q.y, q.z};
    const double length = VectorMagnitude(v);
    double angle = 0;
    Vector3 axis{0, 0, 0};
    if (length > PoseTinyValue) {
        angle = 2 * std::atan2(length, q.s);
        axis = VectorScale(v, 1.0 / length);
    }
    if (std::fabs(angle * k) < PoseTinyValue)
        return IdentityRotation;
    double sine = 0;
    double cosine = 0;
    // A quaternion holds half angles: a quarter turn with k = 0.5 has angle 1.571 and uses the
    // sine and cosine of 0.393.
    SinCos(angle * k * 0.5, sine, cosine);
    return WithPositiveScalar({cosine, axis.x * sine, axis.y * sine, axis.z * sine});
}

int32_t PoseLineInit(const Pose& start, const Pose& end, PoseLine& line) {
    const Quaternion& a = start.orientation;
    // The conjugate inverts start only if it is a unit quaternion; the product is then the turn
    // from start to end, in the start's own frame.
    line.rotation = QuaternionMultiply({a.s, -a.x, -a.y, -a.z}, end.orientation);
    const double vectorLength = VectorMagnitude({line.rotation.x, line.rotation.y, line.rotation.z});
    line.rotationAngle = 0;
    if (vectorLength > PoseTinyValue) {
        line.rotationAngle = 2 * std::atan2(vectorLength, line.rotation.s);
        // Kept as a rotation per radian.
        if (line.rotationAngle > PoseTinyValue)
            line.rotation = QuaternionScale(line.rotation, 1.0 / line.rotationAngle);
    }
    line.start = start;
    line.end = end;
    const Vector3 delta = Sub(end.position, start.position);
    line.translationLength = VectorMagnitude(delta);
    int32_t result = 0;
    // Too short to give a reliable direction; the x axis keeps the field a unit vector.
    if (line.translationLength < PoseTinyValue)
        line.direction = {1, 0, 0};
    else if (!Unit(delta, line.direction))
        result = -3;
    line.translationZero = line.translationLength <= PoseTinyValue ? 1 : 0;
    line.rotationZero = line.rotationAngle <= PoseTinyValue ? 1 : 0;
    return result;
}

int32_t PoseCircleInit(const Pose& start, const Pose& end, const Vector3& centre, const Vector3& normal,
                       int32_t turns, PoseCircle& circle) {
    Vector3 n{};
    if (!Unit(normal, n))
        return -1;
    // The centre moved into the plane through the start point.
    const Vector3 planeCentre = Add(centre, VectorScale(n, Dot(Sub(start.position, centre), n)));
    circle.centre = planeCentre;
    circle.normal = n;
    // -1 becomes 0 extra turns about the reversed normal, -2 becomes 1. This must precede the
    // perpendicular and the sweep, which both use circle.normal.
    if (turns < 0) {
        circle.normal = VectorScale(n, -1);
        turns = -turns - 1;
    }
    const Vector3 r = Sub(start.position, planeCentre);
    circle.radius = VectorMagnitude(r);
    circle.radialStart = r;
    circle.perpendicular = Cross(circle.normal, r);

    // The end splits into p, in the plane, and a helix part along the normal; spiral is how much
    // further out than the start p lies.
    const Vector3 e = Sub(end.position, planeCentre);
    const Vector3 p = Sub(e, VectorScale(circle.normal, Dot(e, circle.normal)));
    circle.spiral = VectorMagnitude(p) - circle.radius;
    circle.helix = Sub(e, p);

    Vector3 pUnit{};
    Unit(p, pUnit);
    Vector3 pOnCircle = VectorScale(pUnit, circle.radius);
    if (VectorMagnitude(pOnCircle) == 0)
        pOnCircle = Add(pOnCircle, VectorScale(circle.normal, std::numeric_limits<double>::epsilon()));

    const double c = Dot(pOnCircle, r) / (circle.radius * circle.radius);
    double angle = 0;
    // Rounding can push the cosine just past 1 or -1, where acos gives NaN. The NaN of a zero
    // radius fails both tests and reaches angle.
    if (c > 1)
        angle = 0;
    else if (c < -1)
        angle = std::numbers::pi;
    else
        angle = std::acos(c);
    // acos covers only 0 to pi, so the cross product picks the side: from (1,0,0) to (0,-1,0)
    // about +z, pi/2 becomes 3pi/2.
    if (Dot(Cross(r, pOnCircle), circle.normal) < 0)
        angle = 2 * std::numbers::pi - angle;
    // Start and end at the same place make a full circle.
    if (std::fabs(angle) < PoseTinyValue)
        angle = 2 * std::numbers::pi;
    if (turns > 0)
        angle += 2 * std::numbers::pi * turns;
    circle.angle = angle;
    return 0;
}
