/*
 * Keeps two process-wide values in atomics, so threads can share them without a lock: the
 * squareness angle, held in radians, and the simulated-machine flag.
 */
#include "machine/link/PreStartup.h"

#include "base/Settings.h"

#include <numbers>

std::atomic<double> SquarenessAngle{0.0};

namespace {
std::atomic<bool> g_simulate{false};
}

bool PreStartupHook() {
    return true;
}

double SquarenessDegreesToRadians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double SquarenessRadiansToDegrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

void LoadSquarenessAngle() {
    // The default is turned into degrees because the setting is in degrees.
    const double degrees =
        ReadMainIniDouble("SQUARE_FIX", "angle[deg]", SquarenessRadiansToDegrees(SquarenessAngle.load()));
    SquarenessAngle = SquarenessDegreesToRadians(degrees);
}

void SetSimulatedMachineRequested(bool on) {
    g_simulate = on;
}

bool SimulatedMachineRequested() {
    return g_simulate;
}
