// The trajectory planner: creation, settings, the segment ring and what an append stores.
#include "gcode/TrajectoryPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {
constexpr int32_t Capacity = 2000;

// The planner writes its segments into the fixture's vector, so the vector has to outlive the
// planner and must not be resized. Tests read stored segments straight from it.
class Planner : public testing::Test {
protected:
    std::vector<PlannerSegment> storage = std::vector<PlannerSegment>(Capacity);
    TrajectoryPlanner planner{};

    void SetUp() override { ASSERT_EQ(PlannerCreate(planner, Capacity, storage), 0); }

    // The newest segment lies one slot before end. Adding the capacity first keeps the index from
    // going negative: with end at 0 it is (0 + 2000 - 1) % 2000 = 1999. Needs at least one append
    // before it.
    const PlannerSegment& Last() const {
        return storage[(planner.queue.end + planner.queue.capacity - 1) % planner.queue.capacity];
    }
    int32_t Line(const Vector3& end, const SegmentRates& rates = {2, 2, 10, 100, 0x1FF}) {
        return PlannerAddLine(planner, end, rates);
    }
};

TEST_F(Planner, CreationDefaults) {
    EXPECT_EQ(planner.queueSize, Capacity);
    EXPECT_EQ(planner.queue.capacity, Capacity);
    EXPECT_EQ(planner.velocityScale, 1.0);
    EXPECT_EQ(planner.endCondition, 2);
    EXPECT_EQ(planner.done, 1);
    EXPECT_EQ(planner.nextId, 0);
    EXPECT_EQ(SegmentQueueLength(planner.queue), 0);
}

TEST_F(Planner, CapacityNotPositiveBecomes32) {
    TrajectoryPlanner small{};
    // The 32 is the fallback, not the size of the storage, which has 2000 slots.
    EXPECT_EQ(PlannerCreate(small, 0, storage), 0);
    EXPECT_EQ(small.queueSize, 32);
    EXPECT_EQ(small.queue.capacity, 32);
    EXPECT_EQ(PlannerCreate(small, -5, storage), 0);
    EXPECT_EQ(small.queue.capacity, 32);
}

TEST(SegmentQueue, CreateRefusesMissingOrTooSmallStorageButKeepsTheCapacity) {
    SegmentQueue queue{};
    EXPECT_EQ(SegmentQueueCreate(queue, {}, 12), -1);
    // The capacity is recorded even though the call fails, so it does not prove that there is
    // storage; the put that follows is still refused.
    EXPECT_EQ(queue.capacity, 12);
    EXPECT_EQ(SegmentQueuePut(queue, PlannerSegment{}), -1);

    std::vector<PlannerSegment> four(4);
    EXPECT_EQ(SegmentQueueCreate(queue, four, 5), -1);
    EXPECT_EQ(queue.capacity, 5);
    EXPECT_EQ(SegmentQueuePut(queue, PlannerSegment{}), -1);

    // Unlike a missing buffer, a capacity of 0 is refused before it is recorded, so the 5 stays.
    // PlannerCreate replaces 0 with 32 instead.
    EXPECT_EQ(SegmentQueueCreate(queue, four, 0), -1);
    EXPECT_EQ(queue.capacity, 5);
}

TEST_F(Planner, SettersRefuseWhatIsNotPositive) {
    ASSERT_EQ(PlannerSetMaxVelocity(planner, 3, 4), 0);
    EXPECT_EQ(PlannerSetMaxVelocity(planner, 0, 1.0), -1);
    EXPECT_EQ(PlannerSetMaxVelocity(planner, 1.0, -1), -1);
    // Each refused call had one valid argument, and that one was not stored either.
    EXPECT_EQ(planner.maxVelocity, 3);
    EXPECT_EQ(planner.velocityCap, 4);
    EXPECT_EQ(PlannerSetCycleTime(planner, 0), -1);
    EXPECT_EQ(PlannerSetVelocityLimit(planner, -1), -1);
    EXPECT_EQ(PlannerSetAcceleration(planner, 0), -1);
    EXPECT_EQ(PlannerSetCycleTime(planner, 0.01), 0);
    EXPECT_EQ(planner.cycleTime, 0.01);
}

