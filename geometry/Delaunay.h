#pragma once
// Delaunay triangulation of integer points in the plane, with exact orientation and in-circle
// predicates (128-bit integer arithmetic), so near-degenerate input never breaks the structure.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Points hold `dimension` int32 coordinates each. Only dimension 2 is served; any other is refused
// (nullopt, and "Delaunay FATAL ERR #1" in the debug log for 4 and more). The result holds three
// input indices per triangle. orientation 0 or negative: every triangle counter-clockwise in a
// Y-up frame; positive: clockwise. A point repeated in the input is taken once (its first index);
// fewer than three points off one line give no triangle. Coordinate spans of 2^30 or more are
// refused, as is a run stopped through the process stop flag.
std::optional<std::vector<int32_t>> DelaunayTriangulate(std::span<const int32_t> points, int32_t count,
                                                        int32_t dimension, int32_t orientation);

// Exact predicates for points with coordinate differences below 2^30.
// > 0 when a, b, c turn counter-clockwise in a Y-up frame.
int64_t DelaunayOrient(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy);
// > 0 when d lies strictly inside the circle through the counter-clockwise a, b, c.
int DelaunayInCircle(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy, int64_t dx,
                     int64_t dy);
