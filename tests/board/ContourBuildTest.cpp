// Edge extraction over the edge raster and the contour building from traced outlines: run merging,
// recorded edges, and the edge raster that the extraction creates (a missing one means no marks).
#include "BoardTestEnv.h"
#include "RasterPlotFixtures.h"
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/PlotContext.h"
#include "formats/PlotPrimitive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

// One decoded record of a contour's element stream; steps stays 0 unless the tag is 0x28.
struct Element {
    uint16_t tag;
    double x1, y1, x2, y2;
    int64_t steps;
};

// Walks the packed stream by byte offset: a 2-byte tag, four doubles from offset 2 and, for tag
// 0x28, a 64-bit count at offset 34. The doubles are not aligned, so every field is copied out
// with memcpy instead of being read through a cast pointer.
std::vector<Element> ElementsOf(const PlotContour& c) {
    std::vector<Element> out;
    size_t at = 0;
    for (int32_t i = 0; i < c.elementCount; ++i) {
        Element e{};
        std::memcpy(&e.tag, c.elements + at, 2);
        double v[4];
        std::memcpy(v, c.elements + at + 2, sizeof v);
        e.x1 = v[0], e.y1 = v[1], e.x2 = v[2], e.y2 = v[3];
        if (e.tag == 0x28)
            std::memcpy(&e.steps, c.elements + at + 34, 8);
        // The record length depends on the tag, so a wrong length here would misread every later
        // record. After one 0x28 record the next tag lies at byte 42.
        at += e.tag == 0x28 ? 42 : 90;
        out.push_back(e);
    }
    return out;
}

TEST(ContourBuild, OpenStraightOutlineIsOneRunFromItsLastPixel) {
    PlotContext plot;
    InitRasterPlot(plot, 32, 8);
    AddPointOutline(plot, 7, {1, 3, 2, 3, 3, 3, 4, 3, 5, 3}, false);
    plot.BuildContours();
    ASSERT_EQ(plot.contours->Count(), 1);
    const auto* c = static_cast<const PlotContour*>(plot.contours->PayloadAt(0));
    const auto e = ElementsOf(*c);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].tag, 0x28);
    EXPECT_EQ(e[0].x1, 5);
    EXPECT_EQ(e[0].x2, 1);
    // The count is of pixels, not of moves between them: x = 5, 4, 3, 2, 1 gives 5.
    EXPECT_EQ(e[0].steps, 5);
    EXPECT_EQ(plot.contours->KeyAt(0), 7u);
    // A second call keeps the first result.
    const uint8_t* first = c->elements;
    plot.BuildContours();
    EXPECT_EQ(static_cast<const PlotContour*>(plot.contours->PayloadAt(0))->elements, first);
}

// Without an edge raster a closed outline has no marks and gives no contour; the edge extraction
// creates the edge raster from the raster, and then the outline converts.
TEST(ContourBuild, ClosedOutlineNeedsTheEdgeRasterOfTheExtraction) {
    // The border of a 5 by 5 square, walked pixel by pixel from (2, 2): 5 + 4 + 4 + 3 = 16 points.
    // Each corner appears once and the start is not repeated at the end; the closed flag joins the
    // last point to the first.
    std::vector<int32_t> ring;
    for (int x = 2; x <= 6; ++x)
        ring.insert(ring.end(), {x, 2});
    for (int y = 3; y <= 6; ++y)
        ring.insert(ring.end(), {6, y});
    for (int x = 5; x >= 2; --x)
        ring.insert(ring.end(), {x, 6});
    for (int y = 5; y >= 3; --y)
        ring.insert(ring.end(), {2, y});
    {
        PlotContext plot;
        InitRasterPlot(plot, 16, 16);
        AddPointOutline(plot, 1, ring, true);
        ASSERT_EQ(plot.edgeBits, nullptr);
        plot.BuildContours();
        EXPECT_EQ(plot.contours->Count(), 0);
    }
    // A fresh plot is needed because BuildContours keeps its first result, which for the plot
    // above is an empty list.
    PlotContext plot;
    InitRasterPlot(plot, 16, 16);
    for (size_t i = 0; i < ring.size(); i += 2)
        SetRasterBit(plot.rasterBits, plot.rasterStride, ring[i], ring[i + 1]);
    // The list is empty but present, so the edges can come only from the raster bits set above.
    plot.primitives = std::make_unique<PrimitiveList>();
    plot.ProcessLines();
    ASSERT_NE(plot.edgeBits, nullptr);
    AddPointOutline(plot, 1, ring, true);
    // The edge raster has to exist by now; ProcessLines made it.
    plot.BuildContours();
    ASSERT_EQ(plot.contours->Count(), 1);
    const auto* c = static_cast<const PlotContour*>(plot.contours->PayloadAt(0));
    EXPECT_EQ(c->closed, 1);
    EXPECT_EQ(ElementsOf(*c).size(), 4u) << "the four sides";
}

