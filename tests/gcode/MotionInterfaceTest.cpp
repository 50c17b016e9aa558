// The motion interface: argument checks and clamps, the command slot and its counters, the loaders,
// and what a driver start leaves in the control status record.
#include "gcode/MotionInterface.h"
#include "GcodeTestSupport.h"
#include "gcode/ControlStatus.h"
#include "gcode/MotionSide.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// Tests MotionInterface joined to a real controller: each accepted call fills the command slot,
// raises the counters and is handled before it returns, so the slot and the controller's echo can
// be compared at once. The fixture gives every test its own controller and interface, while the
// MotionDriverStart tests go through GcodeBegin and the interface shared by the process. Those
// therefore compare counters with a value read beforehand. The loaders also write the global
// Canon, which is why the interpreter is reset after each fixture test.
class Interface : public testing::Test {
protected:
    // Declared before motion, which is built from a reference to it and has to be destroyed first.
    std::unique_ptr<MotionControllerState> controller = std::make_unique<MotionControllerState>();
    MotionInterface motion{*controller};

    void SetUp() override { ASSERT_EQ(motion.MotionStart(), 0); }
    void TearDown() override { ResetInterpreterForTest(); }
};

// One call with its expected return value and the command it should leave in the slot. The result
// and sentType are separate because a call can return 0 and still send nothing.
struct SendCase {
    const char* name;
    std::function<int32_t(MotionInterface&)> call;
    int32_t result;
    int32_t sentType; // 0: nothing sent
    std::function<void(const MotionCommand&)> expect;
};

TEST_F(Interface, OperationsCheckClampAndSend) {
    const SendCase cases[] = {
        {"axis count 0", [](MotionInterface& m) { return m.SetAxisCount(0); }, -1, 0, {}},
        {"axis count 4", [](MotionInterface& m) { return m.SetAxisCount(4); }, -1, 0, {}},
        {"axis count 3", [](MotionInterface& m) { return m.SetAxisCount(3); }, 0, MotionAxisCount,
         [](const MotionCommand& c) { EXPECT_EQ(c.axis, 3); }},
        {"units 0", [](MotionInterface& m) { return m.SetTrajectoryUnits(0, 1.0); }, -1, 0, {}},
        {"velocity clamped", [](MotionInterface& m) { return m.SetTrajectoryVelocity(-2, 50); }, 0,
         MotionTrajectoryVelocity,
         [](const MotionCommand& c) {
             EXPECT_EQ(c.velocity, 0);
             EXPECT_EQ(c.velocityCap, 6.0);
         }},
        {"negative maximum velocity", [](MotionInterface& m) { return m.SetTrajectoryMaxVelocity(-1); }, 0,
         MotionVelocityLimit, [](const MotionCommand& c) { EXPECT_EQ(c.velocity, 0); }},
        {"acceleration above the maximum",
         [](MotionInterface& m) {
             m.SetTrajectoryMaxAcceleration(120);
             return m.SetTrajectoryAcceleration(500);
         },
         0, MotionTrajectoryAcceleration, [](const MotionCommand& c) { EXPECT_EQ(c.acceleration, 120); }},
        {"lower limit first", [](MotionInterface& m) { return m.SetAxisMinLimit(1, -5); }, 0,
         MotionPositionLimits,
         [](const MotionCommand& c) {
             EXPECT_EQ(c.axis, 1);
             EXPECT_EQ(c.lowerLimit, -5);
             EXPECT_EQ(c.upperLimit, 0);
         }},
        {"then the upper limit", [](MotionInterface& m) { return m.SetAxisMaxLimit(1, 5); }, 0,
         MotionPositionLimits,
         [](const MotionCommand& c) {
             EXPECT_EQ(c.lowerLimit, -5);
             EXPECT_EQ(c.upperLimit, 5);
         }},
        {"axis 5", [](MotionInterface& m) { return m.SetAxisMaxVelocity(5, 2.0); }, 0, 0, {}},
        {"axis -1", [](MotionInterface& m) { return m.SetAxisType(-1, 1); }, 0, 0, {}},
        {"negative axis velocity", [](MotionInterface& m) { return m.SetAxisMaxVelocity(2, -1); }, 0,
         MotionJointVelocity, [](const MotionCommand& c) { EXPECT_EQ(c.velocity, 0); }},
        {"homing flags", [](MotionInterface& m) { return m.SetAxisHoming(0, 1, 2, 3, 4, 7, 0); }, 0,
         MotionHoming, [](const MotionCommand& c) { EXPECT_EQ(c.homingFlags, 2); }},
        {"mode 2", [](MotionInterface& m) { return m.SetMotionMode(2); }, 0, MotionCoordinatedMode, {}},
        {"mode 0", [](MotionInterface& m) { return m.SetMotionMode(0); }, -1, 0, {}},
        {"mode 3", [](MotionInterface& m) { return m.SetMotionMode(3); }, 0, MotionTeleopMode, {}},
    };
    motion.SetTrajectoryMaxVelocity(6.0);
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = motion.CommandCounter();
        const int32_t type = motion.Slot().type;
        EXPECT_EQ(c.call(motion), c.result);
        if (c.sentType == 0) {
            // The counter and the type are both checked, because the slot still holds the previous
            // row's command when nothing is sent.
            EXPECT_EQ(motion.CommandCounter(), before);
            EXPECT_EQ(motion.Slot().type, type);
            continue;
        }
        EXPECT_EQ(motion.Slot().type, c.sentType);
        EXPECT_EQ(controller->commandEcho, c.sentType);
        // The echo is compared with the current counter rather than with before + 1, since the
        // acceleration row sends two commands.
        EXPECT_EQ(controller->commandNumberEcho, motion.CommandCounter());
        if (c.expect)
            c.expect(motion.Slot());
    }
    // The refused units left the stored value alone, while the negative axis velocity was stored
    // as 0 after clamping.
    EXPECT_EQ(motion.Settings().linearUnits, 1.0);
    EXPECT_EQ(motion.Settings().axisMaxVelocity[2], 0);
}

