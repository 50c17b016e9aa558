// The preview of a file: drawn at 100 dpi through a view of one pixel per dot it is the layer
// engine's own drawing of the file, and it matches gerbv's picture; drill statistics and the
// fitting arithmetic of thumbnails.
#include "viewer/LayerPreview.h"
#include "GerbvReference.h"
#include "base/ColorMap.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QGuiApplication(argc, argv);
}

constexpr int32_t kThumbnailFlags = 0x10010000;

// The engine's own drawing: a plot of the file's 100-dpi raster at one pixel per dot.
QImage EngineDrawing(const std::string& path, int32_t& w, int32_t& h, double& shiftX, double& shiftY) {
    GerberRaster raster;
    raster.Init(path, false);
    MonoRows rows;
    if (!raster.LoadAndRender(100.0, 0, &rows, false, false, 0))
        return {};
    w = rows.width;
    h = rows.height;
    shiftX = raster.originShiftX;
    shiftY = raster.originShiftY;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    QImageCanvas canvas(image);
    const ViewState saved = LiveViewState;
    ViewState view = LiveViewState;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
    view.DotsPerPixel = 1.0;
    view.RasterDpi = 100.0;
    view.ViewMode = kThumbnailFlags;
    view.ScrollX = view.ScrollY = 0;
    view.OriginX = view.OriginY = 0;
    view.WorldOffsetX = view.WorldOffsetY = 0;
    view.Canvas = &canvas;
    LiveViewState = view;
    PlotContext plot(kPlotRaster, 0, 0, &rows, shiftX, shiftY, &raster.GetGerber()->Primitives(),
                     path.c_str(), nullptr, &raster);
    plot.SetView(view, -1);
    plot.Draw(kThumbnailFlags, nullptr, false, 0);
    canvas.Finish();
    LiveViewState = saved;
    return image;
}

QImage PreviewDrawing(LayerPreview& p, int32_t w, int32_t h, double shiftX, double shiftY) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    QImageCanvas canvas(image);
    ViewState view = LiveViewState;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
    view.DotsPerPixel = 1.0;
    view.RasterDpi = 100.0;
    view.ScrollX = view.ScrollY = 0;
    view.OriginX = view.OriginY = 0;
    view.WorldOffsetX = view.WorldOffsetY = 0;
    const PreviewExtent at{-shiftX, -shiftX + w, -shiftY, -shiftY + h};
    EXPECT_TRUE(p.DrawInView(&canvas, view, nullptr, -1, &at, kThumbnailFlags));
    canvas.Finish();
    return image;
}

