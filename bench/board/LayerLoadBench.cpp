// Loading every Gerber layer of the largest corpus board as layer documents at the program's
// raster resolution (1000 dpi): one after the other on the calling thread, and through a project
// read that rasterises the layers on worker threads. Reports the peak resident memory of the
// process as well, and where a loaded layer's memory goes: per layer and per block it keeps.
#include "base/KeyedArray.h"
#include "base/TaggedRecordStream.h"
#include "bench/PeakMemory.h"
#include "board/BoardGlobals.h"
#include "board/LayerDocument.h"
#include "board/LayerLoadWorkers.h"
#include "board/ObjectRecords.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRasterDpi = 1000.0;

std::vector<std::string> BoardLayers() {
    const std::filesystem::path dir =
        std::filesystem::path(VK_CORPUS_DIR) / "gerber/gerbonara/altium-composite-drill";
    std::vector<std::string> layers;
    for (const char* ext : {".G1", ".GBL", ".GBO", ".GBS", ".GM1", ".GTL", ".GTO", ".GTS"}) {
        const auto p = dir / (std::string("LimeSDR-QPCIe_1v2") + ext);
        if (std::filesystem::exists(p))
            layers.push_back(p.string());
    }
    return layers;
}

void SetUpView() {
    LiveViewState.RasterDpi = kRasterDpi;
    LiveViewState.DeskWidth = 16.0;
    LiveViewState.DeskHeight = 12.0;
    LiveViewState.DeskWidthDots = 16.0 * kRasterDpi;
    LiveViewState.DeskHeightDots = 12.0 * kRasterDpi;
    LiveViewState.ScaleX = LiveViewState.ScaleY = 0.1;
    LiveViewState.DotsPerPixel = 10.0;
}

// resident: the resident set while the loaded layers were alive.
void ReportMemory(benchmark::State& state, size_t layers, double resident) {
    state.counters["peak_rss_MB"] = PeakResidentMegabytes();
    state.counters["loaded_rss_MB"] = resident;
    state.counters["layers"] = static_cast<double>(layers);
}

void LoadOneByOne(benchmark::State& state) {
    const std::vector<std::string> layers = BoardLayers();
    if (layers.empty()) {
        state.SkipWithError("corpus board not available");
        return;
    }
    SetUpView();
    double resident = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<LayerDocument>> docs;
        for (const std::string& name : layers) {
            auto doc = std::make_unique<LayerDocument>();
            doc->UpdateView(&LiveViewState);
            benchmark::DoNotOptimize(doc->Load(name, 64, kLayerGerber, 0, 0, 0, 0));
            docs.push_back(std::move(doc));
        }
        resident = ResidentMegabytes();
        ++ProjectGeneration;
    }
    ReportMemory(state, layers.size(), resident);
}

// A project of one object per layer, written and read back the way a project file is opened.
void LoadAsProject(benchmark::State& state) {
    const std::vector<std::string> layers = BoardLayers();
    if (layers.empty()) {
        state.SkipWithError("corpus board not available");
        return;
    }
    SetUpView();
    InitProjectObjects();
    KeyedArray files(static_cast<uint32_t>(sizeof(EmbeddedFileEntry)), 1, 30);
    TaggedRecordStream project(0);
    {
        uint64_t key = 0;
        for (const std::string& name : layers) {
            EmbeddedFileEntry e{};
            std::strncpy(e.sourcePath, name.c_str(), sizeof e.sourcePath - 1);
            std::strncpy(e.writtenPath, name.c_str(), sizeof e.writtenPath - 1);
            files.Insert(++key, &e);
            auto o = std::make_unique<ProjectObject>();
            o->document->fileName = name;
            o->SetKind(kLayerGerber);
            AddProjectObject(std::move(o));
        }
        WriteProjectObjectRecords(project, false);
        DeleteAllProjectObjects();
    }
    double resident = 0;
    for (auto _ : state) {
        InitProjectObjects();
        TaggedRecordStream in(0);
        in.Attach(project.Data(), project.Length());
        benchmark::DoNotOptimize(ReadProjectObjectRecords(in, &files));
        state.PauseTiming();
        resident = ResidentMegabytes();
        DeleteAllProjectObjects();
        state.ResumeTiming();
    }
    ReportMemory(state, layers.size(), resident);
}

// The blocks a loaded layer keeps, in bytes: its primitive records (the list's room), its packed
// raster, its thumbnail and the caches the first repaint makes (record boxes and runs).
struct LayerBytes {
    double records = 0, raster = 0, thumbnail = 0, drawCaches = 0;
    double Total() const { return records + raster + thumbnail + drawCaches; }
};

template <class T> double VectorBytes(const std::vector<T>& v) {
    return static_cast<double>(v.capacity() * sizeof(T));
}

LayerBytes BytesOf(LayerDocument& doc) {
    LayerBytes b;
    PlotContext* plot = doc.primaryPlot.get();
    if (plot == nullptr)
        return b;
    if (const PrimitiveList* list = plot->primitives.get())
        b.records = static_cast<double>(list->Bytes());
    b.raster = static_cast<double>(plot->packedRaster.Length()) + (plot->rasterBits ? plot->rasterSize : 0.0);
    b.thumbnail = static_cast<double>(doc.Thumbnail().sizeInBytes());
    b.drawCaches =
        VectorBytes(plot->PrimitiveBoxes()) + VectorBytes(plot->BoxBlocks()) + VectorBytes(plot->EdgeRuns());
    return b;
}

// Every layer loaded and its drawing caches made (as by the first repaint), once; the counters give
// megabytes per block over all layers and per layer (named by the file's extension), and the
// resident set the layers added to the process.
void LayerMemory(benchmark::State& state) {
    const std::vector<std::string> layers = BoardLayers();
    if (layers.empty()) {
        state.SkipWithError("corpus board not available");
        return;
    }
    SetUpView();
    constexpr double kMB = 1024.0 * 1024.0;
    for (auto _ : state) {
        const double before = ResidentMegabytes();
        std::vector<std::unique_ptr<LayerDocument>> docs;
        LayerBytes all;
        for (const std::string& name : layers) {
            auto doc = std::make_unique<LayerDocument>();
            doc->UpdateView(&LiveViewState);
            doc->Load(name, 64, kLayerGerber, 0, 0, 0, 0);
            const LayerBytes b = BytesOf(*doc);
            all.records += b.records;
            all.raster += b.raster;
            all.thumbnail += b.thumbnail;
            all.drawCaches += b.drawCaches;
            state.counters[std::filesystem::path(name).extension().string().substr(1) + "_MB"] =
                b.Total() / kMB;
            docs.push_back(std::move(doc));
        }
        state.counters["layers_resident_MB"] = ResidentMegabytes() - before;
        state.counters["records_MB"] = all.records / kMB;
        state.counters["rasters_MB"] = all.raster / kMB;
        state.counters["thumbnails_MB"] = all.thumbnail / kMB;
        state.counters["draw_caches_MB"] = all.drawCaches / kMB;
        ++ProjectGeneration;
    }
}

} // namespace

BENCHMARK(LoadOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(LoadAsProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Last: its layers' memory is not counted in the others' peak.
BENCHMARK(LayerMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
