// Planning throughput: line and circle commands through the motion controller's handler into the
// planner's queue, the planner created anew every 2,000 segments as a driver start does. Counts the
// allocations made while appending (there must be none) and the controller's size.
#include "gcode/MotionInterface.h"

#include "bench/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// The controller with its segment storage must stay small enough to live in static storage.
static_assert(sizeof(MotionControllerState) < 1024 * 1024);

struct Bench {
    std::unique_ptr<MotionControllerState> controller = std::make_unique<MotionControllerState>();
    MotionInterface motion{*controller};

    Bench() {
        motion.MotionStart();
        motion.LoadMotionSettings();
        motion.EnableMotion();
        motion.SetMotionMode(2);
    }
    // By value: the planner's own goal is reset by the creation.
    void Recreate(Vector3 position) {
        PlannerCreate(controller->planner, MotionQueueSegments, controller->segments);
        PlannerSetPosition(controller->planner, position);
    }
};

// Sends one command of `type` per iteration, `fill` setting its geometry for the append number;
// the planner is created anew from its goal whenever the queue is full.
template <typename Fill>
void RunAppends(benchmark::State& state, int32_t type, const Vector3& start, Fill fill) {
    Bench b;
    b.Recreate(start);
    int64_t appends = 0;
    const int64_t before = AllocationCount().load();
    for (auto _ : state) {
        if (b.controller->planner.queue.full)
            b.Recreate(b.controller->planner.goalPosition);
        b.motion.Send(type, [&](MotionCommand& c) {
            fill(c, appends);
            c.velocity = 0.8;
            c.velocityCap = 1.2;
            c.acceleration = 120;
            c.motionType = type == MotionAddCircle ? 3 : 2;
            c.id = static_cast<int32_t>(appends);
        });
        ++appends;
    }
    if (b.controller->commandStatus != MotionCommandTaken)
        state.SkipWithError("a segment was refused");
    const double count = static_cast<double>(appends > 0 ? appends : 1);
    state.counters["appends_per_second"] =
        benchmark::Counter(static_cast<double>(appends), benchmark::Counter::kIsRate);
    state.counters["allocations_per_append"] = static_cast<double>(AllocationCount().load() - before) / count;
    state.counters["controller_bytes"] = static_cast<double>(sizeof(MotionControllerState));
    state.SetItemsProcessed(appends);
}

void BM_AppendLines(benchmark::State& state) {
    RunAppends(state, MotionAddLine, {0, 0, 0}, [](MotionCommand& c, int64_t n) {
        const double k = static_cast<double>(n % 97);
        c.pose = {k * 0.01, 0.5 - k * 0.003, n % 2 ? -0.1 : 0.0};
    });
}
BENCHMARK(BM_AppendLines);

// Arcs on the unit circle about the origin, alternately counter-clockwise and clockwise.
void BM_AppendCircles(benchmark::State& state) {
    RunAppends(state, MotionAddCircle, {1, 0, 0}, [](MotionCommand& c, int64_t n) {
        const double a = 0.1 * static_cast<double>(n % 63 + 1);
        c.pose = {std::cos(a), std::sin(a), 0};
        c.centre = {0, 0, 0};
        c.normal = {0, 0, n % 2 ? -1.0 : 1.0};
        c.turns = 0;
    });
}
BENCHMARK(BM_AppendCircles);
} // namespace
