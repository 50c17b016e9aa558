/*
 * Takes motion commands one at a time and turns them into changes of the controller state or calls
 * to the trajectory planner. MotionStart resets state, joints and planner, and has to succeed
 * before commands are sent. MotionCommandHandler then checks the slot, echoes the command and
 * passes it to Handle, which first offers it to HandleJointCommand and otherwise switches on the
 * type itself. Mode and limit flags in the shared state decide whether moves and jogs are
 * accepted. A refused move shows in the command status and the motion error flag, a refused jog in
 * the joint's error flag.
 */
#include "gcode/MotionController.h"

#include <cmath>

namespace {
// True when at least one of the bits is set, so a mask of two flags asks for either; code that
// needs both compares the masked value instead.
bool Has(uint16_t flags, uint16_t bits) {
    return (flags & bits) != 0;
}

// Marks a configuration change, unless one is still pending.
void ConfigChange(MotionControllerState& state) {
    // Head and tail differ from the first change until MotionCommandHandler levels them at the end
    // of a taken command, so several changes in between raise the number once.
    if (state.configHead != state.configTail)
        return;
    ++state.configNumber;
    state.configNumberEcho = state.configNumber;
    ++state.configHead;
}

MotionJoint* AddressedJoint(MotionControllerState& state, int32_t axis) {
    // The cast turns a negative axis into a huge unsigned value, so one comparison refuses both -1
    // and 3.
    return static_cast<uint32_t>(axis) < static_cast<uint32_t>(MotionJointCount) ? &state.joints[axis]
                                                                                 : nullptr;
}

void StopFreeMotion(MotionJoint& joint) {
    joint.freeEnable = 0;
    // State 0 must survive, or stopping an idle joint would look like an aborted homing.
    if (joint.homeState != 0)
        joint.homeState = 20;
}

void ClearModeRequestsForKind3(MotionControllerState& state) {
    if (state.kinematicsKind == 3)
        state.coordinating = state.teleoperating = 0;
}

// After a mode request: the request stands only when every active joint is homed.
void HomedCheck(MotionControllerState& state, int32_t& request) {
    // The request is a reference to the state's own field, so clearing it withdraws the mode just
    // asked for. Kind 1 passes without a homing check; for other kinds allHomed remembers an
    // earlier success until a jog clears it.
    if (state.kinematicsKind == 1 || state.allHomed)
        return;
    for (const MotionJoint& joint : state.joints) {
        if (Has(joint.flags, JointFlagActive) && !Has(joint.flags, JointFlagHomed)) {
            request = 0;
            return;
        }
    }
    state.allHomed = 1;
}

void Abort(MotionControllerState& state) {
    // Teleoperation is tested first, so with both mode bits set the velocity is zeroed and the
    // planner left alone. Neither bit set means free mode, where each joint is stopped by itself.
    if (Has(state.motionFlags, MotionFlagTeleoperated)) {
        state.teleopVelocity = {0, 0, 0};
    } else if (Has(state.motionFlags, MotionFlagCoordinated)) {
        PlannerAbort(state.planner);
        state.motionFlags &= ~MotionFlagError;
    } else {
        for (MotionJoint& joint : state.joints)
            StopFreeMotion(joint);
    }
    for (MotionJoint& joint : state.joints)
        joint.flags &= ~(JointFlagError | JointFlagFault);
}

void Jog(MotionControllerState& state, const MotionCommand& command, MotionJoint& joint) {
    // The sign of the velocity gives the direction, and just the limits on that side refuse, so a
    // joint at its positive limit can still be jogged back with a negative velocity.
    const bool refused = Has(state.motionFlags, MotionFlagCoordinated) ||
                         !Has(state.motionFlags, MotionFlagEnabled) ||
                         (command.velocity > 0 && Has(joint.flags, JointFlagsRefusePositive)) ||
                         (command.velocity < 0 && Has(joint.flags, JointFlagsRefuseNegative));
    if (refused) {
        joint.flags |= JointFlagError;
        return;
    }
    // The sign picks the direction of an increment: from target 1.0, offset 0.5 with velocity 2
    // gives 1.5, with velocity -2 it gives 0.5. An absolute jog takes the offset itself as the
    // target.
    if (command.type == MotionJogIncremental)
        joint.freeTarget += command.velocity > 0 ? command.offset : -command.offset;
    else if (command.type == MotionJogAbsolute)
        joint.freeTarget = command.offset;
    joint.freeVelocityLimit = std::fabs(command.velocity);
    joint.freeEnable = 1;
    joint.flags &= ~JointFlagError;
    if (state.kinematicsKind == 3) {
        if (state.motionQueued) {
            for (MotionJoint& other : state.joints)
                other.flags &= ~JointFlagHomed;
        } else {
            joint.flags &= ~JointFlagHomed;
        }
    }
    // Without this, HomedCheck would let a later mode request pass on an outdated success.
    state.allHomed = 0;
}

void RefuseSegment(MotionControllerState& state, int32_t status) {
    state.commandStatus = status;
    PlannerAbort(state.planner);
    state.motionFlags |= MotionFlagError;
}

void AddSegment(MotionControllerState& state, const MotionCommand& command) {
    // Both bits must be set here. This refusal leaves the planner untouched, while the ones
    // through RefuseSegment below abort it.
    if ((state.motionFlags & (MotionFlagEnabled | MotionFlagCoordinated)) !=
        (MotionFlagEnabled | MotionFlagCoordinated)) {
        state.commandStatus = MotionCommandNotCoordinated;
        state.motionFlags |= MotionFlagError;
        return;
    }
    for (const MotionJoint& joint : state.joints) {
        if (Has(joint.flags, JointFlagActive) &&
            Has(joint.flags, JointFlagsRefusePositive | JointFlagsRefuseNegative)) {
            RefuseSegment(state, MotionCommandJointAtLimit);
            return;
        }
    }
    PlannerSetId(state.planner, command.id);
    const SegmentRates rates{command.motionType, command.velocity, command.velocityCap, command.acceleration,
                             state.newSegmentEnables};
    const int32_t result = command.type == MotionAddCircle
                               ? PlannerAddCircle(state.planner, command.pose, command.centre, command.normal,
                                                  command.turns, rates)
                               : PlannerAddLine(state.planner, command.pose, rates);
    if (result != 0) {
        RefuseSegment(state, MotionCommandPlannerRefused);
        return;
    }
    state.motionFlags &= ~MotionFlagError;
    state.motionQueued = 1;
}

// Commands that address one joint; false when the type is not one of them.
bool HandleJointCommand(MotionControllerState& state, const MotionCommand& command) {
    // Two switches run over the same type. This one turns away foreign types and marks
    // configuration changes, even if the axis then proves invalid; the second applies the command
    // to the joint.
    switch (command.type) {
    case MotionAbortJoint:
    case MotionActivateJoint:
    case MotionDeactivateJoint:
    case MotionHomeJoint:
    case MotionJogContinuous:
    case MotionJogIncremental:
    case MotionJogAbsolute:
        break;
    case MotionBacklash:
    case MotionJointVelocity:
    case MotionJointAcceleration:
    case MotionHoming:
        ConfigChange(state);
        break;
    default:
        return false;
    }
    // A command with a bad axis still counts as handled: true keeps Handle from reporting it as
    // unknown, and the status stays MotionCommandTaken.
    MotionJoint* joint = AddressedJoint(state, command.axis);
    if (!joint)
        return true;
    switch (command.type) {
    case MotionAbortJoint:
        if (!Has(state.motionFlags, MotionFlagTeleoperated | MotionFlagCoordinated)) {
            StopFreeMotion(*joint);
            joint->flags &= ~JointFlagError;
        }
        break;
    case MotionActivateJoint:
        joint->flags |= JointFlagActive;
        break;
    case MotionDeactivateJoint:
        joint->flags &= ~JointFlagActive;
        break;
    case MotionHomeJoint:
        // Homing is requested just while enabled and not coordinated, and free motion is switched
        // off with it so that a jog does not stand beside the request.
        if (Has(state.motionFlags, MotionFlagEnabled) && !Has(state.motionFlags, MotionFlagCoordinated)) {
            joint->freeEnable = 0;
            joint->homeState = 1;
        }
        break;
    case MotionBacklash:
        joint->backlash = command.backlash;
        break;
    case MotionJointVelocity:
        joint->maxVelocity = command.velocity;
        joint->velocityBound = 10 * command.velocity;
        break;
    case MotionJointAcceleration:
        joint->maxAcceleration = command.acceleration;
        break;
    case MotionHoming:
        joint->searchVelocity = command.searchVelocity;
        joint->latchVelocity = command.latchVelocity;
        joint->offset = command.offset;
        joint->home = command.home;
        joint->homingFlags = command.homingFlags;
        break;
    default: // the jogs
        Jog(state, command, *joint);
        break;
    }
    return true;
}

void Handle(MotionControllerState& state, const MotionCommand& command) {
    if (HandleJointCommand(state, command))
        return;
    switch (command.type) {
    case MotionAbort:
        Abort(state);
        break;
    case MotionEnable:
        state.enabling = 1;
        ClearModeRequestsForKind3(state);
        break;
    case MotionDisable:
        state.enabling = 0;
        ClearModeRequestsForKind3(state);
        break;
    // These types are accepted without effect; listing them keeps the status at
    // MotionCommandTaken, which the default case would turn into MotionCommandUnknown.
    case MotionEnableJoint:
    case MotionDisableJoint:
    case 7:
    case 8:
    case 31:
    case MotionOutputSynchronised:
        break;
    case MotionPause:
        PlannerPause(state.planner);
        state.paused = 1;
        break;
    case MotionResume:
        state.stepping = 0;
        PlannerResume(state.planner);
        state.paused = 0;
        break;
    case MotionStep:
        state.stepId = state.currentId;
        state.stepping = 1;
        PlannerResume(state.planner);
        state.paused = 0;
        break;
    case MotionFreeMode:
        state.coordinating = state.teleoperating = 0;
        break;
    case MotionCoordinatedMode:
        // The request is raised first because HomedCheck can take it back. Coordinated mode
        // withdraws a teleoperation request, while a teleoperation request leaves coordinating as
        // it was.
        state.coordinating = 1;
        state.teleoperating = 0;
        HomedCheck(state, state.coordinating);
        break;
    case MotionTeleopMode:
        state.teleoperating = 1;
        HomedCheck(state, state.teleoperating);
        break;
    case MotionClearLimitOverride:
        state.overridingLimits = 0;
        for (MotionJoint& joint : state.joints)
            joint.flags &= ~JointFlagError;
        break;
    case MotionAddLine:
    case MotionAddProbeLine:
    case MotionAddCircle:
        AddSegment(state, command);
        break;
    case MotionTeleopVelocity:
        if ((state.motionFlags & (MotionFlagEnabled | MotionFlagTeleoperated)) ==
            (MotionFlagEnabled | MotionFlagTeleoperated)) {
            state.teleopVelocity = command.pose;
            const double magnitude = VectorMagnitude(state.teleopVelocity);
            // The vector is scaled as a whole, which keeps its direction: magnitude 5 against a
            // limit of 1 scales by 0.2. A zero magnitude does not reach the division as long as
            // the limit is not negative.
            if (magnitude > state.velocityLimit)
                state.teleopVelocity = VectorScale(state.teleopVelocity, state.velocityLimit / magnitude);
            state.motionQueued = 1;
        }
        break;
    case MotionPositionLimits:
    case MotionMinErrorLimit:
    case MotionErrorLimit:
        ConfigChange(state);
        break;
    case MotionTrajectoryVelocity:
        state.trajectoryVelocity = command.velocity;
        PlannerSetMaxVelocity(state.planner, command.velocity, command.velocityCap);
        break;
    case MotionVelocityLimit:
        ConfigChange(state);
        state.velocityLimit = command.velocity;
        PlannerSetVelocityLimit(state.planner, command.velocity);
        break;
    case MotionTrajectoryAcceleration:
        state.trajectoryAcceleration = command.acceleration;
        PlannerSetAcceleration(state.planner, command.acceleration);
        break;
    case MotionEndCondition:
        PlannerSetEndCondition(state.planner, command.endCondition, command.tolerance);
        break;
    case MotionAxisCount:
        if (command.axis >= 1 && command.axis <= 3)
            state.axisCount = command.axis;
        break;
    case MotionHomePose:
        state.homePose = command.pose;
        break;
    case MotionDebug:
        state.debugValue = command.debugValue;
        ConfigChange(state);
        break;
    case MotionOutputNow:
        // The index is unsigned, so the upper bound alone keeps the write within the four cells.
        if (command.outputNow && command.outputIndex < 4)
            state.outputCells[command.outputIndex] = command.outputStartValue != 0 ? 1 : 0;
        break;
    case MotionSynchronisation:
        PlannerSetSynchronisation(state.planner, command.synchronisationFactor);
        break;
    default:
        state.commandStatus = MotionCommandUnknown;
        break;
    }
}

int32_t MotionErrorRingInit(MotionErrorRing& ring) {
    ring.head = ring.tail = 0;
    ring.start = ring.end = ring.count = 0;
    return 0;
}

// Rate and segment time for every joint's interpolator.
void ConfigureInterpolators(MotionControllerState& state, int32_t rate, double segmentTime, bool withTime) {
    for (MotionJoint& joint : state.joints) {
        CubicSetRate(joint.interpolator, rate);
        if (withTime)
            CubicSetSegmentTime(joint.interpolator, segmentTime);
    }
}
} // namespace

