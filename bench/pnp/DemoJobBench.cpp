// The demo board's job on the simulated machine: the reel-type run without visualisation takes the
// 23 parts of the demo placement list one after the other from a reel strip and places each at its
// board position and angle, driven tick by tick as the main timer drives it. The component panel is
// stood in for by hooks that carry the nozzle to the next position of the list. Reports placements
// per hour of machine time (the simulator's clock) and the program's CPU time per placement; the
// program must stay far below the machine's time so that the machine never waits for it. The
// simulator counts the time its machine moves as it runs: the rest of the machine time it stood,
// the specified pump delays and the time it waited for the program, which should stay at or under
// 2 % of a placement (about 80 ms); the figure is printed beside that goal.
#include "SimulatedMachineBench.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"
#include "pnp/ComponentList.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

namespace {

// The program's waits (pump delays, settling) are real-time waits: the machine runs on real time.
constexpr double kTimeScale = 1.0;
// The most of a placement's machine time the machine may stand waiting for the program.
constexpr double kWaitingGoalPercent = 2.0;
// Where the board's origin and the reel's first pocket lie on the desk (inch).
constexpr double kBoardX = 4.5, kBoardY = 2.0;
constexpr double kReelX = 2.0, kReelY = 2.0, kReelPitch = 4 / 25.4;

struct Target {
    double x, y, angle; // desk inch, degrees
};

std::vector<Target> DemoTargets() {
    ComponentListReader list(VK_SOURCE_DIR "/data/demo/Demo-pnp.csv", 0, -1);
    std::vector<Target> out;
    if (!list.Load())
        return out;
    for (const ComponentRecord& r : list.records) {
        // The bottom side lies turned over about X beside the top side.
        const bool bottom = r.layer == 'B';
        out.push_back({kBoardX + r.midX + (bottom ? 2.5 : 0), kBoardY + (bottom ? r.midY + 2.0 : -r.midY),
                       bottom ? 180 - r.rotation : 360 - r.rotation});
    }
    return out;
}

// The parts lie square in their pockets; the nozzle turned clockwise by the target's angle sets
// each down turned that much the other way.
std::vector<DeskPoint> DeskPointsOf(const std::vector<Target>& targets) {
    std::vector<DeskPoint> out;
    for (const Target& t : targets)
        out.push_back({t.x, t.y, -t.angle});
    return out;
}

// The panel's part of the run: the nozzle over the current target, turned to its angle.
void InstallPanelHooks(const std::vector<Target>& targets, size_t& current) {
    PnpHost& h = Pnp();
    h = PnpHost{};
    h.panelExists = [] { return true; };
    h.prepareSelectedComponent = [&targets, &current](bool) {
        const Target& t = targets.at(current);
        NormalizeAAxis();
        int32_t dA = AngleTargetStepsA(t.angle) - GetCorrectedAPosition();
        dA = WrapDeltaA(dA);
        const MachinePosition p = GetMachinePosition();
        return MoveRelativeAndWait(InchToStepsX(t.x) - p.x, InchToStepsY(t.y) - p.y, 0, dA, 0, 20);
    };
    h.setSelectedState = [](int32_t) { return true; };
    h.selectNextNotMounted = [&targets, &current] {
        if (current + 1 >= targets.size())
            return false;
        ++current;
        return true;
    };
    h.getFreePocket = [](int32_t k, double& x, double& y, double& angle) {
        x = kReelX;
        y = kReelY + k * kReelPitch;
        angle = M_PI / 2;
        return k;
    };
}

void BM_DemoJobReelRun(benchmark::State& state) {
    const std::vector<Target> targets = DemoTargets();
    if (targets.size() != 23) {
        state.SkipWithError("the demo placement list was not read");
        return;
    }
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine();
    std::shared_ptr<MeteredUsbBackend> usb;
    if (!StartHomedSimulatedMachine(state, machine, usb, kTimeScale))
        return;
    size_t current = 0;
    InstallPanelHooks(targets, current);
    TwoStageDescent = true;
    SpeedLevel = 3;
    DirectMode = true;

    double machineMs = 0, movingMs = 0;
    CpuSample spent;
    int placed = 0;
    for (auto _ : state) {
        machine.controller->ClearParts();
        sim::SimPartSpec first;
        first.xInch = kReelX;
        first.yInch = kReelY;
        machine.controller->AddPartRow(first, 0, kReelPitch, int(targets.size()));
        current = 0;
        PnpRun = PnpRunState{};
        // The nozzle as a job's last part, turned, leaves it: the run starts from any angle.
        const MachinePosition at = GetMachinePosition();
        MoveRelativeAndWait(0, 0, 0, WrapDeltaA(DegreesToStepsA(90) - at.a), PnpRotationRate());
        const sim::SimSnapshot simStart = machine.controller->Snapshot();
        const CpuSample cpu0 = CpuSample::Take(*usb);
        StartOrStopRun(PnpRunKind::ReelType);
        while (PnpRun.ReelRun.Step != 0) {
            // As the window serves the run: the next step as soon as one ends, not at a tick.
            const bool goesOn = ServeRunSteps();
            if (!goesOn)
                platform::SleepMs(1);
        }
        const sim::SimSnapshot simEnd = machine.controller->Snapshot();
        machineMs += double(simEnd.clockMs - simStart.clockMs);
        movingMs += simEnd.movingMs - simStart.movingMs;
        spent += CpuSample::Take(*usb) - cpu0;
        placed += PnpRun.ReelRun.PlacedCount;
        if (!AllPartsPlacedAt(*machine.controller, DeskPointsOf(targets))) {
            state.SkipWithError("a part of the strip does not lie placed at its target and angle");
            break;
        }
    }
    if (placed < int(targets.size()) * int(state.iterations()))
        state.SkipWithError("the run ended before every part was placed");
    ReportPlacementCounters(state, placed, machineMs, spent);
    if (placed > 0 && machineMs > 0) {
        const double pumpMs = placed * double(ScaledPumpDelay(PnpMotion.PumpDelayPick) +
                                              ScaledPumpDelay(PnpMotion.PumpDelayPlace));
        const double standingMs = machineMs - movingMs;
        state.counters["machine moving %"] = 100.0 * movingMs / machineMs;
        state.counters["machine standing %"] = 100.0 * standingMs / machineMs;
        // The time the machine waited for the program: standing without the pump delays.
        const double waitingPercent = 100.0 * (standingMs - pumpMs) / machineMs;
        state.counters["waiting for program %"] = waitingPercent;
        state.counters["waiting goal %"] = kWaitingGoalPercent;
        state.counters["waiting ms/placement"] = (standingMs - pumpMs) / placed;
        std::ostringstream label;
        label << std::fixed << std::setprecision(2) << "machine waits " << waitingPercent
              << " % of a placement (goal: at most " << kWaitingGoalPercent << " %)"
              << (waitingPercent <= kWaitingGoalPercent ? "" : " MISSED");
        state.SetLabel(label.str());
    }
    DirectMode = false;
    Pnp() = PnpHost{};
    StopControllerLink();
    GetLinkHooks() = LinkHooks{};
    GetMachineHooks() = MachineHooks{};
    SetUsbBackend(nullptr);
}
BENCHMARK(BM_DemoJobReelRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