TEST_F(Interface, SendCounterWrapsWhileTheCommandNumberGoesOn) {
    // The first 255 commands bring the one-byte head to 255 and the next wraps it to 0. The
    // handler recognises a new command by the wider commandNumber, now 256, so the wrap does not
    // make it look old.
    for (int i = 0; i < 255; ++i)
        motion.EnableMotion();
    EXPECT_EQ(motion.Slot().head, 255);
    motion.EnableMotion();
    EXPECT_EQ(motion.Slot().head, 0);
    EXPECT_EQ(motion.Slot().tail, 0);
    EXPECT_EQ(motion.Slot().commandNumber, 256);
    EXPECT_EQ(controller->commandNumberEcho, 256); // taken: head equals tail
}

TEST_F(Interface, LoadersSetTheAxesAndTheCanonicalLimits) {
    // The reset gives the canonical limits 1.0, so the 1.2 found after loading must come from the
    // loaders.
    ASSERT_EQ(motion.ResetAxisVelocityLimits(), 0);
    EXPECT_EQ(Canon.maxVelocity[1], 1.0);
    ASSERT_EQ(motion.LoadMotionSettings(), 0);
    // Nine commands for each of the three axes and five for the trajectory make 32. A command
    // added to a loader changes this and the counts in the driver start test.
    EXPECT_EQ(motion.CommandCounter(), 3 * 9 + 5);
    EXPECT_EQ(motion.Settings().settingsLoaded, 1);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        EXPECT_EQ(Canon.maxVelocity[axis], 1.2);
        EXPECT_EQ(Canon.maxAcceleration[axis], 120.0);
        EXPECT_EQ(motion.Settings().axisInUse[axis], 1);
        EXPECT_EQ(motion.Settings().axisLowerLimit[axis], -1.0);
        EXPECT_EQ(controller->joints[axis].maxVelocity, 1.2);
        EXPECT_TRUE(controller->joints[axis].flags & JointFlagActive);
    }
    EXPECT_EQ(motion.Settings().maxVelocity, 6.0);
    EXPECT_EQ(controller->velocityLimit, 6.0);
    EXPECT_EQ(controller->trajectoryVelocity, 0);
    EXPECT_EQ(controller->trajectoryAcceleration, 1.0);
    EXPECT_EQ(controller->commandEcho, MotionHomePose);
    // Valid axes are 0 to 2, so 3 is refused whatever the second argument says.
    EXPECT_EQ(motion.LoadAxisSettings(3, "ignored"), -1);

    ASSERT_EQ(motion.HaltMotion(), 0);
    EXPECT_EQ(controller->commandEcho, MotionDisable);
    EXPECT_EQ(motion.Settings().settingsLoaded, 0);
    EXPECT_EQ(motion.Settings().axisInUse[0], 0);
}

