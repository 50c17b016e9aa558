#pragma once
// The program model's view of the machine, taken from the machine API's speed set-up; the traverse
// rate the model computes goes to the program run.
#include "gcode/run/GcodeRunHost.h"

// Makes the machine host current (start-up); the settings the main window keeps are handed in
// with SetMachineRunHostSettings.
void InstallMachineRunHost();
void SetMachineRunHostSettings(const GcodeProgramSettings& settings);
