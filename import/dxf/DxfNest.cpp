#include "import/dxf/DxfNest.h"

#include "base/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory_resource>
#include <numeric>
#include <optional>
#include <set>

namespace {

// One polygon of the nesting order: its points, and its bounding box once measured.
struct NestView {
    const DxfNestPolygons& p;

    size_t Begin(size_t i) const { return i == 0 ? 0 : p.ends[i - 1]; }
    size_t Count(size_t i) const { return p.ends[i] - Begin(i); }
    const PointF* Points(size_t i) const { return p.points.data() + Begin(i); }
    // Three points or more, not all on one line (a figure of eight has an area of zero and still
    // holds points).
    bool HasArea(size_t i) const {
        const size_t n = Count(i);
        if (n < 3)
            return false;
        const PointF* q = Points(i);
        const PointF& a = q[0];
        size_t k = 1;
        while (k < n && q[k].x == a.x && q[k].y == a.y)
            ++k;
        if (k == n)
            return false;
        const double dx = double(q[k].x) - a.x, dy = double(q[k].y) - a.y;
        for (size_t j = k + 1; j < n; ++j)
            if (dx * (double(q[j].y) - a.y) != dy * (double(q[j].x) - a.x))
                return true;
        return false;
    }
    uint64_t Hash(size_t i) const {
        uint64_t h = 1469598103934665603ull ^ Count(i);
        const PointF* q = Points(i);
        for (size_t k = 0; k < Count(i); ++k)
            for (const float c : {q[k].x + 0.0f, q[k].y + 0.0f}) { // -0 as 0
                uint32_t bits = 0;
                std::memcpy(&bits, &c, sizeof bits);
                h = (h ^ bits) * 1099511628211ull;
            }
        return h;
    }
    bool Same(size_t i, size_t j) const {
        const size_t n = Count(i);
        if (Count(j) != n)
            return false;
        const PointF *a = Points(i), *b = Points(j);
        for (size_t k = 0; k < n; ++k)
            if (a[k].x != b[k].x || a[k].y != b[k].y)
                return false;
        return true;
    }
};

struct Box {
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool Has(const PointF& q) const { return q.x >= minX && q.x <= maxX && q.y >= minY && q.y <= maxY; }
};

Box BoxOf(const PointF* q, size_t n) {
    Box b{q[0].x, q[0].x, q[0].y, q[0].y};
    for (size_t i = 1; i < n; ++i) {
        b.minX = std::min(b.minX, q[i].x);
        b.maxX = std::max(b.maxX, q[i].x);
        b.minY = std::min(b.minY, q[i].y);
        b.maxY = std::max(b.maxY, q[i].y);
    }
    return b;
}

bool SameElement(const DxfElement& a, const DxfElement& b) {
    return a.kind == b.kind && a.layer == b.layer && a.x == b.x && a.y == b.y && a.z == b.z &&
           a.bulge == b.bulge && a.startAngle == b.startAngle && a.endAngle == b.endAngle &&
           a.radius == b.radius && a.ccw == b.ccw;
}

uint64_t ChainHash(const DXF_CClass& d, const DxfShape& s) {
    uint64_t h = 1469598103934665603ull ^ s.count;
    auto mix = [&h](double v) {
        v += 0.0; // -0 as 0
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    };
    for (const DxfElement& e : d.Elements(s)) {
        mix(e.kind + 16.0 * e.layer);
        mix(e.x);
        mix(e.y);
        mix(e.radius);
    }
    return h;
}

} // namespace

std::vector<bool> DxfStackedCopies(const DXF_CClass& d) {
    const size_t n = d.Shapes.size();
    std::vector<bool> copy(n, false);
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (d.Shapes[i].count > 0)
            keyed.emplace_back(ChainHash(d, d.Shapes[i]), static_cast<uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    // Within a run of equal hashes each chain is held against the earlier chains of the run that
    // are no copies (one, unless the hashes of unequal chains meet).
    for (size_t run = 0; run < keyed.size();) {
        size_t end = run + 1;
        while (end < keyed.size() && keyed[end].first == keyed[run].first)
            ++end;
        for (size_t k = run + 1; k < end; ++k) {
            const DxfShape& s = d.Shapes[keyed[k].second];
            for (size_t o = run; o < k; ++o) {
                const DxfShape& t = d.Shapes[keyed[o].second];
                const DxfElementRange te = d.Elements(t), se = d.Elements(s);
                if (!copy[keyed[o].second] && t.closed == s.closed &&
                    std::equal(te.begin(), te.end(), se.begin(), se.end(), SameElement)) {
                    copy[keyed[k].second] = true;
                    break;
                }
            }
        }
        run = end;
    }
    return copy;
}

namespace {

// ---- the sweep ------------------------------------------------------------------------------------

template <class Point> using CoordOf = decltype(Point::x);

// Loops end to end: an edge runs from each point to the next of its loop, the last to the loop's
// first.
template <class Point, class End> struct SweptLoops {
    const std::vector<Point>& p;
    const std::vector<End>& ends;
    std::vector<bool> last; // the last point of its loop

    size_t Begin(size_t loop) const { return loop == 0 ? 0 : static_cast<size_t>(ends[loop - 1]); }
    size_t Count(size_t loop) const { return static_cast<size_t>(ends[loop]) - Begin(loop); }
    size_t LoopOf(size_t edge) const {
        return static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), static_cast<End>(edge)) -
                                   ends.begin());
    }
    size_t Next(size_t edge) const { return last[edge] ? Begin(LoopOf(edge)) : edge + 1; }
};

