/*
 * Turns the chains of a drawing into straight pen strokes. The extents are measured first, and the
 * scale and margins derived from them are stored in the drawing itself, where the point mapping
 * reads them, so it gives pixels only once they are set. Each chain is then walked with a running
 * pen position, arcs and circles split into chords, and strokes pass through a cache that skips
 * repeats.
 */
#include "import/dxf/DxfPaint.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The lowest byte is red: 0x0000FF gives pure red, 0xFF0000 pure blue.
QColor FromBgr(int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

struct Mapper {
    const DXF_CClass& d;
    QPointF operator()(double x, double y) const {
        // Rounds before adding the margin, and flips y because the painter's y grows downwards. A
        // 50 by 25 drawing on a 132 by 132 canvas has scale 2 and margins 16 and 41: its lower
        // left corner lands at (16, 91), its upper right at (116, 41).
        return {std::floor((x - d.MinX) * d.PaintScale + 0.5) + d.MarginX,
                d.PaintHeight + 32 - std::floor((y - d.MinY) * d.PaintScale + 0.5) - d.MarginY};
    }
};

// Draws lines in one pen colour at a time. A line drawn again in the colour it was drawn in changes
// no pixel (an opaque pen, no antialiasing): the thousands of nested outlines that meet on the same
// pixels in a small preview are drawn once.
class LinePainter {
public:
    // The hint and mode are read once, so they must not change while this object draws.
    explicit LinePainter(QPainter& p)
        : p_(p), repeatsChangeNothing_(!p.testRenderHint(QPainter::Antialiasing) &&
                                       p.compositionMode() == QPainter::CompositionMode_SourceOver) {}

    void Colour(int32_t c) {
        if (c == colour_)
            return;
        colour_ = c;
        p_.setPen(QPen(FromBgr(c), 1));
        ++colours_; // lines drawn in another colour are drawn again
    }
    void Line(const QPointF& a, const QPointF& b) {
        if (repeatsChangeNothing_) {
            // The same way round: the pixels of a line may depend on its direction.
            const Drawn line{colours_, a.x(), a.y(), b.x(), b.y()};
            // A slot keeps one line. On a collision the newer line replaces the older, which at
            // worst is drawn again.
            Drawn& slot = drawn_[Slot(line)];
            if (slot == line)
                return;
            slot = line;
        }
        p_.drawLine(a, b);
    }

private:
    struct Drawn {
        uint32_t colour = 0; // of the colours taken in turn, from 1
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool operator==(const Drawn&) const = default;
    };
    static size_t Slot(const Drawn& l) {
        // Truncated coordinates only choose the slot; equality compares the full doubles.
        // Unsigned, so the remainder cannot be negative.
        const auto h = static_cast<uint64_t>(
            static_cast<int64_t>(l.x0) * 73856093 ^ static_cast<int64_t>(l.y0) * 19349663 ^
            static_cast<int64_t>(l.x1) * 83492791 ^ static_cast<int64_t>(l.y1) * 2971215073LL);
        return static_cast<size_t>(h % kSlots);
    }
    static constexpr size_t kSlots = 4093;
    QPainter& p_;
    const bool repeatsChangeNothing_;
    int32_t colour_ = -1;
    // 0 also marks an empty slot, so a line drawn after the first colour change cannot match one.
    uint32_t colours_ = 0;
    std::vector<Drawn> drawn_ = std::vector<Drawn>(kSlots);
};

} // namespace

bool PaintDxfDrawing(DXF_CClass& d, QPainter* painter, int width, int height, const DxfLayerSet& layerColours,
                     const DxfHoleSet& drillHoles, const DxfHoleSet& countersinkHoles,
                     const DxfLayerSet& millColours, bool engravingMode, const DxfLayerSet* infoColours) {
    // Comes before the painter test, so a call without a painter still fills the extents.
    const bool hasExtent = ComputeDrawingExtents(d);
    if (painter == nullptr || !hasExtent)
        return hasExtent;
    d.PaintWidth = width - 32;
    d.PaintHeight = height - 32;
    const double dx = d.MaxX - d.MinX, dy = d.MaxY - d.MinY;
    if (!(std::max(dx, dy) > 0))
        return false;
    // A flat drawing, such as one horizontal line, is drawn at one pixel a unit.
    d.PaintScale = (dx > 1e-5 && dy > 1e-5) ? std::min(d.PaintWidth / dx, d.PaintHeight / dy) : 1.0;
    d.MarginX = std::max(0.0, (width - dx * d.PaintScale) / 2);
    d.MarginY = std::max(0.0, (height - dy * d.PaintScale) / 2);
    const Mapper map{d};

    painter->save();
    LinePainter lines(*painter);
    for (const DxfShape& s : d.Shapes) {
        int32_t colour = 0xFFFFFF;
        // Forces the colour lookup on the chain's first element.
        int32_t lastLayer = INT32_MIN;
        QPointF pen;
        bool first = true;
        for (const DxfElement& e : d.Elements(s)) {
            if (e.layer != lastLayer) {
                lastLayer = e.layer;
                colour = 0xFFFFFF;
                // The last set that knows the layer wins: info over mill over layer colours.
                for (const DxfLayerSet* set : {&layerColours, &millColours, infoColours})
                    if (set != nullptr)
                        if (const auto it = set->find(e.layer); it != set->end())
                            colour = it->second;
                if (infoColours == nullptr && !engravingMode && !s.closed)
                    colour = 0x808080;
            }
            const bool shown = layerColours.count(e.layer) != 0;
            int32_t c = colour;
            if (e.kind == kDxfCircle) {
                // A drill hole's colour wins over a countersink's for the same layer and radius.
                const uint64_t key = HoleKey(e.layer, RadiusKey(e.radius));
                if (const auto it = drillHoles.find(key); it != drillHoles.end())
                    c = it->second.colour;
                else if (const auto it2 = countersinkHoles.find(key); it2 != countersinkHoles.end())
                    c = it2->second.colour;
            }
            lines.Colour(c);
            if (e.kind == kDxfVertex) {
                const QPointF p = map(e.x, e.y);
                if (shown && !first)
                    lines.Line(pen, p);
                // Moves on hidden layers too, so the next shown stroke starts at the true previous
                // point.
                pen = p;
            } else {
                const DxfPoint ps =
                    e.kind == kDxfArc ? ArcPoint(e, e.startAngle) : DxfPoint{e.x + e.radius, e.y, e.z};
                const QPointF p0 = map(ps.x, ps.y);
                if (shown && !first)
                    lines.Line(pen, p0);
                const double sweep = e.kind == kDxfArc ? ArcSweepDeg(e) : 360.0;
                const double start = e.kind == kDxfArc ? e.startAngle : 0.0;
                // More chords for larger radii: 50 pixels give 10 + 10 = 20.
                const int pieces =
                    std::min(20000, static_cast<int>(std::floor(d.PaintScale * e.radius / 5 + 0.5)) + 10);
                QPointF prev = p0;
                for (int i = 1; i <= pieces; ++i) {
                    // Each angle is taken from the start, so rounding errors do not add up.
                    const DxfPoint q = ArcPoint(e, start + sweep * i / pieces);
                    const QPointF p = map(q.x, q.y);
                    if (shown)
                        lines.Line(prev, p);
                    prev = p;
                }
                pen = prev;
            }
            first = false;
        }
    }
    painter->restore();
    return true;
}
