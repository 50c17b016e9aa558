// Times the fit of a drill file's number format to the board against one plain read of the same
// file: a file that states its units but not its digits, whose holes miss the board as read, with
// its holes placed by absolute coordinates, by increments, by repeats or by absolute coordinates
// that switch to increments half way (G91 after the first half), or measured from a zero set (G93)
// half way. Peak memory is the process's: run one benchmark a process (--benchmark_filter) to
// compare it; BM_FitInPlainReads measures its own.
#include "bench/PeakMemory.h"
#include "formats/Excellon.h"
#include "formats/ExcellonImport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How the holes are placed: absolute coordinates, increments (G91), groups of ten holes made by a
// repeat code, or absolute coordinates up to half the holes and increments (G91) from there.
// kZeroSetHalfWay: absolute coordinates measured from a zero set (G93) after half the holes;
// kZeroSetTakenOff: the same with the format stated in full, and written so that only the zero
// taken off the holes (as other readers read it) puts them on the board.
enum Layout : int64_t { kAbsolute, kIncrements, kRepeats, kSwitchHalfWay, kZeroSetHalfWay, kZeroSetTakenOff };

// Holes over 15 x 10 mm written 2.4 in millimetres with leading zeros omitted; read with the usual
// 3.3 they lie ten times too far out.
std::string WriteHoles(int64_t holes, int64_t layout = kAbsolute) {
    const fs::path path =
        fs::temp_directory_path() / ("vk_bench_" + std::to_string(getpid()) + "_fit" + std::to_string(holes) +
                                     "_" + std::to_string(layout) + ".drl");
    if (!fs::exists(path)) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> x(1, 149999), y(1, 99999), groupX(1, 104999);
        std::ofstream out(path, std::ios::binary);
        out << "M48\n"
            << (layout == kZeroSetTakenOff ? ";FILE_FORMAT=2:4\n" : "") << "METRIC,TZ\nT1C0.8\n"
            << (layout == kIncrements ? "G91\n" : "") << "%\nT1\nX0Y0\n";
        if (layout == kIncrements) {
            out << "X150000Y100000\n";
            int lastX = 150000, lastY = 100000;
            for (int64_t i = 2; i < holes; ++i) {
                const int nextX = x(rng), nextY = y(rng);
                out << 'X' << nextX - lastX << 'Y' << nextY - lastY << '\n';
                lastX = nextX;
                lastY = nextY;
            }
        } else if (layout == kRepeats) {
            // Ten holes half a millimetre apart from each line pair.
            out << "X150000Y100000\n";
            for (int64_t i = 2; i + 10 <= holes; i += 10)
                out << 'X' << groupX(rng) << 'Y' << y(rng) << "\nR9X5000\n";
        } else if (layout == kSwitchHalfWay) {
            out << "X150000Y100000\n";
            int lastX = 150000, lastY = 100000;
            for (int64_t i = 2; i < holes; ++i) {
                const int nextX = x(rng), nextY = y(rng);
                if (i == holes / 2)
                    out << "G91\n";
                if (i < holes / 2)
                    out << 'X' << nextX << 'Y' << nextY << '\n';
                else
                    out << 'X' << nextX - lastX << 'Y' << nextY - lastY << '\n';
                lastX = nextX;
                lastY = nextY;
            }
        } else if (layout == kZeroSetHalfWay || layout == kZeroSetTakenOff) {
            // The zero at 5 x 4 mm; the holes after it written from it, or (taken off) with it added.
            const int zx = 50000, zy = 40000, sign = layout == kZeroSetHalfWay ? -1 : 1;
            out << "X150000Y100000\n";
            for (int64_t i = 2; i < holes; ++i) {
                if (i == holes / 2)
                    out << "G93X" << zx << 'Y' << zy << '\n';
                const bool after = i >= holes / 2;
                out << 'X' << x(rng) + (after ? sign * zx : 0) << 'Y' << y(rng) + (after ? sign * zy : 0)
                    << '\n';
            }
        } else {
            out << "X150000Y100000\n";
            for (int64_t i = 2; i < holes; ++i)
                out << 'X' << x(rng) << 'Y' << y(rng) << '\n';
        }
        out << "M30\n";
    }
    return path.string();
}

