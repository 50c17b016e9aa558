// The fill pass of real Gerber layers, drawn at one pixel per dot with copper white on black,
// against gerbv's PNG export of the same file over the same pixel window: the share of copper
// pixels further than a pixel from an edge, and whole features drawn by one side only.
#include "BoardTestEnv.h"
#include "GerbvReference.h"
#include "base/ColorMap.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both renderers put edges on whole pixels, each its own way: the layer engine draws at integer
// screen points (truncated) with pen widths rounded to whole pixels, gerbv snaps every flash to
// its pixel grid and loses a pixel on odd sizes. So a one-pixel band along edges differs; its share
// falls with the dpi and is only bounded on the sample, as a regression check. Pixels further than
// a pixel from any edge mean geometry drawn differently, and a 3x3 block drawn by one side only is a
// lost or extra feature.
constexpr double kMaxDifferingShare = 0.06;
constexpr double kMaxAwayFromEdgeShare = 0.005;

// Layers on which the two differ by design or by a fault of gerbv's, with the reason.
constexpr const char* kGerbvFullCircles = "gerbv leaves out full circles (G75, start = end): targets and "
                                          "drill symbols";
constexpr KnownDifference kKnownDifferences[] = {
    {"gerbv/uwe/example.gbr", "clear parts of macro flashes are painted in the desk colour and erase copper "
                              "drawn before them"},
    {"gerbonara/orcad/silk_screen_top.art", kGerbvFullCircles},
    {"gerbonara/orcad/silk_screen_bottom.art", kGerbvFullCircles},
    {"gerbonara/orcad/Assembly.art", kGerbvFullCircles},
    {"gerbonara/zero-length-lines/charliewatch-v2.panel-F_Paste.gbr",
     "gerbv draws wedges from the outline-macro pads to the window corner"},
};

// A loaded layer and its window: pixel = dot + shift.
struct Layer {
    GerberRaster raster;
    MonoRows rows;
    double dpi = 0;
};

bool LoadLayer(const std::string& path, Layer& layer) {
    // Parsed first to learn the size, so large boards are not rasterised at 1000 dpi for nothing.
    double dpi = 1000.0;
    layer.raster.Init(path, false);
    if (!layer.raster.Load(dpi, 0, false, false, 0))
        return false;
    const Gerber* g = layer.raster.GetGerber();
    const double side =
        std::max(g->maxX - g->minX, g->maxY - g->minY) + 2 * GerberRaster::kMarginInch * dpi + 36;
    if (side > kGerbvLargestWindow)
        dpi = DpiToFitGerbv(dpi, side);
    // The raster's rows are padded, so the first guess can still be a little too wide.
    for (int tries = 0; tries < 3; ++tries) {
        layer.raster.Init(path, false);
        layer.dpi = dpi;
        if (!layer.raster.LoadAndRender(dpi, 0, &layer.rows, false, false, 0))
            return false;
        const int32_t biggest = std::max(layer.rows.width, layer.rows.height);
        if (biggest <= kGerbvLargestWindow)
            return true;
        dpi = DpiToFitGerbv(dpi, biggest);
    }
    return false;
}

// Our fill pass into a black image of the raster's size; inBands: large layers drawn in bands.
QImage DrawFillPass(Layer& layer, bool inBands = false) {
    QImage image(layer.rows.width, layer.rows.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QImageCanvas canvas(image);
    RecordingPass pass; // restores the live view afterwards
    LiveViewState.Canvas = &canvas;
    LiveViewState.RasterDpi = layer.dpi;
    ResetColorMap();
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, layer.raster.originShiftX, layer.raster.originShiftY,
              &layer.raster.GetGerber()->Primitives(), nullptr, nullptr, nullptr);
    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
    view.RasterDpi = layer.dpi;
    view.Canvas = &canvas;
    plot.SetView(view, -1);
    plot.AllowBands(inBands, false);
    StrokeColours[0] = FlashColours[0] = 0xFFFFFF;
    // gerbv's window starts at a whole pixel: ours is moved to the same grid.
    plot.screenOffsetX += std::round(layer.raster.originShiftX) - layer.raster.originShiftX;
    plot.screenOffsetY += std::round(layer.raster.originShiftY) - layer.raster.originShiftY;
    PolylineBuffer::Begin();
    plot.DrawPrimitives(0x10000);
    PolylineBuffer::FlushContinue();
    canvas.Finish();
    ResetColorMap();
    return image;
}

bool LooksLikeGerber(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const known[] = {".gbr", ".gtl", ".gbl", ".gts", ".gbs", ".gto", ".gbo",
                                        ".gtp", ".gbp", ".gko", ".gm1", ".gml", ".gbx", ".pho",
                                        ".art", ".gp1", ".ger", ".274", ".gdo"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return ext == k; });
}

