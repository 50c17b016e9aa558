// Placement, view, size and screen rectangle of a layer document, its tool-path plot and a few
// small helpers of the layer unit.
#include "base/StopFlag.h"
#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/IntRange.h"
#include "board/LayerDocument.h"
#include "board/LayerPlacementHelpers.h"
#include "board/ScreenRotation.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Rounds to the nearest whole number with halves going up: 2.5 gives 3 and -2.5 gives -2, where
// std::round would give -3.
double R(double v) {
    return std::floor(v + 0.5);
}

int32_t ToInt(double v) {
    return ClampToInt32(std::trunc(v));
}

// Width (axis 0) or height (axis 1) of a layer in dots.
int32_t LayerSizeDots(const LayerDocument& doc, int axis) {
    const double dpi = doc.view.RasterDpi;
    const double t = doc.view.RouteToolDots;
    if (const ExcellonReader* reader = doc.Drill()) {
        // The array holds min and max of the hole edges for x, then y, followed by the same for
        // the hole centres: axis 1 reads entries 2, 3, 6 and 7.
        const double* e = reader->holeExtents;
        const double edgeMin = e[axis * 2], edgeMax = e[axis * 2 + 1];
        const double centreMin = e[4 + axis * 2], centreMax = e[5 + axis * 2];
        if (doc.rasterBorderFlag)
            return ToInt(R((edgeMax - edgeMin) * dpi + 2 * t));
        // Without the border flag, the distance from the outermost centre to the edge is added
        // once more on each side. Edges 0 to 2 with centres 0.1 to 1.9 at 1000 dpi give (2 + 0.1 +
        // 0.1) * 1000 = 2200 dots.
        return ToInt(R(((edgeMax - edgeMin) + (centreMin - edgeMin) + (edgeMax - centreMax)) * dpi));
    }
    if (const LayerGcodeProgram* program = doc.Gcode()) {
        const GcodeExtents& x = program->Extents();
        const double lo = axis == 0 ? x.minX : x.minY;
        const double hi = axis == 0 ? x.maxX : x.maxY;
        // The gap between the lowest coordinate and the lowest end point serves as the margin on
        // both sides: 1 to 3 with an end minimum of 1.25 at 1000 dpi gives (2 + 2 * 0.25) * 1000 =
        // 2500 dots.
        const double v = axis == 0 ? x.endMinX : x.endMinY;
        return ToInt(R(((hi - lo) + 2 * (v - lo)) * dpi));
    }
    if (const LayerVectorText* text = doc.VectorText()) {
        double x1, x2, y1, y2;
        text->GetBounds(x1, x2, y1, y2);
        return ToInt(R((axis == 0 ? x2 - x1 : y2 - y1) * dpi));
    }
    const int32_t size = axis == 0 ? doc.rasterWidth : doc.rasterHeight;
    // Image scaling is tested before the border flag, so a scaled image gets no tool margin.
    if (doc.imageScaleMode == 1 && doc.secondaryPlot)
        return ToInt(R(size * (axis == 0 ? doc.secondaryPlot->imageScaleX : doc.secondaryPlot->imageScaleY)));
    const GerberRaster* raster = doc.secondaryRaster ? doc.secondaryRaster.get() : doc.primaryRaster.get();
    // The measured extents replace the stored raster size here: minX 10, maxX 110 and a tool of 40
    // dots give 142.5, rounded to 143.
    if (doc.rasterBorderFlag && raster != nullptr)
        return ToInt(
            R(axis == 0 ? raster->maxX - raster->minX + t + 2.5 : raster->maxY - raster->minY + t + 2.5));
    return size;
}

} // namespace

// Maps two opposite corners and sorts them again, since a rotation can swap which one is left or
// top. In mode 1 with a height of 1000, the corners (100, 200) and (300, 250) become (200, 900)
// and (250, 700), so top and bottom are exchanged to 700 and 900.
void MapRectThroughScreenRotation(ScreenRect& rect) {
    const int32_t h = ScreenRotationHeight;
    const int32_t w = ScreenRotationWidth;
    auto map = [&](int32_t& x, int32_t& y) {
        const int32_t px = x, py = y;
        switch (ScreenRotationMode) {
        case 1:
            x = py;
            y = h - px;
            break;
        case 2:
            x = w - px;
            y = h - py;
            break;
        case 3:
            x = w - py;
            y = px;
            break;
        default:
            break;
        }
    };
    map(rect.left, rect.top);
    map(rect.right, rect.bottom);
    if (rect.left > rect.right)
        std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom)
        std::swap(rect.top, rect.bottom);
}

