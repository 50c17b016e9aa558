// An image layer's picture on the desk: its dark pixels in the side's flash colour where the traced
// outlines lie, in the filled view only, thin ink kept when the picture is drawn smaller, and the
// screen rotation applied.
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "base/Memory.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>

namespace {

constexpr int32_t kContent = 0x10000000;

// A w x h picture, all light (set bits) but for the dark pixels `dark` marks.
template <class Dark> void FillImagePlot(PlotContext& plot, int32_t w, int32_t h, double scale, Dark dark) {
    const int32_t stride = (w + 31) / 32 * 4;
    auto* bits = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(stride * h)));
    std::memset(bits, 0xFF, static_cast<size_t>(stride * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (dark(x, y))
                bits[y * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, "picture", nullptr, nullptr);
    ASSERT_TRUE(plot.AllocateRaster(w, h, stride, bits));
    plot.mode = kPlotPlain;
    plot.imageScaleMode = 1;
    plot.imageScaleX = plot.imageScaleY = scale;
}

struct Drawn {
    int64_t count = 0;
    QRect box;
};

// The plot drawn on a desk-coloured picture; the pixels of the colour and their bounding box.
Drawn DrawPlot(PlotContext& plot, uint32_t viewMode, uint32_t colour, QImage* out = nullptr) {
    QImage image(400, 300, QImage::Format_RGB32);
    {
        QImageCanvas canvas(image);
        canvas.FillRect({0, 0, image.width(), image.height()}, ColorMapColour("Desktop"));
        ViewState view;
        view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
        view.RasterDpi = 1000;
        view.OriginX = view.OriginY = 20;
        view.ViewMode = viewMode;
        view.Canvas = &canvas;
        Canvas* saved = DrawCanvas;
        DrawCanvas = &canvas;
        plot.SetView(view, -1);
        plot.Draw(kContent | static_cast<int32_t>(viewMode), nullptr, false, 0);
        DrawCanvas = saved;
        canvas.Finish();
    }
    const QColor c = QImageCanvas::ToQColor(colour);
    Drawn d;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == c) {
                ++d.count;
                d.box |= QRect(x, y, 1, 1);
            }
    if (out != nullptr)
        *out = image;
    return d;
}

} // namespace

TEST(ImageLayerDraw, DarkPixelsDrawInTheFlashColourWhereTheOutlinesLie) {
    EnsureGuiApplication();
    ResetColorMap();
    PlotContext plot;
    // A 10 x 10 dark square at (5, 5) of a 40 x 30 picture, twice the desk resolution's size.
    FillImagePlot(plot, 40, 30, 2.0, [](int x, int y) { return x >= 5 && x < 15 && y >= 5 && y < 15; });
    const uint32_t colour = FlashColours[0];
    const Drawn d = DrawPlot(plot, kViewFirstPrimitivePass, colour);
    EXPECT_EQ(d.count, 20 * 20);
    // Pixel (i, j) is centred where the contours put dot (i, j).
    const ScreenPoint first = plot.Place(5, 5), last = plot.Place(14, 14);
    EXPECT_NEAR(d.box.left(), first.x - 1, 1);
    EXPECT_NEAR(d.box.top(), first.y - 1, 1);
    EXPECT_NEAR(d.box.right(), last.x + 1, 1);
    EXPECT_NEAR(d.box.bottom(), last.y + 1, 1);
    // The tool-path view draws the contours only.
    EXPECT_EQ(DrawPlot(plot, 0x6010, colour).count, 0);
}

TEST(ImageLayerDraw, ThinInkSurvivesASmallerPictureAndTheScreenTurns) {
    EnsureGuiApplication();
    ResetColorMap();
    PlotContext plot;
    // One dark column in 800 x 800 pixels drawn at a quarter: still a line of 200 pixels.
    FillImagePlot(plot, 800, 800, 0.25, [](int x, int) { return x == 401; });
    const uint32_t colour = FlashColours[0];
    const Drawn straight = DrawPlot(plot, kViewFirstPrimitivePass, colour);
    EXPECT_NEAR(straight.box.height(), 200, 1);
    EXPECT_LE(straight.box.width(), 2);
    EXPECT_GE(straight.count, 200);
    // Turned half round on a 400 x 300 screen: the same line mirrored through the centre.
    const int32_t savedMode = ScreenRotationMode, savedW = ScreenRotationWidth, savedH = ScreenRotationHeight;
    ScreenRotationMode = 2;
    ScreenRotationWidth = 400;
    ScreenRotationHeight = 300;
    const Drawn turned = DrawPlot(plot, kViewFirstPrimitivePass, colour);
    ScreenRotationMode = savedMode;
    ScreenRotationWidth = savedW;
    ScreenRotationHeight = savedH;
    EXPECT_EQ(turned.count, straight.count);
    EXPECT_NEAR(turned.box.left(), 400 - straight.box.right(), 1);
    EXPECT_NEAR(turned.box.top(), 300 - straight.box.bottom(), 1);
}
