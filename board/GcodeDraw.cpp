// Layers drawn straight from vector data: an interpreted G-code program (traverses, feeds and arcs)
// and a vector text (stroke paths of runs and arcs), the latter in a wide and a thin pass.
#include "base/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/PlotPrimitive.h"
#include "gcode/CanonRecord.h"

#include <cmath>

using layer::ReadDouble;
using layer::ReadTag;
using layer::RoundPixel;

namespace {

constexpr uint16_t kTextRunTag = 0x28;
constexpr uint16_t kTextArcTag = 0x50;
constexpr int32_t kTextRunBytes = 42;
constexpr int32_t kTextArcBytes = 82;
constexpr int32_t kFullCircleByte = 74; // after the tag and nine doubles

} // namespace

// Replays the records in order, with PolylineBuffer holding the current position between them: a
// traverse or feed names only its target, while feed segments and arcs bring their own start.
// Drawing stops at the first record that cannot be fetched.
void PlotContext::DrawGcodeProgram() {
    const GcodeSource* program = GcodeView();
    const CanonList* records = program != nullptr ? program->CanonRecords() : nullptr;
    if (records == nullptr || records->Count() <= 0)
        return;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    program->Extents(minX, maxX, minY, maxY);
    const bool machine = MachineModeActive != 0;
    const double d = view.RasterDpi;
    int64_t handled = 0;
    // Arcs go through the far offsets as doubles.
    auto far = [&](double x, double y, double& sx, double& sy) {
        double X = x * d, Y = y * d;
        // The point is scaled to dots and rotated before the shift is added, so the shift itself
        // is not rotated.
        Rotate(X, Y);
        sx = (X + shiftX) * view.ScaleX + screenFarX;
        sy = mirrorY ? screenFarYMirrored - (Y + shiftY) * view.ScaleY
                     : (Y + shiftY) * view.ScaleY + screenFarY;
    };
    CanonRecord r;
    for (int32_t i = 0; i < records->Count(); ++i) {
        if (!records->GetAt(i, &r))
            break;
        switch (r.Op) {
        case CanonTraverse: {
            const ScreenPoint p = World(r.P0, r.P1);
            SetPenColor(ColorMapColour("Traverse"));
            SetPenWidth(0);
            // Traverses are visible only in machine mode and only when their target lies inside
            // the program's extents; otherwise they just move the position, so that the next feed
            // starts there.
            if (machine && r.P0 >= minX && r.P0 <= maxX && r.P1 >= minY && r.P1 <= maxY) {
                // Before the first handled record this program has no position yet, so the line
                // starts at its own target instead of wherever the buffer was left.
                if (handled == 0)
                    PolylineBuffer::MoveTo(p.x, p.y);
                PolylineBuffer::LineTo(p.x, p.y);
            } else {
                PolylineBuffer::MoveTo(p.x, p.y);
            }
            break;
        }
        case CanonFeed: {
            SetPenColor(ColorMapColour("Feed"));
            SetPenWidth(0);
            const ScreenPoint p = World(r.P0, r.P1);
            PolylineBuffer::LineTo(p.x, p.y);
            break;
        }
        case CanonFeedSegment: {
            SetPenColor(ColorMapColour("Feed"));
            SetPenWidth(0);
            const ScreenPoint a = World(r.P0, r.P1);
            const ScreenPoint b = World(r.P2, r.P3);
            PolylineBuffer::MoveTo(a.x, a.y);
            PolylineBuffer::LineTo(b.x, b.y);
            break;
        }
        case CanonArc: {
            double sx, sy, ex, ey, cx, cy;
            far(r.P0, r.P1, sx, sy);
            far(r.P2, r.P3, ex, ey);
            far(r.P4, r.P5, cx, cy);
            // Mirroring Y reverses the sense of rotation: a Direction of 1 becomes -1 and takes
            // the second branch, where start and end change places.
            const int32_t turn = mirrorY ? -r.Direction : r.Direction;
            SetPenWidth(0);
            SetPenColor(ColorMapColour("Feed"));
            if (turn > 0)
                PolylineBuffer::AddArc(sx, sy, ex, ey, cx, cy, true);
            else
                PolylineBuffer::AddArc(ex, ey, sx, sy, cx, cy, false);
            break;
        }
        default:
            // Skips the count below, so records of other kinds do not use up the first-record case
            // of a traverse.
            continue;
        }
        ++handled;
    }
}

