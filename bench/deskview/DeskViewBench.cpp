// Repaints of the 1080p desk view over the largest corpus board with every layer shown: the whole
// view (zooming), the strips a pan uncovers, and a small invalid region (an object's area). In
// real time: large layers are drawn in bands on worker threads.
#include "tests/mainwindow/CorpusBoard.h"

#include "base/ColorMap.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ViewTransform.h"
#include "mainwindow/DeskView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <ctime>
#include <functional>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Desk {
    std::unique_ptr<DeskView> view;
    DeskFrame frame;
    bool ok = false;
};

Desk& TheDesk() {
    static Desk* desk = [] {
        static int argc = 1;
        static char name[] = "desk_view_bench";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        auto* d = new Desk;
        ResetColorMap();
        DeskMarginLeft = DeskMarginRight = DeskMarginBottom = DeskMarginTop = 0;
        d->frame.leftMargin = d->frame.rightMargin = d->frame.bottomMargin = d->frame.topMargin = 0;
        LiveViewState = ViewState{};
        LiveViewState.ViewMode = kViewFirstPrimitivePass;
        LiveViewState.RasterDpi = 1000;
        LiveViewState.ScreenDpi = 96;
        SetDeskSize(LiveViewState, d->frame, 12, 8, 1);
        InitProjectObjects();
        d->ok = LoadCorpusBoardObjects(VK_CORPUS_DIR);
        d->view = std::make_unique<DeskView>();
        d->view->resize(kWidth, kHeight);
        ScreenRotationWidth = kWidth;
        ScreenRotationHeight = kHeight;
        return d;
    }();
    return *desk;
}

void Zoom(Desk& d, double percent) {
    SetZoom(LiveViewState, d.frame, percent);
    UpdateScrollLayout(LiveViewState, 0, kWidth, kHeight);
}

// Processor time of the whole process (every thread), in milliseconds.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs step before every repaint of the view after zooming to percent; counts repaints per second.
// With goals (milliseconds a repaint, 0: none) the processor and real time a repaint are given beside
// them.
void RunRepaints(benchmark::State& state, double percent, const std::function<void(Desk&, int64_t)>& step,
                 double cpuGoalMs = 0, double realGoalMs = 0) {
    Desk& d = TheDesk();
    if (!d.ok) {
        state.SkipWithError("corpus board not available");
        return;
    }
    Zoom(d, percent);
    d.view->UpdatePicture();
    int64_t n = 0;
    const double cpuStart = ProcessCpuMs();
    const auto realStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        step(d, n++);
        d.view->UpdatePicture();
        benchmark::DoNotOptimize(d.view->Picture().constBits());
    }
    state.counters["repaints/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (cpuGoalMs > 0 && state.iterations() > 0) {
        const double each = 1.0 / static_cast<double>(state.iterations());
        state.counters["cpu_ms"] = (ProcessCpuMs() - cpuStart) * each;
        state.counters["cpu_goal_ms"] = cpuGoalMs;
        state.counters["real_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart).count() *
            each;
        state.counters["real_goal_ms"] = realGoalMs;
    }
}

// Zooming: every repaint draws the whole view (zoom 200 % and 300 % in turn).
void BM_DeskFullRepaint(benchmark::State& state) {
    // On an idle machine; real time means nothing on a loaded one.
    RunRepaints(
        state, 200, [](Desk& d, int64_t n) { Zoom(d, n % 2 == 0 ? 300 : 200); }, 35, 16);
}
BENCHMARK(BM_DeskFullRepaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Panning 16 pixels at a time: the picture moves and only the uncovered strips are drawn.
void BM_DeskPanRepaint(benchmark::State& state) {
    RunRepaints(state, 400, [](Desk&, int64_t n) {
        const int32_t dx = (n / 8) % 2 == 0 ? 16 : -16;
        ScrollByPixels(LiveViewState, 0, kWidth, kHeight, dx, dx / 2);
    });
}
BENCHMARK(BM_DeskPanRepaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// An invalid region of 300 x 200 pixels over the board (an object moved or a mark's area).
void BM_DeskRegionRepaint(benchmark::State& state) {
    RunRepaints(state, 400, [](Desk& d, int64_t) { d.view->InvalidateRect(QRect(800, 400, 300, 200)); });
}
BENCHMARK(BM_DeskRegionRepaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
