/*
 * Fills polygons in 1-bit or byte rasters row by row and tests points against polygons. The fill
 * keeps a list of the edges that cross the current row, sorted by x, and paints between successive
 * pairs, which gives the even-odd rule. All painting ends in one span routine that clips to the
 * raster, so polygons may reach beyond it. The variant with boundary additionally draws each edge
 * pixel by pixel. The point tests count edge crossings along a ray and need no raster.
 */
#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Serves two sorts: by starting row for the waiting edges, and by x alone for the active ones,
// whose y0 has been set to 0.
int CompareFillEdges(const FillEdge& a, const FillEdge& b) {
    if (a.y0 != b.y0)
        return a.y0 < b.y0 ? -1 : 1;
    if (a.x != b.x)
        return a.x < b.x ? -1 : 1;
    return 0;
}

// Both ends are inclusive, and the parts outside the raster are cut off here.
void FillSpan(int32_t x0, int32_t x1, int32_t y, const PolygonFillTarget& t) {
    if (y < 0 || y >= t.height)
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, t.width - 1);
    if (x1 < x0)
        return;
    uint8_t* row = t.bits + int64_t(y) * t.stride;
    if (!t.oneBit) {
        std::fill(row + x0, row + x1 + 1, t.fillValue);
        return;
    }
    for (int32_t x = x0; x <= x1;) {
        // Whole bytes are written only where eight pixels remain from a byte boundary. For 6 to
        // 17, pixels 6 and 7 are set singly, 8 to 15 as one byte, then 16 and 17 singly.
        if ((x & 7) == 0 && x + 7 <= x1) {
            row[x >> 3] = 0xFF;
            x += 8;
        } else {
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            ++x;
        }
    }
}

void FillPolygon(int32_t count, const IntPoint32* points, const PolygonFillTarget& target) {
    if (count < 3 || !points || !target.bits)
        return;
    std::vector<FillEdge> edges;
    edges.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const IntPoint32 a = points[i];
        const IntPoint32 b = points[i + 1 == count ? 0 : i + 1];
        // A horizontal edge has no slope per row, and its neighbours already bound the rows it
        // touches.
        if (a.y == b.y)
            continue;
        const IntPoint32 lo = a.y < b.y ? a : b;
        const IntPoint32 hi = a.y < b.y ? b : a;
        edges.push_back({lo.x, lo.y, hi.x, hi.y, double(lo.x), double(hi.x - lo.x) / double(hi.y - lo.y)});
    }
    if (edges.empty())
        return;
    const auto less = [](const FillEdge& a, const FillEdge& b) { return CompareFillEdges(a, b) < 0; };
    std::sort(edges.begin(), edges.end(), less);
    std::vector<FillEdge> active;
    size_t next = 0;
    int64_t y = edges.front().y0;
    while (next < edges.size() || !active.empty()) {
        // Rows past the raster cannot be drawn; nothing later can either.
        if (y >= target.height)
            break;
        // y moves by one row or jumps to the next starting row, so no waiting edge is passed over
        // and equality is enough.
        while (next < edges.size() && edges[next].y0 == y) {
            FillEdge e = edges[next++];
            e.y0 = 0;
            active.push_back(e);
        }
        // Sorted again for each row because edges may cross, and removal below disturbs the order.
        std::sort(active.begin(), active.end(), less);
        for (size_t i = 0; i + 1 < active.size(); i += 2) {
            if (y < 0)
                break;
            double xl, xr;
            if (target.withBoundary) {
                xl = std::floor(active[i].x);
                // Includes the pixel under the right edge. A rectangle with x from 2 to 6 paints 2
                // to 6 here, but 2 to 5 in the plain mode.
                xr = std::floor(active[i + 1].x) + 1;
            } else {
                xl = std::trunc(active[i].x);
                xr = std::trunc(active[i + 1].x);
            }
            if (xr > xl) {
                // Clamped while still double, because converting an out-of-range value to int32_t
                // is undefined. The limits -1 and width are just off the raster, so FillSpan still
                // drops what lies outside.
                const double lo = std::clamp(xl, -1.0, double(target.width));
                const double hi = std::clamp(xr - 1, -1.0, double(target.width));
                FillSpan(int32_t(lo), int32_t(hi), int32_t(y), target);
            }
        }
        ++y;
        for (size_t i = 0; i < active.size();) {
            // An edge is retired before its end row is painted, so a shared vertex is not counted
            // twice. The index stays put because the last edge has moved into this slot.
            if (active[i].y1 == y) {
                active[i] = active.back();
                active.pop_back();
                continue;
            }
            active[i].x += active[i].dxPerRow;
            ++i;
        }
        // Skip empty rows quickly when nothing is active.
        if (active.empty() && next < edges.size() && edges[next].y0 > y)
            y = edges[next].y0;
    }
}

bool FillPolygonBytes(uint8_t* bits, int32_t stride, int32_t width, int32_t height, const IntPoint32* points,
                      int32_t count, int oneBit, int fillFlag) {
    const PolygonFillTarget t{
        uint8_t(oneBit ? 1 : 0), uint8_t(fillFlag ? 1 : 0), bits, stride, width, height};
    FillPolygon(count, points, t);
    return true;
}

