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

// Grows the box (desk dots) by a square of half-width r around a layer point (inch), each corner
// placed as the layer draws it.
void AddDrawnSquare(const PlotContext& p, double x, double y, double rx, double ry, WorldRect& box,
                    bool& any) {
    const double d = p.view.RasterDpi;
    for (const double cx : {x - rx, x + rx})
        for (const double cy : {y - ry, y + ry}) {
            double X = cx * d, Y = cy * d;
            p.Rotate(X, Y);
            X += p.shiftX + p.view.WorldOffsetX;
            Y += p.shiftY + p.view.WorldOffsetY;
            if (!any) {
                box = {X, Y, X, Y};
                any = true;
            } else {
                box = {std::min(box.x1, X), std::min(box.y1, Y), std::max(box.x2, X), std::max(box.y2, Y)};
            }
        }
}

// What a drill or placement-list layer draws, in desk dots: the holes with their width, the
// components of the shown side with their points and bodies. False for other content or when
// nothing is drawn.
bool DrawnContentBox(const PlotContext& p, WorldRect& box) {
    bool any = false;
    if (p.drill != nullptr && p.drill->hits() != nullptr) {
        const KeyedArray* hits = p.drill->hits();
        DrillHit hit;
        for (int32_t i = 0; i < hits->Count() && hits->GetAt(i, &hit); ++i) {
            if (hit.mark != 0)
                continue;
            const double r = hit.diameter * 0.5;
            AddDrawnSquare(p, hit.startX, hit.startY, r, r, box, any);
            if (hit.slot)
                AddDrawnSquare(p, hit.endX, hit.endY, r, r, box, any);
        }
    } else if (p.pnpList != nullptr) {
        const int32_t flags = p.pnpList->ColumnFlags();
        const bool oneSide = ViewSide == 'T' || ViewSide == 'B';
        ComponentPlacement c;
        for (int32_t i = 0; i < p.pnpList->ComponentCount() && p.pnpList->ComponentAt(i, c); ++i) {
            if (oneSide && c.layer != ViewSide)
                continue;
            if ((flags & kColumnMidX) && (flags & kColumnMidY))
                AddDrawnSquare(p, c.midX, c.midY, 0, 0, box, any);
            if ((flags & kColumnRefX) && (flags & kColumnRefY))
                AddDrawnSquare(p, c.refX, c.refY, 0, 0, box, any);
            if ((flags & kColumnPadX) && (flags & kColumnPadY))
                AddDrawnSquare(p, c.padX, c.padY, 0, 0, box, any);
            if ((flags & kColumnSizeX) && (flags & kColumnSizeY))
                AddDrawnSquare(p, c.midX, c.midY, c.sizeX * 0.5, c.sizeY * 0.5, box, any);
        }
    }
    return any;
}

} // namespace

bool ProjectObject::GetWorldBounds(WorldRect& out, bool includeOrigin) {
    if (!document)
        return false;
    const LayerDocument& doc = *document;
    const double dpi = view.RasterDpi;
    const LayerVectorText* text = doc.VectorText();
    const double m = (doc.rasterBorderFlag || (text != nullptr && text->NoMargin())) ? 0.0 : BorderInch * dpi;
    // A raster layer's CAM window is the board's extent in desk inches (Y up) where the board lay
    // when it was imported: neither in the layer's frame nor moved with it. The layer's own raster
    // is what is drawn, so it is the frame that is selected and clicked.
    const bool ownRaster = doc.primaryRaster != nullptr || doc.secondaryRaster != nullptr;
    const bool haveWindow = windowX1 != windowX2 || windowY1 != windowY2;
    // Holes and placements are drawn where their files put them, not over the CAM window the
    // import gave them (the whole board's): the frame is what they draw, turned as they are.
    WorldRect drawn;
    if (haveWindow && !ownRaster && text == nullptr && doc.primaryPlot &&
        DrawnContentBox(*doc.primaryPlot, drawn)) {
        out = {drawn.x1 - m, drawn.y1 - m, drawn.x2 + m, drawn.y2 + m};
        if (includeOrigin)
            out = {std::min(out.x1, plotX), std::min(out.y1, plotY), std::max(out.x2, plotX),
                   std::max(out.y2, plotY)};
        return true;
    }
    double x1, y1, x2, y2;
    if ((windowX1 == windowX2 && windowY1 == windowY2) || (ownRaster && text == nullptr)) {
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

bool ProjectObject::ComputeScreenRect(ScreenRect& out, int32_t growX, int32_t growY, bool includeOrigin) {
    if (!document)
        return false;
    bool mirror;
    if (ViewSide == 'T' || ViewSide == 'B') {
        if (side != (ViewSide == 'T' ? 0 : 1))
            return false;
        mirror = ViewSide == 'B' && MachineModeActive;
    } else {
        mirror = document->bottomMirror != 0;
    }
    Refresh();
    WorldRect w;
    GetWorldBounds(w, includeOrigin);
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
    return true;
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
