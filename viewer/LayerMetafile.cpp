/*
 * Records a plot's primitives as black and white polygons and polylines in page units, and replays
 * such a page through a QPainter. Recording runs between BeginLayerMetafile and EndLayerMetafile:
 * the render loop transforms each primitive, collects region outlines into a contour, and sends
 * everything else to shape functions that draw through PageWriter. PageWriter converts dots to
 * page units and appends to the page held in the shared recorder. Ending the recording moves that
 * page to LastLayerMetafile. Since clear areas are painted in the opposite colour rather than cut
 * out, the order of shapes must be kept.
 */
#include "viewer/LayerMetafile.h"

#include "base/KeyedArray.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/ViewState.h"
#include "formats/PlotPrimitive.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

bool LayerMetafileNegative = false;
bool LayerMetafileMirror = false;
std::unique_ptr<LayerMetafile> LastLayerMetafile;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int32_t kMaxArcSegments = 499;

// The page under construction and the pen the drawing operations use.
struct RecorderState {
    // Set only between begin and end; while it is null the drawing calls do nothing.
    std::unique_ptr<LayerMetafile> page;
    double penUnitsPerInch = kMetafileUnitsPerInch;
};
RecorderState Recorder;

uint32_t ColourOf(bool dark) {
    // The negative setting swaps both colours: dark becomes white and clear becomes black.
    return dark != LayerMetafileNegative ? kBlack : kWhite;
}

int64_t RoundHalfUp(double v) {
    return static_cast<int64_t>(std::floor(v + 0.5));
}

int32_t ClampUnits(int64_t v) {
    // The limit leaves headroom for Grow, which widens bounds by half a pen: 2,000,000,000 plus at
    // most 50,000,000 still fits in 32 bits.
    return static_cast<int32_t>(std::clamp<int64_t>(v, -2000000000, 2000000000));
}

// Layer dots of one plot to page units, and the pen of the current shape.
class PageWriter {
public:
    // Positions scale by the plot's own resolution, pen widths by the live view's, each with a
    // fallback when it is not positive. The plot is held by reference and must outlive the writer.
    explicit PageWriter(const PlotContext& plot)
        : plot_(plot), dpi_(plot.view.RasterDpi > 0 ? plot.view.RasterDpi : 1000.0),
          penDpi_(LiveViewState.RasterDpi > 0 ? LiveViewState.RasterDpi : dpi_) {}

    double Dpi() const { return dpi_; }

    // Shifts, extents and world offsets are in dots, the desk height in inches. Y is flipped
    // against that height: at 1000 dpi, with a 10 inch desk and no shifts, extents or offsets, y =
    // 2500 gives 7.5 inches plus the margin and the reference.
    QPoint Units(double x, double y) const {
        const double sx = x + plot_.shiftX;
        const double sy = y + plot_.shiftY;
        const double xIn = (sx + plot_.extentX + plot_.view.WorldOffsetX) / dpi_;
        const double yIn =
            DeskMarginBottom + DeskYReference +
            (plot_.view.DeskHeight * dpi_ - sy - plot_.extentY - plot_.view.WorldOffsetY) / dpi_;
        int64_t ux = RoundHalfUp(xIn * kMetafileUnitsPerInch);
        int64_t uy = RoundHalfUp(yIn * kMetafileUnitsPerInch);
        // Only Y changes sign, so a mirrored page can lie at negative coordinates; Play copes by
        // subtracting the top bound.
        if (LayerMetafileMirror)
            uy = -uy;
        return {ClampUnits(ux), ClampUnits(uy)};
    }

    int32_t PenUnits(double widthDots) const {
        // Negative widths count as zero, and the result is at least one unit, so a zero-width
        // stroke still leaves a mark.
        const int64_t w = RoundHalfUp(std::max(widthDots, 0.0) / penDpi_ * Recorder.penUnitsPerInch);
        return static_cast<int32_t>(std::clamp<int64_t>(w, 1, 100000000));
    }

    void Line(bool dark, double widthDots, double x1, double y1, double x2, double y2) const {
        if (Recorder.page)
            Recorder.page->AddPolyline(ColourOf(dark), PenUnits(widthDots), {Units(x1, y1), Units(x2, y2)});
    }
    // A line with equal ends, which Play recognises and paints as a filled circle.
    void Dot(bool dark, double widthDots, double x, double y) const { Line(dark, widthDots, x, y, x, y); }

