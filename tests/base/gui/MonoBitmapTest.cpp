// Packed 1-bit rows to images and back.
#include "base/gui/MonoBitmap.h"
#include "tests/base/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

TEST(MonoBitmap, CreateChecksStrideAndKeepsBits) {
    // A row of 33 bits is padded to whole 32-bit words, which makes 8 bytes; three rows take 24.
    std::vector<uint8_t> rows(8 * 3, 0);
    rows[0] = 0x80;     // (0, 0) set
    // Byte 4 of a row holds pixels 32 to 39 from the high bit down, so 0x40 is pixel 33, and pixel
    // 32 must read as 0 below.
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
    // Three rows of 8 bytes need 24, so a count of 10 is refused.
    EXPECT_TRUE(CreateMonoDib(33, 3, rows.data(), 10, 8).isNull());
}

TEST(MonoBitmap, ExtractClampsTheRectangle) {
    std::vector<uint8_t> rows(4 * 4, 0xFF);
    const QImage image = CreateMonoDib(4, 4, rows.data(), int64_t(rows.size()), 4);
    // Reaches past every edge and is cut down in place: left goes from -5 to 0 and right from 10
    // to 4. The right edge is exclusive, so the width is 4 - 0 = 4.
    MonoRect r{-5, -5, 10, 10};
    std::vector<uint8_t> out;
    int32_t w = 0, h = 0, s = 0;
    ASSERT_TRUE(ExtractMonoRect(image, &r, &out, &w, &h, &s));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    // Four pixels need one byte, but the rows that come out are padded to 4.
    EXPECT_EQ(s, 4);
    EXPECT_EQ(out[0], 0xF0); // the last partial byte keeps its low bits 0
    // Left equals right, so the rectangle holds no pixels and there is nothing to extract.
    MonoRect empty{2, 0, 2, 4};
    EXPECT_FALSE(ExtractMonoRect(image, &empty, &out, &w, &h, &s));
    EXPECT_FALSE(CropMonoBitmap(image, {1, 1, 3, 3}).isNull());
}

TEST(MonoBitmap, SmallHelpers) {
    // Three rows of four bytes, each marked by its first byte. The flip swaps rows 0 and 2, so the
    // 3 moves to the front and the 1 to offset 8.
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
    // With 0 and 1, a corner (x, y) goes to (y, -x). The corner (10, 20) becomes (20, -10), so the
    // box spans 0 to 20 across and -10 to 0 down.
    RotateRectBounds(&r, 0, 1); // a quarter turn
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.top, -10);
    EXPECT_EQ(r.bottom, 0);
}

