// Unpacking and converting the corpus ODB++ jobs: sample_design.tgz (a 2 MB archive of an 8-layer
// board with 813 components, copper pours of thousands of contours) and fab-3000 (a 2-layer board
// whose layers also exist as Gerber files). Reports the peak resident memory of the process as well,
// the sample job's also under a smaller memory budget.
#include "base/Memory.h"
#include "bench/PeakMemory.h"
#include "import/odb/ArchiveExtract.h"
#include "import/odb/OdbConverter.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct CorpusJob {
    const char* archive;
    const char* step; // empty: the job's first
};
constexpr CorpusJob kJobs[] = {{"odb/odbdesign-testdata/sample_design.tgz", ""},
                               {"odb/gerbonara/fab-3000/2340080a_p2.tgz", "edit"}};

fs::path ScratchFolder(const char* what) {
    return fs::temp_directory_path() / ("vk-bench-odb-" + std::string(what) + "-" + std::to_string(getpid()));
}

void BM_UnpackAndConvertSampleDesign(benchmark::State& state) {
    const std::string archive = std::string(VK_CORPUS_DIR) + "/" + kJobs[0].archive;
    if (!fs::exists(archive)) {
        state.SkipWithError("corpus absent");
        return;
    }
    const fs::path folder = ScratchFolder("unpack");
    int files = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        if (!odb::UnpackOdbArchive(archive, folder.string()) ||
            !odb::ODB2Gerber(folder.string(), folder.string(), &files)) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    fs::remove_all(folder);
    state.counters["files"] = files;
    state.counters["peak_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_UnpackAndConvertSampleDesign)->Unit(benchmark::kMillisecond);

// The conversion alone (the job unpacked once): argument 0 sample_design, 1 fab-3000; the second
// argument is the memory budget in megabytes (layers convert side by side as far as their shares
// fit). The peak is the process's: run one pair of arguments per process to see its own.
void BM_ConvertCorpusJob(benchmark::State& state) {
    const CorpusJob& job = kJobs[state.range(0)];
    SetMemoryBudgetMB(state.range(1));
    const std::string archive = std::string(VK_CORPUS_DIR) + "/" + job.archive;
    if (!fs::exists(archive)) {
        state.SkipWithError("corpus absent");
        return;
    }
    const fs::path folder = ScratchFolder("job"), out = ScratchFolder("out");
    fs::remove_all(folder);
    if (!odb::UnpackOdbArchive(archive, folder.string())) {
        state.SkipWithError("unpacking failed");
        return;
    }
    odb::OdbConversion conversion;
    // The layers convert on several threads: the CPU time of the process says what the whole
    // conversion costs, the benchmark's own only that of this thread.
    double processCpuMs = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        const std::clock_t start = std::clock();
        if (!odb::ODB2Gerber(folder.string(), out.string(), job.step, conversion)) {
            state.SkipWithError("conversion failed");
            break;
        }
        processCpuMs += 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
    }
    if (state.iterations() > 0)
        state.counters["process_cpu_ms"] = processCpuMs / double(state.iterations());
    fs::remove_all(folder);
    fs::remove_all(out);
    SetMemoryBudgetMB(MemoryBudgetDefaultMB);
    state.SetLabel(fs::path(job.archive).filename().string());
    state.counters["files"] = static_cast<double>(conversion.files.size());
    state.counters["peak_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_ConvertCorpusJob)
    ->Args({0, MemoryBudgetDefaultMB})
    ->Args({1, MemoryBudgetDefaultMB})
    ->Args({0, 64})
    ->Unit(benchmark::kMillisecond);

} // namespace
