/*
 * Checks the canonical layer between the interpreter and the recorded list, both through G-code
 * lines and through direct calls. Lines go in with Run or RunAll, while direct calls stand between
 * Attach and Detach, and the resulting records are then compared field by field. Positions are
 * recorded in inches whatever the program's unit, so many expected values carry a factor of 25.4.
 * The Canon state holds the end point from one call to the next, which is why several tests seat
 * it first.
 */
#include "GcodeTestSupport.h"

#include <cmath>
#include <numbers>

namespace {
class CanonCallTest : public InterpFixture {
protected:
    // Canonical calls made directly record into the fixture's list while it is attached.
    void Attach() { AttachCanonList(std::move(list)); }
    // Attach moves the list out and leaves the fixture's pointer null, so this has to run before
    // the records are read.
    void Detach() { list = DetachCanonList(); }
};

TEST_F(CanonCallTest, MillimetreFeedMoveRecordsRateLimitsAndInchEndPoint) {
    ASSERT_EQ(Run("G21"), 0);
    // A fresh list drops whatever the G21 line recorded, so the count of four covers the move
    // alone.
    list = std::make_unique<CanonList>();
    ASSERT_EQ(Run("G1 X10 F600"), 0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Op, CanonFeedRate);
    // 600 mm/min is 10 mm/s, or about 0.394 inch/s. The rate limits below stay in mm/s.
    EXPECT_DOUBLE_EQ(records[0].P0, 600.0 / 60.0 / 25.4);
    EXPECT_EQ(records[1].Op, CanonRateLimits);
    EXPECT_DOUBLE_EQ(records[1].P1, 1.2);
    EXPECT_DOUBLE_EQ(records[1].P0, 1.2); // min(velocity, 10 mm/s)
    EXPECT_EQ(records[2].Op, CanonAccelerationLimit);
    EXPECT_DOUBLE_EQ(records[2].P0, 120.0);
    EXPECT_EQ(records[3].Op, CanonFeed);
    EXPECT_DOUBLE_EQ(records[3].P0, 10 / 25.4);
}

TEST_F(CanonCallTest, TraverseToTheHeldPointRecordsFeedRateAndNoAcceleration) {
    ASSERT_EQ(RunAll({"G21", "F60"}), 0);
    list = std::make_unique<CanonList>();
    ASSERT_EQ(Run("G0 X0 Y0 Z0"), 0);
    const auto records = Records();
    // The target equals the held point, so no axis moves: the limits fall back to the feed rate
    // and no acceleration record is written.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Op, CanonRateLimits);
    EXPECT_DOUBLE_EQ(records[0].P0, 1.0); // 60 mm/min = 1 mm/s
    EXPECT_DOUBLE_EQ(records[0].P1, 1.0);
    EXPECT_EQ(records[1].Op, CanonTraverse);
    EXPECT_EQ(Canon.cartesianMove, 0);
}

TEST_F(CanonCallTest, DiagonalMoveVelocityIsLimitedByBothAxes) {
    ASSERT_EQ(RunAll({"G21", "G1 X10 Y10 F6000"}), 0);
    const auto limits = RecordsOf(CanonRateLimits);
    ASSERT_EQ(limits.size(), 1u);
    // On a diagonal each axis carries 1/√2 of the path speed, so the path may reach about 1.697
    // before either axis hits its 1.2.
    EXPECT_NEAR(limits[0].P1, 1.2 * std::sqrt(2.0), 1e-12);
}

TEST_F(CanonCallTest, SpindleSpeedRecordsDirectionOnlyWhileTurning) {
    Attach();
    SET_SPINDLE_SPEED(1000);
    START_SPINDLE_COUNTERCLOCKWISE();
    SET_SPINDLE_SPEED(2000);
    Detach();
    const auto records = Records();
    // The first speed gives one record because the spindle stands still, the start gives one, and
    // the second speed gives two, as the direction is repeated with the new speed.
    // Counter-clockwise shows as a negative speed.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Op, CanonSpindleSpeed);
    EXPECT_EQ(records[1].Op, CanonSpindleCounterClockwise);
    EXPECT_DOUBLE_EQ(records[1].P0, -1000);
    EXPECT_EQ(records[2].Op, CanonSpindleSpeed);
    EXPECT_EQ(records[3].Op, CanonSpindleCounterClockwise);
    EXPECT_DOUBLE_EQ(records[3].P0, -2000);
}

// A repeated call with equal values must not be dropped as redundant.
TEST_F(CanonCallTest, PathControlModeIsRecordedEveryTime) {
    Attach();
    SET_PATH_CONTROL_MODE(3, 0.01);
    SET_PATH_CONTROL_MODE(3, 0.01);
    Detach();
    const auto records = RecordsOf(CanonPathControlMode);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Flag, 3);
    EXPECT_DOUBLE_EQ(records[1].P0, 0.01);
}

