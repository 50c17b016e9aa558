#include "base/ColorMap.h"
#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/GerberWriter.h"
#include "formats/PlotPrimitive.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int32_t kFillPassFilter = 0x10000;
constexpr size_t kRegionStartPoints = 0x40000;

bool IsShapeKind(int32_t kind) {
    return kind == 3 || (kind >= 5 && kind <= 10);
}

struct PassColours {
    uint32_t stroke;
    uint32_t flash;
    uint32_t vector;
    uint32_t marker;
    uint32_t desk;
    uint32_t sideStroke; // the palette's colours, used by arcs and round apertures whatever the
    uint32_t sideFlash;  // alternative set says
};

// The contour of the region being read, as screen points. It grows with the data: a region of
// any size is filled whole.
class RegionContour {
public:
    // The point buffer stays with the thread between passes: reserving it anew for every layer
    // cost more than many of the layers' drawing.
    RegionContour() : points_(Buffer()) { points_.clear(); }
    ~RegionContour() { points_.clear(); }
    RegionContour(const RegionContour&) = delete;
    RegionContour& operator=(const RegionContour&) = delete;
    bool Reserve() {
        try {
            points_.reserve(kRegionStartPoints);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    size_t Size() const { return points_.size(); }
    ScreenPoint Back() const { return points_.back(); }
    void Append(ScreenPoint p) {
        try {
            points_.push_back(p);
        } catch (const std::bad_alloc&) {
            // The contour loses the point; the pass goes on.
        }
    }
    void Fill(const PassColours& colours) {
        if (points_.size() >= 2)
            FillScreenPolygon(clear, colours.stroke, colours.desk, points_.data(),
                              static_cast<int32_t>(points_.size()));
        points_.clear();
    }
    bool clear = false;

private:
    static std::vector<ScreenPoint>& Buffer() {
        thread_local std::vector<ScreenPoint> buffer;
        return buffer;
    }
    std::vector<ScreenPoint>& points_;
};

// Adds one region edge (a straight draw or an arc) of the working copy (a record or what the pass
// reads of a region edge).
template <class Edge>
void AddRegionEdge(const PlotContext& plot, const Edge& p, RegionContour& region,
                   const PassColours& colours) {
    if (p.regionFlag == kRegionNewPolygon && region.Size() > 0)
        region.Fill(colours);
    if (p.drawType != kDrawArc) {
        if (region.Size() == 0) {
            region.clear = p.clear != 0;
            region.Append(plot.S(p.x, p.y));
        }
        region.Append(plot.S(p.x1, p.y1));
        return;
    }
    if (region.Size() == 0)
        region.clear = p.clear != 0;
    const double r = p.radius;
    if (r <= ArcPrecision * 1.1)
        return;
    const int32_t n = CircleSegmentCount(r, ArcPrecision, 499);
    const double a0 = p.x1;
    const double a1 = p.y1;
    const double step = (a1 - a0) / n;
    if (step == 0.0)
        return;
    auto q = [&](double a) { return plot.S(p.x + std::cos(a) * r, p.y + std::sin(a) * r); };
    const bool up = p.arcDirection == 1;
    ScreenPoint prev = q(up ? a0 : a1);
    auto take = [&](ScreenPoint cur) {
        if (!(cur == prev)) {
            region.Append(prev);
            region.Append(cur);
        }
        prev = cur;
    };
    for (int64_t i = 1;; ++i) {
        const double a = up ? a0 + static_cast<double>(i) * step : a1 - static_cast<double>(i) * step;
        if (up ? !(a < a1) : !(a > a0))
            break;
        take(q(a));
    }
    take(q(up ? a1 : a0));
}

// The box (dots, shift included) the clip test takes for a record, grown in the fill pass.
struct ClipTestRect {
    double left, top, right, bottom;
};
ClipTestRect ClipTestBoxOf(const PlotContext& plot, const PlotPrimitive& p, bool fill) {
    const bool arc = p.drawType == kDrawArc;
    double ex = p.sizeX / 2.0;
    double ey = p.sizeY / 2.0;
    if (arc) {
        ex += 2 * p.sizeX + p.radius;
        ey += 2 * p.sizeX + p.radius;
    }
    if (plot.rotated) {
        ex *= 2;
        ey *= 2;
    }
    const double bx = arc ? p.x : p.x1;
    const double by = arc ? p.y : p.y1;
    auto px = [](double v) { return std::ceil(v - 0.5); };
    ClipTestRect r{px(p.x - ex + plot.shiftX), px(p.y - ey + plot.shiftY), px(bx + ex + plot.shiftX),
                   px(by + ey + plot.shiftY)};
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    if (fill) {
        const double grow = std::floor(std::max(p.sizeX, p.sizeY) + 0.5) + 1;
        r.left -= grow;
        r.top -= grow;
        r.right += grow;
        r.bottom += grow;
    }
    return r;
}

// True when the record's box misses the clip rectangle.
bool ClippedAway(const PlotContext& plot, const PlotPrimitive& p, bool fill) {
    if (!plot.clipEnabled || IsShapeKind(p.kind))
        return false;
    const ClipTestRect r = ClipTestBoxOf(plot, p, fill);
    const auto left = static_cast<int64_t>(r.left), right = static_cast<int64_t>(r.right);
    const auto top = static_cast<int64_t>(r.top), bottom = static_cast<int64_t>(r.bottom);
    const int64_t cl = std::min(plot.clipRect[0], plot.clipRect[2]);
    const int64_t cr = std::max(plot.clipRect[0], plot.clipRect[2]);
    const int64_t ct = std::min(plot.clipRect[1], plot.clipRect[3]);
    const int64_t cb = std::max(plot.clipRect[1], plot.clipRect[3]);
    return right < cl || left > cr || bottom < ct || top > cb;
}

// Originals of a working copy, before the layer rotation.
struct Untransformed {
    double x, y, x1, y1;
};

void MoveLine(const PlotContext& plot, double x0, double y0, double x1, double y1) {
    const ScreenPoint a = plot.S(x0, y0);
    const ScreenPoint b = plot.S(x1, y1);
    PolylineBuffer::MoveTo(a.x, a.y);
    PolylineBuffer::LineTo(b.x, b.y);
}

// MoveLine of two points given before the rotation, turned first.
void MoveLineTurned(const PlotContext& plot, double x0, double y0, double x1, double y1) {
    plot.Rotate(x0, y0);
    plot.Rotate(x1, y1);
    MoveLine(plot, x0, y0, x1, y1);
}

void DrawArcStep(const PlotContext& plot, const PlotPrimitive& p, const Untransformed& o, bool fill,
                 const PassColours& colours) {
    SetPenColor(p.clear ? colours.desk : colours.sideStroke);
    SetPenWidth(fill ? plot.PenFor(p.sizeX) : 0);
    const double r = p.radius;
    double e0x, e0y, e1x, e1y;
    if (plot.rotated) {
        e0x = o.x + std::cos(o.x1) * r;
        e0y = o.y + std::sin(o.x1) * r;
        e1x = o.x + std::cos(o.y1) * r;
        e1y = o.y + std::sin(o.y1) * r;
        plot.Rotate(e0x, e0y);
        plot.Rotate(e1x, e1y);
    } else {
        e0x = p.x + std::cos(p.x1) * r;
        e0y = p.y + std::sin(p.x1) * r;
        e1x = p.x + std::cos(p.y1) * r;
        e1y = p.y + std::sin(p.y1) * r;
    }
    double s0x, s0y, s1x, s1y, cx, cy;
    plot.Sd(e0x, e0y, s0x, s0y);
    plot.Sd(e1x, e1y, s1x, s1y);
    plot.Sd(p.x, p.y, cx, cy);
    if (!plot.mirrorY)
        PolylineBuffer::AddArc(s0x, s0y, s1x, s1y, cx, cy, false);
    else
        PolylineBuffer::AddArc(s1x, s1y, s0x, s0y, cx, cy, true);
}

// The hole of a flash or stroke, in the desk colour.
void DrawHole(const PlotContext& plot, const PlotPrimitive& p, const PassColours& colours) {
    if (p.holeType == 2) {
        SetPenColor(colours.desk);
        SetPenWidth(0);
        const double a = p.holeX / 2.0;
        const double b = p.holeY / 2.0;
        const ScreenPoint hole[5] = {plot.S(p.x - a, p.y - b), plot.S(p.x + a, p.y - b),
                                     plot.S(p.x + a, p.y + b), plot.S(p.x - a, p.y + b),
                                     plot.S(p.x - a, p.y - b)};
        FillScreenPolygon(false, colours.desk, colours.desk, hole, 5);
    } else if (p.holeType == 1) {
        SetPenColor(colours.desk);
        SetPenWidth(plot.PenFor(p.holeX));
        plot.DrawDot(p.x, p.y);
    }
}

void DrawPlainStep(const PlotContext& plot, const PlotPrimitive& p, const Untransformed& o, bool fill,
                   const PassColours& colours) {
    if (!fill) {
        SetPenColor(ColorMapColour("Non polygon fill"));
        SetPenWidth(0);
        MoveLine(plot, p.x, p.y, p.x1, p.y1);
        return;
    }
    SetPenColor(p.clear ? colours.desk : (p.drawType == kDrawFlash ? colours.sideFlash : colours.sideStroke));
    if (p.x == p.x1 && p.y == p.y1) {
        if (p.sizeX == p.sizeY) {
            SetPenWidth(plot.PenFor(p.sizeX));
            plot.DrawDot(p.x, p.y);
        } else {
            // An obround: a bar as wide as the smaller size between the centres of its ends.
            const bool wide = p.sizeX > p.sizeY;
            const double e = std::fabs(p.sizeX - p.sizeY) / 2.0;
            const double ex = wide ? e : 0.0;
            const double ey = wide ? 0.0 : e;
            SetPenWidth(plot.PenFor(wide ? p.sizeY : p.sizeX));
            if (plot.rotated)
                MoveLineTurned(plot, o.x - ex, o.y - ey, o.x1 + ex, o.y1 + ey);
            else
                MoveLine(plot, p.x - ex, p.y - ey, p.x1 + ex, p.y1 + ey);
        }
    } else {
        SetPenWidth(plot.PenFor(std::min(p.sizeX, p.sizeY)));
        MoveLine(plot, p.x, p.y, p.x1, p.y1);
    }
    DrawHole(plot, p, colours);
}

void DrawShapeStep(const PlotContext& plot, const PlotPrimitive& p, const PassColours& colours) {
    SetPenColor(p.clear ? colours.desk : (p.drawType == kDrawFlash ? colours.flash : colours.stroke));
    switch (p.kind) {
    case 3:
        SetPenWidth(plot.PenFor(p.sizeX));
        plot.DrawDot(p.x + p.offsetX, p.y + p.offsetY);
        break;
    case 5:
        plot.DrawThermalFlash(p);
        break;
    case 6:
        plot.DrawPolygonFlash(p);
        break;
    case 7:
        plot.DrawOffsetPolygonFlash(p);
        break;
    case 8:
        plot.DrawMoireFlash(p);
        break;
    case 9:
        plot.DrawOutlineFlash(p);
        break;
    case 10: {
        SetPenWidth(0);
        ScreenPoint quad[5];
        for (int j = 0; j < 4; ++j)
            quad[j] = plot.S(p.x + p.cornerX[j], p.y + p.cornerY[j]);
        quad[4] = quad[0];
        FillScreenPolygon(p.clear != 0, colours.flash, colours.desk, quad, 5);
        // A rectangle aperture keeps its hole through the conversion to a quad.
        DrawHole(plot, p, colours);
        break;
    }
    default:
        break;
    }
}

void DrawCross(const PlotContext& plot, double x, double y, double hw, double hh) {
    if (plot.rotated) {
        MoveLineTurned(plot, x - hw, y, x + hw, y);
        MoveLineTurned(plot, x, y - hh, x, y + hh);
    } else {
        MoveLine(plot, x - hw, y, x + hw, y);
        MoveLine(plot, x, y - hh, x, y + hh);
    }
}

void DrawMarkerStep(const PlotContext& plot, const PlotPrimitive& p, const Untransformed& o,
                    const PassColours& colours) {
    SetPenColor(p.kind >= 1 && p.kind <= 10 ? colours.vector : colours.marker);
    if (p.kind == 10 && plot.rotated)
        return;
    SetPenWidth(0);
    const double hw = p.sizeX / 2.0;
    const double hh = p.sizeY / 2.0;
    // Rotated plots take the bar ends about the original points and turn them.
    DrawCross(plot, plot.rotated ? o.x : p.x, plot.rotated ? o.y : p.y, hw, hh);
    if (p.drawType != kDrawArc && (p.x != p.x1 || p.y != p.y1))
        DrawCross(plot, plot.rotated ? o.x1 : p.x1, plot.rotated ? o.y1 : p.y1, hw, hh);
}

// Layers with fewer records are not worth the band workers.
constexpr int32_t kBandsFrom = 2000;

bool IsFillColour(const PassColours& c, uint32_t colour) {
    return colour == c.stroke || colour == c.flash || colour == c.sideStroke || colour == c.sideFlash ||
           colour == c.desk;
}

// Screen pixels beyond a box's pens that rounding can still reach.
constexpr double kUnseenMargin = 6.0;

// The runs of records the fill pass passes by whole (PlotContext::BoxBlock).
constexpr int32_t kShortRun = 8;
constexpr int32_t kLongRun = 128;
static_assert(kLongRun % kShortRun == 0);

// Grows the box over a point with a reach; a value that is not finite makes the box unusable.
struct DotBox {
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    bool finite = true;
    void Add(double x, double y, double reach) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(reach)) {
            finite = false;
            return;
        }
        left = std::min(left, x - reach);
        right = std::max(right, x + reach);
        top = std::min(top, y - reach);
        bottom = std::max(bottom, y + reach);
    }
    void Add(const DotBox& b) {
        finite = finite && b.finite;
        left = std::min(left, b.left);
        right = std::max(right, b.right);
        top = std::min(top, b.top);
        bottom = std::max(bottom, b.bottom);
    }
    // Whole dots outward; false when the box does not fit.
    bool Store(PlotContext::PrimitiveBox& out) const {
        constexpr double kLimit = 1e9;
        if (!finite || !(left >= -kLimit && right <= kLimit && top >= -kLimit && bottom <= kLimit))
            return false;
        out.left = static_cast<int32_t>(std::floor(left));
        out.top = static_cast<int32_t>(std::floor(top));
        out.right = static_cast<int32_t>(std::ceil(right));
        out.bottom = static_cast<int32_t>(std::ceil(bottom));
        return true;
    }
};