// What the driver's start leaves in the control status record with the library as the motion side.
TEST(MotionDriverStart, ControlStatusAsTheControllerReports) {
    ResetInterpreterForTest();
    SetMotionSide(nullptr);
    // The process's interface keeps counting from test to test, so later counts are taken relative
    // to this one.
    const int32_t before = ProcessMotionInterface().CommandCounter();
    std::unique_ptr<CanonList> list;
    ASSERT_TRUE(GcodeBegin(list));
    ASSERT_NE(ControlStatusPtr, nullptr);
    const MotionStatus& m = ControlStatusPtr->motion;
    const TrajStatus& t = m.traj;
    EXPECT_EQ(m.head.commandType, MotionHomePose);
    // The record is a snapshot from right after the loaders, so it shows 32 commands although the
    // live counter has reached 37 by the time GcodeBegin returns.
    EXPECT_EQ(m.head.echoSerialNumber, before + 32); // the loaders' commands
    EXPECT_EQ(m.head.status, 2);
    EXPECT_EQ(m.heartbeat, 0);
    EXPECT_EQ(m.debugLevel, 0);
    EXPECT_EQ(t.axisCount, 3);
    EXPECT_EQ(t.linearUnits, 1.0);
    EXPECT_EQ(t.angularUnits, 1.0);
    EXPECT_EQ(t.modeWord, 2);
    EXPECT_EQ(t.enabledWord, 1);
    EXPECT_EQ(t.inPosition, 1);
    EXPECT_EQ(t.queueDepth, 0);
    EXPECT_EQ(t.activeDepth, 0);
    EXPECT_EQ(t.queueFull, 0);
    EXPECT_EQ(t.commandId, 0);
    EXPECT_EQ(t.paused, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.position[i], 0);
        EXPECT_EQ(t.position2[i], 0);
    }
    EXPECT_EQ(t.velocity, 0);
    EXPECT_EQ(t.acceleration, 1.0);
    // This is not the controller's own velocityLimit, which the loader test finds at 6.0 after
    // loading.
    EXPECT_EQ(t.velocityLimit, 1.0);
    EXPECT_EQ(t.maxAcceleration, 120.0);
    EXPECT_EQ(t.lastWord, 0);
    EXPECT_EQ(t.head.status, 1);
    for (const AxisStatus& a : m.axis) {
        EXPECT_EQ(a.typeByte, 1);
        EXPECT_EQ(a.units, 1.0);
        EXPECT_EQ(a.reportValue1, 0);
        EXPECT_EQ(a.fourDoubles[3], 0);
        EXPECT_EQ(a.head.status, 2);
    }
    EXPECT_EQ(ControlStatusPtr->io.head.status, 2);
    // Enable, three axes and the coordinated mode follow the status update.
    EXPECT_EQ(ProcessMotionInterface().CommandCounter(), before + 37);
    EXPECT_EQ(ProcessMotionInterface().Controller().commandEcho, MotionCoordinatedMode);
    EXPECT_EQ(Canon.maxVelocity[2], 1.2);
    EXPECT_EQ(Canon.maxAcceleration[0], 120.0);

    ASSERT_TRUE(GcodeEnd());
    EXPECT_EQ(ProcessMotionInterface().Controller().commandEcho, MotionDisable);
    EXPECT_EQ(ProcessMotionInterface().Settings().settingsLoaded, 0);
}

TEST(MotionDriverStart, AnInstalledSideReplacesTheLibraryUntilReset) {
    // Static, so that the lambdas below can use it without a capture.
    static int32_t starts = 0;
    // The table is installed by address, so it has to stay alive for as long as it is the current
    // side.
    static const MotionSide counting = {
        [] {},
        [] { return ++starts, 0; },
        [] { return 0; },
        [](IoStatus&) { return 0; },
        [] { return 0; },
        [](MotionStatus&) { return -1; }, // fails the start
        [] { return 0; },
        [](int32_t) { return 0; },
        [](int32_t) { return 0; },
        [] { return 0; },
    };
    ResetInterpreterForTest();
    SetMotionSide(&counting);
    std::unique_ptr<CanonList> list;
    // The status entry returns -1, so the start fails after the side's start entry has run once,
    // and no control status record is left.
    GcodeBegin(list);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ControlStatusPtr, nullptr);
    SetMotionSide(nullptr);
    EXPECT_EQ(&CurrentMotionSide(), &MotionLibrarySide());
    GcodeBegin(list);
    // Still 1: the second start went to the library and did not call the replaced table.
    EXPECT_EQ(starts, 1);
    EXPECT_NE(ControlStatusPtr, nullptr);
    GcodeEnd();
}
} // namespace
