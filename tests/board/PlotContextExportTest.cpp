// A plot context's layer written as RS-274X (rotated in its own frame, placed on the desk) and its
// drill layer written as Excellon.
#include "tests/base/TempFolder.h"

#include "base/KeyedArray.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/Gerber.h"
#include "formats/PlotPrimitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {
// Binary mode keeps the file's line ends as written. A file that can't be opened gives an empty
// string, so a later search in it fails instead of the read.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A flash has one position, so both end points get (x, y), which is the centre of the w by h box.
// The remaining fields start at zero.
PlotPrimitive Rectangle(double x, double y, double w, double h) {
    PlotPrimitive p{};
    p.x = p.x1 = x;
    p.y = p.y1 = y;
    p.sizeX = w;
    p.sizeY = h;
    p.drawType = kDrawFlash;
    p.kind = 4;
    return p;
}
} // namespace

TEST(PlotContextExport, RotatedLayerWritesTheTurnedShape) {
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view.RasterDpi = 1000;
    plot.primitives = std::make_unique<PrimitiveList>();
    const PlotPrimitive r = Rectangle(1000, 0, 100, 50);
    plot.primitives->Append(r);
    plot.rotated = 1;
    plot.rotAngle = M_PI / 2;
    // Cosine and sine are stored beside the angle and must agree with it; exact 0 and 1 keep
    // rounding out of the corners.
    plot.rotCos = 0.0;
    plot.rotSin = 1.0;
    const TempFolder dir;
    const fs::path out = dir / "rotated-layer.gbr";
    ASSERT_TRUE(plot.WriteGerberFile(out.string().c_str(), nullptr, 0));
    EXPECT_EQ(plot.gerberWriter.exportMode, 0);
    Gerber g(ReadAll(out), 1000, 0, false, false, false, 0);
    // (1000, 0) turns to (0, -1000) dots: 1 inch up in the file, 50 wide and 100 tall (the
    // reader's bounds add 1.5 dots round a region).
    EXPECT_NEAR(g.minX, -25, 2);
    EXPECT_NEAR(g.maxX, 25, 2);
    EXPECT_NEAR(g.minY, -1050, 2);
    EXPECT_NEAR(g.maxY, -950, 2);
}

TEST(PlotContextExport, BodyInDeskCoordinatesAndDrillFile) {
    PlotContext plot;
    plot.Init(kPlotPlain, 100, 200, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.view.RasterDpi = 1000;
    // The desk height is in inches and turns Y over: dots count downwards, the file upwards. Here
    // X is 1.1 and Y is 8.8, written with five decimals.
    plot.view.DeskHeight = 10;
    plot.primitives = std::make_unique<PrimitiveList>();
    PlotPrimitive flash = Rectangle(1000, 1000, 10, 10);
    flash.kind = 1;
    plot.primitives->Append(flash);
    auto apertures = NewGerberApertureList();
    ASSERT_EQ(plot.WriteGerberBody(apertures.get(), 0), 1);
    // X = (1000 + 100) / 1000, Y = 10 - (1000 + 200) / 1000.
    EXPECT_NE(plot.gerberWriter.body.find("X110000Y880000D03*"), std::string::npos) << plot.gerberWriter.body;
    EXPECT_EQ(apertures->Count(), 1);
    plot.ResetGerberWriter();
    EXPECT_TRUE(plot.gerberWriter.body.empty());

    const TempFolder dir;
    const fs::path drill = dir / "plot-drill.drl";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // reader opens it.
    std::ofstream(drill, std::ios::binary)
        << "M48\r\nINCH,TZ\r\nT01C0.0300\r\n%\r\nT01\r\nX10000Y20000\r\nM30\r\n";
    ExcellonReader reader;
    reader.Init(drill.string(), 0);
    ASSERT_TRUE(reader.LoadStrict());
    plot.drill = &reader;
    const fs::path out = dir / "plot-drill-written.drl";
    // The last argument of 1 mirrors X: the hole read at (1, 2) inches is written at (-1, 2).
    ASSERT_TRUE(plot.WriteExcellonFile(out.string().c_str(), nullptr, 1));
    EXPECT_NE(ReadAll(out).find("X-1.00000Y2.00000"), std::string::npos);
    EXPECT_EQ(plot.gerberWriter.mirrorFlags, 0);
    // The reader is destroyed before the plot, so the pointer is dropped while its target still
    // exists.
    plot.drill = nullptr;
}