// Room for the short runs of count items and the long runs after them in place of what runs
// held: the number of short runs, or -1 (runs empty) when there is no room.
template <class Run>
int32_t AllocateRuns(std::vector<Run>& runs, int32_t count, int32_t shortRun, int32_t longRun) {
    const int32_t shortRuns = (count + shortRun - 1) / shortRun;
    runs.clear();
    try {
        runs.resize(static_cast<size_t>(shortRuns + (count + longRun - 1) / longRun));
    } catch (const std::bad_alloc&) {
        runs.clear();
        return -1;
    }
    return shortRuns;
}

// The box of everything the fill pass draws for a record (unturned plot), pens included.
DotBox DrawnBox(const PlotPrimitive& p) {
    DotBox b;
    if (p.regionFlag != 0) {
        if (p.drawType == kDrawArc) {
            b.Add(p.x, p.y, std::fabs(p.radius) + 1.0);
        } else {
            b.Add(p.x, p.y, 1.0);
            b.Add(p.x1, p.y1, 1.0);
        }
        return b;
    }
    if (p.kind >= 5 && p.kind <= 9) {
        b.finite = false; // thermals, polygons, moirés and outlines: drawn as they are
        return b;
    }
    const double half =
        std::max({std::fabs(p.sizeX), std::fabs(p.sizeY), std::fabs(p.holeX), std::fabs(p.holeY)}) / 2.0 +
        1.0;
    if (p.drawType == kDrawArc) {
        b.Add(p.x, p.y, std::fabs(p.radius) + half);
    } else {
        b.Add(p.x, p.y, half);
        b.Add(p.x1, p.y1, half);
    }
    if (p.kind == 3)
        b.Add(p.x + p.offsetX, p.y + p.offsetY, half);
    if (p.kind == 10)
        for (int j = 0; j < 4; ++j)
            b.Add(p.x + p.cornerX[j], p.y + p.cornerY[j], half);
    return b;
}