// A run of a loop's edges that all go one way along x (edges of no length among them, no upright
// one): in the sweep it stands for the one of its edges where the sweep stands. `first` is its first
// edge in the loop's order, `at` the one it stands at counted from its left end.
struct Run {
    uint32_t first, count, loop, at;
    uint32_t edge, next; // the edge it stands at and the point it goes to
    int8_t dir;          // +1 to the right, -1 to the left
};

// An upright edge in the sweep: it, the point it goes to and its loop.
struct Upright {
    uint32_t edge, next, loop;
};

// An item of the sweep: a run by its slot, or an upright edge (held only where it stands) by its
// place among those standing, with this bit.
constexpr uint32_t kUprightItem = 0x80000000u;

template <class Point, class End> class Swept {
public:
    Swept(const SweptLoops<Point, End>& o, const std::deque<Run>& runs, const std::vector<Upright>& standing)
        : o_(o), runs_(runs), standing_(standing) {}

    static bool IsUpright(uint32_t item) { return (item & kUprightItem) != 0; }
    // The edge a run stands at.
    size_t EdgeOf(const Run& r) const {
        const size_t begin = o_.Begin(r.loop), count = o_.Count(r.loop);
        const size_t k = r.dir > 0 ? r.at : r.count - 1 - r.at;
        return begin + (r.first - begin + k) % count;
    }
    bool Empty(size_t e) const {
        const Point &a = o_.p[e], &b = o_.p[o_.Next(e)];
        return a.x == b.x && a.y == b.y;
    }
    int32_t Loop(uint32_t item) const {
        return static_cast<int32_t>(IsUpright(item) ? standing_[item & ~kUprightItem].loop
                                                    : runs_[item].loop);
    }
    // The item's edge from left to right (an upright one from the bottom up).
    std::pair<Point, Point> Span(uint32_t item) const {
        if (IsUpright(item)) {
            const Upright& u = standing_[item & ~kUprightItem];
            return SpanOf(o_.p[u.edge], o_.p[u.next]);
        }
        const Run& r = runs_[item];
        return SpanOf(o_.p[r.edge], o_.p[r.next]);
    }
    static std::pair<Point, Point> SpanOf(const Point& a, const Point& b) {
        if (a.x != b.x)
            return a.x < b.x ? std::pair{a, b} : std::pair{b, a};
        return a.y <= b.y ? std::pair{a, b} : std::pair{b, a};
    }
    // Whether the inside of the run's loop lies above its edge, the loop turning counter-clockwise
    // or not.
    bool InsideAbove(uint32_t item, bool ccw) const { return (runs_[item].dir > 0) == ccw; }

private:
    const SweptLoops<Point, End>& o_;
    const std::deque<Run>& runs_;
    const std::vector<Upright>& standing_;
};

template <class Point, class End> class SweepOrder;
// Where an item stands in the sweep.
template <class Point, class End>
using Where = typename std::pmr::set<uint32_t, SweepOrder<Point, End>>::iterator;

// Items in the sweep ordered from the bottom up where it stands: the edges of loops that do not cross
// keep their order while they are in it.
template <class Point, class End> class SweepOrder {
public:
    SweepOrder(const Swept<Point, End>& s, const double& x) : s_(&s), x_(&x) {}
    using is_transparent = void;
    struct Height {
        double y;
    };
    double YAt(uint32_t item) const {
        const auto [l, r] = s_->Span(item);
        // Exact at the ends, where the edges of one point meet.
        if (*x_ <= l.x || l.x == r.x)
            return l.y;
        if (*x_ >= r.x)
            return r.y;
        return l.y + (double(r.y) - l.y) * ((*x_ - l.x) / (double(r.x) - l.x));
    }
    // Rise along x; an upright edge rises most.
    double Slope(uint32_t item) const {
        const auto [l, r] = s_->Span(item);
        return l.x == r.x ? INFINITY : (double(r.y) - l.y) / (double(r.x) - l.x);
    }
    bool operator()(uint32_t a, uint32_t b) const {
        const double ya = YAt(a), yb = YAt(b);
        if (ya != yb)
            return ya < yb;
        // Edges from one point: the one that rises less lies below to the right of it.
        const double sa = Slope(a), sb = Slope(b);
        return sa != sb ? sa < sb : a < b;
    }
    bool operator()(uint32_t a, Height h) const { return YAt(a) < h.y; }
    bool operator()(Height h, uint32_t a) const { return h.y < YAt(a); }

private:
    const Swept<Point, End>* s_;
    const double* x_;
};

