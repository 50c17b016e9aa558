// The motion controller's handler: how commands are taken, what each type changes, and MotionStart.
#include "gcode/MotionController.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// Drives MotionCommandHandler directly and checks the fields it leaves in MotionControllerState.
// MotionStart first puts state and slot into their start condition; Command then copies slot,
// gives the copy the next number and lets a callback fill in the rest, and Send hands it over at
// once, so a test can check the effect on its next line. Mode commands are checked through request
// fields such as coordinating, while the tests that need another mode write motionFlags by hand,
// since those flags decide whether a line, a jog or a teleoperation velocity is taken.
class Controller : public testing::Test {
protected:
    std::unique_ptr<MotionControllerState> owned = std::make_unique<MotionControllerState>();
    MotionControllerState& state = *owned;
    MotionCommand slot{};
    // Goes on counting when a test calls MotionStart again, so the first command after a restart
    // still differs from the echoed number, which the start sets back to 0.
    int32_t number = 0;

    void SetUp() override { ASSERT_EQ(MotionStart(state, slot), 0); }

    // The callback runs last, so it can override anything set here, the counters included. An
    // empty callback leaves the remaining fields as they are in slot.
    MotionCommand Command(int32_t type, const std::function<void(MotionCommand&)>& fill = {}) {
        MotionCommand c = slot;
        c.type = type;
        // Equal head and tail mark the command as completely written. The cast would wrap both to
        // 0 at the 256th command, while commandNumber keeps the full count.
        c.head = c.tail = static_cast<uint8_t>(++number);
        c.commandNumber = number;
        if (fill)
            fill(c);
        return c;
    }
    void Send(int32_t type, const std::function<void(MotionCommand&)>& fill = {}) {
        MotionCommandHandler(state, Command(type, fill));
    }
    void SendLine(const Vector3& end) {
        Send(MotionAddLine, [&](MotionCommand& c) {
            c.pose = end;
            // velocity and velocityCap differ, so a test can tell which of the two a segment's
            // limit was worked out from.
            c.velocity = 2;
            c.velocityCap = 10;
            c.acceleration = 100;
            c.motionType = 2;
            c.id = 40;
        });
    }
};

TEST_F(Controller, StartValues) {
    // The coordinated bit is part of this 7: a line sent right after the start is taken, and it is
    // refused once that bit is cleared.
    EXPECT_EQ(state.motionFlags, 7);
    EXPECT_EQ(state.axisCount, 3);
    EXPECT_EQ(state.trajectoryVelocity, 1.0);
    EXPECT_EQ(state.trajectoryAcceleration, 10.0);
    EXPECT_EQ(state.velocityLimit, 1.0);
    EXPECT_EQ(state.kinematicsKind, 1);
    EXPECT_EQ(state.trajectoryCycleTime, 0.01);
    EXPECT_EQ(state.servoCycleTime, 0.001);
    // The rate is the ratio of the two cycle times, 0.01 / 0.001 = 10, and the joints' increment
    // below is 0.001 / 10 = 0.0001.
    EXPECT_EQ(state.interpolationRate, 10);
    EXPECT_EQ(state.planner.cycleTime, 0.01);
    EXPECT_EQ(state.planner.maxVelocity, 1.0);
    EXPECT_EQ(state.planner.acceleration, 10.0);
    for (const MotionJoint& joint : state.joints) {
        EXPECT_EQ(joint.flags, JointFlagInPosition);
        EXPECT_EQ(joint.velocityBound, 10.0);
        EXPECT_EQ(joint.interpolator.rate, 10);
        EXPECT_DOUBLE_EQ(joint.interpolator.increment, 0.0001);
        EXPECT_EQ(joint.interpolator.needsNextPoint, 1);
    }
}

// A second start sets the echoed number and the slot's number back to 0, but it keeps the enabling
// and coordinating requests made before it and never lowers configNumber.
TEST_F(Controller, RestartComputesTheRateAndKeepsModeRequests) {
    Send(MotionEnable);
    Send(MotionCoordinatedMode);
    const int32_t config = state.configNumber;
    ASSERT_EQ(MotionStart(state, slot), 0);
    EXPECT_EQ(state.enabling, 1);
    EXPECT_EQ(state.coordinating, 1);
    EXPECT_EQ(state.interpolationRate, 10);
    EXPECT_GE(state.configNumber, config);
    EXPECT_EQ(state.commandNumberEcho, 0);
    EXPECT_EQ(slot.commandNumber, 0);
    for (const MotionJoint& joint : state.joints)
        EXPECT_EQ(joint.interpolator.configured, 3);
}

