// Frames per second of the per-frame pipeline on one core: fine rotation, quarter turn, copy into
// the published frame, object detection and the vision store copy, as the top camera runs it.
// The camera delivers 30 fps; the pipeline should manage at least four times that. The processor
// time is the whole process's (the CPU column and "process CPU ms/frame"): steps of the pipeline
// that run on threads of their own count as well as the calling thread's.
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"
#include "vision/FrameLock.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

enum Variant { kTurnAndCopy = 0, kFineRotation = 1, kFullDetection = 2 };

void BM_FramePipeline(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto variant = static_cast<Variant>(state.range(2));
    SetDefaultCameraConfig();
    Cameras.slot[0].profiles[0].frameWidth = static_cast<uint16_t>(w);
    Cameras.slot[0].profiles[0].frameHeight = static_cast<uint16_t>(h);
    SelectCameraProfile(0, 0);
    CreateFrameLock();
    CreateVisionStore();
    ScreenRotationAngle[0] = variant == kTurnAndCopy ? 0.0 : -0.6;
    VisionFlags().detectObjects = false;
    VisionFlags().detectionOff = variant != kFullDetection;

    SimCameraBackend sim;
    const std::vector<uint8_t> raw = sim.RenderRawFrame(0, w, h, SimCameraPose{1.0, 1.0, 0, 0});
    std::vector<uint8_t> frame(raw.size());
    CaptureCamera stand;
    ActiveCapture = &stand;
    VideoFrameGrabCallback cb(270, 0, nullptr, w, h);
    FramesSinceStart = 10;
    // The first frame takes the pipeline's buffers (tens of MB of fresh pages): not a frame's cost.
    std::memcpy(frame.data(), raw.data(), raw.size());
    cb.BufferCB(0, frame.data(), static_cast<int64_t>(frame.size()));
    const double cpu0 = ProcessCpuMs();
    for (auto _ : state) {
        std::memcpy(frame.data(), raw.data(), raw.size());
        cb.BufferCB(0, frame.data(), static_cast<int64_t>(frame.size()));
        benchmark::DoNotOptimize(cb.frameBuffer.data());
    }
    const double cpuMs = ProcessCpuMs() - cpu0;
    ActiveCapture = nullptr;
    state.counters["process CPU ms/frame"] =
        cpuMs / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    DestroyVisionStore();
}

} // namespace

BENCHMARK(BM_FramePipeline)
    ->ArgNames({"w", "h", "variant"})
    ->Args({1280, 720, kTurnAndCopy})
    ->Args({1280, 720, kFineRotation})
    ->Args({1280, 720, kFullDetection})
    ->Args({1920, 1080, kTurnAndCopy})
    ->Args({1920, 1080, kFineRotation})
    ->Args({1920, 1080, kFullDetection})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