double Orientation(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether two edges cross, each passing from one side of the other to the other (edges that touch
// or lie on one another do not).
template <class Point> bool EdgesCross(const std::pair<Point, Point>& a, const std::pair<Point, Point>& b) {
    const auto& [p, q] = a;
    const auto& [r, s] = b;
    const double o1 = Orientation(p.x, p.y, q.x, q.y, r.x, r.y),
                 o2 = Orientation(p.x, p.y, q.x, q.y, s.x, s.y);
    const double o3 = Orientation(r.x, r.y, s.x, s.y, p.x, p.y),
                 o4 = Orientation(r.x, r.y, s.x, s.y, q.x, q.y);
    return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

// Which side of the polygon a point lies on: 1 inside, 0 on its outline, -1 outside.
int SideOf(const PointF* q, size_t n, const PointF& at) {
    return PolygonSideF(q, static_cast<int32_t>(n), at.x, at.y);
}

int SideOf(const DxfOutlinePoint* q, size_t n, const DxfOutlinePoint& at) {
    bool inside = false;
    DxfOutlinePoint previous = q[n - 1];
    for (size_t i = 0; i < n; ++i) {
        const DxfOutlinePoint p = q[i];
        if (at.x == p.x && at.y == p.y)
            return 0;
        if ((at.x > p.x) != (at.x > previous.x)) {
            const DxfOutlinePoint& a = p.x < previous.x ? p : previous;
            const DxfOutlinePoint& b = p.x < previous.x ? previous : p;
            const double l = (b.x - a.x) * (at.y - a.y), m = (at.x - a.x) * (b.y - a.y);
            if (l == m)
                return 0;
            if (l < m)
                inside = !inside;
        } else if (at.x == p.x && at.x == previous.x && at.y >= std::min(p.y, previous.y) &&
                   at.y <= std::max(p.y, previous.y)) {
            return 0;
        }
        previous = p;
    }
    return inside ? 1 : -1;
}

// A run or an upright edge in a heap by where the sweep meets it next.
template <class Coord> struct MetAt {
    Coord x;
    uint32_t item;
};

// A loop asked for, by its first point.
template <class Coord> struct FirstPoint {
    Coord x, y;
    uint32_t loop;
};

// A loop's room in the sweep: whether it holds, whether it turns counter-clockwise and whether it
// lies inside the loop below its first point; its box and first point; that loop, the loop whose
// outline holds the point, its depth, the path that resolves it and its place among the loops by
// their left ends.
template <class Coord>
constexpr double kLoopBytes = 3 * sizeof(uint8_t) + 4 * sizeof(Coord) + sizeof(FirstPoint<Coord>) +
                              5 * sizeof(int32_t);
// A point's: whether it ends its loop.
constexpr double kPointBytes = 0.125;
// The lists below grow in blocks of 512 bytes, each with the heap's head and a word of the list's map.
constexpr double kBlocks = 1 + 24.0 / 512;
// A run's, from its loop's left end on until it leaves the sweep: itself, where it stands in the
// sweep, its place in the heap of those waiting or of the next ends, and in the list of free slots.
template <class Coord>
constexpr double
    kRunBytes = (sizeof(Run) + sizeof(void*) + sizeof(MetAt<Coord>) + sizeof(uint32_t)) * kBlocks;
// A node of the sweep's tree: its colour and three links, its value and the heap's head; an upright
// edge's place among those waiting and in the sweep.
template <class Coord>
constexpr double kTreeItemBytes = 4 * sizeof(void*) + 2 * sizeof(size_t) +
                                  (sizeof(void*) + sizeof(MetAt<Coord>)) * kBlocks;
// The lists' first blocks and maps.
constexpr double kListBytes = 6 * (512 + 16 + 8 * sizeof(void*) + 16);

// Where two crossing edges meet.
template <class Point>
std::pair<double, double> CrossingPoint(const std::pair<Point, Point>& a, const std::pair<Point, Point>& b) {
    const double ax = a.first.x, ay = a.first.y, dx = double(a.second.x) - ax, dy = double(a.second.y) - ay;
    const double bx = b.first.x, by = b.first.y, ex = double(b.second.x) - bx, ey = double(b.second.y) - by;
    const double t = ((bx - ax) * ey - (by - ay) * ex) / (dx * ey - dy * ex);
    return {ax + t * dx, ay + t * dy};
}

// A loop is as deep as the one below it, and deeper by that one's `weight` when it lies within it,
// resolved from each of `starts` on. Loops that cross or lie on one another may each find the other
// below: such a ring is counted from 0 where it closes.
template <class Weight>
void ResolveDepths(const std::vector<int32_t>& below, const std::vector<uint8_t>& within,
                   const std::vector<uint32_t>& starts, Weight weight, std::vector<int32_t>& depths) {
    constexpr int32_t kUnknown = -1, kOnPath = -2;
    depths.assign(below.size(), kUnknown);
    std::vector<uint32_t> path;
    for (const uint32_t start : starts) {
        size_t j = start;
        while (depths[j] == kUnknown) {
            depths[j] = kOnPath;
            path.push_back(static_cast<uint32_t>(j));
            if (below[j] < 0)
                break;
            j = static_cast<size_t>(below[j]);
        }
        while (!path.empty()) {
            const size_t k = path.back();
            path.pop_back();
            const int32_t b = below[k];
            if (b < 0) {
                depths[k] = 0;
                continue;
            }
            const auto h = static_cast<size_t>(b);
            depths[k] = std::max(depths[h], 0) + (within[k] != 0 ? weight(h) : 0);
        }
    }
    for (int32_t& d : depths)
        d = std::max(d, 0);
}

} // namespace

double DxfNestSweepBytes(double points, double loops, double runs, double treeItems, bool doubles) {
    return kListBytes + points * kPointBytes +
           (doubles
                ? loops * kLoopBytes<double> + runs * kRunBytes<double> + treeItems * kTreeItemBytes<double>
                : loops * kLoopBytes<float> + runs * kRunBytes<float> + treeItems * kTreeItemBytes<float>);
}

template <class Point, class End>
DxfLoopNesting DxfNestLoops(const std::vector<Point>& points, const std::vector<End>& ends,
                            const std::vector<uint32_t>& weights, const std::vector<uint8_t>& asked,
                            bool findCrossings, const std::function<bool(double bytes)>& hold,
                            const std::vector<uint8_t>* named) {
    using Coord = CoordOf<Point>;
    constexpr bool kDoubles = sizeof(Coord) == sizeof(double);
    const size_t n = ends.size();
    DxfLoopNesting out;
    out.depths.assign(n, 0);
    const auto refuse = [&out, n] {
        out.refused = true;
        out.depths.assign(n, 0);
        return out;
    };
    const double loopBytes =
        DxfNestSweepBytes(static_cast<double>(points.size()), static_cast<double>(n), 0, 0, kDoubles);
    // Upright edges are told apart from runs by a bit of their index.
    if (points.size() >= kUprightItem || !hold(loopBytes))
        return refuse();
    SweptLoops<Point, End> o{points, ends, std::vector<bool>(points.size(), false)};
    struct LoopBox {
        Coord minX, minY, maxX, maxY;
    };
    std::vector<uint8_t> ccw(n, 0), holder(n, 0);
    std::vector<LoopBox> box(n);
    using Query = FirstPoint<Coord>;
    std::vector<Query> queries;
    queries.reserve(n);
    std::vector<uint32_t> byLeft; // the loops that hold, by their left ends
    byLeft.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t from = o.Begin(i), count = o.Count(i);
        if (count == 0)
            continue;
        o.last[from + count - 1] = true;
        const Point* q = points.data() + from;
        LoopBox b{q[0].x, q[0].y, q[0].x, q[0].y};
        bool finite = true;
        for (size_t k = 0; k < count; ++k) {
            finite = finite && std::isfinite(q[k].x) && std::isfinite(q[k].y);
            b = {std::min(b.minX, q[k].x), std::min(b.minY, q[k].y), std::max(b.maxX, q[k].x),
                 std::max(b.maxY, q[k].y)};
        }
        if (!finite)
            continue;
        box[i] = b;
        if (weights[i] > 0 && count >= 3) {
            // From the first point, so that far from the zero the area keeps its digits; a figure of
            // eight has none and still holds points.
            double area = 0;
            bool line = true;
            for (size_t k = 0, j = count - 1; k < count; j = k++) {
                area += ((double(q[j].x) - q[0].x) - (double(q[k].x) - q[0].x)) *
                        ((double(q[j].y) - q[0].y) + (double(q[k].y) - q[0].y));
                line = line && Orientation(q[0].x, q[0].y, q[j].x, q[j].y, q[k].x, q[k].y) == 0;
            }
            holder[i] = line ? 0 : 1;
            ccw[i] = area >= 0 ? 1 : 0;
            if (holder[i] != 0)
                byLeft.push_back(static_cast<uint32_t>(i));
        }
        if (holder[i] != 0 || asked[i] != 0)
            queries.push_back({q[0].x, q[0].y, static_cast<uint32_t>(i)});
    }
    std::sort(byLeft.begin(), byLeft.end(),
              [&box](uint32_t a, uint32_t b) { return box[a].minX < box[b].minX; });
    std::sort(queries.begin(), queries.end(), [](const Query& a, const Query& b) { return a.x < b.x; });

    // The runs of the loops the sweep has reached, in slots that are used again once a run has left.
    std::deque<Run> runs;
    std::deque<Where<Point, End>> where;
    // Heaps of runs (or upright edges) by where they are next met, the nearest first.
    using Met = MetAt<Coord>;
    std::deque<uint32_t> unused;
    std::deque<Met> waiting, ending, uprights;
    std::vector<Upright> uprightsStanding;
    const Swept<Point, End> items(o, runs, uprightsStanding);
    // Which way an edge goes along x: +1, -1; 0 upright, 2 of no length.
    auto dirOf = [&](size_t e) -> int {
        const Point &a = points[e], &b = points[o.Next(e)];
        return a.x < b.x ? 1 : a.x > b.x ? -1 : a.y != b.y ? 0 : 2;
    };
    auto leftOf = [&](uint32_t slot) { return double(items.Span(slot).first.x); };
    auto rightOf = [&](uint32_t slot) { return double(items.Span(slot).second.x); };
    // Heaps with the least first.
    auto later = [](const Met& a, const Met& b) { return a.x > b.x; };
    auto meet = [&later](std::deque<Met>& heap, Coord at, uint32_t item) {
        heap.push_back({at, item});
        std::push_heap(heap.begin(), heap.end(), later);
    };
    auto take = [&later](std::deque<Met>& heap) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const uint32_t item = heap.back().item;
        heap.pop_back();
        return item;
    };
    double charged = 0;
    size_t chargedRuns = 0, chargedTree = 0;
    // Tells `hold` of room for this many runs and tree items, when it is more than told before.
    auto room = [&](size_t slots, size_t tree) {
        if (slots <= chargedRuns && tree <= chargedTree)
            return true;
        chargedRuns = std::max(chargedRuns, slots);
        chargedTree = std::max(chargedTree, tree);
        charged = loopBytes +
                  DxfNestSweepBytes(0, 0, static_cast<double>(chargedRuns), static_cast<double>(chargedTree),
                                    kDoubles) -
                  kListBytes;
        return hold(charged);
    };
    // A loop's runs and upright edges wait from its left end on, each to be put into the sweep at its
    // own left end.
    auto reach = [&](size_t loop) {
        const size_t from = o.Begin(loop), count = o.Count(loop);
        auto before = [&](size_t e) { return e == from ? from + count - 1 : e - 1; };
        auto begins = [&](size_t e) {
            const int d = dirOf(e);
            if (d != 1 && d != -1)
                return false;
            size_t b = before(e);
            for (size_t k = 1; k < count && dirOf(b) == 2; ++k)
                b = before(b);
            return dirOf(b) != d;
        };
        size_t added = 0, standing = 0;
        for (size_t k = from; k < from + count; ++k) {
            added += begins(k) ? 1 : 0;
            standing += dirOf(k) == 0 ? 1 : 0;
        }
        const size_t used = runs.size() - unused.size();
        if (!room(std::max(runs.size(), used + added), std::max(chargedTree, uprights.size() + standing)))
            return false;
        for (size_t k = from; k < from + count; ++k) {
            if (dirOf(k) == 0) {
                meet(uprights, points[k].x, static_cast<uint32_t>(k));
            }
            if (!begins(k))
                continue;
            const int d = dirOf(k);
            uint32_t length = 1;
            for (size_t e = o.Next(k); length < count && (dirOf(e) == d || dirOf(e) == 2); e = o.Next(e))
                ++length;
            Run r{static_cast<uint32_t>(k), length, static_cast<uint32_t>(loop), 0, 0, 0,
                  static_cast<int8_t>(d)};
            // It ends at an edge of some length.
            while (r.count > 1 && items.Empty(from + (r.first - from + r.count - 1) % count))
                --r.count;
            r.edge = static_cast<uint32_t>(items.EdgeOf(r));
            r.next = static_cast<uint32_t>(o.Next(r.edge));
            uint32_t slot = 0;
            if (!unused.empty()) {
                slot = unused.back();
                unused.pop_back();
                runs[slot] = r;
            } else {
                slot = static_cast<uint32_t>(runs.size());
                runs.push_back(r);
                where.emplace_back();
            }
            meet(waiting, static_cast<Coord>(leftOf(slot)), slot);
        }
        return true;
    };

    std::vector<int32_t>& below = out.below;
    below.assign(n, -1);
    std::vector<int32_t> onOutline(n, -1);
    std::vector<uint8_t>& inside = out.within;
    inside.assign(n, 0);
    double x = 0;
    using Order = SweepOrder<Point, End>;
    const Order order(items, x);
    // Its nodes come from a pool of their own: one for each run and upright edge put in.
    // Taken a few hundred at a time, so that the pool holds little beyond the nodes in use.
    std::pmr::unsynchronized_pool_resource nodes(std::pmr::pool_options{256, 64});
    std::pmr::set<uint32_t, Order> sweep{order, &nodes};
    using It = Where<Point, End>;
    std::vector<It> standing; // the upright edges in the sweep
    auto crossing = [&](It a, It b) {
        if (!findCrossings || out.crossA >= 0 || a == sweep.end() || b == sweep.end())
            return;
        const int32_t la = items.Loop(*a), lb = items.Loop(*b);
        if (la == lb || (named != nullptr &&
                         ((*named)[static_cast<size_t>(la)] == 0 || (*named)[static_cast<size_t>(lb)] == 0)))
            return;
        const auto ea = items.Span(*a), eb = items.Span(*b);
        if (EdgesCross(ea, eb)) {
            out.crossA = std::min(la, lb);
            out.crossB = std::max(la, lb);
            const auto [x, y] = CrossingPoint(ea, eb);
            out.crossX = x;
            out.crossY = y;
        }
    };
    auto prior = [&](It it) { return it == sweep.begin() ? sweep.end() : std::prev(it); };
    auto remove = [&](It it) {
        const It after = std::next(it), ahead = prior(it);
        sweep.erase(it);
        crossing(ahead, after);
    };
    auto insert = [&](uint32_t item) -> std::optional<It> {
        if (!room(chargedRuns, sweep.size() + 1 + uprights.size()))
            return std::nullopt;
        const It it = sweep.insert(item).first;
        crossing(prior(it), it);
        crossing(it, std::next(it));
        return it;
    };
    // The nearest item at or below the point of another loop than the query's: upright edges that
    // do not reach the point are passed.
    auto nearestBelow = [&](const Query& q) -> It {
        for (auto it = sweep.upper_bound(typename Order::Height{double(q.y)}); it != sweep.begin();) {
            --it;
            if (static_cast<uint32_t>(items.Loop(*it)) == q.loop)
                continue;
            if (!Swept<Point, End>::IsUpright(*it) || items.Span(*it).second.y >= q.y)
                return it;
        }
        return sweep.end();
    };
    size_t nextLoop = 0, next = 0;
    const double inf = std::numeric_limits<double>::infinity();
    // Crossings are sought to the last edge, past the last loop's first point.
    auto seeking = [&] {
        return findCrossings && out.crossA < 0 &&
               (nextLoop < byLeft.size() || !waiting.empty() || !uprights.empty() || !ending.empty());
    };
    // Every so many steps the room held is told again, so that a caller may stop a long sweep.
    constexpr size_t kToldEvery = 1024;
    for (size_t step = 1; next < queries.size() || seeking(); ++step) {
        if (step % kToldEvery == 0 && !hold(std::max(charged, loopBytes)))
            return refuse();
        x = std::min({nextLoop < byLeft.size() ? double(box[byLeft[nextLoop]].minX) : inf,
                      waiting.empty() ? inf : double(waiting.front().x),
                      uprights.empty() ? inf : double(uprights.front().x),
                      ending.empty() ? inf : double(ending.front().x),
                      next < queries.size() ? double(queries[next].x) : inf});
        for (; nextLoop < byLeft.size() && box[byLeft[nextLoop]].minX <= x; ++nextLoop)
            if (!reach(byLeft[nextLoop]))
                return refuse();
        for (const It it : standing)
            remove(it);
        standing.clear();
        uprightsStanding.clear();
        size_t last = next;
        while (last < queries.size() && queries[last].x <= x)
            ++last;
        // Where edges end at the point (its loop's corner that points right), the point is on them.
        for (size_t k = next; k < last; ++k) {
            const It it = nearestBelow(queries[k]);
            if (it != sweep.end() && order.YAt(*it) == queries[k].y)
                onOutline[queries[k].loop] = items.Loop(*it);
        }
        // Runs whose edge ends here go on at their next edge of some length, from the same point, or
        // leave.
        while (!ending.empty() && ending.front().x <= x) {
            const uint32_t slot = take(ending);
            Run& r = runs[slot];
            if (r.at + 1 < r.count) {
                do
                    ++r.at;
                while (r.at + 1 < r.count && items.Empty(items.EdgeOf(r)));
                r.edge = static_cast<uint32_t>(items.EdgeOf(r));
                r.next = static_cast<uint32_t>(o.Next(r.edge));
                meet(ending, static_cast<Coord>(rightOf(slot)), slot);
                crossing(prior(where[slot]), where[slot]);
                crossing(where[slot], std::next(where[slot]));
            } else {
                remove(where[slot]);
                unused.push_back(slot);
            }
        }
        while (!waiting.empty() && waiting.front().x <= x) {
            const uint32_t slot = take(waiting);
            const auto it = insert(slot);
            if (!it)
                return refuse();
            where[slot] = *it;
            meet(ending, static_cast<Coord>(rightOf(slot)), slot);
        }
        while (!uprights.empty() && uprights.front().x <= x) {
            const uint32_t edge = take(uprights);
            // Where no loop is asked for, an upright edge only tells of crossings.
            if (!findCrossings && last == next)
                continue;
            uprightsStanding.push_back(
                {edge, static_cast<uint32_t>(o.Next(edge)), static_cast<uint32_t>(o.LoopOf(edge))});
            const auto it = insert(static_cast<uint32_t>(uprightsStanding.size() - 1) | kUprightItem);
            if (!it)
                return refuse();
            standing.push_back(*it);
        }
        for (; next < last; ++next) {
            const Query& q = queries[next];
            const It it = nearestBelow(q);
            if (it == sweep.end() || onOutline[q.loop] >= 0)
                continue;
            if (order.YAt(*it) == q.y || Swept<Point, End>::IsUpright(*it)) {
                onOutline[q.loop] = items.Loop(*it);
            } else {
                const int32_t h = items.Loop(*it);
                below[q.loop] = h;
                inside[q.loop] = items.InsideAbove(*it, ccw[static_cast<size_t>(h)] != 0) ? 1 : 0;
            }
        }
    }
    standing.clear();
    sweep.clear();

    // A first point on another loop's outline: the loop's first point off it tells, else the middle
    // of one of its sides; a loop all on that outline lies beside it.
    for (const Query& q : queries) {
        const int32_t h = onOutline[q.loop];
        if (h < 0)
            continue;
        const Point* outline = points.data() + o.Begin(static_cast<size_t>(h));
        const size_t outlineCount = o.Count(static_cast<size_t>(h));
        const LoopBox& hb = box[static_cast<size_t>(h)];
        const Point* mine = points.data() + o.Begin(q.loop);
        const size_t count = o.Count(q.loop);
        auto side = [&](const Point& p) {
            ++out.tests;
            const bool inBox = p.x >= hb.minX && p.x <= hb.maxX && p.y >= hb.minY && p.y <= hb.maxY;
            return inBox ? SideOf(outline, outlineCount, p) : -1;
        };
        int s = 0;
        for (size_t k = 0; k < count && s == 0; ++k)
            s = side(mine[k]);
        for (size_t k = 0; k < count && s == 0; ++k) {
            const Point& b = mine[k + 1 < count ? k + 1 : 0];
            s = side(
                Point{static_cast<Coord>((mine[k].x + b.x) / 2), static_cast<Coord>((mine[k].y + b.y) / 2)});
        }
        below[q.loop] = h;
        inside[q.loop] = s > 0 ? 1 : 0;
    }

    // Inside a loop only where its box holds the other's box too.
    for (size_t k = 0; k < n; ++k)
        if (below[k] >= 0 && inside[k] != 0) {
            const LoopBox &a = box[static_cast<size_t>(below[k])], &b = box[k];
            inside[k] = b.minX >= a.minX && b.minY >= a.minY && b.maxX <= a.maxX && b.maxY <= a.maxY ? 1 : 0;
        }
    std::vector<uint32_t> starts(queries.size());
    for (size_t k = 0; k < queries.size(); ++k)
        starts[k] = queries[k].loop;
    FreeList(queries);
    ResolveDepths(
        below, inside, starts, [&](size_t h) { return static_cast<int32_t>(weights[h]); }, out.depths);
    return out;
}

