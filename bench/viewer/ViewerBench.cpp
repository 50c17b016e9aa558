// The Gerber browser's folder listing (5,000 files, read and sorted by name) and the preview of
// the largest corpus copper layer (read at 100 dpi and drawn into a thumbnail), with peak memory.
#include "bench/LargestCorpusFile.h"
#include "bench/PeakMemory.h"
#include "board/QImageCanvas.h"
#include "viewer/FileListing.h"
#include "viewer/LayerPreview.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void BM_ListAndSortFolder(benchmark::State& state) {
    std::string folder = "/tmp/vk-listing-bench-XXXXXX";
    // mkdtemp fills in the X's inside the string's own buffer, so folder holds the real name
    // afterwards.
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const int files = int(state.range(0));
    char name[64];
    for (int i = 0; i < files; ++i) {
        // 7919 is prime and does not divide 5000, so the products modulo 5000 give each number
        // from 0 to 4999 once, in scattered order: i = 0, 1, 2 give 0, 2919, 838. No two files
        // share a name, and i = 1 becomes "/Board-2919_rev.GB". The alternating "Rev" and "rev"
        // bring both letter cases into the names.
        std::snprintf(name, sizeof name, "/Board-%04d_%s.G%c", (i * 7919) % files, i % 2 ? "rev" : "Rev",
                      "TBML"[i % 4]);
        // The temporary stream closes at the end of the statement, so each file is written out
        // before the listing starts.
        std::ofstream(folder + name) << "G04*";
    }
    for (int i = 0; i < 20; ++i)
        fs::create_directory(folder + "/sub-" + std::to_string(i));
    size_t listed = 0;
    for (auto _ : state) {
        // Listed afresh on each pass, so the sort starts from the order ListDirectory returns and
        // never from an already sorted list.
        std::vector<DirEntry> entries = ListDirectory(folder);
        SortEntries(entries, kSortName, true);
        listed = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    fs::remove_all(folder);
    state.counters["entries"] = double(listed);
}

std::string LargestCopperLayer() {
    return LargestCorpusFile(fs::path(VK_CORPUS_DIR) / "gerber", [](const fs::path& p) {
        const std::string ext = p.extension().string();
        return ext == ".GTL" || ext == ".GBL" || ext == ".gtl" || ext == ".gbl";
    });
}

void BM_PreviewLargestCopperLayer(benchmark::State& state) {
    // The corpus is searched on the first call only; later calls reuse the path, or the empty
    // result.
    static const std::string path = LargestCopperLayer();
    if (path.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    QImage image(400, 300, QImage::Format_RGB32);
    for (auto _ : state) {
        // A new preview per pass makes every iteration read the file again, so the time covers
        // loading as well as drawing. The image is shared by all passes and its allocation is not
        // timed.
        LayerPreview preview;
        if (!preview.LoadGerber(path, 0)) {
            state.SkipWithError("load failed");
            return;
        }
        QImageCanvas canvas(image);
        preview.Draw(&canvas, image.width(), image.height(), 0, nullptr, 0x10000);
        // Finish comes before the pixels are used below, so the drawing is completed within the
        // timed pass.
        canvas.Finish();
        benchmark::DoNotOptimize(image.bits());
    }
    state.SetLabel(fs::path(path).filename().string());
    state.counters["peak_rss_MiB"] = PeakResidentMegabytes();
}

} // namespace

// The 5000 arrives as state.range(0), the number of files; the subfolders come on top of it.
BENCHMARK(BM_ListAndSortFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreviewLargestCopperLayer)->Unit(benchmark::kMillisecond)->Iterations(3);