TEST_F(CanonCallTest, ProbeMovesTheEndPointWithoutAMoveRecord) {
    Attach();
    // Unit 2 makes the arguments millimetres.
    USE_LENGTH_UNITS(2);
    STRAIGHT_PROBE(5, 0, 0);
    Detach();
    EXPECT_DOUBLE_EQ(Canon.endX, 5);
    EXPECT_TRUE(RecordsOf(CanonFeed).empty());
    EXPECT_TRUE(RecordsOf(CanonTraverse).empty());
    EXPECT_EQ(RecordsOf(CanonRateLimits).size(), 1u);
}

TEST_F(CanonCallTest, ArcWithEqualEndsSweepsAFullTurn) {
    Attach();
    USE_LENGTH_UNITS(2);
    SET_FEED_RATE(60);
    // Seats the start of the arc without recording a move. Start and end are then both (1, 0)
    // around (0, 0), which must mean a whole circle and not an empty move; the box reaching -1 mm
    // proves it.
    SetCanonEndPoint(1, 0, 0);
    ARC_FEED(1, 0, 0, 0, 1, 0);
    Detach();
    const auto arcs = RecordsOf(CanonArc);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs[0].Flag, 1);
    EXPECT_EQ(arcs[0].Direction, 1);
    EXPECT_DOUBLE_EQ(arcs[0].P4, 0);
    EXPECT_DOUBLE_EQ(CanonExtentsState.MinX, -1 / 25.4);
}

TEST_F(CanonCallTest, ArcPlanesPlaceTheHelixAxisAndCentre) {
    Attach();
    USE_LENGTH_UNITS(2);
    SET_FEED_RATE(60);
    SELECT_PLANE(2); // YZ: first Y, second Z, helix X
    SetCanonEndPoint(7, 1, 0);
    // In this plane the first two arguments are the end in Y and Z, the next two the centre, then
    // the rotation and the end along X. The arc runs from Y 1, Z 0 to Y 0, Z 1 while X goes from 7
    // to 3.
    ARC_FEED(0, 1, 0, 0, 1, 3);
    Detach();
    auto arcs = RecordsOf(CanonArc);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_DOUBLE_EQ(arcs[0].P2 * 25.4, 3); // end X = axis end
    EXPECT_DOUBLE_EQ(arcs[0].P3 * 25.4, 0); // end Y = first end
    EXPECT_DOUBLE_EQ(arcs[0].P6 * 25.4, 1); // end Z = second end
    EXPECT_DOUBLE_EQ(arcs[0].P4 * 25.4, 3); // helix axis X at the end point
    EXPECT_DOUBLE_EQ(arcs[0].P5 * 25.4, 0); // centre Y
    EXPECT_EQ(arcs[0].Direction, 1);
    EXPECT_EQ(arcs[0].Flag, 0); // a quarter turn counter-clockwise
    // Puts plane 1 back, so that the YZ plane does not stay selected after the test.
    SELECT_PLANE(1);
}

TEST_F(CanonCallTest, ZeroRotationArcIsAFeedSegment) {
    Attach();
    USE_LENGTH_UNITS(2);
    SetCanonEndPoint(0, 0, 0);
    // With rotation 0 the centre (1, 0) plays no part and the move runs straight to X 2.
    ARC_FEED(2, 0, 1, 0, 0, 0);
    Detach();
    const auto segments = RecordsOf(CanonFeedSegment);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_DOUBLE_EQ(segments[0].P2 * 25.4, 2);
}

TEST_F(CanonCallTest, PositionQueryReseatsTheEndPointAtTheStatusPosition) {
    SetCanonEndPoint(3, 4, 5);
    // Asking for X alone also moves the held Y and Z, from 4 and 5 to 0, so a query is not free of
    // side effects.
    EXPECT_DOUBLE_EQ(GET_POSITION_X(), 0);
    EXPECT_DOUBLE_EQ(Canon.endY, 0);
    EXPECT_DOUBLE_EQ(Canon.endZ, 0);
}

TEST_F(CanonCallTest, StatusQueriesFollowTheDefaults) {
    EXPECT_EQ(GET_SPINDLE_STATE(), 1);
    EXPECT_TRUE(GET_QUEUE_EMPTY());
    EXPECT_EQ(GET_TOOL_MAX(), 128);
    EXPECT_DOUBLE_EQ(GET_LENGTH_UNIT_FACTOR(), 1.0);
    // The buffer starts with text, so a leading zero afterwards shows that the call wrote an empty
    // name.
    char name[4] = "xyz";
    GET_PARAMETER_FILE_NAME(name, sizeof name);
    EXPECT_EQ(name[0], 0);
}
} // namespace
