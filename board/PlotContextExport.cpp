/*
 * Hands a plot's layer to the Gerber and Excellon writers. GerberView packs the primitives or
 * contours, shifts and rotation into one view, which both Gerber calls pass on beside the shared
 * gerberWriter state. The Excellon call passes the drill data instead and sets that same state
 * just for its own duration.
 */
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/ExcellonWriter.h"
#include "formats/PlotPrimitive.h"

GerberLayerView PlotContext::GerberView() const {
    GerberLayerView v;
    v.primitives = primitives.get();
    // Contours are offered only when there is no primitive list, so the writer never gets both
    // sources.
    v.contours = primitives ? nullptr : &contourViews;
    v.resolution = view.RasterDpi;
    v.originX = originX;
    v.originY = originY;
    v.shiftX = shiftX;
    v.shiftY = shiftY;
    v.deskHeight = view.DeskHeight;
    v.cutToolDots = view.CutToolDots;
    v.routeToolDots = view.RouteToolDots;
    v.arcPrecision = ArcPrecision;
    v.positiveImage = positiveImage != 0;
    v.rotated = rotated != 0;
    v.rotAngle = rotAngle;
    // The callbacks capture this, so the view must not outlive the plot context.
    v.rotate = [this](double& x, double& y) { Rotate(x, y); };
    v.rotateAboutIntCentre = [this](double& x, double& y) {
        // Both offsets are taken before x is overwritten. With rotCos 0 and rotSin 1, an offset of
        // (10, 0) becomes (0, -10).
        const double dx = x - rotCentreIntX, dy = y - rotCentreIntY;
        x = rotCentreIntX + rotCos * dx + rotSin * dy;
        y = rotCentreIntY + rotCos * dy - rotSin * dx;
    };
    v.transform = [this](PlotPrimitive& p) { TransformPrimitive(p); };
    return v;
}

bool PlotContext::WriteGerberFile(const char* path, const char* title, int32_t mirrorFlags) {
    if (path == nullptr)
        return false;
    const GerberLayerView layer = GerberView();
    const bool ok = ::WriteGerberFile(gerberWriter, layer, path, title, mirrorFlags, LiveViewState.RasterDpi);
    // Cleared whether or not the write succeeded.
    gerberWriter.exportMode = 0;
    return ok;
}

int32_t PlotContext::WriteGerberBody(KeyedArray* apertures, int32_t mirrorFlags) {
    return ::WriteGerberBody(gerberWriter, GerberView(), apertures, mirrorFlags);
}

bool PlotContext::WriteExcellonFile(const char* path, const char* title, int32_t flags) {
    // The cast is unchecked: drill must point to an ExcellonReader whenever it is set.
    const auto* reader = static_cast<const ExcellonReader*>(drill);
    if (path == nullptr || reader == nullptr)
        return false;
    // The flags are the plot's mirror flags and the export mode is on for the call.
    gerberWriter.mirrorFlags = flags;
    gerberWriter.exportMode = 1;
    const bool ok = ::WriteExcellonFile(reader, path, title, flags);
    gerberWriter.mirrorFlags = 0;
    gerberWriter.exportMode = 0;
    return ok;
}
