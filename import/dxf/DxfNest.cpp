#include "import/dxf/DxfNest.h"

#include "base/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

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

// Copies with the same points: members [begin, begin + count) of the sorted list, and their box.
struct NestGroup {
    size_t begin = 0, count = 0;
    Box box;
};

// A box's corners as four keys: a box inside the query box has keys 0, 1 at or above the query's
// and keys 2, 3 at or below.
struct BoxKey {
    float k[4];
    uint32_t id;
};

// A tree of boxes split at the median of one key after the other (kept in one array), for the
// boxes that lie inside a given box. Each subtree keeps the range its keys span, so a query leaves
// out a subtree as soon as one key puts all of its boxes outside: boxes crowded round one point
// (outlines fanned about a centre) cost a query a few paths down the tree, not a sweep of it.
class BoxTree {
public:
    explicit BoxTree(std::vector<BoxKey> items) : items_(std::move(items)), spans_(items_.size()) {
        Build(0, items_.size(), 0);
    }

    template <class Visit> void Inside(const Box& q, const Visit& visit) const {
        const float limits[4] = {q.minX, q.minY, q.maxX, q.maxY};
        Query(0, items_.size(), 0, limits, visit);
    }

private:
    static constexpr size_t kLeaf = 8;
    // The largest lower-corner keys and the smallest upper-corner keys of a subtree's boxes.
    struct Span {
        float most0, most1, least2, least3;
    };

public:
    static constexpr size_t kSpanBytes = sizeof(Span);

private:
    Span Build(size_t lo, size_t hi, int dim) {
        Span span{-INFINITY, -INFINITY, INFINITY, INFINITY};
        auto take = [&span](const BoxKey& b) {
            span = {std::max(span.most0, b.k[0]), std::max(span.most1, b.k[1]), std::min(span.least2, b.k[2]),
                    std::min(span.least3, b.k[3])};
        };
        if (hi - lo <= kLeaf) {
            for (size_t i = lo; i < hi; ++i)
                take(items_[i]);
            return span;
        }
        const size_t mid = lo + (hi - lo) / 2;
        std::nth_element(
            items_.begin() + static_cast<ptrdiff_t>(lo), items_.begin() + static_cast<ptrdiff_t>(mid),
            items_.begin() + static_cast<ptrdiff_t>(hi), [dim](const BoxKey& a, const BoxKey& b) {
                // Keys tied on this one (every box with a corner at a common point)
                // split by the next ones, so that each half still spans little.
                for (int k = 0; k < 4; ++k) {
                    const int at = (dim + k) % 4;
                    if (a.k[at] != b.k[at])
                        return a.k[at] < b.k[at];
                }
                return false;
            });
        take(items_[mid]);
        for (const Span& part : {Build(lo, mid, (dim + 1) % 4), Build(mid + 1, hi, (dim + 1) % 4)})
            span = {std::max(span.most0, part.most0), std::max(span.most1, part.most1),
                    std::min(span.least2, part.least2), std::min(span.least3, part.least3)};
        spans_[mid] = span;
        return span;
    }
    static bool Within(const BoxKey& b, const float limits[4]) {
        return b.k[0] >= limits[0] && b.k[1] >= limits[1] && b.k[2] <= limits[2] && b.k[3] <= limits[3];
    }
    template <class Visit>
    void Query(size_t lo, size_t hi, int dim, const float limits[4], const Visit& visit) const {
        if (hi - lo <= kLeaf) {
            for (size_t i = lo; i < hi; ++i)
                if (Within(items_[i], limits))
                    visit(items_[i].id);
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        const Span& span = spans_[mid];
        if (span.most0 < limits[0] || span.most1 < limits[1] || span.least2 > limits[2] ||
            span.least3 > limits[3])
            return;
        const float v = items_[mid].k[dim];
        if (Within(items_[mid], limits))
            visit(items_[mid].id);
        // Below the median lie keys at or under it, above it keys at or over it.
        const bool low = dim < 2 ? v >= limits[dim] : true;
        const bool high = dim < 2 ? true : v <= limits[dim];
        if (low)
            Query(lo, mid, (dim + 1) % 4, limits, visit);
        if (high)
            Query(mid + 1, hi, (dim + 1) % 4, limits, visit);
    }

    std::vector<BoxKey> items_;
    std::vector<Span> spans_; // of the subtree whose median is at that index
};

bool Holds(const Box& outer, const Box& inner) {
    return inner.minX >= outer.minX && inner.minY >= outer.minY && inner.maxX <= outer.maxX &&
           inner.maxY <= outer.maxY;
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

int64_t DxfNestDepths(const DxfNestPolygons& polygons, bool orderedPairs, std::vector<int32_t>& depths) {
    const NestView v{polygons};
    const size_t n = polygons.ends.size();
    depths.assign(n, 0);
    int64_t tests = 0;
    // Whether polygon h (its box given) holds polygon j: told by j's first point that is not on h's
    // outline (a cutout may touch the outline with a corner), else by the middle of one of its
    // sides; a polygon all on h's outline lies not inside it.
    auto held = [&](size_t h, const Box& box, size_t j) {
        ++tests;
        const PointF* q = v.Points(j);
        const size_t count = v.Count(j);
        auto side = [&](const PointF& p) {
            return box.Has(p) ? PolygonSideF(v.Points(h), static_cast<int32_t>(v.Count(h)), p.x, p.y) : -1;
        };
        for (size_t k = 0; k < count; ++k)
            if (const int s = side(q[k]); s != 0)
                return s > 0;
        for (size_t k = 0; k < count; ++k) {
            const PointF& b = q[k + 1 < count ? k + 1 : 0];
            if (const int s = side({(q[k].x + b.x) / 2, (q[k].y + b.y) / 2}); s != 0)
                return s > 0;
        }
        return false;
    };

    // Polygons that hold points, copies with the same points (an array insert without spacing) as
    // one group: each is tested once, and a group's members take its results by their order.
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    for (size_t i = 0; i < n; ++i)
        if (v.HasArea(i))
            keyed.emplace_back(v.Hash(i), static_cast<uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> members(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        members[i] = keyed[i].second;
    // Reserved whole: grown by doubling it would take up to three times as much while it moves.
    std::vector<NestGroup> groups;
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
            groups.push_back({begin, stop - begin, BoxOf(v.Points(first), v.Count(first))});
            begin = stop;
        }
        run = end;
    }
    // The keys' room, before the box tree takes its own (of a nesting of this size).
    FreeList(keyed);
    DxfReturnFreedMemoryBefore(static_cast<double>(polygons.points.size() * sizeof(PointF)) +
                               static_cast<double>(n) * DxfNestBytesPerChain());
    auto addToGroup = [&](const NestGroup& g, int32_t amount) {
        for (size_t m = g.begin; m < g.begin + g.count; ++m)
            depths[members[m]] += amount;
    };

    // Every polygon that may be held, by its box: a polygon below n, else group id - n.
    std::vector<bool> isHolder(n, false);
    for (const uint32_t m : members)
        isHolder[m] = true;
    std::vector<BoxKey> keys;
    keys.reserve(n - members.size() + groups.size());
    // A box that is not a number holds nothing and lies in nothing.
    auto addTarget = [&](const Box& b, size_t id) {
        if (!std::isnan(b.minX) && !std::isnan(b.maxX) && !std::isnan(b.minY) && !std::isnan(b.maxY))
            keys.push_back({{b.minX, b.minY, b.maxX, b.maxY}, static_cast<uint32_t>(id)});
    };
    for (size_t i = 0; i < n; ++i)
        if (!isHolder[i] && v.Count(i) != 0)
            addTarget(BoxOf(v.Points(i), v.Count(i)), i);
    for (size_t g = 0; g < groups.size(); ++g)
        addTarget(groups[g].box, n + g);
    const BoxTree tree(std::move(keys));

    for (size_t g = 0; g < groups.size(); ++g) {
        const NestGroup& ga = groups[g];
        const size_t a = members[ga.begin];
        const auto count = static_cast<int32_t>(ga.count);
        if (ga.count > 1 && held(a, ga.box, a)) {
            for (size_t r = 0; r < ga.count; ++r)
                depths[members[ga.begin + r]] += orderedPairs ? count - 1 : static_cast<int32_t>(r);
        }
        tree.Inside(ga.box, [&](uint32_t id) {
            if (id < n) {
                if (held(a, ga.box, id))
                    depths[id] += count;
                return;
            }
            const size_t gb = id - n;
            if (gb == g)
                return;
            const NestGroup& grb = groups[gb];
            const size_t b = members[grb.begin];
            if (orderedPairs) {
                if (held(a, ga.box, b))
                    addToGroup(grb, count);
                return;
            }
            // Only equal boxes hold each other: such a pair is met from both groups, once.
            const bool mutual = Holds(grb.box, ga.box);
            if (mutual && gb < g)
                return;
            const bool ab = held(a, ga.box, b), ba = mutual && held(b, grb.box, a);
            if (ab && !ba) {
                addToGroup(grb, count);
            } else if (ba && !ab) {
                addToGroup(ga, static_cast<int32_t>(grb.count));
            } else if (ab && ba) {
                // Of each pair the lower index holds the higher.
                const uint32_t* ma = members.data() + ga.begin;
                const uint32_t* mb = members.data() + grb.begin;
                size_t i = 0, j = 0;
                while (i < ga.count || j < grb.count) {
                    if (j == grb.count || (i < ga.count && ma[i] < mb[j])) {
                        depths[ma[i++]] += static_cast<int32_t>(j);
                    } else {
                        depths[mb[j++]] += static_cast<int32_t>(i);
                    }
                }
            }
        });
    }
    return tests;
}

double DxfNestBytesPerChain() {
    // Its end and depth; as the groups are formed, its hash key, place and group; in the box tree,
    // its key and the span of its subtree; and a word for its copy flag and the heap's rounding
    // of these lists (as measured).
    constexpr double kHeld = sizeof(size_t) + sizeof(int32_t) + sizeof(uint32_t) + sizeof(NestGroup);
    const double grouping = kHeld + sizeof(std::pair<uint64_t, uint32_t>);
    const double tree = kHeld + sizeof(BoxKey) + BoxTree::kSpanBytes;
    return std::max(grouping, tree) + 8;
}
