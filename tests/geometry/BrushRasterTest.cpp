/*
 * Checks a disc brush that stamps and probes pixels in a one-bit-per-pixel raster. A test lays a
 * brush over a zeroed buffer and builds it for a diameter, which fixes the spans, outline and mask
 * layout that later calls work from. It then compares those tables with literal values, or stamps
 * and reads the pixels back. Brush and raster share one buffer, so a stamp through the brush shows
 * up in the raster and a pixel set in the raster is seen by the brush's probes.
 */
#include "geometry/BrushRaster.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Owns the pixels that the brush from Brush() works on, so it must outlive that brush and its
// vector must not be resized meanwhile. Get and Set do no bounds check.
struct Raster {
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
    // Rows are padded to whole 4-byte units: width 101 gives (101 + 31) / 32 * 4 = 16 bytes.
    Raster(int32_t w, int32_t h)
        : width(w), height(h), stride((w + 31) / 32 * 4), bits(size_t(stride * h), 0) {}
    BrushRaster Brush() { return BrushRaster(bits.data(), width, height, stride, uint32_t(bits.size())); }
    // The leftmost pixel is the high bit: x = 10 lies in byte 1 under mask 0x80 >> 2 = 0x20.
    bool Get(int x, int y) const { return bits[size_t(y * stride + x / 8)] & (0x80 >> (x & 7)); }
    void Set(int x, int y) { bits[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x & 7)); }
    std::set<std::pair<int, int>> SetPixels() const {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (Get(x, y))
                    s.insert({x, y});
        return s;
    }
};

std::vector<std::pair<int, int>> Spans(const BrushRaster& b) {
    std::vector<std::pair<int, int>> v;
    for (const auto& s : b.spans)
        v.push_back({s.dy, s.halfWidth});
    return v;
}

TEST(BrushRaster, DiscShapesOfSmallDiameters) {
    Raster r(64, 64);
    auto b = r.Brush();
    // Seven pixels: a half width h covers 2h + 1 pixels, so the rows hold 1, 3 and 3. Requests
    // below 4 give the same disc as 4.
    const std::vector<std::pair<int, int>> seven = {{-1, 0}, {0, 1}, {1, 1}};
    for (int d : {-3, 0, 1, 2, 3, 4}) {
        ASSERT_TRUE(b.BuildBrush(d));
        EXPECT_EQ(Spans(b), seven) << d;
    }
    EXPECT_EQ(b.diameter, 4);
    b.BuildBrush(5);
    EXPECT_EQ(Spans(b), (std::vector<std::pair<int, int>>{{-2, 0}, {-1, 1}, {0, 2}, {1, 2}, {2, 1}}));
    b.BuildBrush(6);
    EXPECT_EQ(Spans(b), (std::vector<std::pair<int, int>>{{-2, 0}, {-1, 2}, {0, 2}, {1, 2}, {2, 2}}));
}

TEST(BrushRaster, OutlinesStartAtHalfTheDiameter) {
    Raster r(64, 64);
    auto b = r.Brush();
    b.BuildBrush(4);
    std::vector<std::pair<int, int>> got;
    for (auto p : b.outline)
        got.push_back({p.dx, p.dy});
    // The walk begins at dx = 4 / 2 = 2, and (1, 0) occurs twice, so the order and the repeat are
    // both part of the expectation.
    EXPECT_EQ(got,
              (std::vector<std::pair<int, int>>{
                  {2, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}}));
    b.BuildBrush(5);
    ASSERT_EQ(b.outline.size(), 17u);
    EXPECT_EQ(b.outline[1].dx, 2);
    EXPECT_EQ(b.outline[1].dy, 1);
    EXPECT_EQ(b.outline[3].dx, 1);
    EXPECT_EQ(b.outline[3].dy, 2);
}

TEST(BrushRaster, MaskGeometry) {
    Raster r(64, 64);
    auto b = r.Brush();
    struct Case {
        int d, wordBits, words;
    } cases[] = {{8, 16, 1}, {9, 32, 1}, {25, 32, 2}, {57, 32, 3}, {249, 32, 9}};
    for (auto c : cases) {
        b.BuildBrush(c.d);
        EXPECT_EQ(b.maskWordBits, c.wordBits) << c.d;
        EXPECT_EQ(b.maskWords, c.words) << c.d;
    }
}