void LayerDocument::SetOrigin(double x, double y) {
    originX = x;
    originY = y;
    // UpdateView sets this again as its last step, where a stencil layer is not mirrored.
    bottomMirror = (MachineModeActive && side == 1) ? 1 : 0;
    UpdateView();
}

// Call this after the origin, the tool width or the plots change. Without a snapshot the document
// keeps its current view and only places its plots again.
void LayerDocument::UpdateView(const ViewState* snapshot) {
    if (snapshot != nullptr)
        view = *snapshot;
    // Set after the copy, because the snapshot may carry another layer's side.
    view.SideShown = side;
    if (secondaryPlot) {
        if (primaryPlot)
            secondaryPlot->SetPlacement(primaryPlot->shiftX - secondaryPlot->shiftX,
                                        primaryPlot->shiftY - secondaryPlot->shiftY);
        else
            secondaryPlot->SetPlacement(0, 0);
        // The offsets in view are working values while the plots are set up. With origin 100 and a
        // tool of 20 dots the plot is given 120, and the end of the method puts 100 back.
        view.WorldOffsetX = originX + view.RouteToolDots;
        view.WorldOffsetY = originY + view.RouteToolDots;
        secondaryPlot->SetView(view, -1);
    }
    if (primaryPlot) {
        const bool withTool = kind == kLayerGerber || kind == kLayerDrill || kind == kLayerMechanical ||
                              IsGerberLayerKind(kind);
        view.WorldOffsetX = originX + (withTool ? view.RouteToolDots : 0.0);
        view.WorldOffsetY = originY + (withTool ? view.RouteToolDots : 0.0);
        if (kind == kLayerGerber || IsGerberLayerKind(kind)) {
            PlotContext& p = *primaryPlot;
            if (secondaryPlot) {
                // With both plots present the primary one is placed relative to the secondary one,
                // by the difference of their shifts plus that of their base origins.
                const PlotContext& s = *secondaryPlot;
                p.SetPlacement(p.shiftX - s.shiftX + (p.baseOriginX - s.baseOriginX),
                               p.shiftY - s.shiftY + (p.baseOriginY - s.baseOriginY));
            } else {
                p.SetPlacement(p.baseOriginX, p.baseOriginY);
            }
        }
        primaryPlot->SetView(view, kind);
    }
    // Back to the plain origin: GetLayerBox reads these offsets and must not see the tool width
    // added for the plots.
    view.WorldOffsetX = originX;
    view.WorldOffsetY = originY;
    screenX = std::trunc(view.ScrollX + view.OriginX) + originX * view.ScaleX + 0.5;
    screenY = std::trunc(view.OriginY + view.ScrollY) + originY * view.ScaleY + 0.5;
    // Measured from the far edge of the desk: a desk of 5000 dots, an origin of 1000 and a scale
    // of 0.1 give 400 before scroll and view origin are applied.
    screenYMirrored = (view.DeskHeightDots - originY) * view.ScaleY + view.ScrollY - view.OriginY;
    bottomMirror = (MachineModeActive && view.SideShown == 1 && !stencilLayer) ? 1 : 0;
}

bool LayerDocument::SetRotation(double angle, double cx, double cy) {
    if (primaryPlot)
        primaryPlot->SetRotation(angle, cx, cy);
    if (secondaryPlot)
        secondaryPlot->SetRotation(angle, cx, cy);
    return true;
}

int32_t LayerDocument::GetWidthDots() const {
    return LayerSizeDots(*this, 0);
}

int32_t LayerDocument::GetHeightDots() const {
    return LayerSizeDots(*this, 1);
}

// Offset of the secondary plot's contents from its origin. The screen rectangle, the layer box and
// the rounded position all add it, so they stay in step; it is 0 without that plot.
double LayerDocument::PlotShiftX() const {
    return secondaryPlot ? secondaryPlot->farX - secondaryPlot->originX : 0.0;
}

