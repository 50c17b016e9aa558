#pragma once
// Free functions around the polygon engine: reversing, simplifying, cleaning, Minkowski sums and
// differences, flattening result trees, text output and copying. Outputs are caller-owned and
// emptied before they are filled. Engine-based functions honour GlobalStopFlag (empty result) and
// throw nothing: they add closed paths only.

#include "geometry/polygon/VkVCalc.h"

#include <ostream>

namespace VkVCalcBIB {

// The least and greatest X and Y of a path's points; all zero for an empty path.
IntBounds IntPathBounds(const IntPath& path);

void ReverseIntPath(IntPath& path);
void ReverseIntPaths(IntPaths& paths);

void SimplifyIntPath(const IntPath& in, IntPaths& out, FillRule fill = EvenOdd);

// The union of closed paths, each one's own ring, as one engine call would give it: paths whose
// bounds meet no other are united alone, paths whose bounds meet in groups, each on a small engine
// (whose memory the next takes over, where one call takes fresh memory for all), and the rings
// are put in the one call's order: the greatest bottom Y first, the later path first among equal
// bottoms. False, with solution empty, when some group does not give one ring per path with that
// path's bounds (rings merged, split or gone): the caller unites the paths in one call then.
bool UnionIntPathsApart(const IntPaths& paths, FillRule fill, IntPaths& solution);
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
