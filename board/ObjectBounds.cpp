// Extents of a project object: its box on the desk, its rectangle on the screen and the extent of
// its content after rotation and placement.
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/IntRange.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ScreenRotation.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <algorithm>
#include <cmath>

namespace {

double R(double v) {
    return std::floor(v + 0.5);
}

int32_t ToInt(double v) {
    return ClampToInt32(v);
}

// A square of half-width r round a layer point (inch) in desk dots, each corner placed as the
// layer draws it.
WorldRect DrawnSquare(const PlotContext& p, double x, double y, double rx, double ry) {
    const double d = p.view.RasterDpi;
    WorldRect box;
    bool any = false;
    for (const double cx : {x - rx, x + rx})
        for (const double cy : {y - ry, y + ry}) {
            double X = cx * d, Y = cy * d;
            p.Rotate(X, Y);
            X += p.shiftX + p.view.WorldOffsetX;
            Y += p.shiftY + p.view.WorldOffsetY;
            UniteWorldRect(box, {X, Y, X, Y}, any);
        }
    return box;
}

// Calls take(box) for each thing a drill or placement-list layer draws, in desk dots: the holes
// with their width, the components of the shown side with their points and bodies. False for
// other content.
template <class Take> bool ForEachDrawnBox(const PlotContext& p, Take take) {
    if (p.drill != nullptr && p.drill->hits() != nullptr) {
        const KeyedArray* hits = p.drill->hits();
        DrillHit hit;
        for (int32_t i = 0; i < hits->Count() && hits->GetAt(i, &hit); ++i) {
            if (hit.mark != 0)
                continue;
            const double r = hit.diameter * 0.5;
            take(DrawnSquare(p, hit.startX, hit.startY, r, r));
            if (hit.slot)
                take(DrawnSquare(p, hit.endX, hit.endY, r, r));
        }
        return true;
    }
    if (p.pnpList != nullptr) {
        const int32_t flags = p.pnpList->ColumnFlags();
        const bool oneSide = ViewSide == 'T' || ViewSide == 'B';
        ComponentPlacement c;
        for (int32_t i = 0; i < p.pnpList->ComponentCount() && p.pnpList->ComponentAt(i, c); ++i) {
            if (oneSide && c.layer != ViewSide)
                continue;
            if ((flags & kColumnMidX) && (flags & kColumnMidY))
                take(DrawnSquare(p, c.midX, c.midY, 0, 0));
            if ((flags & kColumnRefX) && (flags & kColumnRefY))
                take(DrawnSquare(p, c.refX, c.refY, 0, 0));
            if ((flags & kColumnPadX) && (flags & kColumnPadY))
                take(DrawnSquare(p, c.padX, c.padY, 0, 0));
            if ((flags & kColumnSizeX) && (flags & kColumnSizeY))
                take(DrawnSquare(p, c.midX, c.midY, c.sizeX * 0.5, c.sizeY * 0.5));
        }
        return true;
    }
    return false;
}

// What a drill or placement-list layer draws, in desk dots; false for other content or when
// nothing is drawn.
bool DrawnContentBox(const PlotContext& p, WorldRect& box) {
    bool any = false;
    ForEachDrawnBox(p, [&](const WorldRect& r) { UniteWorldRect(box, r, any); });
    return any;
}

// What a Gerber layer draws, in its raster's pixels: the artwork without the margin the raster
// keeps round it for tracing. False where the raster cannot say (no parse kept, a tool-path or
// scaled raster, nothing drawn).
bool RasterArtworkBox(const LayerDocument& doc, WorldRect& box) {
    const GerberRaster* r = doc.primaryRaster.get();
    if (r == nullptr || doc.secondaryRaster || doc.rasterBorderFlag || doc.imageScaleMode == 1 ||
        doc.rasterWidth != r->width || doc.rasterHeight != r->height)
        return false;
    const Gerber* g = r->GetGerber();
    if (g == nullptr || !(g->maxX > g->minX) || !(g->maxY > g->minY))
        return false;
    box = {g->minX + r->originShiftX, g->minY + r->originShiftY, g->maxX + r->originShiftX,
           g->maxY + r->originShiftY};
    return true;
}

// The raster pixel under a view point, by inverting the map the layer draws its raster with.
bool ViewToRasterPixel(const PlotContext& p, ScreenPoint s, double& x, double& y, double& pixelsPerDot) {
    constexpr int32_t span = 4096;
    const ScreenPoint o = p.RasterPixelToScreen(0, 0);
    const ScreenPoint ex = p.RasterPixelToScreen(span, 0);
    const ScreenPoint ey = p.RasterPixelToScreen(0, span);
    const double a = double(ex.x - o.x) / span, c = double(ex.y - o.y) / span;
    const double b = double(ey.x - o.x) / span, d = double(ey.y - o.y) / span;
    const double det = a * d - b * c;
    if (!std::isfinite(det) || std::abs(det) < 1e-12)
        return false;
    const double dx = s.x - o.x, dy = s.y - o.y;
    x = (d * dx - b * dy) / det;
    y = (a * dy - c * dx) / det;
    pixelsPerDot = std::sqrt(std::abs(det));
    return true;
}

// Any drawn raster pixel within r pixels (a square) of (x, y). A Gerber raster keeps what a
// positive image draws as clear bits on a set background.
bool RasterDrawsNear(const PlotContext& p, double x, double y, double r) {
    const bool inkIsSet = p.positiveImage == 0;
    std::vector<uint8_t> scratch;
    const uint8_t* bits = p.RasterForReading(scratch);
    if (bits == nullptr)
        return false;
    const int32_t x0 = std::max(0, int32_t(std::floor(x - r))),
                  x1 = std::min(p.rasterWidth - 1, int32_t(std::ceil(x + r)));
    const int32_t y0 = std::max(0, int32_t(std::floor(y - r))),
                  y1 = std::min(p.rasterHeight - 1, int32_t(std::ceil(y + r)));
    for (int32_t row = y0; row <= y1; ++row) {
        const uint8_t* line = bits + size_t(row) * size_t(p.rasterStride);
        for (int32_t col = x0; col <= x1; ++col)
            if (((line[col >> 3] & (0x80 >> (col & 7))) != 0) == inkIsSet)
                return true;
    }
    return false;
}

} // namespace

