/*
 * Sorts the points by x, then y, and drops repeats, since the sweep relies on each new point lying
 * outside the hull built so far. The sweep joins every point to the hull edges it can see and
 * leaves a valid but arbitrary triangulation. Edge flips then rewrite those triangles in place
 * until the in-circle test accepts each interior edge. Both stages work on one shared mesh of
 * triangles and directed edge owners, and both give up when the stop flag is set. Mesh indices are
 * turned back into input indices at the end.
 */
#include "geometry/Delaunay.h"

#include "base/Memory.h"
#include "base/StopFlag.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>

namespace {

// Keeps the in-circle sum inside 128 bits: with differences below 2^30, a squared length is below
// 2^61 and a cross product below 2^61, so three products stay below 2^124.
constexpr int64_t kMaxSpan = int64_t(1) << 30;

bool StopRequested() {
    return GlobalStopFlag.load(std::memory_order_relaxed);
}

// The key is directed, so u->v and v->u are separate entries. Going through uint32_t stops a sign
// extension of v from spilling into the half that holds u.
uint64_t EdgeKey(int32_t u, int32_t v) {
    return (uint64_t(uint32_t(u)) << 32) | uint32_t(v);
}

struct Mesh {
    std::vector<int64_t> x, y;                       // unique points, sorted
    std::vector<std::array<int32_t, 3>> tri;         // counter-clockwise
    std::unordered_map<uint64_t, int32_t> edgeOwner; // directed edge u->v -> triangle holding it

    int64_t Orient(int32_t a, int32_t b, int32_t c) const {
        return DelaunayOrient(x[a], y[a], x[b], y[b], x[c], y[c]);
    }
    // Claims the three directed edges for t but erases nothing. A caller that reshapes a triangle
    // must itself remove the edges that vanish, as the flip does with its diagonal.
    void SetTriangle(int32_t t, int32_t a, int32_t b, int32_t c) {
        tri[size_t(t)] = {a, b, c};
        edgeOwner[EdgeKey(a, b)] = t;
        edgeOwner[EdgeKey(b, c)] = t;
        edgeOwner[EdgeKey(c, a)] = t;
    }
    int32_t AddTriangle(int32_t a, int32_t b, int32_t c) {
        tri.push_back({});
        const auto t = int32_t(tri.size() - 1);
        SetTriangle(t, a, b, c);
        return t;
    }
    // The corner of triangle t opposite its directed edge u->v.
    int32_t Apex(int32_t t, int32_t u, int32_t v) const {
        for (int32_t c : tri[size_t(t)])
            if (c != u && c != v)
                return c;
        return -1;
    }
};

// Lawson flips until every interior edge is locally Delaunay; false when stopped.
bool FlipToDelaunay(Mesh& m) {
    std::vector<std::pair<int32_t, int32_t>> stack;
    stack.reserve(m.tri.size() * 3);
    // Seeds every directed edge once. Later flips reuse the two triangle slots, so the triangle
    // count never changes here.
    for (const auto& t : m.tri)
        for (int i = 0; i < 3; ++i)
            stack.emplace_back(t[size_t(i)], t[size_t((i + 1) % 3)]);
    uint32_t polls = 0;
    while (!stack.empty()) {
        if ((++polls & 0xFFFF) == 0 && StopRequested())
            return false;
        const auto [u, v] = stack.back();
        stack.pop_back();
        // Two neighbouring counter-clockwise triangles hold their common edge in opposite
        // directions, so both lookups succeed only for an interior edge that still exists.
        const auto i1 = m.edgeOwner.find(EdgeKey(u, v));
        const auto i2 = m.edgeOwner.find(EdgeKey(v, u));
        if (i1 == m.edgeOwner.end() || i2 == m.edgeOwner.end())
            continue; // hull edge or an edge flipped away
        const int32_t t1 = i1->second, t2 = i2->second;
        const int32_t a = m.Apex(t1, u, v), b = m.Apex(t2, v, u);
        // Zero means the four points share a circle, where either diagonal is valid. Flipping on
        // zero could swap the same two diagonals back and forth forever.
        if (DelaunayInCircle(m.x[u], m.y[u], m.x[v], m.y[v], m.x[a], m.y[a], m.x[b], m.y[b]) <= 0)
            continue;
        m.edgeOwner.erase(EdgeKey(u, v));
        m.edgeOwner.erase(EdgeKey(v, u));
        // Diagonal u-v becomes a-b: (u, v, a) and (v, u, b) turn into (u, b, a) and (b, v, a). The
        // calls also move u->b to t1 and v->a to t2, which changed owner.
        m.SetTriangle(t1, u, b, a);
        m.SetTriangle(t2, b, v, a);
        // The four outer sides now face a different corner, so each may fail the test again and
        // has to be looked at once more.
        stack.emplace_back(u, b);
        stack.emplace_back(b, v);
        stack.emplace_back(v, a);
        stack.emplace_back(a, u);
    }
    return true;
}

// Triangulates the sorted unique points by a left-to-right sweep along the convex hull; false
// when stopped.
bool SweepTriangulate(Mesh& m) {
    const auto n = int32_t(m.x.size());
    int32_t k = 2; // first point off the line of points 0 .. k-1
    // Leading points on one line give no triangle by themselves. If all points are on it, or there
    // are fewer than three, the mesh stays empty and that counts as success.
    while (k < n && m.Orient(0, 1, k) == 0)
        ++k;
    if (k >= n)
        return true;
    // Hull as a ring of counter-clockwise neighbours.
    std::vector<int32_t> next(size_t(n), -1), prev(size_t(n), -1);
    const bool above = m.Orient(0, 1, k) > 0; // point k left of the line 0 -> 1
    // Fans the k-1 segments of the line out to point k, choosing the corner order by side so that
    // every triangle is counter-clockwise.
    for (int32_t i = 0; i + 1 < k; ++i) {
        if (above) {
            m.AddTriangle(i, i + 1, k);
            next[size_t(i)] = i + 1;
            prev[size_t(i + 1)] = i;
        } else {
            m.AddTriangle(i + 1, i, k);
            next[size_t(i + 1)] = i;
            prev[size_t(i)] = i + 1;
        }
    }
    const int32_t first = above ? 0 : k - 1, last = above ? k - 1 : 0;
    next[size_t(last)] = k;
    prev[size_t(k)] = last;
    next[size_t(k)] = first;
    prev[size_t(first)] = k;
    int32_t newest = k;
    for (int32_t p = k + 1; p < n; ++p) {
        if ((p & 0x3FFF) == 0 && StopRequested())
            return false;
        // The newest point is on the hull and sees p; walk both ways over the visible edges.
        int32_t r = newest;
        // A negative turn means p is to the right of a counter-clockwise hull edge and therefore
        // sees it. An edge exactly in line with p ends the walk, so no triangle of zero area is
        // made.
        while (m.Orient(r, next[size_t(r)], p) < 0) {
            m.AddTriangle(next[size_t(r)], r, p);
            r = next[size_t(r)];
        }
        int32_t l = newest;
        while (m.Orient(prev[size_t(l)], l, p) < 0) {
            m.AddTriangle(l, prev[size_t(l)], p);
            l = prev[size_t(l)];
        }
        if (l == r) { // only the newest point's edges touch p on a line: p continues a hull edge
            // p sees no edge strictly; it lies on the extension of an edge through newest.
            if (m.Orient(newest, next[size_t(newest)], p) == 0) {
                next[size_t(p)] = next[size_t(newest)];
                prev[size_t(next[size_t(newest)])] = p;
                next[size_t(newest)] = p;
                prev[size_t(p)] = newest;
            } else {
                prev[size_t(p)] = prev[size_t(newest)];
                next[size_t(prev[size_t(newest)])] = p;
                prev[size_t(newest)] = p;
                next[size_t(p)] = newest;
            }
        } else {
            // Links p between the two ends of the visible chain. Vertices strictly between l and r
            // drop out of the ring, and their old links are not followed again because walks start
            // at the newest point.
            next[size_t(l)] = p;
            prev[size_t(p)] = l;
            next[size_t(p)] = r;
            prev[size_t(r)] = p;
        }
        newest = p;
    }
    return true;
}

} // namespace