template DxfLoopNesting DxfNestLoops(const std::vector<PointF>&, const std::vector<size_t>&,
                                     const std::vector<uint32_t>&, const std::vector<uint8_t>&, bool,
                                     const std::function<bool(double)>&, const std::vector<uint8_t>*);
template DxfLoopNesting DxfNestLoops(const std::vector<DxfOutlinePoint>&, const std::vector<uint32_t>&,
                                     const std::vector<uint32_t>&, const std::vector<uint8_t>&, bool,
                                     const std::function<bool(double)>&, const std::vector<uint8_t>*);

DxfPolygonNesting DxfNestPolygonsOnce(const DxfNestPolygons& polygons, const std::vector<uint8_t>* named,
                                      const std::function<bool(double bytes)>& hold) {
    const NestView v{polygons};
    const size_t n = polygons.ends.size();
    DxfPolygonNesting out;
    // Polygons that hold points, copies with the same points (an array insert without spacing) as
    // one group: each group is swept once, and its members take its depth by their order.
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    for (size_t i = 0; i < n; ++i)
        if (v.HasArea(i))
            keyed.emplace_back(v.Hash(i), static_cast<uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t>& members = out.members;
    members.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        members[i] = keyed[i].second;
    // Reserved whole: grown by doubling it would take up to three times as much while it moves.
    std::vector<DxfPolygonNesting::Group>& groups = out.groups;
    groups.reserve(keyed.size());
    for (size_t run = 0; run < keyed.size();) {
        size_t end = run + 1;
        while (end < keyed.size() && keyed[end].first == keyed[run].first)
            ++end;
        // Equal hashes of unequal points split the run; each part keeps its ascending order.
        for (size_t begin = run; begin < end;) {
            const uint32_t first = members[begin];
            const auto split = std::stable_partition(members.begin() + static_cast<ptrdiff_t>(begin + 1),
                                                     members.begin() + static_cast<ptrdiff_t>(end),
                                                     [&](uint32_t m) { return v.Same(m, first); });
            const size_t stop = static_cast<size_t>(split - members.begin());
            groups.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(stop - begin), false});
            begin = stop;
        }
        run = end;
    }
    // The keys' room, before the sweep takes its own (of a nesting of this size).
    FreeList(keyed);
    DxfReturnFreedMemoryBefore(static_cast<double>(polygons.points.size() * sizeof(PointF)) +
                               static_cast<double>(n) * DxfNestBytesPerChain());
    // A group sweeps as its first member, weighing as many; the copies after it stay out, and the
    // polygons of no area are only placed.
    std::vector<uint32_t> weights(n, 0);
    std::vector<uint8_t> asked(n, 0);
    for (size_t i = 0; i < n; ++i)
        asked[i] = v.Count(i) != 0 && !v.HasArea(i) ? 1 : 0;
    out.groupOf.assign(n, -1);
    for (size_t g = 0; g < groups.size(); ++g) {
        const DxfPolygonNesting::Group& group = groups[g];
        weights[members[group.begin]] = group.count;
        asked[members[group.begin]] = 1;
        for (uint32_t r = 0; r < group.count; ++r)
            out.groupOf[members[group.begin + r]] = static_cast<int32_t>(g);
    }
    out.found = DxfNestLoops(polygons.points, polygons.ends, weights, asked, named != nullptr,
                             hold ? hold : std::function<bool(double)>([](double) { return true; }), named);
    FreeList(weights);
    FreeList(asked);
    if (out.found.refused)
        return out;
    for (DxfPolygonNesting::Group& g : groups) {
        if (g.count < 2)
            continue;
        // Copies that hold one another (a polygon that holds its own outline's points, as a figure of
        // eight may).
        ++out.found.tests;
        const size_t a = members[g.begin];
        const PointF* q = v.Points(a);
        const size_t count = v.Count(a);
        const Box box = BoxOf(q, count);
        int s = 0;
        for (size_t k = 0; k < count && s == 0; ++k)
            s = box.Has(q[k]) ? SideOf(q, count, q[k]) : -1;
        for (size_t k = 0; k < count && s == 0; ++k) {
            const PointF& b = q[k + 1 < count ? k + 1 : 0];
            s = SideOf(q, count, {(q[k].x + b.x) / 2, (q[k].y + b.y) / 2});
        }
        g.self = s > 0;
    }
    return out;
}