int32_t KinematicsKind() {
    return 1;
}

int32_t CubicInit(CubicInterpolator& interpolator) {
    // This clears the configured bits too, so rate and segment time must both be given again
    // before an increment is computed.
    interpolator = CubicInterpolator{};
    interpolator.needsNextPoint = 1;
    return 0;
}

namespace {
void UpdateIncrement(CubicInterpolator& interpolator) {
    // Both bits are required, which also keeps the division away from a rate of 0. Segment time
    // 0.001 at rate 10 gives an increment of 0.0001.
    if ((interpolator.configured & 3) == 3)
        interpolator.increment = interpolator.segmentTime / interpolator.rate;
}
} // namespace

int32_t CubicSetSegmentTime(CubicInterpolator& interpolator, double time) {
    // Written as a negation so that NaN is refused along with 0 and negative times; a refusal
    // keeps the earlier time.
    if (!(time > 0))
        return -1;
    interpolator.segmentTime = time;
    interpolator.configured |= 1;
    UpdateIncrement(interpolator);
    return 0;
}

int32_t CubicSetRate(CubicInterpolator& interpolator, int32_t rate) {
    if (rate <= 0)
        return -1;
    interpolator.rate = rate;
    interpolator.configured |= 2;
    UpdateIncrement(interpolator);
    return 0;
}

