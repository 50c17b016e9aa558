// The main window's two direct Gerber writers on a real board placed on the desk: gerbv's picture
// of each written page is our rasteriser's picture of the page's layers, and gerbv draws the
// written drill flashes where it draws the holes of the drill file.
#include "PrintFixture.h"

#include "GerbvReference.h"
#include "base/KeyedArray.h"
#include "board/BoardGlobals.h"
#include "formats/Excellon.h"
#include "viewer/PrintLayers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <tuple>

namespace fs = std::filesystem;

namespace {

fs::path Scratch() {
    const fs::path dir = fs::current_path() / "direct-writers";
    fs::create_directories(dir);
    return dir;
}

// The layer file loaded as a listed object of the kind and side, at the desk position (dots).
ProjectObject* LoadLayer(const fs::path& file, int32_t kind, int32_t side, double x, double y) {
    auto o = std::make_unique<ProjectObject>();
    if (o->LoadFile(file.string(), 64, kind, false) != 1)
        return nullptr;
    o->SetSide(side);
    ProjectObject* listed = AddProjectObject(std::move(o));
    if (listed != nullptr) {
        listed->SetPosition(x, y, false);
        listed->Refresh(&LiveViewState);
    }
    return listed;
}

// Our picture of the layers over one window of desk dots: the plots' copper (clear bits), each
// raster pixel (i, j) at desk dots (i + originX, j + originY) counted down from the desk's top.
struct Window {
    int64_t left = 0, top = 0; // desk dots
    int32_t width = 0, height = 0;
};

Window UnionWindow(const std::vector<ProjectObject*>& layers) {
    int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
    for (const ProjectObject* o : layers) {
        const PlotContext& p = *o->document->primaryPlot;
        const int64_t x = std::llround(p.originX), y = std::llround(p.originY);
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x + p.rasterWidth);
        b = std::max(b, y + p.rasterHeight);
    }
    return {l, t, int32_t(r - l), int32_t(b - t)};
}

std::vector<uint8_t> OurPicture(const std::vector<ProjectObject*>& layers, const Window& w) {
    std::vector<uint8_t> lit(size_t(w.width) * size_t(w.height), 0);
    for (const ProjectObject* o : layers) {
        PlotContext& p = *o->document->primaryPlot;
        if (!p.UnpackRaster()) // a loaded layer keeps its raster packed
            continue;
        const auto dx = int32_t(std::llround(p.originX) - w.left),
                   dy = int32_t(std::llround(p.originY) - w.top);
        for (int32_t j = 0; j < p.rasterHeight; ++j) {
            const uint8_t* row = p.rasterBits + size_t(j) * size_t(p.rasterStride);
            for (int32_t i = 0; i < p.rasterWidth; ++i)
                if (!(row[i >> 3] & (0x80 >> (i & 7))))
                    lit[size_t(j + dy) * size_t(w.width) + size_t(i + dx)] = 1;
        }
    }
    return lit;
}

} // namespace

using DirectWritersGerbv = PrintTest;

