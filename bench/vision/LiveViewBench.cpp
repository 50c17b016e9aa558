// The live view painter: a 1920 x 1080 frame with every overlay (scale cross with ticks, footprint
// with its first pin, score labels, the measuring line with its text, hole markers, the camera
// label) into a 1280 x 720 window, upright and quarter-turned. The peak memory must stay where the
// first frames left it.
#include "bench/PeakMemory.h"

#include "vision/FootprintOverlay.h"
#include "vision/LiveViewPainter.h"
#include "vision/VisionStore.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <vector>

namespace {

// Qt needs an application object before it draws text, and a process may hold only one. The object
// refers to argc and argv for its whole life, so these are static too; later calls find the
// instance and do nothing.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "vision_bench";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr)
        static QGuiApplication app(argc, argv);
}

void BM_LiveViewPaint(benchmark::State& state) {
    EnsureApplication();
    const int w = 1920, h = 1080;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31 / 7);
    QImage target(1280, 720, QImage::Format_RGB32);
    std::vector<uint8_t> turn;
    FootprintOverlay footprint;
    footprint.Init();
    footprint.SetFirstPin(0.05, 30);
    VisionStore store;
    // Centres run from x = 200 to 1520 in rows at 300, 500 and 700, all inside the frame.
    for (int i = 0; i < 12; ++i) {
        DetectedObject o{};
        o.centreX = 200 + i * 120;
        o.centreY = 300 + (i % 3) * 200;
        o.angle = i * 15;
        o.matchScore = 0.6 + i * 0.02;
        o.matchValue = -65536.0;
        o.matchExtra = i * 0.01;
        o.alive = o.candidate = 1;
        store.objects.push_back(o);
    }
    MeasuringLine ruler{1.0, 1.0, 1.3, 1.2, 1.1, 1.05, 866, 866, true};
    HoleLabels holes;
    holes.centreX = 1.1;
    holes.centreY = 1.05;
    // Half the frame in inches: 1920 / 866 / 2 is about 1.109, so the markers below, at x from 0.3
    // to 1.7, fall inside the view.
    holes.halfWidth = w / 866.0 / 2;
    holes.halfHeight = h / 866.0 / 2;
    holes.pixelsPerInchX = holes.pixelsPerInchY = 866;
    for (int i = 0; i < 8; ++i)
        holes.holes.push_back({0.3 + i * 0.2, 0.8 + (i % 2) * 0.3, 0.02, 17, 96.5});
    LiveViewParams p;
    p.rotation = static_cast<int32_t>(state.range(0));
    const double fit = 1.0 / std::max(double(w) / 1280, double(h) / 720);
    // An odd rotation swaps the frame's sides before fitting. Upright, both ratios are 1.5 and the
    // scale is 0.667; turned, 1920 / 720 = 2.667 is the tighter one and the scale is 0.375.
    p.scale = (p.rotation & 1) ? 1.0 / std::max(double(h) / 1280, double(w) / 720) : fit;
    p.pixelsPerInch = 866 * p.scale;
    p.gridSpacing = 0.05;
    p.footprint = &footprint;
    p.store = &store;
    p.ruler = &ruler;
    p.holes = &holes;
    // Equals the number of objects pushed into the store above; change both together.
    p.objectCount = 12;
    const ComponentMarks marks{1.0, -2.0, 1.02, -2.01, 1.01, -2.0, 30, kMarkAColumns | kMarkBColumns};
    p.componentMarks = &marks;
    double peakAfterWarmUp = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        PaintLiveView(target, {frame.data(), w, h}, turn, p);
        benchmark::DoNotOptimize(target.constBits());
        // The tenth frame sets the baseline, so that buffers taken on first use do not count as
        // growth.
        if (++frames == 10)
            peakAfterWarmUp = PeakResidentMegabytes();
    }
    // Shorter runs report 0, since without a baseline the whole peak would pass for growth.
    state.counters["peak_growth_MB"] = frames > 10 ? PeakResidentMegabytes() - peakAfterWarmUp : 0.0;
}
BENCHMARK(BM_LiveViewPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
