#pragma once
// The motion side that the interpreter driver starts and halts: the in-process motion library unless
// another side is installed.
#include <cstdint>

struct IoStatus;
struct MotionStatus;

struct MotionSide {
    void (*resetAxisVelocityLimits)();
    int32_t (*motionStart)();
    int32_t (*loadTaskSettings)();
    int32_t (*updateIoStatus)(IoStatus& io);
    int32_t (*loadMotionSettings)();
    int32_t (*updateMotionStatus)(MotionStatus& motion);
    int32_t (*enableMotion)();
    int32_t (*enableAxis)(int32_t axis);
    int32_t (*setMotionMode)(int32_t mode);
    int32_t (*haltMotion)();
};

// Installs a motion side (kept by pointer; null restores the motion library).
void SetMotionSide(const MotionSide* side);
const MotionSide& CurrentMotionSide();
