// Recording the print pages of the corpus board with the largest copper layer: each of its Gerber
// files parsed once, then every page (up to the 14 page roles) recorded per iteration.
#include "base/KeyedArray.h"
#include "bench/LargestCorpusFile.h"
#include "bench/PeakMemory.h"
#include "board/PlotContext.h"
#include "board/ViewState.h"
#include "formats/Gerber.h"
#include "formats/PlotPrimitive.h"
#include "viewer/LayerMetafile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The parsed files stay alive: outline primitives point at their vertices.
struct Board {
    // Members are destroyed in reverse order, so plots goes before the files its primitives point
    // into. Keep files declared first.
    std::vector<std::unique_ptr<Gerber>> files;
    std::vector<std::unique_ptr<PlotContext>> plots;
};

// Finds the largest copper file in the corpus and takes the folder it lies in as the board. The
// result has no plots when no copper file is found, which the benchmark checks for.
Board LoadBoard() {
    Board board;
    auto& plots = board.plots;
    const std::string copper = LargestCorpusFile(fs::path(VK_CORPUS_DIR) / "gerber", [](const fs::path& p) {
        const std::string ext = p.extension().string();
        return ext == ".GTL" || ext == ".GBL" || ext == ".gtl" || ext == ".gbl";
    });
    if (copper.empty())
        return board;
    for (const auto& e : fs::directory_iterator(fs::path(copper).parent_path())) {
        const std::string ext = e.path().extension().string();
        // The extension counts its dot: ".GTL" and ".gbr" have four characters with a G second and
        // pass, ".TXT" does not. Once 14 plots exist the remaining entries are passed over.
        // Directory order is unspecified, so in a larger folder the 14 taken are not a fixed
        // choice.
        if (!e.is_regular_file() || ext.size() != 4 || (ext[1] != 'G' && ext[1] != 'g') || plots.size() >= 14)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        board.files.push_back(std::make_unique<Gerber>(text.str(), 1000, 0, false, false, false, 0));
        const Gerber& g = *board.files.back();
        auto plot = std::make_unique<PlotContext>();
        plot->view.RasterDpi = 1000;
        plot->view.DeskHeight = 20;
        plot->primitives = std::make_unique<PrimitiveList>();
        const PrimitiveList& source = g.Primitives();
        // Copies the primitives into the plot's own list, leaving out those GetAt does not
        // deliver. Outline vertices are not copied along, hence the Gerber kept in board.files.
        for (int32_t i = 0; i < source.Count(); ++i) {
            PlotPrimitive p;
            if (source.GetAt(i, &p))
                plot->primitives->Append(p);
        }
        plots.push_back(std::move(plot));
    }
    return board;
}

void BM_RecordPrintPagesOfLargestBoard(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the files are parsed on the first call only, outside the timed loop.
    static Board board = LoadBoard();
    auto& plots = board.plots;
    if (plots.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    size_t shapes = 0;
    for (auto _ : state) {
        // Holds every page of the board until the iteration ends, so the peak memory covers all of
        // them together and the time includes freeing them.
        std::vector<std::unique_ptr<LayerMetafile>> pages;
        // Restarted on each pass, so the counter gives the shapes of one recording of the board
        // and not the sum over iterations.
        shapes = 0;
        for (auto& plot : plots) {
            BeginLayerMetafile();
            RenderPlotToMetafile(*plot, 0);
            EndLayerMetafile();
            // The finished recording is handed over through LastLayerMetafile. Count its shapes
            // before the next line moves it into pages; no recording counts as 0.
            shapes += LastLayerMetafile ? LastLayerMetafile->Shapes().size() : 0;
            pages.push_back(std::move(LastLayerMetafile));
        }
        benchmark::DoNotOptimize(pages.data());
    }
    state.counters["pages"] = double(plots.size());
    state.counters["shapes"] = double(shapes);
    state.counters["peak_MB"] = PeakResidentMegabytes();
}

} // namespace

BENCHMARK(BM_RecordPrintPagesOfLargestBoard)->Unit(benchmark::kMillisecond);