// The box ClippedAway tests in the fill pass (unturned plot); false when it does not fit.
bool ClipTestBox(const PlotContext& plot, const PlotPrimitive& p, PlotContext::PrimitiveBox& out) {
    const ClipTestRect r = ClipTestBoxOf(plot, p, true);
    constexpr double kLimit = 2e9;
    if (!(r.left >= -kLimit && r.right <= kLimit && r.top >= -kLimit && r.bottom <= kLimit))
        return false;
    out.clipLeft = static_cast<int32_t>(r.left);
    out.clipTop = static_cast<int32_t>(r.top);
    out.clipRight = static_cast<int32_t>(r.right);
    out.clipBottom = static_cast<int32_t>(r.bottom);
    return true;
}

} // namespace

const std::vector<PlotContext::PrimitiveBox>& PlotContext::PrimitiveBoxes() {
    const int32_t count = primitives ? primitives->Count() : 0;
    const void* first = count > 0 ? &primitives->RecordAt(0) : nullptr;
    const int32_t change = primitives ? primitives->ChangeCounter() : 0;
    if (first == boxesFirst_ && count == boxesCount_ && change == boxesChange_ && shiftX == boxesShiftX_ &&
        shiftY == boxesShiftY_)
        return boxes_;
    boxes_.clear();
    regionEdgeCount_ = 0;
    boxBlocks_.clear();
    edgeRuns_.clear();
    rowSpans_.clear();
    rowWork_.clear();
    boxesFirst_ = first;
    boxesCount_ = count;
    boxesChange_ = change;
    boxesShiftX_ = shiftX;
    boxesShiftY_ = shiftY;
    if (count == 0)
        return boxes_;
    std::vector<DotBox> drawn;
    try {
        boxes_.resize(static_cast<size_t>(count));
        drawn.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        boxes_.clear();
        return boxes_;
    }
    std::vector<int32_t> regionFlags(static_cast<size_t>(count));
    PlotPrimitive copy{};
    for (int32_t i = 0; i < count; ++i) {
        // The working copy the pass draws of an unturned plot: rectangles become quads.
        primitives->Expand(primitives->RecordAt(i), copy);
        if (copy.kind == 4)
            RectangleToQuad(copy);
        const PlotPrimitive* p = &copy;
        PrimitiveBox& box = boxes_[static_cast<size_t>(i)];
        box = PrimitiveBox{};
        regionFlags[static_cast<size_t>(i)] = p->regionFlag;
        drawn[static_cast<size_t>(i)] = DrawnBox(*p);
        if (p->marked)
            box.flags |= kBoxMarked;
        if (p->clear)
            box.flags |= kBoxClear;
        if (p->regionFlag != 0) {
            box.flags |= kBoxRegion;
            if (p->regionFlag == kRegionNewPolygon)
                box.flags |= kBoxNewPolygon;
            box.clipLeft = regionEdgeCount_++;
            continue;
        }
        if (IsShapeKind(p->kind))
            box.flags |= kBoxShape;
        else if (!ClipTestBox(*this, *p, box))
            box.flags |= kBoxNoClipBox;
        if (!drawn[static_cast<size_t>(i)].Store(box))
            box.flags |= kBoxOpen;
    }
    DotBox whole;
    bool open = false;
    for (int32_t i = 0; i < count; ++i) {
        whole.Add(drawn[static_cast<size_t>(i)]);
        open = open || (boxes_[static_cast<size_t>(i)].flags & kBoxOpen) != 0;
    }
    boxesAll_ = PrimitiveBox{};
    if (open || !whole.Store(boxesAll_))
        boxesAll_.flags = kBoxOpen;
    // Regions: a first edge, or an edge after a record that is not one, starts a region that
    // goes on over the following later edges.
    for (int32_t i = 0; i < count;) {
        if (regionFlags[static_cast<size_t>(i)] == 0) {
            ++i;
            continue;
        }
        PrimitiveBox& start = boxes_[static_cast<size_t>(i)];
        start.flags |= kBoxRegionStart;
        DotBox all;
        int32_t j = i;
        do {
            const PrimitiveBox& edge = boxes_[static_cast<size_t>(j)];
            all.Add(drawn[static_cast<size_t>(j)]);
            // An unmarked straight edge gives the region at least two points, so it is filled.
            if (!(edge.flags & kBoxMarked)) {
                if (primitives->ShapeOf(primitives->RecordAt(j)).drawType != kDrawArc)
                    start.flags |= kBoxRegionDraws;
            }
            ++j;
        } while (j < count && regionFlags[static_cast<size_t>(j)] == 1);
        start.next = j;
        if (j < count && (boxes_[static_cast<size_t>(j)].flags & kBoxMarked))
            start.flags |= kBoxNextMarked; // it would not end the region
        if (!all.Store(start))
            start.flags |= kBoxOpen;
        i = j;
    }
    StoreBoxBlocks();
    StoreEdgeRuns();
    StoreRowSpans();
    StoreRowWork();
    return boxes_;
}

