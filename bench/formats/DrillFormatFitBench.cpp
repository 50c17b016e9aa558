// Times the fit of a drill file's number format to the board against one plain read of the same
// file: a file that states its units but not its digits, whose holes miss the board as read.
#include "bench/PeakMemory.h"
#include "formats/Excellon.h"
#include "formats/ExcellonImport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Holes over 15 x 10 mm written 2.4 in millimetres with leading zeros omitted; read with the usual
// 3.3 they lie ten times too far out.
std::string WriteHoles(int64_t holes) {
    const fs::path path = fs::temp_directory_path() /
                          ("vk_bench_" + std::to_string(getpid()) + "_fit" + std::to_string(holes) + ".drl");
    if (!fs::exists(path)) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> x(1, 149999), y(1, 99999);
        std::ofstream out(path, std::ios::binary);
        out << "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX0Y0\nX150000Y100000\n";
        for (int64_t i = 2; i < holes; ++i)
            out << 'X' << x(rng) << 'Y' << y(rng) << '\n';
        out << "M30\n";
    }
    return path.string();
}

const DrillBoardBox kBoard{0, 15 / 25.4, -10 / 25.4, 0};

void BM_PlainRead(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0));
    for (auto _ : state) {
        ExcellonReader r;
        r.Init(path, 0);
        if (!r.Load()) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(r.hits()->Count());
    }
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_PlainRead)->Arg(50000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the fit is timed: the search over the 216 formats and the read with the chosen one.
void BM_FitToTheBoard(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ExcellonReader r;
        r.Init(path, 0);
        const bool loaded = r.Load();
        state.ResumeTiming();
        if (!loaded || FitDrillFormatToBoard(r, kBoard) != DrillBoardFit::Fitted) {
            state.SkipWithError("not fitted");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_FitToTheBoard)
    ->Arg(50000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The search alone, on what the plain read saw: the 216 formats weighed without the file.
void BM_SearchOnTheRead(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0));
    ExcellonReader r;
    r.Init(path, 0);
    if (!r.Load()) {
        state.SkipWithError("refused");
        return;
    }
    for (auto _ : state) {
        DrillFormatTrial best;
        if (SearchDrillFormat(r.survey, path, "", kBoard, &best) < 0) {
            state.SkipWithError("no format");
            break;
        }
        benchmark::DoNotOptimize(best.hits);
    }
}
BENCHMARK(BM_SearchOnTheRead)->Arg(1000000)->Unit(benchmark::kMillisecond);

// For comparison: the 216 formats each read from the file, as the search did before.
void BM_ReadPerTrial(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0));
    for (auto _ : state) {
        DrillFormatTrial trial;
        for (int32_t i = 0; i < kDrillFormatTrials; ++i) {
            trial = DrillTrialAt(i);
            EvaluateDrillFormat(path, "", trial);
        }
        benchmark::DoNotOptimize(trial.hits);
    }
}
BENCHMARK(BM_ReadPerTrial)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
