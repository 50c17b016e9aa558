// Arcs in the three planes, in radius and centre format, worked out by hand. Every case starts at
// (0, 0, 0) in inches with no offsets, so record values (inches, machine-absolute) are program values.
// Angles: theta1 at the start and theta2 at the end, each atan2(second - centre, first - centre) in
// the plane's own axes (XY: X, Y; XZ: Z, X; YZ: Y, Z); clockwise takes theta2 below theta1, counter-
// clockwise above it, equal angles sweep a full turn; the flag is set from a swept angle of pi.
#include "GcodeTestSupport.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {
constexpr double Pi = std::numbers::pi;

struct ArcCase {
    const char* title;
    std::vector<const char*> lines;
    // The arc record: start X, Y; end X, Y; centre X, Y (XZ: centre X, end Y; YZ: end X, centre Y);
    // end Z; large-arc flag; direction.
    double startX, startY, endX, endY, centreX, centreY, endZ;
    int32_t flag, direction;
};

void PrintTo(const ArcCase& c, std::ostream* os) {
    *os << c.title;
}

class Arcs : public InterpFixture, public testing::WithParamInterface<ArcCase> {};

TEST_P(Arcs, RecordTheHandWorkedArc) {
    const ArcCase& c = GetParam();
    ASSERT_EQ(Run("G20 F10"), 0);
    for (const char* line : c.lines)
        ASSERT_EQ(Run(line), 0) << line;
    const std::vector<CanonRecord> arcs = RecordsOf(CanonArc);
    ASSERT_EQ(arcs.size(), 1u);
    const CanonRecord& r = arcs[0];
    EXPECT_NEAR(r.P0, c.startX, 1e-9);
    EXPECT_NEAR(r.P1, c.startY, 1e-9);
    EXPECT_NEAR(r.P2, c.endX, 1e-9);
    EXPECT_NEAR(r.P3, c.endY, 1e-9);
    EXPECT_NEAR(r.P4, c.centreX, 1e-9);
    EXPECT_NEAR(r.P5, c.centreY, 1e-9);
    EXPECT_NEAR(r.P6, c.endZ, 1e-9);
    EXPECT_EQ(r.Flag, c.flag);
    EXPECT_EQ(r.Direction, c.direction);
}

INSTANTIATE_TEST_SUITE_P(
    XY, Arcs,
    testing::Values(
        // Centre (0 + I, 0 + J) = (1, 0); theta1 = atan2(0, -1) = pi, theta2 = atan2(0, 1) = 0;
        // clockwise sweep 0 - pi = -pi: a half circle, flag 1.
        ArcCase{"G2 half circle by I", {"G17 G2 X2 Y0 I1"}, 0, 0, 2, 0, 1, 0, 0, 1, -1},
        // Chord (0,0)-(1,1) at 45 degrees; G3 with R > 0 puts the centre left of it (135 degrees) at
        // 1 * cos(asin(sqrt(0.5) / 1)) = sqrt(0.5) from the midpoint (0.5, 0.5): centre (0, 1).
        // theta1 = -pi/2, theta2 = 0: sweep pi/2, flag 0.
        ArcCase{"G3 quarter by R", {"G3 X1 Y1 R1"}, 0, 0, 1, 1, 0, 1, 0, 0, 1},
        // G2 with R > 0: centre right of the chord (-45 degrees): (1, 0). theta1 = pi,
        // theta2 = atan2(1, 0) = pi/2: clockwise sweep -pi/2, flag 0.
        ArcCase{"G2 quarter by R", {"G2 X1 Y1 R1"}, 0, 0, 1, 1, 1, 0, 0, 0, -1},
        // G2 with R < 0 asks for the long way: centre left of the chord, (0, 1). theta1 = -pi/2,
        // theta2 = 0 - 2 pi: sweep -3pi/2, flag 1.
        ArcCase{"G2 three quarters by R-1", {"G2 X1 Y1 R-1"}, 0, 0, 1, 1, 0, 1, 0, 1, -1},
        // End = start: centre (1, 0), theta1 = theta2 = pi, clockwise sweep -2 pi, flag 1.
        ArcCase{"G2 full circle", {"G2 X0 I1"}, 0, 0, 0, 0, 1, 0, 0, 1, -1},
        // Full counter-clockwise turn around (0, 1) while Z goes down 0.5: a helix, sweep 2 pi.
        ArcCase{"G3 full-turn helix", {"G3 X0 Y0 Z-0.5 J1"}, 0, 0, 0, 0, 0, 1, -0.5, 1, 1},
        // From (1, 1): centre (1 - 1, 1 + 0) = (0, 1); theta1 = 0, theta2 = atan2(1, 0) = pi/2.
        ArcCase{"G3 from a point off the origin", {"G0 X1 Y1", "G3 X0 Y2 I-1 J0"}, 1, 1, 0, 2, 0, 1, 0, 0, 1},
        // Millimetres under a G92 offset of 25.4 mm on X: program centre (0, 25.4), start (0, 0),
        // end (0, 50.8): a counter-clockwise half circle (sweep pi, flag 1). Machine X is 25.4 mm more;
        // the record holds inches: start (1, 0), end (1, 2), centre (1, 1).
        ArcCase{"G3 half circle in mm under G92",
                {"G21", "G0 X25.4", "G92 X0", "G3 X0 Y50.8 I0 J25.4"},
                1,
                0,
                1,
                2,
                1,
                1,
                0,
                1,
                1}));