void PlotContext::StoreRowSpans() {
    try {
        rowSpans_.resize(boxes_.size());
    } catch (const std::bad_alloc&) {
        rowSpans_.clear();
        return;
    }
    constexpr RowSpan kEvery{INT32_MIN, INT32_MAX}, kNone{INT32_MAX, INT32_MIN};
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const PrimitiveBox& b = boxes_[i];
        RowSpan& r = rowSpans_[i];
        if (b.flags & kBoxRegion)
            r = (b.flags & kBoxRegionStart) ? kEvery : kNone;
        else if (b.flags & kBoxMarked)
            r = kNone;
        else if (b.flags & (kBoxOpen | kBoxNoClipBox))
            r = kEvery;
        else
            r = {b.top, b.bottom};
    }
}

void PlotContext::StoreRowWork() {
    // The rows of the boxes (regions by their first edge's box of the whole region).
    double top = HUGE_VAL, bottom = -HUGE_VAL;
    for (const PrimitiveBox& b : boxes_)
        if (!(b.flags & kBoxOpen) && (!(b.flags & kBoxRegion) || (b.flags & kBoxRegionStart))) {
            top = std::min(top, static_cast<double>(b.top));
            bottom = std::max(bottom, static_cast<double>(b.bottom));
        }
    if (!(top <= bottom))
        return;
    const double height = (bottom - top + 1) / kWorkBins;
    const auto bin = [&](double y) {
        return static_cast<int32_t>(std::clamp(std::floor((y - top) / height), 0.0, double{kWorkBins - 1}));
    };
    // Work added over bins [b0, b1] as steps, summed up at the end.
    std::vector<double> steps(static_cast<size_t>(kWorkBins) + 1, 0.0);
    double everywhere = 0;
    const auto spread = [&](double y0, double y1) {
        if (!std::isfinite(y0) || !std::isfinite(y1)) {
            everywhere += 1;
            return;
        }
        const int32_t b0 = bin(std::min(y0, y1)), b1 = bin(std::max(y0, y1));
        const double w = 1.0 / (b1 - b0 + 1);
        steps[static_cast<size_t>(b0)] += w;
        steps[static_cast<size_t>(b1) + 1] -= w;
    };
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const PrimitiveBox& b = boxes_[i];
        if (b.flags & kBoxRegion) {
            const RegionEdge e = RegionEdgeAt(static_cast<int32_t>(i));
            if ((b.flags & kBoxRegionStart) && !(b.flags & kBoxOpen))
                spread(b.top, b.bottom); // its fill
            if (e.marked)
                continue;
            if (e.drawType == kDrawArc)
                spread(e.y - e.radius, e.y + e.radius);
            else
                spread(e.y1, e.y1);
            continue;
        }
        if (b.flags & kBoxMarked)
            continue;
        if (b.flags & kBoxOpen)
            everywhere += 1;
        else
            spread(b.top, b.bottom);
    }
    try {
        rowWork_.resize(static_cast<size_t>(kWorkBins));
    } catch (const std::bad_alloc&) {
        return;
    }
    double sum = 0;
    for (int32_t k = 0; k < kWorkBins; ++k) {
        sum += steps[static_cast<size_t>(k)];
        rowWork_[static_cast<size_t>(k)] = static_cast<float>(std::max(0.0, sum) + everywhere / kWorkBins);
    }
    rowWorkTop_ = top;
    rowWorkBinHeight_ = height;
}

PlotContext::RegionEdge PlotContext::RegionEdgeAt(int32_t record) const {
    const PrimitiveList::Record& r = primitives->RecordAt(record);
    const PlotPrimitive& s = primitives->ShapeOf(r);
    return {r.x, r.y, r.x1, r.y1, r.radius, s.regionFlag, s.drawType, s.arcDirection, s.clear, r.marked};
}

