#pragma once
// The machine resolution measurement: with the X and Y servos released the axes move known step
// counts while their linear encoders (micrometres) measure the travel; four strokes give the motor
// steps per inch, which the operator may store in the controller's set-up block.
#include <functional>
#include <string>

struct MachineResolutionHost {
    // Detection off, homing, overlay markers and the material-area state forgotten, the top
    // profile deselected, Z to the top camera's focus height; true when homing succeeded.
    std::function<bool()> prepare;
    // The machine's working area (first soft-limit zone), inch; false when unknown.
    std::function<bool(double* width, double* height)> workingArea;
    std::function<void()> refreshView;
    // A passing message (icon, milliseconds, text): the measured values, or why it stopped.
    std::function<void(int icon, int ms, const std::string& text)> popup;
};

// One stroke of dx, dy inch; the measured steps per inch. False on a failed or implausible stroke
// (an emergency stop, no travel, a limit switch, a result not above 1000).
bool MeasureResolutionStep(double dx, double dy, double* resX, double* resY);
// The whole measurement with its questions; true when it succeeded and the final homing did.
bool CalibrateMachineResolution(const MachineResolutionHost& host);
