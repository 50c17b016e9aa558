/*
 * Checks a plot context from set-up to drawing state: what Init leaves behind, how a one-bit
 * raster is taken over and traced, how SetView derives offsets and colours, and how primitives are
 * turned into drawable form. Init comes first in the tests that trace, set a view or transform
 * primitives; the border tests hand a raster straight to AllocateRaster instead. Expected values
 * are small enough to work out by hand. The stroke and flash colours and the machine mode are
 * globals shared between tests, so the view test sets the mode itself and puts it back at the end.
 */
#include "board/PlotContext.h"
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "base/Memory.h"
#include "board/LayerMapping.h"
#include "formats/GerberRaster.h"
#include "formats/PlotPrimitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PlotContext, InitWithoutBitmapGivesAUsableRecord) {
    PlotContext plot;
    // Init returns null when it is given no bitmap, yet the record is filled in all the same. A
    // null result therefore does not by itself mean that the plot can't be used.
    EXPECT_EQ(plot.Init(0, 5, 7, nullptr, 0, 0, nullptr, "/boards/top.gbr", nullptr, nullptr), nullptr);
    EXPECT_DOUBLE_EQ(plot.rotCos, 1.0);
    ASSERT_NE(plot.outlines, nullptr);
    EXPECT_EQ(plot.outlines->Count(), 0);
    EXPECT_EQ(plot.primitives, nullptr);
    EXPECT_EQ(plot.shortName, "top.gbr");
    EXPECT_EQ(plot.positiveImage, 1);
    EXPECT_DOUBLE_EQ(plot.rubOutStep, 100.0);
}

