#pragma once
// What the simulated desk holds when the program runs with --simulate: a test component for the
// nozzle calibration in the desk's far corner, a reel of parts for the demo job and a slightly
// bent nozzle, so that the calibration has something to find; and the paste dispenser fitted.
#include "machine/sim/SimController.h"

namespace sim {

// Within reach of both the top camera (which looks 1.6 inch left of the nozzle) and the nozzle.
inline constexpr double kDeskTestPartX = 9.0, kDeskTestPartY = 8.5; // inch
// Turned a little, as a part laid on the desk by hand lies: the outline of a part square to the
// camera's pixels reads its centre in half-pixel steps only, between which the centring cannot
// settle where its smallest move is about half a pixel (the default 29 micrometre top camera).
inline constexpr double kDeskTestPartAngleDeg = 3.0;
// The reel's first part (inch); the strip runs up the desk (+Y), the way the program lays a new
// strip out, at the built-in reel type's 4 mm pitch, each part lying across it as its pocket
// (1.65 mm along, 3.3 mm across) holds it.
inline constexpr double kDeskReelX = 3.5, kDeskReelY = 4.0;
inline constexpr double kDeskReelPitchInch = 4 / 25.4;
inline constexpr double kDeskReelAngleDeg = 0;
inline constexpr int kDeskReelParts = 24;
inline constexpr double kDeskNozzleRunoutInch = 0.05 / 25.4, kDeskNozzleRunoutPhaseDeg = 30;

struct DeskParts {
    int32_t testPart = -1;
    std::vector<int32_t> reel; // in strip order
};

DeskParts LayDesk(SimController& controller);

// The simulated machine's paste dispenser: its set-up block says a dispenser is fitted, with the
// needle where the simulator has it (SimConfig::needleOffsetInch), so that the dispenser's set-up
// and runs can be tried on it.
void FitDispenser(SimController& controller);

} // namespace sim