TEST_F(Controller, RepeatedCommandChangesNothing) {
    const MotionCommand c = Command(MotionHomePose, [](MotionCommand& m) { m.pose = {1, 2, 3}; });
    MotionCommandHandler(state, c);
    const uint8_t head = state.statusHead;
    EXPECT_EQ(state.homePose.y, 2);
    // The copy keeps the commandNumber and changes only the pose. The handler drops it, so a
    // sender must raise the number for new contents to be seen.
    MotionCommand again = c;
    again.pose = {9, 9, 9};
    MotionCommandHandler(state, again);
    EXPECT_EQ(state.statusHead, head);
    EXPECT_EQ(state.homePose.y, 2);
}

TEST_F(Controller, SplitReadOnlyCounts) {
    MotionCommand c = Command(MotionHomePose, [](MotionCommand& m) { m.pose = {1, 2, 3}; });
    // Head 1 with tail 2 looks like a command caught halfway through being written. The handler
    // counts it in splitReads and leaves the status counters, the echo and the pose alone, so the
    // same command can still be taken once its counters agree.
    c.tail = static_cast<uint8_t>(c.head + 1);
    MotionCommandHandler(state, c);
    EXPECT_EQ(state.splitReads, 1);
    EXPECT_EQ(state.statusHead, 0);
    EXPECT_EQ(state.commandNumberEcho, 0);
    EXPECT_EQ(state.homePose.x, 0);
}

// An unknown type is still answered: its number and type are echoed and the status counters
// advance, so a sender waiting for the echo is not left hanging and learns of the refusal from
// commandStatus.
TEST_F(Controller, UnknownTypesSetStatus1AndStillAdvance) {
    for (int32_t type : {0, 17, 20, 22, 50}) {
        SCOPED_TRACE(type);
        const uint8_t head = state.statusHead;
        Send(type);
        EXPECT_EQ(state.commandStatus, MotionCommandUnknown);
        EXPECT_EQ(state.statusHead, head + 1);
        // Matching counters after the call show that the handler finished its update of the status
        // and of the debug record.
        EXPECT_EQ(state.statusTail, state.statusHead);
        EXPECT_EQ(state.debugTail, state.debugHead);
        EXPECT_EQ(state.commandEcho, type);
    }
    // A known command afterwards must put commandStatus back, so the unknown status does not
    // stick.
    Send(MotionEnableJoint, [](MotionCommand& c) { c.axis = 0; });
    EXPECT_EQ(state.commandStatus, MotionCommandTaken);
}

TEST_F(Controller, ModeRequests) {
    Send(MotionCoordinatedMode);
    EXPECT_EQ(state.coordinating, 1);
    EXPECT_EQ(state.teleoperating, 0);
    Send(MotionTeleopMode);
    EXPECT_EQ(state.teleoperating, 1);
    // Free mode is the absence of the other two requests, so one command has to clear both.
    Send(MotionFreeMode);
    EXPECT_EQ(state.coordinating, 0);
    EXPECT_EQ(state.teleoperating, 0);
    Send(MotionDisable);
    EXPECT_EQ(state.enabling, 0);
}

// One row of the joint command table: the type to send, the fields it needs beyond the axis, and
// what the addressed joint must hold afterwards. An empty fill means that the axis alone is
// enough.
struct JointCase {
    const char* name;
    int32_t type;
    std::function<void(MotionCommand&)> fill;
    std::function<void(const MotionJoint&)> expect;
};

