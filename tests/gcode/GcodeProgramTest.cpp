// The program model: motion constants, the run-time estimate worked out by hand with the default
// machine (resolutions 10000 steps/in, Accel 3600000, AccelZ 3800000, scale 10, axis rates 40000
// steps/s, StartSPS 3000, ESDD 0.5 mm), mirroring and building from text.
//   A = 3600000 / 10000 / 10 = 36, Az = 38, Vmax = 40000 / 10000 = 4, Vs = 3000 / 10000 = 0.3,
//   T = (4 - 0.3) / 36, D0 = 0.5 / 25.4.
#include "gcode/run/GcodeProgram.h"
#include "GcodeTestSupport.h"
#include "gcode/run/GcodeRunHost.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {
constexpr double Pi = std::numbers::pi;
constexpr double A = 36, Az = 38, Vmax = 4, Vs = 0.3, Overhead = 0.000225;
constexpr double T = (Vmax - Vs) / A;
constexpr double D0 = 0.5 / 25.4;

class TestHost final : public GcodeRunHost {
public:
    GcodeMotionParameters motion;
    GcodeProgramSettings settings;
    int32_t maxSps = -1;
    GcodeMotionParameters MotionParameters() const override { return motion; }
    GcodeProgramSettings Settings() const override { return settings; }
    void SetMaxSPS(int32_t stepsPerSecond) override { maxSps = stepsPerSecond; }
};

class ProgramModel : public testing::Test {
protected:
    TestHost host;
    void SetUp() override {
        ResetInterpreterForTest();
        SetGcodeRunHost(&host);
    }
    void TearDown() override {
        SetGcodeRunHost(nullptr);
        GcodeEnd();
    }

    static CanonRecord Rec(int32_t op, double p0 = 0, double p1 = 0, double p2 = 0, double p3 = 0,
                           double p4 = 0, double p5 = 0, int32_t flag = 0, int32_t direction = 0) {
        return CanonRecord{p0, p1, p2, p3, p4, p5, 0, flag, direction, op, 0};
    }

    // A program holding exactly `records`, estimated.
    GcodeProgram Estimate(std::initializer_list<CanonRecord> records) {
        GcodeProgram p;
        p.Records = std::make_unique<CanonList>();
        for (const CanonRecord& r : records)
            p.Records->Append(r);
        EXPECT_TRUE(EstimateRunTime(p));
        return p;
    }
};

TEST_F(ProgramModel, ConstantsFromTheDefaultMachine) {
    GcodeProgram p;
    EXPECT_DOUBLE_EQ(p.Accel, A);
    EXPECT_DOUBLE_EQ(p.AccelZ, Az);
    EXPECT_DOUBLE_EQ(p.MaxSpeed, Vmax);
    EXPECT_DOUBLE_EQ(p.StartSpeed, Vs);
    EXPECT_NEAR(p.TraverseRampTime, 0.1027777777777, 1e-12);
    EXPECT_NEAR(p.MinDistance, 0.0196850393700787, 1e-15);
    EXPECT_DOUBLE_EQ(p.FeedSpeed, 0.0001);
    EXPECT_DOUBLE_EQ(p.ArcSpeed, Vs);
    EXPECT_EQ(host.maxSps, 40000);
    // MaxSPS is the integer mean of the three axis rates.
    host.motion.AxisMaxRateY = host.motion.AxisMaxRateZ = 40001;
    GcodeProgram q("board.ngc");
    EXPECT_EQ(host.maxSps, 40000);
    EXPECT_EQ(q.FileName, "board.ngc");
}

TEST_F(ProgramModel, TraverseTimesFollowTheRampModel) {
    // XY ramp distance (A/2 T + Vs) 2T + D0/2 = 0.4518; 1 inch is longer: the rest at Vmax plus the
    // ramp time 2T + (D0/2)/Vs. The first record only places the start (no length, one overhead).
    const double rampDistance = (A / 2 * T + Vs) * 2 * T + D0 / 2;
    const double rampTime = 2 * T + (D0 / 2) / Vs;
    GcodeProgram p = Estimate({Rec(CanonTraverse, 0, 0, 0), Rec(CanonTraverse, 1, 0, 0)});
    EXPECT_DOUBLE_EQ(p.PathTraverse, 1);
    EXPECT_NEAR(p.Duration, (1 - rampDistance) / Vmax + rampTime + 2 * Overhead, 1e-12);
    EXPECT_EQ(p.Estimated, 1);

    // 0.1 inch: too short to reach Vmax: v = sqrt(A (L - D0/2) + Vs^2), 2 (v - Vs) / A + (D0/2)/Vs.
    const double v = std::sqrt(A * (0.1 - D0 / 2) + Vs * Vs);
    p = Estimate({Rec(CanonTraverse, 0, 0, 0), Rec(CanonTraverse, 0, 0.1, 0)});
    EXPECT_NEAR(p.Duration, 2 * (v - Vs) / A + (D0 / 2) / Vs + 2 * Overhead, 1e-12);

    // A Z-only traverse of 0.005 (below D0/2) at the start speed.
    p = Estimate({Rec(CanonTraverse, 0, 0, 0), Rec(CanonTraverse, 0, 0, 0.005)});
    EXPECT_NEAR(p.Duration, 0.005 / Vs + 2 * Overhead, 1e-12);
}

