#include "gcode/MotionSide.h"

#include "gcode/Canon.h"
#include "gcode/ControlStatus.h"

namespace {
// Commands the minimal side counts as sent, so the status echo reads as after a real start.
int32_t commandsSent = 0;

void ResetLimits() {}
int32_t Nothing() {
    return 0;
}

int32_t UpdateIo(IoStatus& io) {
    if (io.head.echoSerialNumber != 0)
        io.head.status = 2;
    io.spindle.spindleSpeed = 0;
    return 0;
}

int32_t LoadMotion() {
    for (int axis = 0; axis < 3; ++axis)
        SetCanonAxisLimits(axis, DefaultAxisMaxVelocity, DefaultAxisMaxAcceleration);
    commandsSent += 3 * 9 + 5; // per-axis set-up, then the trajectory set-up ending with the home pose
    return 0;
}

int32_t UpdateMotion(MotionStatus& motion) {
    motion.heartbeat = 0;
    motion.head.commandType = 44;
    motion.head.echoSerialNumber = commandsSent;
    for (AxisStatus& axis : motion.axis) {
        axis.typeByte = 1;
        axis.units = 1.0;
        axis.head.status = 2;
    }
    TrajStatus& traj = motion.traj;
    traj.axisCount = 3;
    traj.linearUnits = 1.0;
    traj.angularUnits = 1.0;
    traj.modeWord = 2;
    traj.enabledWord = 1;
    traj.inPosition = 1;
    traj.queueDepth = traj.activeDepth = traj.queueFull = 0;
    traj.commandId = 0;
    traj.paused = 0;
    for (int i = 0; i < 3; ++i)
        traj.position[i] = traj.position2[i] = 0;
    traj.velocity = 0;
    traj.acceleration = 1.0;
    traj.maxAcceleration = DefaultAxisMaxAcceleration;
    traj.lastWord = 0;
    traj.head.status = 1;
    motion.debugLevel = 0;
    motion.head.status = 2;
    return 0;
}

int32_t CountCommand() {
    ++commandsSent;
    return 0;
}
int32_t CountAxisCommand(int32_t) {
    return CountCommand();
}
int32_t SetMode(int32_t mode) {
    return (mode >= 1 && mode <= 3) ? CountCommand() : -1;
}

const MotionSide Minimal = {ResetLimits,  Nothing,      Nothing,          UpdateIo, LoadMotion,
                            UpdateMotion, CountCommand, CountAxisCommand, SetMode,  CountCommand};
const MotionSide* current = &Minimal;
} // namespace

void SetMotionSide(const MotionSide* side) {
    current = side ? side : &Minimal;
}
const MotionSide& CurrentMotionSide() {
    return *current;
}
