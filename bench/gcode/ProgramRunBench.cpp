// A 10^6-line program streamed through the run thread to the simulated controller, which executes
// every segment the moment it arrives: lines per second of the run, peak memory, and the headroom
// over the rate at which a real controller consumes these lines.
#include "bench/PeakMemory.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Short feed moves of 0.01 inch at 60 inch per minute: a controller takes 10 ms per line.
constexpr double MachineSecondsPerLine = 0.01;

std::string ZigZagProgram(int lines) {
    std::string text = "G20 G90 F60\n";
    text.reserve(size_t(lines) * 24);
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "G1 X%.2f Y1\n", 1.0 + (i % 2) * 0.01);
        text += line;
    }
    return text;
}

void BM_RunMillionLinesOnTheSimulator(benchmark::State& state) {
    const int lines = int(state.range(0));
    sim::SimConfig config;
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine(config);
    machine.controller->SetInstantMotion(true);
    SetUsbBackend(machine.backend);
    GetLinkHooks() = LinkHooks{};
    GetLinkHooks().isMachineMode = [] { return true; };
    if (!StartControllerLink()) {
        state.SkipWithError("no link");
        return;
    }
    InstallMachineApiHooks();
    InstallExecutedLineHooks();
    for (int i = 0; i < 500 && !(GetLinkStatusByte() == wire::StateAcceptsMotion && IsLinkIdle()); ++i)
        platform::SleepMs(2);
    if (ConnectMachine(false) != 1) {
        state.SkipWithError("no machine");
        StopControllerLink();
        return;
    }
    SetRunMaxSPS(40000);
    const std::string text = ZigZagProgram(lines);
    double seconds = 0;
    for (auto _ : state) {
        RunFlags().runFromLine = -1;
        RunFlags().runToLine = -1;
        const auto start = std::chrono::steady_clock::now();
        ProgramRunThread(text);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["controller_lines_per_second"] = 1.0 / MachineSecondsPerLine;
    // How many times faster than the controller consumes them the run hands lines over.
    state.counters["headroom"] =
        seconds > 0 ? double(lines) * double(state.iterations()) / seconds * MachineSecondsPerLine : 0;
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    StopControllerLink();
    GetLinkHooks() = LinkHooks{};
    SetUsbBackend(nullptr);
}
BENCHMARK(BM_RunMillionLinesOnTheSimulator)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
