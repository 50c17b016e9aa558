/*
 * Draws flashed shapes: regular polygons, free outlines, thermal rings with cut gaps, and
 * concentric rings with a cross. Corner points are worked out in plot coordinates, turned into
 * screen points by S and filled through FillScreenPolygon, while rings go to PolylineBuffer as
 * arcs whose pen width is the ring's thickness. Pen, brush and PolylineBuffer are shared state, so
 * each drawer selects its pen before it adds the arcs that use it.
 */
#include "base/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "formats/PlotPrimitive.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kPoisonedColour = 0x1FFFFFFF; // no colour has it: the next change is carried out

// Local (u, v) of a bar turned by a and placed at the centre.
ScreenPoint BarCorner(const PlotContext& plot, double cx, double cy, double u, double v, double a) {
    if (a == 0.0)
        return plot.S(cx + u, cy + v);
    const double c = std::cos(a);
    const double s = std::sin(a);
    // A positive angle turns the bar from +u towards -v: at 90 degrees the point (1, 0) lands on
    // (0, -1).
    return plot.S(cx + u * c + v * s, cy + v * c - u * s);
}

void FillBar(const PlotContext& plot, bool clear, uint32_t colour, double cx, double cy, const double (&u)[4],
             const double (&v)[4], double a) {
    ScreenPoint pts[5];
    for (int j = 0; j < 4; ++j)
        pts[j] = BarCorner(plot, cx, cy, u[j], v[j], a);
    pts[4] = pts[0];
    FillScreenPolygon(clear, colour, ColorMapColour("Desktop"), pts, 5);
}

void FullCircle(const PlotContext& plot, double cx, double cy, double r) {
    double sx, sy, ex, ey;
    plot.Sd(cx + r, cy, sx, sy);
    plot.Sd(cx, cy, ex, ey);
    PolylineBuffer::AddArc(sx, sy, sx, sy, ex, ey, false);
}

void FillRegularPolygon(const PlotContext& plot, const PlotPrimitive& p, double cx, double cy) {
    if (p.count <= 0)
        return;
    const int32_t m = std::min(p.count, 100);
    // radius is used as a diameter: 40 puts the corners 20 from the centre, and values below 1 are
    // raised so that the distance is at least 0.5.
    const double r = std::max(1.0, p.radius) / 2.0;
    ScreenPoint pts[101];
    for (int32_t j = 0; j < m; ++j) {
        // p.angle counts as radians here, whereas the thermal and moire drawers convert theirs
        // from degrees. With count 4 and angle 0 the corners sit at 0, 90, 180 and 270 degrees.
        const double t = j * 2.0 * kPi / m - p.angle;
        pts[j] = plot.S(cx + std::cos(t) * r, cy + std::sin(t) * r);
    }
    pts[m] = pts[0];
    FillScreenPolygon(p.clear != 0, plot.FlashColour(), ColorMapColour("Desktop"), pts, m + 1);
}

} // namespace

void FillScreenPolygon(bool clear, uint32_t fillColour, uint32_t clearColour, const ScreenPoint* points,
                       int32_t n) {
    if (!clear) {
        SetBrushColor(fillColour);
        SetPenWidth(0);
        SetPenColor(fillColour);
    } else if (MergePenMode) {
        SetBrushColor(fillColour);
        SetPenWidth(0);
        SetPenColor(clearColour);
        PolylineBuffer::FlushContinue(); // what is pending is drawn before the XOR starts
        PolylineBuffer::cache.penColor = kPoisonedColour;
        PolylineBuffer::cache.brushColor = kPoisonedColour;
        if (CurrentCanvas() != nullptr)
            CurrentCanvas()->SetRasterOp(RasterOp::Xor);
    } else {
        SetBrushColor(clearColour);
        SetPenWidth(0);
        SetPenColor(clearColour);
    }
    Canvas* const canvas = CurrentCanvas();
    // The fill must come without an outline, so the pen style is cleared for this one polygon and
    // the canvas's own style is put back for the strokes that follow.
    const PenStyle before = canvas != nullptr ? canvas->GetPenStyle() : PenStyle::Solid;
    SetPenStyle(PenStyle::Clear);
    DrawScreenPolygon(canvas, points, n);
    SetPenStyle(before);
}

int32_t PlotContext::PenForScale(double size, double scale) const {
    // Rounds to the nearest pixel, halves up: size 10 at scale 0.25 gives floor(3.0) = 3. Size 1
    // gives 0, the width that the thin-line view forces on all pens.
    auto width = static_cast<int32_t>(std::floor(size * scale + 0.5));
    if (width != 0 && (LiveViewState.ViewMode & kViewThinLines))
        width = 0;
    return std::max(width, 0);
}