void DxfNestDepthsAmong(const DxfPolygonNesting& nesting, const std::vector<uint8_t>& holds,
                        bool orderedPairs, std::vector<int32_t>& depths) {
    const size_t n = nesting.groupOf.size();
    if (nesting.found.refused || nesting.found.below.size() != n) {
        depths.assign(n, 0);
        return;
    }
    const auto holding = [&](size_t i) { return holds.empty() || holds[i] != 0; };
    // A group weighs as many of its members as hold.
    std::vector<int32_t> weight(nesting.groups.size(), 0);
    for (size_t g = 0; g < nesting.groups.size(); ++g) {
        const DxfPolygonNesting::Group& group = nesting.groups[g];
        for (uint32_t r = 0; r < group.count; ++r)
            weight[g] += holding(nesting.members[group.begin + r]) ? 1 : 0;
    }
    std::vector<uint32_t> starts(n);
    std::iota(starts.begin(), starts.end(), 0u);
    ResolveDepths(
        nesting.found.below, nesting.found.within, starts,
        [&](size_t h) {
            return nesting.groupOf[h] < 0 ? 0 : weight[static_cast<size_t>(nesting.groupOf[h])];
        },
        depths);
    FreeList(starts);
    // The copies after a group's first take its depth; copies that hold one another hold those after
    // them (unordered pairs) or every other (ordered pairs), of those that hold.
    for (size_t g = 0; g < nesting.groups.size(); ++g) {
        const DxfPolygonNesting::Group& group = nesting.groups[g];
        const int32_t base = depths[nesting.members[group.begin]];
        int32_t before = 0;
        for (uint32_t r = 0; r < group.count; ++r) {
            const uint32_t m = nesting.members[group.begin + r];
            const int32_t others = weight[g] - (holding(m) ? 1 : 0);
            depths[m] = base + (group.self ? (orderedPairs ? others : before) : 0);
            before += holding(m) ? 1 : 0;
        }
    }
}

