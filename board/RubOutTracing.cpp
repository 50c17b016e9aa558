// The copper clearing of the geometry library traces its rasters with the layer engine's outline
// tracing: a plot whose raster is the image, framed and traced, hands back its outlines.
#include "board/RubOutTracing.h"
#include "base/Memory.h"
#include "board/PlotContext.h"
#include "geometry/CopperClearing.h"

#include <cmath>
#include <cstring>

namespace {

// Works on a copy of the image, because the border fill changes the raster before the contours are
// traced. A failed allocation, a failed trace or a plot without outlines gives false and leaves
// out empty.
bool TraceWithPlot(uint8_t* bits, int32_t width, int32_t height, int32_t stride, int32_t border,
                   void* dispenserData, RubOutOutlines& out) {
    out.clear();
    const auto size = static_cast<uint32_t>(int64_t(stride) * height);
    auto* copy = static_cast<uint8_t*>(MemAlloc(size));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, bits, size);
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, dispenserData, nullptr);
    if (!plot.AllocateRaster(width, height, stride, copy))
        return false;
    plot.FillRasterBorder(border);
    const bool traced = plot.TraceRasterContours();
    // The bordered raster goes back to the caller before the trace result is looked at, so bits
    // carries the border even when the trace fails.
    std::memcpy(bits, plot.rasterBits, size);
    if (!traced || !plot.outlines)
        return false;
    KeyedArrayLock lock(*plot.outlines);
    out.reserve(static_cast<size_t>(plot.outlines->Count()));
    for (int32_t i = 0; i < plot.outlines->Count(); ++i) {
        const auto* o = static_cast<const TracedOutline*>(plot.outlines->PayloadAt(i));
        if (o == nullptr || o->points == nullptr || o->count <= 0)
            continue;
        // Points lie as x, y pairs in one flat array, so a count of 3 copies 6 values. They are
        // copied because plot ends with this function.
        out.emplace_back(o->points, o->points + static_cast<size_t>(o->count) * 2);
    }
    return true;
}

} // namespace

void InstallRubOutTracer() {
    SetRubOutOutlineTracer(&TraceWithPlot);
}

bool RunCopperClearing(TRubOutClass& rubOut, const ViewState& view) {
    InstallRubOutTracer();
    rubOut.rasterDpi = view.RasterDpi;
    rubOut.routeToolDots = view.RouteToolDots;
    return rubOut.Run();
}

void PlotContext::RotateRubOutPaths(TRubOutClass* rubOut, int32_t offsetX, int32_t offsetY) const {
    if (rubOut == nullptr || rubOut->passCount <= 0 || !rotated)
        return;
    // The second bound keeps k inside passPaths when passCount is larger than the array.
    for (int32_t k = 0; k < rubOut->passCount && k < TRubOutClass::kMaxPasses; ++k)
        for (RubOutPath& path : rubOut->passPaths[static_cast<size_t>(k)])
            for (size_t i = 0; i + 1 < path.points.size(); i += 2) {
                double x = double(path.points[i]) + offsetX;
                double y = double(path.points[i + 1]) + offsetY;
                TurnAboutIntCentre(x, y);
                path.points[i] = static_cast<int32_t>(std::floor(x - offsetX + 0.5));
                path.points[i + 1] = static_cast<int32_t>(std::floor(y - offsetY + 0.5));
            }
}