    // Points as x, y pairs of layer dots.
    void Polygon(bool dark, const std::vector<double>& xy) const {
        if (!Recorder.page || xy.size() < 4)
            return;
        std::vector<QPoint> pts;
        pts.reserve(xy.size() / 2);
        for (size_t i = 0; i + 1 < xy.size(); i += 2)
            pts.push_back(Units(xy[i], xy[i + 1]));
        Recorder.page->AddPolygon(ColourOf(dark), std::move(pts));
    }

    // A stand-alone arc from the end point round to the start point, counter-clockwise on the page's
    // desk (Y up); equal points give a full circle. Layer dots in.
    void Arc(bool dark, double widthDots, double ex, double ey, double sx, double sy, double cx,
             double cy) const {
        if (!Recorder.page)
            return;
        // The geometry in desk orientation (Y up) so the sweep turns the way the desk does.
        const double dex = ex - cx, dey = cy - ey, dsx = sx - cx, dsy = cy - sy;
        double r, aEnd, aStart;
        // Exact equality selects the full circle; FullCircle relies on it by passing one point
        // twice.
        if (ex == sx && ey == sy) {
            r = std::hypot(dex, dey) / dpi_;
            if (r < 0.000001) {
                Dot(dark, widthDots, cx, cy);
                return;
            }
            aEnd = 0;
            aStart = 2 * kPi;
        } else {
            // The two ends may lie at slightly different distances from the centre, so the mean is
            // used and the drawn ends sit on that circle.
            r = (std::hypot(dex, dey) + std::hypot(dsx, dsy)) / 2.0 / dpi_;
            if (r <= 0.000001) {
                Line(dark, widthDots, ex, ey, sx, sy);
                return;
            }
            aEnd = std::atan2(dey, dex);
            aStart = std::atan2(dsy, dsx);
            if (aEnd < 0)
                aEnd += 2 * kPi;
            if (aStart < 0)
                aStart += 2 * kPi;
            // Keeps the sweep positive. With the end at 270 and the start at 90 degrees, the start
            // becomes 450 and the sweep 180.
            if (aStart <= aEnd)
                aStart += 2 * kPi;
        }
        const double sweep = aStart - aEnd;
        const double rDots = r * dpi_;
        const int32_t n = CircleSegmentCount(rDots, 0.00001 * dpi_, kMaxArcSegments);
        // The fraction of a full turn, used to scale the segment count. A fraction of 0.001 or
        // less is treated as a whole turn, so a tiny arc gets the full count.
        double f = std::fabs(sweep) / (2 * kPi);
        if (f >= 1.001)
            f -= 1;
        if (f <= 0.001)
            f = 1.0;
        // The extra three keep the count above zero, which the division below needs. A quarter
        // turn with n = 100 gives 25 + 3 = 28 chords.
        const int32_t k = static_cast<int32_t>(std::floor(f * n + 0.5)) + 3;
        const double step = sweep / k;
        std::vector<QPoint> pts;
        pts.reserve(static_cast<size_t>(k) + 1);
        for (int32_t i = 0; i <= k; ++i) {
            const double a = aEnd + step * i;
            // Back to layer dots (Y down) for the conversion.
            pts.push_back(Units(cx + rDots * std::cos(a), cy - rDots * std::sin(a)));
        }
        Recorder.page->AddPolyline(ColourOf(dark), PenUnits(widthDots), std::move(pts));
    }

    void FullCircle(bool dark, double widthDots, double cx, double cy, double radius) const {
        Arc(dark, widthDots, cx + radius, cy, cx + radius, cy, cx, cy);
    }

private:
    const PlotContext& plot_;
    double dpi_;
    double penDpi_;
};

// A point (dx, dy) from a centre turned by phi the way the flash shapes turn.
void TurnOffset(double& dx, double& dy, double phi) {
    // With Y down, a positive angle turns counter-clockwise as seen: (1, 0) turned by 90 degrees
    // becomes (0, -1).
    const double c = std::cos(phi), s = std::sin(phi);
    const double x = dx * c + dy * s;
    const double y = dy * c - dx * s;
    dx = x;
    dy = y;
}

