#include "board/QImageCanvas.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cstring>
#include <vector>

namespace {

QImage Blank(uint32_t colour = 0x000000) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QImageCanvas::ToQColor(colour));
    return image;
}

// 0x00BBGGRR of a pixel.
uint32_t At(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return static_cast<uint32_t>(qRed(p)) | (static_cast<uint32_t>(qGreen(p)) << 8) |
           (static_cast<uint32_t>(qBlue(p)) << 16);
}

int CountColour(const QImage& image, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += At(image, x, y) == colour ? 1 : 0;
    return n;
}

} // namespace

TEST(QImageCanvas, ColoursKeepRedInTheLowByte) {
    QImage image = Blank();
    {
        QImageCanvas canvas(image);
        canvas.FillRect({0, 0, 8, 8}, 0x0080FF); // orange
    }
    EXPECT_EQ(At(image, 3, 3), 0x0080FFu);
    EXPECT_EQ(qRed(image.pixel(3, 3)), 0xFF);
}

TEST(QImageCanvas, ThinPensAreOnePixelAndWidePensRound) {
    QImage image = Blank();
    QImageCanvas canvas(image);
    canvas.SetPenColor(0xFFFFFF);
    canvas.SetPenWidth(1);
    const ScreenPoint thin[] = {{2, 2}, {20, 2}};
    canvas.Polyline(thin);
    canvas.SetPenWidth(10);
    const ScreenPoint dot[] = {{40, 40}, {40, 40}};
    canvas.Polyline(dot);
    canvas.Finish();
    EXPECT_EQ(At(image, 10, 2), 0xFFFFFFu);
    EXPECT_EQ(At(image, 10, 1), 0u);
    EXPECT_EQ(At(image, 10, 3), 0u);
    // The zero-length wide line is a round dot of about the pen's width.
    EXPECT_EQ(At(image, 40, 40), 0xFFFFFFu);
    EXPECT_EQ(At(image, 44, 40), 0xFFFFFFu);
    EXPECT_EQ(At(image, 46, 40), 0u);
    EXPECT_EQ(At(image, 44, 44), 0u); // round, not square
    const int area = CountColour(image, 0xFFFFFF) - 19;
    EXPECT_NEAR(area, 78, 12); // pi * 5 * 5
}

TEST(QImageCanvas, XorAndMergeCombineWithTheDestination) {
    QImage image = Blank(0x0000F0);
    QImageCanvas canvas(image);
    canvas.SetPenStyle(PenStyle::Clear);
    canvas.SetBrushColor(0x00FF0F);
    canvas.SetRasterOp(RasterOp::Xor);
    const ScreenPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    canvas.Polygon(square);
    canvas.Finish();
    EXPECT_EQ(At(image, 5, 5), 0x00FFFFu);
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0xFF);
    canvas.Polygon(square); // XOR twice restores
    canvas.Finish();
    EXPECT_EQ(At(image, 5, 5), 0x0000F0u);

    canvas.SetRasterOp(RasterOp::Merge);
    canvas.SetBrushColor(0x0F0F00);
    canvas.Polygon(square);
    canvas.Finish();
    EXPECT_EQ(At(image, 5, 5), 0x0F0FF0u);
    EXPECT_EQ(At(image, 30, 30), 0x0000F0u);
}

TEST(QImageCanvas, PolygonsFillEvenOddAndClip) {
    QImage image = Blank();
    QImageCanvas canvas(image);
    canvas.SetPenStyle(PenStyle::Clear);
    canvas.SetBrushColor(0xFFFFFF);
    // Outer square and inner square as one contour: the inner one is a hole.
    const ScreenPoint rings[] = {{0, 0},   {40, 0},  {40, 40}, {0, 40},  {0, 0},
                                 {10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}};
    canvas.Polygon(rings);
    canvas.SetClipRect({50, 50, 60, 60});
    EXPECT_EQ(canvas.ClipBox(), (ScreenRect{50, 50, 60, 60}));
    const ScreenPoint big[] = {{45, 45}, {64, 45}, {64, 64}, {45, 64}};
    canvas.Polygon(big);
    canvas.Finish();
    EXPECT_EQ(At(image, 5, 5), 0xFFFFFFu);
    EXPECT_EQ(At(image, 20, 20), 0u);
    EXPECT_EQ(At(image, 55, 55), 0xFFFFFFu);
    EXPECT_EQ(At(image, 47, 47), 0u);
    EXPECT_EQ(At(image, 61, 61), 0u);
}