// The word path and the span path must set the same pixels, everywhere, for every diameter.
TEST(BrushRaster, StampPathsAgreeAndKeepTheFrame) {
    std::mt19937 rng(7);
    for (int d : {2, 3, 4, 5, 8, 9, 12, 25, 33, 57}) {
        for (int trial = 0; trial < 30; ++trial) {
            Raster a(101, 90), s(101, 90);
            auto ba = a.Brush();
            auto bs = s.Brush();
            ba.BuildBrush(d);
            bs.BuildBrush(d);
            // Centres fall anywhere in the raster, so many discs are cut by an edge.
            const int x = int(rng() % 101), y = int(rng() % 90);
            ba.StampBrush(x, y);
            bs.FillDisc(x, y);
            ASSERT_EQ(a.SetPixels(), s.SetPixels()) << "d=" << d << " at " << x << "," << y;
            for (auto [px, py] : a.SetPixels()) {
                // The outermost rows and columns must stay unset even when the disc reaches over
                // them.
                EXPECT_TRUE(px > 0 && px < 100 && py > 0 && py < 89);
            }
            // The tests agree with a naive look at the disc.
            Raster n(101, 90);
            // With 40 draws over 9090 pixels, small discs mostly meet none and large ones usually
            // meet some, so both answers of BrushIsClear occur.
            for (int k = 0; k < 40; ++k)
                n.Set(int(rng() % 101), int(rng() % 90));
            auto bn = n.Brush();
            bn.BuildBrush(d);
            bool clear = true;
            bool covered = true;
            const bool inside =
                bn.radius <= x && x + bn.radius <= 100 && bn.radius <= y && y + bn.radius <= 89;
            for (const auto& sp : bn.spans)
                for (int px = x - sp.halfWidth; px <= x + sp.halfWidth; ++px) {
                    const int py = y + sp.dy;
                    if (py < 0 || py >= 90)
                        continue;
                    if (px < 0 || px >= 101) {
                        clear = false;
                        continue;
                    }
                    if (n.Get(px, py))
                        clear = false;
                    else
                        covered = false;
                }
            EXPECT_EQ(bn.BrushIsClear(x, y), clear) << d << " " << x << "," << y;
            if (inside)
                EXPECT_EQ(bn.BrushIsCovered(x, y), covered) << d << " " << x << "," << y;
            else
                EXPECT_TRUE(bn.BrushIsCovered(x, y));
        }
    }
}

TEST(BrushRaster, WordPathStaysInsideANarrowBuffer) {
    // Rows of exactly the pixels' bytes: the word path would run past the row end at the right.
    const int w = 40, h = 40, stride = 5;
    // Raster would pad these rows to 8 bytes, so the buffer is made by hand. Diameter 25 takes two
    // 32-bit words, 8 bytes against a 5-byte row.
    std::vector<uint8_t> bits(size_t(stride * h), 0);
    BrushRaster b(bits.data(), w, h, stride, uint32_t(bits.size()));
    b.BuildBrush(25);
    for (int x = 13; x < 27; ++x)
        b.StampBrush(x, 20);
    EXPECT_TRUE(b.BrushIsCovered(20, 20));
    EXPECT_FALSE(b.BrushIsClear(20, 20));
}

TEST(BrushRaster, EdgeTests) {
    Raster r(32, 32);
    auto b = r.Brush();
    b.BuildBrush(5);
    // Sticking out above: only the rows inside count. To the left: false.
    EXPECT_TRUE(b.BrushIsClear(10, 0));
    EXPECT_FALSE(b.BrushIsClear(1, 10));
    for (int y = 0; y < 32; ++y) {
        r.Set(0, y);
        r.Set(31, y);
    }
    // Outline points in the first and last column count for OutlineIsSet only.
    b.BuildBrush(4);
    // The points with dx = -1 land on the set column 0 and must be ignored here. Those at x = 1 to
    // 3 are unset, which makes OutlineIsSet false.
    EXPECT_TRUE(b.OutlineIsClear(1, 10));
    EXPECT_FALSE(b.OutlineIsSet(1, 10));
}

TEST(BrushRaster, LineWithEqualEndsStampsOneDisc) {
    Raster a(40, 40), s(40, 40);
    auto ba = a.Brush();
    auto bs = s.Brush();
    ba.BuildBrush(7);
    bs.BuildBrush(7);
    ba.StampLine(20, 20, 20, 20);
    bs.StampOutline(20, 20);
    bs.FillDisc(20, 20);
    EXPECT_EQ(a.SetPixels(), s.SetPixels());
    // A long line's stroke: its centre line and a band around it are set, its ends are discs.
    Raster l(200, 60);
    auto bl = l.Brush();
    bl.BuildBrush(9);
    bl.StampLine(10, 10, 190, 50);
    for (int x = 10; x <= 190; ++x)
        EXPECT_TRUE(l.Get(x, 10 + (x - 10) * 40 / 180)) << x;
    int band = 0;
    for (int y = 0; y < 60; ++y)
        band += l.Get(100, y);
    // Column 100 cuts a slanted stroke, so its height is about 9 * sqrt(1 + (40 / 180)^2) = 9.2,
    // and the range leaves room for rounding.
    EXPECT_GE(band, 9);
    EXPECT_LE(band, 11);
    EXPECT_TRUE(bl.DiscIsSet(10, 10));
    EXPECT_TRUE(bl.DiscIsSet(190, 50));
}

TEST(BrushRaster, SameDiameterRebuildsNothing) {
    Raster r(16, 16);
    auto b = r.Brush();
    ASSERT_TRUE(b.SetBrushDiameter(6));
    // An unchanged data pointer is taken as the sign that the second call kept the masks.
    const auto* before = b.masks[0].data();
    EXPECT_TRUE(b.SetBrushDiameter(6));
    EXPECT_EQ(b.masks[0].data(), before);
}

} // namespace
