// Round-tool work over a raster: cutting traced outlines of another plot into the raster, the
// colour gradient of copper-clearing passes, and the preview of where the tool fits.
#include "BoardTestEnv.h"
#include "RasterPlotFixtures.h"
#include "base/ColorMap.h"
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/PlotContext.h"
#include "geometry/CopperClearing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(ToolCutting, CutClearsTheSweptDiscsOnly) {
    RecordingPass pass;
    LiveViewState.RouteToolDots = 12; // brush of 9
    PlotContext target, source;
    InitRasterPlot(target, 64, 64, 0xFF);
    InitRasterPlot(source, 64, 64, 0);
    std::vector<int32_t> line;
    for (int x = 20; x <= 40; ++x)
        line.insert(line.end(), {x, 30});
    AddPointOutline(source, 1, line, false);
    target.baseOriginX = 2; // the source lies two dots further left: ox = -2
    ASSERT_TRUE(target.CutOutlinesIntoRaster(&source, 1));
    EXPECT_FALSE(RasterBit(target, 18, 30));
    EXPECT_FALSE(RasterBit(target, 38, 33));
    EXPECT_TRUE(RasterBit(target, 45, 30)) << "beyond the shifted line's end and its disc";
    EXPECT_TRUE(RasterBit(target, 30, 40));
    EXPECT_TRUE(RasterBit(target, 5, 5));
    EXPECT_EQ(target.rubOutWidth, 10.0);
    EXPECT_FALSE(target.CutOutlinesIntoRaster(nullptr, 1));
}

TEST(ToolCutting, RubOutPassesShadeFromTheFirstColourToTheSecond) {
    RecordingPass pass;
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view.PixelsPerDot = 1;
    plot.view.ScaleX = plot.view.ScaleY = 1;
    const auto savedMap = ActiveColorMap;
    for (auto& e : ActiveColorMap) {
        if (std::string_view(e.name) == "Rubout Top from")
            e.colour = 0x000000;
        if (std::string_view(e.name) == "Rubout Top to")
            e.colour = 0x0000FF;
    }
    TRubOutClass rubOut(nullptr, 0, 0, 0);
    for (int k = 0; k < 3; ++k) {
        rubOut.AddPass(4);
        RubOutPath p;
        p.points = {10 * k, 5, 10 * k + 8, 5};
        rubOut.passPaths[size_t(k)].push_back(p);
    }
    plot.DrawRubOutPasses(&rubOut, 0, 0, 1.0, true);
    PolylineBuffer::FlushContinue();
    std::set<uint32_t> reds;
    for (const auto& c : pass.canvas.Calls())
        reds.insert(c.penColor & 0xFF);
    EXPECT_EQ(reds, (std::set<uint32_t>{64, 128, 191}));
    ActiveColorMap = savedMap;
}

// A straight contour along the middle of a copper strip: the offset path fits the tool (blue)
// where the disc lies on copper.
TEST(ToolCutting, PreviewPaintsWhereTheToolFits) {
    RecordingPass pass;
    PlotContext plot;
    InitRasterPlot(plot, 64, 64, 0);
    for (int y = 20; y <= 40; ++y)
        for (int x = 0; x < 64; ++x)
            SetRasterBit(plot.rasterBits, plot.rasterStride, x, y);
    plot.view.ScaleX = plot.view.ScaleY = 1;
    plot.contours = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(PlotContour)), 1, 10);
    std::vector<uint8_t> stream(42, 0);
    const uint16_t tag = 0x28;
    const double run[5] = {5, 25, 55, 25, 51};
    std::memcpy(stream.data(), &tag, 2);
    std::memcpy(stream.data() + 2, run, sizeof run);
    PlotContour c;
    c.elementCount = 1;
    c.elements = stream.data();
    plot.contours->Insert(1, &c);
    plot.PreviewToolPaths(3.0);
    PolylineBuffer::FlushContinue();
    bool blue = false;
    for (const auto& call : pass.canvas.Calls())
        blue |= call.penColor == 0xFF0000;
    EXPECT_TRUE(blue);
    static_cast<PlotContour*>(plot.contours->PayloadAt(0))->elements = nullptr; // the stream is ours
}

} // namespace
