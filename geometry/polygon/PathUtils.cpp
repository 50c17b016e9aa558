/*
 * Helpers around the VkVCalc engine for integer polygon paths: bounds, unions, simplifying,
 * removal of close points, Minkowski sums and differences, tree flattening, text output and
 * copying. Point removal runs on a temporary linked ring that WalkRing drives with a test supplied
 * by the caller. The Minkowski functions break the swept shape into quads and let the engine unite
 * them. UnionIntPathsApart instead unites groups of paths that cannot touch one another, and gives
 * up when a result ring cannot be matched to exactly one input path.
 */
#include "geometry/polygon/PathUtils.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace VkVCalcBIB {

namespace {

// A vertex of the temporary ring. Next and Prev point into one vector, which must not be resized
// while the ring is in use. Visited is 1 once the vertex has passed the test, and returns to 0
// when its successor is removed.
struct RingVertex {
    uint32_t Visited = 0;
    IntPoint Point;
    RingVertex* Next = nullptr;
    RingVertex* Prev = nullptr;
};

// Coordinates are subtracted before the conversion to double, so large positions do not cost
// precision in a small difference.
double DistanceSquared(const IntPoint& a, const IntPoint& b) {
    const double dx = static_cast<double>(a.X - b.X);
    const double dy = static_cast<double>(a.Y - b.Y);
    return dx * dx + dy * dy;
}

// Unlinks op; its predecessor inherits the larger marker (upper Z half) so attributes survive.
RingVertex* RemoveVertex(RingVertex* op) {
    RingVertex* prev = op->Prev;
    prev->Next = op->Next;
    op->Next->Prev = prev;
    // prev now has a different successor, so its earlier verdict no longer holds and it is tested
    // again.
    prev->Visited = 0;
    // With upper halves 2 in prev and 5 in op, prev ends up with 5; its lower half stays as it
    // was.
    const uint64_t marker = std::max(prev->Point.Z >> 32, op->Point.Z >> 32);
    prev->Point.Z = (marker << 32) | (prev->Point.Z & 0xFFFFFFFFu);
    return prev;
}

// Goes round the ring, testing and unlinking vertices, until it meets one that has already passed
// or two are left. A result of fewer than three points is returned as empty, so inputs of one or
// two points vanish as well.
template <typename RemoveTest> void WalkRing(const IntPath& in, IntPath& out, RemoveTest shouldRemove) {
    if (in.empty()) {
        out.clear();
        return;
    }
    const size_t n = in.size();
    std::vector<RingVertex> ring(n);
    for (size_t i = 0; i < n; ++i) {
        ring[i].Point = in[i];
        ring[i].Next = &ring[(i + 1) % n];
        ring[(i + 1) % n].Prev = &ring[i];
    }
    size_t remaining = n;
    RingVertex* op = &ring[0];
    while (op->Visited == 0 && op->Next != op->Prev) {
        if (shouldRemove(op)) {
            op = RemoveVertex(op);
            --remaining;
        } else {
            op->Visited = 1;
            op = op->Next;
        }
    }
    out.clear();
    if (remaining < 3)
        return;
    out.reserve(remaining);
    // Output starts where the walk stopped, not necessarily at in[0]. If only the first of four
    // points is removed, the order is in[3], in[1], in[2].
    for (size_t i = 0; i < remaining; ++i) {
        out.push_back(op->Point);
        op = op->Next;
    }
}

} // namespace

void ReverseIntPath(IntPath& path) {
    std::reverse(path.begin(), path.end());
}

void ReverseIntPaths(IntPaths& paths) {
    for (IntPath& p : paths)
        ReverseIntPath(p);
}

// Top is the smallest Y and Bottom the largest. An empty path gives default bounds, which cannot
// be told from real ones by the caller.
IntBounds IntPathBounds(const IntPath& path) {
    if (path.empty())
        return IntBounds{};
    IntBounds b{path[0].X, path[0].Y, path[0].X, path[0].Y};
    for (const IntPoint& p : path) {
        b.Left = std::min(b.Left, p.X);
        b.Right = std::max(b.Right, p.X);
        b.Top = std::min(b.Top, p.Y);
        b.Bottom = std::max(b.Bottom, p.Y);
    }
    return b;
}

