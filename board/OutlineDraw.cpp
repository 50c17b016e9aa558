// Drawing of the traced outlines: thin lines in the contour colours for raster plots, tool-wide
// strokes with a thin centre line for tool-path plots, and optionally their straight stretches.
#include "base/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

using layer::RoundPixel;

// Stores the rectangle with its corners in either order and grown by a margin, which DrawOutline
// tests outline bounds against; null turns clipping off. With ScaleX 1 a raster plot grows by 2 +
// 2 = 4. A tool-path plot with RasterDpi 1000 adds floor(126 + 2.5) = 128 for its wide strokes,
// giving 132.
void PlotContext::SetClipRect(const int32_t* rect) {
    if (rect == nullptr) {
        clipEnabled = 0;
        return;
    }
    double m = std::floor(2.0 * view.ScaleX + 0.5) + 2.0;
    if (mode != kPlotRaster)
        m = std::trunc(m + std::floor(view.ScaleX * (view.RasterDpi * 0.125 + 1.0) + 2.0 + 0.5));
    const auto grow = static_cast<int32_t>(std::clamp(m, 0.0, 1e9));
    clipEnabled = 1;
    clipRect[0] = std::min(rect[0], rect[2]) - grow;
    clipRect[1] = std::min(rect[1], rect[3]) - grow;
    clipRect[2] = std::max(rect[0], rect[2]) + grow;
    clipRect[3] = std::max(rect[1], rect[3]) + grow;
    // An extended desk turns the test off again, though clipRect stays filled in.
    if (ExtendedDeskHeight != 0.0)
        clipEnabled = 0;
}

// Holds the list's lock over the whole walk, so the index and key stay valid, and passes false so
// that DrawOutline does not take it a second time.
void PlotContext::DrawOutlines() {
    if (!layer::Holds<TracedOutline>(outlines.get()))
        return;
    SetPenColor(mode != kPlotRaster ? 0x0000FF : 0x00FFFF);
    SetBrushColor(0xFF0000);
    outlines->Lock();
    for (int32_t i = 0; i < outlines->Count(); ++i)
        DrawOutline(outlines.get(), outlines->KeyAt(i), false);
    outlines->Unlock();
}

// Returns false only when the outline is missing, empty or outside the clip rectangle. True does
// not mean that something was drawn, since the view flags may select nothing.
bool PlotContext::DrawOutline(KeyedArray* list, uint64_t key, bool lock) {
    if (!layer::Holds<TracedOutline>(list))
        return false;
    if (lock)
        list->Lock();
    TracedOutline o;
    const bool found = list->Lookup(key, &o) != 0;
    if (lock)
        list->Unlock();
    if (!found || o.count <= 0 || o.points == nullptr)
        return false;
    if (clipEnabled && !layer::BoxesOverlap(o.minX, o.minY, o.maxX, o.maxY, clipRect[0], clipRect[1],
                                            clipRect[2], clipRect[3]))
        return false;

    std::vector<ScreenPoint> screen;
    screen.reserve(static_cast<size_t>(o.count) + 2);
    // Neighbouring points that land on the same screen pixel are kept once, which shortens the
    // polyline a lot when zoomed out.
    auto add = [&](int32_t i) {
        const ScreenPoint p = Place(o.points[2 * i], o.points[2 * i + 1]);
        if (screen.empty() || !(screen.back() == p))
            screen.push_back(p);
    };
    for (int32_t i = 0; i < o.count; ++i)
        add(i);
    // Tracing counts ends one pixel apart as closed, so the gap back to the first point has to be
    // drawn here.
    if (o.closed)
        screen.push_back(Place(o.points[0], o.points[1]));
    const auto n = static_cast<int32_t>(screen.size());

    const uint32_t flags = view.ViewMode;
    const bool toolPath = mode != kPlotRaster;
    if (toolPath && (flags & kViewToolPaths)) {
        const bool desk = (flags & kViewToolPathsDeskColour) != 0;
        SetPenWidth(PenFor(toolDiameter));
        if (desk)
            SetPenColor(ColorMapColour("Desktop"));
        else
            SetPenColor(ColorMapColour(o.closed     ? "Tool path 1"
                                       : o.oriented ? "Tool path 2"
                                                    : "Tool path 3"));
        // The tool-wide stroke goes first, because the thin centre line drawn after it would
        // otherwise be covered. In the desktop colour there is no centre line.
        DrawClippedOutline(screen.data(), n);
        if (!desk) {
            SetPenWidth(0);
            SetPenColor(ColorMapColour("Contour 3"));
            DrawClippedOutline(screen.data(), n);
        }
    } else if (!toolPath && (flags & kViewRasterOutlines)) {
        SetPenWidth(0);
        SetPenColor(ColorMapColour(o.closed ? "Contour 1" : "Contour 2"));
        DrawClippedOutline(screen.data(), n);
    }
    if (flags & (toolPath ? kViewToolPathCornerSplit : kViewOutlineCornerSplit)) {
        SetPenWidth(0);
        SetPenColor(ColorMapColour(toolPath ? "Contour 4" : "Contour 5"));
        SplitOutlineCorners(list, key, lock);
    }
    return true;
}