int32_t MotionInit(MotionControllerState& state, MotionCommand& slot) {
    state.kinematicsKind = KinematicsKind();
    MotionErrorRingInit(state.errors);

    // Slot and echo both end at command number 0, so the handler would treat the cleared slot as
    // already taken.
    slot.head = slot.tail = 0;
    slot.type = slot.commandNumber = 0;
    slot.synchronisationFactor = 0;
    state.statusHead = state.debugHead = 0;
    state.commandEcho = state.commandNumberEcho = state.commandStatus = 0;
    state.splitReads = state.cycleCounter = 0;
    state.configHead = 0;

    state.axisCount = 3;
    state.commandedPosition = state.actualPosition = {0, 0, 0};
    state.trajectoryVelocity = 1.0;
    state.velocityLimit = 1.0;
    state.trajectoryAcceleration = 10.0;
    state.currentId = state.queueDepth = state.activeDepth = state.paused = 0;
    // The controller starts enabled and coordinated, so AddSegment finds the mode it needs, while
    // jogs and homing are refused.
    state.motionFlags = MotionFlagEnabled | MotionFlagInPosition | MotionFlagCoordinated;

    ConfigChange(state);

    for (MotionJoint& joint : state.joints) {
        joint.maxVelocity = joint.maxAcceleration = 1.0;
        joint.backlash = 0;
        joint.searchVelocity = joint.latchVelocity = joint.offset = joint.home = 0;
        joint.homingFlags = 0;
        CubicInit(joint.interpolator);
        joint.velocityBound = 10 * joint.maxVelocity;
        joint.homeState = 0;
        // Plain assignment drops the active and homed bits as well, so joints must be activated
        // again after each start.
        joint.flags = JointFlagInPosition;
    }

    if (PlannerCreate(state.planner, MotionQueueSegments, state.segments) != 0)
        return -1;
    // Refused on the very first start, while the trajectory cycle time is still 0.
    PlannerSetCycleTime(state.planner, state.trajectoryCycleTime);
    PlannerSetPosition(state.planner, state.commandedPosition);
    PlannerSetMaxVelocity(state.planner, state.trajectoryVelocity, state.trajectoryVelocity);
    PlannerSetAcceleration(state.planner, state.trajectoryAcceleration);

    state.statusTail = 0;
    return 0;
}