TEST_F(Controller, JointCommands) {
    const JointCase cases[] = {
        {"velocity sets the bound", MotionJointVelocity, [](MotionCommand& c) { c.velocity = 1.2; },
         [](const MotionJoint& j) {
             EXPECT_EQ(j.maxVelocity, 1.2);
             // The bound is ten times the maximum velocity: 1.2 gives 12.0, just as the start's
             // 1.0 gives 10.0.
             EXPECT_DOUBLE_EQ(j.velocityBound, 12.0);
         }},
        {"acceleration", MotionJointAcceleration, [](MotionCommand& c) { c.acceleration = 120; },
         [](const MotionJoint& j) { EXPECT_EQ(j.maxAcceleration, 120); }},
        {"backlash", MotionBacklash, [](MotionCommand& c) { c.backlash = 0.25; },
         [](const MotionJoint& j) { EXPECT_EQ(j.backlash, 0.25); }},
        {"homing", MotionHoming,
         [](MotionCommand& c) {
             c.home = 1;
             c.offset = 2;
             c.searchVelocity = 3;
             c.latchVelocity = 4;
             c.homingFlags = 3;
         },
         [](const MotionJoint& j) {
             EXPECT_EQ(j.home, 1);
             EXPECT_EQ(j.offset, 2);
             EXPECT_EQ(j.searchVelocity, 3);
             EXPECT_EQ(j.latchVelocity, 4);
             EXPECT_EQ(j.homingFlags, 3);
         }},
        {"activate",
         MotionActivateJoint,
         {},
         [](const MotionJoint& j) { EXPECT_TRUE(j.flags & JointFlagActive); }},
        {"deactivate",
         MotionDeactivateJoint,
         {},
         [](const MotionJoint& j) { EXPECT_FALSE(j.flags & JointFlagActive); }},
    };
    // The rows run in order on one controller, so the deactivate row clears a flag that the
    // activate row before it has really set.
    for (const JointCase& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.type, [&](MotionCommand& m) {
            m.axis = 1;
            if (c.fill)
                c.fill(m);
        });
        c.expect(state.joints[1]);
        EXPECT_EQ(state.commandStatus, MotionCommandTaken);
    }
}

TEST_F(Controller, JointCommandWithoutJointStillMakesItsConfigChange) {
    // The start leaves a change pending; the first command taken settles it.
    Send(MotionEnable);
    const int32_t config = state.configNumber;
    // Axis 3 lies outside joints 0 to 2, so no joint takes the velocity, yet configNumber still
    // goes up by one. Activating joint -1 below leaves the number unchanged, so the two command
    // types differ here.
    Send(MotionJointVelocity, [](MotionCommand& c) {
        c.axis = 3;
        c.velocity = 5;
    });
    EXPECT_EQ(state.configNumber, config + 1);
    for (const MotionJoint& joint : state.joints)
        EXPECT_EQ(joint.maxVelocity, 1.0);
    Send(MotionActivateJoint, [](MotionCommand& c) { c.axis = -1; });
    EXPECT_EQ(state.configNumber, config + 1);
}

TEST_F(Controller, AxisCountAndOutputs) {
    // A count above the three joints is ignored and the old count stays; a smaller one is
    // accepted.
    Send(MotionAxisCount, [](MotionCommand& c) { c.axis = 4; });
    EXPECT_EQ(state.axisCount, 3);
    Send(MotionAxisCount, [](MotionCommand& c) { c.axis = 2; });
    EXPECT_EQ(state.axisCount, 2);

    // Index 5 has no effect on the output cells, which all stay 0.
    Send(MotionOutputNow, [](MotionCommand& c) {
        c.outputNow = 1;
        c.outputIndex = 5;
        c.outputStartValue = 1;
    });
    for (uint8_t cell : state.outputCells)
        EXPECT_EQ(cell, 0);
    // The cell holds on or off rather than the number sent: a start value of 9 is stored as 1.
    Send(MotionOutputNow, [](MotionCommand& c) {
        c.outputNow = 1;
        c.outputIndex = 3;
        c.outputStartValue = 9;
    });
    EXPECT_EQ(state.outputCells[3], 1);
    // With outputNow 0 the command does not touch the cell, so the 1 written before must survive a
    // start value of 0.
    Send(MotionOutputNow, [](MotionCommand& c) {
        c.outputNow = 0;
        c.outputIndex = 3;
        c.outputStartValue = 0;
    });
    EXPECT_EQ(state.outputCells[3], 1);
}