bool ProjectObject::GetWorldBounds(WorldRect& out, bool includeOrigin, bool drawnOnly) {
    if (!document)
        return false;
    const LayerDocument& doc = *document;
    const double dpi = view.RasterDpi;
    const LayerVectorText* text = doc.VectorText();
    const double m =
        (drawnOnly || doc.rasterBorderFlag || (text != nullptr && text->NoMargin())) ? 0.0 : BorderInch * dpi;
    // A raster layer's CAM window is the board's extent in desk inches (Y up) where the board lay
    // when it was imported: neither in the layer's frame nor moved with it. The layer's own raster
    // is what is drawn, so it is the frame that is selected and clicked.
    const bool ownRaster = doc.primaryRaster != nullptr || doc.secondaryRaster != nullptr;
    const bool haveWindow = windowX1 != windowX2 || windowY1 != windowY2;
    // Holes and placements are drawn where their files put them, not over the CAM window the
    // import gave them (the whole board's): the frame is what they draw, turned as they are.
    WorldRect drawn;
    if ((haveWindow || drawnOnly) && !ownRaster && text == nullptr && doc.primaryPlot &&
        DrawnContentBox(*doc.primaryPlot, drawn)) {
        out = {drawn.x1 - m, drawn.y1 - m, drawn.x2 + m, drawn.y2 + m};
        if (includeOrigin)
            out = {std::min(out.x1, plotX), std::min(out.y1, plotY), std::max(out.x2, plotX),
                   std::max(out.y2, plotY)};
        return true;
    }
    double x1, y1, x2, y2;
    WorldRect artwork;
    if (drawnOnly && ownRaster && text == nullptr && RasterArtworkBox(doc, artwork)) {
        x1 = artwork.x1;
        y1 = artwork.y1;
        x2 = artwork.x2;
        y2 = artwork.y2;
    } else if ((windowX1 == windowX2 && windowY1 == windowY2) || (ownRaster && text == nullptr)) {
        x1 = -m;
        y1 = -m;
        x2 = doc.GetWidthDots() + m;
        y2 = doc.GetHeightDots() + m;
    } else if (text != nullptr) {
        const double d = doc.view.RasterDpi;
        double bx1, bx2, by1, by2;
        text->GetBounds(bx1, bx2, by1, by2);
        double tx1 = bx1 * d, tx2 = bx2 * d, ty1 = by1 * d, ty2 = by2 * d;
        if (includeOrigin) {
            tx1 = std::min(tx1, -0.1);
            ty1 = std::min(ty1, -0.1);
            tx2 = std::max(tx2, -0.1);
            ty2 = std::max(ty2, -0.1);
        }
        const double sx = doc.primaryPlot ? doc.primaryPlot->shiftX : 0.0;
        const double sy = doc.primaryPlot ? doc.primaryPlot->shiftY : 0.0;
        x1 = tx1 + sx - m;
        y1 = ty1 + sy - m;
        x2 = tx2 + sx + m;
        y2 = ty2 + sy + m;
    } else {
        // Content without a raster (drill holes, programs) has its window relative to its origin.
        const double rx = includeOrigin ? -0.1 : 0.0, ry = rx;
        const double t = view.RouteToolDots;
        x1 = windowX1 * dpi - rx - m;
        y1 = windowY1 * dpi - ry - m;
        x2 = x1 + m + (windowX2 - windowX1) * dpi + m + t;
        y2 = y1 + m + (windowY2 - windowY1) * dpi + m + t;
    }
    if (angle != 0) {
        const double corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        for (int i = 0; i < 4; ++i) {
            double px = corners[i][0], py = corners[i][1];
            RotatePointAbout(angle, px, py, rotationCentreX, rotationCentreY);
            if (i == 0) {
                x1 = x2 = px;
                y1 = y2 = py;
            } else {
                x1 = std::min(x1, px);
                x2 = std::max(x2, px);
                y1 = std::min(y1, py);
                y2 = std::max(y2, py);
            }
        }
    }
    out = {x1 + plotX, y1 + plotY, x2 + plotX, y2 + plotY};
    return true;
}