// The rectangle (x1, y1)-(x2, y2) relative to c, turned by phi, as a closed polygon.
std::vector<double> TurnedRect(double cx, double cy, double x1, double y1, double x2, double y2, double phi) {
    const double xs[4] = {x1, x2, x2, x1};
    const double ys[4] = {y1, y1, y2, y2};
    std::vector<double> xy;
    // The fifth point repeats the first to close the outline.
    for (int i = 0; i <= 4; ++i) {
        double dx = xs[i % 4], dy = ys[i % 4];
        TurnOffset(dx, dy, phi);
        xy.push_back(cx + dx);
        xy.push_back(cy + dy);
    }
    return xy;
}

void DrawRegularPolygon(const PageWriter& w, const PlotPrimitive& p, double cx, double cy) {
    const int32_t m = std::min(p.count, 100);
    if (m < 1)
        return;
    // The radius field holds a diameter here, hence the halving; anything below one dot is raised
    // to one.
    const double r = std::max(1.0, p.radius) / 2.0;
    std::vector<double> xy;
    for (int32_t i = 0; i <= m; ++i) {
        // The modulo makes the closing point exactly equal to the first. The angle is used as
        // radians here, whereas GapAngle takes the same field in degrees.
        const double a = (i % m) * 2 * kPi / m - p.angle;
        xy.push_back(cx + r * std::cos(a));
        xy.push_back(cy + r * std::sin(a));
    }
    w.Polygon(p.clear == 0, xy);
}

double GapAngle(const PlotContext& plot, const PlotPrimitive& p) {
    double theta = p.angle * kPi / 180.0;
    if (plot.rotated)
        theta += plot.rotAngle;
    return theta;
}

// Draws a ring and then paints four clear bars over it, from the centre to the outer edge, a
// quarter turn apart. The radius field is the outer diameter and holeY the ring's width: 100 and
// 20 put the pen's centre line at 40, so the ring covers 30 to 50.
void DrawThermal(const PageWriter& w, const PlotContext& plot, const PlotPrimitive& p) {
    const double cx = p.x + p.offsetX, cy = p.y + p.offsetY;
    w.FullCircle(true, p.holeY, cx, cy, (p.radius - p.holeY) / 2.0);
    const double theta = GapAngle(plot, p);
    const double t = p.cornerX[0] / 2.0;
    for (int k = 0; k < 4; ++k)
        w.Polygon(false, TurnedRect(cx, cy, 0, -t, p.radius / 2.0, t, theta + k * kPi / 2));
}

// Draws concentric rings from the outside in, then two crossed bars. An outer diameter of 100 with
// thickness 10 and gap 5 gives centre lines at 45, 30, 15 and 0; the loop stops at the ring count
// or once the radius would be negative.
void DrawMoire(const PageWriter& w, const PlotContext& plot, const PlotPrimitive& p) {
    const double cx = p.x + p.offsetX, cy = p.y + p.offsetY;
    const double thickness = p.holeX, gap = p.holeY;
    double r = (p.radius - thickness) / 2.0;
    for (int32_t ring = 1; ring <= p.count; ++ring) {
        w.FullCircle(true, thickness, cx, cy, r);
        r -= thickness + gap;
        if (r < 0)
            break;
    }
    const double theta = GapAngle(plot, p);
    // Half length and half thickness, as the bars are centred on the target.
    const double len = p.cornerY[0] / 2.0, th = p.cornerX[0] / 2.0;
    for (int k = 0; k < 2; ++k)
        w.Polygon(true, TurnedRect(cx, cy, -len, -th, len, th, theta + k * kPi / 2));
}

// The region being collected: x, y pairs of layer dots.
struct Contour {
    // Outline points carry over between calls of AddRegionSegment until Fill paints them and
    // resets the contour.
    std::vector<double> xy;
    bool clear = false;
    bool open = false;

    void Fill(const PageWriter& w) {
        // An outline of fewer than two points is dropped without drawing.
        if (open && xy.size() >= 4)
            w.Polygon(!clear, xy);
        xy.clear();
        open = false;
    }
    // Exact comparison, so an outline closes early only when its last point repeats the first bit
    // for bit.
    bool Closed() const { return xy.size() >= 4 && xy[xy.size() - 2] == xy[0] && xy[xy.size() - 1] == xy[1]; }
    void Add(double x, double y) {
        xy.push_back(x);
        xy.push_back(y);
    }
};

