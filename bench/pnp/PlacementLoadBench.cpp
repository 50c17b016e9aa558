// Loading a placement file of 100,000 lines (the most a list may have): a quoted CSV with a header
// and 99,999 parts in mil, as the CAD tools' converters write them, and a fixed-column report of the
// same parts. Reports the peak resident memory of the process as well, and for the CSV the time
// Python's csv module takes over the same file (csv_reference.py) and the ratio of the two.
#include "bench/PeakMemory.h"
#include "platform/SystemMemory.h"
#include "pnp/ComponentList.h"
#include "pnp/ComponentListFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Python's csv.reader over the file, best of five, in milliseconds of CPU time; 0 when Python
// cannot run. The ratio compares it with the best CPU time of the reader's iterations.
double PythonCsvMilliseconds(const std::string& path) {
    const std::string command =
        "python3 '" VK_SOURCE_DIR "/bench/pnp/csv_reference.py' '" + path + "' 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return 0;
    double ms = 0;
    if (std::fscanf(p, "%lf", &ms) != 1)
        ms = 0;
    pclose(p);
    return ms;
}

// Loads run so far in this process.
int loadsRun = 0;

void Load(benchmark::State& state, bool report) {
    ++loadsRun;
    const std::string path = WriteList(report);
    if (path.empty()) {
        state.SkipWithError("cannot write the placement file");
        return;
    }
    const double pythonMs = report ? 0 : PythonCsvMilliseconds(path);
    size_t records = 0, listBytes = 0;
    // CPU time, best read, on both sides: the ratio holds on a busy machine.
    double ms = 1e300;
    // The system's share of a read, mostly mapping and unmapping pages, and the pages mapped.
    const auto used = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return std::pair<double, double>(double(usage.ru_stime.tv_sec) * 1000.0 +
                                             double(usage.ru_stime.tv_usec) / 1000.0,
                                         double(usage.ru_minflt + usage.ru_majflt));
    };
    const auto before = used();
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        ComponentListReader list(path, 0, -1);
        if (!list.Load()) {
            state.SkipWithError(list.refusal.c_str());
            break;
        }
        records = list.records.size();
        listBytes = list.records.capacity() * sizeof(ComponentRecord);
        benchmark::DoNotOptimize(list.records.data());
        ms = std::min(ms, 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC);
    }
    const auto after = used();
    const double reads = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["system_ms_per_read"] = (after.first - before.first) / reads;
    state.counters["pages_per_read"] = (after.second - before.second) / reads;
    std::filesystem::remove(path);
    if (pythonMs > 0) {
        state.counters["best_ms"] = ms;
        state.counters["python_csv_ms"] = pythonMs;
        state.counters["ratio_to_python"] = ms / pythonMs;
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    state.counters["records_MB"] = double(listBytes) / (1024.0 * 1024.0);
}

void LoadCsv(benchmark::State& state) {
    Load(state, false);
}

// The same CSV already in memory: the parse alone, into a list whose records have room already
// (arg 1) or into a fresh list each time (arg 0).
void ParseCsv(benchmark::State& state) {
    const std::string path = WriteList(false);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (f != nullptr) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    std::filesystem::remove(path);
    ComponentListReader reused("parsed.csv", 0, -1);
    for (auto _ : state) {
        ComponentListReader fresh("parsed.csv", 0, -1);
        ComponentListReader& list = state.range(0) != 0 ? reused : fresh;
        if (!ReadComponentListBytes(list, bytes)) {
            state.SkipWithError(list.refusal.c_str());
            break;
        }
        benchmark::DoNotOptimize(list.records.data());
    }
}

void LoadReport(benchmark::State& state) {
    Load(state, true);
}

// The CSV read again and again in one process under the program's allocator bound: every block of
// 256 KiB or more is mapped on its own (KeepLargeBlocksSeparate), as the program sets it at start.
// Run it alone (--benchmark_filter=LoadCsvInProgram): the reads of the other cases leave the heap
// grown, and large blocks then come from it without a mapping.
void LoadCsvInProgram(benchmark::State& state) {
    static int ownLoads = 0;
    if (loadsRun > ownLoads) {
        state.SkipWithError("run alone: --benchmark_filter=LoadCsvInProgram");
        return;
    }
    KeepLargeBlocksSeparate();
    ++ownLoads;
    Load(state, false);
}

} // namespace

// A 100 MB file of one line offered as a placement list: refused, naming the line, without a search
// of it for a header.
void RefuseLongLine(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vk-bench-long-line-" + std::to_string(getpid()) + ".csv"))
            .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i)
        std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    for (auto _ : state) {
        ComponentListReader list(path, 0, -1);
        if (list.Load() || !list.refusal.starts_with("line 1: ")) {
            state.SkipWithError("the long line is not named");
            break;
        }
    }
    std::filesystem::remove(path);
    state.counters["MB"] = 100;
}

BENCHMARK(LoadCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(RefuseLongLine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ParseCsv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadReport)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCsvInProgram)->Unit(benchmark::kMillisecond);
