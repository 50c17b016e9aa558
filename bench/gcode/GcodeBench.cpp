// Interpretation speed: whole programs into command records (what compiling a program costs on the
// UI thread) and single lines (what the run thread pays per line).
#include "bench/PeakMemory.h"
#include "gcode/GcodeDriver.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
// An isolation-milling-like program: short feed moves around many small outlines. Returns the
// path; `lines` receives the number of lines written.
std::string WriteIsolationProgram(int moves, int64_t& lines) {
    const auto path = std::filesystem::temp_directory_path() / "vk_gcode_bench_isolation.ngc";
    std::ofstream out(path);
    out << "G94\nG20\nG90\nG64 P0.0004\nG0 Z0.08\nM3 S12000\nG1 F360\n";
    lines = 7;
    for (int i = 0; i < moves; ++i) {
        const double a = i * 0.05;
        char line[96];
        std::snprintf(line, sizeof line, "G01 X%.5f Y%.5f\n", 1.5 + std::cos(a) * (0.1 + i % 97 * 0.01),
                      1.2 + std::sin(a) * (0.1 + i % 89 * 0.01));
        out << line;
        ++lines;
        if (i % 500 == 0) {
            out << "G00 Z0.08\nG00 X" << i % 7 << " Y" << i % 5 << "\nG01 Z-0.004 F180\nG01 F360\n";
            lines += 4;
        }
    }
    out << "G00 Z1\nM5\nM9\nM2\n";
    lines += 4;
    return path.string();
}

// Three sizes a decade apart: lines per second must stay level (interpretation is linear).
void BM_InterpretIsolationProgram(benchmark::State& state) {
    int64_t lines = 0;
    const std::string path = WriteIsolationProgram(static_cast<int>(state.range(0)), lines);
    std::unique_ptr<CanonList> list;
    GcodeExtents extents;
    for (auto _ : state) {
        const int32_t ok = GcodeRunFile(path, list, &extents);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(list->Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_InterpretIsolationProgram)->Arg(20000)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// A program of straight moves only, one per line, as a long drilling or milling job writes them.
std::string WriteStraightMoveProgram(int moves) {
    const auto path = std::filesystem::temp_directory_path() / "vk_gcode_bench_straight.ngc";
    std::ofstream out(path);
    out << "G21 G90 G94\nG0 Z2\nG1 F600\n";
    for (int i = 0; i < moves; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f Z-0.1\n", (i % 1000) * 0.1, (i / 1000) * 0.1);
        out << line;
    }
    out << "G0 Z2\nM2\n";
    return path.string();
}

// Interpretation of 10^6 straight moves into one record list: lines per second and peak memory.
void BM_InterpretMillionStraightMoves(benchmark::State& state) {
    const int moves = static_cast<int>(state.range(0));
    const std::string path = WriteStraightMoveProgram(moves);
    const int64_t lines = moves + 5;
    size_t records = 0;
    for (auto _ : state) {
        std::unique_ptr<CanonList> list;
        GcodeExtents extents;
        const int32_t ok = GcodeRunFile(path, list, &extents);
        if (ok != 1)
            state.SkipWithError("interpretation failed");
        records = list ? list->Count() : 0;
        benchmark::DoNotOptimize(records);
    }
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    std::filesystem::remove(path);
}
BENCHMARK(BM_InterpretMillionStraightMoves)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InterpretCorpusProgram(benchmark::State& state) {
    const std::string path = std::string(VK_CORPUS_DIR) + "/gcode/pcb2gcode/D1MiniGSR/back.ngc";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("corpus file absent");
        return;
    }
    std::unique_ptr<CanonList> list;
    GcodeExtents extents;
    for (auto _ : state)
        benchmark::DoNotOptimize(GcodeRunFile(path, list, &extents));
}
BENCHMARK(BM_InterpretCorpusProgram)->Unit(benchmark::kMillisecond);

void BM_RunLineWithExpressions(benchmark::State& state) {
    std::unique_ptr<CanonList> list;
    GcodeBegin(list);
    GcodeRunLine("G21 G90 F600 #1=0.5 #2=2", list);
    for (auto _ : state) {
        GcodeRunLine("G1 X[#1*sin[30]+#2] Y[sqrt[#2]*[1+2]] Z-0.1 (pass)", list);
        if (list->Count() > 1000000)
            list = std::make_unique<CanonList>();
    }
    GcodeEnd();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunLineWithExpressions);
} // namespace