TEST_F(Planner, EndConditionDecidesBlending) {
    // Refused as a whole: the condition stays at 2, under which the next line blends.
    EXPECT_EQ(PlannerSetEndCondition(planner, 3, 0.1), -1);
    EXPECT_EQ(planner.endCondition, 2);
    ASSERT_EQ(Line({1, 0, 0}), 0);
    EXPECT_EQ(Last().blending, 1);
    EXPECT_EQ(PlannerSetEndCondition(planner, 1, 0.1), 0);
    ASSERT_EQ(Line({2, 0, 0}), 0);
    // Blending and tolerance are stored in the segment when it is appended, from the settings in
    // force at that moment.
    EXPECT_EQ(Last().blending, 0);
    EXPECT_EQ(Last().tolerance, 0.1);
}

TEST_F(Planner, LineSegmentTakesRatesWithTheMargin) {
    ASSERT_EQ(PlannerSetCycleTime(planner, 0.01), 0);
    ASSERT_EQ(PlannerSetId(planner, 7), 0);
    ASSERT_EQ(Line({3, 4, 0}), 0);
    const PlannerSegment& s = Last();
    EXPECT_EQ(s.kind, SegmentLine);
    EXPECT_EQ(s.target, 5);
    EXPECT_EQ(s.requestedVelocity, 2);
    // The limits are stored at 95 percent: 10 becomes 9.5 and 100 becomes 95. The requested
    // velocity is kept as given.
    EXPECT_DOUBLE_EQ(s.maxVelocity, 9.5);
    EXPECT_DOUBLE_EQ(s.maxAcceleration, 95);
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.motionType, 2);
    // The low eight bits of 0x1FF are kept.
    EXPECT_EQ(s.enables, 0xFF);
    EXPECT_EQ(s.cycleTime, 0.01);
    EXPECT_EQ(s.feedScale, 1.0);
    EXPECT_EQ(s.progress, 0);
    // The segment took id 7, and the append moved the counter on.
    EXPECT_EQ(planner.nextId, 8);
    EXPECT_EQ(planner.done, 0);
    EXPECT_EQ(planner.depth, 1);
    EXPECT_EQ(planner.goalPosition.x, 3);
    EXPECT_EQ(planner.goalPosition.y, 4);
}

TEST_F(Planner, SegmentsChainFromTheGoal) {
    // Sets the goal from which the next segment starts; an append passes just its end point.
    ASSERT_EQ(PlannerSetPosition(planner, {1, 1, 1}), 0);
    ASSERT_EQ(Line({4, 5, 1}), 0);
    EXPECT_EQ(Last().geometry.line.start.position.x, 1);
    EXPECT_EQ(Last().target, 5);
    // Starts at the previous end (4, 5, 1), so the length is the 2 along Z.
    ASSERT_EQ(Line({4, 5, 3}), 0);
    EXPECT_EQ(Last().geometry.line.start.position.y, 5);
    EXPECT_EQ(Last().target, 2);
}

TEST_F(Planner, CircleSegmentLengthIsArcAndHelix) {
    ASSERT_EQ(PlannerSetPosition(planner, {1, 0, 0}), 0);
    ASSERT_EQ(PlannerAddCircle(planner, {0, 1, 2}, {0, 0, 0}, {0, 0, 1}, 0, {3, 2, 10, 100, 0}), 0);
    const PlannerSegment& s = Last();
    EXPECT_EQ(s.kind, SegmentCircle);
    EXPECT_NEAR(s.geometry.circle.angle, std::numbers::pi / 2, 1e-12);
    // A quarter of a circle of radius 1 is Pi/2 long and rises by 2: the root of (Pi/2)^2 + 2^2,
    // about 2.54.
    EXPECT_NEAR(s.target, std::hypot(std::numbers::pi / 2, 2), 1e-12);
    EXPECT_EQ(planner.goalPosition.z, 2);
}

