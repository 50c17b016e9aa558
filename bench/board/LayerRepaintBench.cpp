// Full repaint of the largest corpus Gerber layer (the fill pass of every primitive) into a
// QImage the size of a 1080p desk view, fitted to the view and at 400 % zoom.
#include "base/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/GerberRaster.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
constexpr double kScreenDpi = 96.0;
constexpr double kRasterDpi = 1000.0;

struct LoadedLayer {
    GerberRaster raster;
    MonoRows rows;
    bool ok = false;
};

// The candidate with the most primitives (the corpus's largest layers by size).
LoadedLayer& Layer() {
    static const std::unique_ptr<LoadedLayer> layer = [] {
        static const char* const candidates[] = {
            "gerbv/hellboard/hellboard.front.gbr",
            "gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.GBL",
            "gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.GTL",
        };
        std::unique_ptr<LoadedLayer> best = std::make_unique<LoadedLayer>();
        for (const char* name : candidates) {
            auto l = std::make_unique<LoadedLayer>();
            l->raster.Init(std::string(VK_CORPUS_DIR) + "/gerber/" + name, false);
            l->ok = l->raster.LoadAndRender(kRasterDpi, 0, &l->rows, false, false, 0);
            if (l->ok && (!best->ok || l->raster.GetGerber()->Primitives().Count() >
                                           best->raster.GetGerber()->Primitives().Count()))
                best = std::move(l);
        }
        return best;
    }();
    return *layer;
}

// scale: pixels per dot; the board's centre goes to the view's centre.
void Repaint(benchmark::State& state, double scale, bool clipToView) {
    LoadedLayer& layer = Layer();
    if (!layer.ok) {
        state.SkipWithError("corpus layer not available");
        return;
    }
    QImage image(kViewWidth, kViewHeight, QImage::Format_RGB32);
    QImageCanvas canvas(image);
    LiveViewState = ViewState{};
    LiveViewState.Canvas = &canvas;
    LiveViewState.RasterDpi = kRasterDpi;
    ResetColorMap();
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, layer.raster.originShiftX, layer.raster.originShiftY,
              &layer.raster.GetGerber()->Primitives(), nullptr, nullptr, nullptr);
    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = scale;
    view.RasterDpi = kRasterDpi;
    view.Canvas = &canvas;
    view.OriginX = kViewWidth / 2.0 - layer.rows.width * scale / 2.0;
    view.OriginY = kViewHeight / 2.0 - layer.rows.height * scale / 2.0;
    plot.SetView(view, 9);
    if (clipToView) { // the visible window in dots, as the layer dispatcher passes it
        plot.clipEnabled = 1;
        plot.clipRect[0] = static_cast<int32_t>(-view.OriginX / scale);
        plot.clipRect[1] = static_cast<int32_t>(-view.OriginY / scale);
        plot.clipRect[2] = static_cast<int32_t>((kViewWidth - view.OriginX) / scale);
        plot.clipRect[3] = static_cast<int32_t>((kViewHeight - view.OriginY) / scale);
    }
    for (auto _ : state) {
        canvas.FillRect({0, 0, kViewWidth, kViewHeight}, ColorMapColour("Desktop"));
        PolylineBuffer::Begin();
        plot.DrawPrimitives(0x10000);
        PolylineBuffer::FlushContinue();
        canvas.Finish();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["primitives"] = plot.primitives ? plot.primitives->Count() : 0;
    LiveViewState = ViewState{};
}

void BM_RepaintFitted(benchmark::State& state) {
    const LoadedLayer& layer = Layer();
    const double scale =
        layer.ok ? std::min(double(kViewWidth) / layer.rows.width, double(kViewHeight) / layer.rows.height)
                 : 1.0;
    Repaint(state, scale, false);
}

void BM_RepaintZoom400(benchmark::State& state) {
    // 400 % shows the desk at four times its real size on a 96 DPI screen.
    const double pixelsPerDot = 4.0 * kScreenDpi / kRasterDpi;
    Repaint(state, pixelsPerDot, state.range(0) != 0);
}

} // namespace

BENCHMARK(BM_RepaintFitted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoom400)->Arg(0)->Arg(1)->ArgName("clipped")->Unit(benchmark::kMillisecond);