void PlotContext::StoreEdgeRuns() {
    const int32_t shortRuns = AllocateRuns(edgeRuns_, regionEdgeCount_, kEdgeRun, kEdgeLongRun);
    if (shortRuns < 0)
        return;
    const auto longRuns = static_cast<int32_t>(edgeRuns_.size()) - shortRuns;
    const EdgeRun empty{HUGE_VAL, -HUGE_VAL, -1, 0};
    for (int32_t k = 0; k < shortRuns; ++k)
        edgeRuns_[static_cast<size_t>(k)] = empty;
    // The region edges in their order: edge k is in short run k / kEdgeRun.
    for (size_t i = 0; i < boxes_.size(); ++i) {
        if (!(boxes_[i].flags & kBoxRegion))
            continue;
        const int32_t k = boxes_[i].clipLeft;
        EdgeRun& run = edgeRuns_[static_cast<size_t>(k / kEdgeRun)];
        const RegionEdge e = RegionEdgeAt(static_cast<int32_t>(i));
        if (e.marked)
            continue;
        run.last = k;
        if (e.drawType == kDrawArc || e.regionFlag == kRegionNewPolygon || !std::isfinite(e.y1)) {
            run.read |= kEdgeRunRead;
            continue;
        }
        run.top = std::min(run.top, e.y1);
        run.bottom = std::max(run.bottom, e.y1);
    }
    constexpr int32_t kShortPerLong = kEdgeLongRun / kEdgeRun;
    for (int32_t k = 0; k < longRuns; ++k) {
        EdgeRun& run = edgeRuns_[static_cast<size_t>(shortRuns + k)];
        run = empty;
        for (int32_t j = k * kShortPerLong; j < std::min(shortRuns, (k + 1) * kShortPerLong); ++j) {
            const EdgeRun& r = edgeRuns_[static_cast<size_t>(j)];
            run.top = std::min(run.top, r.top);
            run.bottom = std::max(run.bottom, r.bottom);
            run.last = std::max(run.last, r.last);
            run.read |= r.read;
        }
    }
}

void PlotContext::StoreBoxBlocks() {
    const int32_t shortRuns =
        AllocateRuns(boxBlocks_, static_cast<int32_t>(boxes_.size()), kShortRun, kLongRun);
    if (shortRuns < 0)
        return;
    const auto count = static_cast<int32_t>(boxes_.size());
    const auto longRuns = static_cast<int32_t>(boxBlocks_.size()) - shortRuns;
    const BoxBlock empty{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX,
                         INT32_MIN, INT32_MIN, 0,         0,         kBoxMarked};
    for (int32_t k = 0; k < shortRuns; ++k) {
        BoxBlock& block = boxBlocks_[static_cast<size_t>(k)];
        block = empty;
        for (int32_t i = k * kShortRun; i < std::min(count, (k + 1) * kShortRun); ++i) {
            const PrimitiveBox& b = boxes_[static_cast<size_t>(i)];
            // A region edge is read with its region, even when marked.
            if (b.flags & kBoxRegion)
                block.flags |= kBoxOpen;
            if (b.flags & kBoxMarked)
                continue;
            block.flags &= ~kBoxMarked;
            if (b.flags & (kBoxOpen | kBoxNoClipBox)) {
                block.flags |= kBoxOpen;
                continue;
            }
            block.left = std::min(block.left, b.left);
            block.top = std::min(block.top, b.top);
            block.right = std::max(block.right, b.right);
            block.bottom = std::max(block.bottom, b.bottom);
            if (b.flags & kBoxShape) {
                ++block.shapes;
                continue;
            }
            ++block.tested;
            block.clipLeft = std::min(block.clipLeft, b.clipLeft);
            block.clipTop = std::min(block.clipTop, b.clipTop);
            block.clipRight = std::max(block.clipRight, b.clipRight);
            block.clipBottom = std::max(block.clipBottom, b.clipBottom);
        }
    }
    for (int32_t k = 0; k < longRuns; ++k) {
        BoxBlock& block = boxBlocks_[static_cast<size_t>(shortRuns + k)];
        block = empty;
        constexpr int32_t kShortPerLong = kLongRun / kShortRun;
        for (int32_t j = k * kShortPerLong; j < std::min(shortRuns, (k + 1) * kShortPerLong); ++j) {
            const BoxBlock& b = boxBlocks_[static_cast<size_t>(j)];
            if (b.flags & kBoxMarked)
                continue;
            block.flags = (block.flags & ~kBoxMarked) | (b.flags & kBoxOpen);
            block.left = std::min(block.left, b.left);
            block.top = std::min(block.top, b.top);
            block.right = std::max(block.right, b.right);
            block.bottom = std::max(block.bottom, b.bottom);
            block.clipLeft = std::min(block.clipLeft, b.clipLeft);
            block.clipTop = std::min(block.clipTop, b.clipTop);
            block.clipRight = std::max(block.clipRight, b.clipRight);
            block.clipBottom = std::max(block.clipBottom, b.clipBottom);
            block.shapes += b.shapes;
            block.tested += b.tested;
        }
    }
}