TEST_F(ProgramModel, FeedTimesUseTheFeedRateRamps) {
    // Feed 1 in/s: u = (1 - Vs) / A, ramp distance (A/2 u + Vs) 2u + D0 = 0.045, ramp time 2u + D0/Vs.
    const double u = (1 - Vs) / A;
    const double rampDistance = (A / 2 * u + Vs) * 2 * u + D0;
    const double rampTime = 2 * u + D0 / Vs;
    GcodeProgram p = Estimate({Rec(CanonFeedRate, 1), Rec(CanonFeed, 0, 0, 0), Rec(CanonFeed, 2, 0, 0),
                               Rec(CanonFeed, 2, 0.03, 0), Rec(CanonFeed, 2.01, 0.03, 0)});
    const double shortV = std::sqrt(A * (0.03 - D0) + Vs * Vs);
    EXPECT_DOUBLE_EQ(p.FeedSpeed, 1);
    EXPECT_NEAR(p.PathFeed, 2.04, 1e-12);
    EXPECT_NEAR(p.Duration,
                Overhead                                           // the first point
                    + (2 - rampDistance) / 1 + rampTime + Overhead // 2 in: long
                    + 2 * (shortV - Vs) / A + D0 / Vs + Overhead   // 0.03 in: between D0 and the ramp
                    + 0.01 / Vs + Overhead,                        // 0.01 in: below D0
                1e-12);
}

TEST_F(ProgramModel, ZOnlyFeedsDownAreCountedAsPlunges) {
    host.settings.DepthLimiter = false;
    // Feed 1 in/s: uz = 0.7 / Az; plunge ramp (Az/2 uz + Vs) 2uz + D0; 1 inch is past the XY ramp
    // distance, so (1 - plunge ramp) / 1 + 2uz + D0/Vs.
    const double uz = (1 - Vs) / Az;
    const double plungeTime = (1 - ((Az / 2 * uz + Vs) * 2 * uz + D0)) + 2 * uz + D0 / Vs;
    GcodeProgram p = Estimate(
        {Rec(CanonFeedRate, 1), Rec(CanonFeed, 0, 0, 0), Rec(CanonFeed, 0, 0, -1), Rec(CanonFeed, 0, 0, 0)});
    EXPECT_EQ(p.PlungeCount, 1);
    EXPECT_DOUBLE_EQ(p.PathPlunge, 1);
    EXPECT_DOUBLE_EQ(p.PathFeed, 0); // Z-only feeds are not path
    EXPECT_NEAR(p.Duration, 2 * (plungeTime + Overhead) + Overhead, 1e-12);

    // With the depth limiter: k = 8, f' = (6k + 7) / 8 = 6, E = 6 Az, F = 0.7 / E,
    // d1 = (E F / 2 + Vs) F, G = (0.020 - d1) / Vs; ramp (Az/2 uz + Vs) uz + d1, time uz + F + G.
    host.settings.DepthLimiter = true;
    const double e = 6 * Az, f = 0.7 / e, d1 = (e * f / 2 + Vs) * f, g = (0.020 - d1) / Vs;
    const double limiterTime = (1 - ((Az / 2 * uz + Vs) * uz + d1)) + uz + f + g;
    p = Estimate({Rec(CanonFeedRate, 1), Rec(CanonFeed, 0, 0, 0), Rec(CanonFeed, 0, 0, -1)});
    EXPECT_NEAR(p.Duration, limiterTime + 2 * Overhead, 1e-12);
}

