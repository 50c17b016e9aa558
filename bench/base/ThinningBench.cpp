// Thinning a corpus paste layer rasterised at 1,000 dpi, as the dispenser paths do, beside OpenCV
// contrib's Guo-Hall thinning of the same image. Counters: the working memory of ThinBitmap (two
// byte-per-pixel images), the limit of three such images, and how far the peak resident set grew
// while it ran (it runs first, so OpenCV's memory is not counted against it).
#include "base/Memory.h"
#include "base/Thinning.h"
#include "bench/PeakMemory.h"
#include "formats/GerberRaster.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include <string>

namespace {

const MonoRows& PasteLayer() {
    static const MonoRows rows = [] {
        MonoRows out;
        GerberRaster raster;
        raster.Init(std::string(VK_CORPUS_DIR) + "/gerber/openpnp/demo-board-v2/Demo_Board_v2.GTP", false);
        raster.LoadAndRender(1000, 0, &out, false, false, 0);
        return out;
    }();
    return rows;
}

double Megabytes(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

void BM_ThinBitmap(benchmark::State& state) {
    const MonoRows& layer = PasteLayer();
    if (layer.bits.empty()) {
        state.SkipWithError("the corpus paste layer is missing");
        return;
    }
    std::vector<uint8_t> out(layer.bits.size());
    const double rssBefore = PeakResidentMegabytes();
    for (auto _ : state) {
        ThinBitmap(layer.bits.data(), out.data(), layer.height, layer.width, layer.stride);
        benchmark::DoNotOptimize(out.data());
    }
    const double image = double(layer.height + 2) * double(layer.width + 2);
    state.counters["Mpixels"] = double(layer.width) * layer.height / 1e6;
    state.counters["work_MB"] = Megabytes(2 * image);
    state.counters["limit_MB"] = Megabytes(3 * image);
    state.counters["peak_rss_growth_MB"] = PeakResidentMegabytes() - rssBefore;
}
BENCHMARK(BM_ThinBitmap)->Unit(benchmark::kMillisecond);

void BM_OpenCvGuoHall(benchmark::State& state) {
    const MonoRows& layer = PasteLayer();
    if (layer.bits.empty()) {
        state.SkipWithError("the corpus paste layer is missing");
        return;
    }
    // OpenCV's input: one byte per pixel, foreground (clear bits) 255, made once outside the loop.
    cv::Mat image(layer.height, layer.width, CV_8U);
    for (int32_t y = 0; y < layer.height; ++y)
        for (int32_t x = 0; x < layer.width; ++x)
            image.at<uint8_t>(y, x) =
                (layer.bits[size_t(y) * layer.stride + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    cv::Mat out;
    for (auto _ : state) {
        cv::ximgproc::thinning(image, out, cv::ximgproc::THINNING_GUOHALL);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["Mpixels"] = double(layer.width) * layer.height / 1e6;
}
BENCHMARK(BM_OpenCvGuoHall)->Unit(benchmark::kMillisecond);

} // namespace