// Makes one pass over the paths, either with the route tool's width or as hairlines. It sets
// textMirrored and textMirrorBase, which DrawVectorTextPath reads, so they must be in place before
// the first path is drawn.
void PlotContext::DrawVectorText(bool withWidth) {
    const VectorTextSource* text = VectorTextView();
    if (text == nullptr || text->PathCount() <= 0)
        return;
    const bool alt = altColours != 0;
    const layer::ToolPathColours colours = layer::GetToolPathColours(alt);
    const uint32_t f = view.ViewMode;
    const double d = view.RasterDpi;
    textMirrored = text->HasCodeList() && view.SideShown == 1 ? 1 : 0;
    // Mirrors about the text's own mid-height, so it stays within its bounds: with Y from 1 to 3
    // and 1000 dpi the base is 4000, and y = 1000 becomes 3000.
    if (textMirrored)
        textMirrorBase = (text->MinY() + text->MaxY()) * d;
    const auto w = static_cast<int32_t>(std::floor(view.RouteToolDots * view.PixelsPerDot + 0.5));
    const bool thin = (LiveViewState.ViewMode & kViewThinLines) != 0;

    // Every way out of the loop must still reach UnlockPaths, so a path that cannot be read is
    // skipped rather than ending the function.
    text->LockPaths();
    VectorTextPath path;
    for (int32_t i = 0; i < text->PathCount(); ++i) {
        if (!text->PathAt(i, path))
            continue;
        if (!withWidth) {
            SetPenColor(layer::ThinPassColour(colours, f, path.closed != 0));
            SetPenWidth(0);
        } else {
            if (f & kViewPlainColours)
                SetPenColor(layer::kOlive);
            else if (f & kViewToolPathsDeskColour)
                SetPenColor(ColorMapColour("Desktop"));
            else
                SetPenColor(view.SideShown == 0 ? colours.top : colours.bottom);
            // Only kinds 1 and 2 get the tool width; other paths stay hairlines even in the wide
            // pass.
            SetPenWidth(path.kind == 1 || path.kind == 2 ? (thin ? 0 : w) : 0);
        }
        // Comes last because it overrides whichever colour was chosen above, in both passes.
        if (alt)
            SetPenColor(0xA0A0A0);
        DrawVectorTextPath(path.elements, path.elementCount, path.closed != 0);
    }
    text->UnlockPaths();
}

// Walks a packed list of runs and arcs, using each tag to find the element's length. Only the
// first element places the pen; a later run continues from the current position and its stored
// start is not used. The result is true even for an empty path.
bool PlotContext::DrawVectorTextPath(const uint8_t* elements, int32_t elementCount, bool closed) {
    if (elementCount <= 0 || elements == nullptr)
        return true;
    const double d = view.RasterDpi;
    // The order matters: textMirrorBase is in dots, so scaling comes first, and it belongs to the
    // unrotated text, so rotation comes last.
    auto prepare = [&](double& x, double& y) {
        x *= d;
        y *= d;
        if (textMirrored)
            y = textMirrorBase - y;
        Rotate(x, y);
    };
    double firstX = 0, firstY = 0, endX = 0, endY = 0;
    const uint8_t* p = elements;
    for (int32_t i = 0; i < elementCount; ++i) {
        const uint16_t tag = ReadTag(p);
        if (tag == kTextArcTag) {
            TextArc arc;
            arc.x1 = ReadDouble(p, 0);
            arc.y1 = ReadDouble(p, 1);
            arc.x2 = ReadDouble(p, 2);
            arc.y2 = ReadDouble(p, 3);
            arc.cx = ReadDouble(p, 4);
            arc.cy = ReadDouble(p, 5);
            arc.radius = ReadDouble(p, 6) * d;
            arc.startAngle = ReadDouble(p, 7);
            arc.endAngle = ReadDouble(p, 8);
            arc.fullCircle = p[kFullCircleByte];
            prepare(arc.x1, arc.y1);
            prepare(arc.x2, arc.y2);
            prepare(arc.cx, arc.cy);
            if (rotated) {
                arc.startAngle += rotAngle;
                arc.endAngle += rotAngle;
            }
            if (i == 0) {
                firstX = arc.x1;
                firstY = arc.y1;
                const ScreenPoint s = S(arc.x1, arc.y1);
                PolylineBuffer::MoveTo(s.x, s.y);
            }
            // An arc outside the clip area is replaced by its chord, which lies outside too, so
            // that the position still reaches the arc's end for the next element.
            if (!DrawTextArc(arc)) {
                const ScreenPoint e = S(arc.x2, arc.y2);
                PolylineBuffer::LineTo(e.x, e.y);
            }
            endX = mirrorY ? arc.x1 : arc.x2;
            endY = mirrorY ? arc.y1 : arc.y2;
            p += kTextArcBytes;
        } else if (tag == kTextRunTag) {
            double x1 = ReadDouble(p, 0), y1 = ReadDouble(p, 1);
            double x2 = ReadDouble(p, 2), y2 = ReadDouble(p, 3);
            prepare(x1, y1);
            prepare(x2, y2);
            if (i == 0) {
                firstX = x1;
                firstY = y1;
                const ScreenPoint s = S(x1, y1);
                PolylineBuffer::MoveTo(s.x, s.y);
            }
            const ScreenPoint e = S(x2, y2);
            PolylineBuffer::LineTo(e.x, e.y);
            endX = x2;
            endY = y2;
            p += kTextRunBytes;
        } else {
            break; // an unknown element does not advance: the rest repeats it and draws nothing
        }
    }
    if (elementCount >= 2 && closed) {
        const ScreenPoint a = S(endX, endY);
        const ScreenPoint b = S(firstX, firstY);
        PolylineBuffer::MoveTo(a.x, a.y);
        PolylineBuffer::LineTo(b.x, b.y);
    }
    return true;
}