bool FillPolygonBits(uint8_t* bits, int32_t stride, int32_t width, int32_t height, const IntPoint32* points,
                     int32_t count) {
    return FillPolygonBytes(bits, stride, width, height, points, count, 1, 1);
}

namespace {
// The pixels of the segment a-b, clipped to the raster before stepping.
void DrawEdge(IntPoint32 a, IntPoint32 b, const PolygonFillTarget& t) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    double t0 = 0, t1 = 1;
    // Keeps the part of the segment inside [-1, width] x [-1, height].
    auto clip = [&](double p, double q) {
        // A segment parallel to this border is either wholly inside or wholly outside it.
        if (p == 0)
            return q >= 0;
        const double r = q / p;
        // Negative p means the segment enters across this border, so the start moves up. From x
        // -11 to 9 at the left border, p is -20 and q is -10, giving t0 = 0.5, which is x = -1.
        if (p < 0) {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!clip(-dx, a.x + 1.0) || !clip(dx, double(t.width) - a.x) || !clip(-dy, a.y + 1.0) ||
        !clip(dy, double(t.height) - a.y))
        return;
    const int64_t n = LineSteps(a.x, a.y, b.x, b.y);
    // One step of slack each way: the fixed-point minor axis may trail the exact line.
    const int64_t first = std::max<int64_t>(0, int64_t(std::floor(t0 * double(n))) - 1);
    const int64_t last = std::min<int64_t>(n, int64_t(std::ceil(t1 * double(n))) + 1);
    StepLinePixels(a.x, a.y, b.x, b.y, first, last, [&t](int32_t x, int32_t y) { FillSpan(x, x, y, t); });
}
} // namespace

bool FillPolygonBitsWithBoundary(uint8_t* bits, int32_t stride, int32_t width, int32_t height,
                                 const IntPoint32* points, int32_t count) {
    if (count < 2 || !points || !bits)
        return true;
    PolygonFillTarget t{1, 1, bits, stride, width, height};
    t.withBoundary = 1;
    FillPolygon(count, points, t);
    // Adds what the row fill leaves out: horizontal edges, end rows and the long runs of shallow
    // edges. With two points the fill does nothing and just the segment appears.
    for (int32_t i = 0; i < count; ++i)
        DrawEdge(points[i], points[i + 1 == count ? 0 : i + 1], t);
    return true;
}

// Returns 1 inside, 0 outside and -1 on the boundary, by flipping c at each edge that crosses the
// ray from r towards larger x.
int32_t PointInPolygon(FloatPoint r, const FloatPoint* p, int32_t count) {
    if (count < 3 || !p)
        return 0;
    int32_t c = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = i + 1 == count ? 0 : i + 1;
        if (p[j].y == r.y) {
            if (p[j].x == r.x)
                return -1;
            if (p[i].y == r.y && ((p[j].x > r.x) == (p[i].x < r.x)))
                return -1;
        }
        // A vertex level with r counts as not below it, so a ray through a vertex is not counted
        // once too often.
        if ((p[i].y < r.y) == (p[j].y < r.y))
            continue;
        bool determinant = false;
        if (p[i].x >= r.x) {
            if (p[j].x > r.x)
                c = 1 - c;
            else
                determinant = true;
        } else if (p[j].x > r.x) {
            determinant = true;
        }
        // The edge ends lie on both sides of r in x, so the sign of the cross product, read with
        // the edge's direction in y, tells whether the crossing is to the right.
        if (determinant) {
            const double d =
                double(p[i].x - r.x) * double(p[j].y - r.y) - double(p[j].x - r.x) * double(p[i].y - r.y);
            if (d == 0)
                return -1;
            if ((d > 0) == (p[j].y > p[i].y))
                c = 1 - c;
        }
    }
    return c;
}

int32_t PointInIntPolygon(const IntPoint32* points, int32_t count, float x, float y) {
    if (count < 3 || !points)
        return 0;
    int32_t c = 0;
    // Starting from the last vertex makes the closing edge the first one tested.
    FloatPoint p{float(points[count - 1].x), float(points[count - 1].y)};
    for (int32_t i = 0; i < count; ++i) {
        const FloatPoint q{float(points[i].x), float(points[i].y)};
        // True when x is above the smaller end and at most the larger, which leaves out vertical
        // edges and counts a shared vertex once.
        if ((x > q.x) == (p.x >= x)) {
            const FloatPoint l = p.x < q.x ? p : q;
            const FloatPoint r = p.x < q.x ? q : p;
            // Counts edges whose y at x is greater than the point's. In a square from 0 to 4,
            // (2,0) gives 1 but (2,4) gives 0, so boundary points have no result of their own.
            if ((x - l.x) * (r.y - l.y) > (r.x - l.x) * (y - l.y))
                c = 1 - c;
        }
        p = q;
    }
    return c;
}
