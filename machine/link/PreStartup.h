#pragma once
// What the controller link takes from process start-up: the pre-start-up hook, the machine's
// squareness angle and the choice of the simulated machine.
#include <atomic>

// Called first by the entry point; nothing to prepare. Always true.
bool PreStartupHook();

// Squareness correction angle in radians; stored as "SQUARE_FIX"/"angle[deg]" in degrees.
extern std::atomic<double> SquarenessAngle;
double SquarenessDegreesToRadians(double degrees);
double SquarenessRadiansToDegrees(double radians);
// Reads the angle from the main settings file (default the current value).
void LoadSquarenessAngle();

// True when the program was started to drive the simulated machine (--simulate).
void SetSimulatedMachineRequested(bool on);
bool SimulatedMachineRequested();