// Runs of two set pixels along an edge are put back; runs of three or more are recorded under
// both end pixels, and the contour uses the recorded edge.
TEST(ContourBuild, EdgeRunsAreRecordedFromThreePixels) {
    PlotContext plot;
    InitRasterPlot(plot, 64, 64);
    // TakeEdgeRun is called directly here, so the test supplies the segment list and a zeroed edge
    // raster itself.
    plot.segmentList = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(EdgeSegment)), 1, 10);
    plot.edgeBits = static_cast<uint8_t*>(MemAlloc(plot.rasterSize));
    std::memset(plot.edgeBits, 0, plot.rasterSize);
    const int32_t s = plot.rasterStride;
    SetRasterBit(plot.edgeBits, s, 10, 10);
    SetRasterBit(plot.edgeBits, s, 11, 10);
    for (int x = 20; x <= 23; ++x)
        SetRasterBit(plot.edgeBits, s, x, 10);
    // Scans row 10 from x = 5 to x = 30 and so crosses both runs: the pair at 10 and 11, and the
    // four pixels from 20 to 23.
    plot.TakeEdgeRun(5, 10, 30, 10);
    EXPECT_TRUE(RasterBit(plot.edgeBits, s, 10, 10) && RasterBit(plot.edgeBits, s, 11, 10))
        << "two pixels are no edge";
    EXPECT_FALSE(RasterBit(plot.edgeBits, s, 21, 10));
    // One edge makes two entries, one for each end, so it can be found from whichever end an
    // outline reaches first.
    ASSERT_EQ(plot.segmentList->Count(), 2);
    EdgeSegment seg;
    // The key holds y in the upper 32 bits and x in the lower. Looked up from its left end (20,
    // 10), the edge names the other end, x = 23, and its 4 pixels.
    ASSERT_NE(plot.segmentList->Lookup((uint64_t(10) << 32) | 20u, &seg), 0);
    EXPECT_EQ(seg.count, 4);
    EXPECT_EQ(seg.x2, 23);
    ASSERT_NE(plot.segmentList->Lookup((uint64_t(10) << 32) | 23u, &seg), 0);
    // A missing edge raster takes nothing.
    MemFreeAndNull(&plot.edgeBits);
    plot.TakeEdgeRun(5, 10, 30, 10);
    EXPECT_EQ(plot.segmentList->Count(), 2);
}

} // namespace

namespace {

TEST(EdgeExtraction, RegionOutlinesFromFourEdgesAndFlashRings) {
    RecordingPass pass;
    PlotContext plot;
    InitRasterPlot(plot, 200, 200);
    plot.view.ScaleX = plot.view.ScaleY = 1;
    plot.primitives = std::make_unique<PrimitiveList>();
    // Builds one region edge; kRegionNewPolygon marks the first edge of a polygon and 1 marks
    // those that follow it.
    auto edge = [](double x, double y, double x1, double y1, int32_t flag) {
        PlotPrimitive p = Stroke(1, x, y, x1, y1, 1, 1);
        p.regionFlag = flag;
        return p;
    };
    // Two closed regions, a triangle and a 40 by 30 rectangle, with a flash between them.
    const PlotPrimitive prims[] = {
        edge(10, 10, 50, 10, kRegionNewPolygon),
        edge(50, 10, 50, 50, 1),
        edge(50, 50, 10, 10, 1), // 3 edges
        Flash(1, 100, 100, 20, 20),
        edge(10, 60, 50, 60, kRegionNewPolygon),
        edge(50, 60, 50, 90, 1),
        edge(50, 90, 10, 90, 1),
        edge(10, 90, 10, 60, 1), // 4 edges
    };
    for (size_t i = 0; i < std::size(prims); ++i)
        plot.primitives->Append(prims[i]);
    plot.ProcessPolyfill();
    ASSERT_TRUE(plot.arcList);
    int wide = 0;
    // Pen width 4 picks the region outlines out of all the recorded calls.
    for (const auto& c : pass.canvas.Calls())
        if (c.penWidth == 4) {
            ++wide;
            EXPECT_EQ(c.points.front().x, c.points.back().x) << "drawn closed";
            EXPECT_EQ(c.points.front().y, c.points.back().y);
        }
    EXPECT_EQ(wide, 1) << "only the four-edge region";

    plot.edgeBits = static_cast<uint8_t*>(MemAlloc(plot.rasterSize));
    // Every bit starts set, so each zero bit counted later was erased by EraseFlashRing.
    std::memset(plot.edgeBits, 0xFF, plot.rasterSize);
    auto cleared = [&] {
        int n = 0;
        // The cast drops the bits that integer promotion adds: without it an untouched 0xFF byte
        // would count as 24 cleared bits instead of 0.
        for (uint32_t i = 0; i < plot.rasterSize; ++i)
            n += __builtin_popcount(uint8_t(~plot.edgeBits[i]));
        return n;
    };
    // The three flashes that must change nothing go first, while the count is still 0; after a
    // successful erase a wrong one could hide in the total.
    plot.EraseFlashRing(Flash(1, 100, 100, 2.0, 2.0));
    plot.EraseFlashRing(Flash(1, 100, 100, 2500, 2500));
    plot.EraseFlashRing(Flash(1, 100, 100, 20, 30));
    EXPECT_EQ(cleared(), 0) << "too small, too large and oval flashes keep their rings";
    plot.EraseFlashRing(Flash(1, 100, 100, 20, 20));
    // A circle of diameter 20 is about 63 long, so 40 is a loose lower bound that does not depend
    // on the exact rounding of the ring.
    EXPECT_GT(cleared(), 40);
    EXPECT_TRUE(RasterBit(plot.edgeBits, plot.rasterStride, 100, 100)) << "the centre stays";
}

} // namespace