TEST_F(Controller, TrajectorySettingsReachThePlanner) {
    // The controller stores the 0 while the planner keeps its earlier 1.0, so the two values can
    // differ after this command.
    Send(MotionTrajectoryVelocity, [](MotionCommand& c) {
        c.velocity = 0;
        c.velocityCap = 1.0;
    });
    EXPECT_EQ(state.trajectoryVelocity, 0);
    EXPECT_EQ(state.planner.maxVelocity, 1.0); // the planner refused 0
    Send(MotionVelocityLimit, [](MotionCommand& c) { c.velocity = 6; });
    EXPECT_EQ(state.velocityLimit, 6);
    EXPECT_EQ(state.planner.velocityLimit, 6);
    Send(MotionTrajectoryAcceleration, [](MotionCommand& c) { c.acceleration = 1.0; });
    EXPECT_EQ(state.planner.acceleration, 1.0);
    Send(MotionEndCondition, [](MotionCommand& c) {
        c.endCondition = 1;
        c.tolerance = 0.1;
    });
    EXPECT_EQ(state.planner.endCondition, 1);
    Send(MotionSynchronisation, [](MotionCommand& c) { c.synchronisationFactor = 2.5; });
    EXPECT_EQ(state.planner.synchronised, 1);
    Send(MotionPause);
    EXPECT_EQ(state.paused, 1);
    EXPECT_EQ(state.planner.pausing, 1);
    // A step has to lift the pause to let motion run, so it clears paused as it sets stepping;
    // resuming then ends the stepping.
    Send(MotionStep);
    EXPECT_EQ(state.stepping, 1);
    EXPECT_EQ(state.paused, 0);
    Send(MotionResume);
    EXPECT_EQ(state.stepping, 0);
}