const DrillBoardBox kBoard{0, 15 / 25.4, -10 / 25.4, 0};

void BM_PlainRead(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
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
// Second argument: the layout (absolute, increments, repeats).
BENCHMARK(BM_PlainRead)
    ->ArgsProduct({{50000, 200000, 1000000},
                   {kAbsolute, kIncrements, kRepeats, kSwitchHalfWay, kZeroSetHalfWay}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Only the fit is timed: the search over the 216 formats and the read with the chosen one.
void BM_FitToTheBoard(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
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
    ->ArgsProduct({{50000, 200000, 1000000},
                   {kAbsolute, kIncrements, kRepeats, kSwitchHalfWay, kZeroSetHalfWay}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The import's whole read: the plain read, then the fit of the format to the board (compare with
// BM_PlainRead of the same arguments).
void BM_ImportWithTheFit(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
    for (auto _ : state) {
        ExcellonReader r;
        r.Init(path, 0);
        if (!r.Load() || FitDrillFormatToBoard(r, kBoard) != DrillBoardFit::Fitted) {
            state.SkipWithError("not fitted");
            break;
        }
        benchmark::DoNotOptimize(r.hits()->Count());
    }
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_ImportWithTheFit)
    ->ArgsProduct({{50000, 200000, 1000000},
                   {kAbsolute, kIncrements, kRepeats, kSwitchHalfWay, kZeroSetHalfWay}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Resets the process's peak resident set (VmHWM) to what it holds now.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The import's cost against a plain read of the same file, each printed beside its goal: the
// read and the fit together in plain reads (at most 1.3), and the fit's peak memory, the read
// reader's included, in a plain read's peaks (at most 1.2). The fit alone is printed apart.
void BM_FitInPlainReads(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
    double plainSeconds = 0, fitSeconds = 0, plainPeak = 0, fitPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double base = ResidentMegabytes();
        ResetPeak();
        auto start = std::chrono::steady_clock::now();
        ExcellonReader r;
        r.Init(path, 0);
        const bool loaded = r.Load();
        plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plainPeak += ProcStatusMegabytes("self", "VmHWM") - base;
        ResetPeak();
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        const DrillBoardFit fit = loaded ? FitDrillFormatToBoard(r, kBoard) : DrillBoardFit::Missed;
        fitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        fitPeak += ProcStatusMegabytes("self", "VmHWM") - base;
        state.ResumeTiming();
        if (fit == DrillBoardFit::Missed) {
            state.SkipWithError("not fitted");
            break;
        }
    }
    state.counters["import_in_plain_reads"] = (plainSeconds + fitSeconds) / plainSeconds;
    state.counters["goal_reads"] = 1.3;
    state.counters["fit_alone_in_plain_reads"] = fitSeconds / plainSeconds;
    state.counters["fit_peak_in_read_peaks"] = fitPeak / plainPeak;
    state.counters["goal_peak"] = 1.2;
}
BENCHMARK(BM_FitInPlainReads)
    ->ArgsProduct({{1000000},
                   {kAbsolute, kIncrements, kRepeats, kSwitchHalfWay, kZeroSetHalfWay, kZeroSetTakenOff}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The search alone, on what the plain read saw: the 216 formats weighed without the file.
void BM_SearchOnTheRead(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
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
BENCHMARK(BM_SearchOnTheRead)
    ->Args({1000000, kAbsolute})
    ->Args({1000000, kIncrements})
    ->Args({1000000, kRepeats})
    ->Args({1000000, kSwitchHalfWay})
    ->Unit(benchmark::kMillisecond);

// For comparison: the 216 formats each read from the file, as the search did before.
void BM_ReadPerTrial(benchmark::State& state) {
    const std::string path = WriteHoles(state.range(0), state.range(1));
    for (auto _ : state) {
        DrillFormatTrial trial;
        for (int32_t i = 0; i < kDrillFormatTrials; ++i) {
            trial = DrillTrialAt(i);
            EvaluateDrillFormat(path, "", trial);
        }
        benchmark::DoNotOptimize(trial.hits);
    }
}
BENCHMARK(BM_ReadPerTrial)
    ->Args({50000, kAbsolute})
    ->Args({50000, kIncrements})
    ->Args({50000, kRepeats})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
