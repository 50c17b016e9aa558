// Canned cycles worked out by hand: every case runs in inches from the given start and lists the
// cycle's records without the rate and acceleration limits of each move. Symbols: R' is the R plane
// (R plus the old depth-axis value in G91), the clearance is the old depth value in G98 and R' in
// G99. A cycle first switches to exact path (record 123, mode 2) and restores the former mode (0 at
// program start) after its last hole.
#include "GcodeTestSupport.h"

#include <string>
#include <vector>

namespace {
struct CycleCase {
    const char* title;
    std::vector<const char*> prelude; // after G20 F10 M5
    const char* cycle;
    std::vector<RecordStep> steps;
    double endX, endY, endZ; // the current point afterwards
};

void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.title;
}

constexpr int32_t T = CanonTraverse, F = CanonFeed, Dwell = CanonDwell, Path = CanonPathControlMode;
const RecordStep ExactPath{Path, 0, 0, 0, 2};
const RecordStep FormerPath{Path, 0, 0, 0, 0};

class Cycles : public InterpFixture, public testing::WithParamInterface<CycleCase> {};

TEST_P(Cycles, RecordTheHandWorkedMoves) {
    const CycleCase& c = GetParam();
    ASSERT_EQ(Run("G20 F10"), 0);
    for (const char* line : c.prelude)
        ASSERT_EQ(Run(line), 0) << line;
    const size_t before = Records().size();
    ASSERT_EQ(Run(c.cycle), 0);
    ExpectSteps(StepsOf(list->Records(), before), c.steps);
    EXPECT_NEAR(Interp.currentX, c.endX, 1e-9);
    EXPECT_NEAR(Interp.currentY, c.endY, 1e-9);
    EXPECT_NEAR(Interp.currentZ, c.endZ, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Retract, Cycles,
    testing::Values(
        // G98 at Z5, R2 below: no climb; clearance = old Z 5. To the hole at Z5, down to R, feed to
        // the bottom, back to 5.
        CycleCase{"G81 G98",
                  {"G90 G98 G0 X0 Y0 Z5"},
                  "G81 X1 Y1 Z-1 R2",
                  {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {T, 1, 1, 5}, FormerPath},
                  1,
                  1,
                  5},
        // G99: clearance = R' = 2.
        CycleCase{"G81 G99",
                  {"G90 G99 G0 X0 Y0 Z5"},
                  "G81 X1 Y1 Z-1 R2",
                  {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {T, 1, 1, 2}, FormerPath},
                  1,
                  1,
                  2},
        // Z below R: first up to R' = 2 over the current point; old Z becomes 2, so G98 returns there.
        CycleCase{"G81 G98 starting below R",
                  {"G90 G98 G0 X0 Y0 Z0"},
                  "G81 X1 Y1 Z-1 R2",
                  {{T, 0, 0, 2}, ExactPath, {T, 1, 1, 2}, {F, 1, 1, -1}, {T, 1, 1, 2}, FormerPath},
                  1,
                  1,
                  2},
        // G91 from (0,0,5): R' = 2 + 5 = 7, bottom = 7 - 1 = 6. Climb to 7 (old Z 7 = clearance). Each
        // repeat adds X1: holes at X1, X2, X3, positioned at 7 (which is R', so no move down).
        CycleCase{"G81 G91 G98 L3",
                  {"G90 G98 G0 X0 Y0 Z5", "G91"},
                  "G81 X1 Z-1 R2 L3",
                  {{T, 0, 0, 7},
                   ExactPath,
                   {T, 1, 0, 7},
                   {F, 1, 0, 6},
                   {T, 1, 0, 7},
                   {T, 2, 0, 7},
                   {F, 2, 0, 6},
                   {T, 2, 0, 7},
                   {T, 3, 0, 7},
                   {F, 3, 0, 6},
                   {T, 3, 0, 7},
                   FormerPath},
                  3,
                  0,
                  7},
        // G90 L2 drills the same hole twice. G98: the second repeat positions at the clearance 5 and
        // goes down to R again.
        CycleCase{"G81 G90 G98 L2",
                  {"G90 G98 G0 X0 Y0 Z5"},
                  "G81 X1 Z-1 R2 L2",
                  {ExactPath,
                   {T, 1, 0, 5},
                   {T, 1, 0, 2},
                   {F, 1, 0, -1},
                   {T, 1, 0, 5},
                   {T, 1, 0, 5},
                   {T, 1, 0, 2},
                   {F, 1, 0, -1},
                   {T, 1, 0, 5},
                   FormerPath},
                  1,
                  0,
                  5},
        // G99: the second repeat positions at the clearance, which is R: no move down.
        CycleCase{"G81 G90 G99 L2",
                  {"G90 G99 G0 X0 Y0 Z5"},
                  "G81 X1 Z-1 R2 L2",
                  {ExactPath,
                   {T, 1, 0, 5},
                   {T, 1, 0, 2},
                   {F, 1, 0, -1},
                   {T, 1, 0, 2},
                   {T, 1, 0, 2},
                   {F, 1, 0, -1},
                   {T, 1, 0, 2},
                   FormerPath},
                  1,
                  0,
                  2},
        // G91 G99 L2 from (0,0,5): R' = 7 above the start: climb to 7, clearance 7 = R'.
        CycleCase{"G81 G91 G99 L2",
                  {"G90 G99 G0 X0 Y0 Z5", "G91"},
                  "G81 Y0.5 Z-1 R2 L2",
                  {{T, 0, 0, 7},
                   ExactPath,
                   {T, 0, 0.5, 7},
                   {F, 0, 0.5, 6},
                   {T, 0, 0.5, 7},
                   {T, 0, 1, 7},
                   {F, 0, 1, 6},
                   {T, 0, 1, 7},
                   FormerPath},
                  0,
                  1,
                  7},
        // The modal cycle continues with hole-position words only: R 2 and depth -1 remembered.
        CycleCase{"G81 continued",
                  {"G90 G98 G0 X0 Y0 Z5", "G81 X1 Y1 Z-1 R2"},
                  "X2",
                  {ExactPath, {T, 2, 1, 5}, {T, 2, 1, 2}, {F, 2, 1, -1}, {T, 2, 1, 5}, FormerPath},
                  2,
                  1,
                  5}));

INSTANTIATE_TEST_SUITE_P(
    Codes, Cycles,
    testing::Values(
        // All from (0,0,5) in G90 G98, hole (1,1), R2, bottom -1, clearance 5.
        CycleCase{
            "G82 dwells at the bottom",
            {"G90 G98 G0 X0 Y0 Z5"},
            "G82 X1 Y1 Z-1 R2 P0.5",
            {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {Dwell, 0.5}, {T, 1, 1, 5}, FormerPath},
            1,
            1,
            5},
        // Q0.4 from R' 0: pecks to -0.4 and -0.8 (each followed by a rapid out to 1 and back to 0.01
        // above the depth reached), -1.2 is past the bottom: feed to -1, out to 1.
        CycleCase{"G83 pecks",
                  {"G90 G98 G0 X0 Y0 Z1"},
                  "G83 Z-1 R0 Q0.4",
                  {ExactPath,
                   {T, 0, 0, 1},
                   {T, 0, 0, 0},
                   {F, 0, 0, -0.4},
                   {T, 0, 0, 1},
                   {T, 0, 0, -0.39},
                   {F, 0, 0, -0.8},
                   {T, 0, 0, 1},
                   {T, 0, 0, -0.79},
                   {F, 0, 0, -1},
                   {T, 0, 0, 1},
                   FormerPath},
                  0,
                  0,
                  1},
        // Spindle clockwise: only positioning; the current point is recorded at the clearance.
        CycleCase{"G84 positions only",
                  {"G90 G98 G0 X0 Y0 Z5", "S1000 M3"},
                  "G84 X1 Y1 Z-1 R2",
                  {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, FormerPath},
                  1,
                  1,
                  5},
        CycleCase{"G85 feeds out",
                  {"G90 G98 G0 X0 Y0 Z5"},
                  "G85 X1 Y1 Z-1 R2",
                  {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {F, 1, 1, 5}, FormerPath},
                  1,
                  1,
                  5},
        // Feed, dwell, stop, rapid out, the spindle back on clockwise at its speed 1000.
        CycleCase{"G86 stops the spindle at the bottom",
                  {"G90 G98 G0 X0 Y0 Z5", "S1000 M3"},
                  "G86 X1 Y1 Z-1 R2 P2",
                  {ExactPath,
                   {T, 1, 1, 5},
                   {T, 1, 1, 2},
                   {F, 1, 1, -1},
                   {Dwell, 2},
                   {CanonSpindleStop},
                   {T, 1, 1, 5},
                   {CanonSpindleClockwise, 1000},
                   FormerPath},
                  1,
                  1,
                  5},
        // Offset point (1 + 0.5, 1 + 0) = (1.5, 1); middle depth K = -0.5. Counter-clockwise spindle:
        // restarts record 106 with the negated speed.
        CycleCase{"G87 back bore",
                  {"G90 G98 G0 X0 Y0 Z5", "S1000 M4"},
                  "G87 X1 Y1 Z-1 R2 I0.5 J0 K-0.5",
                  {ExactPath,
                   {T, 1, 1, 5},
                   {T, 1, 1, 2},
                   {T, 1.5, 1, 2},
                   {CanonSpindleStop},
                   {T, 1.5, 1, -1},
                   {T, 1, 1, -1},
                   {CanonSpindleCounterClockwise, -1000},
                   {F, 1, 1, -0.5},
                   {F, 1, 1, -1},
                   {CanonSpindleStop},
                   {T, 1.5, 1, -1},
                   {T, 1.5, 1, 5},
                   {T, 1, 1, 5},
                   {CanonSpindleCounterClockwise, -1000},
                   FormerPath},
                  1,
                  1,
                  5},
        // The tool stays at the bottom for a manual retract; the current point says clearance.
        CycleCase{"G88 stops the program",
                  {"G90 G98 G0 X0 Y0 Z5", "S1000 M3"},
                  "G88 X1 Y1 Z-1 R2 P1",
                  {ExactPath,
                   {T, 1, 1, 5},
                   {T, 1, 1, 2},
                   {F, 1, 1, -1},
                   {Dwell, 1},
                   {CanonSpindleStop},
                   {CanonProgramStop},
                   {CanonSpindleClockwise, 1000},
                   FormerPath},
                  1,
                  1,
                  5},
        CycleCase{
            "G89 dwells and feeds out",
            {"G90 G98 G0 X0 Y0 Z5"},
            "G89 X1 Y1 Z-1 R2 P1.5",
            {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {Dwell, 1.5}, {F, 1, 1, 5}, FormerPath},
            1,
            1,
            5},
        // Under exact path already (G61) the cycle leaves the path mode alone.
        CycleCase{"G81 under G61",
                  {"G90 G98 G0 X0 Y0 Z5", "G61"},
                  "G81 X1 Y1 Z-1 R2",
                  {{T, 1, 1, 5}, {T, 1, 1, 2}, {F, 1, 1, -1}, {T, 1, 1, 5}},
                  1,
                  1,
                  5}));

INSTANTIATE_TEST_SUITE_P(
    Planes, Cycles,
    testing::Values(
        // G19: holes in (Y, Z), depth along X. At X5: to (Y1, Z1) at X5, down to X2, feed to X-1.
        CycleCase{"G81 in YZ",
                  {"G90 G98 G0 X5 Y0 Z0", "G19"},
                  "G81 Y1 Z1 X-1 R2",
                  {ExactPath, {T, 5, 1, 1}, {T, 2, 1, 1}, {F, -1, 1, 1}, {T, 5, 1, 1}, FormerPath},
                  5,
                  1,
                  1},
        // G18: holes in (Z, X), depth along Y.
        CycleCase{"G81 in XZ",
                  {"G90 G98 G0 X0 Y5 Z0", "G18"},
                  "G81 X1 Z1 Y-1 R2",
                  {ExactPath, {T, 1, 5, 1}, {T, 1, 2, 1}, {F, 1, -1, 1}, {T, 1, 5, 1}, FormerPath},
                  1,
                  5,
                  1},
        // G18 G91 L2 from (0, 5, 0): R' = 7, bottom 6, increments Z 1 and X 0.5 per hole.
        CycleCase{"G81 in XZ incremental",
                  {"G90 G98 G0 X0 Y5 Z0", "G18 G91"},
                  "G81 X0.5 Z1 Y-1 R2 L2",
                  {{T, 0, 7, 0},
                   ExactPath,
                   {T, 0.5, 7, 1},
                   {F, 0.5, 6, 1},
                   {T, 0.5, 7, 1},
                   {T, 1, 7, 2},
                   {F, 1, 6, 2},
                   {T, 1, 7, 2},
                   FormerPath},
                  1,
                  7,
                  2}));

using CycleRecords = InterpFixture;

TEST_F(CycleRecords, FailuresAfterPositioningKeepTheMovesMade) {
    // The spindle check of G84 comes after the tool was placed over the first hole.
    ASSERT_EQ(RunAll({"G20 F10", "G90 G98 G0 X0 Y0 Z5", "M5"}), 0);
    size_t before = Records().size();
    EXPECT_EQ(Run("G84 X1 Y1 Z-1 R2"), 157);
    ExpectSteps(StepsOf(list->Records(), before), {ExactPath, {T, 1, 1, 5}, {T, 1, 1, 2}});
    // The exact path stays set after the failure, so G83 with Q0 does not switch again; the current
    // point stayed where the failed cycle started.
    before = Records().size();
    EXPECT_EQ(Run("G83 X2 Y2 Z-1 R2 Q0"), 128);
    ExpectSteps(StepsOf(list->Records(), before), {{T, 2, 2, 5}, {T, 2, 2, 2}});
    EXPECT_EQ(Canon.pathControlMode, 2);
}

TEST_F(CycleRecords, RememberedValuesCarryAcrossBlocks) {
    ASSERT_EQ(RunAll({"G20 F10", "G90 G98 G0 X0 Y0 Z5", "G83 X1 Y1 Z-1 R2 Q1 L1"}), 0);
    EXPECT_DOUBLE_EQ(Interp.cycleQ, 1);
    EXPECT_DOUBLE_EQ(Interp.cycleR, 2);
    EXPECT_DOUBLE_EQ(Interp.cycleCc, -1);
    EXPECT_EQ(Interp.cycleL, 1);
    EXPECT_EQ(Interp.motionMode, 830);
    ASSERT_EQ(Run("X3"), 0); // same cycle, Q, R, depth
    EXPECT_DOUBLE_EQ(Interp.currentX, 3);
    ASSERT_EQ(Run("G80"), 0);
    EXPECT_EQ(Run("G82 X1 Z-1 R2"), 74); // no P, and the cycle changes
}
} // namespace
