// Packed 1-bit rows to images and back.
#include "base/gui/MonoBitmap.h"

#include <gtest/gtest.h>

TEST(MonoBitmap, CreateChecksStrideAndKeepsBits) {
    std::vector<uint8_t> rows(8 * 3, 0);
    rows[0] = 0x80;     // (0, 0) set
    rows[8 + 4] = 0x40; // (33, 1) set
    const QImage image = CreateMonoDib(33, 3, rows.data(), int64_t(rows.size()), 8);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Mono);
    ASSERT_EQ(image.colorTable().size(), 2);
    EXPECT_EQ(image.colorTable()[0], qRgb(0, 0, 0));
    EXPECT_EQ(image.colorTable()[1], qRgb(255, 255, 255));
    EXPECT_EQ(image.pixelIndex(0, 0), 1);
    EXPECT_EQ(image.pixelIndex(1, 0), 0);
    EXPECT_EQ(image.pixelIndex(32, 1), 0);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    // A stride other than the image's own, or too few bytes, makes nothing.
    EXPECT_TRUE(CreateMonoDib(33, 3, rows.data(), int64_t(rows.size()), 5).isNull());
    EXPECT_TRUE(CreateMonoDib(33, 3, rows.data(), 10, 8).isNull());
}

TEST(MonoBitmap, ExtractClampsTheRectangle) {
    std::vector<uint8_t> rows(4 * 4, 0xFF);
    const QImage image = CreateMonoDib(4, 4, rows.data(), int64_t(rows.size()), 4);
    MonoRect r{-5, -5, 10, 10};
    std::vector<uint8_t> out;
    int32_t w = 0, h = 0, s = 0;
    ASSERT_TRUE(ExtractMonoRect(image, &r, &out, &w, &h, &s));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(out[0], 0xF0); // the last partial byte keeps its low bits 0
    MonoRect empty{2, 0, 2, 4};
    EXPECT_FALSE(ExtractMonoRect(image, &empty, &out, &w, &h, &s));
    EXPECT_FALSE(CropMonoBitmap(image, {1, 1, 3, 3}).isNull());
}

TEST(MonoBitmap, SmallHelpers) {
    std::vector<uint8_t> rows = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_TRUE(FlipRowsVertically(1, 8, 3, rows.data()));
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(rows[8], 1);
    EXPECT_FALSE(FlipRowsVertically(8, 8, 3, rows.data()));
    EXPECT_EQ(BitsPerPixelOf(1, 1), 1);
    EXPECT_EQ(BitsPerPixelOf(1, 4), 4);
    EXPECT_EQ(BitsPerPixelOf(1, 24), 24);
    EXPECT_EQ(BitsPerPixelOf(1, 32), 32);
    MonoRect r{0, 0, 10, 20};
    RotateRectBounds(&r, 0, 1); // a quarter turn
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.top, -10);
    EXPECT_EQ(r.bottom, 0);
}