INSTANTIATE_TEST_SUITE_P(
    XZ, Arcs,
    testing::Values(
        // Plane axes (Z, X), centre words (K, I): centre (Z 1, X 0). theta1 = atan2(X 0 - 0, Z 0 - 1)
        // = pi, theta2 = atan2(1 - 0, 1 - 1) = pi/2: clockwise -pi/2. The record's centre is
        // (centre X 0, end Y 0); end (X 1, Y 0, Z 1).
        ArcCase{"G2 quarter by K", {"G18 G2 X1 Z1 K1"}, 0, 0, 1, 0, 0, 0, 1, 0, -1},
        // Chord (Z0,X0)-(Z1,X1) at 45 degrees, G3 R > 0: centre at 135 degrees from the midpoint:
        // (Z 0, X 1). theta1 = atan2(0 - 1, 0 - 0) = -pi/2, theta2 = atan2(1 - 1, 1 - 0) = 0.
        ArcCase{"G3 quarter by R", {"G18 G3 X1 Z1 R1"}, 0, 0, 1, 0, 1, 0, 1, 0, 1},
        // Only Z given: end = start; centre (Z 1, X 0); a full counter-clockwise turn, flag 1.
        ArcCase{"G3 full circle", {"G18 G3 Z0 K1"}, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        // Y is the linear axis: a helix along Y by 0.25 around centre (Z -1, X 0).
        ArcCase{"G2 full-turn helix along Y", {"G18 G2 Z0 Y0.25 K-1"}, 0, 0, 0, 0.25, 0, 0.25, 0, 1, -1}));

INSTANTIATE_TEST_SUITE_P(
    YZ, Arcs,
    testing::Values(
        // Plane axes (Y, Z), centre words (J, K): centre (Y 1, Z 0). theta1 = atan2(0 - 0, 0 - 1) = pi,
        // theta2 = atan2(1 - 0, 1 - 1) = pi/2: clockwise -pi/2. Record centre (end X 0, centre Y 1).
        ArcCase{"G2 quarter by J", {"G19 G2 Y1 Z1 J1"}, 0, 0, 0, 1, 0, 1, 1, 0, -1},
        // Chord (Y0,Z0)-(Y1,Z1), G3 R > 0: centre (Y 0, Z 1). theta1 = -pi/2, theta2 = 0.
        ArcCase{"G3 quarter by R", {"G19 G3 Y1 Z1 R1"}, 0, 0, 0, 1, 0, 0, 1, 0, 1},
        // Only Y given, X the linear axis to 2: centre (Y 0, Z 1), theta1 = theta2 = -pi/2, clockwise
        // full turn. Record end (X 2, Y 0, Z 0), centre (end X 2, centre Y 0).
        ArcCase{"G2 full-turn helix along X", {"G19 G2 Y0 X2 K1"}, 0, 0, 2, 0, 2, 0, 0, 1, -1}));

using ArcRecords = InterpFixture;

TEST_F(ArcRecords, AnArcBringsItsRateAndAccelerationLimits) {
    ASSERT_EQ(Run("G20 F10"), 0);
    const size_t before = Records().size();
    ASSERT_EQ(Run("G2 X2 Y0 I1"), 0);
    const std::vector<CanonRecord> got = Records();
    ASSERT_EQ(got.size(), before + 3);
    // Plane limits are the X and Y maxima, 1.2 each; F10 in/min is 4.23 mm/s, so the rate is
    // min(4.23, 1.2); acceleration the smaller axis maximum, 120.
    EXPECT_EQ(got[before].Op, CanonRateLimits);
    EXPECT_DOUBLE_EQ(got[before].P0, 1.2);
    EXPECT_DOUBLE_EQ(got[before].P1, 1.2);
    EXPECT_EQ(got[before + 1].Op, CanonAccelerationLimit);
    EXPECT_DOUBLE_EQ(got[before + 1].P0, 120);
    EXPECT_EQ(got[before + 2].Op, CanonArc);
    EXPECT_DOUBLE_EQ(Interp.currentX, 2);
    EXPECT_EQ(Interp.motionMode, 20);
}

TEST_F(ArcRecords, HalfCirclesByPositiveAndNegativeRadiusShareTheirCentre) {
    // h (half the chord) equals r: the centre is the chord's middle either way.
    for (const char* line : {"G2 X2 Y0 R1", "G2 X2 Y0 R-1"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(RunAll({"G20 F10", "G0 X0 Y0", line}), 0);
        EXPECT_NEAR(RecordsOf(CanonArc).back().P4, 1, 1e-9);
        EXPECT_NEAR(RecordsOf(CanonArc).back().P5, 0, 1e-9);
    }
}

TEST_F(ArcRecords, EndsWithinTheToleranceOfTheCircleAreAccepted) {
    // Centre (1, 0): radius 1 to the start, 1 + the offset to the end.
    struct Case {
        const char* units;
        const char* line;
        int32_t expected;
    };
    for (const Case& c : {Case{"G20", "G2 X2.0004 Y0 I1", 0}, Case{"G20", "G2 X2.0006 Y0 I1", 152},
                          Case{"G21", "G2 X2.004 Y0 I1", 0}, Case{"G21", "G2 X2.006 Y0 I1", 152}}) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(RunAll({c.units, "F10", "G0 X0 Y0"}), 0);
        EXPECT_EQ(Run(c.line), c.expected);
    }
}

TEST_F(ArcRecords, InverseTimeSetsTheRateFromTheArcLength) {
    struct Case {
        const char* line;
        double ratePerMinute;
    };
    const Case cases[] = {
        // Quarter circle of radius 1: length pi/2, F2 -> pi per minute.
        {"G93 G3 X1 Y1 R1 F2", Pi},
        // Full turn of radius 1 rising 1: length hypot(2 pi, 1); F0.5.
        {"G93 G3 X0 Y0 Z1 J1 F0.5", 0.5 * std::hypot(2 * Pi, 1)},
        // A 0.001 radius quarter: 0.00157 per minute is raised to the floor of 0.1.
        {"G93 G3 X0.001 Y0.001 R0.001 F1", 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(RunAll({"G94 G20 G0 X0 Y0 Z0"}), 0);
        const size_t before = Records().size();
        ASSERT_EQ(Run(c.line), 0);
        const std::vector<CanonRecord> steps = StepsOf(list->Records(), before);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].Op, CanonFeedRate);
        EXPECT_NEAR(steps[0].P0, c.ratePerMinute / 60, 1e-12); // inches per second
        EXPECT_NEAR(Interp.feedRate, c.ratePerMinute, 1e-12);
        EXPECT_EQ(steps[1].Op, CanonArc);
    }
}

TEST_F(ArcRecords, CutterCompensationKeepsItsSideAndMovesAsProgrammed) {
    ASSERT_EQ(Run("G20 F10"), 0);
    ASSERT_EQ(Run("G41 D3 G1 X1 Y1"), 0);
    EXPECT_EQ(Interp.cutterCompSide, 2);
    EXPECT_EQ(Interp.compensationTool, 3);
    EXPECT_DOUBLE_EQ(Interp.cutterCompRadius, 0);
    const CanonRecord feed = RecordsOf(CanonFeed).back();
    EXPECT_DOUBLE_EQ(feed.P0, 1);
    EXPECT_DOUBLE_EQ(feed.P1, 1);
    ASSERT_EQ(Run("G40"), 0);
    EXPECT_EQ(Interp.cutterCompSide, 0);
    ASSERT_EQ(Run("G42"), 0);
    EXPECT_EQ(Interp.cutterCompSide, 1);
}
} // namespace