namespace {

// A desk box (dots) on the view (unrotated pixels), grown by the given pixels.
ScreenRect WorldToView(const ViewState& view, const WorldRect& w, int32_t growX, int32_t growY, bool mirror) {
    ScreenRect out;
    const double sx = view.ScaleX, sy = view.ScaleY;
    const double ox = view.ScrollX + view.OriginX;
    out.left = ToInt(R(R(w.x1 * sx) + ox - growX));
    out.right = ToInt(R(R(w.x2 * sx) + ox + growX));
    if (!mirror) {
        const double oy = view.OriginY + view.ScrollY;
        out.top = ToInt(R(R(w.y1 * sy) + oy - growY));
        out.bottom = ToInt(R(R(w.y2 * sy) + oy + growY));
    } else {
        const double d = view.DeskHeightDots;
        const double oy = view.ScrollY - view.OriginY;
        out.top = ToInt(R(R((d - w.y2) * sy) + oy - growY));
        out.bottom = ToInt(R(R((d - w.y1) * sy) + oy + growY));
    }
    return out;
}

// Calls take(start, end, width) with each hole on the view as DrawDrillHits strokes it.
template <class Take> void ForEachDrawnHole(const PlotContext& p, Take take) {
    if (p.drill == nullptr || p.drill->hits() == nullptr)
        return;
    const KeyedArray* hits = p.drill->hits();
    DrillHit hit;
    for (int32_t i = 0; i < hits->Count() && hits->GetAt(i, &hit); ++i) {
        if (hit.mark != 0)
            continue;
        const ScreenPoint a = p.World(hit.startX, hit.startY);
        const ScreenPoint b = hit.slot ? p.World(hit.endX, hit.endY) : a;
        take(a, b, std::floor(p.view.RasterDpi * hit.diameter * p.view.PixelsPerDot + 0.5));
    }
}

double DistanceToSegment(ScreenPoint p, ScreenPoint a, ScreenPoint b) {
    const double vx = b.x - a.x, vy = b.y - a.y, wx = p.x - a.x, wy = p.y - a.y;
    const double len2 = vx * vx + vy * vy;
    const double t = len2 > 0 ? std::clamp((wx * vx + wy * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(wx - t * vx, wy - t * vy);
}

bool Contains(const ScreenRect& r, ScreenPoint p) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

} // namespace

// False when the view shows the other side; mirror tells whether the view mirrors the object.
bool ProjectObject::ViewMirror(bool& mirror) const {
    if (ViewSide == 'T' || ViewSide == 'B') {
        if (side != (ViewSide == 'T' ? 0 : 1))
            return false;
        mirror = ViewSide == 'B' && MachineModeActive;
    } else {
        mirror = document->bottomMirror != 0;
    }
    return true;
}

bool ProjectObject::ComputeScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin) {
    bool mirror = false;
    if (!document || !ViewMirror(mirror))
        return false;
    Refresh();
    const PlotContext* plot = document->primaryPlot.get();
    if (!includeOrigin && plot != nullptr) {
        // Holes are framed as DrawDrillHits strokes them.
        bool any = false;
        ForEachDrawnHole(*plot, [&](ScreenPoint a, ScreenPoint b, double width) {
            const int32_t r = int32_t(std::ceil(width * 0.5));
            const ScreenRect h{std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r,
                               std::max(a.y, b.y) + r};
            out = any ? ScreenRect{std::min(out.left, h.left), std::min(out.top, h.top),
                                   std::max(out.right, h.right), std::max(out.bottom, h.bottom)}
                      : h;
            any = true;
        });
        if (any) {
            out = {out.left - growX, out.top - growY, out.right + growX, out.bottom + growY};
            return true;
        }
    }
    WorldRect w;
    GetWorldBounds(w, includeOrigin, true);
    out = WorldToView(view, w, growX, growY, mirror);
    return true;
}

bool ProjectObject::DrawsNear(ScreenPoint p, int32_t tolerance) {
    ScreenRect frame;
    if (!ComputeScreenRect(frame, tolerance, tolerance, false) || !Contains(frame, p))
        return false;
    const LayerDocument& doc = *document;
    const PlotContext* plot = doc.primaryPlot.get();
    if (plot == nullptr || doc.VectorText() != nullptr)
        return true;
    if (doc.primaryRaster && plot->HasRaster()) {
        double x = 0, y = 0, pixelsPerDot = 0;
        if (!ViewToRasterPixel(*plot, p, x, y, pixelsPerDot))
            return true;
        return RasterDrawsNear(*plot, x, y, tolerance / pixelsPerDot + 0.5);
    }
    if (plot->drill != nullptr && plot->drill->hits() != nullptr) {
        bool near = false;
        ForEachDrawnHole(*plot, [&](ScreenPoint a, ScreenPoint b, double width) {
            near = near || DistanceToSegment(p, a, b) <= width * 0.5 + tolerance;
        });
        return near;
    }
    bool mirror = false;
    ViewMirror(mirror);
    bool near = false;
    const bool itemised = ForEachDrawnBox(*plot, [&](const WorldRect& box) {
        near = near || Contains(WorldToView(view, box, tolerance, tolerance, mirror), p);
    });
    return !itemised || near;
}

bool ProjectObject::GetRotatedScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin) {
    const bool result = ComputeScreenRect(out, growX, growY, includeOrigin);
    MapRectThroughScreenRotation(out);
    return result;
}

