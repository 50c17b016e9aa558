/*
 * Queues line and circle segments in storage supplied by the caller. PlannerCreate must run first;
 * the setters then change planner settings, which NewSegment copies, so a later change affects
 * only segments added after it. A new segment starts at goalPosition, normally the end of the last
 * one queued, and Append moves that goal once the queue has accepted the segment.
 */
#include "gcode/TrajectoryPlanner.h"

#include <cmath>

namespace {
// Share of the commanded acceleration and velocity cap that a segment may use.
constexpr double RateMargin = 0.95;
constexpr int32_t DefaultQueueSize = 32;

// Acceleration and velocity cap are cut to 95 percent, so 100 becomes 95, while the requested
// velocity is kept whole. Geometry and target are left for the caller to fill.
PlannerSegment NewSegment(const TrajectoryPlanner& planner, uint8_t kind, const SegmentRates& rates) {
    PlannerSegment segment{};
    segment.cycleTime = planner.cycleTime;
    segment.requestedVelocity = rates.velocity;
    segment.maxAcceleration = RateMargin * rates.acceleration;
    segment.feedScale = planner.velocityScale;
    segment.maxVelocity = RateMargin * rates.velocityCap;
    segment.id = planner.nextId;
    segment.kind = kind;
    segment.motionType = rates.motionType;
    segment.blending = planner.endCondition == 2 ? 1 : 0;
    segment.tolerance = planner.tolerance;
    segment.enables = static_cast<uint8_t>(rates.enables & 0xFF);
    return segment;
}

int32_t Append(TrajectoryPlanner& planner, const PlannerSegment& segment, const Vector3& end) {
    // The put comes first: if it is refused, goal, id and depth stay as they were, so a retry
    // starts from the same point.
    if (SegmentQueuePut(planner.queue, segment) != 0)
        return -1;
    planner.goalPosition = end;
    planner.done = 0;
    planner.depth = SegmentQueueLength(planner.queue);
    ++planner.nextId;
    return 0;
}

Pose Unrotated(const Vector3& position) {
    return {position, IdentityRotation};
}
} // namespace

// The queue borrows storage, which must outlive it. A non-positive capacity leaves the queue
// untouched; too little storage leaves it empty and refusing every put.
int32_t SegmentQueueCreate(SegmentQueue& queue, std::span<PlannerSegment> storage, int32_t capacity) {
    if (capacity <= 0)
        return -1;
    // Storage too small for the capacity is never written to.
    const bool fits = storage.data() && storage.size() >= static_cast<size_t>(capacity);
    queue.storage = fits ? storage.data() : nullptr;
    queue.capacity = capacity;
    SegmentQueueClear(queue);
    return fits ? 0 : -1;
}

int32_t SegmentQueueClear(SegmentQueue& queue) {
    queue.length = queue.start = queue.end = queue.full = 0;
    return 0;
}

int32_t SegmentQueuePut(SegmentQueue& queue, const PlannerSegment& segment) {
    if (!queue.storage || queue.full)
        return -1;
    queue.storage[queue.end] = segment;
    ++queue.length;
    queue.end = (queue.end + 1) % queue.capacity;
    // start equals end both when empty and when full, so this flag tells them apart. With capacity
    // 3 and start 0, end goes 1, 2, 0 and the third put sets it.
    queue.full = queue.end == queue.start ? 1 : 0;
    return 0;
}

int32_t SegmentQueueLength(const SegmentQueue& queue) {
    return queue.length;
}

int32_t PlannerCreate(TrajectoryPlanner& planner, int32_t capacity, std::span<PlannerSegment> storage) {
    // The default also demands storage for 32 segments; with less, creation fails after changing
    // only queueSize and the queue.
    if (capacity <= 0)
        capacity = DefaultQueueSize;
    planner.queueSize = capacity;
    if (SegmentQueueCreate(planner.queue, storage, capacity) != 0)
        return -1;
    planner.cycleTime = planner.velocityLimit = planner.acceleration = 0;
    planner.maxVelocity = planner.velocityCap = 0;
    planner.currentPosition = {0, 0, 0};
    planner.velocityScale = 1.0;
    SegmentQueueClear(planner.queue);
    planner.goalPosition = planner.currentPosition;
    planner.nextId = 0;
    planner.endCondition = 2;
    planner.tolerance = 0;
    planner.done = 1;
    planner.depth = planner.activeDepth = planner.aborting = planner.pausing = 0;
    planner.synchronised = 0;
    planner.synchronisationFactor = 0;
    return 0;
}