TEST_F(Controller, LineIsQueuedWhenEnabledAndCoordinated) {
    SendLine({3, 4, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandTaken);
    EXPECT_EQ(state.motionQueued, 1);
    ASSERT_EQ(SegmentQueueLength(state.planner.queue), 1);
    const PlannerSegment& s = state.segments[0];
    // From the origin to {3, 4, 0} is sqrt(9 + 16) = 5. The segment gets 95 percent of what was
    // sent: 0.95 * 10 = 9.5 from velocityCap, not from the velocity of 2, and 0.95 * 100 = 95 for
    // the acceleration.
    EXPECT_EQ(s.target, 5);
    EXPECT_DOUBLE_EQ(s.maxVelocity, 9.5);
    EXPECT_DOUBLE_EQ(s.maxAcceleration, 95);
    EXPECT_EQ(s.id, 40);
}

TEST_F(Controller, LineRefusals) {
    // Being out of coordinated mode refuses the line and sets the error bit but leaves the planner
    // running. A joint at its limit, tested next, also makes the planner abort, so this case has
    // to come first.
    state.motionFlags &= ~MotionFlagCoordinated;
    SendLine({1, 0, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandNotCoordinated);
    EXPECT_TRUE(state.motionFlags & MotionFlagError);
    EXPECT_EQ(state.planner.aborting, 0);

    state.motionFlags |= MotionFlagCoordinated;
    // The start leaves the joints inactive, so the active flag is set along with bit 5, which the
    // handler reports as a joint at its limit.
    state.joints[2].flags |= JointFlagActive | (1u << 5);
    SendLine({1, 0, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandJointAtLimit);
    EXPECT_EQ(state.planner.aborting, 1);
    EXPECT_EQ(SegmentQueueLength(state.planner.queue), 0);
}

TEST_F(Controller, RefusedSegmentAbortsUntilTheNextStart) {
    Send(MotionAddCircle, [](MotionCommand& c) {
        c.pose = {1, 0, 0};
        c.centre = {0, 0, 0}; // the planner starts on the centre
        c.normal = {0, 0, 1};
        c.velocity = 1;
        c.velocityCap = 1;
        c.acceleration = 1;
    });
    EXPECT_EQ(state.commandStatus, MotionCommandPlannerRefused);
    EXPECT_TRUE(state.motionFlags & MotionFlagError);
    EXPECT_EQ(state.planner.aborting, 1);
    // Resuming does not end the abort, so the line that follows is refused although it would be
    // valid by itself. Only the second MotionStart makes the planner accept segments again.
    Send(MotionResume);
    SendLine({1, 0, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandPlannerRefused);
    Send(MotionAbort); // coordinated: the planner stays aborting, the error bit clears
    EXPECT_FALSE(state.motionFlags & MotionFlagError);
    SendLine({1, 0, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandPlannerRefused);
    ASSERT_EQ(MotionStart(state, slot), 0);
    SendLine({1, 0, 0});
    EXPECT_EQ(state.commandStatus, MotionCommandTaken);
    EXPECT_FALSE(state.motionFlags & MotionFlagError);
}

TEST_F(Controller, JogsInFreeMode) {
    state.motionFlags &= ~MotionFlagCoordinated;
    Send(MotionJogIncremental, [](MotionCommand& c) {
        c.axis = 0;
        c.velocity = 0;
        c.offset = 0.5;
    });
    // Only a velocity above 0 jogs forwards. A velocity of 0 counts as backwards, so the offset of
    // 0.5 is taken off the position 0 and gives -0.5.
    EXPECT_EQ(state.joints[0].freeTarget, -0.5);
    EXPECT_EQ(state.joints[0].freeEnable, 1);
    Send(MotionJogAbsolute, [](MotionCommand& c) {
        c.axis = 0;
        c.velocity = -3;
        c.offset = 2;
    });
    // An absolute jog takes the offset as the target itself. The sign of the velocity plays no
    // part, and its size, 3, becomes the limit.
    EXPECT_EQ(state.joints[0].freeTarget, 2);
    EXPECT_EQ(state.joints[0].freeVelocityLimit, 3);

    // With bit 6 set, a jog in the positive direction is refused: the joint gets its error flag
    // and its free motion stays off.
    state.joints[1].flags |= 1u << 6;
    Send(MotionJogContinuous, [](MotionCommand& c) {
        c.axis = 1;
        c.velocity = 1;
    });
    EXPECT_TRUE(state.joints[1].flags & JointFlagError);
    EXPECT_EQ(state.joints[1].freeEnable, 0);

    // Homing takes the joint over from the jog, so freeEnable drops to 0 as homeState moves to 1.
    Send(MotionHomeJoint, [](MotionCommand& c) { c.axis = 0; });
    EXPECT_EQ(state.joints[0].homeState, 1);
    EXPECT_EQ(state.joints[0].freeEnable, 0);
    Send(MotionAbort); // neither teleoperated nor coordinated: joints stop, homing aborted
    EXPECT_EQ(state.joints[0].homeState, 20);
    EXPECT_FALSE(state.joints[1].flags & JointFlagError);
}

// The start already leaves the controller coordinated, so no flag has to be changed here. The
// refusal is recorded on the joint, and the target stays 0.
TEST_F(Controller, JogRefusedWhenCoordinated) {
    Send(MotionJogIncremental, [](MotionCommand& c) {
        c.axis = 0;
        c.velocity = 1;
        c.offset = 0.5;
    });
    EXPECT_TRUE(state.joints[0].flags & JointFlagError);
    EXPECT_EQ(state.joints[0].freeTarget, 0);
}

TEST_F(Controller, TeleoperationVelocityIsCappedByTheLimit) {
    Send(MotionTeleopVelocity, [](MotionCommand& c) { c.pose = {3, 4, 0}; });
    EXPECT_EQ(state.teleopVelocity.x, 0); // not teleoperated
    state.motionFlags |= MotionFlagTeleoperated;
    Send(MotionTeleopVelocity, [](MotionCommand& c) { c.pose = {3, 4, 0}; });
    // {3, 4, 0} has length 5 and the velocity limit is 1.0, so the whole vector is scaled by 1/5
    // to {0.6, 0.8, 0}. Scaling all parts alike keeps the direction.
    EXPECT_DOUBLE_EQ(state.teleopVelocity.x, 0.6);
    EXPECT_DOUBLE_EQ(state.teleopVelocity.y, 0.8);
    EXPECT_EQ(state.motionQueued, 1);
    Send(MotionAbort);
    EXPECT_EQ(state.teleopVelocity.x, 0);
}
} // namespace