// Adds one segment to the open outline and paints the outline once it closes. Lines use the
// transformed primitive; arcs need the untransformed one, because its x1 and y1 hold angles rather
// than a point.
void AddRegionSegment(Contour& contour, const PageWriter& w, const PlotContext& plot, const PlotPrimitive& p,
                      const PlotPrimitive& original) {
    // A new-polygon mark ends the previous outline even if that never returned to its start.
    if (contour.open && p.regionFlag == kRegionNewPolygon)
        contour.Fill(w);
    const bool first = !contour.open;
    if (first) {
        contour.open = true;
        // The first segment decides the polarity of the whole outline.
        contour.clear = p.clear != 0;
    }
    if (p.drawType != kDrawArc) {
        // Later lines add only their end, taking the previous point as their start.
        if (first)
            contour.Add(p.x, p.y);
        contour.Add(p.x1, p.y1);
        if (contour.Closed())
            contour.Fill(w);
        return;
    }
    // Points from the untransformed arc, turned with the layer afterwards.
    const double r = original.radius;
    const int32_t n = CircleSegmentCount(r, ArcPrecision, kMaxArcSegments);
    // Direction 1 runs from the x1 angle to the y1 angle; other values run the opposite way, so
    // that the points follow the outline's order.
    const double a0 = original.arcDirection == 1 ? original.x1 : original.y1;
    const double a1 = original.arcDirection == 1 ? original.y1 : original.x1;
    auto pointAt = [&](double a, double& x, double& y) {
        x = original.x + r * std::cos(a);
        y = original.y + r * std::sin(a);
        if (plot.rotated)
            plot.Rotate(x, y);
    };
    // Avoids dividing by zero when no segments are asked for.
    const int32_t steps = n == 0 ? 1 : n;
    const double step = (a1 - a0) / steps;
    if (step != 0) {
        double px, py;
        pointAt(a0, px, py);
        for (int32_t i = 1; i <= steps; ++i) {
            double qx, qy;
            // The last step uses the end angle itself, so rounding in the steps does not shift the
            // end point away from where the outline should close.
            pointAt(i == steps ? a1 : a0 + step * i, qx, qy);
            // Chords that collapse to a point are skipped.
            if (qx != px || qy != py) {
                contour.Add(px, py);
                contour.Add(qx, qy);
            }
            px = qx;
            py = qy;
        }
    }
    if (contour.Closed())
        contour.Fill(w);
}

// These kinds must match the cases of DrawShape: one missing here would be drawn twice, and one
// missing there would not be drawn as a flash at all.
bool IsShapeKind(int32_t kind) {
    switch (kind) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        return true;
    default:
        return false;
    }
}

// A stroke or a standard flash (round, obround, with its hole).
void DrawStrokeOrFlash(const PageWriter& w, const PlotContext& plot, const PlotPrimitive& p,
                       const PlotPrimitive& original) {
    const bool dark = p.clear == 0;
    if (p.x != p.x1 || p.y != p.y1) {
        w.Line(dark, std::min(p.sizeX, p.sizeY), p.x, p.y, p.x1, p.y1);
        return;
    }
    if (p.sizeX == p.sizeY) {
        w.Dot(dark, p.sizeX, p.x, p.y);
    } else {
        // An oblong flash is a short stroke with round ends, its pen as wide as the shorter side.
        // For 60 by 20 the ends lie 20 to either side of the centre, which with the pen's half
        // width of 10 spans 60.
        const bool wide = p.sizeX > p.sizeY;
        const double d = std::fabs(p.sizeX - p.sizeY) / 2.0;
        // The ends start from the untransformed centre and are then rotated, so the long axis
        // turns with the layer.
        double x1 = original.x - (wide ? d : 0), y1 = original.y - (wide ? 0 : d);
        double x2 = original.x + (wide ? d : 0), y2 = original.y + (wide ? 0 : d);
        if (plot.rotated) {
            plot.Rotate(x1, y1);
            plot.Rotate(x2, y2);
        }
        w.Line(dark, wide ? p.sizeY : p.sizeX, x1, y1, x2, y2);
    }
    // Holes are painted clear over the flash, so they also cover whatever was drawn beneath it.
    if (p.holeType == 1) {
        w.Dot(false, p.holeX, p.x, p.y);
    } else if (p.holeType == 2) {
        const double hx = p.holeX / 2.0, hy = p.holeY / 2.0;
        w.Polygon(false, {p.x - hx, p.y - hy, p.x + hx, p.y - hy, p.x + hx, p.y + hy, p.x - hx, p.y + hy,
                          p.x - hx, p.y - hy});
    }
}

