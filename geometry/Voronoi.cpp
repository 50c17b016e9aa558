/*
 * Turns one list of outline pixels into centre lines between different outlines. Build gives the
 * points labels by outline and fills a mask, triangulates them, and turns an edge between two
 * labels into the segment joining the circumcentres of its two triangles. Segments whose ends both
 * lie inside the filled area are strung together as they arrive, then chained, thinned and
 * lengthened. While chaining runs, ends_ finds a live polyline by the exact bits of its last point
 * and alive_ marks entries not yet merged away. Indices into polylines stay fixed until
 * FinishPolylines compacts the list, so the steps depend on their order.
 */
#include "geometry/Voronoi.h"

#include "base/StopFlag.h"
#include "geometry/Delaunay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace {

// Joins compare coordinates bit for bit, without tolerance; x fills the low half of the key and y
// the high half.
uint64_t PointKey(float x, float y) {
    return uint64_t(std::bit_cast<uint32_t>(x)) | (uint64_t(std::bit_cast<uint32_t>(y)) << 32);
}

// The cast to uint32_t comes first so that a negative x does not sign-extend into the half that
// holds y.
uint64_t SiteKey(int32_t x, int32_t y) {
    return uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32);
}

float Dist(const FloatPoint& a, const FloatPoint& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// The circumcentre as the nearest floats of its exact value, so that every triangle of one
// circle gives the very same point and the segments chain by equality.
FloatPoint Circumcentre(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
    // Working relative to a keeps the products small, and 128 bits keep them exact. For (0,0),
    // (4,0), (0,2): d = 16, b2 = 16, c2 = 4, nx = 32, ny = 16, so the centre is (2, 1).
    const __int128 bxr = bx - ax, byr = by - ay, cxr = cx - ax, cyr = cy - ay;
    const __int128 d = 2 * (bxr * cyr - byr * cxr);
    const __int128 b2 = bxr * bxr + byr * byr, c2 = cxr * cxr + cyr * cyr;
    // Adding ax * d moves the numerator back to absolute coordinates while still in integers, so
    // rounding starts only at the conversion to double and does not depend on which corner is a.
    const __int128 nx = cyr * b2 - byr * c2 + __int128(ax) * d;
    const __int128 ny = bxr * c2 - cxr * b2 + __int128(ay) * d;
    return {float(double(nx) / double(d)), float(double(ny) / double(d))};
}

} // namespace

// The result is in pixels. With the default 8 mil tool and 1000 dpi it is min(2, 4) / 1000 * 1000
// = 2.
float VoronoiBuilder::VoronoiExtensionLength() const {
    return float(std::min(2.0, 0.5 * routeToolMil_) / 1000.0 * rasterDpi_);
}

void VoronoiBuilder::ReleaseResult() {
    polylines.clear();
    mask.clear();
    maskWidth = maskHeight = maskStride = 0;
    ends_.clear();
    alive_.clear();
}

// Returns 0 for a point that is not a site. Label 1 is reported as wrapLabel when the list's last
// run closes onto its first point, because both runs then belong to one outline.
int32_t VoronoiBuilder::LabelOf(int32_t x, int32_t y) const {
    const auto it = labels_.find(SiteKey(x, y));
    if (it == labels_.end())
        return 0;
    return it->second == 1 && wrapLabel != 0 ? wrapLabel : it->second;
}

