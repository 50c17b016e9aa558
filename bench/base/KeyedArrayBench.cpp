// Insert and find in the keyed record container at the sizes its users reach: primitive lists of
// a Gerber layer (side-stored payloads, appended by count + 1) and random-key sets (each insertion in the
// middle moves the records behind it).
#include "base/KeyedArray.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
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

// KeyedArray against std::map on a million keys, int32 payloads (side-stored in the container).
// Ascending keys append; random keys go to the middle. Building a million random keys from empty
// costs the container about n^2 / 4 record moves (minutes), so random insertion is measured as
// batches of fresh keys into a full million, the batch being removed again outside the timing.
constexpr int32_t kMillion = 1000000;
constexpr int32_t kBatch = 100;
enum KeyOrder : int64_t { kAscending = 0, kRandom = 1 };

std::vector<uint64_t> AscendingKeys(int32_t n) {
    std::vector<uint64_t> keys(static_cast<size_t>(n));
    std::iota(keys.begin(), keys.end(), uint64_t{1});
    return keys;
}

// Sorted random keys (distinct) to fill with, and the order in which to look them up.
struct KeySet {
    std::vector<uint64_t> sorted;
    std::vector<uint64_t> lookups;
};

KeySet MakeKeySet(int64_t order) {
    KeySet set;
    if (order == kAscending) {
        set.sorted = AscendingKeys(kMillion);
        set.lookups = set.sorted;
        return set;
    }
    // Even keys only, so that odd keys are fresh ones (FreshKeys).
    set.lookups = RandomKeys(kMillion);
    for (auto& k : set.lookups)
        k &= ~uint64_t{1};
    set.sorted = set.lookups;
    std::sort(set.sorted.begin(), set.sorted.end());
    set.sorted.erase(std::unique(set.sorted.begin(), set.sorted.end()), set.sorted.end());
    return set;
}

void FillArray(KeyedArray& array, const std::vector<uint64_t>& sorted) {
    const int32_t payload = 1;
    for (const uint64_t k : sorted)
        array.Insert(k, &payload);
}

std::map<uint64_t, int32_t> FillMap(const std::vector<uint64_t>& sorted) {
    std::map<uint64_t, int32_t> map;
    for (const uint64_t k : sorted)
        map.emplace_hint(map.end(), k, 1);
    return map;
}

void BM_ArrayBuildAscending1M(benchmark::State& state) {
    const std::vector<uint64_t> keys = AscendingKeys(kMillion);
    const int32_t payload = 1;
    for (auto _ : state) {
        KeyedArray array(sizeof payload, 1, static_cast<int32_t>(state.range(0)));
        for (const uint64_t k : keys)
            array.Insert(k, &payload);
        benchmark::DoNotOptimize(array.Count());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_ArrayBuildAscending1M)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapBuildAscending1M(benchmark::State& state) {
    const std::vector<uint64_t> keys = AscendingKeys(kMillion);
    for (auto _ : state) {
        std::map<uint64_t, int32_t> map;
        for (const uint64_t k : keys)
            map.insert_or_assign(k, 1);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_MapBuildAscending1M)->Unit(benchmark::kMillisecond);

// A batch of keys not in the filled set: odd random keys, or keys past the end of the ascending ones.
std::vector<uint64_t> FreshKeys(int64_t order, uint64_t seed) {
    std::vector<uint64_t> keys(kBatch);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = order == kAscending ? kMillion + 1 + i : (rng() | 1);
    return keys;
}

// Times the insertion of fresh batches; the batch is removed again outside the timing.
template <class Insert, class Erase> void TimeBatches(benchmark::State& state, Insert insert, Erase erase) {
    uint64_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint64_t> fresh = FreshKeys(state.range(0), seed++);
        state.ResumeTiming();
        for (const uint64_t k : fresh)
            insert(k);
        state.PauseTiming();
        for (const uint64_t k : fresh)
            erase(k);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ArrayInsertInto1M(benchmark::State& state) {
    KeyedArray array(sizeof(int32_t), 1, 1000000);
    FillArray(array, MakeKeySet(state.range(0)).sorted);
    const int32_t payload = 2;
    const auto insert = [&](uint64_t k) { array.Insert(k, &payload); };
    const auto erase = [&](uint64_t k) { array.DeleteKey(k); };
    // The first batch grows the full buffer; that happens once, so it stays out of the timing.
    for (const uint64_t k : FreshKeys(state.range(0), 0))
        insert(k);
    for (const uint64_t k : FreshKeys(state.range(0), 0))
        erase(k);
    TimeBatches(state, insert, erase);
}
BENCHMARK(BM_ArrayInsertInto1M)->Arg(kAscending)->Arg(kRandom);

void BM_MapInsertInto1M(benchmark::State& state) {
    std::map<uint64_t, int32_t> map = FillMap(MakeKeySet(state.range(0)).sorted);
    TimeBatches(
        state, [&](uint64_t k) { map.insert_or_assign(k, 2); }, [&](uint64_t k) { map.erase(k); });
}
BENCHMARK(BM_MapInsertInto1M)->Arg(kAscending)->Arg(kRandom);

// Lookups of present keys, in ascending order or in random order.
template <class Find>
void TimeLookups(benchmark::State& state, const std::vector<uint64_t>& keys, Find find) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ArrayFind1M(benchmark::State& state) {
    const KeySet set = MakeKeySet(state.range(0));
    KeyedArray array(sizeof(int32_t), 1, 1000000);
    FillArray(array, set.sorted);
    TimeLookups(state, set.lookups, [&](uint64_t k) { return array.FindPayload(k); });
}
BENCHMARK(BM_ArrayFind1M)->Arg(kAscending)->Arg(kRandom);

void BM_MapFind1M(benchmark::State& state) {
    const KeySet set = MakeKeySet(state.range(0));
    const std::map<uint64_t, int32_t> map = FillMap(set.sorted);
    TimeLookups(state, set.lookups, [&](uint64_t k) { return map.find(k); });
}
BENCHMARK(BM_MapFind1M)->Arg(kAscending)->Arg(kRandom);

} // namespace
