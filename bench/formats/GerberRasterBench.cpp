// Rasterises the largest board layer of the corpus at the main view's resolution and at 2400 dpi,
// reporting the bitmap and primitive-list sizes and the process's peak memory.
#include "bench/LargestCorpusFile.h"
#include "bench/PeakMemory.h"
#include "formats/GerberRaster.h"
#include "tests/formats/HostileGerber.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
// Paths containing /features/ are rejected, so files below such a directory cannot become the
// benchmark's input. The caller takes an empty string as a missing corpus.
std::string LargestLayer() {
    return LargestCorpusFile(fs::path(VK_CORPUS_DIR) / "gerber", [](const fs::path& p) {
        return p.string().find("/features/") == std::string::npos;
    });
}

void BM_RasteriseLargestLayer(benchmark::State& state) {
    // Static, so the corpus is searched once and both resolutions measure the same file.
    static const std::string path = LargestLayer();
    if (path.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    const double dpi = double(state.range(0));
    int64_t bitmapBytes = 0, primitives = 0;
    double primitiveBytes = 0;
    for (auto _ : state) {
        // The raster and its rows are new in each iteration, so loading, rendering and freeing are
        // all timed.
        GerberRaster raster;
        raster.Init(path, false);
        MonoRows rows;
        if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0)) {
            state.SkipWithError("render failed");
            return;
        }
        // The sizes are read here because raster and rows end with the iteration; the counters
        // show the last one's values.
        bitmapBytes = int64_t(rows.bits.size());
        primitives = raster.GetGerber()->Primitives().Count();
        primitiveBytes = double(raster.GetGerber()->Primitives().Bytes());
        benchmark::DoNotOptimize(rows.bits.data());
    }
    state.SetLabel(fs::path(path).filename().string());
    state.counters["bitmap_MiB"] = double(bitmapBytes) / (1024.0 * 1024.0);
    state.counters["primitives"] = double(primitives);
    state.counters["primitive_MiB"] = primitiveBytes / (1024.0 * 1024.0);
    // The peak belongs to the process, so when both resolutions run together the 2400 dpi figure
    // also covers the 1000 dpi run before it.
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

struct HostileLayer {
    const char* name;
    std::string text;
};

// Each circle is 0.01 across and its x is i % 10, so i = 13 gives 1,1,0.01,3.0,0* and the fifty
// circles fall on ten places, five to each.
std::string ManyCirclesMacro() {
    std::string macro = "%AMMANY*";
    for (int i = 0; i < 50; ++i)
        macro += "1,1,0.01," + std::to_string(i % 10) + ".0,0*";
    return macro + "%\n";
}

// An outline of `points` points on a circle of 0.5 inch.
std::string LargeOutlineMacro(int points) {
    std::string macro = "%AMBIG*4,1," + std::to_string(points);
    // The loop includes i = points because a Gerber outline must end on its first point: 2000
    // points give 2001 pairs, the last a full turn round and back at 0.5, 0.
    for (int i = 0; i <= points; ++i) {
        const double t = 6.283185307179586 * i / points;
        macro += "," + std::to_string(0.5 * std::cos(t)) + "," + std::to_string(0.5 * std::sin(t));
    }
    return macro + ",0*%\n";
}

// The hostile shapes, by the benchmark's argument.
HostileLayer MakeHostileLayer(int64_t index) {
    // Coordinates have four decimals and are in inches, so 10000 is one inch and X100000 is ten.
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const std::string round = head + "%ADD10C,0.01*%\nD10*\n";
    switch (index) {
    case 0:
        return {"13 million flashes", round + "X0Y0D03*\n" + RepeatText("D03*", 13000000)};
    case 1:
        return {"3 million tracks", round + "X0Y0D02*\n" + RepeatText("X10000Y0D01*X0Y0D01*", 1500000)};
    case 2:
        return {"a macro of 50 circles flashed 100000 times",
                head + ManyCirclesMacro() + "%ADD10MANY*%\nD10*\n" + RepeatText("X0Y0D03*\n", 100000)};
    case 3:
        return {"120 inches in 83 bytes", round + "X0Y0D03*\nX1200000Y1200000D03*\nM02*\n"};
    case 4:
        // Only the first track names D01; the blocks after it carry just an X and rely on the
        // operation staying in force.
        return {"13 million modal tracks", round + "X0Y0D02*\nX1D01*\n" + RepeatText("X10000*X0*", 6500000)};
    case 5:
        // Start and end are the same point, which under G75 means a full circle, here with a
        // radius of 0.01 inch.
        return {"6 million arcs", round + "G75*\nX0Y0D02*\nG03*\n" + RepeatText("X0Y0I100J0D01*", 6000000)};
    case 6:
        return {"an outline of 2000 points flashed 40000 times",
                head + LargeOutlineMacro(2000) + "%ADD10BIG*%\nD10*\n" + GridFlashes(40000)};
    case 7:
        return {"a disc of 2 inches flashed 100000 times",
                head + "%ADD10C,2*%\nD10*\n" + GridFlashes(100000)};
    case 8:
        return {"a track of a 2 inch disc 10 inches long, 2000 times",
                head + "%ADD10C,2*%\nD10*\n" + RepeatText("X0Y0D02*X100000Y0D01*", 2000)};
    case 9:
        return {"a 2 inch disc drawn round a circle of 5 inches, 100 times",
                head + "%ADD10C,2*%\nD10*\n" + CirclesRoundTheOrigin(100)};
    // Argument 10 arrives here, as would any number without a case: one flash repeated in a
    // million columns and a million rows.
    default:
        return {"step and repeat a million times",
                head + "%SRX1000000Y1000000I0.1J0.1*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n"};
    }
}

// Hostile layers at the default memory budget: each should be refused (or loaded) quickly, before
// the memory it claims is taken. The time and the peak resident size are reported; run one case a
// process for its own peak.
void BM_RefuseHostileLayer(benchmark::State& state) {
    const HostileLayer layer = MakeHostileLayer(state.range(0));
    state.SetLabel(layer.name);
    bool loaded = false;
    for (auto _ : state) {
        GerberRaster raster;
        raster.Init("hostile.gbr", false);
        MonoRows rows;
        // Render runs only if the load succeeded. A refusal at either step leaves loaded false and
        // is reported as a counter, not as an error.
        loaded =
            raster.LoadFromMemory(layer.text, 1000, 0, false, false, 0) && raster.Render(false, false, &rows);
        benchmark::DoNotOptimize(rows.bits.data());
    }
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_RefuseHostileLayer)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