namespace {

// The lighting of enclosed pixels written out plainly: row by row from the top, a pixel of the box
// lights when its left, right, upper and lower neighbours (the upper row as lit already, its own
// row as it was) are of one colour (alpha aside) that is not its own, taking the colour of its
// left neighbour as that is by then when that is one of the colours.
void LightEnclosed(QImage& image, const ScreenRect& box, const std::vector<uint32_t>& colours) {
    const auto rgb = [](uint32_t p) { return p & 0xFFFFFFu; };
    const int x0 = std::max(1, box.left), x1 = std::min(image.width() - 1, box.right);
    const int y0 = std::max(1, box.top), y1 = std::min(image.height() - 1, box.bottom);
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        const auto* above = reinterpret_cast<const uint32_t*>(image.constScanLine(y - 1));
        const auto* below = reinterpret_cast<const uint32_t*>(image.constScanLine(y + 1));
        const std::vector<uint32_t> before(row, row + image.width());
        for (int x = x0; x < x1; ++x) {
            const uint32_t l = rgb(before[x - 1]);
            if (rgb(before[x + 1]) != l || rgb(above[x]) != l || rgb(below[x]) != l || rgb(before[x]) == l)
                continue;
            const uint32_t now = rgb(row[x - 1]);
            for (const uint32_t c : colours)
                if (((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF)) == now)
                    row[x] = 0xFF000000u | now;
        }
    }
}

} // namespace

// Random pictures of two lit colours and a background, dense (most pixels have a pixel of another
// colour beside them) and sparse, with stray alpha bytes, over boxes of rows of every length, at
// the picture's edges and clipped: the canvas lights the pixels the rule lights and no other.
TEST(QImageCanvas, EnclosedPixelsLightAsTheRuleSays) {
    struct Case {
        const char* name;
        int width, height;
        ScreenRect area;
        ScreenRect clip; // empty: none
        int litPercent;  // of the pixels, in the lit colours
    };
    constexpr ScreenRect kAll{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    const Case cases[] = {
        {"whole picture, dense", 64, 40, kAll, {}, 60},
        {"whole picture, sparse", 64, 40, kAll, {}, 8},
        {"odd width, box inside", 37, 23, {3, 2, 30, 20}, {}, 50},
        {"box over the edges", 70, 50, {-10, -10, 200, 200}, {}, 40},
        {"clip inside the box", 90, 60, {0, 0, 100, 100}, {5, 7, 61, 30}, 55},
        {"long rows", 1000, 9, kAll, {}, 45},
        {"rows of one to three pixels", 4, 12, kAll, {}, 50},
        {"box of one column", 20, 20, {9, 0, 10, 20}, {}, 70},
    };
    const uint32_t lit[] = {0x0000FF, 0x00C000}; // 0x00BBGGRR
    const uint32_t desk = 0x303030;
    int lighted = 0; // by the rule, over all cases
    uint32_t seed = 2024;
    const auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (const Case& c : cases) {
        QImage image(c.width, c.height, QImage::Format_RGB32);
        for (int y = 0; y < c.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < c.width; ++x) {
                const uint32_t colour = static_cast<int>(next(100)) < c.litPercent ? lit[next(2)] : desk;
                const QRgb q = QImageCanvas::ToQColor(colour).rgb() & 0xFFFFFFu;
                const uint32_t alpha = next(4) == 0 ? next(256) << 24 : 0xFF000000u;
                row[x] = alpha | q;
            }
        }
        QImage expected = image.copy();
        const ScreenRect box = c.clip.right > c.clip.left ? IntersectScreenRect(c.area, c.clip) : c.area;
        LightEnclosed(expected, box, {lit[0], lit[1]});
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                lighted += expected.pixel(x, y) != image.pixel(x, y);
        {
            QImageCanvas canvas(image);
            if (c.clip.right > c.clip.left)
                canvas.SetClipRect(c.clip);
            canvas.FillEnclosedPixels(lit, c.area);
        }
        int differ = 0;
        for (int y = 0; y < c.height; ++y)
            differ += std::memcmp(image.constScanLine(y), expected.constScanLine(y),
                                  static_cast<size_t>(image.bytesPerLine())) != 0;
        EXPECT_EQ(differ, 0) << c.name;
    }
    EXPECT_GT(lighted, 20);
}
