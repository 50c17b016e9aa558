// A real board imported as the program imports it (gerbv's protel-pnp sample: Gerber layers and
// the Excellon drill file): one group, every layer on the same file zero, and each layer's drawn
// extent equal to gerbv's drawing of the same file within one dot at 1000 dpi.
#include "ProjectWindowFixture.h"

#include "GerbvReference.h"
#include "base/Files.h"
#include "board/ObjectGroup.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/VkCNCu.h"
#include "project/LayerImport.h"
#include "project/MainSettings.h"
#include "project/ProjectFacade.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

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
        PlotContext& plot = *o->document->primaryPlot;
        ASSERT_TRUE(plot.UnpackRaster()); // a loaded layer keeps its raster packed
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

// The board's file zero on the desk; every layer of one board shares it.
std::pair<double, double> DeskZero(const ProjectObject* o) {
    return {o->x + o->document->primaryPlot->shiftX, o->y + o->document->primaryPlot->shiftY};
}

// A drill file imported after the board's Gerber files lands on the same file zero as when the
// files are imported together.
TEST_F(BoardImportCorpus, DrillImportedAfterItsBoardLinesUpWithIt) {
    const fs::path gerbers = fs::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp";
    const fs::path drill = fs::path(VK_CORPUS_DIR) / "drill/gerbv/protel-pnp/SE_SG_IF_V2.TXT";
    if (!fs::exists(gerbers) || !fs::exists(drill))
        GTEST_SKIP() << "corpus board absent";
    std::vector<std::string> boardFiles;
    for (const char* ext : {"GTL", "GBL", "GM1"})
        boardFiles.push_back((gerbers / (std::string("SE_SG_IF_V2.") + ext)).string());
    TFormCNC form;
    const auto drillObject = [] {
        for (ProjectObject* o : ProjectObjectList)
            if (o->document && o->document->Drill() != nullptr)
                return o;
        return static_cast<ProjectObject*>(nullptr);
    };
    std::vector<std::string> together = boardFiles;
    together.push_back(drill.string());
    ASSERT_TRUE(form.ImportLayerFiles(together));
    ASSERT_NE(drillObject(), nullptr);
    const auto [zx, zy] = DeskZero(ProjectObjectList.At(0));
    EXPECT_NEAR(DeskZero(drillObject()).first, zx, 1e-6);
    EXPECT_NEAR(DeskZero(drillObject()).second, zy, 1e-6);
    ClearProjectObjects();

    ASSERT_TRUE(form.ImportLayerFiles(boardFiles));
    ASSERT_EQ(drillObject(), nullptr);
    ASSERT_TRUE(form.ImportLayerFiles({drill.string()}));
    ProjectObject* later = drillObject();
    ASSERT_NE(later, nullptr);
    const auto [bx, by] = DeskZero(ProjectObjectList.At(0));
    EXPECT_NEAR(DeskZero(later).first, bx, 1e-6);
    EXPECT_NEAR(DeskZero(later).second, by, 1e-6);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    form.SetNoPrompt(true);
    form.close();
}

// Every file of an import that makes no layer is named with the reason where the operator looks;
// Protel's .TXT Excellon file is offered by the dialog's filter and imports as a drill layer.
TEST_F(BoardImportCorpus, FilesThatMakeNoLayerAreNamedWithTheReason) {
    const fs::path gerbers = fs::path(VK_CORPUS_DIR) / "gerber/gerbv/protel-pnp";
    const fs::path drills = fs::path(VK_CORPUS_DIR) / "drill/gerbv/protel-pnp";
    if (!fs::exists(gerbers) || !fs::exists(drills))
        GTEST_SKIP() << "corpus board absent";
    const fs::path notes = env_->Root() / "notes.gbr";
    std::ofstream(notes) << "These are the notes of the board, not a Gerber file.\n";
    // Everything of the folders, as picked under "All files".
    std::vector<std::string> files;
    for (const fs::path& folder : {gerbers, drills})
        for (const auto& e : fs::directory_iterator(folder))
            files.push_back(e.path().string());
    files.push_back(notes.string());
    std::sort(files.begin(), files.end());

    TFormCNC form;
    ASSERT_TRUE(form.ImportLayerFiles(files));
    int drillLayers = 0;
    for (ProjectObject* o : ProjectObjectList)
        if (o->document && o->document->Drill() != nullptr) {
            ++drillLayers;
            EXPECT_EQ(ExtractNameFromPath(o->fileName), "SE_SG_IF_V2.TXT");
        }
    EXPECT_EQ(drillLayers, 1);
    ASSERT_EQ(messages_.size(), 1u);
    const std::string& text = messages_[0];
    EXPECT_EQ(text.rfind("VkPNP -> Import: These files were not imported:", 0), 0u) << text;
    const struct {
        fs::path file;
        const char* reason;
    } expected[] = {
        {drills / "SE_SG_IF_V2.DRL", "not a drill file the Excellon reader can read"},
        {drills / "SE_SG_IF_V2.DRR", "neither a Gerber nor a drill file"},
        {gerbers / "SE_SG_IF_V2.GM2", "a Gerber file whose layer is not known from its name"},
        {gerbers / "SE_SG_IF_V2.GD1", "a Gerber file whose layer is not known from its name"},
        {gerbers / "README.txt", "neither a Gerber nor a drill file"},
        {notes, "neither a Gerber nor a drill file"},
    };
    for (const auto& e : expected)
        EXPECT_NE(text.find("\n" + e.file.string() + ": " + e.reason), std::string::npos) << e.file << " in\n"
                                                                                          << text;
    // The layers that loaded are not listed.
    EXPECT_EQ(text.find("SE_SG_IF_V2.GTL"), std::string::npos);
    EXPECT_EQ(text.find("SE_SG_IF_V2.TXT"), std::string::npos);

    // The dialog's first filter offers the drill file.
    const QString filter = QString::fromLatin1(kBoardFileFilter).section(QStringLiteral(";;"), 0, 0);
    const QString patterns = filter.section('(', 1).section(')', 0, 0);
    bool offered = false;
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts))
        offered |= QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                       .match(QStringLiteral("SE_SG_IF_V2.TXT"))
                       .hasMatch();
    EXPECT_TRUE(offered) << filter.toStdString();
    form.SetNoPrompt(true);
    form.close();
}

// KiCad's board with an empty bottom silk screen: the other layers come in, and the empty one is
// named once with the files not imported, not asked about as an invalid Gerber file.
TEST_F(BoardImportCorpus, EmptyLayerIsNamedAndTheBoardImported) {
    const fs::path kicad = fs::path(VK_CORPUS_DIR) / "gerber/gerbonara/kicad-x2-tests";
    if (!fs::exists(kicad))
        GTEST_SKIP() << "corpus board absent";
    std::vector<std::string> files;
    for (const char* name : {"Flashpads-F_Cu.gbr", "Flashpads-B_Cu.gbr", "Flashpads-Edge_Cuts.gbr",
                             "Flashpads-B_Silkscreen.gbr"})
        files.push_back((kicad / name).string());
    TFormCNC form;
    ASSERT_TRUE(form.ImportLayerFiles(files));
    std::vector<std::string> loaded;
    for (const ProjectObject* o : ProjectObjectList)
        loaded.push_back(o->fileName);
    EXPECT_EQ(loaded, (std::vector<std::string>{files[2], files[0], files[1]}));
    EXPECT_EQ(messages_,
              std::vector<std::string>{"VkPNP -> Import: This file was not imported:\n" + files[3] +
                                       ": the layer is empty (nothing is drawn in it); left out"});
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
