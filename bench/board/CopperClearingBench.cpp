// Copper clearing of real copper layers at 1000 dpi with a 0.2 mm and a 1 mm tool, beside a peer
// pipeline doing the same job with GEOS: buffer the copper by the tool radius, subtract it from the
// board rectangle and offset the rest inwards in steps of the tool. Both report their time, the
// process's peak memory, the share of the reachable area (the opening of the free area with the
// tool) their tool discs cover and the copper pixels the discs cut (copper eroded by one pixel);
// the raster clearing also the same for the tool drawn as strokes and the least distance from a
// tool centre to copper.
#include "bench/PeakMemory.h"
#include "board/RubOutTracing.h"
#include "formats/GerberRaster.h"
#include "geometry/CopperClearing.h"
#include "tests/board/ClearingMeasure.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Layer {
    MonoRows rows;  // set = free (the area to clear)
    cv::Mat free;   // 255 = free
    cv::Mat copper; // 255 = copper
    bool ok = false;
};

// Copper layers of a 200 mm-class card from the corpus: top, bottom and an inner layer.
constexpr const char* kLayerNames[] = {"GTL", "GBL", "G1"};

const Layer& DemoLayer(int64_t which = 0) {
    static Layer layers[std::size(kLayerNames)];
    static bool loaded[std::size(kLayerNames)] = {};
    Layer& layer = layers[which];
    if (loaded[which])
        return layer;
    loaded[which] = true;
    layer = [which] {
        Layer l;
        // The corpus card when present, else the demo board.
        std::string path = std::string(VK_CORPUS_DIR) +
                           "/gerber/gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2." + kLayerNames[which];
        if (!std::filesystem::exists(path))
            path = std::string(VK_DEMO_DIR) + "/Demo.GTL";
        if (!std::filesystem::exists(path))
            return l;
        GerberRaster raster;
        raster.Init(path, false);
        if (!raster.LoadAndRender(1000.0, 0, &l.rows, false, false, 0))
            return l;
        l.free = cv::Mat(l.rows.height, l.rows.width, CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < l.rows.height; ++y)
            for (int x = 0; x < l.rows.width; ++x)
                if (l.rows.bits[size_t(y) * l.rows.stride + x / 8] & (0x80 >> (x % 8)))
                    l.free.at<uint8_t>(y, x) = 255;
        l.copper = ~l.free;
        l.ok = true;
        return l;
    }();
    return layer;
}

int ToolDots(double mm) {
    return int(std::lround(mm / 25.4 * 1000.0));
}

void BM_RasterCopperClearing(benchmark::State& state) {
    const Layer& layer = DemoLayer(state.range(1));
    if (!layer.ok) {
        state.SkipWithError("demo layer missing");
        return;
    }
    InstallRubOutTracer();
    const int d = ToolDots(double(state.range(0)) / 10.0);
    cv::Mat discs(layer.free.size(), CV_8UC1, cv::Scalar(0));
    size_t points = 0;
    std::vector<RubOutPath> lastPaths;
    for (auto _ : state) {
        TRubOutClass rubOut(layer.rows.bits.data(), layer.rows.width, layer.rows.height, layer.rows.stride);
        rubOut.AddPass(d);
        if (!rubOut.Run()) {
            state.SkipWithError("clearing failed");
            return;
        }
        state.PauseTiming();
        discs.setTo(0);
        points = 0;
        for (const RubOutPath& p : rubOut.passPaths[0])
            points += size_t(p.Count());
        DrawToolDiscs(rubOut.passPaths[0], d, discs);
        lastPaths = rubOut.passPaths[0];
        state.ResumeTiming();
    }
    state.counters["coverage"] = ReachableCoverage(layer.free, discs, d);
    state.counters["copperCut"] = CopperCut(layer.free, discs);
    state.counters["clearance"] = CentreClearance(layer.free, lastPaths);
    cv::Mat strokes(layer.free.size(), CV_8UC1, cv::Scalar(0));
    DrawToolStrokes(lastPaths, d, strokes);
    state.counters["strokeCoverage"] = ReachableCoverage(layer.free, strokes, d);
    state.counters["strokeCut"] = CopperCut(layer.free, strokes);
    state.counters["points"] = double(points);
    state.counters["peakMB"] = PeakResidentMegabytes();
    state.counters["widthMm"] = layer.free.cols * 25.4 / 1000.0;
    state.counters["heightMm"] = layer.free.rows * 25.4 / 1000.0;
}

