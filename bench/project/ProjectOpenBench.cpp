// Opening a project of a real ten-layer board (the gerbv protel-pnp board: ten Gerber layers and
// its drill file, embedded): wall time of the whole open and the peak resident memory.
#include "bench/PeakMemory.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "project/LayerImport.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The board imported and saved once; empty when the corpus is not there.
std::string MakeBoardProject(const fs::path& folder) {
    const fs::path gerbers = fs::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp";
    const fs::path drill = fs::path(VK_CORPUS_DIR) / "drill/gerbv/protel-pnp/SE_SG_IF_V2.TXT";
    const auto layer = [&](const char* ext) {
        return (gerbers / (std::string("SE_SG_IF_V2.") + ext)).string();
    };
    // Checks the Gerber folder as a whole and the drill file, but not each layer file. Without
    // them the caller gets an empty path and skips the benchmark.
    if (!fs::exists(gerbers) || !fs::exists(drill))
        return {};
    LayerImportSet set;
    set.top = layer("GTL");
    set.bottom = layer("GBL");
    set.mechanical = layer("GM1");
    set.mechanical2 = layer("GM2");
    // Four named layers and additional[1] to additional[6] make the ten; index 0 of additional is
    // left unset here.
    set.additional[1] = layer("GTO");
    set.additional[2] = layer("GBO");
    set.additional[3] = layer("GTS");
    set.additional[4] = layer("GBS");
    set.additional[5] = layer("GD1");
    set.additional[6] = layer("GG1");
    set.drills[0] = drill.string();
    LayerImportResult result;
    // The callback returns true whatever text it is given, so the import never stops to wait for
    // an answer.
    if (!ImportLayerSet(set, result, [](const std::string&) { return true; }))
        return {};
    const std::string path = (folder / "protel-pnp.PNJ").string();
    const bool saved = SaveProjectFile(path, false);
    // The import leaves its objects in the process. They are cleared after the save, which needs
    // them, and whether or not it succeeded, so the timed opens don't start with them.
    ClearProjectObjects();
    return saved ? path : std::string();
}

void OpenTenLayerProject(benchmark::State& state) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vk-project-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    // Each variable gets a folder of its own under root, such as root/HOME, and the 1 makes setenv
    // replace a value already set. This comes before the desk and project calls so that whatever
    // looks these up afterwards finds the temporary folder.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        fs::create_directories(root / var);
        setenv(var, (root / var).c_str(), 1);
    }
    UseDefaultDeskWithoutWindow();
    const std::string project = MakeBoardProject(root);
    if (project.empty()) {
        state.SkipWithError("corpus board not available");
        fs::remove_all(root);
        return;
    }
    int objects = 0;
    for (auto _ : state) {
        const ProjectLoadResult r = LoadProjectFile(project, false);
        if (!r.ok) {
            state.SkipWithError("the project did not open");
            break;
        }
        // Read while the project is still loaded; after the clear below the count would be lost.
        objects = CountProjectObjects();
    }
    ClearProjectObjects();
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    state.counters["objects"] = objects;
    // The size has to be taken before remove_all deletes the project file with the rest of root.
    state.counters["file_kB"] = static_cast<double>(fs::file_size(project)) / 1024.0;
    fs::remove_all(root);
}

} // namespace

BENCHMARK(OpenTenLayerProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