// Unites paths group by group and reports true only if each path came back as one ring with its
// own bounds. On false the solution is empty. It is cleared before the paths are read, so it must
// not be the same object as paths.
bool UnionIntPathsApart(const IntPaths& paths, FillRule fill, IntPaths& solution) {
    solution.clear();
    const size_t n = paths.size();
    std::vector<IntBounds> bounds(n);
    for (size_t i = 0; i < n; ++i) {
        if (paths[i].size() < 3)
            return false;
        bounds[i] = IntPathBounds(paths[i]);
    }
    // Groups: paths whose bounds meet (touching counts), found in one pass from left to right.
    std::vector<size_t> group(n);
    for (size_t i = 0; i < n; ++i)
        group[i] = i;
    // Finds the representative of a group and shortens the chain on the way, which keeps later
    // lookups quick.
    const auto root = [&](size_t i) {
        while (group[i] != i)
            i = group[i] = group[group[i]];
        return i;
    };
    std::vector<size_t> byLeft(n);
    for (size_t i = 0; i < n; ++i)
        byLeft[i] = i;
    std::sort(byLeft.begin(), byLeft.end(),
              [&](size_t a, size_t b) { return bounds[a].Left < bounds[b].Left; });
    std::vector<size_t> open;
    for (const size_t i : byLeft) {
        // Left edges only grow in this order, so a path that ends before the current one starts
        // cannot meet a later one either. The strict comparison keeps paths that just touch: right
        // 10 and left 10 stay together.
        std::erase_if(open, [&](size_t j) { return bounds[j].Right < bounds[i].Left; });
        for (const size_t j : open)
            if (bounds[j].Top <= bounds[i].Bottom && bounds[i].Top <= bounds[j].Bottom)
                group[root(i)] = root(j);
        open.push_back(i);
    }
    std::vector<std::vector<size_t>> members(n);
    for (size_t i = 0; i < n; ++i)
        members[root(i)].push_back(i); // in path order, which the ring order among equals follows

    struct Ring {
        int64_t Bottom;
        size_t Path;
        IntPath Points;
    };
    std::vector<Ring> rings;
    rings.reserve(n);
    std::vector<bool> taken(n, false);
    const auto key = [](const IntBounds& b) { return std::tuple(b.Left, b.Top, b.Right, b.Bottom); };
    std::vector<size_t> byBounds;
    IntPaths part;
    for (const std::vector<size_t>& m : members) {
        if (m.empty())
            continue;
        VkVCalc engine;
        for (const size_t i : m)
            engine.AddPath(paths[i], Subject, true);
        // A different number of rings means that paths merged, split or disappeared, so rings no
        // longer pair with inputs.
        if (!engine.Execute(Union, part, fill, fill) || part.size() != m.size())
            return false;
        // Each ring's path is the member of its bounds (cleaning a ring keeps its bounds); members
        // of equal bounds cannot tell.
        byBounds = m;
        std::sort(byBounds.begin(), byBounds.end(),
                  [&](size_t a, size_t b) { return key(bounds[a]) < key(bounds[b]); });
        for (size_t k = 1; k < byBounds.size(); ++k)
            if (key(bounds[byBounds[k - 1]]) == key(bounds[byBounds[k]]))
                return false;
        for (IntPath& p : part) {
            const IntBounds b = IntPathBounds(p);
            const auto found = std::lower_bound(byBounds.begin(), byBounds.end(), key(b),
                                                [&](size_t i, const auto& k) { return key(bounds[i]) < k; });
            // taken stops two rings from claiming the same path.
            if (found == byBounds.end() || key(bounds[*found]) != key(b) || taken[*found])
                return false;
            taken[*found] = true;
            rings.push_back(Ring{b.Bottom, *found, std::move(p)});
        }
    }
    // Largest Bottom first, then the higher path index. Bottoms 50, 80, 80 for paths 0, 1, 2 give
    // the order 2, 1, 0. Path indices are unique here, so the order has no ties.
    std::sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) {
        return a.Bottom != b.Bottom ? a.Bottom > b.Bottom : a.Path > b.Path;
    });
    solution.reserve(rings.size());
    for (Ring& r : rings)
        solution.push_back(std::move(r.Points));
    return true;
}

