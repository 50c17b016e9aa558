// The layer draw dispatcher: one plot of a layer onto DrawCanvas in a fixed pass order, and the
// dispenser overlay of a plot.
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <cmath>
#include <utility>

namespace {

constexpr int32_t kDrawContent = 0x10000000;
constexpr int32_t kRasterOutlines = 0x00000005;
constexpr int32_t kToolPathOutlines = 0x00000140;
constexpr int32_t kSecondPrimitivePass = 0x00000010;
constexpr int32_t kToolPathPrimitives = 0x00000400;
constexpr int32_t kContoursWithWidth = 0x00002000;
constexpr int32_t kThinContours = 0x20000000;
constexpr int32_t kThinContoursAlso = 0x00008000;
constexpr int32_t kFillPass = 0x10000;
constexpr int32_t kOriginArm = 12;

} // namespace

void PlotContext::Draw(int32_t flags, const int32_t* clip, bool allowTransparent, int32_t listKey) {
    // Clip rectangle grown by a margin for pens and tools; no clipping at all on an extended desk.
    SetClipRect(clip);

    PolylineBuffer::Begin();
    const bool dispensing = DispensingModeActive && dispenseLayer;
    const bool content = (flags & kDrawContent) != 0;
    const uint32_t showFlags = view.ViewMode;
    bool textDrawn = false;
    if (content) {
        if (mode != kPlotRaster)
            SetPenWidth(PenFor(toolDiameter));
        const int32_t outlineBits = mode != kPlotRaster ? kToolPathOutlines : kRasterOutlines;
        if ((flags & outlineBits) && !dispensing)
            DrawOutlines();
        SetPenWidth(0);
        if (mode == kPlotRaster) {
            if (showFlags & kViewFirstPrimitivePass) {
                MergePenMode = TransparentGerberMode && allowTransparent ? 1 : 0;
                // After the pass only the outline pass and the origin marker may draw: each
                // starts with its own pen colour, which ends the last polyline of the pass.
                AllowBands(vectorText.object == nullptr && drill == nullptr && pnpList == nullptr &&
                               gcode.object == nullptr && !dispensing,
                           (flags & kSecondPrimitivePass) != 0);
                DrawPrimitives(kFillPass);
                AllowBands(false, false);
                MergePenMode = 0;
            }
            if (flags & kSecondPrimitivePass)
                DrawPrimitives(kSecondPrimitivePass);
        } else if ((flags & kToolPathPrimitives) && !dispensing) {
            DrawPrimitives(kToolPathPrimitives);
        }
        // An image layer's picture where a Gerber layer draws its filled shapes.
        if (mode == kPlotPlain && imageScaleMode == 1 && (showFlags & kViewFirstPrimitivePass) && !dispensing)
            DrawImageRaster();
        if (vectorText.object != nullptr) {
            DrawVectorTextWithOutline();
            textDrawn = true;
        }
    }
    if (!textDrawn && mode != kPlotRaster && !dispensing) {
        if (content && (flags & kContoursWithWidth))
            DrawContoursWithOutline();
        else if ((flags & kThinContours) && (flags & kThinContoursAlso))
            DrawContours(false);
    }
    if (content) {
        if (drill != nullptr)
            DrawDrillHits();
        if (pnpList != nullptr)
            DrawPnpComponents(listKey);
        if (gcode.object != nullptr)
            DrawGcodeProgram();
        if (dispensing)
            DrawDispenserOverlay();
    }
    if (ShowOrigin && !MachineModeActive &&
        (drill != nullptr || layerKind > 2 || layerKind == -1 || (content && mode == kPlotRaster))) {
        double x = shiftX;
        double y = shiftY;
        if (rotated) { // about the integer centre, unrounded
            const double dx = x - rotCentreIntX;
            const double dy = y - rotCentreIntY;
            x = rotCentreIntX + rotCos * dx + rotSin * dy;
            y = rotCentreIntY + rotCos * dy - rotSin * dx;
        }
        const int32_t sx = layer::RoundPixel(x * view.ScaleX + screenFarX);
        const int32_t sy = mirrorY ? layer::RoundPixel(screenFarYMirrored - y * view.ScaleY)
                                   : layer::RoundPixel(y * view.ScaleY + screenFarY);
        SetPenColor(layer::kOriginMarkerColour);
        SetPenWidth(0);
        constexpr int32_t a = kOriginArm;
        PolylineBuffer::MoveTo(sx - a, sy);
        PolylineBuffer::LineTo(sx + a, sy);
        PolylineBuffer::MoveTo(sx, sy - a);
        PolylineBuffer::LineTo(sx, sy + a);
        PolylineBuffer::LineTo(sx - a, sy);
        PolylineBuffer::LineTo(sx, sy - a);
        PolylineBuffer::LineTo(sx + a, sy);
        PolylineBuffer::LineTo(sx, sy + a);
    }
    PolylineBuffer::FlushContinue();
}

namespace {

// Width of the route tool in pixels; the thin pass follows the wide one only from 3 pixels on.
bool WantsThinPass(const ViewState& view) {
    const auto w = static_cast<int64_t>(std::floor(view.RouteToolDots * view.ScaleX + 1.0 + 0.5));
    return (view.ViewMode & kViewSecondThinPass) && !(view.ViewMode & kViewThinLines) && w >= 3;
}

} // namespace

