// Cost of building motion frames on the host and of taking them apart and executing them in the
// simulated controller (the link thread sends a frame every few milliseconds while a program runs),
// and the link thread itself against a simulated controller that executes motion the moment it
// arrives: segments packed and delivered per second, and the round trip of a status request.
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

// Fills one 61-byte payload with two straight moves, as the link thread packs them.
int PackTwoLines(wire::MotionEncoder& enc, int32_t i, uint8_t* payload) {
    int n = enc.BuildLine(i, i * 10, i * 7, 0, 0, 20000, false, payload, wire::MaxPayload);
    n += enc.BuildLine(i + 1, i * 10 + 5, i * 7 + 3, 0, 0, 20000, false, payload + n, wire::MaxPayload - n);
    return n;
}

void BM_PackLineFrames(benchmark::State& state) {
    wire::MotionEncoder enc;
    enc.square.Set(0.001);
    uint8_t payload[wire::MaxPayload];
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PackTwoLines(enc, i, payload));
        i += 2;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PackLineFrames);

void BM_SimulatorFrameAndStatus(benchmark::State& state) {
    sim::SimController controller;
    wire::MotionEncoder enc;
    wire::FrameCounter counter;
    uint8_t payload[wire::MaxPayload];
    uint8_t frame[wire::MaxTransfer];
    uint8_t reply[wire::MaxTransfer];
    int32_t i = 0;
    for (auto _ : state) {
        const int n = PackTwoLines(enc, i, payload);
        i += 2;
        const int len =
            wire::EncodeFrame(frame, std::span<const uint8_t>(payload, size_t(n)), counter.Advance());
        controller.BulkWrite(frame, len);
        benchmark::DoNotOptimize(controller.BulkRead(reply, sizeof reply));
        controller.Advance(2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatorFrameAndStatus);

// A running link (thread in machine mode, no sleeps between frames) on a controller that executes
// each accepted move at once, so the link alone sets the pace.
class RunningLink {
public:
    RunningLink() {
        machine_ = sim::MakeSimulatedMachine();
        machine_.controller->SetInstantMotion(true);
        SetUsbBackend(machine_.backend);
        GetLinkHooks() = LinkHooks{};
        GetLinkHooks().isMachineMode = [] { return true; };
        ok_ = StartControllerLink();
        for (int i = 0; ok_ && i < 2500 && !(GetLinkStatusByte() == wire::StateAcceptsMotion && IsLinkIdle());
             ++i)
            platform::SleepMs(2);
        ok_ = ok_ && IsLinkIdle();
    }
    ~RunningLink() {
        StopControllerLink();
        GetLinkHooks() = LinkHooks{};
        SetUsbBackend(nullptr);
    }
    RunningLink(const RunningLink&) = delete;
    RunningLink& operator=(const RunningLink&) = delete;

    bool Ok() const { return ok_; }
    sim::SimController& Controller() { return *machine_.controller; }

private:
    sim::SimulatedMachine machine_;
    bool ok_ = false;
};

// Segments per second from the push into the motion FIFO to their execution in the controller.
void BM_LinkDeliversSegments(benchmark::State& state) {
    RunningLink link;
    if (!link.Ok()) {
        state.SkipWithError("link did not start");
        return;
    }
    const int perIteration = int(state.range(0));
    int32_t tag = 0;
    for (auto _ : state) {
        for (int i = 0; i < perIteration;) {
            Link().currentTag = tag + 1;
            const int32_t x = (tag % 2) ? 100 : 0;
            if (QueueLine(x, (tag / 2) % 100, 0, 0, 240000, 0) == ResultDone) {
                ++tag;
                ++i;
            } else {
                std::this_thread::yield(); // the FIFO is full
            }
        }
        while (link.Controller().Snapshot().executedTag != tag)
            std::this_thread::yield();
    }
    Link().currentTag = 0;
    state.SetItemsProcessed(state.iterations() * perIteration);
}
BENCHMARK(BM_LinkDeliversSegments)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// From asking for a status now to holding a status that answers a frame sent after the request.
void BM_StatusRoundTrip(benchmark::State& state) {
    RunningLink link;
    if (!link.Ok()) {
        state.SkipWithError("link did not start");
        return;
    }
    for (auto _ : state) {
        const uint16_t before = Link().lastCounterSent;
        RequestStatusNow();
        while (true) {
            uint16_t echo;
            {
                LinkLockGuard g;
                echo = Link().status.echo & 0x7FFF;
            }
            if (echo != before && echo == Link().lastCounterSent)
                break;
            std::this_thread::yield();
        }
    }
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The link's start as the main window does it after its first paint (the UI thread waits for it),
// on the simulated controller; the stop between starts is not timed.
void BM_StartLink(benchmark::State& state) {
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine();
    SetUsbBackend(machine.backend);
    GetLinkHooks() = LinkHooks{};
    for (auto _ : state) {
        if (!StartControllerLink()) {
            state.SkipWithError("link did not start");
            break;
        }
        state.PauseTiming();
        StopControllerLink();
        state.ResumeTiming();
    }
    StopControllerLink();
    SetUsbBackend(nullptr);
}
BENCHMARK(BM_StartLink)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
