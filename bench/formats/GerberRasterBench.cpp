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

namespace {

std::string RepeatText(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Hostile layers at the default memory budget: each is refused (or loaded) quickly, before the
// memory it claims is taken. The refusal's time and the peak resident size are reported.
void BM_RefuseHostileLayer(benchmark::State& state) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    std::string text;
    switch (state.range(0)) {
    case 0:
        state.SetLabel("13 million flashes");
        text = head + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\n" + RepeatText("D03*", 13000000);
        break;
    case 1:
        state.SetLabel("3 million tracks");
        text = head + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\n" + RepeatText("X10000Y0D01*X0Y0D01*", 1500000);
        break;
    case 2: {
        state.SetLabel("a macro of 50 circles flashed 100000 times");
        std::string macro = "%AMMANY*";
        for (int i = 0; i < 50; ++i)
            macro += "1,1,0.01," + std::to_string(i % 10) + ".0,0*";
        text = head + macro + "%\n%ADD10MANY*%\nD10*\n" + RepeatText("X0Y0D03*\n", 100000);
        break;
    }
    default:
        state.SetLabel("120 inches in 83 bytes");
        text = head + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX1200000Y1200000D03*\nM02*\n";
        break;
    }
    bool loaded = false;
    for (auto _ : state) {
        GerberRaster raster;
        raster.Init("hostile.gbr", false);
        MonoRows rows;
        loaded = raster.LoadFromMemory(text, 1000, 0, false, false, 0) && raster.Render(false, false, &rows);
        benchmark::DoNotOptimize(rows.bits.data());
    }
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_RefuseHostileLayer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
