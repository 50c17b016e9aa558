// The pick-and-place cycle on the simulated machine: parts taken one after the other from a strip and placed
// on a board row, as the reel-type run without visualisation does. Reports placements per hour of machine
// time and the program's CPU time per placement against the machine time per placement; the program must
// never make the machine wait.
#include "SimulatedMachineBench.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

// The machine on real time: the program's waits (pump delays, settling) are real-time waits, so a
// faster clock would count them many times over as machine time.
constexpr double kTimeScale = 1.0;
constexpr int kParts = 6;

void BM_PickPlaceCycle(benchmark::State& state) {
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine();
    std::shared_ptr<MeteredUsbBackend> usb;
    if (!StartHomedSimulatedMachine(state, machine, usb, kTimeScale))
        return;
    Pnp() = PnpHost{};
    TwoStageDescent = true;
    SpeedLevel = 3;

    double machineMs = 0;
    CpuSample spent;
    int placed = 0;
    std::vector<DeskPoint> boardSpots;
    for (int i = 0; i < kParts; ++i)
        boardSpots.push_back({4.0 + 0.1 * (i % 3), 3.0 + 0.2 * (i / 3)});
    for (auto _ : state) {
        machine.controller->ClearParts();
        sim::SimPartSpec first;
        first.xInch = 1.0;
        first.yInch = 1.0;
        machine.controller->AddPartRow(first, 0.157, 0, kParts);
        const uint64_t simStart = machine.controller->Snapshot().clockMs;
        const CpuSample cpu0 = CpuSample::Take(*usb);
        for (int i = 0; i < kParts; ++i) {
            const double px = 1.0 + 0.157 * i, py = 1.0;
            const MachinePosition p = GetMachinePosition();
            MoveRelativeAndWait(InchToStepsX(px) - p.x, InchToStepsY(py) - p.y, 0, 0, MachineMaximumRate());
            if (!PickComponent_Ex(px, py)) {
                state.SkipWithError("a pick failed");
                break;
            }
            const double bx = boardSpots[i].x, by = boardSpots[i].y;
            const MachinePosition q = GetMachinePosition();
            MoveRelativeAndWait(InchToStepsX(bx) - q.x, InchToStepsY(by) - q.y, 0, 6400 - q.a,
                                MachineMaximumRate());
            if (!PlaceComponentAt(bx, by)) {
                state.SkipWithError("a place failed");
                break;
            }
            ++placed;
        }
        machineMs += double(machine.controller->Snapshot().clockMs - simStart);
        spent += CpuSample::Take(*usb) - cpu0;
        if (!AllPartsPlacedAt(*machine.controller, boardSpots)) {
            state.SkipWithError("a part of the strip does not lie placed at its spot");
            break;
        }
    }
    ReportPlacementCounters(state, placed, machineMs, spent);
    StopControllerLink();
    GetLinkHooks() = LinkHooks{};
    GetMachineHooks() = MachineHooks{};
    SetUsbBackend(nullptr);
}
BENCHMARK(BM_PickPlaceCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
