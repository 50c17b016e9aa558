#pragma once
// Which outline of a DXF drawing lies inside which (the order and polarity the writers give
// them), and the chains that repeat an earlier one on the same spot.
#include "base/NumericHelpers.h"
#include "import/dxf/DxfDrawing.h"

#include <cstdint>
#include <functional>
#include <vector>

// A point of an outline in double precision (a hatch's loops).
struct DxfOutlinePoint {
    double x = 0, y = 0;
};

// The nesting of loops that do not cross one another (a hatch's loops, the outlines of a drawing),
// found by one sweep from left to right: a loop lies inside the loop of the nearest edge below its
// first point when that loop's inside is above the edge, else beside it. A loop holds another when it
// holds that point and its box holds the other's box; where the point lies on another loop's outline
// (a cutout touching it with a corner), the loop's first point off that outline tells, else the
// middle of one of its sides, and a loop all on that outline lies beside it.
struct DxfLoopNesting {
    // Per loop: the weights of the loops that hold it (0 for a loop not asked for).
    std::vector<int32_t> depths;
    // Points tested against one loop's outline (for points found on an outline).
    int64_t tests = 0;
    // The first two loops the sweep met crossing each other (-1 when none, or not sought): where
    // loops cross, the depths are what the sweep finds, not a count of the loops that hold them.
    int32_t crossA = -1, crossB = -1;
    // The room asked for was refused.
    bool refused = false;
};
// Loops end to end: loop i holds points [ends[i - 1], ends[i]) (from 0 for the first), fewer than
// 2^32 points in all. `weights[i]`: how many loops loop i stands for when it holds others (0: it
// holds none); `asked[i]`: whether its depth is wanted (a loop that holds is always asked). A loop
// holds only with three points or more, not all on one line, and a loop with a point that is not a
// number neither holds nor lies in one. Crossings are sought with `findCrossings`. `hold(bytes)` is told the
// room the nesting takes beside the loops before it takes it (DxfNestSweepBytes), again as its tree grows;
// false stops it.
template <class Point, class End>
DxfLoopNesting DxfNestLoops(const std::vector<Point>& points, const std::vector<End>& ends,
                            const std::vector<uint32_t>& weights, const std::vector<uint8_t>& asked,
                            bool findCrossings, const std::function<bool(double bytes)>& hold);
// The room of that nesting for loops of `points` points in all, single or double precision, with
// `runs` runs of edges that go one way along x held at once (of the loops the sweep has reached) and
// `treeItems` runs and upright edges in its tree.
double DxfNestSweepBytes(double points, double loops, double runs, double treeItems, bool doubles);

// Closed polygons of the nesting order in single precision, their points in one array: polygon i
// holds points [ends[i - 1], ends[i]) (from 0 for the first).
struct DxfNestPolygons {
    std::vector<PointF> points;
    std::vector<size_t> ends;
};
// Depth of each polygon: how many others hold it (DxfNestLoops). Copies with the same points are
// nested as one: with unordered pairs, of i < j, j's depth grows when i holds j, else i's when j holds
// i; with ordered pairs every polygon that holds j adds one to j. `hold` as for DxfNestLoops (the
// grouping's own room is DxfNestBytesPerChain); without it, no room is refused. Gives the number of
// point-in-polygon tests made; `finding`, when given, whether the room was refused (the depths
// are then all 0). Crossings are not sought: the outlines of a drawing may cross.
int64_t DxfNestDepths(const DxfNestPolygons& polygons, bool orderedPairs, std::vector<int32_t>& depths,
                      const std::function<bool(double bytes)>& hold = {}, DxfLoopNesting* finding = nullptr);

// Chains that repeat an earlier chain element for element (copies stacked on one spot, as an
// array insert without spacing or nested inserts lay them): the writers write such a chain once.
std::vector<bool> DxfStackedCopies(const DXF_CClass& d);

// Memory the nesting takes a chain besides its polygon's points and the sweep (DxfNestSweepBytes),
// at its most.
double DxfNestBytesPerChain();
