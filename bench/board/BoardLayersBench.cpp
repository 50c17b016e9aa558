// Full repaint of a whole board: every layer of the largest corpus board (eight Gerber layers and
// two drill files) drawn through the layer draw dispatcher into a 1080p desk view, fitted to the
// view and at 400 % zoom (the desk view then passes the visible window as the clip rectangle).
#include "base/ColorMap.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
constexpr double kScreenDpi = 96.0;
constexpr double kRasterDpi = 1000.0;
constexpr int32_t kContent = 0x10000000;

const std::string kBoard =
    std::string(VK_CORPUS_DIR) + "/gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.";
const std::string kDrill =
    std::string(VK_CORPUS_DIR) + "/drill/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2-";

struct Board {
    MonoRows copper; // the first copper layer's raster, copper as set bits
    std::vector<std::unique_ptr<GerberRaster>> rasters;
    std::vector<int32_t> kinds;
    std::vector<std::unique_ptr<ExcellonReader>> drills;
    int32_t width = 0, height = 0; // of the first layer's raster
    double shiftX = 0, shiftY = 0;
    int64_t primitives = 0, hits = 0;
    bool ok = false;
};

Board& TheBoard() {
    static const std::unique_ptr<Board> board = [] {
        auto b = std::make_unique<Board>();
        const char* const layers[] = {"GTL", "GBL", "G1", "GM1", "GBS", "GTS", "GBO", "GTO"};
        int32_t kind = 9;
        for (const char* ext : layers) {
            auto r = std::make_unique<GerberRaster>();
            r->Init(kBoard + ext, false);
            MonoRows rows;
            if (!r->LoadAndRender(kRasterDpi, 0, &rows, false, false, 0))
                return b;
            if (b->rasters.empty()) {
                b->copper = rows;
                for (uint8_t& byte : b->copper.bits) // the rasteriser paints copper as clear bits
                    byte = static_cast<uint8_t>(~byte);
                b->width = rows.width;
                b->height = rows.height;
                b->shiftX = r->originShiftX;
                b->shiftY = r->originShiftY;
            }
            b->primitives += r->GetGerber()->Primitives().Count();
            b->rasters.push_back(std::move(r));
            b->kinds.push_back(kind++);
        }
        for (const char* name : {"RoundHoles.TXT", "SlotHoles.TXT"}) {
            auto d = std::make_unique<ExcellonReader>();
            d->Init(kDrill + name, 0);
            if (d->Load() && d->HasHits()) {
                b->hits += d->hits()->Count();
                b->drills.push_back(std::move(d));
            }
        }
        b->ok = true;
        return b;
    }();
    return *board;
}

// A 1080p desk image with its canvas, current for the layer engine while the object lives.
struct DeskFrame {
    QImage image{kViewWidth, kViewHeight, QImage::Format_RGB32};
    QImageCanvas canvas{image};
    DeskFrame() {
        LiveViewState = ViewState{};
        LiveViewState.Canvas = &canvas;
        LiveViewState.RasterDpi = kRasterDpi;
        ResetColorMap();
    }
    ~DeskFrame() { LiveViewState = ViewState{}; }
    DeskFrame(const DeskFrame&) = delete;
    DeskFrame& operator=(const DeskFrame&) = delete;

    // scale: pixels per dot; the board's centre in the view's centre.
    ViewState View(const Board& board, double scale, uint32_t mode) {
        ViewState view;
        view.ScaleX = view.ScaleY = view.PixelsPerDot = scale;
        view.RasterDpi = kRasterDpi;
        view.Canvas = &canvas;
        view.ViewMode = mode;
        view.RouteToolDots = 8;
        view.OriginX = kViewWidth / 2.0 - board.width * scale / 2.0;
        view.OriginY = kViewHeight / 2.0 - board.height * scale / 2.0;
        return view;
    }

    // Repaints of all plots, each layer setting its own palette as the layer documents do.
    void Run(benchmark::State& state, std::vector<std::unique_ptr<PlotContext>>& plots,
             const std::vector<int32_t>& kinds, const ViewState& view, int32_t flags, const int32_t* clip) {
        for (auto _ : state) {
            canvas.FillRect({0, 0, kViewWidth, kViewHeight}, ColorMapColour("Desktop"));
            for (size_t i = 0; i < plots.size(); ++i) {
                plots[i]->SetView(view, kinds[i]);
                plots[i]->Draw(flags, clip, false, 0);
            }
            canvas.Finish();
            benchmark::DoNotOptimize(image.constBits());
        }
    }
};