double LayerDocument::PlotShiftY() const {
    return secondaryPlot ? secondaryPlot->farY - secondaryPlot->originY : 0.0;
}

// The origin is rounded to whole dots first, then each edge is scaled and rounded by itself
// instead of adding a scaled width to the left edge. With px 10, w 5 and a scale of 0.5, left is 5
// and right is 7.5 rounded to 8.
bool LayerDocument::GetScreenRect(ScreenRect& rect, int32_t growX, int32_t growY) const {
    const double px = std::floor(originX + PlotShiftX() + 0.5);
    const double py = std::floor(originY + PlotShiftY() + 0.5);
    const double sx = view.ScaleX, sy = view.ScaleY;
    const double w = GetWidthDots(), h = GetHeightDots();
    const double bx = view.ScrollX + view.OriginX;
    rect.left = ToInt(R(px * sx) + bx - growX);
    rect.right = ToInt(bx + R((px + w) * sx) + growX);
    if (!bottomMirror) {
        const double by = view.OriginY + view.ScrollY;
        rect.top = ToInt(R(py * sy) + by - growY);
        rect.bottom = ToInt(by + R((py + h) * sy) + growY);
    } else {
        // Mirrored, y runs from the far edge of the desk, so the layer's start becomes the bottom:
        // d 1000, py 100, h 200 and a scale of 0.5 give bottom 450 and top 350.
        const double d = view.DeskHeightDots;
        const double by = view.ScrollY - view.OriginY;
        rect.bottom = ToInt(R((d - py) * sy) + by + growY);
        rect.top = ToInt(by + R((d - py - h) * sy) - growY);
    }
    // The growth is already included, so in modes 1 and 3 growX ends up widening the rectangle
    // vertically on screen.
    MapRectThroughScreenRotation(rect);
    return true;
}

// The box is in unscaled dots, and its corner is truncated where GetScreenRect rounds: a position
// of 10.7 gives 10 here and 11 there.
void LayerDocument::GetLayerBox(ScreenRect& box) const {
    box.left = ToInt(view.WorldOffsetX + PlotShiftX());
    box.top = ToInt(view.WorldOffsetY + PlotShiftY());
    box.right = box.left + GetWidthDots();
    box.bottom = box.top + GetHeightDots();
}

int32_t LayerDocument::GetRoundedPlotX() const {
    return ToInt(std::floor(originX + PlotShiftX() + 0.5));
}

int32_t LayerDocument::GetRoundedPlotY() const {
    return ToInt(std::floor(originY + PlotShiftY() + 0.5));
}

bool LayerDocument::DrawMarkerAt(const LayerWindow& window) {
    if (!secondaryPlot)
        return false;
    ScreenPoint points[5];
    secondaryPlot->GetWindowScreenPolygon(points, window);
    XorDrawPolyline(side == 1 ? 0xFF0000u : 0x008000u, points, 5, PenStyle::Dash);
    return true;
}

// False when a plot that has a bitmap also has its flag set in its own view, which is not the
// document's view. A plot without a bitmap does not count.
bool LayerDocument::CheckPlotFlags() const {
    auto hasBitmap = [](const PlotContext& p) { return p.hasBitmap || p.HasRaster(); };
    if (primaryPlot && hasBitmap(*primaryPlot) && (primaryPlot->view.ViewMode & 0x08))
        return false;
    if (secondaryPlot && hasBitmap(*secondaryPlot) && (secondaryPlot->view.ViewMode & kViewSecondaryPlot))
        return false;
    return true;
}