// Returns false, with nothing drawn, only when clipping is on and the arc cannot touch the clip
// rectangle; the caller then has to carry the position on itself.
bool PlotContext::DrawTextArc(const TextArc& arc) {
    const ScreenPoint s = S(arc.x1, arc.y1);
    if (clipEnabled) {
        // Everything of the arc lies within two radii of its start; the tool width widens it.
        const double reach = std::floor(2.0 * std::fabs(arc.radius) + view.RouteToolDots + 1.0 + 0.5);
        const double x = arc.x1 + shiftX;
        const double y = arc.y1 + shiftY;
        if (!layer::BoxesOverlap(x - reach, y - reach, x + reach, y + reach, clipRect[0], clipRect[1],
                                 clipRect[2], clipRect[3]))
            return false;
    }
    // No rotation here, unlike in DrawGcodeProgram: DrawVectorTextPath has already rotated these
    // points.
    auto far = [&](double x, double y, double& sx, double& sy) {
        sx = (x + shiftX) * view.ScaleX + screenFarX;
        sy = mirrorY ? screenFarYMirrored - (y + shiftY) * view.ScaleY
                     : (y + shiftY) * view.ScaleY + screenFarY;
    };
    double cx, cy;
    far(arc.cx, arc.cy, cx, cy);
    if (arc.fullCircle) {
        // DrawVectorText picks the colour once per path, so the green also holds for elements that
        // follow in the same path.
        if (!(view.ViewMode & kViewNoGreenTextArcs))
            SetPenColor(0x0000FF00);
        PolylineBuffer::AddArc(s.x, s.y, s.x, s.y, cx, cy, true);
        return true;
    }
    double ex, ey;
    far(arc.x2, arc.y2, ex, ey);
    if (showArcRadii) {
        PolylineBuffer::MoveTo(s.x, s.y);
        PolylineBuffer::LineTo(RoundPixel(cx), RoundPixel(cy));
        PolylineBuffer::LineTo(RoundPixel(ex), RoundPixel(ey));
    }
    if (!mirrorY)
        PolylineBuffer::AddArc(s.x, s.y, ex, ey, cx, cy, true);
    else
        PolylineBuffer::AddArc(ex, ey, s.x, s.y, cx, cy, false);
    return true;
}

void PlotContext::AddLayerPointToPolyline(const PlotPrimitive& primitive) {
    // Extends the polyline from the buffer's current position, so an earlier call must have placed
    // its start.
    const ScreenPoint p = S(primitive.x1, primitive.y1);
    PolylineBuffer::LineTo(p.x, p.y);
}
