// Rasterises the largest board layer of the corpus at the main view's resolution and at 2400 dpi,
// reporting the bitmap and primitive-list sizes and the process's peak memory.
#include "bench/LargestCorpusFile.h"
#include "bench/PeakMemory.h"
#include "formats/GerberRaster.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
std::string LargestLayer() {
    return LargestCorpusFile(fs::path(VK_CORPUS_DIR) / "gerber", [](const fs::path& p) {
        return p.string().find("/features/") == std::string::npos;
    });
}

void BM_RasteriseLargestLayer(benchmark::State& state) {
    static const std::string path = LargestLayer();
    if (path.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    const double dpi = double(state.range(0));
    int64_t bitmapBytes = 0, primitives = 0;
    for (auto _ : state) {
        GerberRaster raster;
        raster.Init(path, false);
        MonoRows rows;
        if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0)) {
            state.SkipWithError("render failed");
            return;
        }
        bitmapBytes = int64_t(rows.bits.size());
        primitives = raster.GetGerber()->Primitives().Count();
        benchmark::DoNotOptimize(rows.bits.data());
    }
    state.SetLabel(fs::path(path).filename().string());
    state.counters["bitmap_MiB"] = double(bitmapBytes) / (1024.0 * 1024.0);
    state.counters["primitives"] = double(primitives);
    state.counters["primitive_MiB"] = double(primitives) * double(sizeof(PlotPrimitive)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
} // namespace

BENCHMARK(BM_RasteriseLargestLayer)->Arg(1000)->Arg(2400)->Unit(benchmark::kMillisecond)->Iterations(2);