void PlotContext::DrawPrimitives(int32_t filter) {
    const bool fill = filter == kFillPassFilter;
    const size_t slot = static_cast<size_t>(view.SideShown);
    PassColours colours{};
    colours.sideStroke = StrokeColours[slot % StrokeColours.size()];
    colours.sideFlash = FlashColours[slot % FlashColours.size()];
    colours.stroke = altColours ? AltColourSet[0] : colours.sideStroke;
    colours.flash = altColours ? AltColourSet[1] : colours.sideFlash;
    colours.vector = altColours ? AltColourSet[5] : ColorMapColour("Gerber vector");
    colours.marker = altColours ? AltColourSet[6] : ColorMapColour("Tool path top 2");
    colours.desk = ColorMapColour("Desktop");
    if (primitives == nullptr || (view.ViewMode & kViewPlainColours))
        return;

    const uint32_t savedFlags = LiveViewState.ViewMode;
    if (fill)
        LiveViewState.ViewMode &= ~static_cast<uint32_t>(kViewThinLines);
    else
        SetPenColor(colours.vector);
    const int32_t count = primitives->Count();

    // Records whose drawing cannot reach the canvas clip are passed by from their boxes, leaving
    // the pen, the polyline chain and the pending region as drawing them would have.
    const PrimitiveBox* boxes = nullptr;
    const BoxBlock* blocks = nullptr;
    const RowSpan* rowSpans = nullptr;
    const EdgeRun* edgeRuns = nullptr;
    int32_t shortEdgeRuns = 0;
    const double pen = view.PixelsPerDot;
    if (fill && !rotated && ScreenRotationMode == 0 && CurrentCanvas() != nullptr &&
        CurrentCanvas()->OnlyClipBoxMatters() && pen <= std::fabs(view.ScaleX) &&
        pen <= std::fabs(view.ScaleY)) {
        const std::vector<PrimitiveBox>& all = PrimitiveBoxes();
        if (all.size() == static_cast<size_t>(count)) {
            boxes = all.data();
            if (!EdgeRuns().empty()) {
                edgeRuns = EdgeRuns().data();
                shortEdgeRuns = (RegionEdgeCount() + kEdgeRun - 1) / kEdgeRun;
            }
            if (!BoxBlocks().empty())
                blocks = BoxBlocks().data();
            if (RowSpans().size() == all.size())
                rowSpans = RowSpans().data();
        }
    }
    const int64_t clipLeft = std::min(clipRect[0], clipRect[2]);
    const int64_t clipRight = std::max(clipRect[0], clipRect[2]);
    const int64_t clipTop = std::min(clipRect[1], clipRect[3]);
    const int64_t clipBottom = std::max(clipRect[1], clipRect[3]);

    // A box's unrounded screen extent (S before its truncation), for the tests against the clip.
    struct ScreenSpan {
        double left, top, right, bottom;
    };
    const auto screenSpan = [this](const auto& b) {
        const double x0 = (b.left + shiftX) * view.ScaleX + screenOffsetX;
        const double x1 = (b.right + shiftX) * view.ScaleX + screenOffsetX;
        const double y0 = mirrorY ? screenOffsetYMirrored - (b.top + shiftY) * view.ScaleY
                                  : (b.top + shiftY) * view.ScaleY + screenOffsetY;
        const double y1 = mirrorY ? screenOffsetYMirrored - (b.bottom + shiftY) * view.ScaleY
                                  : (b.bottom + shiftY) * view.ScaleY + screenOffsetY;
        return ScreenSpan{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    };

    // The screen rectangle the pass draws within: the bands share only it, and the lighting of
    // enclosed pixels keeps to it.
    const ScreenRect area = [&]() -> ScreenRect {
        const PrimitiveBox& b = AllPrimitivesBox();
        if (boxes == nullptr || (b.flags & kBoxOpen))
            return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        const ScreenSpan span = screenSpan(b);
        const auto side = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
        return {side(std::floor(span.left - kUnseenMargin)), side(std::floor(span.top - kUnseenMargin)),
                side(std::ceil(span.right + kUnseenMargin)) + 1,
                side(std::ceil(span.bottom + kUnseenMargin)) + 1};
    }();

    // Set while the pass runs on band workers: each band walks the records by their rows.
    bool banded = false;
    // The pass over the records onto the current canvas (on band workers, the band's).
    const auto pass = [&]() -> bool {
        RegionContour region;
        if (fill && !region.Reserve())
            return false;
        double reachLeft = 0, reachTop = 0, reachRight = 0, reachBottom = 0;
        if (boxes != nullptr) {
            const ScreenRect box = CurrentCanvas()->ClipBox();
            reachLeft = box.left - kUnseenMargin;
            reachTop = box.top - kUnseenMargin;
            reachRight = box.right + kUnseenMargin;
            reachBottom = box.bottom + kUnseenMargin;
        }
        // A dot row on the screen, unrounded; -1 above the reach, 1 below it, else 0.
        const auto RowOf = [&](double y) {
            return mirrorY ? screenOffsetYMirrored - (y + shiftY) * view.ScaleY
                           : (y + shiftY) * view.ScaleY + screenOffsetY;
        };
        const auto RowSide = [&](double row) { return row < reachTop ? -1 : row > reachBottom ? 1 : 0; };
        const auto unseen = [&](const auto& b) {
            const ScreenSpan s = screenSpan(b);
            return s.right < reachLeft || s.left > reachRight || s.bottom < reachTop || s.top > reachBottom;
        };
        std::vector<double> vertexCopy; // private vertices of a transformed outline
        PlotPrimitive copy{};           // the record rebuilt from the list, turned when the plot is
        // Drawn, a record that cannot reach the clip ends the polyline going on unless the plot's
        // clip test passes it by (far from the clip).
        const auto endsPolyline = [&](const PrimitiveBox& b) {
            return !clipEnabled || (b.flags & kBoxShape) ||
                   !(b.clipRight < clipLeft || b.clipLeft > clipRight || b.clipBottom < clipTop ||
                     b.clipTop > clipBottom);
        };
        // The records [i, end) as one by one when none can reach the clip: the pending region
        // filled, and the polyline ended once or more (ending it again changes the buffer no
        // further); false when one can.
        const auto passBy = [&](const BoxBlock& k, int32_t i, int32_t end) {
            const bool none = (k.flags & kBoxMarked) != 0;
            if ((k.flags & kBoxOpen) || !(none || unseen(k)))
                return false;
            int32_t ends = 0;
            if (!none) {
                region.Fill(colours);
                ends = k.shapes;
                if (ends < 2 && k.tested > 0) {
                    if (!clipEnabled)
                        ends += k.tested;
                    else if (!(k.clipRight < clipLeft || k.clipLeft > clipRight || k.clipBottom < clipTop ||
                               k.clipTop > clipBottom))
                        for (int32_t j = i; j < end && ends < 2; ++j)
                            if (!(boxes[j].flags & kBoxMarked) && endsPolyline(boxes[j]))
                                ++ends;
                }
            }
            for (int32_t e = 0; e < std::min(ends, 2); ++e) {
                PolylineBuffer::FlushContinue();
                PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
            }
            return true;
        };
        const int32_t shortRuns = (count + kShortRun - 1) / kShortRun;
        // A band's walk: records whose rows (dots) all lie outside [rowsFrom, rowsTo] cannot reach
        // the band's rows; the margin covers the rounding of the screen mapping.
        const bool walkRows = banded && rowSpans != nullptr;
        int32_t rowsFrom = INT32_MIN + 1, rowsTo = INT32_MAX - 1;
        if (walkRows && std::fabs(view.ScaleY) > 1e-9) {
            const auto dotRow = [&](double row) {
                return (mirrorY ? screenOffsetYMirrored - row : row - screenOffsetY) / view.ScaleY - shiftY;
            };
            const double a = dotRow(reachTop), b = dotRow(reachBottom);
            const double margin = 2.0 + 1e-9 * std::max(std::fabs(a), std::fabs(b));
            const double from = std::min(a, b) - margin, to = std::max(a, b) + margin;
            constexpr double kLow = INT32_MIN + 1.0, kHigh = INT32_MAX - 1.0;
            if (std::isfinite(from) && std::isfinite(to)) {
                rowsFrom = static_cast<int32_t>(std::clamp(std::floor(from), kLow, kHigh));
                rowsTo = static_cast<int32_t>(std::clamp(std::ceil(to), kLow, kHigh));
            }
        }
        // The records [from, to) a band's walk passes by (none can reach its rows; fillers of them
        // unmarked) as one by one: the pending region filled and the polyline ended by as many of
        // them as would end it, up to two.
        const auto passGap = [&](int32_t from, int32_t to, int32_t fillers) {
            if (fillers == 0)
                return;
            region.Fill(colours);
            int32_t ends = clipEnabled ? 0 : fillers;
            const auto missesClip = [&](const BoxBlock& k) {
                return k.clipRight < clipLeft || k.clipLeft > clipRight || k.clipBottom < clipTop ||
                       k.clipTop > clipBottom;
            };
            for (int32_t j = from; j < to && ends < 2;) {
                if (blocks != nullptr && j % kShortRun == 0) {
                    const bool isLong = j % kLongRun == 0 && to - j >= kLongRun;
                    const int32_t n = isLong ? kLongRun : kShortRun;
                    const BoxBlock& k = isLong ? blocks[shortRuns + j / kLongRun] : blocks[j / kShortRun];
                    if (to - j >= n && !(k.flags & kBoxOpen) && missesClip(k)) {
                        ends += k.shapes;
                        j += n;
                        continue;
                    }
                }
                if (rowSpans[j].top <= rowSpans[j].bottom && endsPolyline(boxes[j]))
                    ++ends;
                ++j;
            }
            for (int32_t e = 0; e < std::min(ends, 2); ++e) {
                PolylineBuffer::FlushContinue();
                PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
            }
        };
        // The next record a band's walk reads (count: none) and how many unmarked records it passes
        // by before it, found one record ahead: the box and the record are on their way to the cache
        // while the one before is drawn (a band reads a few records here and there, which the
        // processor does not foresee).
        int32_t nextRead = -1, fillersBefore = 0;
        const auto findNext = [&](int32_t from) {
            int32_t j = from, fillers = 0;
            for (; j < count; ++j) {
                const RowSpan r = rowSpans[j];
                if (!(r.bottom < rowsFrom || r.top > rowsTo))
                    break;
                fillers += r.top <= r.bottom ? 1 : 0;
            }
            nextRead = j;
            fillersBefore = fillers;
            if (j < count) {
                const auto* box = reinterpret_cast<const char*>(&boxes[j]);
                const auto* record = reinterpret_cast<const char*>(&primitives->RecordAt(j));
                __builtin_prefetch(box);
                __builtin_prefetch(box + sizeof(PrimitiveBox) - 1);
                __builtin_prefetch(record);
                __builtin_prefetch(record + sizeof(PrimitiveList::Record) - 1);
            }
        };
        for (int32_t i = 0; i < count; ++i) {
            if (walkRows) {
                // Records before i that the walk went past were region edges read with their
                // region: nothing to pass by.
                if (nextRead < i)
                    findNext(i);
                passGap(i, nextRead, fillersBefore);
                if (nextRead == count)
                    break;
                i = nextRead;
                findNext(i + 1);
            } else if (blocks != nullptr && i % kShortRun == 0) {
                if (i % kLongRun == 0) {
                    const int32_t end = std::min(count, i + kLongRun);
                    if (passBy(blocks[shortRuns + i / kLongRun], i, end)) {
                        i = end - 1;
                        continue;
                    }
                }
                const int32_t end = std::min(count, i + kShortRun);
                if (passBy(blocks[i / kShortRun], i, end)) {
                    i = end - 1;
                    continue;
                }
            }
            if (boxes != nullptr) {
                const PrimitiveBox& b = boxes[i];
                if (!(b.flags & (kBoxOpen | kBoxRegion)) && unseen(b)) {
                    if (b.flags & kBoxMarked)
                        continue;
                    if (!(b.flags & kBoxNoClipBox)) {
                        region.Fill(colours);
                        if (endsPolyline(b)) {
                            PolylineBuffer::FlushContinue();
                            PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
                        }
                        continue;
                    }
                } else if ((b.flags & (kBoxOpen | kBoxRegionStart | kBoxMarked | kBoxRegionDraws |
                                       kBoxNextMarked)) == (kBoxRegionStart | kBoxRegionDraws) &&
                           ((b.flags & kBoxNewPolygon) || region.Size() == 0) && unseen(b)) {
                    // The whole region: the pending one is filled first, this one's fill changes
                    // the pens and brush as it would, with nothing to draw.
                    region.Fill(colours);
                    FillScreenPolygon((b.flags & kBoxClear) != 0, colours.stroke, colours.desk, nullptr, 0);
                    i = b.next - 1;
                    continue;
                } else if (b.flags & kBoxRegion) {
                    // A region start: all its edges (kept in a row), without their boxes. A run of
                    // straight edges wholly above or wholly below the clip's rows gives only its
                    // last point: the one edge in its place stays on the same side, so every row
                    // the canvas fills crosses the same edges (a band takes only its part of a
                    // large pour). Such a run of a pour's edges is passed by whole from its
                    // EdgeRun: the rows of its ends keep on the side of the contour's last point.
                    const int32_t last = (b.flags & kBoxRegionStart) ? b.next - 1 : i;
                    int32_t pending = -1; // the record of the last edge of a run passed by
                    int lastSide = 0;     // where the contour's last point lies
                    const int32_t firstEdge = b.clipLeft - i; // record i holds edge firstEdge + i
                    const auto endOf = [&](int32_t record) {
                        const PrimitiveList::Record& r = primitives->RecordAt(record);
                        return S(r.x1, r.y1);
                    };
                    const auto passesBy = [&](const EdgeRun& run) {
                        return run.last < 0 || (!(run.read & kEdgeRunRead) && lastSide != 0 &&
                                                region.Size() > 0 && RowSide(RowOf(run.top)) == lastSide &&
                                                RowSide(RowOf(run.bottom)) == lastSide);
                    };
                    for (; i <= last; ++i) {
                        const int32_t k = firstEdge + i;
                        if (edgeRuns != nullptr && k % kEdgeRun == 0) {
                            const EdgeRun* run = nullptr;
                            int32_t n = 0;
                            if (k % kEdgeLongRun == 0 && last - i >= kEdgeLongRun - 1 &&
                                passesBy(edgeRuns[shortEdgeRuns + k / kEdgeLongRun])) {
                                run = &edgeRuns[shortEdgeRuns + k / kEdgeLongRun];
                                n = kEdgeLongRun;
                            } else if (last - i >= kEdgeRun - 1 && passesBy(edgeRuns[k / kEdgeRun])) {
                                run = &edgeRuns[k / kEdgeRun];
                                n = kEdgeRun;
                            }
                            if (run != nullptr) {
                                if (run->last >= 0)
                                    pending = run->last - firstEdge;
                                i += n - 1;
                                continue;
                            }
                        }
                        const RegionEdge e = RegionEdgeAt(i);
                        if (e.marked)
                            continue;
                        if (region.Size() > 0 && e.drawType != kDrawArc &&
                            e.regionFlag != kRegionNewPolygon) {
                            const int side = RowSide(RowOf(e.y1));
                            if (side != 0 && side == lastSide) {
                                pending = i;
                                continue;
                            }
                        }
                        if (pending >= 0)
                            region.Append(endOf(pending));
                        pending = -1;
                        AddRegionEdge(*this, e, region, colours);
                        lastSide = region.Size() > 0 ? RowSide(region.Back().y) : 0;
                    }
                    if (pending >= 0)
                        region.Append(endOf(pending));
                    i = last;
                    continue;
                }
            }
            const PrimitiveList::Record& stored = primitives->RecordAt(i);
            const PlotPrimitive& shape = primitives->ShapeOf(stored);
            if (stored.marked || (!fill && shape.regionFlag != 0))
                continue;
            const Untransformed original{stored.x, stored.y, stored.x1, stored.y1};
            primitives->Expand(stored, copy);
            if (rotated || copy.kind == 4) {
                if (copy.kind == 9 && copy.vertices != nullptr && copy.vertexCount >= 0) {
                    try {
                        vertexCopy.assign(copy.vertices,
                                          copy.vertices + 2 * (static_cast<size_t>(copy.vertexCount) + 1));
                    } catch (const std::bad_alloc&) {
                        continue;
                    }
                    copy.vertices = vertexCopy.data();
                }
                TransformPrimitive(copy);
            }
            const PlotPrimitive& p = copy;
            if (fill) {
                if (p.regionFlag != 0) {
                    AddRegionEdge(*this, p, region, colours);
                    continue;
                }
                region.Fill(colours);
            }
            // The boxes hold the clip test's box of the record in whole dots: a record the clip
            // test passes by is one that does not end the polyline.
            if (boxes != nullptr && !(boxes[i].flags & kBoxNoClipBox) ? !endsPolyline(boxes[i])
                                                                      : ClippedAway(*this, p, fill))
                continue;
            if (p.drawType == kDrawArc)
                DrawArcStep(*this, p, original, fill, colours);
            else if (!IsShapeKind(p.kind))
                DrawPlainStep(*this, p, original, fill, colours);
            if (fill)
                DrawShapeStep(*this, p, colours);
            else
                DrawMarkerStep(*this, p, original, colours);
        }
        if (fill) {
            region.Fill(colours);
            // Holes where shapes drawn by different pixel rules meet, once all of the layer is drawn,
            // and only where it drew.
            if (MergePenMode == 0 && CurrentCanvas() != nullptr) {
                PolylineBuffer::FlushContinue();
                const uint32_t copper[] = {colours.stroke, colours.flash, colours.sideStroke,
                                           colours.sideFlash};
                CurrentCanvas()->FillEnclosedPixels(copper, area);
            }
        }
        return true;
    };

    // In bands, the polyline the pass leaves is drawn at its end, not joined by what follows:
    // the same only while what follows starts with a pen colour the pass never has.
    bool drawn = false;
    if (fill && bandsAllowed_ && boxes != nullptr && count >= kBandsFrom && MergePenMode == 0 &&
        !IsFillColour(colours, layer::kOriginMarkerColour) &&
        !(bandsBeforeSecondPass_ && IsFillColour(colours, colours.vector))) {
        std::vector<float> rows;
        banded = true;
        drawn = DrawPassInBands(pass, area, [&] { return ScreenRowWork(rows); });
        banded = false;
    }
    if (!drawn && !pass())
        LogPrintf("DRAW: Out of Memory\r\n");
    LiveViewState.ViewMode = savedFlags;
}

RowWork PlotContext::ScreenRowWork(std::vector<float>& rows) const {
    // A row's drawing outside the records: the lighting of enclosed pixels and the walk, about a
    // few records' worth.
    constexpr double kRowBase = 2.0;
    const Canvas* canvas = CurrentCanvas();
    if (canvas == nullptr || rowWork_.empty())
        return {};
    const ScreenRect box = canvas->ClipBox();
    constexpr int32_t kMostRows = 1 << 16;
    if (box.bottom <= box.top || int64_t{box.bottom} - box.top > kMostRows)
        return {};
    try {
        rows.assign(static_cast<size_t>(box.bottom - box.top) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
        return {};
    }
    const auto rowOf = [&](double y) {
        const double r = mirrorY ? screenOffsetYMirrored - (y + shiftY) * view.ScaleY
                                 : (y + shiftY) * view.ScaleY + screenOffsetY;
        return std::clamp(std::floor(r), -1e9, 1e9);
    };
    // Each bin's work shared out between the rows it covers, as steps summed up below.
    for (int32_t k = 0; k < kWorkBins; ++k) {
        const double y = rowWorkTop_ + k * rowWorkBinHeight_;
        const double r0 = rowOf(y), r1 = rowOf(y + rowWorkBinHeight_);
        const double first = std::min(r0, r1), last = std::max(r0, r1);
        const double w = rowWork_[static_cast<size_t>(k)] / (last - first + 1);
        const double from = std::max(first, static_cast<double>(box.top)),
                     to = std::min(last, box.bottom - 1.0);
        if (!(from <= to))
            continue;
        rows[static_cast<size_t>(from - box.top)] += static_cast<float>(w);
        rows[static_cast<size_t>(to - box.top) + 1] -= static_cast<float>(w);
    }
    float sum = 0;
    for (float& r : rows) {
        sum += r;
        r = std::max(0.0f, sum);
    }
    rows.pop_back();
    return {box.top, rows, kRowBase};
}

bool PlotContext::DrawPassInBands(const std::function<bool()>& pass, const ScreenRect& area,
                                  const std::function<RowWork()>& work) {
    Canvas* const canvas = CurrentCanvas();
    if (canvas == nullptr || BandCanvas != nullptr)
        return false;
    const PolylineBuffer::State start = PolylineBuffer::Save();
    // A polyline pending from before may lie anywhere.
    const ScreenRect everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const bool split = canvas->DrawInBands(start.points.empty() ? area : everywhere, work, [&](Canvas& band) {
        // The pending polyline and the pens as they are here; each band draws its rows of them.
        BandCanvas = &band;
        if (PolylineBuffer::Restore(start) && pass())
            PolylineBuffer::FlushContinue();
        PolylineBuffer::count = 0;
        BandCanvas = nullptr;
    });
    if (!split)
        return false;
    // All was drawn; the pens cached are this canvas's own again.
    PolylineBuffer::count = 0;
    PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
    PolylineBuffer::SyncCanvasState();
    return true;
}
