/*
 * Checks how text becomes packed 1-bit rows, a QImage and inverted pixels in an RGB24 buffer,
 * along with the double-width font and the row copier. A golden picture and a table of sizes pin
 * down RenderTextRows, and CreateTextBitmap is then compared with its rows byte by byte. The
 * drawing test relies on inversion undoing itself, so drawing the same text twice must restore the
 * buffer. The random bytes come from fixed seeds, so every run works on the same data.
 */
#include "base/TextBitmap.h"
#include "base/Memory.h"
#include "base/gui/TextBitmapImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if VK_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// The rows of an image as '#' (set bit) and '.'.
std::vector<std::string> Picture(const TextRows& t) {
    // Pixel x is in byte x / 8 of its row, counted from the high bit: x = 10 is byte 1 with mask
    // 0x20. Padding bits past the width are left out.
    std::vector<std::string> out;
    for (int32_t y = 0; y < t.height; ++y) {
        std::string line;
        for (int32_t x = 0; x < t.width; ++x)
            line += (t.rows[size_t(y * t.stride + x / 8)] & (0x80 >> (x % 8))) ? '#' : '.';
        out.push_back(line);
    }
    return out;
}

} // namespace

TEST(TextBitmap, SpecialCodesPicture) {
    // Delta, degree and phi: the desk's labels use codes 1 to 3.
    const std::vector<std::string> golden = {
        "........................", "........................", // the two empty rows above
        "........................", "...........##...........", "...#......#..#..........",
        "...#......#..#..........", "..#.#......##...........", "..#.#............#..##..",
        ".#...#..........#..#..#.", ".#...#..........#..#..#.", ".#...#..........#..#..#.",
        "#.....#.........#..#..#.", "#.....#.........#..#..#.", "#######..........#####..",
        "...................#....", "...................#....", "...................#....",
        "........................", "........................", "........................",
    };
    const TextRows t = RenderTextRows("\x01\x02\x03");
    // Three glyphs of 8 pixels fill 3 bytes, which the padding to whole 32-bit words raises to 4.
    EXPECT_EQ(t.stride, 4);
    EXPECT_EQ(Picture(t), golden);
}

TEST(TextBitmap, Sizes) {
    struct Case {
        std::string text;
        int32_t width, height, stride;
    };
    // The longest line gives the width at 8 pixels a character, and the height is 16 rows a line
    // plus 4. "Hello" is 5 * 8 = 40 wide, and its 5 bytes are padded to a stride of 8; three lines
    // give 3 * 16 + 4 = 52 rows.
    const Case cases[] = {
        {"Hello", 40, 20, 8},
        {"ab\r\n\r\nabcd", 32, 52, 4},   // the empty line still takes its rows
        {"abcd\n", 32, 20, 4},           // a final break adds no line
        {"\xC5\x91\xC5\x82", 16, 20, 4}, // characters above 255 count once each
        {"", 0, 4, 0},
    };
    for (const Case& c : cases) {
        const TextRows t = RenderTextRows(c.text);
        EXPECT_EQ(t.width, c.width) << c.text;
        EXPECT_EQ(t.height, c.height) << c.text;
        EXPECT_EQ(t.stride, c.stride) << c.text;
        EXPECT_EQ(t.rows.size(), size_t(c.stride * c.height));
    }
    // U+0151 and U+0142 are drawn with the glyphs of their low bytes, 'Q' and 'B'.
    EXPECT_EQ(RenderTextRows("\xC5\x91\xC5\x82").rows, RenderTextRows("QB").rows);
    const TextRows empty = RenderTextRows("ab\n\ncd");
    // Two empty rows and the 16 of the first line come before it, so the empty second line takes
    // rows 18 to 33.
    for (int32_t y = 18; y < 34; ++y)
        EXPECT_EQ(empty.rows[size_t(y * empty.stride)], 0) << "row " << y;

    const QImage image = CreateTextBitmap("Hello");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 20);
    EXPECT_EQ(image.format(), QImage::Format_Mono);
    const TextRows rows = RenderTextRows("Hello");
    // Only the 5 bytes that hold the 40 pixels are compared, and each side steps by its own
    // stride.
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(std::memcmp(image.constScanLine(y), rows.rows.data() + y * rows.stride, 5), 0) << y;
    EXPECT_TRUE(CreateTextBitmap("").isNull());
}