// Unites the path with itself, so that the fill rule decides which of its overlapping parts count
// as inside.
void SimplifyIntPath(const IntPath& in, IntPaths& out, FillRule fill) {
    VkVCalc engine;
    engine.StrictlySimple = true;
    engine.AddPath(in, Subject, true);
    engine.Execute(Union, out, fill, fill);
}

void SimplifyIntPaths(const IntPaths& in, IntPaths& out, FillRule fill) {
    VkVCalc engine;
    engine.StrictlySimple = true;
    engine.AddPaths(in, Subject, true);
    engine.Execute(Union, out, fill, fill);
}

// Collects into a separate result, so the engine never writes to the paths it reads.
void SimplifyIntPathsInPlace(IntPaths& paths, FillRule fill) {
    IntPaths result;
    SimplifyIntPaths(paths, result, fill);
    paths = std::move(result);
}

// Removes a vertex within distance of its predecessor still in the ring. The limit is inclusive,
// so distance 0 removes exact repeats. The first point is measured against the last, since the
// path is treated as closed.
void DropCloseIntPathPoints(const IntPath& in, IntPath& out, double distance) {
    const double d2 = distance * distance;
    IntPath result;
    WalkRing(in, result, [d2](RingVertex* op) { return DistanceSquared(op->Point, op->Prev->Point) <= d2; });
    out = std::move(result);
}

// Removes a vertex whose neighbours are closer together than distance, if it is also near its
// predecessor or forms an obtuse angle. The local result allows in and out to be the same path.
void CleanIntPath(const IntPath& in, IntPath& out, double distance) {
    const double d2 = distance * distance;
    IntPath result;
    WalkRing(in, result, [d2](RingVertex* op) {
        const double pn = DistanceSquared(op->Prev->Point, op->Next->Point);
        const double po = DistanceSquared(op->Prev->Point, op->Point);
        const double on = DistanceSquared(op->Point, op->Next->Point);
        // With distance 10, prev (0,0) and next (9,0), the vertex (5,1) goes: 81 < 100 and 81 > 26
        // + 17. A spike tip at (5,30) stays, being far from prev and sharp.
        return pn < d2 && (po < d2 / 5 || pn > po + on);
    });
    out = std::move(result);
}

void CleanIntPathInPlace(IntPath& path, double distance) {
    if (distance < 1.0)
        return;
    CleanIntPath(path, path, distance);
}

// Below distance 1 the paths are copied unchanged. Otherwise paths that collapse are left out, so
// positions in the output may not match those in the input.
void CleanIntPaths(const IntPaths& in, IntPaths& out, double distance) {
    IntPaths result;
    result.reserve(in.size());
    for (const IntPath& p : in) {
        if (distance < 1.0) {
            result.push_back(p);
            continue;
        }
        IntPath cleaned;
        CleanIntPath(p, cleaned, distance);
        if (cleaned.size() > 1)
            result.push_back(std::move(cleaned));
    }
    out = std::move(result);
}

void CleanIntPathsInPlace(IntPaths& paths, double distance) {
    if (distance < 1.0)
        return;
    CleanIntPaths(paths, paths, distance);
}

namespace {
// Places a copy of the pattern at each path point and joins matching edges of neighbouring copies
// into quads. A pattern of 4 points on a path of 3 gives 12 quads when closed and 8 when open.
void MinkowskiQuads(const IntPath& pattern, const IntPath& path, IntPaths& quads, bool isSum, bool isClosed) {
    quads.clear();
    const size_t m = pattern.size();
    const size_t n = path.size();
    if (m == 0 || n == 0)
        return;
    std::vector<IntPath> copies(n);
    for (size_t i = 0; i < n; ++i) {
        copies[i].reserve(m);
        for (const IntPoint& q : pattern)
            copies[i].emplace_back(isSum ? path[i].X + q.X : path[i].X - q.X,
                                   isSum ? path[i].Y + q.Y : path[i].Y - q.Y, 0);
    }
    const size_t closed = isClosed ? 1 : 0;
    quads.reserve((n + closed) * (m + 1));
    for (size_t i = 0; i + 1 < n + closed; ++i) {
        for (size_t j = 0; j < m; ++j) {
            IntPath quad{copies[i % n][j % m], copies[(i + 1) % n][j % m], copies[(i + 1) % n][(j + 1) % m],
                         copies[i % n][(j + 1) % m]};
            // All quads get the same orientation; under the non-zero rule, overlapping quads of
            // opposite orientation could cancel out.
            if (!IntPathOrientation(quad))
                ReverseIntPath(quad);
            quads.push_back(std::move(quad));
        }
    }
}
} // namespace