int64_t DelaunayOrient(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
    const __int128 v = __int128(bx - ax) * (cy - ay) - __int128(by - ay) * (cx - ax);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

int DelaunayInCircle(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy, int64_t dx,
                     int64_t dy) {
    const __int128 adx = ax - dx, ady = ay - dy, bdx = bx - dx, bdy = by - dy, cdx = cx - dx, cdy = cy - dy;
    // Example: for a (0,0), b (2,0), c (0,2) and d (1,1) the terms are 0, 4 and 4, so d is inside.
    // With d (2,2) they are -32, 16 and 16, which sum to zero: on the circle.
    const __int128 v = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                       (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                       (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

std::optional<std::vector<int32_t>> DelaunayTriangulate(std::span<const int32_t> points, int32_t count,
                                                        int32_t dimension, int32_t orientation) {
    if (dimension != 2) {
        if (dimension >= 4)
            LogPrintf("Delaunay FATAL ERR #1\n");
        return std::nullopt;
    }
    if (count < 0 || points.size() < size_t(count) * 2)
        return std::nullopt;
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    auto px = [&](int32_t i) { return int64_t(points[size_t(i) * 2]); };
    auto py = [&](int32_t i) { return int64_t(points[size_t(i) * 2 + 1]); };
    // With no points the minimum and maximum iterators would be the end iterator, which must not
    // be dereferenced.
    if (count > 0) {
        const auto [mnx, mxx] = std::minmax_element(order.begin(), order.end(),
                                                    [&](int32_t a, int32_t b) { return px(a) < px(b); });
        const auto [mny, mxy] = std::minmax_element(order.begin(), order.end(),
                                                    [&](int32_t a, int32_t b) { return py(a) < py(b); });
        if (px(*mxx) - px(*mnx) >= kMaxSpan || py(*mxy) - py(*mny) >= kMaxSpan) {
            LogPrintf("Delaunay: coordinate span too large\n");
            return std::nullopt;
        }
    }
    // Sorted by x, then y; a repeated point keeps its first index.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return px(a) != px(b) ? px(a) < px(b) : py(a) < py(b); });
    // The stable sort leaves equal points in input order, so the survivor has the lowest index:
    // (5,5), (1,1), (5,5) sorts to 1, 0, 2 and is reduced to 1, 0.
    order.erase(std::unique(order.begin(), order.end(),
                            [&](int32_t a, int32_t b) { return px(a) == px(b) && py(a) == py(b); }),
                order.end());
    Mesh m;
    m.x.reserve(order.size());
    m.y.reserve(order.size());
    for (int32_t i : order) {
        m.x.push_back(px(i));
        m.y.push_back(py(i));
    }
    m.tri.reserve(order.size() * 2);
    if (!SweepTriangulate(m) || !FlipToDelaunay(m))
        return std::nullopt;
    std::vector<int32_t> result;
    result.reserve(m.tri.size() * 3);
    for (const auto& t : m.tri) {
        int32_t i0 = order[size_t(t[0])], i1 = order[size_t(t[1])], i2 = order[size_t(t[2])];
        // Exchanging two corners reverses the winding of the triangle.
        if (orientation > 0)
            std::swap(i0, i2);
        result.insert(result.end(), {i0, i1, i2});
    }
    return result;
}