// A quarter turn of a 3 x 2 image: every pixel lands once, in the turned place.
TEST(MonoBitmap, RotateBitmap32TurnsAndFills) {
    // Red carries x and green carries y, so each pixel has a colour of its own and a misplaced one
    // cannot match by chance.
    QImage image(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, qRgb(10 * x, 100 + y, 7));
    const QImage same = RotateBitmap32(image, 0, qRgb(1, 2, 3));
    ASSERT_EQ(same.size(), image.size());
    EXPECT_EQ(same.pixel(2, 1), image.pixel(2, 1));

    // (x, y) -> (y, -x): the top row becomes the left column, read from the bottom up.
    const QImage turned = RotateBitmap32(image, M_PI / 2, qRgb(1, 2, 3));
    ASSERT_EQ(turned.width(), 2);
    ASSERT_EQ(turned.height(), 3);
    // The 2 - x lifts the negative rows back into the image: source (0, 0) lands at (0, 2) and
    // source (2, 1) at (1, 0).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(turned.pixel(y, 2 - x), image.pixel(x, y)) << x << "," << y;

    // An eighth of a turn leaves the corners of the larger box in the fill colour.
    const QImage tilted = RotateBitmap32(QImage(10, 10, QImage::Format_RGB32), M_PI / 4, qRgb(1, 2, 3));
    ASSERT_FALSE(tilted.isNull());
    // The diagonal of a 10-pixel square is about 14.1, so the box must grow, and its corner lies
    // outside the turned square.
    EXPECT_GT(tilted.width(), 10);
    EXPECT_EQ(tilted.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_TRUE(RotateBitmap32(QImage(), 1, 0).isNull());
}

// GoogleTest builds the fixture anew for each test, so no test shares its TempFolder object with
// another.
class BmpFileTest : public ::testing::Test {
protected:
    TempFolder folder;
};

// What we write, Qt's own BMP reader reads back pixel for pixel; the heads hold the standard values.
TEST_F(BmpFileTest, WrittenFilesReadBack) {
    std::vector<uint8_t> rows(8 * 3, 0);
    rows[0] = 0x80;     // (0, 0) white
    rows[8 + 4] = 0x40; // (33, 1) white
    const QImage mono = CreateMonoDib(35, 3, rows.data(), int64_t(rows.size()), 8);
    const std::string monoPath = folder / "mono.bmp";
    ASSERT_TRUE(SaveBitmapFile(monoPath, mono));
    const std::string bytes = ReadText(monoPath);
    // This one must stop the test, because the lines below index into the bytes.
    ASSERT_GE(bytes.size(), 62u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(bytes[10]), 62); // 14 + 40 + two palette entries
    // Offset 28 is the low byte of the BMP header's bits per pixel.
    EXPECT_EQ(uint8_t(bytes[28]), 1);
    // A row of 35 bits is padded to 8 bytes, so three rows after the 62 bytes of heads and palette
    // make 86.
    EXPECT_EQ(bytes.size(), 62u + 8 * 3);
    QImage back(QString::fromStdString(monoPath));
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), mono.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 35; ++x)
            ASSERT_EQ(back.pixel(x, y), mono.pixel(x, y)) << x << "," << y;

    QImage colour(5, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            colour.setPixel(x, y, qRgb(50 * x, 60 * y, 200));
    const std::string colourPath = folder / "colour.bmp";
    ASSERT_TRUE(SaveBitmapFile(colourPath, colour));
    back = QImage(QString::fromStdString(colourPath));
    ASSERT_EQ(back.size(), colour.size());
    // The top byte is masked off, because in RGB32 it carries no colour.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(back.pixel(x, y) & 0xFFFFFF, colour.pixel(x, y) & 0xFFFFFF) << x << "," << y;

    // Bottom-up 8-bit rows with the grey palette written for them.
    const std::vector<uint8_t> grey = {0, 255, 0, 0, 128, 64, 0, 0};
    // Two pixels are padded to 4 bytes a row, and the first stored row is the bottom one: 0 and
    // 255 read back at y = 1, and 128 at the left of y = 0.
    ASSERT_TRUE(WriteBmpFile(folder / "grey.bmp", {2, 2, 8}, grey.data(), int64_t(grey.size())));
    back = QImage(QString::fromStdString(folder / "grey.bmp"));
    ASSERT_EQ(back.size(), QSize(2, 2));
    EXPECT_EQ(back.pixel(0, 1), qRgb(0, 0, 0));
    EXPECT_EQ(back.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(back.pixel(0, 0), qRgb(128, 128, 128));

    // Three refusals: 7 bytes where two rows of 4 need 8, a depth of 7 bits, and a folder that the
    // test never made.
    EXPECT_FALSE(WriteBmpFile(folder / "short.bmp", {2, 2, 8}, grey.data(), 7));
    EXPECT_FALSE(WriteBmpFile(folder / "depth.bmp", {2, 2, 7}, grey.data(), 8));
    EXPECT_FALSE(WriteBmpFile(folder / "none/x.bmp", {2, 2, 8}, grey.data(), 8));
}

TEST_F(BmpFileTest, NumberedBitmapsAreDeleted) {
    // Number 4 is left out, so the deletion below meets a gap in its range.
    for (int n : {1, 2, 3, 5})
        WriteText(folder / ("shot" + std::to_string(n) + ".BMP"), "x");
    WriteText(folder / "keep.BMP", "x");
    // Both ends of the range are included, and the missing number 4 does not turn the result
    // false.
    EXPECT_TRUE(DeleteNumberedBitmaps(folder / "shot", 2, 5));
    EXPECT_TRUE(std::filesystem::exists(folder / "shot1.BMP"));
    for (int n : {2, 3, 5})
        EXPECT_FALSE(std::filesystem::exists(folder / ("shot" + std::to_string(n) + ".BMP"))) << n;
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.BMP"));
    // A range that ends before it starts is refused.
    EXPECT_FALSE(DeleteNumberedBitmaps(folder / "shot", 3, 2));
}
