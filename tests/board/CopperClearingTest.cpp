// Raster copper clearing on drawn rasters and on copper layers of the board sample: the tool along
// the paths cuts no copper and its centre keeps half a tool from it, and the tool covers the area a
// round tool of that size can reach (OpenCV's morphological opening of the free area). A picture
// of the paths over a sample layer goes into the build folder.
#include "geometry/CopperClearing.h"
#include "BoardTestEnv.h"
#include "ClearingMeasure.h"
#include "MonoRowsMask.h"
#include "base/StopFlag.h"
#include "board/RubOutTracing.h"
#include "formats/GerberRaster.h"
#include "geometry/BrushRaster.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 1-bit image (set = area to clear) of an 8-bit mask (nonzero = area to clear), rows without
// padding: the brush must mind the row ends itself.
MonoRows RowsOf(const cv::Mat& free) {
    return MonoRowsOfMask(free, (free.cols + 7) / 8);
}

// Copper pads and tracks; the free area is everything else.
cv::Mat DrawnBoard() {
    cv::Mat free(260, 420, CV_8UC1, cv::Scalar(255));
    cv::rectangle(free, cv::Rect(30, 30, 60, 40), cv::Scalar(0), cv::FILLED);
    cv::rectangle(free, cv::Rect(300, 180, 80, 50), cv::Scalar(0), cv::FILLED);
    cv::circle(free, cv::Point(200, 120), 35, cv::Scalar(0), cv::FILLED);
    cv::line(free, cv::Point(90, 50), cv::Point(300, 200), cv::Scalar(0), 9);
    cv::line(free, cv::Point(20, 240), cv::Point(400, 20), cv::Scalar(0), 5);
    cv::circle(free, cv::Point(200, 120), 12, cv::Scalar(255), cv::FILLED); // a hole in the round pad
    return free;
}

struct ClearingCheck {
    double clearance = 1e9; // least distance from a tool centre to copper, pixels
    double coverage = 1;    // share of the reachable area under the tool discs
    int32_t copperCut = 0;  // copper pixels under the tool, the copper's edge pixels aside
    int32_t strokeCut = 0;  // the same under the tool drawn as OpenCV strokes
    size_t paths = 0;
};

// Every tool centre (vertices, and the segments between them at one-pixel steps) against the
// distance to copper; the tool along the paths against the copper and against the opening of the
// free area.
ClearingCheck Check(const TRubOutClass& rubOut, const cv::Mat& free, int32_t diameter,
                    cv::Mat* discsOut = nullptr) {
    ClearingCheck c;
    cv::Mat discs(free.size(), CV_8UC1, cv::Scalar(0)), strokes = discs.clone();
    for (int32_t k = 0; k < rubOut.passCount; ++k) {
        c.paths += rubOut.passPaths[size_t(k)].size();
        // A centre off the raster counts as on copper.
        c.clearance = std::min(c.clearance, CentreClearance(free, rubOut.passPaths[size_t(k)]));
        DrawToolDiscs(rubOut.passPaths[size_t(k)], rubOut.passDiameters[size_t(k)], discs);
        DrawToolStrokes(rubOut.passPaths[size_t(k)], rubOut.passDiameters[size_t(k)], strokes);
    }
    c.coverage = ReachableCoverage(free, discs, diameter);
    c.copperCut = CopperCut(free, discs);
    c.strokeCut = CopperCut(free, strokes);
    if (discsOut != nullptr)
        *discsOut = discs;
    return c;
}

// One pass of a tool of diameter d over the free area, checked.
ClearingCheck ClearedInOnePass(const cv::Mat& free, int32_t d) {
    const MonoRows rows = RowsOf(free);
    TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
    if (!rubOut.AddPass(d) || !rubOut.Run()) {
        ADD_FAILURE() << "the clearing failed";
        return {};
    }
    return Check(rubOut, free, d);
}