TEST_F(Planner, CircleStartingOnItsCentreIsRefused) {
    ASSERT_EQ(PlannerSetPosition(planner, {2, 2, 0}), 0);
    // PoseCircleInit returns 0 for this circle with NaN as its angle, so the planner has to refuse
    // it itself, before it changes the queue, goal, id or done flag.
    EXPECT_EQ(PlannerAddCircle(planner, {3, 2, 0}, {2, 2, 0}, {0, 0, 1}, 0, {3, 2, 10, 100, 0}), -1);
    EXPECT_EQ(SegmentQueueLength(planner.queue), 0);
    EXPECT_EQ(planner.goalPosition.x, 2);
    EXPECT_EQ(planner.nextId, 0);
    EXPECT_EQ(planner.done, 1);
}

TEST_F(Planner, FullQueueRefusesWithGoalAndIdUnchanged) {
    // Counting from 1 makes the goal's X equal to the number of lines queued, which the checks
    // below use.
    for (int32_t i = 1; i <= Capacity; ++i)
        ASSERT_EQ(Line({static_cast<double>(i), 0, 0}), 0) << i;
    // In a full ring end has come round to the first segment again, as in an empty one; the flag
    // tells the two apart.
    EXPECT_EQ(planner.queue.full, 1);
    EXPECT_EQ(planner.depth, Capacity);
    EXPECT_EQ(Line({-1, 0, 0}), -1);
    EXPECT_EQ(planner.goalPosition.x, Capacity);
    EXPECT_EQ(planner.nextId, Capacity);
    EXPECT_EQ(SegmentQueueLength(planner.queue), Capacity);
}

// Resuming clears the pause but not the abort, so appends are still refused. Creating the planner
// again makes it accept them.
TEST_F(Planner, AbortStaysUntilCreatedAgain) {
    PlannerAbort(planner);
    EXPECT_EQ(planner.aborting, 1);
    EXPECT_EQ(planner.pausing, 1);
    PlannerResume(planner);
    PlannerAbort(planner); // no change the second time: pausing stays as resumed
    EXPECT_EQ(planner.pausing, 0);
    EXPECT_EQ(planner.aborting, 1);
    EXPECT_EQ(Line({1, 0, 0}), -1);
    EXPECT_EQ(PlannerAddCircle(planner, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, 0, {}), -1);
    ASSERT_EQ(PlannerCreate(planner, Capacity, storage), 0);
    EXPECT_EQ(Line({1, 0, 0}), 0);
}

TEST_F(Planner, SynchronisationZeroKeepsTheFactor) {
    PlannerSetSynchronisation(planner, 2.5);
    EXPECT_EQ(planner.synchronised, 1);
    // The factor stays at 2.5 while synchronisation is off, so a nonzero factor does not mean it
    // is on; the flag does.
    PlannerSetSynchronisation(planner, 0);
    EXPECT_EQ(planner.synchronised, 0);
    EXPECT_EQ(planner.synchronisationFactor, 2.5);
}

TEST_F(Planner, RingWrapsOverItsCapacity) {
    std::vector<PlannerSegment> few(3);
    TrajectoryPlanner small{};
    ASSERT_EQ(PlannerCreate(small, 3, few), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(PlannerAddLine(small, {1.0 + i, 0, 0}, {}), 0);
    // Three appends move end through 1 and 2 back to 0, and the third line, ending at X = 1 + 2 =
    // 3, lies in the last slot.
    EXPECT_EQ(small.queue.end, 0);
    EXPECT_EQ(small.queue.full, 1);
    EXPECT_EQ(few[2].geometry.line.end.position.x, 3);
}
} // namespace
