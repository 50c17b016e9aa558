/*
 * Times union, intersection and round offsetting on synthetic integer polygons. The inputs come
 * from generators with fixed seeds and are built before the timed loop, so repeated runs of one
 * build see the same shapes. Inside the loop each iteration makes a new engine, adds the paths and
 * executes into an empty result, so the cost of adding paths is part of the figure.
 */
#include "geometry/polygon/PathUtils.h"
#include "geometry/polygon/VkVCalc.h"
#include "geometry/polygon/VkVCalcOffset.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace VkVCalcBIB;

namespace {

IntPaths RandomRectangles(int count, int64_t span, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> pos(0, span);
    // With a span of 100000 the sides run from 5 to 5006, so a rectangle may reach beyond the
    // span.
    std::uniform_int_distribution<int64_t> size(5, span / 20 + 6);
    IntPaths rects;
    rects.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int64_t x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        // The corners of each rectangle go round in the same direction, so under the NonZero rule
        // used for the union overlapping rectangles add up instead of cancelling.
        rects.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
    }
    return rects;
}

IntPath RandomPolygon(int vertices, int64_t span, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> pos(0, span);
    IntPath p;
    for (int i = 0; i < vertices; ++i)
        p.emplace_back(pos(rng), pos(rng));
    return p;
}

// Machining windows: the union of many rectangles.
void BM_UnionRectangles(benchmark::State& state) {
    const IntPaths rects = RandomRectangles(static_cast<int>(state.range(0)), 100000, 7);
    for (auto _ : state) {
        VkVCalc engine;
        engine.AddPaths(rects, Subject, true);
        IntPaths out;
        engine.Execute(Union, out, NonZero, NonZero);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnionRectangles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Heavily self-intersecting input: crossing handling dominates.
void BM_IntersectRandomPolygons(benchmark::State& state) {
    // The seeds differ because equal ones would make both polygons the same.
    const IntPath a = RandomPolygon(static_cast<int>(state.range(0)), 10000, 1);
    const IntPath b = RandomPolygon(static_cast<int>(state.range(0)), 10000, 2);
    for (auto _ : state) {
        VkVCalc engine;
        engine.AddPath(a, Subject, true);
        engine.AddPath(b, Clip, true);
        IntPaths out;
        engine.Execute(Intersection, out, EvenOdd, EvenOdd);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_IntersectRandomPolygons)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Tool-path style offsetting of many small outlines with round joins.
void BM_OffsetRound(benchmark::State& state) {
    const IntPaths rects = RandomRectangles(static_cast<int>(state.range(0)), 100000, 3);
    for (auto _ : state) {
        VkVCalcOffset offset(2.0, 0.25);
        offset.AddPaths(rects, JoinRound, EndClosedPolygon);
        IntPaths out;
        // The offset of 50 is larger than the shortest sides, which start at 5.
        offset.Execute(out, 50.0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OffsetRound)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