// Drawn in the layer palette's colour: anything not black is drawn.
std::vector<uint8_t> DrawnPixels(const QImage& image) {
    std::vector<uint8_t> lit(size_t(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit[size_t(y) * image.width() + x] = (image.pixel(x, y) & 0xFFFFFF) != 0;
    return lit;
}

const char* const kSample[] = {
    "gerbv/thermal/dsp.GP1",
    "openpnp/demo-board-v2/Demo_Board_v2.GTL",
    "tracespace/arduino-uno/arduino-uno.sol",
};

} // namespace

// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

TEST(LayerPreview, DrawsAsTheLayerEngineAndAsGerbv) {
    EnsureApp();
    const fs::path root = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::is_directory(root))
        GTEST_SKIP() << "no corpus";
    const ViewState before = LiveViewState;
    for (const char* name : kSample) {
        const std::string path = (root / name).string();
        if (!fs::exists(path))
            continue;
        SCOPED_TRACE(path);
        int32_t w = 0, h = 0;
        double sx = 0, sy = 0;
        const QImage engine = EngineDrawing(path, w, h, sx, sy);
        ASSERT_FALSE(engine.isNull());
        LayerPreview preview;
        ASSERT_TRUE(preview.LoadGerber(path, 0));
        EXPECT_TRUE(preview.extent.Valid());
        const QImage mine = PreviewDrawing(preview, w, h, sx, sy);
        EXPECT_EQ(mine, engine);
        if (std::getenv("VK_VIEWER_DUMP")) {
            mine.save(QString::fromStdString(std::string(std::getenv("VK_VIEWER_DUMP")) + "/" +
                                             fs::path(path).filename().string() + ".png"));
        }
        // The live view is never left changed by a preview.
        EXPECT_EQ(LiveViewState.ScaleX, before.ScaleX);
        EXPECT_EQ(LiveViewState.Canvas, before.Canvas);
        if (GerbvPath().empty())
            continue;
        const double originX = -std::round(sx) / 100.0, originY = (std::round(sy) - h) / 100.0;
        const std::vector<uint8_t> theirs = GerbvLitPixels(path, 100.0, w, h, originX, originY);
        const std::vector<uint8_t> byArea = GerbvLitPixelsByArea(path, 100.0, w, h, originX, originY);
        if (theirs.empty() || byArea.empty())
            continue;
        const PixelComparison c = ComparePixels(DrawnPixels(mine), theirs, w, h);
        const PixelComparison a = ComparePixels(DrawnPixels(mine), byArea, w, h);
        if (const char* dump = std::getenv("VK_VIEWER_DUMP")) {
            const std::string prefix = std::string(dump) + "/" + fs::path(path).filename().string();
            SaveComparisonPictures(prefix, DrawnPixels(mine), theirs, w, h, c);
            SaveComparisonPictures(prefix + "-by-area", DrawnPixels(mine), byArea, w, h, a);
        }
        // At 100 dpi a pad is a few pixels wide and the two renderers put edges on whole pixels each
        // their own way, so the one-pixel edge band is left out of the overlap.
        const double iou = 1.0 - c.BeyondEdgeFraction(), iouByArea = 1.0 - a.BeyondEdgeFraction();
        std::printf("%s: IoU %.4f (with the edge band %.4f), against gerbv's picture by area %.4f (%.4f)\n",
                    name, iou, 1.0 - c.Fraction(), iouByArea, 1.0 - a.Fraction());
        // gerbv's own 100-dpi picture loses fine-pitch pads and hairlines of about a pixel.
        EXPECT_GE(iou, 0.9);
        EXPECT_GE(iouByArea, 0.98);
    }
}

TEST(LayerPreview, DrillStatisticsAndMissingToolTable) {
    EnsureApp();
    const fs::path dir = fs::temp_directory_path() / ("vk-preview-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "zero.drl").string();
    {
        std::ofstream f(path);
        f << "M48\nINCH\nT1C0\nT2C0\nT3C0\n%\nT1\n";
        for (int i = 0; i < 40; ++i)
            f << "X" << (1000 + i * 100) << "Y01000\n";
        f << "T2\nX1000Y2000\nT3\nX1000Y3000\n";
        f << "M30\n";
    }
    LayerPreview p;
    ASSERT_TRUE(p.LoadDrill(path, nullptr, 0));
    EXPECT_TRUE(p.isDrill);
    EXPECT_TRUE(p.toolTableMissing);
    std::string text;
    EXPECT_TRUE(p.GetStatistics(text));
    EXPECT_EQ(text, "tools: 3, holes: 42");
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QImageCanvas canvas(image);
        EXPECT_TRUE(p.Draw(&canvas, 200, 100, -1, nullptr, kThumbnailFlags));
    }
    // Zero-width extent: nothing drawn and the preview reports itself not loaded.
    PreviewExtent flat{10, 10, 0, 100};
    EXPECT_FALSE(p.Draw(nullptr, 200, 100, -1, &flat, kThumbnailFlags));
    EXPECT_FALSE(p.loaded);
    fs::remove_all(dir);
}

TEST(LayerPreview, EmptyAndUnreadableFilesDoNotLoad) {
    EnsureApp();
    const fs::path dir = fs::temp_directory_path() / ("vk-preview-e-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string empty = (dir / "empty.gbr").string();
    std::ofstream(empty) << "%FSLAX24Y24*%\n%MOIN*%\nM02*\n";
    LayerPreview p;
    EXPECT_FALSE(p.LoadGerber(empty, 0));
    EXPECT_FALSE(p.loaded);
    EXPECT_EQ(p.Raster(), nullptr);
    EXPECT_FALSE(p.LoadDrill(empty, nullptr, 0));
    EXPECT_FALSE(p.LoadPlacement(empty, nullptr, 0, 2));
    std::string text;
    EXPECT_FALSE(p.GetStatistics(text));
    EXPECT_FALSE(p.Draw(nullptr, 10, 10, 0, nullptr, kThumbnailFlags));
    fs::remove_all(dir);
}
