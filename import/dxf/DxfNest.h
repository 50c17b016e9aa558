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
    // Per loop: the loop below its first point (-1 none) and whether it lies inside that one (its
    // box held too): a loop's depth is that loop's, and that loop's weight more when it lies inside.
    std::vector<int32_t> below;
    std::vector<uint8_t> within;
    // The first two loops the sweep met crossing each other (-1 when none, or not sought), and
    // where: where loops cross, the depths are what the sweep finds, not a count of the loops that
    // hold them.
    int32_t crossA = -1, crossB = -1;
    double crossX = 0, crossY = 0;
    // The room asked for was refused.
    bool refused = false;
};
// Loops end to end: loop i holds points [ends[i - 1], ends[i]) (from 0 for the first), fewer than
// 2^32 points in all. `weights[i]`: how many loops loop i stands for when it holds others (0: it
// holds none); `asked[i]`: whether its depth is wanted (a loop that holds is always asked). A loop
// holds only with three points or more, not all on one line, and a loop with a point that is not a
// number neither holds nor lies in one. Crossings are sought with `findCrossings`, when `named` is given
// only those of two loops it marks. `hold(bytes)` is told the room the nesting takes beside the loops
// before it takes it (DxfNestSweepBytes), again as its tree grows and every so many steps of the
// sweep (so that a caller may stop it); false stops it.
template <class Point, class End>
DxfLoopNesting DxfNestLoops(const std::vector<Point>& points, const std::vector<End>& ends,
                            const std::vector<uint32_t>& weights, const std::vector<uint8_t>& asked,
                            bool findCrossings, const std::function<bool(double bytes)>& hold,
                            const std::vector<uint8_t>* named = nullptr);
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
// The nesting of the polygons, found once (DxfNestLoops, copies with the same points nested as one),
// for the depths among any of them (DxfNestDepthsAmong): what is swept and how the copies group.
struct DxfPolygonNesting {
    DxfLoopNesting found;
    // Per polygon: its group of copies with the same points, -1 when it holds no points.
    std::vector<int32_t> groupOf;
    // The groups' members, each group's in ascending order, and per group its first member's place
    // and whether the copies hold one another (as a figure of eight may hold its own points).
    std::vector<uint32_t> members;
    struct Group {
        uint32_t begin = 0, count = 0;
        bool self = false;
    };
    std::vector<Group> groups;
};
// `named`, when given, marks the polygons whose crossings are sought (a closed outline: an open chain
// closed by its last edge may cross without fault). `hold` as for DxfNestLoops (the grouping's own room
// is DxfNestBytesPerChain); without it, no room is refused.
DxfPolygonNesting DxfNestPolygonsOnce(const DxfNestPolygons& polygons, const std::vector<uint8_t>* named,
                                      const std::function<bool(double bytes)>& hold = {});
// Depth of each polygon among those `holds` marks (all when it is empty): how many of them hold it.
// With unordered pairs, of copies i < j that hold each other, j's depth grows; with ordered pairs
// every copy that holds j adds one to j.
void DxfNestDepthsAmong(const DxfPolygonNesting& nesting, const std::vector<uint8_t>& holds,
                        bool orderedPairs, std::vector<int32_t>& depths);
// Depth of each polygon: how many others hold it (DxfNestPolygonsOnce, then DxfNestDepthsAmong of all).
// Gives the number of point-in-polygon tests made; `finding`, when given, whether the room was
// refused (the depths are then all 0). Crossings are not sought.
int64_t DxfNestDepths(const DxfNestPolygons& polygons, bool orderedPairs, std::vector<int32_t>& depths,
                      const std::function<bool(double bytes)>& hold = {}, DxfLoopNesting* finding = nullptr);

// Chains that repeat an earlier chain element for element (copies stacked on one spot, as an
// array insert without spacing or nested inserts lay them): the writers write such a chain once.
std::vector<bool> DxfStackedCopies(const DXF_CClass& d);

// Memory the nesting takes a chain besides its polygon's points and the sweep (DxfNestSweepBytes),
// at its most.
double DxfNestBytesPerChain();
