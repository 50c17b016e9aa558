#include "vision/VisionHost.h"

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
