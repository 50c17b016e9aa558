// Compiling a program in the editor: the text interpreted line by line into records with its line
// index, then the run-time estimate, for an isolation program with many small arcs.
#include "gcode/run/GcodeProgram.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {
std::string IsolationProgramWithArcs(int lines) {
    std::string text = "G94\nG20\nG90\nG64 P0.0004\nG0 Z0.08\nM3 S12000\nG1 F360\n";
    char line[96];
    for (int i = 0; i < lines; ++i) {
        const double x = 1 + (i % 400) * 0.01, y = 1 + (i / 400) * 0.01;
        if (i % 300 == 0) {
            std::snprintf(line, sizeof line, "G0 Z0.08\nG0 X%.4f Y%.4f\nG1 Z-0.004 F180\nG1 F360\n", x, y);
        } else if (i % 3 == 0) {
            std::snprintf(line, sizeof line, "G%d X%.4f Y%.4f I0.005 J0\n", i % 2 ? 2 : 3, x, y);
        } else {
            std::snprintf(line, sizeof line, "G1 X%.4f Y%.4f\n", x, y);
        }
        text += line;
    }
    text += "G0 Z1\nM5\nM2\n";
    return text;
}

void BM_CompileAndEstimate(benchmark::State& state) {
    const std::string text = IsolationProgramWithArcs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        GcodeProgram program;
        benchmark::DoNotOptimize(LoadGcodeProgram(program, text));
        benchmark::DoNotOptimize(program.Duration);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompileAndEstimate)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
} // namespace
