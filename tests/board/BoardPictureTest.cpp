// A whole real board drawn the way the desk view draws it: copper, solder mask and silk screen of
// one corpus board, its drill hits and a few placed components, each layer through the layer draw
// dispatcher onto one QImage in the program's colours. The picture is written into the build
// folder for a person to look at; the test checks that every layer left its colour on it.
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"
#include "formats/PlotPrimitive.h"
#include "pnp/ComponentList.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr int32_t kContent = 0x10000000;

struct GerberLayer {
    const char* file;
    int32_t kind;
    GerberRaster raster;
    MonoRows rows;
    PlotContext plot;
};

} // namespace

TEST(BoardPicture, WholeCorpusBoardInTheProgramsColours) {
    const fs::path gerber = fs::path(VK_CORPUS_DIR) / "gerber/tracespace/arduino-uno";
    const fs::path drillFile = fs::path(VK_CORPUS_DIR) / "drill/tracespace/arduino-uno/arduino-uno.drd";
    if (!fs::is_directory(gerber) || !fs::exists(drillFile))
        GTEST_SKIP() << "no corpus board at " << gerber;
    EnsureGuiApplication(); // fonts for the designators
    ResetColorMap();
    const uint8_t savedTransparent = TransparentGerberMode;
    TransparentGerberMode = 1; // mask and silk merge over the copper as on the desk

    // Copper (a board layer, kind 2), then mask and silk as browser layers with their kind colours.
    GerberLayer layers[] = {{"arduino-uno.cmp", 2, {}, {}, {}},
                            {"arduino-uno.stc", 13, {}, {}, {}},
                            {"arduino-uno.plc", 14, {}, {}, {}}};
    for (GerberLayer& l : layers) {
        l.raster.Init((gerber / l.file).string(), false);
        ASSERT_TRUE(l.raster.LoadAndRender(1000.0, 0, &l.rows, false, false, 0)) << l.file;
    }
    // All layers share the copper's shift, so the board's own coordinates line up.
    const double shiftX = layers[0].raster.originShiftX;
    const double shiftY = layers[0].raster.originShiftY;
    const int32_t boardW = layers[0].rows.width;
    const int32_t boardH = layers[0].rows.height;

    constexpr int kWidth = 1600;
    const double scale = static_cast<double>(kWidth - 40) / boardW;
    const int kHeight = static_cast<int>(boardH * scale) + 40;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QImageCanvas canvas(image);
    const ViewState savedLive = LiveViewState;
    LiveViewState = ViewState{};
    LiveViewState.Canvas = &canvas;
    LiveViewState.RasterDpi = 1000;
    canvas.FillRect({0, 0, kWidth, kHeight}, ColorMapColour("Desktop"));

    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = scale;
    view.RasterDpi = 1000;
    view.OriginX = view.OriginY = 20;
    view.RouteToolDots = 8;
    view.ViewMode = kViewFirstPrimitivePass | kViewDrillCentres;
    view.Canvas = &canvas;

    std::set<uint32_t> layerColours;
    for (GerberLayer& l : layers) {
        l.plot.Init(kPlotRaster, 0, 0, nullptr, shiftX, shiftY, &l.raster.GetGerber()->Primitives(), l.file,
                    nullptr, nullptr);
        l.plot.SetView(view, l.kind);
        layerColours.insert(FlashColours[0]);
        l.plot.Draw(kContent | 0x10, nullptr, true, 0);
    }

    ExcellonReader drill;
    drill.Init(drillFile.string(), 0);
    ASSERT_TRUE(drill.Load());
    PlotContext drillPlot;
    drillPlot.Init(kPlotRaster, 0, 0, nullptr, shiftX, shiftY, nullptr, nullptr, nullptr, nullptr);
    drillPlot.drill = &drill;
    drillPlot.SetView(view, 3);
    drillPlot.Draw(kContent, nullptr, false, 0);

    // Components on the first flashed pads of the copper, in inch with Y as the lists keep it.
    ComponentListReader list("placement.csv", 0, 0);
    const PrimitiveList& prims = layers[0].raster.GetGerber()->Primitives();
    const char* const names[] = {"U1", "R12", "C3", "D4", "Q5"};
    std::vector<PlotPrimitive> flashes;
    PlotPrimitive p;
    for (int32_t i = 0; i < prims.Count(); ++i)
        if (prims.GetAt(i, &p) && p.drawType == kDrawFlash)
            flashes.push_back(p);
    for (size_t k = 0; k < 5 && !flashes.empty(); ++k) {
        const PlotPrimitive& f = flashes[k * flashes.size() / 5];
        ComponentRecord r{};
        std::strncpy(r.designator, names[k], sizeof r.designator - 1);
        r.midX = r.refX = r.padX = f.x / 1000.0;
        r.midY = r.refY = r.padY = f.y / 1000.0;
        r.sizeX = r.sizeY = 0.08;
        r.layer = 'T';
        r.rotation = static_cast<double>(k) * 45.0;
        list.AddRecord(r);
    }
    list.columnsRead =
        kColumnDesignator | kColumnMidX | kColumnMidY | kColumnAngle | kColumnSizeX | kColumnSizeY;
    ASSERT_GT(list.ComponentCount(), 0);
    ViewSide = 'T';
    BoardViewClientRect = {0, 0, kWidth, kHeight};
    PlotContext pnpPlot;
    pnpPlot.Init(kPlotRaster, 0, 0, nullptr, shiftX, shiftY, nullptr, nullptr, nullptr, nullptr);
    pnpPlot.pnpList = &list;
    ViewState pnpView = view;
    pnpView.PixelsPerDot = 0.5; // texts of 20 pixels
    pnpPlot.SetView(pnpView, 20);
    pnpPlot.Draw(kContent, nullptr, false, 0);
    canvas.Finish();

    const fs::path out = fs::path(VK_TEST_OUTPUT_DIR) / "board_picture.png";
    EXPECT_TRUE(image.save(QString::fromStdString(out.string()))) << out;
    std::printf("board picture: %s\n", out.c_str());
    // A close-up round the second component, where its designator can be read.
    const ScreenPoint at = pnpPlot.World(list.records[1].midX, list.records[1].midY);
    const fs::path closeUp = fs::path(VK_TEST_OUTPUT_DIR) / "board_picture_component.png";
    EXPECT_TRUE(image.copy(at.x - 150, at.y - 100, 300, 200)
                    .scaled(600, 400)
                    .save(QString::fromStdString(closeUp.string())));

    // Each layer left pixels of its own colour (the merge pen may mix where they overlap).
    auto count = [&](uint32_t colour) {
        const QRgb want = QImageCanvas::ToQColor(colour).rgb();
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                n += (row[x] & 0xFFFFFF) == (want & 0xFFFFFF) ? 1 : 0;
        }
        return n;
    };
    for (uint32_t c : layerColours)
        EXPECT_GT(count(c), 100) << std::hex << c;
    EXPECT_GT(count(ColorMapColour("Drill")), 100);
    EXPECT_GT(count(0x0020C6C6), 10); // component centre dots

    LiveViewState = savedLive;
    TransparentGerberMode = savedTransparent;
    PolylineBuffer::Release();
}
