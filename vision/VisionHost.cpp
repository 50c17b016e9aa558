/*
 * Holds the process-wide flags and hooks as function-local statics, built on first use, plus a
 * per-thread slot that carries one capture position from SetCapturePosition to
 * TakeCapturePosition.
 */
#include "vision/VisionHost.h"

#include <optional>

VisionHostFlags& VisionFlags() {
    static VisionHostFlags flags;
    return flags;
}

VisionHostHooks& VisionHooks() {
    static VisionHostHooks hooks;
    return hooks;
}

bool VisionMachineCommandBusy() {
    const auto hook = VisionHooks().machineCommandBusy;
    return hook && hook();
}

bool VisionVacuumOn() {
    const auto hook = VisionHooks().vacuumOn;
    return hook && hook();
}

namespace {
thread_local std::optional<MachinePositionSteps> capturePosition;
} // namespace

void SetCapturePosition(const MachinePositionSteps& position) {
    capturePosition = position;
}

bool TakeCapturePosition(MachinePositionSteps* position) {
    if (!capturePosition)
        return false;
    *position = *capturePosition;
    // Emptying the slot makes a position serve one frame; a second take without a new set returns
    // false.
    capturePosition.reset();
    return true;
}
