// The fill pass of real Gerber layers, drawn at one pixel per dot with copper white on black,
// against gerbv's PNG export of the same file over the same pixel window.
#include "BoardTestEnv.h"
#include "board/ColorMap.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/GerberRaster.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int32_t kLargestSide = 2000; // gerbv's export is slow beyond this; the dpi is lowered
// gerbv snaps flashes to whole pixels when it writes pictures (odd pixel sizes lose a pixel,
// centres move to the pixel grid), while the layer engine keeps exact sizes; so whole pad edges
// may differ by a pixel. Pixels off by more than a pixel from an edge are real faults.
constexpr double kMaxDifferingShare = 0.06;
constexpr double kMaxAwayFromEdgeShare = 0.002;

const char* GerbvProgram() {
    return access("/usr/bin/gerbv", X_OK) == 0 ? "/usr/bin/gerbv" : nullptr;
}

bool RunQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &io, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&io);
    int status = 0;
    return started && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Inch(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// A loaded layer and its window: pixel = dot + shift.
struct Layer {
    GerberRaster raster;
    MonoRows rows;
    double dpi = 0;
};

bool LoadLayer(const std::string& path, Layer& layer) {
    // Parsed first to learn the size, so large boards are not rasterised at 1000 dpi for nothing.
    double dpi = 1000.0;
    layer.raster.Init(path, false);
    if (!layer.raster.Load(dpi, 0, false, false, 0))
        return false;
    const Gerber* g = layer.raster.GetGerber();
    const double side =
        std::max(g->maxX - g->minX, g->maxY - g->minY) + 2 * GerberRaster::kMarginInch * dpi + 36;
    if (side > kLargestSide)
        dpi = std::floor(dpi * kLargestSide / (side + 64.0));
    layer.raster.Init(path, false);
    layer.dpi = dpi;
    return layer.raster.LoadAndRender(dpi, 0, &layer.rows, false, false, 0) &&
           std::max(layer.rows.width, layer.rows.height) <= kLargestSide;
}

// Our fill pass into a black image of the raster's size.
QImage DrawFillPass(Layer& layer) {
    QImage image(layer.rows.width, layer.rows.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QImageCanvas canvas(image);
    RecordingPass pass; // restores the live view afterwards
    LiveViewState.Canvas = &canvas;
    LiveViewState.RasterDpi = layer.dpi;
    ResetColorMap();
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, nullptr, layer.raster.originShiftX, layer.raster.originShiftY,
              &layer.raster.GetGerber()->Primitives(), nullptr, nullptr, nullptr);
    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
    view.RasterDpi = layer.dpi;
    view.Canvas = &canvas;
    plot.SetView(view, -1);
    StrokeColours[0] = FlashColours[0] = 0xFFFFFF;
    // gerbv's window starts at a whole pixel: ours is moved to the same grid.
    plot.screenOffsetX += std::round(layer.raster.originShiftX) - layer.raster.originShiftX;
    plot.screenOffsetY += std::round(layer.raster.originShiftY) - layer.raster.originShiftY;
    PolylineBuffer::Begin();
    plot.DrawPrimitives(0x10000);
    PolylineBuffer::FlushContinue();
    canvas.Finish();
    ResetColorMap();
    return image;
}

QImage GerbvPicture(const std::string& path, const Layer& layer) {
    const fs::path out = fs::temp_directory_path() / ("vk-board-gerbv-" + std::to_string(getpid()) + ".png");
    const double ox = -std::round(layer.raster.originShiftX) / layer.dpi;
    const double oy = (std::round(layer.raster.originShiftY) - layer.rows.height) / layer.dpi;
    QImage picture;
    if (RunQuietly({GerbvProgram(), "-x", "png", "-D", Inch(layer.dpi), "-w",
                    std::to_string(layer.rows.width) + "x" + std::to_string(layer.rows.height), "-O",
                    Inch(ox) + "x" + Inch(oy), "-B", "0", "-b", "#000000", "-f", "#FFFFFFFF", "-o",
                    out.string(), path}))
        picture.load(QString::fromStdString(out.string()));
    fs::remove(out);
    return picture.convertToFormat(QImage::Format_RGB32);
}

struct Difference {
    int64_t copper = 0;       // pixels gerbv draws
    int64_t differing = 0;    // pixels only one side draws
    int64_t awayFromEdge = 0; // differing pixels with no agreeing gerbv pixel next to them
};

// Compared at the best whole-pixel alignment (the two place pixel centres differently).
Difference Compare(const QImage& ours, const QImage& theirs) {
    const int w = ours.width();
    const int h = ours.height();
    auto lit = [](const QImage& img, int x, int y) {
        return x >= 0 && y >= 0 && x < img.width() && y < img.height() && qGray(img.pixel(x, y)) > 127;
    };
    std::vector<uint8_t> mine(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mine[static_cast<size_t>(y) * w + x] = lit(ours, x, y);
    std::vector<uint8_t> ref(static_cast<size_t>(w + 2) * (h + 2));
    for (int y = -1; y <= h; ++y)
        for (int x = -1; x <= w; ++x)
            ref[static_cast<size_t>(y + 1) * (w + 2) + x + 1] = lit(theirs, x, y);
    auto refAt = [&](int x, int y) {
        return x >= -1 && y >= -1 && x <= w && y <= h && ref[static_cast<size_t>(y + 1) * (w + 2) + x + 1];
    };
    int bestDx = 0, bestDy = 0;
    int64_t best = -1;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int64_t n = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    n += mine[static_cast<size_t>(y) * w + x] != refAt(x + dx, y + dy);
            if (best < 0 || n < best) {
                best = n;
                bestDx = dx;
                bestDy = dy;
            }
        }
    Difference d;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool a = mine[static_cast<size_t>(y) * w + x];
            const bool b = refAt(x + bestDx, y + bestDy);
            d.copper += b;
            if (a == b)
                continue;
            ++d.differing;
            bool edge = false;
            for (int ny = -1; ny <= 1 && !edge; ++ny)
                for (int nx = -1; nx <= 1 && !edge; ++nx)
                    edge = refAt(x + nx + bestDx, y + ny + bestDy) == a;
            d.awayFromEdge += edge ? 0 : 1;
        }
    return d;
}

