#pragma once
// Which outline of a DXF drawing lies inside which (the order and polarity the writers give
// them), and the chains that repeat an earlier one on the same spot.
#include "base/NumericHelpers.h"
#include "import/dxf/DxfDrawing.h"

#include <cstdint>
#include <vector>

// Closed polygons of the nesting order in single precision, their points in one array: polygon i
// holds points [ends[i - 1], ends[i]) (from 0 for the first).
struct DxfNestPolygons {
    std::vector<PointF> points;
    std::vector<size_t> ends;
};
// Depth of each polygon: how many others hold it, a polygon holding another when its bounding box
// holds the other's and it holds the other's first point off its outline (a cutout may touch the
// outline with a corner; a contour that crosses another lies not inside it). Only a polygon whose points are
// not all on one line holds. With unordered pairs, of i < j, j's depth grows when i holds j, else i's when j
// holds i; with ordered pairs every polygon that holds j adds one to j. The candidates come from a tree of
// the boxes, so the time grows with the pairs that nest, not with all pairs. Gives the number of
// point-in-polygon tests made.
int64_t DxfNestDepths(const DxfNestPolygons& polygons, bool orderedPairs, std::vector<int32_t>& depths);

// Chains that repeat an earlier chain element for element (copies stacked on one spot, as an
// array insert without spacing or nested inserts lay them): the writers write such a chain once.
std::vector<bool> DxfStackedCopies(const DXF_CClass& d);

// Memory the nesting takes a chain besides its polygon's points, at its most.
double DxfNestBytesPerChain();
