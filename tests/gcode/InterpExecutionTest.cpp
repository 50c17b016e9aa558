/*
 * Drives the interpreter one line at a time and checks what each line leaves behind: the returned
 * code, the fields of the Interp state and the canonical records. State carries over from line to
 * line within a test, so the order of the Run calls matters. Positions and offsets in Interp are
 * in the active units, the stored offset parameters hold millimetres, and traverse records come
 * out in inches. InterpRead parses a line without carrying out its motion, which lets a test look
 * at the block alone.
 */
#include "GcodeTestSupport.h"

namespace {
using Execution = InterpFixture;

// No G word is given, so the rapid comes from the motion mode the interpreter starts in.
TEST_F(Execution, AxisWordsAloneMakeARapidMoveAtProgramStart) {
    ASSERT_EQ(Run("X1"), 0);
    ASSERT_EQ(RecordsOf(CanonTraverse).size(), 1u);
    EXPECT_DOUBLE_EQ(RecordsOf(CanonTraverse)[0].P0, 1);
}

TEST_F(Execution, G10StoresOffsetsInMillimetresTimesTheFactor) {
    ASSERT_EQ(Run("G10 L2 P2 X1"), 0); // inch
    // The X offsets of P2 and P3 sit 20 parameters apart, at 5241 and 5261.
    EXPECT_DOUBLE_EQ(Interp.parameters[5241], 25.4);
    ASSERT_EQ(Run("G55"), 0);
    EXPECT_DOUBLE_EQ(Interp.originOffsetX, 1);
    // The machine is still at 0, so with the origin at 1 the point reads 0 - 1 = -1.
    EXPECT_DOUBLE_EQ(Interp.currentX, -1);
    EXPECT_DOUBLE_EQ(Interp.parameters[5220], 2);
    ASSERT_EQ(Run("G0 X0"), 0);
    EXPECT_DOUBLE_EQ(RecordsOf(CanonTraverse).back().P0, 1); // machine X of one inch

    // G21 takes effect before the G10 of the same line, so X1 is one millimetre and is stored as
    // 1, not 25.4.
    ASSERT_EQ(Run("G21 G10 L2 P3 X1"), 0);
    EXPECT_DOUBLE_EQ(Interp.parameters[5261], 1);
}

TEST_F(Execution, G10OnTheActiveSystemMovesTheCurrentPoint) {
    ASSERT_EQ(Run("G54"), 0);
    ASSERT_EQ(Run("G0 X2"), 0);
    // The machine stays at 2 while the origin moves under it, so the point reads 2 - 0.5 = 1.5.
    ASSERT_EQ(Run("G10 L2 P1 X0.5"), 0);
    EXPECT_DOUBLE_EQ(Interp.originOffsetX, 0.5);
    EXPECT_DOUBLE_EQ(Interp.currentX, 1.5);
    EXPECT_DOUBLE_EQ(RecordsOf(CanonOriginOffsets).back().P0, 0.5);
}

TEST_F(Execution, SelectingTheActiveSystemCallsNothing) {
    ASSERT_EQ(Run("G10 L2 P1 X1"), 0);
    ASSERT_EQ(Run("G54"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, -1);
    const size_t offsets = RecordsOf(CanonOriginOffsets).size();
    ASSERT_EQ(Run("G54"), 0);
    EXPECT_EQ(RecordsOf(CanonOriginOffsets).size(), offsets);
    ASSERT_EQ(Run("G55"), 0); // zero stored offsets take the G54 ones away
    EXPECT_DOUBLE_EQ(Interp.currentX, 0);
}

TEST_F(Execution, G92FamilySetsClearsAndRestoresOffsets) {
    for (const char* units : {"G20", "G21"}) {
        SCOPED_TRACE(units);
        ASSERT_EQ(Run(units), 0);
        ASSERT_EQ(Run("G0 X5"), 0);
        ASSERT_EQ(Run("G92 X0"), 0);
        EXPECT_DOUBLE_EQ(Interp.axisOffsetX, 5);
        EXPECT_DOUBLE_EQ(Interp.currentX, 0);
        // G92.2 drops the offset in use but keeps the stored one, which G92.3 brings back. G92.1
        // also zeroes parameter 5211, so the G92.3 after it restores an offset of 0.
        ASSERT_EQ(Run("G92.2"), 0);
        EXPECT_DOUBLE_EQ(Interp.axisOffsetX, 0);
        EXPECT_DOUBLE_EQ(Interp.currentX, 5);
        ASSERT_EQ(Run("G92.3"), 0);
        EXPECT_DOUBLE_EQ(Interp.axisOffsetX, 5);
        EXPECT_DOUBLE_EQ(Interp.currentX, 0);
        ASSERT_EQ(Run("G92.1"), 0);
        EXPECT_DOUBLE_EQ(Interp.parameters[5211], 0);
        ASSERT_EQ(Run("G92.3"), 0);
        EXPECT_DOUBLE_EQ(Interp.axisOffsetX, 0);
        EXPECT_DOUBLE_EQ(Interp.currentX, 5);
    }
}

// G92 makes the current point read the given value: the offset is the old position minus it.
TEST_F(Execution, G92WithNonZeroValuesSubtracts) {
    // State expected after the line, in millimetres. The machine stays at 5 from the first step
    // on, so offset + current is 5 in each row, as in 6.5 - 1.5.
    struct Step {
        const char* line;
        double offset, current;
    };
    const Step steps[] = {
        {"G0 X5", 0, 5},
        {"G92 X2", 3, 2},
        {"G92 X1", 4, 1}, // a second G92 adds to the offset already there
        {"G92 X-1.5", 6.5, -1.5},
    };
    ASSERT_EQ(Run("G21"), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        ASSERT_EQ(Run(step.line), 0);
        EXPECT_DOUBLE_EQ(Interp.axisOffsetX, step.offset);
        EXPECT_DOUBLE_EQ(Interp.currentX, step.current);
    }
    EXPECT_DOUBLE_EQ(Interp.parameters[5211], 6.5);
    ASSERT_EQ(Run("G0 X0.5"), 0);
    EXPECT_DOUBLE_EQ(RecordsOf(CanonTraverse).back().P0, 7 / 25.4); // 0.5 + 6.5 mm, recorded in inches
}

TEST_F(Execution, G28TraversesToTheIntermediateThenHome) {
    ASSERT_EQ(RunAll({"G10 L2 P1 X1", "G54", "G0 X3"}), 0);
    // A fresh list drops the setup's traverse, so the count below covers G28 alone.
    list = std::make_unique<CanonList>();
    ASSERT_EQ(Run("G28 X2"), 0);
    const auto traverses = RecordsOf(CanonTraverse);
    ASSERT_EQ(traverses.size(), 2u);
    EXPECT_DOUBLE_EQ(traverses[0].P0, 3); // X2 in G54 is machine 3
    EXPECT_DOUBLE_EQ(traverses[1].P0, 0); // machine zero
    EXPECT_DOUBLE_EQ(Interp.currentX, -1);
}

TEST_F(Execution, UnitsChangeScalesPositionsOnlyWhenTheUnitsChange) {
    ASSERT_EQ(Run("G0 X1"), 0);
    ASSERT_EQ(Run("G21"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 25.4);
    // A repeated G21 must not scale again, which would give 645.16.
    ASSERT_EQ(Run("G21"), 0);
    EXPECT_DOUBLE_EQ(Interp.currentX, 25.4);
    EXPECT_EQ(Canon.lengthUnits, 2);
}

TEST_F(Execution, InverseTimeFeedIsSetByTheMove) {
    ASSERT_EQ(Run("G93 G1 X2 F5"), 0);
    const auto rates = RecordsOf(CanonFeedRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_DOUBLE_EQ(rates[0].P0, 10.0 / 60.0); // 5 per minute over 2 inches
}

TEST_F(Execution, ProbeLeavesTheCurrentPointForTheNextRead) {
    ASSERT_EQ(Run("F10"), 0);
    // The result 2 is not an error. The programmed Z-1 is not taken as the end point: the next
    // InterpRead fetches the machine's position and clears probePending.
    ASSERT_EQ(Run("G38.2 Z-1"), 2);
    EXPECT_EQ(Interp.probePending, 1);
    ASSERT_EQ(InterpRead("G0 X0"), 0);
    EXPECT_EQ(Interp.probePending, 0);
    EXPECT_DOUBLE_EQ(Interp.currentZ, 0); // status position of the machine
}

TEST_F(Execution, ToolChangeUsesTheSelectedSlot) {
    ASSERT_EQ(Run("T3 M6"), 0);
    EXPECT_EQ(Interp.currentSlot, 3);
    EXPECT_EQ(RecordsOf(CanonToolChange).back().Flag, 3);
    Interp.selectedSlot = -1;
    EXPECT_EQ(Run("M6"), 215);
}

TEST_F(Execution, ProgramEndResetsModesButNotSpindle) {
    ASSERT_EQ(RunAll({"G91", "G19", "M3 S100", "G10 L2 P1 Y2"}), 0);
    EXPECT_EQ(Run("M2"), 1);
    EXPECT_EQ(Interp.distanceMode, 0);
    EXPECT_EQ(Interp.plane, 1);
    // Motion modes are stored as ten times the G number, so 10 is G1.
    EXPECT_EQ(Interp.motionMode, 10);
    EXPECT_EQ(Interp.originIndex, 1);
    EXPECT_DOUBLE_EQ(Interp.originOffsetY, 2);
    EXPECT_EQ(Interp.spindleState, 2);
    EXPECT_EQ(Interp.feedOverride, 1);
    EXPECT_EQ(RecordsOf(CanonProgramEnd).size(), 1u);
    EXPECT_TRUE(RecordsOf(CanonSpindleStop).empty());
}

TEST_F(Execution, FailingLineKeepsTheRecordsMadeBeforeTheFailure) {
    // F is carried out before T, so its record already exists when slot 200 is refused.
    EXPECT_EQ(Run("F10 T200"), 155);
    EXPECT_EQ(RecordsOf(CanonFeedRate).size(), 1u);
}

TEST_F(Execution, ActiveCodesDescribeTheModalState) {
    ASSERT_EQ(Run("G21 G91 G55 G64 M8 M3 S5"), 0);
    int32_t g[12];
    int32_t m[7];
    double settings[3];
    InterpActiveGCodes(g);
    InterpActiveMCodes(m);
    InterpActiveSettings(settings);
    // G entries are ten times the G number, which lets G59.3 fit an integer as 593; M entries are
    // plain numbers. An entry of -1 means there is no code to report.
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], -1);
    EXPECT_EQ(g[3], 170);
    EXPECT_EQ(g[5], 210);
    EXPECT_EQ(g[6], 910);
    EXPECT_EQ(g[8], 550);
    EXPECT_EQ(g[9], 490);
    EXPECT_EQ(g[11], 640);
    EXPECT_EQ(m[2], 3);
    EXPECT_EQ(m[4], -1);
    EXPECT_EQ(m[5], 8);
    EXPECT_EQ(m[6], 49);
    EXPECT_DOUBLE_EQ(settings[2], 5);
    ASSERT_EQ(Run("G59.3"), 0);
    InterpActiveGCodes(g);
    EXPECT_EQ(g[8], 593);
}

TEST_F(Execution, G53TakesTheModalMotionOnlyWhenItIsStraight) {
    EXPECT_EQ(InterpRead("G53 X0"), 0);
    EXPECT_EQ(Interp.block.motionToBe, 0);
    Interp.motionMode = 20;
    EXPECT_EQ(InterpRead("G53 X0"), 120);
}

TEST_F(Execution, AxisWordsOfAModalCycleAreNotRefusedByTheChecks) {
    // With G81 written on the line, an A word is refused with 53; here the cycle comes from the
    // motion mode and the read succeeds.
    Interp.motionMode = 810;
    EXPECT_EQ(InterpRead("X1 A2"), 0);
    EXPECT_EQ(Interp.block.motionToBe, 810);
}

TEST_F(Execution, ToolChangeWithoutTUsesThePreparedToolOfTheMachine) {
    ASSERT_EQ(Run("M6"), 0);
    EXPECT_EQ(RecordsOf(CanonToolChange).back().Flag, 0);
}

TEST_F(Execution, ErrorCallStackRecordsHowFarTheCodeTravelled) {
    ASSERT_EQ(Run("X[1/0]"), 11);
    EXPECT_EQ(InterpStackName(0), "g_func");
    EXPECT_EQ(InterpStackName(1), "g_func");
    // The second argument is a size that includes the terminator: 3 leaves room for two
    // characters, 1 for none.
    EXPECT_EQ(InterpStackName(0, 3), "g_");
    EXPECT_EQ(InterpStackName(0, 1), "");
    EXPECT_EQ(InterpStackName(Interp.callStackDepth), "");
}
} // namespace
