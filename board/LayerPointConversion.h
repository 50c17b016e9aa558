#pragma once
// Helpers of the layer engine on integer paths and point lists. The plot's own conversions
// (LayerToWorld and the machining-window tests) are members of PlotContext.
#include "geometry/polygon/PolygonTypes.h"

#include <cstdint>

// left (min X), top (min Y), right (max X), bottom (max Y).
struct PathRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// Frees the fill buffer of the primitive renderer (called when the main window closes).
void ReleaseFillBuffer();
// n points of three doubles (x, y, z): true for a positive area (false below three points).
bool HasPositiveArea(const double* xyz, int32_t n);
// Area >= 0 (true for fewer than three points).
bool PathOrientation(const VkVCalcBIB::IntPath& path);
void CopyIntPathReversed(const VkVCalcBIB::IntPath& source, VkVCalcBIB::IntPath& target);
// Nothing written for an empty path.
void GetPathBounds(const VkVCalcBIB::IntPath& path, PathRect& bounds);
// Closed rectangles sharing at least one point.
bool RectsOverlap(const PathRect& a, const PathRect& b);