// edgeShare: also bound the share of all differing pixels, the edge band included (the sample of
// representative layers; silk screens of thin strokes drawn at low resolution are nearly all edge).
void CheckLayer(const std::string& path, bool edgeShare) {
    SCOPED_TRACE(path);
    Layer layer;
    if (!LoadLayer(path, layer) || !layer.raster.IsPositiveImage()) {
        std::printf("%s: not compared (refused by the raster, or a negative image drawn by another pass)\n",
                    path.c_str());
        return;
    }
    const int32_t w = layer.rows.width;
    const int32_t h = layer.rows.height;
    // gerbv's window: its lower-left corner in inches, on the whole pixel ours was moved to.
    const std::vector<uint8_t> theirs =
        GerbvLitPixels(path, layer.dpi, w, h, -std::round(layer.raster.originShiftX) / layer.dpi,
                       (std::round(layer.raster.originShiftY) - h) / layer.dpi);
    if (theirs.empty()) {
        std::printf("%s: not compared (gerbv cannot export this window)\n", path.c_str());
        return;
    }
    const std::vector<uint8_t> mine = LitPixels(DrawFillPass(layer));
    const PixelComparison d = ComparePixels(mine, theirs, w, h);
    if (const char* dump = std::getenv("VK_BOARD_DUMP")) // a folder for the pictures
        SaveComparisonPictures(std::string(dump) + "/" + fs::path(path).filename().string(), mine, theirs, w,
                               h, d);
    std::printf("%s: %d dpi, %lld of %lld copper pixels differ (%.3f %%), %lld away from an edge (%.3f %%), "
                "%d blobs\n",
                path.c_str(), static_cast<int>(layer.dpi), static_cast<long long>(d.differing),
                static_cast<long long>(d.referenceLit),
                d.referenceLit ? 100.0 * d.differing / d.referenceLit : 0.0,
                static_cast<long long>(d.beyondEdge),
                d.referenceLit ? 100.0 * d.beyondEdge / d.referenceLit : 0.0, d.thickSpots);
    std::fflush(stdout);
    if (const char* reason = KnownReason(path, kKnownDifferences)) {
        std::printf("  known difference: %s\n", reason);
        return;
    }
    if (edgeShare) {
        EXPECT_LE(d.differing, static_cast<int64_t>(kMaxDifferingShare * d.referenceLit));
    }
    EXPECT_LE(d.beyondEdge, static_cast<int64_t>(kMaxAwayFromEdgeShare * d.referenceLit));
    EXPECT_EQ(d.thickSpots, 0);
}

class GerberCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        if (GerbvPath().empty())
            GTEST_SKIP() << "gerbv is not installed";
        if (!fs::is_directory(Root()))
            GTEST_SKIP() << "no Gerber corpus at " << Root();
    }
    static fs::path Root() { return fs::path(VK_CORPUS_DIR) / "gerber"; }
};

} // namespace

TEST_F(GerberCorpus, SampleLayersMatchGerbv) {
    if (const char* one = std::getenv("VK_BOARD_FILE")) { // one file of the caller's choice
        CheckLayer(one, true);
        return;
    }
    for (const char* name : kBoardSampleLayers)
        if (fs::exists(Root() / name))
            CheckLayer((Root() / name).string(), true);
}

// Every Gerber layer of the corpus's boards; run under the CTest label "corpus-full". The
// "features" folder holds one-feature test files on which gerbv's own reading differs (single
// quadrant arcs beyond 90 degrees, image offsets and knock-outs), so it is left out.
TEST_F(GerberCorpus, DISABLED_EveryLayerMatchesGerbv) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Root()))
        if (entry.is_regular_file() && LooksLikeGerber(entry.path()) &&
            entry.path().string().find("/features/") == std::string::npos)
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        CheckLayer(file, false);
}

// The fill pass draws regions whole and leaves no hole in copper: no unlit pixel enclosed by lit
// ones, on regions with straight, sloped and arc edges at several resolutions, on real layers where
// round track ends meet pours' staircase corners and pads stand side by side, and on macro flashes
// whose rings and bars meet; drawn in one piece and in bands.
TEST(BoardRegionFill, NoPinholesInsideRegions) {
    std::vector<std::pair<std::string, double>> cases;
    for (const double dpi : {300.0, 400.0, 600.0, 1000.0})
        cases.emplace_back(std::string(VK_TEST_DATA_DIR) + "/formats/region-edges.gbr", dpi);
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "gerber";
    for (const char* real : {"gerbonara/fritzing/combined.gbl", "gerbonara/p-cad/ZXINET.GTL"})
        if (fs::exists(corpus / real))
            for (const double dpi : {300.0, 400.0, 600.0, 1000.0})
                cases.emplace_back((corpus / real).string(), dpi);
    const fs::path macros = corpus / "features/tracespace/macro-primitives";
    for (const char* macro :
         {"moire-primitive.gbr", "thermal-primitive.gbr", "rotated-thermal-primitive.gbr"})
        if (fs::exists(macros / macro))
            for (const double dpi : {400.0, 1000.0})
                cases.emplace_back((macros / macro).string(), dpi);
    for (const auto& [path, dpi] : cases)
        for (const bool inBands : {false, true}) {
            Layer layer;
            layer.raster.Init(path, false);
            layer.dpi = dpi;
            ASSERT_TRUE(layer.raster.LoadAndRender(dpi, 0, &layer.rows, false, false, 0)) << path;
            const QImage image = DrawFillPass(layer, inBands);
            const std::vector<uint8_t> lit = LitPixels(image);
            EXPECT_GT(std::count(lit.begin(), lit.end(), 1), 0) << path;
            EXPECT_EQ(CountPinholes(lit, image.width(), image.height()), 0)
                << path << " at " << dpi << " dpi" << (inBands ? " in bands" : "");
        }
}