void DrawShape(const PageWriter& w, const PlotContext& plot, const PlotPrimitive& p) {
    const bool dark = p.clear == 0;
    switch (p.kind) {
    case 3:
        w.Dot(dark, p.sizeX, p.x + p.offsetX, p.y + p.offsetY);
        break;
    case 5:
        DrawThermal(w, plot, p);
        break;
    case 6:
        DrawRegularPolygon(w, p, p.x, p.y);
        break;
    case 7:
        DrawRegularPolygon(w, p, p.x + p.offsetX, p.y + p.offsetY);
        break;
    case 8:
        DrawMoire(w, plot, p);
        break;
    case 9: {
        // Also protects the closing step below, which reads the first point.
        if (p.vertices == nullptr || p.vertexCount <= 0)
            break;
        // Every vertex: a fixed cap would cut large outlines short.
        std::vector<double> xy;
        xy.reserve(static_cast<size_t>(p.vertexCount + 1) * 2);
        for (int32_t i = 0; i < p.vertexCount; ++i) {
            // Vertices are offsets from the primitive's position.
            xy.push_back(p.x + p.vertices[2 * i]);
            xy.push_back(p.y + p.vertices[2 * i + 1]);
        }
        xy.push_back(xy[0]);
        xy.push_back(xy[1]);
        w.Polygon(dark, xy);
        break;
    }
    case 10: {
        std::vector<double> xy;
        for (int i = 0; i <= 4; ++i) {
            xy.push_back(p.x + p.cornerX[i % 4]);
            xy.push_back(p.y + p.cornerY[i % 4]);
        }
        w.Polygon(dark, xy);
        break;
    }
    default:
        break;
    }
}

} // namespace

// Expects the new shape to be in the list already: a size of one means it is the first, and its
// box replaces the bounds instead of extending them. Rounding goes outwards so no edge is lost.
void LayerMetafile::Grow(double x1, double y1, double x2, double y2) {
    const auto l = static_cast<int32_t>(std::floor(x1)), t = static_cast<int32_t>(std::floor(y1));
    const auto r = static_cast<int32_t>(std::ceil(x2)), b = static_cast<int32_t>(std::ceil(y2));
    if (shapes_.size() == 1) {
        left_ = l;
        top_ = t;
        right_ = r;
        bottom_ = b;
        return;
    }
    left_ = std::min(left_, l);
    top_ = std::min(top_, t);
    right_ = std::max(right_, r);
    bottom_ = std::max(bottom_, b);
}

void LayerMetafile::AddPolygon(uint32_t colour, std::vector<QPoint> points) {
    if (points.empty())
        return;
    int32_t l = points[0].x(), r = l, t = points[0].y(), b = t;
    for (const QPoint& q : points) {
        l = std::min(l, q.x());
        r = std::max(r, q.x());
        t = std::min(t, q.y());
        b = std::max(b, q.y());
    }
    // The box had to be measured before this move empties the points, and Grow has to come after
    // the push.
    shapes_.push_back({true, colour, 1, std::move(points)});
    Grow(l, t, r, b);
}

void LayerMetafile::AddPolyline(uint32_t colour, int32_t penWidth, std::vector<QPoint> points) {
    if (points.empty())
        return;
    double l = points[0].x(), r = l, t = points[0].y(), b = t;
    for (const QPoint& q : points) {
        l = std::min<double>(l, q.x());
        r = std::max<double>(r, q.x());
        t = std::min<double>(t, q.y());
        b = std::max<double>(b, q.y());
    }
    // The pen reaches half its width past the points: x = 100 with pen 15 spans 92.5 to 107.5,
    // which Grow widens to 92 and 108.
    const double h = penWidth / 2.0;
    shapes_.push_back({false, colour, penWidth, std::move(points)});
    Grow(l - h, t - h, r + h, b + h);
}

QRect LayerMetafile::Bounds() const {
    // QRect includes its bottom right corner, so one is taken off to make the width come out as
    // right minus left.
    return QRect(QPoint(left_, top_), QPoint(right_ - 1, bottom_ - 1));
}

