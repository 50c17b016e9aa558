// The copper clearing's own small rules: pass limit, step along a tool circle, path simplifying,
// and connection keys that keep every coordinate bit.
#include "geometry/BrushRaster.h"
#include "geometry/CopperClearing.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A connection whose straight line leaves the work area fails, and is stamped nowhere.
TEST(CopperClearingRules, BlockedConnectionFails) {
    const int w = 64, h = 32, stride = 8;
    std::vector<uint8_t> keep(size_t(stride * h), 0), covered(size_t(stride * h), 0);
    for (int y = 0; y < h; ++y) // a copper wall at x = 30..33
        for (int x = 30; x <= 33; ++x)
            keep[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    TRubOutClass r(keep.data(), w, h, stride);
    BrushRaster test(keep.data(), w, h, stride, uint32_t(keep.size()));
    BrushRaster stamp(covered.data(), w, h, stride, uint32_t(covered.size()));
    test.SetBrushDiameter(4);
    stamp.SetBrushDiameter(4);
    EXPECT_FALSE(r.CheckConnection(test, stamp, 10, 16, 50, 16, 3));
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), long(covered.size()));
    EXPECT_TRUE(r.CheckConnection(test, stamp, 10, 16, 25, 16, 3));
    EXPECT_GT(std::count_if(covered.begin(), covered.end(), [](uint8_t b) { return b != 0; }), 0);
}

} // namespace