std::unique_ptr<PlotContext> DrillPlot(const Board& board, ExcellonReader* drill) {
    auto plot = std::make_unique<PlotContext>();
    plot->Init(kPlotRaster, 0, 0, nullptr, board.shiftX, board.shiftY, nullptr, nullptr, nullptr, nullptr);
    plot->drill = drill;
    return plot;
}

void Repaint(benchmark::State& state, double scale) {
    Board& board = TheBoard();
    if (!board.ok) {
        state.SkipWithError("corpus board not available");
        return;
    }
    DeskFrame frame;
    const ViewState view = frame.View(board, scale, kViewFirstPrimitivePass);
    // The visible window in raster dots, as the desk view passes it.
    const int32_t clip[4] = {static_cast<int32_t>(-view.OriginX / scale),
                             static_cast<int32_t>(-view.OriginY / scale),
                             static_cast<int32_t>((kViewWidth - view.OriginX) / scale),
                             static_cast<int32_t>((kViewHeight - view.OriginY) / scale)};
    std::vector<std::unique_ptr<PlotContext>> plots;
    std::vector<int32_t> kinds = board.kinds;
    for (const auto& raster : board.rasters) {
        auto plot = std::make_unique<PlotContext>();
        plot->Init(kPlotRaster, 0, 0, nullptr, board.shiftX, board.shiftY, &raster->GetGerber()->Primitives(),
                   nullptr, nullptr, nullptr);
        plots.push_back(std::move(plot));
    }
    for (auto& drill : board.drills) {
        plots.push_back(DrillPlot(board, drill.get()));
        kinds.push_back(3);
    }
    frame.Run(state, plots, kinds, view, kContent | static_cast<int32_t>(view.ViewMode), clip);
    state.counters["layers"] = static_cast<double>(plots.size());
    state.counters["primitives"] = static_cast<double>(board.primitives);
    state.counters["hits"] = static_cast<double>(board.hits);
}

void BM_BoardRepaintFitted(benchmark::State& state) {
    const Board& board = TheBoard();
    const double scale =
        board.ok ? std::min(double(kViewWidth) / board.width, double(kViewHeight) / board.height) : 1.0;
    Repaint(state, scale);
}

void BM_BoardRepaintZoom400(benchmark::State& state) {
    Repaint(state, 4.0 * kScreenDpi / kRasterDpi);
}

// Tracing the copper layer into outlines (a fresh plot each time: tracing marks pixels visited).
void BM_TraceCopperLayer(benchmark::State& state) {
    Board& board = TheBoard();
    if (!board.ok) {
        state.SkipWithError("corpus board not available");
        return;
    }
    int64_t outlines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto plot = std::make_unique<PlotContext>();
        plot->Init(kPlotRaster, 0, 0, &board.copper, 0, 0, nullptr, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        plot->TraceRasterContours();
        outlines = plot->outlines->Count();
        state.PauseTiming();
        plot.reset();
        state.ResumeTiming();
    }
    state.counters["outlines"] = static_cast<double>(outlines);
    state.counters["Mpixels"] = static_cast<double>(board.copper.width) * board.copper.height / 1e6;
}

// The passes of this layer engine alone, fitted: the copper's traced outlines and the drill hits.
void BM_OutlinesAndDrillsFitted(benchmark::State& state) {
    Board& board = TheBoard();
    if (!board.ok) {
        state.SkipWithError("corpus board not available");
        return;
    }
    DeskFrame frame;
    const double scale = std::min(double(kViewWidth) / board.width, double(kViewHeight) / board.height);
    const ViewState view = frame.View(board, scale, kViewRasterOutlines);
    std::vector<std::unique_ptr<PlotContext>> plots;
    auto copper = std::make_unique<PlotContext>();
    copper->Init(kPlotRaster, 0, 0, &board.copper, 0, 0, nullptr, nullptr, nullptr, nullptr);
    copper->TraceRasterContours();
    plots.push_back(std::move(copper));
    for (auto& drill : board.drills)
        plots.push_back(DrillPlot(board, drill.get()));
    frame.Run(state, plots, std::vector<int32_t>(plots.size(), 2), view, kContent | 0x1, nullptr);
    state.counters["outlines"] = static_cast<double>(plots[0]->outlines->Count());
    state.counters["hits"] = static_cast<double>(board.hits);
}

} // namespace

BENCHMARK(BM_TraceCopperLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlinesAndDrillsFitted)->Unit(benchmark::kMillisecond);
// Real time: large layers are drawn in bands on worker threads.
BENCHMARK(BM_BoardRepaintFitted)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BoardRepaintZoom400)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
