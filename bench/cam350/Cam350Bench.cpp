// Converts a generated 5 MB CAM350 export (four layers, pads, tracks, arcs and polygons, drill
// tables and paths) into its layer and drill files, reporting the throughput and peak memory.
#include "bench/PeakMemory.h"
#include "import/cam350/Cam350Conversion.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Builds the input in memory: one fixed head with pads and drill hits, then graphic blocks
// repeated until the size is reached. The text depends on the size alone, so runs can be compared.
std::string GeneratedExport(size_t bytes) {
    std::string t =
        "*SETTINGS\r\nUNITS MM\r\n*END_SETTINGS\r\n*LAYERSWID4\r\n1 TOP\r\n2 BOTTOM\r\n3 SMT\r\n4 "
        "OUTLINE\r\n*END_LAYERS\r\n*APERTURES2\r\n10 Round d:254000\r\n11 Rectangle Sq w:500000 "
        "h:300000\r\n12 Oblong w:600000 h:300000 a:45\r\n*END_APERTURES\r\n*PADS1\r\n";
    char line[160];
    // A grid of 200 columns by 100 rows: i = 250 gives x 5000000, y 100000 and 1 for both last
    // fields.
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(line, sizeof line, "%d %d %d %d\r\n", (i % 200) * 100000, (i / 200) * 100000, i % 3,
                      i % 3);
        t += line;
    }
    t += "*END_PADS\r\n*NC_TOOL_TBLS\r\nNC_TOOL_TBL 1\r\nNC_TOOL 1 0 0 300000\r\nNC_TOOL 2 0 0 800000\r\n"
         "END_NC_TOOL_TBL\r\n*END_NC_TOOL_TBLS\r\n*NC_PATHS\r\nPLATED_DRILL_PATH1 1 1\r\n";
    for (int i = 0; i < 5000; ++i) {
        std::snprintf(line, sizeof line, "NC_LOC HIT %d %d\r\n", (i % 100) * 200000, (i / 100) * 200000);
        t += line;
    }
    t += "END_NC_LOCS\r\n*END_NC_PATHS\r\n";
    // The size is tested before each block, so the text ends on a whole block and may run slightly
    // past the requested bytes. Cycles of 4 and 3 pair every layer number with every aperture
    // number; block 5 gives LAYER 1, APERID 2.
    for (int block = 0; t.size() < bytes; ++block) {
        std::snprintf(line, sizeof line, "*GRAPHIC\r\nLAYER %d\r\nAPERID %d\r\nLINE 4\r\n", block % 4,
                      block % 3);
        t += line;
        std::snprintf(line, sizeof line, " %d 0 %d 100000\r\n %d 200000 %d 300000\r\n", block * 10,
                      block * 10, block * 10 + 50000, block * 10 + 50000);
        t += line;
        // The sizes grow with the block number, so the shapes differ from block to block.
        std::snprintf(line, sizeof line,
                      "ARC\r\n 0 0 %d 0 0 %d 90\r\nFILL 1\r\nPOLYGON 3\r\n 0 0 %d 0 0 %d\r\n", 100000 + block,
                      100000 + block, 50000 + block, 50000 + block);
        t += line;
        t += "FILL 0\r\n*END_GRAPHIC\r\n";
    }
    return t;
}

void BM_ConvertGeneratedExport(benchmark::State& state) {
    const std::string text = GeneratedExport(size_t(state.range(0)) << 20);
    std::string folder = "/tmp/vk-cam350-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so folder holds the real path afterwards.
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : state) {
        Cam350Conversion c;
        if (!c.ParseCamText(text, folder)) {
            state.SkipWithError("conversion failed");
            // Leaves the loop instead of returning, so the folder is still removed below.
            break;
        }
        benchmark::DoNotOptimize(c.LayerFileNames().data());
    }
    std::filesystem::remove_all(folder);
    // Uses the text's real length, not the requested size.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["export_MiB"] = double(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

} // namespace

BENCHMARK(BM_ConvertGeneratedExport)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);
