#pragma once
// The motion side that the interpreter driver starts and halts. The motion library installs its own
// operations at start-up; until then a minimal side sets the axis limits of the canonical layer and
// leaves the status records as a started controller would (axis count 3, in position, queue empty).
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

// Installs a motion side (kept by pointer; null restores the minimal one).
void SetMotionSide(const MotionSide* side);
const MotionSide& CurrentMotionSide();

// Axis limits the minimal side gives each of X, Y, Z at every driver start.
inline constexpr double DefaultAxisMaxVelocity = 1.2;
inline constexpr double DefaultAxisMaxAcceleration = 120.0;