int64_t DxfNestDepths(const DxfNestPolygons& polygons, bool orderedPairs, std::vector<int32_t>& depths,
                      const std::function<bool(double bytes)>& hold, DxfLoopNesting* finding) {
    DxfPolygonNesting nesting = DxfNestPolygonsOnce(polygons, nullptr, hold);
    DxfNestDepthsAmong(nesting, {}, orderedPairs, depths);
    const int64_t tests = nesting.found.tests;
    if (finding != nullptr)
        *finding = std::move(nesting.found);
    return tests;
}

double DxfNestBytesPerChain() {
    // Its end and depth; as the groups are formed, its hash key, place and group; in the sweep, its
    // place and group, its weight and whether it is asked for; kept for the writers, its group, the
    // loop below it and whether it lies within, beside the depths handed out; and a word for its copy
    // flag and the heap's rounding of these lists (as measured). The sweep's own room is
    // DxfNestSweepBytes.
    constexpr double kHeld = sizeof(size_t) + sizeof(int32_t) + sizeof(uint32_t) +
                             sizeof(DxfPolygonNesting::Group) + 3 * sizeof(int32_t) + sizeof(uint8_t);
    const double grouping = kHeld + sizeof(std::pair<uint64_t, uint32_t>);
    const double sweep = kHeld + sizeof(uint32_t) + sizeof(uint8_t);
    return std::max(grouping, sweep) + 8;
}
