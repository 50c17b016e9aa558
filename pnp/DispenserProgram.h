#pragma once
// Dispenser programs: the dots of the stencil layers become G-code, one program per board side,
// written into the process-wide output text (base/OutputText.h). For every dot the needle moves
// over it, goes down to the dispensing height, switches the dispenser on ("U1"), rises slowly
// while the material flows, switches it off ("U0") and retracts. UI thread only.
#include "board/PlotContext.h"

#include <cstdint>
#include <ctime>
#include <functional>

class KeyedArray;

// Dispenser sides, numbered as the objects' sides: 0 top, 1 bottom. The main window shows and
// runs side 0's program.
inline constexpr int32_t kDispenserSideTop = 0;
inline constexpr int32_t kDispenserSideBottom = 1;

// The heights and feed of one work-list slot's dots (inch, inch per minute).
struct DispenseParameters {
    double approachZ = 0; // Za: where the flow starts
    double liftZ = 0;     // Zl: where the flow ends
    double retractZ = 0;  // Zr
    double feed = 0;      // F of the rise
    int32_t slot = 0;
};
extern DispenseParameters DispenseParams;

// A machine point of a dot and its distance from the machine origin.
struct DispenserProgramPoint {
    double x = 0, y = 0, distance = 0;
};

// What the writer needs of the main window; the main window sets them.
struct DispenserProgramHooks {
    // False when the point (machine inch) lies outside the machining windows.
    std::function<bool(double x, double y)> pointAllowed;
    // The local time of the section headers (tests fix it).
    std::function<std::tm()> localTime;
    // True while the main window is in machine mode.
    std::function<bool()> machineMode;
};
extern DispenserProgramHooks DispenserProgramHost;

// The feed (inch per minute) that makes a rise of `length` take `seconds`; the speed is kept
// between 0.05 mm/s and the machine's maximum rate, and then `length` becomes speed x seconds.
double ComputeDispenseFeed(double& length, double seconds);
// Sets DispenseParams for a work-list slot from the surface height.
void PrepareNeedleDispense(int32_t slot);
// Appends the six lines of one dot at (x, y) machine inch before the needle offset.
void WriteDispenserDot(double x, double y);
// Writes the dot unless the point lies outside the machining windows; true when written.
bool EmitDispenserDot(const DispenserProgramPoint& point);
// The two comment lines of a section; the modal cache starts afresh.
void WriteDispenserSectionHeader(int32_t slot);

// Adds the machine points of the slot's dots of one plot (bottom: the layer lies on the bottom
// side); returns the array's count (0 without a dot list or for a disabled slot).
int32_t CollectDispenserPoints(const PlotContext& plot, bool bottom, KeyedArray& target, int32_t slot);
// Writes the dots of `points` (ordered by distance from the origin) in nearest-neighbour order
// from the origin; returns how many were written. The array is emptied.
int32_t WriteNearestNeighbourDots(KeyedArray& points);
// The section of one work-list slot for a side; true when a dot was written.
bool BuildDispenserToolSection(int32_t side, int32_t slot);
// The program of one side into the output text; false (and an empty text) without stencil layers.
bool BuildDispenserProgram(int32_t side);