int32_t MotionStart(MotionControllerState& state, MotionCommand& slot) {
    if (MotionInit(state, slot) != 0)
        return -1;
    ConfigChange(state);
    // MotionInit leaves the cycle times alone, so a later start still finds 0.001 here, and 0.01 /
    // 0.001 + 0.5 truncates to rate 10. On a first start the 0 is replaced because it is about to
    // be a divisor.
    if (state.servoCycleTime == 0)
        state.servoCycleTime = 1.0;
    // On the first start this gives rate 0, which the interpolators refuse; the rate 10 below holds.
    state.interpolationRate = static_cast<int32_t>(0.01 / state.servoCycleTime + 0.5);
    PlannerSetCycleTime(state.planner, 0.01);
    ConfigureInterpolators(state, state.interpolationRate, 0, false);
    state.trajectoryCycleTime = 0.01;
    ConfigChange(state);
    state.interpolationRate = 10;
    ConfigureInterpolators(state, state.interpolationRate, 0.001, true);
    state.servoCycleTime = 0.001;
    return 0;
}

void MotionCommandHandler(MotionControllerState& state, const MotionCommand& command) {
    // Unequal counters mean a slot that is not completely written; it is counted and left untaken,
    // with the echoes unchanged.
    if (command.head != command.tail) {
        ++state.splitReads;
        return;
    }
    // A repeated number is ignored, so a sender must give each command a new one, even when the
    // content is the same.
    if (command.commandNumber == state.commandNumberEcho)
        return;
    ++state.statusHead;
    ++state.debugHead;
    state.commandEcho = command.type;
    state.commandNumberEcho = command.commandNumber;
    // Success is assumed before Handle runs; the code below it overwrites the status when it
    // refuses.
    state.commandStatus = MotionCommandTaken;
    Handle(state, command);
    // Levelling the tails after Handle marks the update as complete, and lets the next
    // ConfigChange raise the number again.
    state.statusTail = state.statusHead;
    state.configTail = state.configHead;
    state.debugTail = state.debugHead;
}
