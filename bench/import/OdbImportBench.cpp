// Unpacking and converting the corpus ODB++ job sample_design.tgz (a 2 MB archive of an 8-layer
// board with 813 components). Reports the peak resident memory of the process as well.
#include "bench/PeakMemory.h"
#include "import/odb/ArchiveExtract.h"
#include "import/odb/OdbConverter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void BM_UnpackAndConvertSampleDesign(benchmark::State& state) {
    namespace fs = std::filesystem;
    const std::string archive = std::string(VK_CORPUS_DIR) + "/odb/odbdesign-testdata/sample_design.tgz";
    if (!fs::exists(archive)) {
        state.SkipWithError("corpus absent");
        return;
    }
    const fs::path folder = fs::temp_directory_path() / ("vk-bench-odb-" + std::to_string(getpid()));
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

} // namespace