TEST(TextBitmap, InvertingTwiceRestoresAndNothingLeavesTheImage) {
    constexpr int32_t w = 37, h = 29;
    std::mt19937 rng(7);
    std::vector<uint8_t> image(size_t(w * h * 3));
    for (uint8_t& b : image)
        b = uint8_t(rng());
    const std::vector<uint8_t> original = image;

    DrawTextInvertRGB24("Ab\x02", 3, 4, image.data(), w, h);
    EXPECT_NE(image, original);
    // The text starts at (3, 4), so this is the pixel 3 to the right and 7 down, at (6, 11). Rows
    // are packed without padding, so its first byte is at (11 * 37 + 6) * 3 = 1239.
    EXPECT_EQ(image[size_t((4 + 7) * w + 3 + 3) * 3], uint8_t(~original[size_t((4 + 7) * w + 3 + 3) * 3]))
        << "a pixel of the A's bar";
    DrawTextInvertRGB24("Ab\x02", 3, 4, image.data(), w, h);
    EXPECT_EQ(image, original);

    // Text past every edge: exact-size buffers, so ASan reports any write outside.
    struct Place {
        int32_t x, y;
    };
    // The last two places also test the arithmetic: 2000000000 fits in 32 bits, but three times
    // that, as a byte offset, does not.
    for (const Place& p :
         {Place{-5, -7}, Place{-100, 3}, Place{30, 20}, Place{3, -15}, Place{-3, 14}, Place{36, 0},
          Place{0, 28}, Place{-2000000000, -2000000000}, Place{2000000000, 2000000000}}) {
        std::vector<uint8_t> copy = original;
        DrawTextInvertRGB24("WWWWWW\nMMMMMM\n######", p.x, p.y, copy.data(), w, h);
        DrawTextInvertRGB24("WWWWWW\nMMMMMM\n######", p.x, p.y, copy.data(), w, h);
        EXPECT_EQ(copy, original) << p.x << "," << p.y;
    }
    // A line whose 16 rows would end below the image is not drawn, nor any after it.
    std::vector<uint8_t> copy = original;
    // The line break puts '#' at row 16, and its 16 rows would end at 32, past the height of 29.
    DrawTextInvertRGB24("\n#", 0, 0, copy.data(), w, h);
    EXPECT_EQ(copy, original);
}

TEST(TextBitmap, DoubleWidthFont) {
    // The font block lasts between calls, so freeing it first gives a known start whatever ran
    // before.
    FreeDoubleWidthFont();
    EXPECT_EQ(GetDoubleWidthFont(), nullptr);
    ASSERT_TRUE(BuildDoubleWidthFont());
    const uint8_t* font = GetDoubleWidthFont();
    ASSERT_NE(font, nullptr);
    // 256 glyphs of 16 rows at 2 bytes a row make 8192; the block may be larger.
    EXPECT_EQ(MemBlockSize(font) >= 8192, true);
    for (int i = 0; i < 256 * 16; ++i) {
        // Every source pixel becomes two, left to right across byte 0 then byte 1.
        const uint16_t wide = uint16_t(font[2 * i] << 8 | font[2 * i + 1]);
        // Source bit n must fill bits 2n and 2n + 1 of the wide row: 0x80 becomes 0xC000, which is
        // 0xC0 in byte 0 and 0 in byte 1.
        for (int bit = 0; bit < 8; ++bit) {
            const int on = (kBuiltinFont[i] >> bit) & 1;
            ASSERT_EQ((wide >> (2 * bit)) & 3, on ? 3 : 0) << "glyph row " << i << " bit " << bit;
        }
    }
    EXPECT_TRUE(BuildDoubleWidthFont()) << "building again replaces the block";
    FreeDoubleWidthFont();
    EXPECT_EQ(GetDoubleWidthFont(), nullptr);
}

TEST(TextBitmap, RowCopy) {
    std::mt19937 rng(3);
    for (const int32_t rows : {1, 2, 7}) {
        constexpr int32_t w = 5;
        // Rows of 5 pixels are packed at 15 bytes with no padding, the layout that CopyImageRows
        // is tested on.
        std::vector<uint8_t> source(size_t(w * 3 * rows));
        for (uint8_t& b : source)
            b = uint8_t(rng());
        std::vector<uint8_t> flipped(source.size());
        CopyImageRows(flipped.data(), source.data(), int64_t(source.size()), w, rows, true);
#if VK_HAVE_OPENCV
        // The Mat borrows the vector's memory without copying it, so source must outlive it. A
        // flip code of 0 turns the picture upside down, the same row order that the true argument
        // asks for.
        const cv::Mat src(rows, w, CV_8UC3, source.data());
        cv::Mat reference;
        cv::flip(src, reference, 0);
        EXPECT_EQ(std::memcmp(reference.data, flipped.data(), flipped.size()), 0) << rows << " rows";
#endif
        // A single row has no partner to swap with, so the flip must leave it as it was; this
        // check also runs without OpenCV.
        if (rows == 1) {
            EXPECT_EQ(flipped, source);
        }
        std::vector<uint8_t> plain(source.size());
        CopyImageRows(plain.data(), source.data(), int64_t(source.size()), w, rows, false);
        EXPECT_EQ(plain, source);
    }
}
