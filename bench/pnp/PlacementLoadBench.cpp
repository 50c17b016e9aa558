// Loading a placement file of 100,000 lines (the most a list may have): a quoted CSV with a header
// and 99,999 parts in mil, as the CAD tools' converters write them, and a fixed-column report of the
// same parts. Reports the peak resident memory of the process as well.
#include "bench/PeakMemory.h"
#include "pnp/ComponentList.h"
#include "pnp/ComponentListFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLines = 100000;

std::string WriteList(bool report) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vk-bench-placement-" + std::to_string(getpid()) + (report ? ".txt" : ".csv")))
                                 .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return {};
    if (report)
        std::fputs("Designator Footprint          Mid X         Mid Y TB      Rotation Comment   \r\n", f);
    else
        std::fputs("\"Designator\",\"Comment\",\"Layer\",\"Footprint\",\"Center-X(mil)\",\"Center-Y(mil)\","
                   "\"Rotation\",\"Description\"\r\n",
                   f);
    const char* const footprints[] = {"0603", "0805", "SOIC8", "QFN32", "SOT23"};
    const char* const values[] = {"10k", "100nF", "4k7 1%", "LM358", "BC847"};
    for (int i = 1; i < kLines; ++i) {
        const double x = (i % 400) * 25.0 + 0.125, y = (i / 400) * 25.0 + 0.5;
        const char* fp = footprints[i % 5];
        const char* value = values[(i / 5) % 5];
        const char side = i % 7 == 0 ? 'B' : 'T';
        const int rotation = (i % 4) * 90;
        if (report)
            std::fprintf(f, "U%-9d %-12s %11.3fmil %11.3fmil  %c  %12d.00 %s\r\n", i, fp, x, y, side,
                         rotation, value);
        else
            std::fprintf(f, "\"U%d\",\"%s\",\"%s\",\"%s\",\"%.3f\",\"%.3f\",\"%d\",\"\"\r\n", i, value,
                         side == 'B' ? "BottomLayer" : "TopLayer", fp, x, y, rotation);
    }
    std::fclose(f);
    return path;
}

void Load(benchmark::State& state, bool report) {
    const std::string path = WriteList(report);
    if (path.empty()) {
        state.SkipWithError("cannot write the placement file");
        return;
    }
    size_t records = 0, listBytes = 0;
    for (auto _ : state) {
        ComponentListReader list(path, 0, -1);
        if (!list.Load()) {
            state.SkipWithError(list.refusal.c_str());
            break;
        }
        records = list.records.size();
        listBytes = list.records.capacity() * sizeof(ComponentRecord);
        benchmark::DoNotOptimize(list.records.data());
    }
    std::filesystem::remove(path);
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    state.counters["records_MB"] = double(listBytes) / (1024.0 * 1024.0);
}

void LoadCsv(benchmark::State& state) {
    Load(state, false);
}

void LoadReport(benchmark::State& state) {
    Load(state, true);
}

} // namespace

BENCHMARK(LoadCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadReport)->Unit(benchmark::kMillisecond);
