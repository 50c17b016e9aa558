#pragma once
// The in-process motion controller: three joints, the trajectory planner and the flags and echoes the
// status update copies out. It takes one command at a time, synchronously, from the motion interface;
// no control cycle runs, so nothing advances the joints or consumes the planner's queue.
#include "gcode/PoseMath.h"
#include "gcode/TrajectoryPlanner.h"

#include <array>
#include <cstdint>

// The one command slot that the motion interface fills and hands to the handler.
struct MotionCommand {
    uint8_t head; // copy of the send counter
    int32_t type; // 1-49
    int32_t commandNumber;
    double upperLimit;
    double lowerLimit;
    Vector3 pose;
    Vector3 centre;
    Vector3 normal;
    int32_t turns;
    double velocity;
    double velocityCap;
    int32_t motionType;
    double synchronisationFactor;
    double acceleration;
    double backlash;
    int32_t id;
    int32_t endCondition;
    double tolerance;
    int32_t axis;
    double offset;
    double home;
    double searchVelocity;
    double latchVelocity;
    int32_t homingFlags;
    double minErrorLimit;
    double errorLimit;
    int32_t debugValue;
    uint8_t outputNow;
    uint8_t outputIndex;
    uint8_t outputStartValue;
    uint8_t outputEndValue;
    uint8_t tail; // copy of the send counter
};

// Command types the motion interface sends.
enum MotionCommandType : int32_t {
    MotionAbort = 1,
    MotionAbortJoint = 2,
    MotionEnable = 3,
    MotionDisable = 4,
    MotionEnableJoint = 5,
    MotionDisableJoint = 6,
    MotionActivateJoint = 9,
    MotionDeactivateJoint = 10,
    MotionPause = 11,
    MotionResume = 12,
    MotionStep = 13,
    MotionFreeMode = 14,
    MotionCoordinatedMode = 15,
    MotionTeleopMode = 16,
    MotionClearLimitOverride = 23,
    MotionHomeJoint = 24,
    MotionJogContinuous = 25,
    MotionJogIncremental = 26,
    MotionJogAbsolute = 27,
    MotionAddLine = 28,
    MotionAddCircle = 29,
    MotionTeleopVelocity = 30,
    MotionAddProbeLine = 32,
    MotionPositionLimits = 33,
    MotionBacklash = 34,
    MotionMinErrorLimit = 35,
    MotionErrorLimit = 36,
    MotionTrajectoryVelocity = 37,
    MotionVelocityLimit = 38,
    MotionJointVelocity = 39,
    MotionJointAcceleration = 40,
    MotionTrajectoryAcceleration = 41,
    MotionEndCondition = 42,
    MotionAxisCount = 43,
    MotionHomePose = 44,
    MotionHoming = 45,
    MotionDebug = 46,
    MotionOutputNow = 47,
    MotionOutputSynchronised = 48,
    MotionSynchronisation = 49,
};

// Command status values.
enum : int32_t {
    MotionCommandTaken = 0,
    MotionCommandUnknown = 1,
    MotionCommandNotCoordinated = 2,
    MotionCommandJointAtLimit = 3,
    MotionCommandPlannerRefused = 4,
};

// Motion flag bits.
enum : uint16_t {
    MotionFlagEnabled = 1u << 0,
    MotionFlagInPosition = 1u << 1,
    MotionFlagCoordinated = 1u << 2,
    MotionFlagError = 1u << 3,
    MotionFlagTeleoperated = 1u << 4,
};

// Joint flag bits.
enum : uint16_t {
    JointFlagEnabled = 1u << 0,
    JointFlagActive = 1u << 1,
    JointFlagInPosition = 1u << 2,
    JointFlagError = 1u << 3,
    JointFlagsRefusePositive = (1u << 4) | (1u << 6),
    JointFlagsRefuseNegative = (1u << 5) | (1u << 7),
    JointFlagHoming = 1u << 9,
    JointFlagHomed = 1u << 10,
    JointFlagFault = 1u << 13,
};

// Only its configuration is used here: no cycle interpolates.
struct CubicInterpolator {
    int32_t configured; // bit 0 segment time given, bit 1 rate given
    double segmentTime;
    int32_t rate;
    double increment;
    double history[4];
    double endPoints[2];
    double endVelocities[2];
    double coefficients[4];
    int32_t needsNextPoint;
};

struct MotionJoint {
    double maxVelocity;
    double maxAcceleration;
    double searchVelocity;
    double latchVelocity;
    double offset;
    double home;
    int32_t homingFlags;
    double backlash;
    uint16_t flags;
    double freeTarget;
    double freeVelocityLimit;
    int32_t freeEnable;
    CubicInterpolator interpolator;
    int32_t homeState; // 0 idle, 1 requested, 20 after an abort of a homing joint
    double velocityBound;
};

struct MotionErrorRing {
    uint8_t head;
    char messages[32][256];
    int32_t start;
    int32_t end;
    int32_t count;
    uint8_t tail;
};

struct JointReport {
    uint16_t flags;
    double value1;
    double value2;
};

inline constexpr int32_t MotionJointCount = 3;
inline constexpr int32_t MotionQueueSegments = 2000;

struct MotionControllerState {
    // Status part.
    uint8_t statusHead, statusTail;
    int32_t commandEcho;
    int32_t commandNumberEcho;
    int32_t commandStatus;
    int32_t cycleCounter;
    int32_t configNumberEcho;
    uint16_t motionFlags;
    Vector3 commandedPosition, actualPosition;
    Vector3 homePose;
    int32_t currentId, queueDepth, activeDepth;
    int32_t queueFull;
    int32_t paused;
    double trajectoryVelocity;
    double trajectoryAcceleration;
    int32_t newSegmentEnables;
    int32_t motionQueued;
    JointReport reports[MotionJointCount];

    // Configuration part.
    uint8_t configHead, configTail;
    int32_t configNumber;
    int32_t axisCount;
    double trajectoryCycleTime;
    double servoCycleTime;
    int32_t interpolationRate;
    double velocityLimit;
    int32_t kinematicsKind;
    int32_t debugValue;

    // Internal part; the mode requests, stepping, teleoperation velocity and all-homed latch carry
    // over between starts.
    uint8_t debugHead, debugTail;
    int32_t splitReads;
    int32_t enabling, coordinating, teleoperating;
    int32_t overridingLimits;
    int32_t stepping, stepId;
    Vector3 teleopVelocity;
    uint8_t allHomed;
    MotionJoint joints[MotionJointCount];
    TrajectoryPlanner planner;
    std::array<PlannerSegment, MotionQueueSegments> segments;
    uint8_t outputCells[4];
    MotionErrorRing errors;
};

// Initial kinematics: identity.
int32_t KinematicsKind();
int32_t CubicInit(CubicInterpolator& interpolator);
int32_t CubicSetSegmentTime(CubicInterpolator& interpolator, double time);
int32_t CubicSetRate(CubicInterpolator& interpolator, int32_t rate);

// The reset part of MotionStart; also clears the command slot. -1 when the planner cannot be created.
int32_t MotionInit(MotionControllerState& state, MotionCommand& slot);
// Initialises the controller at a driver start: 0, or -1 when MotionInit failed.
int32_t MotionStart(MotionControllerState& state, MotionCommand& slot);
// Takes one command; the outcome is the command status and the echoes.
void MotionCommandHandler(MotionControllerState& state, const MotionCommand& command);