// The depth limiter stops plunges only: a Z feed up (a dispenser's rise) takes the plain Z ramp
// with the limiter on as well.
TEST_F(ProgramModel, TheDepthLimiterTimesPlungesNotFeedsUp) {
    host.settings.DepthLimiter = true;
    const double uz = (1 - Vs) / Az;
    const double upTime = (1 - ((Az / 2 * uz + Vs) * 2 * uz + D0)) + 2 * uz + D0 / Vs;
    const GcodeProgram p =
        Estimate({Rec(CanonFeedRate, 1), Rec(CanonFeed, 0, 0, 0), Rec(CanonFeed, 0, 0, 1)});
    EXPECT_EQ(p.PlungeCount, 0);
    EXPECT_NEAR(p.Duration, upTime + 2 * Overhead, 1e-12);
}

TEST_F(ProgramModel, ArcsRunAtTheArcSpeed) {
    // Quarter circle of radius 1 counter-clockwise: c = 1 - |S-E|^2 / 2r^2 = 0, D = pi/2.
    GcodeProgram p = Estimate({Rec(CanonArc, 1, 0, 0, 1, 0, 0, 0, 1)});
    EXPECT_NEAR(p.PathFeed, Pi / 2, 1e-12);
    EXPECT_NEAR(p.Duration, Pi / 2 / Vs + Overhead, 1e-12); // no feed record: ArcSpeed = Vs
    EXPECT_DOUBLE_EQ(p.LastX, 0);
    EXPECT_DOUBLE_EQ(p.LastY, 1);
    // The same chord clockwise with the large-arc flag: 2 pi - pi/2.
    p = Estimate({Rec(CanonArc, 1, 0, 0, 1, 0, 0, 1, -1)});
    EXPECT_NEAR(p.PathFeed, 1.5 * Pi, 1e-12);
    // End = start: a full circle of radius 2.
    p = Estimate({Rec(CanonArc, 2, 0, 2, 0, 0, 0, 1, 1)});
    EXPECT_NEAR(p.PathFeed, 4 * Pi, 1e-12);
    // A feed of 30 in/s counts as 27; arcs still run at min(27, Vs).
    p = Estimate({Rec(CanonFeedRate, 30), Rec(CanonArc, 1, 0, 0, 1, 0, 0, 0, 1)});
    EXPECT_DOUBLE_EQ(p.FeedSpeed, 27);
    EXPECT_DOUBLE_EQ(p.ArcSpeed, Vs);
}

TEST_F(ProgramModel, DwellsAndToolSelectsCountAndASecondEstimateAgrees) {
    GcodeProgram p = Estimate({Rec(CanonDwell, 1.5), Rec(CanonToolSelect), Rec(CanonFeedRate, 2),
                               Rec(CanonToolSelect), Rec(CanonDwell, 0.5)});
    EXPECT_DOUBLE_EQ(p.Duration, 2);
    EXPECT_EQ(p.ToolChanges, 2);
    const double speed = p.FeedSpeed;
    ASSERT_TRUE(EstimateRunTime(p));
    EXPECT_EQ(p.ToolChanges, 2);
    EXPECT_DOUBLE_EQ(p.Duration, 2);
    EXPECT_DOUBLE_EQ(p.FeedSpeed, speed);
}

TEST_F(ProgramModel, FlipYTwiceRestoresTheProgram) {
    GcodeProgram p;
    p.Records = std::make_unique<CanonList>();
    const CanonRecord original[] = {Rec(CanonTraverse, 1, 2, 3), Rec(CanonFeed, 4, 5, 6),
                                    Rec(CanonFeedSegment, 1, 2, 3, 4, 5),
                                    Rec(CanonArc, 1, 0, 0, 1, 0, 0, 1, -1), Rec(CanonDwell, 7)};
    for (const CanonRecord& r : original)
        p.Records->Append(r);
    p.MinY = 1;
    p.MaxY = 4;
    p.EndMinY = 2;
    ASSERT_TRUE(p.FlipY(10));
    const std::span<const CanonRecord> once = p.Records->Records();
    EXPECT_DOUBLE_EQ(once[0].P1, 8);
    EXPECT_DOUBLE_EQ(once[1].P1, 5);
    EXPECT_DOUBLE_EQ(once[2].P1, 8);
    EXPECT_DOUBLE_EQ(once[2].P3, 6);
    EXPECT_DOUBLE_EQ(once[2].P4, 5); // end Z untouched
    EXPECT_DOUBLE_EQ(once[3].P1, 10);
    EXPECT_DOUBLE_EQ(once[3].P3, 9);
    EXPECT_DOUBLE_EQ(once[3].P5, 10);
    EXPECT_EQ(once[3].Direction, 1);
    EXPECT_EQ(once[3].Flag, 1);
    EXPECT_DOUBLE_EQ(once[4].P0, 7);
    EXPECT_DOUBLE_EQ(p.MinY, 6);
    EXPECT_DOUBLE_EQ(p.MaxY, 9);
    EXPECT_DOUBLE_EQ(p.EndMinY, 7);
    ASSERT_TRUE(p.FlipY(10));
    const std::span<const CanonRecord> twice = p.Records->Records();
    ASSERT_EQ(twice.size(), std::size(original));
    for (size_t i = 0; i < twice.size(); ++i) {
        EXPECT_EQ(std::memcmp(&twice[i], &original[i], sizeof(CanonRecord)), 0) << i;
    }
    EXPECT_DOUBLE_EQ(p.MinY, 1);
    EXPECT_DOUBLE_EQ(p.MaxY, 4);
    EXPECT_DOUBLE_EQ(p.EndMinY, 2);
}

