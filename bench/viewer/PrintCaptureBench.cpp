// A page printed at 4000 dpi on A4 (33,071 x 46,772 pixels), read from its print file and cut:
// a 4 x 3 inch board drawing (outline, tracks and pads) in the middle of the page, and a page
// inked all over (the largest page the cut can be left with). Reports the peak resident memory.
#include "bench/PeakMemory.h"
#include "viewer/PrintCapture.h"
#include "viewer/PrintStreamWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 33071;
constexpr int kHeight = 46772;
constexpr int kDpi = 4000;

std::string WritePageFile(bool inkedAllOver) {
    std::string path = "/tmp/vk-print-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    close(fd);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    PrintStreamWriter writer;
    std::string out;
    writer.BeginPage(out, kDpi, kWidth, kHeight);
    std::vector<uint8_t> line(writer.LineBytes());
    const int left = (kWidth - 4 * kDpi) / 2;
    const int top = (kHeight - 3 * kDpi) / 2;
    if (inkedAllOver) {
        std::fill(line.begin(), line.end(), 0xFF);
        for (int y = 0; y < kHeight; ++y) {
            writer.Row(out, y, line);
            if (out.size() > (1u << 20)) {
                std::fwrite(out.data(), 1, out.size(), f);
                out.clear();
            }
        }
    }
    for (int y = top; !inkedAllOver && y < top + 3 * kDpi; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const int r = y - top;
        const bool edge = r < 40 || r >= 3 * kDpi - 40;
        for (int x = left; x < left + 4 * kDpi; ++x) {
            const int c = x - left;
            const bool ink = edge || c < 40 || c >= 4 * kDpi - 40 || (r % 400 < 24) || // outline, tracks
                             ((c % 500) < 120 && (r % 500) < 120);                     // pads
            if (ink)
                line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        writer.Row(out, y, line);
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    writer.EndPage(out);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return path;
}

void BM_ParseAndCropA4At4000Dpi(benchmark::State& state) {
    const std::string path = WritePageFile(state.range(0) != 0);
    if (path.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    int32_t width = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        const bool ok = ReadPrintStream(f, size, [&](CapturedPage&& p) {
            width = p.width;
            return true;
        });
        std::fclose(f);
        if (!ok)
            state.SkipWithError("the page did not read");
        benchmark::DoNotOptimize(width);
    }
    std::remove(path.c_str());
    state.counters["width_px"] = width;
    state.counters["peak_MB"] = PeakResidentMegabytes();
}
// 0: the board drawing; 1: the page inked all over.
BENCHMARK(BM_ParseAndCropA4At4000Dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