bool ProjectObject::MapBoundsThroughLayer(const LayerExtent& in, LayerExtent& out) {
    if (!in.valid)
        return false;
    if (!document) {
        out.valid = 0;
        return false;
    }
    const PlotContext* plot =
        document->secondaryPlot ? document->secondaryPlot.get() : document->primaryPlot.get();
    if (plot == nullptr)
        return false;
    const double corners[4][2] = {{in.x1, in.y1}, {in.x2, in.y2}, {in.x2, in.y1}, {in.x1, in.y2}};
    LayerExtent box;
    for (int i = 0; i < 4; ++i) {
        double px = corners[i][0], py = corners[i][1];
        plot->LayerToWorld(px, py);
        if (i == 0) {
            box.x1 = box.x2 = px;
            box.y1 = box.y2 = py;
        } else {
            box.x1 = std::min(box.x1, px);
            box.x2 = std::max(box.x2, px);
            box.y1 = std::min(box.y1, py);
            box.y2 = std::max(box.y2, py);
        }
    }
    box.valid = 1;
    out = box;
    return true;
}

bool ProjectObject::AccumulateBounds(LayerExtent& extent) {
    if (!document || (!document->primaryPlot && !document->secondaryPlot))
        return false;
    Refresh();
    for (PlotContext* plot : {document->primaryPlot.get(), document->secondaryPlot.get()}) {
        if (plot != nullptr)
            plot->machineBottom = 0;
    }
    const LayerDocument& doc = *document;
    const double dpi = view.RasterDpi;
    LayerExtent l;
    if (const GerberRaster* raster = doc.PrimaryRaster()) {
        l = {raster->minX, raster->maxX, raster->minY, raster->maxY, 1};
    } else if (const ExcellonReader* reader = doc.Drill()) {
        const double* e = reader->holeExtents; // Y as in the file; layer Y is its negation
        l = {e[0] * dpi, e[1] * dpi, -e[3] * dpi, -e[2] * dpi, 1};
    } else if (const LayerVectorText* text = doc.VectorText()) {
        double x1, x2, y1, y2;
        text->GetBounds(x1, x2, y1, y2);
        l = {x1 * dpi, x2 * dpi, y1 * dpi, y2 * dpi, 1};
    } else if (doc.rasterWidth >= 1 && doc.rasterHeight >= 1) {
        l = {0, double(doc.rasterWidth), 0, double(doc.rasterHeight), 1};
    } else if (const LayerGcodeProgram* program = doc.Gcode()) {
        const GcodeExtents& g = program->Extents();
        l = {g.minX * dpi, g.maxX * dpi, g.minY * dpi, g.maxY * dpi, 1};
    }
    if (MapBoundsThroughLayer(l, l)) {
        l.x1 *= dpi;
        l.x2 *= dpi;
        l.y1 *= dpi;
        l.y2 *= dpi;
    }
    if (l.valid) {
        if (l.x1 > l.x2)
            std::swap(l.x1, l.x2);
        if (l.y1 > l.y2)
            std::swap(l.y1, l.y2);
        if (extent.valid) {
            extent.x1 = std::min(extent.x1, l.x1);
            extent.x2 = std::max(extent.x2, l.x2);
            extent.y1 = std::min(extent.y1, l.y1);
            extent.y2 = std::max(extent.y2, l.y2);
        } else {
            extent = l;
        }
    }
    return extent.valid != 0;
}

bool ProjectObject::CheckPlotFlags() const {
    return document && document->CheckPlotFlags();
}
