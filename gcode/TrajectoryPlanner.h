#pragma once
// The motion controller's speed settings and its queue of path segments (lines and circular or
// helical arcs between poses). Segments are only appended: nothing in this program consumes them.
#include "gcode/PoseMath.h"

#include <cstdint>
#include <span>

struct PlannerSegment {
    double cycleTime;
    double progress;
    double target; // path length
    double requestedVelocity;
    double maxAcceleration;
    double feedScale;
    double maxVelocity;
    int32_t id;
    union {
        PoseLine line;
        PoseCircle circle;
    } geometry;
    uint8_t kind; // 1 line, 2 circle
    int32_t motionType;
    int32_t blending;
    double tolerance;
    uint8_t enables;
};

inline constexpr uint8_t SegmentLine = 1;
inline constexpr uint8_t SegmentCircle = 2;

// A fixed-capacity ring over storage that the caller owns.
struct SegmentQueue {
    PlannerSegment* storage;
    int32_t capacity;
    int32_t length;
    int32_t start;
    int32_t end;
    int32_t full;
};

struct TrajectoryPlanner {
    SegmentQueue queue;
    int32_t queueSize;
    double cycleTime;
    double maxVelocity;
    double velocityCap;
    double velocityScale;
    double acceleration;
    double velocityLimit;
    int32_t nextId;
    int32_t endCondition; // 1 or 2; 2 marks new segments as blending
    Vector3 currentPosition;
    Vector3 goalPosition; // where the next segment starts
    int32_t done;
    int32_t depth;
    int32_t activeDepth;
    int32_t aborting;
    int32_t pausing;
    double tolerance;
    int32_t synchronised;
    double synchronisationFactor;
};

// What the line and circle commands hand over besides the geometry.
struct SegmentRates {
    int32_t motionType;
    double velocity;
    double velocityCap;
    double acceleration;
    int32_t enables;
};

// All return 0 on success and -1 on failure.
// Fails for a capacity that is not positive, or for storage that is missing or smaller than the
// capacity (the capacity stays stored; such storage is not).
int32_t SegmentQueueCreate(SegmentQueue& queue, std::span<PlannerSegment> storage, int32_t capacity);
int32_t SegmentQueueClear(SegmentQueue& queue);
int32_t SegmentQueuePut(SegmentQueue& queue, const PlannerSegment& segment);
int32_t SegmentQueueLength(const SegmentQueue& queue);

// A capacity that is not positive becomes 32.
int32_t PlannerCreate(TrajectoryPlanner& planner, int32_t capacity, std::span<PlannerSegment> storage);
int32_t PlannerSetCycleTime(TrajectoryPlanner& planner, double time);
int32_t PlannerSetMaxVelocity(TrajectoryPlanner& planner, double velocity, double cap);
int32_t PlannerSetVelocityLimit(TrajectoryPlanner& planner, double velocity);
int32_t PlannerSetAcceleration(TrajectoryPlanner& planner, double acceleration);
int32_t PlannerSetId(TrajectoryPlanner& planner, int32_t id);
int32_t PlannerSetEndCondition(TrajectoryPlanner& planner, int32_t condition, double tolerance);
int32_t PlannerSetPosition(TrajectoryPlanner& planner, const Vector3& position);
int32_t PlannerPause(TrajectoryPlanner& planner);
int32_t PlannerResume(TrajectoryPlanner& planner);
// Sticky: appends are refused until the planner is created again.
int32_t PlannerAbort(TrajectoryPlanner& planner);
int32_t PlannerSetSynchronisation(TrajectoryPlanner& planner, double factor);
int32_t PlannerAddLine(TrajectoryPlanner& planner, const Vector3& end, const SegmentRates& rates);
// Refuses a circle whose sweep cannot be computed (start on the centre).
int32_t PlannerAddCircle(TrajectoryPlanner& planner, const Vector3& end, const Vector3& centre,
                         const Vector3& normal, int32_t turns, const SegmentRates& rates);