// Rebuilds sites_, labels_ and the bounds from the outline list, then the mask, which needs those
// bounds.
void VoronoiBuilder::LoadSites() {
    sites_.clear();
    labels_.clear();
    if (outlineCount_ <= 0)
        return;
    sites_.reserve(size_t(outlineCount_) + 1);
    int32_t label = 1;
    IntPoint32 prev = outline_[0];
    for (int32_t i = 0; i < outlineCount_; ++i) {
        const IntPoint32 p = outline_[i];
        // Skips repeats of the previous point. The first point equals prev at the start, so it
        // becomes a site only when the list comes back to it, as a closed outline does.
        if (p.x == prev.x && p.y == prev.y)
            continue;
        // A jump of more than one pixel in x or y starts the next outline: after (0,1), (0,0) a
        // point (10,0) gets a new label, while a diagonal step to (1,1) would not.
        if (std::abs(p.x - prev.x) > 1 || std::abs(p.y - prev.y) > 1)
            ++label;
        sites_.push_back({p.x, p.y});
        // A pixel visited twice keeps the label of its last visit.
        labels_[SiteKey(p.x, p.y)] = label;
        prev = p;
    }
    wrapLabel = 0;
    // Has to run before the sort, while back() is still the last point of the list.
    if (!sites_.empty() && std::abs(sites_.back().x - outline_[0].x) <= 1 &&
        std::abs(sites_.back().y - outline_[0].y) <= 1)
        wrapLabel = label;
    if (sites_.empty())
        return;
    // Triangle corners are indices into this order, so sites_ must not be reordered until Build
    // has finished with them. The order also puts the smallest and largest y at the two ends; x
    // needs its own scan.
    std::sort(sites_.begin(), sites_.end(),
              [](const Site& a, const Site& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const auto [mn, mx] = std::minmax_element(sites_.begin(), sites_.end(),
                                              [](const Site& a, const Site& b) { return a.x < b.x; });
    minX = float(mn->x);
    maxX = float(mx->x);
    minY = float(sites_.front().y);
    maxY = float(sites_.back().y);
    BuildMask();
}

// Fills the whole list as one polygon. Without any width or height the mask stays empty, and
// ClipSegment falls back to the point-in-polygon test.
void VoronoiBuilder::BuildMask() {
    mask.clear();
    maskWidth = maskHeight = maskStride = 0;
    const auto x0 = int32_t(std::floor(minX + 0.5f)), x1 = int32_t(std::floor(maxX + 0.5f));
    const auto y0 = int32_t(std::floor(minY + 0.5f)), y1 = int32_t(std::floor(maxY + 0.5f));
    if (x0 >= x1 || y1 - y0 <= 0)
        return;
    // Leaves one spare column on the left and one spare row at the start. Sites from x = 10 to 20
    // give width 12 and origin 9, so they land in columns 1 to 11, and the stride is 12 / 8 + 1 =
    // 2 bytes.
    maskWidth = x1 - x0 + 2;
    maskHeight = y1 - y0 + 2;
    maskStride = maskWidth / 8 + 1;
    maskOriginX = x0 - 1;
    maskOriginY = y0 - 1;
    mask.assign(size_t(maskStride) * size_t(maskHeight), 0);
    std::vector<IntPoint32> shifted(static_cast<size_t>(outlineCount_));
    for (int32_t i = 0; i < outlineCount_; ++i)
        shifted[size_t(i)] = {outline_[i].x - maskOriginX, outline_[i].y - maskOriginY};
    FillPolygonBits(mask.data(), maskStride, maskWidth, maskHeight, shifted.data(), outlineCount_);
}

// Nothing is cut here: a segment is kept whole or dropped whole, judged by its two end points
// alone.
bool VoronoiBuilder::ClipSegment(float x1, float y1, float x2, float y2) const {
    auto inBox = [&](float x, float y) { return x >= minX && x <= maxX && y >= minY && y <= maxY; };
    // Circumcentres of flat triangles can lie very far out. Rejecting them here, along with NaN,
    // keeps such values away from the int32_t conversions below.
    if (!inBox(x1, y1) || !inBox(x2, y2))
        return false;
    auto inside = [&](float x, float y) {
        if (!mask.empty()) {
            const int32_t px = int32_t(std::floor(x + 0.5f)) - maskOriginX;
            const int32_t py = int32_t(std::floor(y + 0.5f)) - maskOriginY;
            if (px < 0 || py < 0 || px >= maskWidth || py >= maskHeight)
                return false;
            // The leftmost pixel is the highest bit: px = 10 reads byte 1 with mask 0x20.
            return (mask[size_t(py) * size_t(maskStride) + size_t(px >> 3)] & (0x80 >> (px & 7))) != 0;
        }
        return outlineCount_ > 2 && PointInIntPolygon(outline_, outlineCount_, x, y) == 1;
    };
    return inside(x1, y1) && inside(x2, y2);
}

// Finds a polyline whose last point is exactly (x, y) and removes its entry, so the caller must
// file the polyline again or retire it. Returns -1 when there is none; passing -1 as except
// excludes nothing.
int32_t VoronoiBuilder::TakeEndingAt(float x, float y, int32_t except) {
    auto [lo, hi] = ends_.equal_range(PointKey(x, y));
    for (auto it = lo; it != hi; ++it) {
        if (it->second == except)
            continue;
        const int32_t index = it->second;
        ends_.erase(it);
        return index;
    }
    return -1;
}

void VoronoiBuilder::StoreUnderEnd(int32_t index) {
    const FloatPoint& e = polylines[size_t(index)].points.back();
    ends_.emplace(PointKey(e.x, e.y), index);
}

// Grows a polyline that ends at the segment's second point, or starts a new one. With A-B stored,
// the segment (C, B) gives A-B-C; a segment given as (B, C) starts its own polyline, which
// ChainPolylines can join later.
void VoronoiBuilder::AddSegment(float x1, float y1, float x2, float y2) {
    int32_t index = TakeEndingAt(x2, y2, -1);
    if (index < 0) {
        polylines.push_back({{{x1, y1}, {x2, y2}}});
        alive_.push_back(1);
        StoreUnderEnd(int32_t(polylines.size() - 1));
        return;
    }
    polylines[size_t(index)].points.push_back({x1, y1});
    // The new tail may itself be the end of another polyline. That one is appended backwards
    // without the shared point: A-B-C and D-C become A-B-C-D, and the search goes on from D.
    for (;;) {
        auto& pts = polylines[size_t(index)].points;
        const int32_t q = TakeEndingAt(pts.back().x, pts.back().y, index);
        if (q < 0)
            break;
        auto& qp = polylines[size_t(q)].points;
        for (auto i = int64_t(qp.size()) - 2; i >= 0; --i)
            pts.push_back(qp[size_t(i)]);
        // The emptied entry stays in place so that the indices held in ends_ remain valid.
        qp.clear();
        alive_[size_t(q)] = 0;
    }
    StoreUnderEnd(index);
}

// Joins polylines where one begins at the last point of another. Passes repeat until one of them
// joins nothing; this terminates because a join always lowers the number of live entries.
void VoronoiBuilder::ChainPolylines() {
    for (bool joined = true; joined;) {
        joined = false;
        for (auto p = int32_t(polylines.size()) - 1; p >= 0; --p) {
            if (!alive_[size_t(p)])
                continue;
            const FloatPoint first = polylines[size_t(p)].points.front();
            // p is excluded so that a closed ring is not joined to itself.
            const int32_t q = TakeEndingAt(first.x, first.y, p);
            if (q < 0)
                continue;
            // Q takes P's points after the first; P's own key goes.
            auto& pp = polylines[size_t(p)].points;
            // p's entry must go before its points are cleared, or a later lookup would return an
            // empty polyline. Several polylines can share the key, hence the search by index.
            auto [lo, hi] = ends_.equal_range(PointKey(pp.back().x, pp.back().y));
            for (auto it = lo; it != hi; ++it)
                if (it->second == p) {
                    ends_.erase(it);
                    break;
                }
            auto& qp = polylines[size_t(q)].points;
            qp.insert(qp.end(), pp.begin() + 1, pp.end());
            pp.clear();
            alive_[size_t(p)] = 0;
            // Prefix what ends at the joined line's first point.
            for (;;) {
                const FloatPoint head = polylines[size_t(q)].points.front();
                const int32_t r = TakeEndingAt(head.x, head.y, q);
                if (r < 0)
                    break;
                auto& rp = polylines[size_t(r)].points;
                auto& cur = polylines[size_t(q)].points;
                // r comes first and the joined line follows without the shared point; the swap
                // then keeps the result under index q.
                rp.insert(rp.end(), cur.begin() + 1, cur.end());
                cur.swap(rp);
                rp.clear();
                alive_[size_t(r)] = 0;
            }
            StoreUnderEnd(q);
            joined = true;
        }
    }
}

// Drops a middle point when going through it is no longer than going straight, within 1e-6. From
// (0,0), (1,0), (2,0), (2,1) the point (1,0) goes, since 2 >= 1 + 1, while (2,0) stays, since
// about 2.24 < 2 + 1.
void VoronoiBuilder::ThinPolylines() {
    for (auto& pl : polylines) {
        auto& p = pl.points;
        if (p.size() <= 2)
            continue;
        std::vector<FloatPoint> kept{p[0], p[1]};
        for (size_t i = 2; i < p.size(); ++i) {
            const FloatPoint& a = kept[kept.size() - 2];
            const FloatPoint& g = kept.back();
            if (Dist(a, p[i]) + 1e-6f >= Dist(a, g) + Dist(g, p[i]))
                kept.back() = p[i];
            else
                kept.push_back(p[i]);
        }
        p.swap(kept);
    }
}

// limit is a squared distance, so 4 means two pixels. Vertices alone are tested, not the stretches
// between them; the comparisons per axis are early exits.
bool VoronoiBuilder::PointNearOtherPolyline(int32_t exceptIndex, float x, float y, float limit) const {
    for (size_t i = 0; i < polylines.size(); ++i) {
        if (int32_t(i) == exceptIndex)
            continue;
        for (const FloatPoint& p : polylines[i].points) {
            const float dx2 = (p.x - x) * (p.x - x), dy2 = (p.y - y) * (p.y - y);
            if (dx2 <= limit && dy2 <= limit && dx2 + dy2 <= limit)
                return true;
        }
    }
    return false;
}

// Extends both ends of a polyline unless a vertex of another polyline lies within one pixel, which
// marks a junction rather than a free end.
void VoronoiBuilder::LengthenEnds() {
    const float len = VoronoiExtensionLength(), reach = 2 * len;
    // The new end beyond pts[end] away from the points walked from `end` in direction dir.
    auto extension = [&](const std::vector<FloatPoint>& pts, int64_t end, int64_t dir, FloatPoint& out) {
        const FloatPoint e = pts[size_t(end)];
        int64_t b = end + dir;
        // Takes the direction from a point at least twice the extension away, so that small steps
        // next to the end do not decide it. A polyline that never gets that far is not extended.
        while (b >= 0 && b < int64_t(pts.size()) && Dist(e, pts[size_t(b)]) < reach)
            b += dir;
        if (b < 0 || b >= int64_t(pts.size()))
            return false;
        const FloatPoint bp = pts[size_t(b)];
        const float db = Dist(e, bp);
        // For an end at (10,0), a far point at (5,0) and len 2, the new x is 10 + 5 * 2 / 5 = 12.
        FloatPoint e1{e.x + (e.x - bp.x) * len / db, e.y + (e.y - bp.y) * len / db};
        if (b != end + dir) {
            // A point about halfway along the walk gives a second estimate. If the two differ by
            // more than a pixel in x or y, the line bends too much near its end and stays as it
            // is; otherwise their mean is used.
            const FloatPoint c = pts[size_t(dir > 0 ? b / 2 : end + (b - end) / 2)];
            const float dc = Dist(e, c);
            if (dc > 0.5f) {
                const FloatPoint e2{e.x + (e.x - c.x) * len / dc, e.y + (e.y - c.y) * len / dc};
                if (std::fabs(e1.x - e2.x) > 1 || std::fabs(e1.y - e2.y) > 1)
                    return false;
                e1 = {(e1.x + e2.x) * 0.5f, (e1.y + e2.y) * 0.5f};
            }
        }
        out = e1;
        return true;
    };
    for (size_t i = 0; i < polylines.size(); ++i) {
        auto& pts = polylines[i].points;
        if (pts.size() < 2)
            continue;
        FloatPoint e;
        if (!PointNearOtherPolyline(int32_t(i), pts.back().x, pts.back().y, 1.0f) &&
            extension(pts, int64_t(pts.size()) - 1, -1, e))
            pts.push_back(e);
        if (!PointNearOtherPolyline(int32_t(i), pts.front().x, pts.front().y, 1.0f) &&
            extension(pts, 0, 1, e))
            pts.insert(pts.begin(), e);
    }
}

// Chaining comes first because it matches exact end points, and lengthening last because it moves
// them.
void VoronoiBuilder::FinishPolylines() {
    ChainPolylines();
    std::vector<VoronoiPolyline> kept;
    for (size_t i = 0; i < polylines.size(); ++i)
        if (alive_[i] && !polylines[i].points.empty())
            kept.push_back(std::move(polylines[i]));
    polylines.swap(kept);
    // Compacting has shifted the indices, so both lookups are stale from here on.
    ends_.clear();
    alive_.clear();
    ThinPolylines();
    LengthenEnds();
}

// The outline is not copied; it must stay valid until the call returns.
bool VoronoiBuilder::Build(const IntPoint32* outline, int32_t count) {
    ReleaseResult();
    outline_ = outline;
    outlineCount_ = outline != nullptr ? std::max(count, 0) : 0;
    LoadSites();
    if (sites_.size() < 3)
        return false;
    std::vector<int32_t> xy;
    xy.reserve(sites_.size() * 2);
    for (const Site& s : sites_)
        xy.insert(xy.end(), {s.x, s.y});
    const auto tri = DelaunayTriangulate(xy, int32_t(sites_.size()), 2, -1);
    if (!tri)
        return false;
    // Each interior Delaunay edge is dual to one bounded Voronoi edge between the circumcentres
    // of its two triangles; hull edges give unbounded edges, which are never output.
    const size_t triangles = tri->size() / 3;
    std::vector<FloatPoint> centres(triangles);
    std::unordered_map<uint64_t, int32_t> owner;
    owner.reserve(triangles * 3);
    for (size_t t = 0; t < triangles; ++t) {
        const int32_t* v = tri->data() + t * 3;
        const Site &a = sites_[size_t(v[0])], &b = sites_[size_t(v[1])], &c = sites_[size_t(v[2])];
        centres[t] = Circumcentre(a.x, a.y, b.x, b.y, c.x, c.y);
        // Files a triangle under its three directed edges: corners 2, 5, 7 give 2->5, 5->7 and
        // 7->2. With a common winding, the neighbour across u->w is found under w->u.
        for (int i = 0; i < 3; ++i)
            owner[(uint64_t(uint32_t(v[i])) << 32) | uint32_t(v[(i + 1) % 3])] = int32_t(t);
    }
    for (size_t t = 0; t < triangles; ++t) {
        // The stop flag is polled at the first triangle and then once per 65536, and a stop
        // discards the segments gathered so far.
        if ((t & 0xFFFF) == 0 && GlobalStopFlag.load(std::memory_order_relaxed)) {
            polylines.clear();
            return false;
        }
        const int32_t* v = tri->data() + t * 3;
        for (int i = 0; i < 3; ++i) {
            const int32_t u = v[i], w = v[(i + 1) % 3];
            if (u > w)
                continue; // each undirected edge once, from the triangle holding u -> w with u < w
            const auto other = owner.find((uint64_t(uint32_t(w)) << 32) | uint32_t(u));
            if (other == owner.end())
                continue;
            const Site &su = sites_[size_t(u)], &sw = sites_[size_t(w)];
            const int32_t lu = LabelOf(su.x, su.y), lw = LabelOf(sw.x, sw.y);
            // Two sites of one outline have equal labels, so the edge between them separates
            // nothing.
            if (lu == 0 || lu == lw)
                continue;
            const FloatPoint p1 = centres[t], p2 = centres[size_t(other->second)];
            if (p1.x == p2.x && p1.y == p2.y)
                continue; // cocircular sites: no length
            if (ClipSegment(p1.x, p1.y, p2.x, p2.y))
                AddSegment(p1.x, p1.y, p2.x, p2.y);
        }
    }
    FinishPolylines();
    sites_.clear();
    labels_.clear();
    return true;
}