bool LooksLikeGerber(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const known[] = {".gbr", ".gtl", ".gbl", ".gts", ".gbs", ".gto",
                                        ".gbo", ".gtp", ".gbp", ".gko", ".gm1", ".gml",
                                        ".gbx", ".pho", ".art", ".gp1", ".ger", ".274"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return ext == k; });
}

// edgeShare: also bound the share of differing pixels (the sample of representative layers; silk
// screens of thin strokes drawn at low resolution are nearly all edge).
void CheckLayer(const std::string& path, bool edgeShare) {
    SCOPED_TRACE(path);
    Layer layer;
    if (!LoadLayer(path, layer) || !layer.raster.IsPositiveImage())
        return; // not a layer the raster takes, or a negative image (drawn by another pass)
    const QImage ours = DrawFillPass(layer);
    const QImage theirs = GerbvPicture(path, layer);
    if (theirs.isNull() || theirs.size() != ours.size())
        return; // gerbv cannot export this window
    const Difference d = Compare(ours, theirs);
    if (const char* dump = std::getenv("VK_BOARD_DUMP")) { // a folder for the pictures
        const std::string stem = std::string(dump) + "/" + fs::path(path).filename().string();
        ours.save(QString::fromStdString(stem + "-ours.png"));
        theirs.save(QString::fromStdString(stem + "-gerbv.png"));
        QImage both = ours.copy(); // red: ours only, green: gerbv only, grey: both
        for (int y = 0; y < both.height(); ++y)
            for (int x = 0; x < both.width(); ++x) {
                const bool a = qGray(ours.pixel(x, y)) > 127;
                const bool b = qGray(theirs.pixel(x, y)) > 127;
                both.setPixel(x, y,
                              a == b ? (a ? qRgb(90, 90, 90) : qRgb(0, 0, 0))
                                     : (a ? qRgb(255, 0, 0) : qRgb(0, 255, 0)));
            }
        both.save(QString::fromStdString(stem + "-diff.png"));
    }
    std::printf("%s: %d dpi, %lld of %lld copper pixels differ (%.3f %%), %lld away from an edge\n",
                path.c_str(), static_cast<int>(layer.dpi), static_cast<long long>(d.differing),
                static_cast<long long>(d.copper), d.copper ? 100.0 * d.differing / d.copper : 0.0,
                static_cast<long long>(d.awayFromEdge));
    std::fflush(stdout);
    if (edgeShare) {
        EXPECT_LE(d.differing, static_cast<int64_t>(kMaxDifferingShare * d.copper));
    }
    EXPECT_LE(d.awayFromEdge, static_cast<int64_t>(kMaxAwayFromEdgeShare * d.copper));
}

class GerberCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        if (GerbvProgram() == nullptr)
            GTEST_SKIP() << "gerbv is not installed";
        if (!fs::is_directory(Root()))
            GTEST_SKIP() << "no Gerber corpus at " << Root();
    }
    static fs::path Root() { return fs::path(VK_CORPUS_DIR) / "gerber"; }
};

} // namespace

TEST_F(GerberCorpus, SampleLayersMatchGerbv) {
    static const char* const sample[] = {
        "gerbv/thermal/dsp.GP1",
        "gerbv/polarity/6_vbat.gbr",
        "gerbv/am-test/am-test.gbx",
        "openpnp/demo-board-v2/Demo_Board_v2.GTL",
        "openpnp/demo-board-v2/Demo_Board_v2.GBS",
    };
    if (const char* one = std::getenv("VK_BOARD_FILE")) { // one file of the caller's choice
        CheckLayer(one, true);
        return;
    }
    for (const char* name : sample)
        if (fs::exists(Root() / name))
            CheckLayer((Root() / name).string(), true);
}

// Every Gerber layer of the corpus's boards; run under the CTest label "corpus-full". The
// "features" folder holds one-feature test files on which gerbv's own reading differs (single
// quadrant arcs beyond 90 degrees, image offsets and knock-outs), so it is left out.
TEST_F(GerberCorpus, DISABLED_EveryLayerMatchesGerbv) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Root()))
        if (entry.is_regular_file() && LooksLikeGerber(entry.path()) &&
            entry.path().string().find("/features/") == std::string::npos)
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        CheckLayer(file, false);
}