// The margin has to be in view before the plot is built, as both SetView and UpdateView pass it
// on. Without a primary raster, the old secondary plot is released and no new one is made, yet the
// result is still true.
bool LayerDocument::BuildToolPathPlot(double margin) {
    view.RouteToolDots = margin;
    view.StencilToolDots = margin;
    view.StencilToolMil = LiveViewState.StencilToolMil;
    view.StencilOffsetMil = LiveViewState.StencilOffsetMil;
    ReleaseSecondaryRaster();
    ReleaseSecondaryPlot();
    if (primaryRaster) {
        MonoRows rows;
        if (primaryPlot && primaryPlot->CopyRasterBytes(rows.bits)) {
            rows.width = primaryPlot->rasterWidth;
            rows.height = primaryPlot->rasterHeight;
            rows.stride = primaryPlot->rasterStride;
        }
        // The primary plot holds the parsed list (the layer's own plot never edits it).
        secondaryPlot = std::make_unique<PlotContext>();
        secondaryPlot->Init(kPlotToolPath, 0, 0, rows.bits.empty() ? nullptr : &rows,
                            primaryRaster->originShiftX, primaryRaster->originShiftY,
                            primaryPlot ? primaryPlot->primitives.get() : nullptr, fileName.c_str(),
                            dispenserData, primaryRaster.get());
        // Given a view at once, because a stop below returns before UpdateView would do it.
        secondaryPlot->SetView(view, -1);
        secondaryPlot->dispenseLayer = 1;
        // GetWidthDots and GetHeightDots fall back on these sizes, which must describe the raster
        // the new plot was made from.
        rasterWidth = primaryRaster->width;
        rasterHeight = primaryRaster->height;
    }
    // A stop also returns true, so a caller that needs the finished plot has to look at
    // GlobalStopFlag itself.
    if (GlobalStopFlag.load())
        return true;
    UpdateView();
    if (GlobalStopFlag.load())
        return true;
    if (primaryPlot && DispenserLayout.updatePaths != nullptr && NeedsDispenserUpdate())
        DispenserLayout.updatePaths(*primaryPlot);
    return true;
}

// ---- helpers of the layer unit -------------------------------------------------------------------

double ArcToleranceBase = 0.49;

// A quarter of the diameter, limited by RotolMil, or a larger share for small tools. With RotolMil
// 2, a diameter of 10 gives 2 (2.5 is over the limit), 6 gives 1.5, and 4, whose quarter is not
// above 1, gives 4 * 0.35 = 1.4.
double ToleranceForTool(double d) {
    const double a = d * 0.25;
    const double t = RotolMil;
    if (a > t)
        return t;
    if (a > 1.0)
        return a;
    if (t >= 2.6)
        return d * 0.4;
    if (t >= 1.8)
        return d * 0.35;
    return d * 0.3;
}

double ArcToleranceLimit() {
    return std::min(ArcToleranceBase, ArcPrecision * 2.5);
}

double GetArcToleranceBase() {
    return ArcToleranceBase;
}

double CornerTolerance() {
    return CornerPrecision * ProjectToolDiameter * 25400.0;
}

// The tolerance is absolute, and the relation does not chain: 0 equals 0.001 and 0.001 equals
// 0.002, but 0 does not equal 0.002. NaN equals nothing.
bool IsNearlyEqual(double a, double b) {
    return std::fabs(a - b) <= 0.0015;
}

// Keeps the buffer's pixels where the raster window has set ones too. columns counts bytes, so the
// buffer holds rows * columns bytes; whatever lies outside the raster reads as 0 and clears the
// buffer there.
void AndRasterWindow(uint8_t* buffer, int32_t rows, int32_t columns, const uint8_t* raster, int32_t stride,
                     int32_t rasterHeight, int32_t windowX, int32_t windowY) {
    if (buffer == nullptr || raster == nullptr || rows <= 0 || columns <= 0)
        return;
    // Splits the window's x into a byte and a bit offset, which works for negative values too: 11
    // is byte 1, bit 3, and -3 is byte -1, bit 5.
    const int32_t shift = windowX & 7;
    const int32_t byteX = windowX >> 3;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t y = windowY + r;
        uint8_t* out = buffer + static_cast<size_t>(r) * columns;
        if (y < 0 || y >= rasterHeight) {
            std::memset(out, 0, static_cast<size_t>(columns));
            continue;
        }
        const uint8_t* row = raster + static_cast<size_t>(y) * stride;
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t b = byteX + c;
            const uint32_t hi = b >= 0 && b < stride ? row[b] : 0;
            const uint32_t lo = b + 1 >= 0 && b + 1 < stride ? row[b + 1] : 0;
            // Joins two neighbouring bytes and cuts out the eight pixels that start at the bit
            // offset: with shift 3, the low five bits of hi followed by the top three of lo.
            out[c] &= static_cast<uint8_t>(((hi << 8 | lo) << shift) >> 8);
        }
    }
}

int32_t LayerNeedsUpdate() {
    return 0;
}
