// Loads, prepares, paints and writes a DXF drawing: the corpus's A4 sheet and a generated drawing
// of 20,000 line segments in shuffled order (the chain join is the hot part), reporting peak memory.
// The Import files of drawings of many lines and of copies stacked on one spot, with their peak
// memory (one benchmark per process shows its own), and of distinct squares shifted a little each;
// two million lines shown and imported below the default memory budget.
#include "base/Memory.h"
#include "bench/PeakMemory.h"
#include "import/dxf/DxfImportModel.h"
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

// A new folder for the written files; empty (and the benchmark skipped) when none can be made.
std::string TemporaryFolder(benchmark::State& state) {
    std::string folder = "/tmp/vk-dxf-bench-XXXXXX";
    if (mkdtemp(folder.data()) != nullptr)
        return folder;
    state.SkipWithError("no temporary folder");
    return {};
}

void RunAll(benchmark::State& state, const std::string& text) {
    const std::string folder = TemporaryFolder(state);
    if (folder.empty())
        return;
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

// The files of Import from a drawing file on disk: the cut and info Gerbers, the drill files and an
// engraving program of every layer, as the dialog writes them; with `preview`, the drawing is
// painted as the dialog shows it first.
void ImportToFiles(benchmark::State& state, const std::string& dxfPath, bool preview = false) {
    const std::string folder = TemporaryFolder(state);
    if (folder.empty())
        return;
    int written = 0;
    for (auto _ : state) {
        DxfLoadResult r = LoadDxfDrawing(dxfPath);
        if (!r.drawing) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        DXF_CClass& d = *r.drawing;
        state.counters["loaded_peak_MiB"] = PeakResidentMegabytes();
        PrepareDxfShapes(d);
        state.counters["prepared_peak_MiB"] = PeakResidentMegabytes();
        ComputeDrawingExtents(d);
        DxfLayerSet all{{-1, 0}};
        for (const DxfLayer& l : d.Layers)
            all[l.id] = 0;
        if (preview) {
            QImage canvas(1000, 800, QImage::Format_RGB32);
            canvas.fill(Qt::black);
            QPainter p(&canvas);
            PaintDxfDrawing(d, &p, canvas.width(), canvas.height(), all, {}, {}, {}, false, &all);
        }
        DxfMillPrograms programs;
        programs.AddPredefined();
        programs.currentDepth = 32.1; // "Engraving #1 (Top)"
        programs.currentSide = 1;
        programs.StoreCurrentProgram(false, all);
        DxfImportSets sets;
        sets.cut = sets.info = all;
        sets.programs = &programs.All();
        const DxfImportResult result = RunDxfImport(d, dxfPath, folder, sets, false);
        written = result.written;
        for (const std::string& p : result.problems)
            std::fprintf(stderr, "%s\n", p.c_str());
    }
    std::filesystem::remove_all(folder);
    state.counters["written"] = written;
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

// Lines side by side in rows of a thousand, each a chain of its own (two million: a drawing of
// 100 MB), written to a file.
void WriteLines(const std::string& path, int64_t count) {
    std::ofstream f(path, std::ios::binary);
    f << "0\nSECTION\n2\nENTITIES\n";
    for (int64_t i = 0; i < count; ++i) {
        const int64_t row = i / 1000, column = i % 1000;
        f << "0\nLINE\n8\n0\n10\n"
          << column << "\n20\n"
          << row << "\n30\n0\n11\n"
          << column + 1 << ".0\n21\n"
          << row << ".5\n31\n0\n";
    }
    f << "0\nENDSEC\n0\nEOF\n";
}

void BM_ImportLines(benchmark::State& state) {
    const std::string path = "/tmp/vk-dxf-bench-lines-" + std::to_string(getpid()) + ".dxf";
    WriteLines(path, state.range(0));
    ImportToFiles(state, path);
    std::filesystem::remove(path);
}

// Two million lines shown and imported under the default memory budget: the whole way of the
// import dialog stays below the budget, the process and its libraries included.
void BM_ImportLinesWithinDefaultBudget(benchmark::State& state) {
    const std::string path = "/tmp/vk-dxf-bench-budget-" + std::to_string(getpid()) + ".dxf";
    WriteLines(path, state.range(0));
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    ImportToFiles(state, path, true);
    std::filesystem::remove(path);
    if (PeakResidentMegabytes() >= static_cast<double>(MemoryBudgetDefaultMB))
        state.SkipWithError("the import passed the default memory budget");
}

// An array insert of a closed polyline with rounded sides, its copies all on one spot (small, so
// that the files stay small and the nesting is what is measured).
void BM_ImportStackedRoundedSquares(benchmark::State& state) {
    const std::string path = "/tmp/vk-dxf-bench-stacked-" + std::to_string(getpid()) + ".dxf";
    {
        std::ofstream f(path, std::ios::binary);
        f << "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nR\n70\n0\n10\n0\n20\n0\n30\n0\n"
             "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n0\n20\n0\n42\n0.4\n10\n0.01\n20\n0\n42\n0.4\n"
             "10\n0.01\n20\n0.01\n42\n0.4\n10\n0\n20\n0.01\n42\n0.4\n0\nENDBLK\n8\n0\n0\nENDSEC\n"
             "0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\n0\n2\nR\n10\n0\n20\n0\n30\n0\n70\n"
          << state.range(0) << "\n71\n1\n44\n0\n45\n0\n0\nENDSEC\n0\nEOF\n";
    }
    ImportToFiles(state, path);
    std::filesystem::remove(path);
}

// Unit squares each shifted a little from the last: distinct shapes that cross one another, so
// no copy is left out and the nesting must find its candidates by their boxes.
void BM_ImportShiftedSquares(benchmark::State& state) {
    const std::string path = "/tmp/vk-dxf-bench-shifted-" + std::to_string(getpid()) + ".dxf";
    {
        std::ofstream f(path, std::ios::binary);
        f.precision(10);
        f << "0\nSECTION\n2\nENTITIES\n";
        for (int64_t i = 0; i < state.range(0); ++i) {
            const double x = 1e-5 * static_cast<double>(i), y = 0.5e-5 * static_cast<double>(i);
            f << "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n"
              << x << "\n20\n"
              << y << "\n10\n"
              << x + 1 << "\n20\n"
              << y << "\n10\n"
              << x + 1 << "\n20\n"
              << y + 1 << "\n10\n"
              << x << "\n20\n"
              << y + 1 << "\n";
        }
        f << "0\nENDSEC\n0\nEOF\n";
    }
    ImportToFiles(state, path);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_ImportShiftedSquares)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportLines)->Arg(2'000'000)->Arg(700'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportLinesWithinDefaultBudget)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportStackedRoundedSquares)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_JoinCrowdedRungs)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TenMillionLinesRefused)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CorpusA4Sheet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Generated20000Segments)->Unit(benchmark::kMillisecond)->Iterations(3);
