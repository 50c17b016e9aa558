#include "board/QImageCanvas.h"

#include <gtest/gtest.h>

#include <QImage>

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