void ExpectCleared(const ClearingCheck& c, int32_t d) {
    EXPECT_GT(c.paths, 0u);
    EXPECT_EQ(c.copperCut, 0) << "the tool cuts copper";
    EXPECT_EQ(c.strokeCut, 0) << "the tool drawn as strokes cuts copper";
    // The tool's disc stays off the copper, its rim pixels aside.
    EXPECT_GT(c.clearance, d / 2.0 - 1.5) << "a tool centre too near copper";
    EXPECT_GE(c.coverage, 0.985);
}

TEST(CopperClearing, DrawnBoardIsClearedWithinTheOpening) {
    InstallRubOutTracer();
    const cv::Mat free = DrawnBoard();
    const MonoRows rows = RowsOf(free);
    for (int32_t d : {6, 12, 24}) {
        SCOPED_TRACE(d);
        TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
        rubOut.routeToolDots = 8;
        ASSERT_TRUE(rubOut.AddPass(d));
        ASSERT_TRUE(rubOut.Run());
        ExpectCleared(Check(rubOut, free, d), d);
    }
}

// Round clearances in a copper plane from the tool's own size to a few pixels more: in the
// smallest only one centre fits, which has no edge for the tracer to follow, and round the others
// the offset outline bends at every pixel, so a walk cutting its corners leaves the pixels next to
// the copper. The tool must reach nearly all that a tool of its size could reach.
TEST(CopperClearing, SmallRoundClearancesAreClearedWhole) {
    InstallRubOutTracer();
    for (const int32_t d : {8, 39}) {
        SCOPED_TRACE(d);
        const int32_t holes = 10, pitch = 2 * d + 16;
        cv::Mat free(2 * pitch, (holes + 1) * pitch, CV_8UC1, cv::Scalar(0));
        for (int32_t k = 0; k < holes; ++k) {
            const cv::Mat hole = ToolDisc(d + k) * 255;
            hole.copyTo(
                free(cv::Rect((k + 1) * pitch - hole.cols / 2, pitch - hole.rows / 2, hole.cols, hole.rows)));
        }
        const ClearingCheck c = ClearedInOnePass(free, d);
        ExpectCleared(c, d);
        EXPECT_GE(c.coverage, 0.995);
    }
}

// Two passes share the covered map: the second, smaller tool reaches what the first could not,
// and each pass keeps its own paths.
TEST(CopperClearing, TwoPassesKeepTheirOwnPaths) {
    InstallRubOutTracer();
    const cv::Mat free = DrawnBoard();
    const MonoRows rows = RowsOf(free);
    TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
    ASSERT_TRUE(rubOut.AddPass(24));
    ASSERT_TRUE(rubOut.AddPass(8));
    ASSERT_TRUE(rubOut.Run());
    EXPECT_FALSE(rubOut.passPaths[0].empty());
    EXPECT_FALSE(rubOut.passPaths[1].empty());
    ExpectCleared(Check(rubOut, free, 8), 8);
    rubOut.SimplifyAllPaths();
    EXPECT_GT(rubOut.passLengths[0], 0);
    EXPECT_GT(rubOut.passLengths[1], 0);
}

TEST(CopperClearing, RefusesWithoutPassImageOrTracer) {
    const cv::Mat free = DrawnBoard();
    const MonoRows rows = RowsOf(free);
    InstallRubOutTracer();
    TRubOutClass noPass(rows.bits.data(), rows.width, rows.height, rows.stride);
    EXPECT_FALSE(noPass.Run());
    TRubOutClass noImage(nullptr, 0, 0, 0);
    noImage.AddPass(10);
    EXPECT_FALSE(noImage.Run());
    SetRubOutOutlineTracer(nullptr);
    TRubOutClass noTracer(rows.bits.data(), rows.width, rows.height, rows.stride);
    noTracer.AddPass(10);
    EXPECT_FALSE(noTracer.Run());
    InstallRubOutTracer();
}

