/*
 * Checks how canonical motion calls become records in a current list and how they widen the global
 * extents. BeginCanonList or AttachCanonList makes a list current, the Record functions append to
 * it, and DetachCanonList hands it to the test for inspection. The list, the extents and the line
 * index are global, so the fixture resets them before each test.
 */
#include "gcode/CanonRecord.h"

#include <gtest/gtest.h>

namespace {
class RecorderTest : public testing::Test {
protected:
    void SetUp() override {
        DetachCanonList();
        ResetCanonExtents(true);
        CurrentLineIndex = -1;
    }
    void TearDown() override { DetachCanonList(); }
};

TEST_F(RecorderTest, NoCurrentListRecordsNothingAndKeepsExtents) {
    RecordFeed(1, 2, 3);
    RecordArc(0, 1, 0, 0, 1, 0, 2, 0, 0);
    EXPECT_FALSE(HasCurrentCanonList());
    EXPECT_TRUE(CanonExtentsState.boxFirst);
    EXPECT_TRUE(CanonExtentsState.endFirst);
}

TEST_F(RecorderTest, KeysAreOneBasedSequenceAndLineIsCurrentLineIndex) {
    ASSERT_TRUE(BeginCanonList(5));
    // A requested growth of 5 comes back as 20000, so small requests are raised.
    EXPECT_EQ(DetachCanonList()->Growth(), 20000);
    BeginCanonList(0);
    CurrentLineIndex = 7;
    RecordTraverse(1, 2, 3);
    RecordDwell(0.5);
    RecordSpindleStop();
    auto list = DetachCanonList();
    ASSERT_EQ(list->Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(CanonList::KeyAt(i), i + 1);
    CanonRecord r{};
    // Positions count from zero while keys count from one: position 1 is the dwell, whose key is
    // 2, and position 3 is already past the end of three records.
    ASSERT_TRUE(list->GetAt(1, &r));
    EXPECT_EQ(r.Op, CanonDwell);
    EXPECT_EQ(r.Line, 7);
    EXPECT_DOUBLE_EQ(r.P0, 0.5);
    EXPECT_FALSE(list->GetAt(3, &r));
    EXPECT_FALSE(HasCurrentCanonList());
}

// A reader of the list must pick the fields by Op, since a field the operation does not define
// still holds an older number.
TEST_F(RecorderTest, UndefinedFieldsKeepThePreviousRecordsValues) {
    BeginCanonList(0);
    RecordTraverse(1, 2, 3);
    RecordDwell(9);
    auto list = DetachCanonList();
    const CanonRecord dwell = list->Records()[1];
    EXPECT_DOUBLE_EQ(dwell.P0, 9);
    EXPECT_DOUBLE_EQ(dwell.P1, 2); // staged by the traverse, not defined for a dwell
}

TEST_F(RecorderTest, TraversesLeaveTheExtentsUntouched) {
    BeginCanonList(0);
    RecordTraverse(5, 5, 0);
    RecordTraverse(-5, -5, 0);
    EXPECT_TRUE(CanonExtentsState.boxFirst);
    EXPECT_DOUBLE_EQ(CanonExtentsState.MaxX, 0);
}

// The box takes centre plus and minus radius, so it reaches -1 although the arc stays in the first
// quadrant. The end minimum sees only (1, 0) and (0, 1), which gives 0 for both axes.
TEST_F(RecorderTest, QuarterArcWidensBoxByWholeCircleButEndMinimumByEndsOnly) {
    BeginCanonList(0);
    // Quarter circle of radius 1 around (0, 0) from (1, 0) to (0, 1).
    RecordArc(0, 1, 1, 0, 0, 0, 0, 1, 0);
    const CanonExtents& e = CanonExtentsState;
    EXPECT_DOUBLE_EQ(e.MinX, -1);
    EXPECT_DOUBLE_EQ(e.MinY, -1);
    EXPECT_DOUBLE_EQ(e.MaxX, 1);
    EXPECT_DOUBLE_EQ(e.MaxY, 1);
    EXPECT_DOUBLE_EQ(e.EndMinX, 0);
    EXPECT_DOUBLE_EQ(e.EndMinY, 0);
}

TEST_F(RecorderTest, FeedsAndSegmentsWidenBothTrackers) {
    BeginCanonList(0);
    RecordFeed(2, 3, 0);
    // Both ends of the segment count: its start (1, 5) sets the largest Y and its end (-1, 4) the
    // smallest X.
    RecordFeedSegment(1, 5, -1, 4, 0);
    const CanonExtents& e = CanonExtentsState;
    EXPECT_DOUBLE_EQ(e.MinX, -1);
    EXPECT_DOUBLE_EQ(e.MaxX, 2);
    EXPECT_DOUBLE_EQ(e.MinY, 3);
    EXPECT_DOUBLE_EQ(e.MaxY, 5);
    EXPECT_DOUBLE_EQ(e.EndMinX, -1);
    EXPECT_DOUBLE_EQ(e.EndMinY, 3);
}

TEST_F(RecorderTest, AttachNullMakesAFreshCurrentList) {
    BeginCanonList(0);
    RecordTraverse(0, 0, 0);
    // The list holding the traverse is replaced, not kept, so the count below is 0.
    AttachCanonList(nullptr);
    auto list = DetachCanonList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Growth(), 20000);
}
} // namespace