void PlotContext::DrawClippedOutline(const ScreenPoint* points, int32_t count) {
    if (canvas == nullptr || points == nullptr || count < 2)
        return;
    // Whatever the polyline buffer holds is drawn first, so the order on the canvas stays.
    PolylineBuffer::FlushContinue();
    // The margin keeps strokes whose centre lies outside the canvas but whose width reaches into
    // it. With ScaleX 0.5 it is 2 + 2 = 4; a tool-path plot with RouteToolDots 40 adds floor(21.5)
    // = 21, giving 25.
    double l = std::floor(4.0 * view.ScaleX + 0.5) + 2.0;
    if (mode != kPlotRaster)
        l += std::floor(view.ScaleX * view.RouteToolDots + 1.0 + 0.5);
    const auto m = static_cast<int32_t>(std::clamp(l, 0.0, 1e8));
    ScreenRect box = canvas->ClipBox();
    box.left -= m;
    box.top -= m;
    box.right += 2 * m;
    box.bottom += 2 * m;
    DrawScreenPolylineInside(canvas, points, count, box);
}

void PlotContext::DrawOutlineStretch(const int32_t* from, const int32_t* to) {
    const ScreenPoint a = Place(from[0], from[1]);
    const ScreenPoint b = Place(to[0], to[1]);
    SetPenColor(0x0000FF);
    PolylineBuffer::MoveTo(a.x, a.y);
    PolylineBuffer::LineTo(b.x, b.y);
}

// Walks the points once, with e the start of the current stretch, f the candidate corner and g the
// point after it, and draws a line from corner to corner. The caller passes lock as false when it
// already holds the list's lock.
void PlotContext::SplitOutlineCorners(KeyedArray* list, uint64_t key, bool lock) {
    if (!layer::Holds<TracedOutline>(list))
        return;
    if (lock)
        list->Lock();
    TracedOutline o;
    const bool found = list->Lookup(key, &o) != 0;
    if (found && o.count >= 2 && o.points != nullptr) {
        segmentPoints = o.points;
        const int32_t n = o.count;
        SetPenColor(o.closed ? 0x0000FF : 0x000080);
        const int32_t* p = o.points;
        auto X = [&](int32_t i) { return static_cast<double>(p[2 * i]); };
        auto Y = [&](int32_t i) { return static_cast<double>(p[2 * i + 1]); };
        int32_t e = 0;
        int32_t f = 1;
        // Corners where the triangle of the stretch's start, the candidate and the next point is
        // more than a pixel's worth of area; the last stretch ends at the last point.
        for (int32_t g = 2; g < n; ++g) {
            // Twice the signed triangle area, weighted by the number of steps in the stretch, so a
            // bend after a long straight counts for more. From (0,0) to (1,0) and on to (2,1)
            // gives 1 and is passed over; from (0,0) over two steps to (2,0) and on to (3,1) gives
            // 2 * 2 = 4, a corner.
            const double c = (X(e) * (Y(f) - Y(g)) + X(f) * (Y(g) - Y(e)) + X(g) * (Y(e) - Y(f))) * (f - e);
            if (std::fabs(c) > 3.0) {
                if (f - e >= 1)
                    DrawOutlineStretch(p + 2 * e, p + 2 * f);
                e = f;
            }
            f = g;
        }
        DrawOutlineStretch(p + 2 * e, p + 2 * f);
        segmentPoints = nullptr;
    }
    if (lock)
        list->Unlock();
}

bool OffsetCorner(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                  double& outX, double& outY) {
    constexpr double kOffset = 12.5;
    auto normal = [](double ax, double ay, double bx, double by, double& nx, double& ny) {
        const double dx = bx - ax;
        const double dy = by - ay;
        const double len = std::hypot(dx, dy);
        if (len == 0) {
            nx = ny = 0;
            return;
        }
        nx = -dy / len * kOffset;
        ny = dx / len * kOffset;
    };
    double n1x, n1y, n2x, n2y;
    normal(x1, y1, x2, y2, n1x, n1y);
    normal(x3, y3, x4, y4, n2x, n2y);
    const double ax = x1 + n1x, ay = y1 + n1y;
    const double dx1 = x2 - x1, dy1 = y2 - y1;
    const double bx = x3 + n2x, by = y3 + n2y;
    const double dx2 = x4 - x3, dy2 = y4 - y3;
    const double den = dx1 * dy2 - dy1 * dx2;
    if (std::fabs(den) < 1e-12) { // parallel: the start of the second line, moved
        outX = bx;
        outY = by;
        return true;
    }
    const double t = ((bx - ax) * dy2 - (by - ay) * dx2) / den;
    outX = ax + t * dx1;
    outY = ay + t * dy1;
    return true;
}

// Moves the point 50 along (dy, -dx), the opposite side from OffsetCorner's normal. Only the
// line's direction matters, not its place: along (0,0)-(10,0) the point's y drops by 50. A line of
// no length leaves the point as it is.
bool OffsetPoint(double px, double py, double x1, double y1, double x2, double y2, double& outX,
                 double& outY) {
    constexpr double kOffset = 50.0;
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double len = std::hypot(dx, dy);
    outX = px;
    outY = py;
    if (len == 0)
        return true;
    outX = px + dy / len * kOffset;
    outY = py - dx / len * kOffset;
    return true;
}