TEST(PlotContext, TraceBufferFollowsTheRasterSize) {
    struct Case {
        int32_t width, height;
        // 576000 is 32 * (10000 + 8000). The same sum for 100 x 50 would be only 4800, and the
        // expected 0x80000 (524288) shows that small rasters get a floor.
        uint32_t bytes;
    } const cases[] = {{100, 50, 0x80000}, {10000, 8000, 576000}};
    for (const Case& c : cases) {
        MonoRows rows;
        rows.width = c.width;
        rows.height = c.height;
        // Rows are padded to whole 32-bit words: 100 pixels need 16 bytes and 10000 need 1252.
        rows.stride = (c.width + 31) / 32 * 4;
        rows.bits.assign(static_cast<size_t>(rows.stride) * rows.height, 0x5A);
        PlotContext plot;
        ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(plot.tracePointCapacity, c.bytes);
        EXPECT_EQ(plot.rasterBits[0], 0x5A);
        // The visited raster, as large as the raster, waits for a trace.
        EXPECT_EQ(plot.visitedBits, nullptr);
    }
    // The sizes ask for 8 * 10 = 80 bytes and only 40 are there, so taking the raster would read
    // past its end.
    MonoRows shortRows; // fewer bytes than the sizes say: refused
    shortRows.width = 64;
    shortRows.height = 10;
    shortRows.stride = 8;
    shortRows.bits.assign(40, 0);
    PlotContext plot;
    EXPECT_EQ(plot.Init(0, 0, 0, &shortRows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(plot.rasterBits, nullptr);
}

TEST(PlotContext, VisitedRasterIsMadeByTheFirstTrace) {
    // A copper square in the middle of a 64 x 32 raster.
    MonoRows rows;
    rows.width = 64;
    rows.height = 32;
    rows.stride = 8;
    rows.bits.assign(static_cast<size_t>(rows.stride) * rows.height, 0);
    // Byte 3 of a row holds pixels 24 to 31, so the copper spans x 24 to 31 and y 8 to 23. Pixel
    // 23 is the background just left of it and pixel 28 lies inside.
    for (int y = 8; y < 24; ++y)
        rows.bits[static_cast<size_t>(y) * rows.stride + 3] = 0xFF;
    PlotContext plot;
    ASSERT_NE(plot.Init(0, 0, 0, &rows, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(plot.visitedBits, nullptr);
    ASSERT_TRUE(plot.TraceRasterContours());
    ASSERT_NE(plot.visitedBits, nullptr);
    ASSERT_NE(plot.outlines, nullptr);
    EXPECT_GT(plot.outlines->Count(), 0);
    // The trace marked the background ring round the square and nothing inside it.
    EXPECT_TRUE(layer::PixelSet(plot.visitedBits, plot.rasterStride, 23, 16));
    EXPECT_FALSE(layer::PixelSet(plot.visitedBits, plot.rasterStride, 28, 16));
    // A second raster drops the map until the next trace.
    auto* bits = static_cast<uint8_t*>(MemAllocZeroed(static_cast<uint32_t>(rows.bits.size())));
    // The new bits have the size of the old ones, so the map must go because the picture changed,
    // not because its size did.
    ASSERT_TRUE(plot.AllocateRaster(rows.width, rows.height, rows.stride, bits));
    EXPECT_EQ(plot.visitedBits, nullptr);
}

TEST(PlotContext, SmallHelpers) {
    // The correction is the nearest whole number less the value, taken on the magnitude: 2 - 2.3 =
    // -0.3 for either sign. A half rounds away from zero, so -2.5 gives 3 - 2.5 = 0.5.
    EXPECT_NEAR(SubDotCorrection(2.3), -0.3, 1e-9);
    EXPECT_NEAR(SubDotCorrection(-2.3), -0.3, 1e-9);
    EXPECT_NEAR(SubDotCorrection(-2.5), 0.5, 1e-9);
    // Arguments are radius, allowed deviation and upper limit. For radius 10 and deviation 0.1 a
    // chord count of pi / acos(1 - 0.01) = 22.2 is needed, and 24 lies just above it; a limit of
    // 20 cuts that to 20. A circle that is too small gives 0, which callers must expect.
    EXPECT_EQ(CircleSegmentCount(0.1, 0.01, 100), 0);
    EXPECT_EQ(CircleSegmentCount(10, 0.1, 100), 24);
    EXPECT_EQ(CircleSegmentCount(10, 0.1, 20), 20);
    EXPECT_EQ(CircleSegmentCount(1000, 0.1, 499), 224);
    EXPECT_EQ(CircleSegmentCount(0.5, 0.1, 499), 6);
    // The two pairs fix both ends of the accepted range, 9 to 22 inclusive.
    EXPECT_FALSE(IsGerberLayerKind(8));
    EXPECT_TRUE(IsGerberLayerKind(9));
    EXPECT_TRUE(IsGerberLayerKind(22));
    EXPECT_FALSE(IsGerberLayerKind(23));
}

namespace {

// The leftmost pixel is the highest bit of its byte: x = 9 is byte 1, mask 0x40. There is no range
// check, so x may also reach the padding bits past the width, which the border test relies on.
bool Pixel(const PlotContext& plot, int x, int y) {
    return (plot.rasterBits[y * plot.rasterStride + x / 8] & (0x80 >> (x % 8))) != 0;
}

// The bits are cleared by hand before the plot gets them. A failed assertion here leaves only this
// helper, not the test that called it.
void MakeRaster(PlotContext& plot, int32_t width, int32_t height, int32_t stride) {
    auto* bits = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(height * stride)));
    std::fill(bits, bits + height * stride, 0);
    ASSERT_TRUE(plot.AllocateRaster(width, height, stride, bits));
}

} // namespace

TEST(PlotContext, FillRasterBorder) {
    {
        PlotContext plot;
        MakeRaster(plot, 10, 5, 2);
        // A border of 0 still draws a frame one pixel wide, and it follows the true width: bits 10
        // to 15 of each row are padding and stay clear.
        plot.FillRasterBorder(0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool frame = x < 10 && (y == 0 || y == 4 || x == 0 || x == 9);
                EXPECT_EQ(Pixel(plot, x, y), frame) << x << "," << y;
            }
    }
    {
        PlotContext plot;
        MakeRaster(plot, 10, 5, 2);
        // Three rows from the top (0 to 2) and three from the bottom (2 to 4) meet in a raster of
        // five rows, so every bit is set, padding included.
        plot.FillRasterBorder(3);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_TRUE(Pixel(plot, x, y)) << x << "," << y;
    }
    {
        PlotContext plot;
        MakeRaster(plot, 10, 10, 2);
        plot.FillRasterBorder(3);
        for (int y = 3; y <= 6; ++y)
            for (int x = 0; x < 16; ++x) {
                // Between the top and bottom strips the right-hand strip is bits 13 to 15, counted
                // back from the 16 bits of the stride and not from the width of 10.
                const bool set = x <= 2 || x >= 13;
                EXPECT_EQ(Pixel(plot, x, y), set) << x << "," << y;
            }
    }
}

TEST(PlotContext, SetViewOffsetsPaletteAndMirror) {
    RecordingPass pass;
    PlotContext plot;
    plot.Init(0, 5, 7, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ViewState view;
    view.ScaleX = view.ScaleY = 1.0;
    view.ScrollX = 10;
    view.ScrollY = 20;
    view.OriginX = 100;
    view.OriginY = 50;
    view.SideShown = 1;
    MachineModeActive = 0;
    plot.SetView(view, 12);
    // The offset adds origin, scroll, the plot's own position and half a pixel: 100 + 10 + 5 + 0.5
    // across and 50 + 20 + 7 + 0.5 down.
    EXPECT_DOUBLE_EQ(plot.screenOffsetX, 115.5);
    EXPECT_DOUBLE_EQ(plot.screenOffsetY, 77.5);
    EXPECT_EQ(plot.mirrorY, 0);
    EXPECT_EQ(StrokeColours[0], 0x0080DFu);
    EXPECT_EQ(StrokeColours[1], 0x0080DFu);
    EXPECT_EQ(FlashColours[0], 0x0080DFu);
    EXPECT_EQ(FlashColours[1], 0x0080DFu);
    // A palette index of -1 takes the colours from the colour map again, separately for each side
    // and for strokes and flashes; an index such as 12 puts one colour in all four places.
    plot.SetView(view, -1);
    EXPECT_EQ(StrokeColours[0], ColorMapColour("Gerber Top"));
    EXPECT_EQ(FlashColours[1], ColorMapColour("Gerber Bottom Flash"));

    MachineModeActive = 1;
    plot.SetView(view, -1);
    EXPECT_EQ(plot.mirrorY, 1);
    MachineModeActive = 0;

    // An image layer draws at its own scale from the offsets of the unscaled view.
    PlotContext image;
    image.Init(kPlotPlain, 5, 7, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    image.imageScaleMode = 1;
    image.imageScaleX = 2.0;
    // Only the X scale was given, so Y keeps the view's 1.0. Had the offset used the new scale, 5
    // dots would count as 10 and give 120.5.
    image.SetView(view, -1);
    EXPECT_DOUBLE_EQ(image.view.ScaleX, 2.0);
    EXPECT_DOUBLE_EQ(image.view.ScaleY, 1.0);
    EXPECT_DOUBLE_EQ(image.screenOffsetX, 115.5);
}

TEST(PlotPrimitives, TransformExamples) {
    PlotContext plot;
    plot.Init(0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);

    // A rectangle becomes a four-cornered shape of kind 10 whose corners are stored relative to
    // its centre, so half of 20 x 10 gives -10 to 10 and -5 to 5.
    PlotPrimitive rect = Flash(4, 100, 50, 20, 10);
    plot.TransformPrimitive(rect);
    EXPECT_EQ(rect.kind, 10);
    EXPECT_DOUBLE_EQ(rect.x, 100);
    EXPECT_DOUBLE_EQ(rect.y1, 50);
    const double fx[4] = {-10, 10, 10, -10}, fy[4] = {-5, -5, 5, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(rect.cornerX[i], fx[i]);
        EXPECT_DOUBLE_EQ(rect.cornerY[i], fy[i]);
    }

    // A stroked rectangle turns into the box round its whole path: the centre is the middle of (0,
    // 0) to (40, 30), and the half sizes are 20 + 5 and 15 + 5.
    PlotPrimitive stroke = Flash(4, 0, 0, 10, 10);
    stroke.drawType = kDrawLine;
    stroke.x1 = 40;
    stroke.y1 = 30;
    plot.TransformPrimitive(stroke);
    EXPECT_DOUBLE_EQ(stroke.x, 20);
    EXPECT_DOUBLE_EQ(stroke.y, 15);
    const double sx[4] = {-25, 25, 25, -25}, sy[4] = {-20, -20, 20, 20};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(stroke.cornerX[i], sx[i]);
        EXPECT_DOUBLE_EQ(stroke.cornerY[i], sy[i]);
    }

    // The offset is added to the centre and then zeroed, so it can't be counted a second time.
    PlotPrimitive circle = Flash(3, 10, 10, 4, 4);
    circle.offsetX = 3;
    circle.offsetY = 4;
    plot.TransformPrimitive(circle);
    EXPECT_DOUBLE_EQ(circle.x, 13);
    EXPECT_DOUBLE_EQ(circle.y, 14);
    EXPECT_DOUBLE_EQ(circle.offsetX, 0);

    PlotPrimitive outline = Flash(9, 1, 2, 0, 0);
    plot.TransformPrimitive(outline);
    EXPECT_DOUBLE_EQ(outline.x, 1);
    EXPECT_EQ(outline.vertices, nullptr);

    // Rotated a quarter turn about (0, 0): arc centres turn and angles drop by the angle.
    plot.rotated = 1;
    plot.rotAngle = M_PI / 2;
    plot.rotCos = 0.0;
    plot.rotSin = 1.0;
    PlotPrimitive arc{};
    arc.drawType = kDrawArc;
    arc.x = 10;
    arc.y = 0;
    // In an arc record x1 and y1 hold the start and end angles in radians, not a second point.
    arc.x1 = 1.0;
    arc.y1 = 2.0;
    plot.TransformPrimitive(arc);
    EXPECT_NEAR(arc.x, 0, 1e-12);
    EXPECT_NEAR(arc.y, -10, 1e-12);
    EXPECT_NEAR(arc.x1, 1.0 - M_PI / 2, 1e-12);
}

TEST(PlotPrimitives, LineAndCornerHelpers) {
    double a, b, c;
    // The line is a * y + b * x + c = 0, with a belonging to y: x = 5 gives (0, 1, -5) and y = 7
    // gives (1, 0, -7).
    LineThroughPoints(5, 1, 5, 9, a, b, c);
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{0, 1, -5}));
    LineThroughPoints(1, 7, 9, 7, a, b, c);
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1, 0, -7}));
    LineThroughPoints(0, 0, 2, 2, a, b, c);
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1, -1, 0}));
    // A corner needs its middle point to differ from both neighbours; otherwise one of its sides
    // has no direction.
    EXPECT_FALSE(IsProperCorner(0, 0, 0, 0, 5, 5));
    EXPECT_FALSE(IsProperCorner(0, 0, 5, 5, 5, 5));
    EXPECT_TRUE(IsProperCorner(0, 0, 1, 0, 1, 1));
    EXPECT_EQ(CornerDotTerm(0, 0, 1, 0, 1, 1), 0);
    // The term is zero at a right angle and positive at a sharper one: from (1, 0) the sides run
    // (-1, 0) and (-1, 1), whose product is 1.
    EXPECT_GT(CornerDotTerm(0, 0, 1, 0, 0, 1), 0);
    double x = 1, y = 0;
    RotatePointAboutInPlace(x, y, M_PI / 2, 1, 1);
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
}
