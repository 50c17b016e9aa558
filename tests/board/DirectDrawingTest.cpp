// The canvas's direct pixel writing (wide pens, dots, shapes outside the clip) against the same
// drawing through QPainter alone: random strokes and dots on the canvas, and real corpus layers
// drawn through the layer draw dispatcher, fitted and zoomed, with the raster operations the
// layers use.
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Difference {
    int64_t differing = 0;
    int64_t drawn = 0; // pixels that either way changed from the background
};

Difference Compare(const QImage& a, const QImage& b, QRgb background) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            d.differing += ra[x] != rb[x] ? 1 : 0;
            d.drawn += ra[x] != background || rb[x] != background ? 1 : 0;
        }
    }
    return d;
}

// Pixels that differ with all eight neighbours differing too: a feature drawn one way only,
// not a pixel of an edge.
int64_t DifferingBlocks(const QImage& a, const QImage& b) {
    auto differs = [&](int x, int y) { return a.pixel(x, y) != b.pixel(x, y); };
    int64_t blocks = 0;
    for (int y = 1; y + 1 < a.height(); ++y)
        for (int x = 1; x + 1 < a.width(); ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = differs(x + dx, y + dy);
            blocks += all ? 1 : 0;
        }
    return blocks;
}

// One random picture of strokes and dots, drawn with or without the direct path.
QImage RandomStrokes(bool direct, RasterOp op, uint32_t seed) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x30, 0x40));
    QImageCanvas canvas(image);
    canvas.SetDirectDrawing(direct);
    canvas.SetRasterOp(op);
    std::mt19937 random(seed);
    auto coord = [&](int range) { return static_cast<int32_t>(random() % range) - 20; };
    for (int i = 0; i < 400; ++i) {
        canvas.SetPenColor(random() & 0xFFFFFF);
        canvas.SetPenWidth(static_cast<int32_t>(i % 3 == 0 ? random() % 2 : random() % 48));
        if (i % 50 == 0)
            canvas.SetClipRect({coord(200), coord(150), coord(440), coord(340)});
        else if (i % 50 == 25)
            canvas.ClearClip();
        if (i % 7 == 3) { // a filled polygon without outline
            std::vector<ScreenPoint> corners(3 + random() % 6);
            const ScreenPoint at{coord(440), coord(340)};
            for (ScreenPoint& p : corners)
                p = {at.x + coord(100), at.y + coord(100)};
            canvas.SetBrushColor(random() & 0xFFFFFF);
            canvas.SetPenStyle(PenStyle::Clear);
            canvas.Polygon(corners);
            canvas.SetPenStyle(PenStyle::Solid);
            continue;
        }
        std::vector<ScreenPoint> points(1 + random() % 4);
        for (ScreenPoint& p : points)
            p = {coord(440), coord(340)};
        if (points.size() == 1 || i % 5 == 0) { // a dot
            points.resize(2);
            points[1] = points[0];
        }
        canvas.Polyline(points);
    }
    canvas.Finish();
    return image;
}

} // namespace

TEST(DirectDrawing, StrokesAndDotsMatchThePainter) {
    for (const RasterOp op : {RasterOp::Copy, RasterOp::Xor, RasterOp::Merge}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(seed);
            const QImage painter = RandomStrokes(false, op, seed);
            const QImage direct = RandomStrokes(true, op, seed);
            const Difference d = Compare(painter, direct, qRgb(0x20, 0x30, 0x40));
            std::printf("op %d seed %u: %lld of %lld pixels differ\n", static_cast<int>(op), seed,
                        static_cast<long long>(d.differing), static_cast<long long>(d.drawn));
            // Rim pixels only: strokes up to 47 pixels wide, whose round caps the painter flattens.
            EXPECT_LE(d.differing, d.drawn / 100);
            EXPECT_EQ(DifferingBlocks(painter, direct), 0);
        }
    }
}

namespace {

constexpr int32_t kContent = 0x10000000;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// A corpus layer through the dispatcher into a desk image, fitted (zoom 1) or zoomed about the
// centre with the visible window as the clip, opaque or transparent.
QImage DrawLayer(GerberRaster& raster, const MonoRows& rows, bool direct, double zoom, bool transparent) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QImageCanvas canvas(image);
    canvas.SetDirectDrawing(direct);
    RecordingPass pass; // restores the live view afterwards
    LiveViewState.Canvas = &canvas;
    LiveViewState.RasterDpi = 1000;
    ResetColorMap();
    const uint8_t savedTransparent = TransparentGerberMode;
    TransparentGerberMode = transparent ? 1 : 0;
    canvas.FillRect({0, 0, kWidth, kHeight}, ColorMapColour("Desktop"));
    const double scale = zoom * std::min(double(kWidth) / rows.width, double(kHeight) / rows.height);
    ViewState view = ViewAtScale(&canvas, scale);
    view.ViewMode = kViewFirstPrimitivePass;
    view.RouteToolDots = 8;
    view.OriginX = kWidth / 2.0 - rows.width * scale / 2.0;
    view.OriginY = kHeight / 2.0 - rows.height * scale / 2.0;
    const int32_t clip[4] = {static_cast<int32_t>(-view.OriginX / scale),
                             static_cast<int32_t>(-view.OriginY / scale),
                             static_cast<int32_t>((kWidth - view.OriginX) / scale),
                             static_cast<int32_t>((kHeight - view.OriginY) / scale)};
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, raster.originShiftX, raster.originShiftY,
              &raster.GetGerber()->Primitives(), nullptr, nullptr, nullptr);
    plot.SetView(view, 9);
    plot.Draw(kContent | static_cast<int32_t>(view.ViewMode), zoom > 1 ? clip : nullptr, transparent, 0);
    canvas.Finish();
    TransparentGerberMode = savedTransparent;
    ResetColorMap();
    return image;
}

} // namespace

// Direct writing differs from the painter only on edge pixels whose centres lie within a fraction
// of a pixel of a round cap or dot: the painter flattens circles into chords, the direct path
// takes the painter's own dot for dots and caps, and the exact band between them.
TEST(DirectDrawing, CorpusLayersMatchThePainter) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::is_directory(root))
        GTEST_SKIP() << "no Gerber corpus at " << root;
    for (const char* name : kBoardSampleLayers) {
        if (!fs::exists(root / name))
            continue;
        GerberRaster raster;
        MonoRows rows;
        raster.Init((root / name).string(), false);
        ASSERT_TRUE(raster.LoadAndRender(1000.0, 0, &rows, false, false, 0)) << name;
        for (const double zoom : {1.0, 4.0}) {
            for (const bool transparent : {false, true}) {
                SCOPED_TRACE(std::string(name) + (transparent ? " transparent" : " opaque") + " zoom " +
                             std::to_string(zoom));
                const QImage painter = DrawLayer(raster, rows, false, zoom, transparent);
                const QImage direct = DrawLayer(raster, rows, true, zoom, transparent);
                const Difference d = Compare(painter, direct, painter.pixel(0, 0));
                std::printf("%s zoom %.0f %s: %lld of %lld pixels differ\n", name, zoom,
                            transparent ? "transparent" : "opaque", static_cast<long long>(d.differing),
                            static_cast<long long>(d.drawn));
                EXPECT_GT(d.drawn, 0);
                EXPECT_LE(d.differing, d.drawn / 500);
                EXPECT_EQ(DifferingBlocks(painter, direct), 0);
            }
        }
    }
}