TEST(CopperClearing, StopRequestEndsTheRunWithoutPaths) {
    InstallRubOutTracer();
    const cv::Mat free = DrawnBoard();
    const MonoRows rows = RowsOf(free);
    TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
    rubOut.AddPass(8);
    static std::atomic<int> calls{0};
    calls = 0;
    rubOut.progressHook = [](int32_t) {
        if (++calls == 3)
            GlobalStopFlag = true;
    };
    EXPECT_FALSE(rubOut.Run());
    GlobalStopFlag = false;
    for (const auto& list : rubOut.passPaths)
        EXPECT_TRUE(list.empty());
}

// The copper layers of the board sample at 1000 dpi; the first also gives the picture.
TEST(CopperClearing, SampleCopperLayers) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::is_directory(root))
        GTEST_SKIP() << "no Gerber corpus at " << root;
    InstallRubOutTracer();
    bool pictured = false;
    for (const char* name : {"tracespace/core/core.GBL", "gerbonara/geda/driver.top.gbr"}) {
        const fs::path path = root / name;
        if (!fs::exists(path))
            continue;
        SCOPED_TRACE(name);
        GerberRaster raster;
        raster.Init(path.string(), false);
        MonoRows rows; // copper as clear bits: the set bits are the area to clear
        ASSERT_TRUE(raster.LoadAndRender(1000.0, 0, &rows, false, false, 0));
        const cv::Mat free = MaskOfMonoRows(rows);
        const int32_t d = 16;
        TRubOutClass rubOut(rows.bits.data(), rows.width, rows.height, rows.stride);
        rubOut.routeToolDots = 8;
        ASSERT_TRUE(rubOut.AddPass(d));
        ASSERT_TRUE(rubOut.Run());
        cv::Mat discs;
        const ClearingCheck c = Check(rubOut, free, d, &discs);
        ExpectCleared(c, d);
        if (pictured)
            continue;
        // Copper dark, the cleared area light green, the tool centre lines red.
        cv::Mat pic(free.size(), CV_8UC3, cv::Scalar(255, 255, 255));
        pic.setTo(cv::Scalar(40, 90, 160), ~free);
        pic.setTo(cv::Scalar(170, 230, 170), discs & free);
        for (const RubOutPath& p : rubOut.passPaths[0])
            for (int32_t i = 0; i + 1 < p.Count(); ++i)
                cv::line(pic, cv::Point(p.points[size_t(i) * 2], p.points[size_t(i) * 2 + 1]),
                         cv::Point(p.points[size_t(i + 1) * 2], p.points[size_t(i + 1) * 2 + 1]),
                         cv::Scalar(0, 0, 230), 1);
        const std::string out = std::string(VK_TEST_OUTPUT_DIR) + "/copper_clearing_sample.png";
        EXPECT_TRUE(cv::imwrite(out, pic));
        pictured = true;
    }
}

// Windows of fine-pitch copper of a 200 mm-class card at 1000 dpi, with a 0.2 mm and a 1 mm tool:
// no tool position may bring the tool's disc (every pixel centre within its radius) onto copper.
TEST(CopperClearing, CardCopperWindowsWithBothTools) {
    const fs::path dir = fs::path(VK_CORPUS_DIR) / "gerber" / "gerbonara" / "altium-composite-drill";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no Gerber corpus at " << dir;
    InstallRubOutTracer();
    struct Window {
        const char* layer;
        cv::Rect area;
    };
    const Window windows[] = {
        {"LimeSDR-QPCIe_1v2.GTL", cv::Rect(2000, 1000, 1400, 1000)},
        {"LimeSDR-QPCIe_1v2.GBL", cv::Rect(2000, 1000, 1400, 1000)},
        {"LimeSDR-QPCIe_1v2.G1", cv::Rect(2000, 1000, 1400, 1000)},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.layer);
        GerberRaster raster;
        raster.Init((dir / w.layer).string(), false);
        MonoRows rows; // copper as clear bits
        ASSERT_TRUE(raster.LoadAndRender(1000.0, 0, &rows, false, false, 0));
        const cv::Rect area = w.area & cv::Rect(0, 0, rows.width, rows.height);
        ASSERT_FALSE(area.empty());
        const cv::Mat free = MaskOfMonoRows(rows)(area).clone();
        for (const int32_t d : {8, 39}) { // 0.2 mm and 1 mm
            SCOPED_TRACE(d);
            // A window's cut edges leave slivers a whole board has not: only the cut is asked for.
            const ClearingCheck c = ClearedInOnePass(free, d);
            EXPECT_EQ(c.copperCut, 0) << "the tool cuts copper";
            EXPECT_EQ(c.strokeCut, 0) << "the tool drawn as strokes cuts copper";
        }
    }
}

