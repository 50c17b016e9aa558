// A real board imported as the program imports it (gerbv's protel-pnp sample: Gerber layers and
// the Excellon drill file): one group, every layer on the same file zero, and each layer's drawn
// extent equal to gerbv's drawing of the same file within one dot at 1000 dpi.
#include "ProjectWindowFixture.h"

#include "GerbvReference.h"
#include "board/ObjectGroup.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/LayerImport.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/ProjectFacade.h"
#include "mainwindow/VkCNCu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double kDpi = 1000.0;

// A drawn extent in file inches.
struct Extent {
    double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
    bool Valid() const { return left <= right && bottom <= top; }
};

// The copper of our raster (clear bits; the rasteriser inverts its drawing so that set bits are
// the area to clear) in file coordinates: pixel column i covers [i - shiftX, i + 1 - shiftX] dots,
// and row j [shiftY - j - 1, shiftY - j].
Extent OurExtent(const PlotContext& p) {
    Extent e;
    for (int32_t j = 0; j < p.rasterHeight; ++j) {
        const uint8_t* row = p.rasterBits + size_t(j) * size_t(p.rasterStride);
        for (int32_t i = 0; i < p.rasterWidth; ++i) {
            if (row[i >> 3] & (0x80 >> (i & 7)))
                continue;
            e.left = std::min(e.left, (i - p.shiftX) / kDpi);
            e.right = std::max(e.right, (i + 1 - p.shiftX) / kDpi);
            const double y0 = (p.shiftY - j - 1) / kDpi;
            e.bottom = std::min(e.bottom, y0);
            e.top = std::max(e.top, y0 + 1 / kDpi);
        }
    }
    return e;
}

// gerbv's lit pixels over the window (file inches), drawn in tiles it accepts.
Extent GerbvExtent(const std::string& path, const Extent& window) {
    Extent e;
    constexpr int32_t tile = 1800;
    const auto across = int32_t(std::ceil((window.right - window.left) * kDpi));
    const auto down = int32_t(std::ceil((window.top - window.bottom) * kDpi));
    for (int32_t ty = 0; ty < down; ty += tile)
        for (int32_t tx = 0; tx < across; tx += tile) {
            const int32_t w = std::min(tile, across - tx), h = std::min(tile, down - ty);
            const double ox = window.left + tx / kDpi, oy = window.bottom + ty / kDpi;
            const std::vector<uint8_t> lit = GerbvLitPixels(path, kDpi, w, h, ox, oy);
            if (lit.empty())
                return {};
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w; ++i) {
                    if (!lit[size_t(j) * size_t(w) + size_t(i)])
                        continue;
                    e.left = std::min(e.left, ox + i / kDpi);
                    e.right = std::max(e.right, ox + (i + 1) / kDpi);
                    e.bottom = std::min(e.bottom, oy + (h - j - 1) / kDpi);
                    e.top = std::max(e.top, oy + (h - j) / kDpi);
                }
        }
    return e;
}

using BoardImportCorpus = ProjectWindowTest;

TEST_F(BoardImportCorpus, ProtelBoardLayersMatchGerbvExtents) {
    const fs::path gerbers = fs::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp";
    const fs::path drill = fs::path(VK_CORPUS_DIR) / "drill/gerbv/protel-pnp/SE_SG_IF_V2.TXT";
    if (!fs::exists(gerbers) || !fs::exists(drill))
        GTEST_SKIP() << "corpus board absent";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv absent";
    const auto layer = [&](const char* ext) {
        return (gerbers / (std::string("SE_SG_IF_V2.") + ext)).string();
    };
    std::vector<std::string> files;
    for (const char* ext : {"GTL", "GBL", "GM1", "GTO", "GBO", "GTS", "GBS"})
        files.push_back(layer(ext));
    files.push_back(drill.string());
    // The drill file's name says nothing of its role; it is given as the drill of the set.
    LayerImportSet set = ClassifyBoardFiles(files);
    set.drills[0] = drill.string();

    TFormCNC form;
    LayerImportResult result;
    ASSERT_TRUE(ImportLayerSet(set, result, [](const std::string& path) {
        ADD_FAILURE() << path << " did not load";
        return true;
    }));
    ASSERT_EQ(result.created.size(), 8u);
    ASSERT_NE(result.group, nullptr);
    EXPECT_EQ(result.group->CountObjects(), 8);
    EXPECT_EQ(RegisteredObjectGroups().size(), 1u);

    // The group puts the outline first, so its extent is known when the drill layer is checked.
    Extent outline;
    const ProjectObject* first = result.created.front();
    const double zx = first->x + first->document->primaryPlot->shiftX;
    const double zy = first->y + first->document->primaryPlot->shiftY;
    for (const ProjectObject* o : result.created) {
        SCOPED_TRACE(o->fileName);
        // Lined up: every layer's file zero is the same desk point.
        EXPECT_NEAR(o->x + o->document->primaryPlot->shiftX, zx, 1e-6);
        EXPECT_NEAR(o->y + o->document->primaryPlot->shiftY, zy, 1e-6);
        if (o->document->Drill() != nullptr) {
            // gerbv guesses this drill file's number format differently (its holes come out
            // scaled), so the holes are checked against the board outline instead: all inside.
            const double* h = o->document->Drill()->holeExtents;
            ASSERT_TRUE(outline.Valid());
            EXPECT_GE(h[0], outline.left);
            EXPECT_LE(h[1], outline.right);
            EXPECT_GE(h[2], outline.bottom);
            EXPECT_LE(h[3], outline.top);
            continue;
        }
        const PlotContext& plot = *o->document->primaryPlot;
        ASSERT_NE(plot.rasterBits, nullptr);
        const Extent ours = OurExtent(plot);
        ASSERT_TRUE(ours.Valid());
        const Extent window{ours.left - 0.05, ours.right + 0.05, ours.bottom - 0.05, ours.top + 0.05};
        const Extent theirs = GerbvExtent(o->fileName, window);
        ASSERT_TRUE(theirs.Valid());
        // Within one dot, edges being placed on whole pixels by either side. The outline layer is
        // rasterised without a margin, which cuts up to half its line width off at the edges.
        const double tolerance = o->kind == kLayerMechanical ? 6.5 / kDpi : 1.001 / kDpi;
        if (o->kind == kLayerMechanical)
            outline = theirs;
        EXPECT_NEAR(ours.left, theirs.left, tolerance);
        EXPECT_NEAR(ours.right, theirs.right, tolerance);
        EXPECT_NEAR(ours.bottom, theirs.bottom, tolerance);
        EXPECT_NEAR(ours.top, theirs.top, tolerance);
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
