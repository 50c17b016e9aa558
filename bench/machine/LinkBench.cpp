// Cost of building motion frames on the host and of taking them apart and executing them in the
// simulated controller (the link thread sends a frame every few milliseconds while a program runs).
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"

#include <benchmark/benchmark.h>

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

} // namespace
