/*
 * Checks polygon filling on small rasters and point-in-polygon tests for whole and fractional
 * coordinates. A packed bit raster wraps the filler and reads pixels back one at a time, as row
 * text or as a count, so expected results can be written as pictures or numbers. The boundary case
 * asks the line stepper for the pixels of each edge and looks them up in the filled raster.
 */
#include "geometry/ScanFill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Bits {
    // Rows start on a byte, so the width is rounded up: 10 pixels take a stride of 2.
    int w, h, stride;
    std::vector<uint8_t> data;
    Bits(int w_, int h_) : w(w_), h(h_), stride((w_ + 7) / 8), data(size_t(stride * h_), 0) {}
    // Eight pixels share a byte, the leftmost in the highest bit: x = 9 reads byte 1 of its row
    // with mask 0x40. The caller must keep x and y inside the raster.
    bool Get(int x, int y) const { return data[size_t(y * stride + x / 8)] & (0x80 >> (x & 7)); }
    void Fill(std::vector<IntPoint32> pts) {
        FillPolygonBits(data.data(), stride, w, h, pts.data(), int32_t(pts.size()));
    }
    std::string Row(int y) const {
        std::string s;
        for (int x = 0; x < w; ++x)
            s += Get(x, y) ? '#' : '.';
        return s;
    }
    int Count() const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                n += Get(x, y);
        return n;
    }
};

TEST(ScanFill, TriangleAndSquare) {
    Bits t(16, 16);
    t.Fill({{0, 0}, {10, 0}, {0, 10}});
    // The right and bottom borders are left out: the edge from 0 to 10 lights pixels 0 to 9, and
    // row 10 stays dark.
    EXPECT_EQ(t.Row(0), "##########......");
    EXPECT_EQ(t.Row(9), "#...............");
    EXPECT_EQ(t.Row(10), "................");
    Bits s(16, 16);
    s.Fill({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(s.Row(y), "##########......") << y;
    EXPECT_EQ(s.Row(10), "................");
}

TEST(ScanFill, EvenOddAndDegenerateInputs) {
    Bits twice(16, 16);
    twice.Fill({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Tracing the square twice winds round each inside point two times, an even number, so the
    // even-odd rule lights nothing.
    EXPECT_EQ(twice.Count(), 0);
    Bits bow(16, 16);
    bow.Fill({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
    EXPECT_GT(bow.Count(), 0);
    EXPECT_FALSE(bow.Get(5, 1)); // between the two triangles
    EXPECT_TRUE(bow.Get(1, 5));
    EXPECT_TRUE(bow.Get(9, 5));
    Bits flat(16, 16);
    flat.Fill({{0, 3}, {10, 3}, {5, 3}});
    flat.Fill({{0, 0}, {10, 10}});
    EXPECT_EQ(flat.Count(), 0);
}

TEST(ScanFill, BytesModeWritesTheFillValue) {
    // Starting at 7 tells untouched bytes from both fill values used here, 0 and 1.
    std::vector<uint8_t> bytes(16 * 16, 7);
    const std::vector<IntPoint32> sq = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    FillPolygonBytes(bytes.data(), 16, 16, 16, sq.data(), 4, 0, 0);
    EXPECT_EQ(bytes[2 * 16 + 2], 0);
    EXPECT_EQ(bytes[2 * 16 + 6], 7);
    FillPolygonBytes(bytes.data(), 16, 16, 16, sq.data(), 4, 0, 1);
    EXPECT_EQ(bytes[5 * 16 + 5], 1);
}

TEST(ScanFill, PolygonsBeyondTheRasterAreClipped) {
    Bits b(16, 8);
    b.Fill({{-100, -50}, {200, -50}, {200, 300}, {-100, 300}});
    EXPECT_EQ(b.Count(), 16 * 8);
    Bits far(16, 8);
    far.Fill({{1000, 1000}, {2000, 1000}, {2000, 2000}});
    EXPECT_EQ(far.Count(), 0);
}

TEST(PointInPolygon, BoundaryInsideOutside) {
    const std::vector<FloatPoint> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // -1 means on the boundary, 1 inside and 0 outside.
    struct Case {
        FloatPoint p;
        int expected;
    } cases[] = {{{0, 0}, -1}, {{5, 0}, -1}, {{10, 5}, -1}, {{5, 5}, 1}, {{15, 5}, 0}, {{-1, 5}, 0}};
    for (auto c : cases)
        EXPECT_EQ(PointInPolygon(c.p, sq.data(), 4), c.expected) << c.p.x << "," << c.p.y;
    const std::vector<FloatPoint> tri = {{0, 0}, {10, 10}, {10, 0}};
    EXPECT_EQ(PointInPolygon({5, 5}, tri.data(), 3), -1); // on the slanted edge
    EXPECT_EQ(PointInPolygon({5, 5}, sq.data(), 2), 0);

    const std::vector<IntPoint32> isq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(PointInIntPolygon(isq.data(), 4, 5, 5), 1);
    EXPECT_EQ(PointInIntPolygon(isq.data(), 4, 15, 5), 0);
    EXPECT_EQ(PointInIntPolygon(isq.data(), 2, 5, 5), 0);
}

} // namespace

TEST(ScanFill, FillWithBoundaryHoldsEveryStepOfItsEdges) {
    // Sloped, steep and shallow edges, in both directions, one of them far outside the raster.
    const std::vector<std::vector<IntPoint32>> shapes = {
        {{2, 2}, {40, 5}, {21, 37}},
        {{3, 30}, {37, 2}, {38, 36}},
        {{1, 1}, {38, 1}, {38, 38}, {1, 38}},
        {{5, 5}, {30, -100000}, {35, 35}},
    };
    for (const auto& pts : shapes) {
        Bits b(48, 48);
        FillPolygonBitsWithBoundary(b.data.data(), b.stride, b.w, b.h, pts.data(), int32_t(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i) {
            // The modulo closes the ring: the last point's edge runs back to the first.
            const IntPoint32 p = pts[i], q = pts[(i + 1) % pts.size()];
            StepLinePixels(p.x, p.y, q.x, q.y, 0, LineSteps(p.x, p.y, q.x, q.y), [&](int32_t x, int32_t y) {
                // One shape reaches y = -100000, so steps off the raster are skipped before the
                // lookup, which would otherwise index outside the data.
                if (x >= 0 && y >= 0 && x < b.w && y < b.h) {
                    EXPECT_TRUE(b.Get(x, y)) << x << "," << y;
                }
            });
        }
        // Nothing unlit inside.
        for (int y = 1; y + 1 < b.h; ++y)
            for (int x = 1; x + 1 < b.w; ++x)
                EXPECT_FALSE(!b.Get(x, y) && b.Get(x - 1, y) && b.Get(x + 1, y) && b.Get(x, y - 1) &&
                             b.Get(x, y + 1))
                    << x << "," << y;
    }
}
