// The dot layout of a whole paste layer: a generated 100 x 160 mm stencil at 1000 dpi with rows of
// small chip pads, long fine-pitch pads and large square pads, laid out "Advanced" with three
// tools. Thinning and centre lines are part of every iteration (a fresh layer each time). Reports
// the peak resident memory of the process as well.
#include "bench/PeakMemory.h"
#include "board/DeskGlobals.h"
#include "board/PlotContext.h"
#include "formats/GerberRaster.h"
#include "pnp/DispenserLayout.h"
#include "pnp/DispenserTools.h"

#include <benchmark/benchmark.h>

namespace {

MonoRows PasteLayer() {
    constexpr double dpi = 1000;
    MonoRows r;
    r.width = int32_t(100 / 25.4 * dpi);
    r.height = int32_t(160 / 25.4 * dpi);
    r.stride = (r.width + 31) / 32 * 4;
    r.bits.assign(size_t(r.stride) * size_t(r.height), 0xFF);
    const auto rect = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
        for (int32_t y = y0; y < y0 + h && y < r.height; ++y)
            for (int32_t x = x0; x < x0 + w && x < r.width; ++x)
                r.bits[size_t(y) * size_t(r.stride) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    };
    // A band of 0603 pairs, a band of fine-pitch rows and a band of large pads, repeated.
    for (int32_t band = 0; band * 1200 + 1100 < r.height; ++band) {
        const int32_t top = band * 1200 + 60;
        for (int32_t y = top; y < top + 500; y += 100)
            for (int32_t x = 60; x + 100 < r.width; x += 120) {
                rect(x, y, 32, 36);
                rect(x + 60, y, 32, 36);
            }
        for (int32_t x = 60; x + 20 < r.width; x += 26)
            rect(x, top + 560, 12, 60);
        for (int32_t x = 60; x + 20 < r.width; x += 20)
            rect(x, top + 660, 10, 45);
        for (int32_t x = 60; x + 250 < r.width; x += 400)
            rect(x, top + 780, 240, 240);
    }
    return r;
}

void LayoutAdvanced(benchmark::State& state) {
    const MonoRows rows = PasteLayer();
    ResetDispenserTools();
    const double diameters[3] = {0.03, 0.018, 0.01};
    for (int k = 0; k < 3; ++k) {
        DispenserWorkList[size_t(k)] = DefaultDispenserTool(k);
        DispenserWorkList[size_t(k)].diameter = diameters[k];
    }
    DispenserAlgorithmCode = kDispenserAlgorithmAdvanced;
    DispensingModeActive = 1;
    int32_t dots = 0;
    for (auto _ : state) {
        PlotContext plot;
        plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, "paste.gtp", nullptr, nullptr);
        plot.view.RasterDpi = 1000;
        plot.dispenseLayer = 1;
        dots = BuildDispenserPaths(plot);
        benchmark::DoNotOptimize(dots);
    }
    state.counters["dots"] = dots;
    state.counters["peak_MB"] = PeakResidentMegabytes();
}
BENCHMARK(LayoutAdvanced)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