TEST_F(ProgramModel, TextProgramsIndexTheirLinesAndGoOnAfterAnError) {
    GcodeProgram p;
    // Line 0: F10 makes the feed-rate record. Line 1 is empty. Line 2: limits and a feed (3 records).
    // Line 3 fails while it is read (division by zero) and makes none. Line 4: a traverse (3).
    const int32_t result = LoadGcodeProgram(p, "G20 F10\r\n\r\nG1 X1 Y2\rG1 X[1/0]\nG0 X0 Y0\n");
    EXPECT_EQ(result & 0xff, 1);
    ASSERT_TRUE(p.LineIndex);
    const std::vector<LineIndexItem>& index = *p.LineIndex;
    ASSERT_EQ(index.size(), 4u);
    const LineIndexItem expected[] = {{0, 0, 1}, {2, 1, 4}, {3, 4, 4}, {4, 4, 7}};
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].line, expected[i].line) << i;
        EXPECT_EQ(index[i].first, expected[i].first) << i;
        EXPECT_EQ(index[i].end, expected[i].end) << i;
    }
    EXPECT_EQ(p.Estimated, 1);
    // The first move only places the start of the estimate; the traverse back is the whole path.
    EXPECT_DOUBLE_EQ(p.PathFeed, 0);
    EXPECT_DOUBLE_EQ(p.PathTraverse, std::hypot(1, 2));

    host.settings.RunTimeInfo = false;
    GcodeProgram empty;
    EXPECT_EQ(LoadGcodeProgram(empty, "(nothing)\n") & 0xff, 0);
    EXPECT_EQ(empty.Estimated, 0);
}

TEST_F(ProgramModel, FilesThatCannotBeOpenedLeaveNoRecords) {
    GcodeProgram missing("/nonexistent/program.ngc");
    EXPECT_EQ(missing.InterpretFile(), 0);
    EXPECT_FALSE(missing.Records);
    EXPECT_FALSE(EstimateRunTime(missing));
    EXPECT_EQ(GcodeProgram().InterpretFile(), 0);

    GcodeProgram file(std::string(VK_TEST_DATA_DIR) + "/gcode/records/units.ngc");
    EXPECT_EQ(file.InterpretFile(), 1);
    ASSERT_TRUE(file.Records);
    EXPECT_GT(file.Records->Count(), 0);
    EXPECT_FALSE(file.LineIndex);
}

TEST_F(ProgramModel, MoveDurationsAreBoundedBelowAndAbove) {
    // distance / rate in minutes, at least 0.0019685 (which also sets the distance), at most
    // StartSPS / R = 0.3; returned times 60.
    double distance = 0;
    EXPECT_DOUBLE_EQ(ComputeMoveDuration(distance, 10), 0.001968503937007875 * 60);
    EXPECT_DOUBLE_EQ(distance, 0.001968503937007875 * 10);
    distance = 1;
    EXPECT_DOUBLE_EQ(ComputeMoveDuration(distance, 10), 6);
    EXPECT_DOUBLE_EQ(distance, 1);
    distance = 10;
    EXPECT_DOUBLE_EQ(ComputeMoveDuration(distance, 10), 0.3 * 60);
    EXPECT_DOUBLE_EQ(distance, 3);
    distance = 0;
    EXPECT_DOUBLE_EQ(ComputeMoveDuration(distance, 0), 0.001968503937007875 * 60);
}
} // namespace
