#pragma once
// Dispenser dots from a stencil layer's raster: the copper is thinned to centre lines, and for each
// work-list slot, largest dot first, dot centres are chosen so that every dot with its keep-out
// ring lies on copper no earlier dot covers. The dots go into the plot's 64 dot lists (payload
// DispenserDot, key = placement order), the centre lines into its centre-line list.
// Rasters: rows of `stride` bytes, most significant bit leftmost, a clear bit is copper.
#include "board/PlotContext.h"

#include <cstdint>
#include <functional>
#include <string>

// Where the layout reports its progress (the main window's progress window); unset: nowhere.
struct DispenserProgressSink {
    std::function<uint64_t(const std::string& text)> openLine;
    std::function<void(uint64_t line, int32_t percent)> report;
};
extern DispenserProgressSink DispenserProgress;

// Installs the layout into the layer documents' rebuild (board/LayerDocument.h).
void InstallDispenserLayout();

// Clears in target every copper pixel of source (1 <= x <= W-2, 1 <= y <= H-2) that has a
// background pixel among its eight neighbours; the caller fills target with set bits first.
void TraceRasterOutline(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                        int32_t stride);

// True when dispensing mode is on and the plot's dots are stale: another algorithm, or an enabled,
// unprocessed work-list slot whose diameter or margin changed since the last build.
bool DispenserToolsChanged(const PlotContext& plot);
// BuildDispenserPaths when dispensing mode is on and the plot is a stencil layer; else 0.
int32_t UpdateDispenserPaths(PlotContext& plot);
// The whole build; returns the number of dots placed over all slots.
int32_t BuildDispenserPaths(PlotContext& plot);

// Traces the centre lines of a thinned raster into the plot's list and joins touching ends;
// returns the number of lines (nothing is done when the plot has lines already).
int32_t DispenserThinContours(PlotContext& plot, const uint8_t* thinned);