// The copper as GEOS polygons with holes, from the raster's contours (set-up, not timed).
GEOSGeometry* CopperGeometry(GEOSContextHandle_t h, const cv::Mat& copper) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(copper, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    auto ring = [&](const std::vector<cv::Point>& c) -> GEOSGeometry* {
        if (c.size() < 3)
            return nullptr;
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(c.size() + 1), 2);
        for (size_t i = 0; i <= c.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), c[i % c.size()].x, c[i % c.size()].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    };
    std::vector<GEOSGeometry*> polys;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] >= 0)
            continue; // a hole, taken with its outer contour
        GEOSGeometry* shell = ring(contours[i]);
        if (shell == nullptr)
            continue;
        std::vector<GEOSGeometry*> holes;
        for (int c = hierarchy[i][2]; c >= 0; c = hierarchy[size_t(c)][0])
            if (GEOSGeometry* r = ring(contours[size_t(c)]))
                holes.push_back(r);
        polys.push_back(GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size())));
    }
    GEOSGeometry* multi =
        GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size()));
    GEOSGeometry* valid = GEOSMakeValid_r(h, multi);
    GEOSGeom_destroy_r(h, multi);
    return valid;
}

void DrawBoundary(GEOSContextHandle_t h, const GEOSGeometry* g, cv::Mat& discs, int d, size_t& points) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
        if (GEOSGeomTypeId_r(h, part) != GEOS_POLYGON)
            continue;
        auto drawRing = [&](const GEOSGeometry* ring) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
            unsigned size = 0;
            GEOSCoordSeq_getSize_r(h, seq, &size);
            std::vector<cv::Point> pts(size);
            for (unsigned k = 0; k < size; ++k) {
                double x = 0, y = 0;
                GEOSCoordSeq_getXY_r(h, seq, k, &x, &y);
                pts[k] = cv::Point(int(std::lround(x)), int(std::lround(y)));
            }
            points += size;
            cv::polylines(discs, pts, true, cv::Scalar(255), d);
        };
        drawRing(GEOSGetExteriorRing_r(h, part));
        for (int k = 0; k < GEOSGetNumInteriorRings_r(h, part); ++k)
            drawRing(GEOSGetInteriorRingN_r(h, part, k));
    }
}

void BM_GeosCopperClearing(benchmark::State& state) {
    const Layer& layer = DemoLayer();
    if (!layer.ok) {
        state.SkipWithError("demo layer missing");
        return;
    }
    const int d = ToolDots(double(state.range(0)) / 10.0);
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* copper = CopperGeometry(h, layer.copper);
    const double inset = d / 2.0 + 2.0; // the same frame as the raster engine keeps
    GEOSGeometry* board =
        GEOSGeom_createRectangle_r(h, inset, inset, layer.free.cols - 1 - inset, layer.free.rows - 1 - inset);
    cv::Mat discs(layer.free.size(), CV_8UC1, cv::Scalar(0));
    size_t points = 0;
    for (auto _ : state) {
        GEOSGeometry* grown = GEOSBuffer_r(h, copper, d / 2.0 + 0.5, 8);
        GEOSGeometry* area = GEOSDifference_r(h, board, grown);
        GEOSGeom_destroy_r(h, grown);
        std::vector<GEOSGeometry*> rings;
        while (area != nullptr && !GEOSisEmpty_r(h, area)) {
            rings.push_back(area);
            area = GEOSBuffer_r(h, area, -0.99 * d, 8);
        }
        if (area != nullptr)
            GEOSGeom_destroy_r(h, area);
        state.PauseTiming();
        discs.setTo(0);
        points = 0;
        for (GEOSGeometry* g : rings) {
            DrawBoundary(h, g, discs, d, points);
            GEOSGeom_destroy_r(h, g);
        }
        state.ResumeTiming();
    }
    state.counters["coverage"] = ReachableCoverage(layer.free, discs, d);
    state.counters["copperCut"] = CopperCut(layer.free, discs);
    state.counters["points"] = double(points);
    state.counters["peakMB"] = PeakResidentMegabytes();
    GEOSGeom_destroy_r(h, board);
    GEOSGeom_destroy_r(h, copper);
    GEOS_finish_r(h);
}

// Tool diameters in tenths of a millimetre (0.2 mm and 1 mm); the raster clearing on each layer.
BENCHMARK(BM_RasterCopperClearing)
    ->ArgsProduct({{2, 10}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_GeosCopperClearing)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