void PlotContext::DrawImageRaster() {
    if (rasterBits == nullptr || rasterWidth <= 0 || rasterHeight <= 0 || rasterStride <= 0)
        return;
    PolylineBuffer::FlushContinue();
    // Screen point of a raster dot, continuous: the contours' Place() before its rounding, with
    // pixel (i, j) centred on dot (i, j) as the traced outlines have it.
    const auto screen = [this](double x, double y) {
        if (rotated) {
            const double dx = x - rotCentreIntX, dy = y - rotCentreIntY;
            x = rotCentreIntX + rotCos * dx + rotSin * dy;
            y = rotCentreIntY + rotCos * dy - rotSin * dx;
        }
        return std::pair{x * view.ScaleX + screenFarX,
                         mirrorY ? screenFarYMirrored - y * view.ScaleY : y * view.ScaleY + screenFarY};
    };
    const auto [ox, oy] = screen(-0.5, -0.5);
    const auto [ux, uy] = screen(0.5, -0.5);
    const auto [vx, vy] = screen(-0.5, 0.5);
    // Dark picture pixels (clear bits) are the image's ink, as the outlines are traced.
    const MonoRasterView raster{rasterBits, rasterWidth, rasterHeight, rasterStride, false};
    const size_t slot = static_cast<size_t>(view.SideShown);
    const uint32_t colour = altColours ? AltColourSet[1] : FlashColours[slot % FlashColours.size()];
    DrawScreenMonoRaster(CurrentCanvas(), raster, {ox, oy, ux - ox, uy - oy, vx - ox, vy - oy}, colour);
}

void PlotContext::DrawContoursWithOutline() {
    DrawContours(true);
    if (WantsThinPass(view))
        DrawContours(false);
}

void PlotContext::DrawVectorTextWithOutline() {
    DrawVectorText(true);
    if (WantsThinPass(view))
        DrawVectorText(false);
}

void PlotContext::DrawDispenserOverlay() {
    // Dot lists are indexed by work-list slot, so each is drawn with its slot's diameter.
    for (int32_t i = 0; i < kDispenserToolCount && i < kDispenserTools; ++i) {
        const DispenserTool& tool = DispenserWorkList[static_cast<size_t>(i)];
        if (tool.enabled && dispenserDots[static_cast<size_t>(i)])
            DrawDispenserDots(dispenserDots[static_cast<size_t>(i)].get(), tool.diameter,
                              tool.processed ? 0x00A4C080 : 0x00008CFF);
    }
    if (!layer::Holds<DispenserLine>(dispenseList.get()))
        return;
    DispenserLine line;
    for (int32_t i = 0; i < dispenseList->Count(); ++i) {
        if (!dispenseList->GetAt(i, &line))
            continue;
        DrawDispenserLine(line, 0.001, 0x00000080);
        if (view.ViewMode & kViewDrillCentres)
            DrawDispenserLine(line, 0.0, 0x00FF0000);
    }
}

ScreenPoint PlotContext::RasterPixelToScreen(int32_t x, int32_t y) const {
    double X = x - shiftX;
    double Y = y - shiftY;
    Rotate(X, Y);
    return S(X, Y);
}

void PlotContext::DrawDispenserDots(const KeyedArray* dots, double diameter, uint32_t colour) {
    if (!layer::Holds<DispenserDot>(dots))
        return;
    const int32_t w = PenFor(diameter * view.RasterDpi);
    const bool crosses = (view.ViewMode & kViewDrillCentres) != 0;
    DispenserDot dot;
    for (int32_t i = dots->Count() - 1; i >= 0; --i) {
        if (!dots->GetAt(i, &dot))
            continue;
        const ScreenPoint p = RasterPixelToScreen(dot.x, dot.y);
        SetPenColor(colour);
        SetPenWidth(w);
        PolylineBuffer::MoveTo(p.x, p.y);
        PolylineBuffer::LineTo(p.x, p.y);
        if (!crosses)
            continue;
        const int32_t h = w / 2 + 1;
        SetPenColor(0x00FF0000);
        SetPenWidth(0);
        PolylineBuffer::MoveTo(p.x - h, p.y);
        PolylineBuffer::LineTo(p.x + h, p.y);
        PolylineBuffer::MoveTo(p.x, p.y - h);
        PolylineBuffer::LineTo(p.x, p.y + h);
    }
}

void PlotContext::DrawDispenserLine(const DispenserLine& line, double width, uint32_t colour) {
    if (line.points == nullptr || line.count < 1)
        return;
    SetPenColor(colour);
    SetPenWidth(PenFor(width * view.RasterDpi));
    for (int32_t i = 0; i < line.count; ++i) {
        const ScreenPoint p = RasterPixelToScreen(line.points[2 * i], line.points[2 * i + 1]);
        if (i == 0)
            PolylineBuffer::MoveTo(p.x, p.y);
        PolylineBuffer::LineTo(p.x, p.y);
    }
}
