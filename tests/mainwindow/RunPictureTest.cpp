// The simulated camera's board picture kept as runs: every part reads back the pixels it was made
// of, and a camera's scaled view of a part is the view of the whole picture.
#include "mainwindow/RunPicture.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

namespace {

// A board-like picture: a desk colour, a board rectangle, pads and a diagonal trace, with runs
// that reach both edges and single pixels.
QImage BoardLike(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(0x202020);
    QPainter p(&image);
    p.fillRect(QRect(5, 4, w - 12, h - 9), QColor(0x1c4e2a));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd0a040));
    for (int x = 8; x < w - 8; x += 9)
        p.drawEllipse(QPoint(x, h / 2), 3, 3);
    p.setPen(QPen(QColor(0xd0a040), 2));
    p.drawLine(0, 0, w - 1, h - 1);
    p.end();
    image.setPixel(w - 1, 0, 0xFF123456);
    image.setPixel(0, h - 1, 0xFF654321);
    return image;
}

QImage Noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, 0xFF000000u | random.generate());
    return image;
}

TEST(RunPicture, PartsReadBackTheirPixels) {
    struct Case {
        const char* name;
        QImage image;
        bool runs;
    };
    const Case cases[] = {{"board", BoardLike(97, 41), true}, {"noise", Noise(33, 17), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunPicture picture(c.image);
        EXPECT_EQ(picture.HoldsRuns(), c.runs);
        EXPECT_EQ(picture.Rect(), c.image.rect());
        EXPECT_EQ(picture.Copy(picture.Rect()), c.image);
        const QRect parts[] = {
            {0, 0, 1, 1},   {3, 2, 10, 7},   {c.image.width() - 4, 5, 4, 9},
            {20, 0, 1, 17}, {-5, -3, 12, 8}, {c.image.width() - 3, c.image.height() - 2, 9, 9}};
        for (const QRect& part : parts)
            EXPECT_EQ(picture.Copy(part), c.image.copy(part.intersected(c.image.rect())))
                << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
        EXPECT_TRUE(picture.Copy({c.image.width(), 0, 3, 3}).isNull());
    }
    EXPECT_LT(RunPicture(BoardLike(400, 300)).Bytes(), BoardLike(400, 300).sizeInBytes() / 4);
    EXPECT_TRUE(RunPicture(QImage()).IsNull());
}

// The camera draws a grown part of the picture with the source moved by the part's corner: the
// scaled pixels must be those of drawing the whole picture, at zooms in and out and fractional
// source rectangles.
TEST(RunPicture, ScaledPartDrawsAsTheWholePicture) {
    const QImage whole = BoardLike(300, 200);
    const RunPicture picture(whole);
    const double scales[] = {0.37, 1.0, 1.6, 3.25, 7.9};
    const QRectF sources[] = {
        {10.3, 7.6, 41.2, 30.9}, {0, 0, 300, 200}, {250.75, 150.5, 49.25, 49.5}, {1.01, 2.99, 3.5, 2.2}};
    for (const double s : scales)
        for (const QRectF& source : sources) {
            const QRectF target(3.4, 5.1, source.width() * s, source.height() * s);
            QImage expected(int(target.right()) + 4, int(target.bottom()) + 4, QImage::Format_RGB32);
            expected.fill(0);
            const QImage blank = expected;
            QImage actual = expected;
            {
                QPainter p(&expected);
                p.drawImage(target, whole, source);
            }
            {
                QPainter p(&actual);
                const QRect part = source.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(picture.Rect());
                p.drawImage(target, picture.Copy(part), source.translated(-part.topLeft()));
            }
            EXPECT_NE(expected, blank);
            EXPECT_EQ(actual, expected) << s << " " << source.x() << "," << source.y();
        }
}

} // namespace