void LayerMetafile::Play(QPainter& painter, const QRectF& target) const {
    const double w = right_ - left_, h = bottom_ - top_;
    if (shapes_.empty() || w <= 0 || h <= 0)
        return;
    painter.save();
    // Qt applies the last call to the points first: they move to the origin, are scaled, and then
    // move to the target. The axes scale separately, so a target of other proportions stretches
    // the page.
    QTransform t;
    t.translate(target.left(), target.top());
    t.scale(target.width() / w, target.height() / h);
    t.translate(-left_, -top_);
    // Combines with the transform the painter already has instead of replacing it.
    painter.setTransform(t, true);
    for (const MetafileShape& s : shapes_) {
        const QColor colour = QColor::fromRgb(s.colour);
        if (s.filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // Under the odd-even rule, parts an outline encloses twice stay unpainted.
            painter.drawPolygon(s.points.data(), static_cast<int>(s.points.size()), Qt::OddEvenFill);
            continue;
        }
        // True for a single point as well; the circle takes the pen width as its diameter.
        const bool dot =
            std::all_of(s.points.begin(), s.points.end(), [&](const QPoint& q) { return q == s.points[0]; });
        if (dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(s.points[0]), s.penWidth / 2.0, s.penWidth / 2.0);
            continue;
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, s.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(s.points.data(), static_cast<int>(s.points.size()));
    }
    painter.restore();
}

bool BeginLayerMetafile() {
    Recorder.penUnitsPerInch = kMetafileUnitsPerInch;
    // An unfinished page from an earlier begin is discarded here.
    Recorder.page = std::make_unique<LayerMetafile>();
    return true;
}

void EndLayerMetafile() {
    // Leaves the recorder without a page. Ending without a begin therefore clears the last page.
    LastLayerMetafile = std::move(Recorder.page);
}

void DiscardLayerMetafile() {
    LastLayerMetafile.reset();
}

// Appends one plot to the page being recorded, so several plots can share a page, and returns how
// many unmarked primitives were processed. Without BeginLayerMetafile it still counts but draws
// nothing. A plot without a list returns 0 and leaves the last page in place.
int32_t RenderPlotToMetafile(PlotContext& plot, int32_t tag) {
    (void)tag;
    const PrimitiveList* list = plot.primitives.get();
    if (list == nullptr)
        return 0;
    DiscardLayerMetafile();
    const PageWriter w(plot);
    Contour contour;
    contour.xy.reserve(4096);
    std::vector<double> vertices;
    int32_t count = 0;
    for (int32_t i = 0; i < list->Count(); ++i) {
        PlotPrimitive original;
        if (!list->GetAt(i, &original))
            break;
        if (original.marked != 0)
            continue;
        PlotPrimitive p = original;
        if (plot.rotated || p.kind == 4) {
            if (p.kind == 9 && p.vertices != nullptr && p.vertexCount > 0) {
                // The transform gets a copy so that the list's own vertices stay untouched. One
                // pair beyond vertexCount is copied, so the source array must hold it.
                vertices.assign(p.vertices, p.vertices + 2 * (static_cast<size_t>(p.vertexCount) + 1));
                p.vertices = vertices.data();
            }
            plot.TransformPrimitive(p);
        }
        ++count;
        if (p.regionFlag != 0) {
            AddRegionSegment(contour, w, plot, p, original);
            continue;
        }
        // Any primitive outside a region ends the pending outline, which must be painted before
        // the shapes that follow it.
        contour.Fill(w);
        if (p.drawType != kDrawArc && !IsShapeKind(p.kind)) {
            DrawStrokeOrFlash(w, plot, p, original);
        } else if (p.drawType == kDrawArc) {
            // For arcs x1 and y1 are the start and end angles in radians, turned into points here
            // because Arc works from points.
            const double sx = p.x + p.radius * std::cos(p.x1), sy = p.y + p.radius * std::sin(p.x1);
            const double ex = p.x + p.radius * std::cos(p.y1), ey = p.y + p.radius * std::sin(p.y1);
            w.Arc(true, p.sizeX, ex, ey, sx, sy, p.x, p.y);
        }
        // Does nothing for the kinds DrawStrokeOrFlash has just handled.
        DrawShape(w, plot, p);
    }
    // A region at the end of the list has no later primitive to paint it.
    contour.Fill(w);
    return count;
}
