// Times the refusal of drill files whose repeat codes ask for more hits than a file may make, and
// the load of a large file within the limit; reports the process's peak memory.
#include "bench/PeakMemory.h"
#include "formats/Excellon.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string WriteDrillFile(const std::string& name, const std::string& body) {
    const fs::path path = fs::temp_directory_path() / ("vk_bench_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << "M48\nINCH\nT1C0.01\n%\nT1\nX0.1Y0.1\n" << body << "M30\n";
    return path.string();
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

void LoadDrillFile(benchmark::State& state, const std::string& path, bool expectLoaded) {
    int64_t hits = 0;
    for (auto _ : state) {
        ExcellonReader r;
        r.Init(path, 0);
        if (r.Load() != expectLoaded) {
            state.SkipWithError(expectLoaded ? "refused" : "loaded");
            break;
        }
        hits = r.hits()->Count();
    }
    std::remove(path.c_str());
    state.counters["hits"] = double(hits);
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

// 5,000 lines of R9999 ask for 50 million hits.
void BM_RefuseRepeatFlood(benchmark::State& state) {
    LoadDrillFile(state, WriteDrillFile("flood.drl", Repeat("R9999X0.001\n", 5000)), false);
}
BENCHMARK(BM_RefuseRepeatFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

// Just under the limit: 99 lines of R9999 and their hits, loaded whole.
void BM_LoadRepeatsUnderTheLimit(benchmark::State& state) {
    LoadDrillFile(state, WriteDrillFile("many.drl", Repeat("R9999X0.001\n", 99)), true);
}
BENCHMARK(BM_LoadRepeatsUnderTheLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