int32_t PlotContext::PenFor(double size) const {
    return PenForScale(size, view.PixelsPerDot);
}

void PlotContext::DrawDot(double x, double y) const {
    const ScreenPoint p = S(x, y);
    PolylineBuffer::MoveTo(p.x, p.y);
    PolylineBuffer::LineTo(p.x, p.y);
}

uint32_t PlotContext::FlashColour() const {
    return altColours ? AltColourSet[1]
                      : FlashColours[static_cast<size_t>(view.SideShown) % FlashColours.size()];
}

void PlotContext::SelectFillColours(bool clear, bool flash) const {
    if (clear) {
        const uint32_t desk = ColorMapColour("Desktop");
        SetBrushColor(desk);
        SetPenColor(desk);
        return;
    }
    const size_t slot = static_cast<size_t>(view.SideShown);
    const uint32_t colour =
        flash ? FlashColours[slot % FlashColours.size()] : StrokeColours[slot % StrokeColours.size()];
    SetPenColor(colour);
    SetBrushColor(colour);
}

void PlotContext::DrawPolygonFlash(const PlotPrimitive& p) const {
    FillRegularPolygon(*this, p, p.x, p.y);
}

void PlotContext::DrawOffsetPolygonFlash(const PlotPrimitive& p) const {
    FillRegularPolygon(*this, p, p.x + p.offsetX, p.y + p.offsetY);
}

void PlotContext::DrawOutlineFlash(const PlotPrimitive& p) const {
    if (p.vertices == nullptr || p.vertexCount <= 0)
        return;
    // Vertices past 1024 are dropped, and the closing edge then runs from the last one kept back
    // to the first.
    const int32_t m = std::min(p.vertexCount, 1024);
    std::vector<ScreenPoint> pts(static_cast<size_t>(m) + 1);
    for (int32_t j = 0; j < m; ++j)
        pts[j] = S(p.x + p.vertices[2 * j], p.y + p.vertices[2 * j + 1]);
    pts[m] = pts[0];
    FillScreenPolygon(p.clear != 0, FlashColour(), ColorMapColour("Desktop"), pts.data(), m + 1);
}

void PlotContext::DrawThermalFlash(const PlotPrimitive& p) const {
    const uint32_t c = FlashColour();
    const double cx = p.x + p.offsetX;
    const double cy = p.y + p.offsetY;
    SetPenColor(c);
    SetPenWidth(PenForScale(p.holeY, view.ScaleX));
    // holeY is the ring's thickness and radius its outer diameter: with 20 and 100, a pen 20 wide
    // on a circle of radius 40 covers 30 to 50.
    FullCircle(*this, cx, cy, (p.radius - p.holeY) / 2.0);
    double a0 = p.angle * kPi / 180.0;
    if (rotated)
        a0 += rotAngle;
    SetPenWidth(0);
    const double g = p.cornerX[0];
    const double r = p.radius / 2.0;
    // Each bar reaches only from the centre to the outer edge, so four quarter turns are needed to
    // cut the gaps. The ring has to come first.
    const double u[4] = {0, r, r, 0};
    const double v[4] = {-g / 2, -g / 2, g / 2, g / 2};
    for (int i = 0; i < 4; ++i)
        FillBar(*this, true, c, cx, cy, u, v, a0 + i * kPi / 2.0);
}

void PlotContext::DrawMoireFlash(const PlotPrimitive& p) const {
    const uint32_t c = FlashColour();
    const double cx = p.x + p.offsetX;
    const double cy = p.y + p.offsetY;
    if (p.count > 0) {
        // r follows the middle of the stroke. With radius 100, holeX 10, holeY 5 and count 3 the
        // rings lie at 45, 30 and 15; a negative r ends them early.
        double r = (p.radius - p.holeX) / 2.0;
        for (int32_t ring = 0; ring < p.count && r >= 0; ++ring) {
            SetPenColor(c);
            SetPenWidth(PenForScale(p.holeX, view.ScaleX));
            FullCircle(*this, cx, cy, r);
            r -= p.holeX + p.holeY;
        }
    }
    double a0 = p.angle * kPi / 180.0;
    if (rotated)
        a0 += rotAngle;
    SetPenWidth(0);
    const double l = p.cornerY[0] / 2.0;
    const double t = p.cornerX[0] / 2.0;
    const double u[4] = {-l, l, l, -l};
    const double v[4] = {-t, -t, t, t};
    for (int i = 0; i < 2; ++i)
        FillBar(*this, false, c, cx, cy, u, v, a0 + i * kPi / 2.0);
}