TEST_F(DirectWritersGerbv, WrittenPagesDrawInGerbvLikeTheirLayers) {
    const fs::path board = fs::path(VK_CORPUS_DIR) / "gerber/openpnp/demo-board-v2";
    if (!fs::is_directory(board))
        GTEST_SKIP() << "no corpus";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    const auto file = [&](const char* ext) { return board / (std::string("Demo_Board_v2.") + ext); };
    // The top page gathers copper and paste into one file; the bottom copper and the top silk
    // have pages of their own.
    struct Page {
        int32_t selector, side;
        std::vector<ProjectObject*> layers;
    };
    std::vector<Page> pages = {{kSelectGerber, 0, {}}, {kSelectGerber, 1, {}}, {10, 0, {}}};
    const double x = 1234.4, y = 2345.6; // off the whole dot, as a dragged board is
    for (auto [ext, kind, side, page] : {std::tuple{"GTL", 2, 0, 0}, std::tuple{"GTP", 2, 0, 0},
                                         std::tuple{"GBL", 2, 1, 1}, std::tuple{"GTO", 10, 0, 2}}) {
        ProjectObject* o = LoadLayer(file(ext), kind, side, x, y);
        ASSERT_NE(o, nullptr) << ext;
        pages[size_t(page)].layers.push_back(o);
    }
    const double dpi = LiveViewState.RasterDpi;
    for (const Page& page : pages) {
        const std::string name = "page-" + std::to_string(page.selector) + "-" + std::to_string(page.side);
        SCOPED_TRACE(name);
        const fs::path out = Scratch() / (name + ".GBR");
        ASSERT_TRUE(WriteLayersAsGerber(out.string(), page.selector, page.side, name.c_str(), false));
        const Window w = UnionWindow(page.layers);
        const std::vector<uint8_t> ours = OurPicture(page.layers, w);
        const double deskHeight = page.layers[0]->document->primaryPlot->view.DeskHeight;
        const std::vector<uint8_t> theirs = GerbvLitPixelsTiled(
            out.string(), dpi, w.width, w.height, w.left / dpi, deskHeight - double(w.top + w.height) / dpi);
        ASSERT_EQ(theirs.size(), ours.size());
        const PixelComparison c = ComparePixels(ours, theirs, w.width, w.height);
        EXPECT_GT(c.referenceLit, 0);
        EXPECT_LT(c.BeyondEdgeFraction(), 0.005) << c.beyondEdge << " of " << c.drawn;
        EXPECT_EQ(c.thickSpots, 0);
        if (const char* dump = std::getenv("VK_DUMP_PRINT_COMPARE"))
            SaveComparisonPictures(std::string(dump) + "/" + name, ours, theirs, w.width, w.height, c);
    }
}

TEST_F(DirectWritersGerbv, DrillFlashesDrawInGerbvLikeTheDrillFile) {
    const fs::path drillFile = fs::path(VK_CORPUS_DIR) / "drill/tracespace/arduino-uno/arduino-uno.drd";
    if (!fs::exists(drillFile))
        GTEST_SKIP() << "no corpus";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    auto reader = std::make_unique<ExcellonReader>();
    reader->Init(drillFile.string(), 0);
    ASSERT_TRUE(reader->Load());
    double fileX = reader->holeExtents[4], fileY = reader->holeExtents[6];
    const double reach = std::max(reader->holeExtents[5] - fileX, reader->holeExtents[7] - fileY);
    auto o = std::make_unique<ProjectObject>();
    ASSERT_TRUE(o->AttachDrill(0, 0, std::move(reader), false));
    ProjectObject* listed = AddProjectObject(std::move(o));
    ASSERT_NE(listed, nullptr);
    listed->SetPosition(1500, 1200, false);
    listed->Refresh(&LiveViewState);
    PlotContext* plot = listed->document->primaryPlot.get();
    KeyedArray tools(sizeof(DrillTool), 1, 100), hits(sizeof(DrillHit), 1, 1000);
    plot->CollectDrillTools(&tools);
    ASSERT_GT(plot->CollectDrillHits(false, &hits), 0);
    double deskX = 1e9, deskY = 1e9;
    for (int32_t i = 0; i < hits.Count(); ++i) {
        DrillHit h;
        ASSERT_TRUE(hits.GetAt(i, &h));
        deskX = std::min({deskX, h.startX, h.endX});
        deskY = std::min({deskY, h.startY, h.endY});
    }
    const fs::path out = Scratch() / "holes.GBR";
    ASSERT_TRUE(WriteDrillAsGerberFlashes(&tools, &hits, out.string(), "holes"));
    // Both pictures over the holes' span and a margin, the written one moved by the placement.
    const double dpi = 500, margin = 0.1;
    const auto side = int32_t(std::ceil((reach + 2 * margin) * dpi));
    const std::vector<uint8_t> before =
        GerbvLitPixelsTiled(drillFile.string(), dpi, side, side, fileX - margin, fileY - margin);
    const std::vector<uint8_t> after = GerbvLitPixelsTiled(fs::path(out).replace_extension(".GM9").string(),
                                                           dpi, side, side, deskX - margin, deskY - margin);
    ASSERT_FALSE(before.empty() || after.empty());
    const PixelComparison c = ComparePixels(after, before, side, side);
    EXPECT_GT(c.referenceLit, 0);
    EXPECT_LT(c.BeyondEdgeFraction(), 0.005) << c.beyondEdge << " of " << c.drawn;
    EXPECT_EQ(c.thickSpots, 0);
    if (const char* dump = std::getenv("VK_DUMP_PRINT_COMPARE"))
        SaveComparisonPictures(std::string(dump) + "/holes", after, before, side, side, c);
}
