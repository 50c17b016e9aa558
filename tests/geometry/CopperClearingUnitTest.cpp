// The copper clearing's own small rules: pass limit, step along a tool circle, path simplifying,
// connection keys that keep every coordinate bit, the band of the tool's reach, blocked connections.
#include "geometry/BrushRaster.h"
#include "geometry/CopperClearing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

TEST(CopperClearingRules, PassLimitStepsAndSimplifying) {
    TRubOutClass r(nullptr, 0, 0, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(r.AddPass(10 + i));
    EXPECT_FALSE(r.AddPass(30)) << "a ninth pass";
    r.ClearPasses();
    EXPECT_TRUE(r.AddPass(30));

    // The chord whose sagitta is just under half a pixel, times the factor.
    EXPECT_EQ(TRubOutClass::RubOutStepForDiameter(1, 0.707), 1);
    EXPECT_EQ(TRubOutClass::RubOutStepForDiameter(22, 0.99), 6);
    EXPECT_EQ(TRubOutClass::RubOutStepForDiameter(100, 0.707), 9);

    RubOutPath p;
    p.points = {0, 0, 5, 0, 9, 0, 9, 4, 9, 8};
    EXPECT_TRUE(r.SimplifyPath(p));
    EXPECT_EQ(p.points, (std::vector<int32_t>{0, 0, 9, 0, 9, 8}));
    EXPECT_FALSE(r.SimplifyPath(p)) << "nothing more to drop";
    RubOutPath back;
    back.points = {0, 0, 9, 0, 4, 0}; // turning back is kept
    EXPECT_FALSE(r.SimplifyPath(back));
}

TEST(CopperClearingRules, TriedConnectionsKeepEveryCoordinateBit) {
    TRubOutClass r(nullptr, 0, 0, 0);
    r.AddSegment(0, 0, 1, 1);
    EXPECT_FALSE(r.SegmentIsNew(0, 0, 1, 1));
    EXPECT_FALSE(r.SegmentIsNew(1, 1, 0, 0)) << "both directions";
    EXPECT_TRUE(r.SegmentIsNew(65536, 0, 1, 1)) << "16-bit keys would take this for the first";
    EXPECT_TRUE(r.SegmentIsNew(0, 0, 1, 65537));
}

// The band of centres where the tool would reach the copper's outline leaves free no centre whose
// tool disc (the centred disc the positions are tested with) touches an outline point, whatever
// the tool.
TEST(CopperClearingRules, ToolReachBandLeavesNoCentreTouchingTheOutline) {
    const int w = 128, h = 128, stride = 16;
    std::vector<int32_t> ring; // a circle of radius 30 as a chain of neighbouring pixels
    for (double a = 0; a < 2 * std::numbers::pi; a += 0.005) {
        const auto x = int32_t(std::lround(64 + 30 * std::cos(a)));
        const auto y = int32_t(std::lround(64 + 30 * std::sin(a)));
        if (ring.empty() || ring[ring.size() - 2] != x || ring.back() != y)
            ring.insert(ring.end(), {x, y});
    }
    std::vector<uint8_t> outline(size_t(stride * h), 0);
    for (size_t i = 0; i < ring.size(); i += 2)
        outline[size_t(ring[i + 1] * stride + ring[i] / 8)] |= uint8_t(0x80 >> (ring[i] % 8));
    for (const int32_t d : {5, 8, 13, 24, 39}) {
        SCOPED_TRACE(d);
        std::vector<uint8_t> reach(size_t(stride * h), 0);
        TRubOutClass r(reach.data(), w, h, stride);
        r.StampToolReach({ring}, reach.data(), d);
        BrushRaster tool(outline.data(), w, h, stride, uint32_t(outline.size()));
        ASSERT_TRUE(tool.SetCentredDisc(d));
        int32_t touching = 0, band = 0;
        for (int32_t y = d; y < h - d; ++y)
            for (int32_t x = d; x < w - d; ++x) {
                if (reach[size_t(y * stride + x / 8)] & (0x80 >> (x % 8)))
                    ++band;
                else if (!tool.BrushIsClear(x, y))
                    ++touching;
            }
        EXPECT_EQ(touching, 0);
        EXPECT_GT(band, 0);
    }
}

// A connection whose straight line leaves the work area fails, and is stamped nowhere; so does a
// connection too short for a test between its ends whose middle lies on copper.
TEST(CopperClearingRules, BlockedConnectionFails) {
    const int w = 64, h = 32, stride = 8;
    std::vector<uint8_t> keep(size_t(stride * h), 0), covered(size_t(stride * h), 0);
    for (int y = 0; y < h; ++y) // a copper wall at x = 30..33
        for (int x = 30; x <= 33; ++x)
            keep[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    keep[size_t(8 * stride + 45 / 8)] |= uint8_t(0x80 >> (45 % 8)); // a copper dot at (45, 8)
    TRubOutClass r(keep.data(), w, h, stride);
    BrushRaster test(keep.data(), w, h, stride, uint32_t(keep.size()));
    BrushRaster stamp(covered.data(), w, h, stride, uint32_t(covered.size()));
    test.SetBrushDiameter(4);
    stamp.SetBrushDiameter(4);
    EXPECT_FALSE(r.CheckConnection(test, stamp, 10, 16, 50, 16, 3));
    EXPECT_FALSE(r.CheckConnection(test, stamp, 43, 8, 47, 8, 3)) << "the ends are clear, the middle is not";
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), long(covered.size()));
    EXPECT_TRUE(r.CheckConnection(test, stamp, 10, 16, 25, 16, 3));
    EXPECT_GT(std::count_if(covered.begin(), covered.end(), [](uint8_t b) { return b != 0; }), 0);
}

} // namespace