// The isolation path round the copper of the demo board: tool centres traced half a route tool
// away from the copper (discs of the tool stamped along the copper's outline, the grown copper
// traced again). The picture goes into the build folder; every centre keeps its distance.
TEST(CopperClearing, IsolationPathOfTheDemoBoard) {
    const fs::path path = fs::path(VK_SOURCE_DIR) / "data" / "demo" / "Demo.GTL";
    if (!fs::exists(path))
        GTEST_SKIP() << "no demo board at " << path;
    InstallRubOutTracer();
    GerberRaster raster;
    raster.Init(path.string(), false);
    MonoRows rows; // copper as clear bits
    ASSERT_TRUE(raster.LoadAndRender(1000.0, 0, &rows, false, false, 0));
    const cv::Mat free = MaskOfMonoRows(rows);
    std::vector<uint8_t> copper = rows.bits;
    for (uint8_t& b : copper)
        b = static_cast<uint8_t>(~b);
    RubOutOutlines edge, centres;
    std::vector<uint8_t> grown = copper;
    ASSERT_TRUE(
        GetRubOutOutlineTracer()(grown.data(), rows.width, rows.height, rows.stride, 0, nullptr, edge));
    const int32_t tool = 8; // 0.2 mm
    TRubOutClass stamper(nullptr, 0, 0, 0);
    stamper.width = rows.width;
    stamper.height = rows.height;
    stamper.stride = rows.stride;
    stamper.byteSize = static_cast<uint32_t>(grown.size());
    stamper.StampContours(edge, grown.data(), 2 * tool - 1, 3);
    ASSERT_TRUE(
        GetRubOutOutlineTracer()(grown.data(), rows.width, rows.height, rows.stride, 0, nullptr, centres));
    ASSERT_FALSE(centres.empty());
    cv::Mat freeBeyond, dist;
    cv::copyMakeBorder(free, freeBeyond, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::distanceTransform(freeBeyond, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat pic(free.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    pic.setTo(cv::Scalar(40, 90, 160), ~free);
    cv::Mat cut(free.size(), CV_8UC1, cv::Scalar(0));
    double least = 1e9;
    for (const auto& o : centres)
        for (size_t i = 0; i + 1 < o.size(); i += 2) {
            const cv::Point p(o[i], o[i + 1]);
            if (p.x <= 1 || p.y <= 1 || p.x >= free.cols - 2 || p.y >= free.rows - 2)
                continue; // the raster's frame
            least = std::min(least, double(dist.at<float>(p.y + 1, p.x + 1)));
            cv::circle(cut, p, tool / 2, cv::Scalar(255), cv::FILLED);
        }
    EXPECT_GE(least, tool / 2.0) << "an isolation centre too near copper";
    pic.setTo(cv::Scalar(170, 230, 170), cut & free);
    for (const auto& o : centres)
        for (size_t i = 0; i + 3 < o.size(); i += 2)
            cv::line(pic, cv::Point(o[i], o[i + 1]), cv::Point(o[i + 2], o[i + 3]), cv::Scalar(0, 0, 230), 1);
    EXPECT_TRUE(cv::imwrite(std::string(VK_TEST_OUTPUT_DIR) + "/isolation_path_demo.png", pic));
}

} // namespace