int32_t PlannerSetCycleTime(TrajectoryPlanner& planner, double time) {
    // The negated test refuses NaN along with zero and negatives; the velocity and acceleration
    // setters do the same.
    if (!(time > 0))
        return -1;
    planner.cycleTime = time;
    return 0;
}

int32_t PlannerSetMaxVelocity(TrajectoryPlanner& planner, double velocity, double cap) {
    if (!(velocity > 0) || !(cap > 0))
        return -1;
    planner.maxVelocity = velocity;
    planner.velocityCap = cap;
    return 0;
}

int32_t PlannerSetVelocityLimit(TrajectoryPlanner& planner, double velocity) {
    if (!(velocity > 0))
        return -1;
    planner.velocityLimit = velocity;
    return 0;
}

int32_t PlannerSetAcceleration(TrajectoryPlanner& planner, double acceleration) {
    if (!(acceleration > 0))
        return -1;
    planner.acceleration = acceleration;
    return 0;
}

int32_t PlannerSetId(TrajectoryPlanner& planner, int32_t id) {
    planner.nextId = id;
    return 0;
}

int32_t PlannerSetEndCondition(TrajectoryPlanner& planner, int32_t condition, double tolerance) {
    if (condition != 1 && condition != 2)
        return -1;
    planner.endCondition = condition;
    planner.tolerance = tolerance;
    return 0;
}

// Moves the goal as well, so the next segment starts from here.
int32_t PlannerSetPosition(TrajectoryPlanner& planner, const Vector3& position) {
    planner.currentPosition = position;
    planner.goalPosition = position;
    return 0;
}

int32_t PlannerPause(TrajectoryPlanner& planner) {
    planner.pausing = 1;
    return 0;
}

int32_t PlannerResume(TrajectoryPlanner& planner) {
    planner.pausing = 0;
    return 0;
}

int32_t PlannerAbort(TrajectoryPlanner& planner) {
    // A repeated abort changes nothing, so a resume since the first one is not undone. While
    // aborting is set, both add functions refuse.
    if (!planner.aborting) {
        planner.aborting = 1;
        planner.pausing = 1;
    }
    return 0;
}

int32_t PlannerSetSynchronisation(TrajectoryPlanner& planner, double factor) {
    if (factor != 0) {
        planner.synchronised = 1;
        planner.synchronisationFactor = factor;
    } else {
        // The factor keeps its last value; only the flag is cleared.
        planner.synchronised = 0;
    }
    return 0;
}

int32_t PlannerAddLine(TrajectoryPlanner& planner, const Vector3& end, const SegmentRates& rates) {
    if (planner.aborting)
        return -1;
    PlannerSegment segment = NewSegment(planner, SegmentLine, rates);
    // Both orientations are the identity, so the target is pure distance: (0,0,0) to (3,4,0) gives
    // 5.
    PoseLineInit(Unrotated(planner.goalPosition), Unrotated(end), segment.geometry.line);
    segment.target = segment.geometry.line.translationLength;
    return Append(planner, segment, end);
}

int32_t PlannerAddCircle(TrajectoryPlanner& planner, const Vector3& end, const Vector3& centre,
                         const Vector3& normal, int32_t turns, const SegmentRates& rates) {
    if (planner.aborting)
        return -1;
    PlannerSegment segment = NewSegment(planner, SegmentCircle, rates);
    PoseCircle& circle = segment.geometry.circle;
    PoseCircleInit(Unrotated(planner.goalPosition), Unrotated(end), centre, normal, turns, circle);
    // A start on the centre (radius 0) leaves the sweep 0/0: such a segment has no path to follow.
    if (!std::isfinite(circle.angle))
        return -1;
    const double arc = circle.radius * circle.angle;
    const double helix = VectorMagnitude(circle.helix);
    // Unrolled, a helix is a straight diagonal: radius 1 over one full turn gives arc 6.283, and a
    // rise of 3 makes the target about 6.96.
    segment.target = SafeSqrt(arc * arc + helix * helix);
    return Append(planner, segment, end);
}
