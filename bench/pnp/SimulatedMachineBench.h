#pragma once
// Clocks, waits and the homed machine shared by the benchmarks that run the simulated machine on
// real time.
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <ctime>

inline double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Placements per hour of machine time and processor time per placement, from the totals of a run.
inline void ReportPlacementCounters(benchmark::State& state, int placed, double machineMs, double uiCpuMs,
                                    double processCpuMs) {
    if (placed <= 0)
        return;
    const double machinePer = machineMs / placed;
    state.counters["placements/h (machine)"] = 3600e3 / machinePer;
    state.counters["machine ms/placement"] = machinePer;
    state.counters["UI thread CPU ms/placement"] = uiCpuMs / placed;
    // The simulated controller runs inside the process: its share is in this figure too.
    state.counters["process CPU ms/placement"] = processCpuMs / placed;
    state.counters["UI CPU % of machine time"] = 100.0 * uiCpuMs / machineMs;
}

inline bool WaitFor(const auto& pred, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (pred())
            return true;
        platform::SleepMs(2);
    }
    return pred();
}

// Starts the link to the simulated controller, runs it on real time at timeScale and homes it;
// false (with the benchmark skipped) when it does not come up or home.
inline bool StartHomedSimulatedMachine(benchmark::State& state, sim::SimulatedMachine& machine,
                                       double timeScale) {
    SetUsbBackend(machine.backend);
    GetLinkHooks() = LinkHooks{};
    GetLinkHooks().isMachineMode = [] { return true; };
    if (!StartControllerLink() ||
        !WaitFor([] { return GetLinkStatusByte() == wire::StateAcceptsMotion && IsLinkIdle(); })) {
        state.SkipWithError("the simulated controller did not come up");
        return false;
    }
    machine.controller->SetRealTime(true, timeScale);
    InstallMachineApiHooks();
    if (ConnectMachine(false) != 1 || !FindLimitsXY() || !Machine().zReferenceKnown) {
        state.SkipWithError("the simulated machine did not home");
        StopControllerLink();
        return false;
    }
    return true;
}
