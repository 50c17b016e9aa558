// The focus index of one frame on one core, as the capture thread computes it for every frame
// the camera window measures: the grey conversion and the 3 x 3 high-pass over a 1920 x 1080
// frame should stay under 5 ms and allocate nothing. "allocs/frame" counts operator new calls.
#include "bench/AllocationCounter.h"
#include "vision/FocusIndex.h"
#include "vision/SimulatedCamera.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FocusIndex(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    SimCameraBackend sim;
    std::vector<uint8_t> frame = sim.RenderRawFrame(0, w, h, SimCameraPose{1.0, 1.0, 0, 0});
    frame.resize(static_cast<std::size_t>(w) * h * 3);
    std::vector<uint16_t> grey(static_cast<std::size_t>(w) * h);
    const int64_t before = AllocationCount();
    int64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeFocusIndexAtZ(frame.data(), w, h, grey.data(), 0));
        ++frames;
    }
    state.counters["allocs/frame"] =
        static_cast<double>(AllocationCount() - before) / static_cast<double>(frames);
    state.counters["index"] = FocusIndex.load();
}
BENCHMARK(BM_FocusIndex)->Args({1920, 1080})->Args({640, 480})->Unit(benchmark::kMillisecond);

} // namespace