// The quads are built before solution is cleared, so path may be one of its elements. Without
// quads, as for an open path of a single point, the solution stays empty.
void MinkowskiIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution, bool isSum,
                      bool isClosed) {
    IntPaths quads;
    MinkowskiQuads(pattern, path, quads, isSum, isClosed);
    solution.clear();
    if (quads.empty())
        return;
    VkVCalc engine;
    engine.AddPaths(quads, Subject, true);
    engine.Execute(Union, solution, NonZero, NonZero);
}

void MinkowskiSumIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution, bool isClosed) {
    MinkowskiIntPath(pattern, path, solution, true, isClosed);
}

// Subtracts the pattern's points from those of the path, which is treated as closed.
void MinkowskiDiffIntPath(const IntPath& pattern, const IntPath& path, IntPaths& solution) {
    MinkowskiIntPath(pattern, path, solution, false, true);
}

void MinkowskiSumIntPaths(const IntPath& pattern, const IntPaths& paths, IntPaths& solution, FillRule fill,
                          bool isClosed) {
    VkVCalc engine;
    for (const IntPath& p : paths) {
        IntPaths tmp;
        MinkowskiIntPath(pattern, p, tmp, true, isClosed);
        engine.AddPaths(tmp, Subject, true);
        // The quads cover what the pattern's edges sweep along p; adding p itself brings its
        // interior into the union.
        if (isClosed)
            engine.AddPath(p, Clip, true);
    }
    solution.clear();
    engine.Execute(Union, solution, fill, fill);
}

// Appends contours depth first, parents before children. Filter 0 takes all non-empty contours, 1
// takes none and 2 leaves out open ones, though the children of an open node are still visited.
void AddTreeNodeToIntPaths(const PolyTreeNode& node, int filter, IntPaths& paths) {
    if (filter == 1)
        return;
    if (!node.Contour.empty() && (filter != 2 || !node.IsOpen))
        paths.push_back(node.Contour);
    for (const PolyTreeNode* child : node.Children)
        AddTreeNodeToIntPaths(*child, filter, paths);
}

void TreeToIntPaths(const PolyTree& tree, IntPaths& paths) {
    paths.clear();
    paths.reserve(tree.Total());
    AddTreeNodeToIntPaths(tree, 0, paths);
}

void ClosedTreeToIntPaths(const PolyTree& tree, IntPaths& paths) {
    paths.clear();
    paths.reserve(tree.Total());
    AddTreeNodeToIntPaths(tree, 2, paths);
}

// Looks at the direct children of the root and does not descend further.
void OpenTreeToIntPaths(const PolyTree& tree, IntPaths& paths) {
    paths.clear();
    paths.reserve(tree.Total());
    for (const PolyTreeNode* child : tree.Children)
        if (child->IsOpen)
            paths.push_back(child->Contour);
}

// Two points print as (1,2), (3,4) and a line end. An empty path writes nothing, not even the line
// end, so it leaves no trace in WriteIntPaths either.
std::ostream& WriteIntPath(std::ostream& s, const IntPath& path) {
    if (path.empty())
        return s;
    for (size_t i = 0; i + 1 < path.size(); ++i)
        s << '(' << path[i].X << ',' << path[i].Y << "), ";
    s << '(' << path.back().X << ',' << path.back().Y << ")\n";
    return s;
}

std::ostream& WriteIntPaths(std::ostream& s, const IntPaths& paths) {
    for (const IntPath& p : paths)
        WriteIntPath(s, p);
    s << '\n';
    return s;
}

// Without the identity check, clearing out would empty the source before it is copied.
void CopyIntPath(const IntPath& in, IntPath& out) {
    if (&in == &out)
        return;
    out.clear();
    out.reserve(in.size());
    out.insert(out.end(), in.begin(), in.end());
}

void CopyIntPaths(const IntPaths& in, IntPaths& out) {
    if (&in == &out)
        return;
    out.clear();
    out.reserve(in.size());
    for (const IntPath& p : in)
        out.push_back(p);
}

} // namespace VkVCalcBIB
