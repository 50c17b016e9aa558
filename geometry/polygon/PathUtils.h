#pragma once
// Free functions around the polygon engine: reversing, simplifying, cleaning, Minkowski sums and
// differences, flattening result trees, text output and copying. Outputs are caller-owned and
// emptied before they are filled. Engine-based functions honour GlobalStopFlag (empty result) and
// throw nothing: they add closed paths only.

#include "geometry/polygon/VkVCalc.h"

#include <ostream>

namespace VkVCalcBIB {

void ReverseIntPath(IntPath& path);
void ReverseIntPaths(IntPaths& paths);

void SimplifyIntPath(const IntPath& in, IntPaths& out, FillRule fill = EvenOdd);
void SimplifyIntPaths(const IntPaths& in, IntPaths& out, FillRule fill = EvenOdd);
void SimplifyIntPathsInPlace(IntPaths& paths, FillRule fill = EvenOdd);

void DropCloseIntPathPoints(const IntPath& in, IntPath& out, double distance);
void CleanIntPath(const IntPath& in, IntPath& out, double distance = 1.415);
void CleanIntPathInPlace(IntPath& path, double distance = 1.415);
void CleanIntPaths(const IntPaths& in, IntPaths& out, double distance = 1.415);
void CleanIntPathsInPlace(IntPaths& paths, double distance = 1.415);

void MinkowskiIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution, bool isSum,
                      bool isClosed);
void MinkowskiSumIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution, bool isClosed);
void MinkowskiDiffIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution);
void MinkowskiSumIntPaths(const IntPath& pattern, const IntPaths& paths, IntPaths& solution, FillRule fill,
                          bool isClosed);

// Filter: 0 every node, 1 open nodes (adds nothing), 2 closed nodes.
void AddTreeNodeToIntPaths(const PolyTreeNode& node, int filter, IntPaths& paths);
void TreeToIntPaths(const PolyTree& tree, IntPaths& paths);
void ClosedTreeToIntPaths(const PolyTree& tree, IntPaths& paths);
void OpenTreeToIntPaths(const PolyTree& tree, IntPaths& paths);

std::ostream& WriteIntPath(std::ostream& s, const IntPath& path);
std::ostream& WriteIntPaths(std::ostream& s, const IntPaths& paths);

void CopyIntPath(const IntPath& in, IntPath& out);
void CopyIntPaths(const IntPaths& in, IntPaths& out);

} // namespace VkVCalcBIB
