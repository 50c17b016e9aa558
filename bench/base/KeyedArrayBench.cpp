// Insert and find in the keyed record container at the sizes its users reach: primitive lists of
// a Gerber layer (side-stored payloads, appended by count + 1) and random-key sets (each insertion in the
// middle moves the records behind it).
#include "base/KeyedArray.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// About the size of a Gerber primitive record.
using Primitive = std::array<uint8_t, 232>;

void BM_AppendByCount(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const Primitive payload{};
    for (auto _ : state) {
        KeyedArray list(sizeof(Primitive), 1, 20000);
        for (int32_t i = 0; i < n; ++i)
            list.Insert(static_cast<uint64_t>(list.Count() + 1), payload.data());
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendByCount)->Arg(10000)->Arg(100000);

std::vector<uint64_t> RandomKeys(int32_t n) {
    std::mt19937_64 rng(7);
    std::vector<uint64_t> keys(static_cast<size_t>(n));
    for (auto& k : keys)
        k = rng();
    return keys;
}

void BM_InsertRandom(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const std::vector<uint64_t> keys = RandomKeys(n);
    const int32_t payload = 1;
    for (auto _ : state) {
        KeyedArray set(sizeof payload, 1, 1000);
        for (const uint64_t k : keys)
            set.Insert(k, &payload);
        benchmark::DoNotOptimize(set.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertRandom)->Arg(1000)->Arg(10000);

void BM_Find(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const std::vector<uint64_t> keys = RandomKeys(n);
    // Sorted keys append, so the set-up stays linear.
    std::vector<uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    KeyedArray set(0, 1, 1000000);
    for (const uint64_t k : sorted)
        set.Insert(k, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.Find(keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_Find)->Arg(1000)->Arg(1000000);

} // namespace
