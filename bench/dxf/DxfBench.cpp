// Loads, prepares, paints and writes a DXF drawing: the corpus's A4 sheet and a generated drawing
// of 20,000 line segments in shuffled order (the chain join is the hot part), reporting peak memory.
#include "bench/PeakMemory.h"
#include "import/dxf/DxfPaint.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Closed outlines of 20 segments each (1,000 of them), their lines in random order and direction.
std::string GeneratedDrawing(int segments) {
    struct Seg {
        double x1, y1, x2, y2;
    };
    std::vector<Seg> segs;
    const int perOutline = 20;
    for (int o = 0; o < segments / perOutline; ++o) {
        const double cx = (o % 40) * 10.0, cy = (o / 40) * 10.0;
        for (int i = 0; i < perOutline; ++i) {
            const double a1 = 2 * 3.14159265358979 * i / perOutline,
                         a2 = 2 * 3.14159265358979 * (i + 1) / perOutline;
            segs.push_back(
                {cx + 4 * std::cos(a1), cy + 4 * std::sin(a1), cx + 4 * std::cos(a2), cy + 4 * std::sin(a2)});
        }
    }
    std::mt19937 rng(7);
    std::shuffle(segs.begin(), segs.end(), rng);
    std::ostringstream s;
    s.precision(12);
    s << "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\nA\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nE"
         "NDTAB\n"
         "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (size_t i = 0; i < segs.size(); ++i) {
        Seg g = segs[i];
        if (rng() & 1) {
            std::swap(g.x1, g.x2);
            std::swap(g.y1, g.y2);
        }
        s << "0\nLINE\n8\nA\n10\n"
          << g.x1 << "\n20\n"
          << g.y1 << "\n30\n0\n11\n"
          << g.x2 << "\n21\n"
          << g.y2 << "\n31\n0\n";
    }
    s << "0\nENDSEC\n0\nEOF\n";
    return s.str();
}

void RunAll(benchmark::State& state, const std::string& text) {
    std::string folder = "/tmp/vk-dxf-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    size_t chains = 0;
    for (auto _ : state) {
        DxfLoadResult r = LoadDxfDrawingFromText(text);
        if (!r.drawing) {
            state.SkipWithError("the drawing does not load");
            break;
        }
        DXF_CClass& d = *r.drawing;
        PrepareDxfShapes(d);
        DxfLayerSet all;
        for (const DxfLayer& l : d.Layers)
            all[l.id] = 0xFFFFFF;
        all[-1] = 0xFFFFFF;
        QImage canvas(1000, 800, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        PaintDxfDrawing(d, &p, canvas.width(), canvas.height(), all, {}, {}, {}, false, &all);
        p.end();
        WriteDxfGerber(d, folder + "/a.GBR", all, {}, {}, true, false, false, {});
        WriteDxfGerber(d, folder + "/b.GBR", all, {}, {}, false, false, true, {});
        WriteDxfDrill(d, folder + "/c.DRL", {}, 0, {});
        WriteDxfMillProgram(d, folder + "/d.PNC", all, {}, {}, true, {});
        chains = d.Shapes.size();
    }
    std::filesystem::remove_all(folder);
    state.counters["chains"] = static_cast<double>(chains);
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

void BM_CorpusA4Sheet(benchmark::State& state) {
    std::ifstream f(std::string(VK_CORPUS_DIR) + "/dxf/librecad/A4H.dxf", std::ios::binary);
    if (!f) {
        state.SkipWithError("corpus A4H.dxf is absent");
        return;
    }
    std::ostringstream s;
    s << f.rdbuf();
    RunAll(state, s.str());
}

void BM_Generated20000Segments(benchmark::State& state) {
    RunAll(state, GeneratedDrawing(20000));
}

// Rungs between x = 0 and x = 1 whose ends lie 1e-7 apart in y: every end meets thousands of
// others within the join tolerance. Only the chain join is timed.
std::string CrowdedRungs(int64_t n) {
    std::string s = "0\nSECTION\n2\nENTITIES\n";
    char y[32];
    for (int64_t i = 0; i < n; ++i) {
        std::snprintf(y, sizeof y, "%.7f", static_cast<double>(i) * 1e-7);
        s += std::string("0\nLINE\n8\n0\n10\n0\n20\n") + y + "\n11\n1\n21\n" + y + "\n";
    }
    return s + "0\nENDSEC\n0\nEOF\n";
}

void BM_JoinCrowdedRungs(benchmark::State& state) {
    const std::string text = CrowdedRungs(state.range(0));
    size_t chains = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DxfLoadResult r = LoadDxfDrawingFromText(text);
        if (!r.drawing) {
            state.SkipWithError("the drawing does not load");
            break;
        }
        state.ResumeTiming();
        PrepareDxfShapes(*r.drawing);
        chains = r.drawing->Shapes.size();
    }
    state.counters["chains"] = static_cast<double>(chains);
}

// Ten million lines: refused by the memory budget before the drawing is built.
void BM_TenMillionLinesRefused(benchmark::State& state) {
    const std::string text = CrowdedRungs(10'000'000);
    for (auto _ : state) {
        DxfLoadResult r = LoadDxfDrawingFromText(text);
        if (r.drawing) {
            state.SkipWithError("ten million lines were loaded");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

} // namespace

BENCHMARK(BM_JoinCrowdedRungs)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TenMillionLinesRefused)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CorpusA4Sheet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Generated20000Segments)->Unit(benchmark::kMillisecond)->Iterations(3);
