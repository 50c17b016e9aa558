/*
 * Draws small lists of primitives through a plot context and compares the recorded canvas calls,
 * or in the last test the pixels of a real image, with values worked out by hand. Each fixture
 * drawing builds a list, initialises the plot, sets the view, applies the test's own settings and
 * then draws and flushes. Filter 0x10000 selects the filled pass and 0x10 the outline pass.
 * Colours, view mode and merge mode are global state, so the fixture resets the colour map for
 * each test, and tests that turn merging on turn it off again.
 */
#include "BoardTestEnv.h"
#include "base/ColorMap.h"
#include "board/PlotContext.h"
#include "board/QImageCanvas.h"
#include "formats/PrimitiveList.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using Op = RecordingCanvas::Op;

namespace {

// A plot at one pixel per dot with no offsets: S(x, y) = (trunc(x + 0.5), trunc(y + 0.5)).
class RendererTest : public ::testing::Test {
protected:
    // Expected colours are looked up in the same map while a test runs, so each test starts from
    // its default entries.
    void SetUp() override { ResetColorMap(); }

    // The scale stays at one pixel per dot, so positions can be read straight from the records;
    // penScale changes only PixelsPerDot, which pen widths use. The flush at the end matters
    // because lines may still wait in the polyline buffer, and the canvas would not have recorded
    // them yet.
    void Draw(const std::vector<PlotPrimitive>& records, int32_t filter = 0x10000, double penScale = 1.0) {
        list_ = std::make_unique<PrimitiveList>();
        for (const PlotPrimitive& r : records)
            list_->Append(r);
        plot.Init(0, 0, 0, nullptr, 0, 0, list_.get(), nullptr, nullptr, nullptr);
        ViewState view;
        view.ScaleX = view.ScaleY = 1.0;
        view.PixelsPerDot = penScale;
        view.Canvas = &pass.canvas;
        plot.SetView(view, -1);
        // The test's settings go in after Init and SetView, so neither can overwrite them, and
        // before the drawing that reads them.
        prepare();
        plot.DrawPrimitives(filter);
        PolylineBuffer::FlushContinue();
    }

    RecordingPass pass;
    PlotContext plot;
    // Does nothing by default. A test that sets it keeps it for its later Draw calls too.
    std::function<void()> prepare = [] {};

private:
    std::unique_ptr<PrimitiveList> list_;
};

} // namespace

TEST_F(RendererTest, MarkedPrimitivesAndEmptyListsDrawNothing) {
    PlotPrimitive p = Flash(1, 10, 10, 10, 10);
    p.marked = 1;
    // A marked primitive is left out of the filled pass as well as the outline pass.
    for (int32_t filter : {0x10000, 0x10}) {
        pass.canvas.Clear();
        Draw({p}, filter);
        EXPECT_TRUE(pass.canvas.Calls().empty()) << pass.canvas.Describe();
    }
    LiveViewState.ViewMode = kViewThinLines;
    Draw({});
    EXPECT_TRUE(pass.canvas.Calls().empty());
    EXPECT_EQ(LiveViewState.ViewMode, static_cast<uint32_t>(kViewThinLines));
}

TEST_F(RendererTest, RoundFlashIsADotOfThePenWidthAlsoUnderThinLines) {
    prepare = [] { LiveViewState.ViewMode = kViewThinLines; };
    Draw({Flash(1, 100, 100, 10, 10)}, 0x10000, 0.25);
    ASSERT_EQ(pass.canvas.Calls().size(), 1u) << pass.canvas.Describe();
    const auto& call = pass.canvas.Calls()[0];
    // The pen is 10 dots * 0.25 = 2.5, rounded to 3. Thin-line mode does not reduce it, and the
    // mode must read the same after drawing as before.
    EXPECT_EQ(call.penWidth, 3);
    EXPECT_EQ(call.penColor, FlashColours[0]);
    EXPECT_EQ(call.points, (std::vector<ScreenPoint>{{100, 100}, {100, 100}}));
    EXPECT_EQ(LiveViewState.ViewMode, static_cast<uint32_t>(kViewThinLines));
}

TEST_F(RendererTest, ObroundFlashesAndStrokesAreBars) {
    Draw({Flash(2, 100, 100, 30, 10), Flash(2, 200, 100, 10, 30), Stroke(2, 0, 0, 50, 0, 10, 6)});
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 3u) << pass.canvas.Describe();
    // An obround is a line with round ends: for 30 x 10 the line runs (30 - 10) / 2 = 10 dots to
    // each side of the centre, and the pen of 10 adds the caps. The upright one runs along y in
    // the same way.
    EXPECT_EQ(calls[0].points, (std::vector<ScreenPoint>{{90, 100}, {110, 100}}));
    EXPECT_EQ(calls[0].penWidth, 10);
    EXPECT_EQ(calls[1].points, (std::vector<ScreenPoint>{{200, 90}, {200, 110}}));
    EXPECT_EQ(calls[2].penWidth, 6);
    EXPECT_EQ(calls[2].penColor, StrokeColours[0]);
}

TEST_F(RendererTest, RoundHoleIsADesktopDotAfterTheFlash) {
    PlotPrimitive p = Flash(1, 50, 50, 20, 20);
    p.holeType = 1;
    p.holeX = 4;
    Draw({p});
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u) << pass.canvas.Describe();
    EXPECT_EQ(calls[0].penWidth, 20);
    // The hole is not cut out of the pad but painted over it in the desk colour, so it must come
    // after the flash. holeX is its full width, 4 dots.
    EXPECT_EQ(calls[1].penWidth, 4);
    EXPECT_EQ(calls[1].penColor, ColorMapColour("Desktop"));
    EXPECT_EQ(calls[1].points, calls[0].points);
}

TEST_F(RendererTest, RectanglePadsKeepTheirHoles) {
    PlotPrimitive p = Flash(4, 50, 50, 40, 20);
    p.holeType = 1;
    p.holeX = 8;
    Draw({p});
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u) << pass.canvas.Describe();
    // The pad is a polygon here, so its hole must be drawn as a separate dot and can't depend on
    // the round flash's own path.
    EXPECT_EQ(calls[0].op, Op::Polygon);
    EXPECT_EQ(calls[1].penColor, ColorMapColour("Desktop"));
    EXPECT_EQ(calls[1].penWidth, 8);
    EXPECT_EQ(calls[1].points, (std::vector<ScreenPoint>{{50, 50}, {50, 50}}));
}

TEST_F(RendererTest, ClipBoxesThatTouchAreDrawn) {
    struct Case {
        double x;
        bool drawn;
    } const cases[] = {{95, true}, {94, false}};
    for (const Case& c : cases) {
        pass.canvas.Clear();
        prepare = [this] {
            plot.clipEnabled = 1;
            // The box is left, top, right, bottom. A flash 10 wide at x = 95 reaches 95 + 5 = 100
            // and touches the left edge; at 94 it ends at 99 and is skipped.
            plot.clipRect[0] = 100;
            plot.clipRect[1] = 0;
            plot.clipRect[2] = 200;
            plot.clipRect[3] = 200;
        };
        // Outline pass: a 10-dot flash reaches x + 5.
        Draw({Flash(1, c.x, 50, 10, 10)}, 0x10);
        EXPECT_EQ(!pass.canvas.Calls().empty(), c.drawn) << c.x;
    }
    pass.canvas.Clear();
    // The clip settings of the last case still apply, since prepare is kept. This hexagon lies far
    // outside the box and has zero sizes, its extent being in radius, and it is expected to be
    // drawn all the same.
    PlotPrimitive far = Flash(6, 5000, 5000, 0, 0);
    far.radius = 10;
    far.count = 6;
    Draw({far});
    EXPECT_EQ(pass.canvas.Count(Op::Polygon), 1u);
}

TEST_F(RendererTest, RegionArcsAreCutByTheArcPrecision) {
    PlotPrimitive start = Stroke(-1, 0, 0, 1000, 0, 0, 0);
    // This flag opens a new polygon; the records after it carry 1 and add to the same one, so all
    // three end in a single call.
    start.regionFlag = kRegionNewPolygon;
    PlotPrimitive arc{};
    arc.drawType = kDrawArc;
    arc.kind = -1;
    arc.regionFlag = 1;
    arc.x = 0;
    arc.y = 0;
    arc.radius = 1000;
    arc.x1 = 0;
    arc.y1 = M_PI / 2;
    arc.arcDirection = 1;
    // The tiny arc must add no points: the edge's 2 and the large arc's 448 already make up the
    // expected 450.
    PlotPrimitive tiny = arc;
    tiny.radius = 0.1;
    Draw({start, arc, tiny});
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 1u) << pass.canvas.Describe();
    // Two points of the straight edge, then two points per chord: 224 chords over the sweep.
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 2u + 2u * 224u);
}

TEST_F(RendererTest, RegionsLargerThanTheOldFixedBufferAreFilledWhole) {
    std::vector<PlotPrimitive> records;
    const int32_t edges = 300000;
    for (int32_t i = 0; i < edges; ++i) {
        const double a0 = 2 * M_PI * i / edges;
        const double a1 = 2 * M_PI * (i + 1) / edges;
        PlotPrimitive e = Stroke(-1, 20000 * std::cos(a0), 20000 * std::sin(a0), 20000 * std::cos(a1),
                                 20000 * std::sin(a1), 0, 0);
        // Only the first edge opens the region. Flagging the others too would split it into many
        // polygons.
        e.regionFlag = i == 0 ? kRegionNewPolygon : 1;
        records.push_back(e);
    }
    // The recorder then keeps the number of points without storing all of them, and the number is
    // enough for this check.
    pass.canvas.SetKeepAllPoints(false);
    Draw(records);
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 1u);
    // The first edge gives both of its ends and each later one only its far end: 2 + 299999 =
    // 300001.
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, static_cast<size_t>(edges) + 1);
}

TEST_F(RendererTest, RotatedOutlinesGetAPrivateVertexCopyOfAnySize) {
    const int32_t n = 3000;
    std::vector<double> vertices;
    // The loop runs to n inclusive, so the list ends with its first vertex again and holds one
    // pair more than vertexCount says.
    for (int32_t i = 0; i <= n; ++i) {
        vertices.push_back(100 * std::cos(2 * M_PI * i / n));
        vertices.push_back(100 * std::sin(2 * M_PI * i / n));
    }
    const std::vector<double> stored = vertices;
    PlotPrimitive p = Flash(9, 500, 500, 0, 0);
    // The record only points into the vector, so the vector must stay alive and unchanged in size
    // until the drawing is done.
    p.vertices = vertices.data();
    p.vertexCount = n;
    prepare = [this] {
        plot.rotated = 1;
        plot.rotAngle = 0.3;
        plot.rotCos = std::cos(0.3);
        plot.rotSin = std::sin(0.3);
    };
    Draw({p});
    EXPECT_EQ(vertices, stored); // the stored list is never written
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 1025u); // the outline drawer's first 1024 vertices
}

TEST_F(RendererTest, OutlinePassShowsCentreLinesAndCrosses) {
    PlotPrimitive region = Stroke(-1, 0, 0, 10, 0, 0, 0);
    region.regionFlag = kRegionNewPolygon;
    Draw({Stroke(1, 0, 0, 100, 0, 10, 10), region}, 0x10);
    // Centre line, then a cross at each end: five separate lines, none from the region.
    EXPECT_EQ(pass.canvas.Count(Op::Polyline), 5u) << pass.canvas.Describe();
    EXPECT_EQ(pass.canvas.Calls()[0].penColor, ColorMapColour("Non polygon fill"));
    EXPECT_EQ(pass.canvas.Calls()[1].penColor, ColorMapColour("Gerber vector"));
    // The arm of the cross runs 5 dots each way from (0, 0). Half a pixel is added and the
    // fraction cut off towards zero, so -5 becomes trunc(-4.5) = -4 while 5 becomes trunc(5.5) =
    // 5.
    EXPECT_EQ(pass.canvas.Calls()[1].points, (std::vector<ScreenPoint>{{-4, 0}, {5, 0}}));
}

TEST_F(RendererTest, FlashShapes) {
    PlotPrimitive poly = Flash(6, 0, 0, 0, 0);
    poly.radius = 0.4;
    poly.count = 150;
    // A polygon without corners must be passed over without a call; the single recorded polygon
    // belongs to the first record.
    PlotPrimitive none = poly;
    none.count = 0;
    Draw({poly, none});
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 1u);
    // 150 corners were asked for: the count is limited to 100, and one more point follows.
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 101u);
    EXPECT_EQ(pass.canvas.Calls()[0].penStyle, PenStyle::Clear);
    EXPECT_EQ(pass.canvas.GetPenStyle(), PenStyle::Solid);        // put back afterwards
    for (const ScreenPoint& pt : pass.canvas.Calls()[0].points) { // radius 0.5 about (0.5, 0.5)
        EXPECT_TRUE(pt.x == 0 || pt.x == 1);
        EXPECT_TRUE(pt.y == 0 || pt.y == 1);
    }

    // Moire: rings of radius 45, 25 and 5, then two dark cross-hair bars.
    pass.canvas.Clear();
    PlotPrimitive moire = Flash(8, 0, 0, 0, 0);
    moire.count = 3;
    // The radius field holds the outer diameter here. The first ring's centre line lies at (100 -
    // 10) / 2 = 45, and each next one is ring width plus gap, 10 + 10, further in: 25, then 5.
    moire.radius = 100;
    moire.holeX = 10;
    moire.holeY = 10;
    moire.cornerX[0] = 4;
    moire.cornerY[0] = 120;
    Draw({moire});
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 5u) << pass.canvas.Describe();
    const int radii[] = {45, 25, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].op, Op::Polyline);
        EXPECT_EQ(calls[i].points.front(), (ScreenPoint{radii[i], 0})); // the ring's right-hand end
        EXPECT_EQ(calls[i].penWidth, 10);
    }
    EXPECT_EQ(calls[3].op, Op::Polygon);
    EXPECT_EQ(calls[3].brushColor, FlashColours[0]);

    // Thermal at angle 0: ring, then four cleared gaps along the axes.
    pass.canvas.Clear();
    PlotPrimitive thermal = Flash(5, 0, 0, 0, 0);
    // As with the moire, this is the full outer diameter, so the gaps end 50 dots from the centre.
    // A gap width of 8 puts its edges 4 dots from the axis.
    thermal.radius = 100;
    thermal.holeY = 10;
    thermal.cornerX[0] = 8;
    Draw({thermal});
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 4u) << pass.canvas.Describe();
    // One outer corner of each gap, in drawing order: right, up, left, down, with y growing
    // downwards. Corners may be off by one pixel from rounding, so the check looks for a near
    // point instead of an exact one.
    const ScreenPoint tips[] = {{50, 4}, {4, -50}, {-50, -4}, {-4, 50}};
    int gap = 0;
    for (const auto& call : pass.canvas.Calls()) {
        if (call.op != Op::Polygon)
            continue;
        EXPECT_EQ(call.brushColor, ColorMapColour("Desktop"));
        bool found = false;
        for (const ScreenPoint& pt : call.points)
            found = found || (std::abs(pt.x - tips[gap].x) <= 1 && std::abs(pt.y - tips[gap].y) <= 1);
        EXPECT_TRUE(found) << "gap " << gap;
        ++gap;
    }
}

TEST_F(RendererTest, ClearPolygonsAreXoredInMergeMode) {
    PlotPrimitive poly = Flash(6, 0, 0, 0, 0);
    poly.radius = 20;
    poly.count = 6;
    poly.clear = 1;
    prepare = [] {
        // Merging is switched on before the buffer begins, and both follow SetView because Draw
        // runs prepare after it.
        MergePenMode = 1;
        PolylineBuffer::Begin();
    };
    Draw({poly, Flash(1, 100, 100, 10, 10)});
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u) << pass.canvas.Describe();
    // In merge mode a clear shape can't be painted in the desk colour, as merging only adds bits.
    // It uses the flash colour with XOR, which takes that colour out where it was already drawn.
    EXPECT_EQ(calls[0].rasterOp, RasterOp::Xor);
    EXPECT_EQ(calls[0].brushColor, FlashColours[0]);
    EXPECT_EQ(calls[1].rasterOp, RasterOp::Merge); // the next pen change reselects merging
    MergePenMode = 0;
}

TEST_F(RendererTest, RotatedPlotsTurnQuadsAndArcEnds) {
    PlotPrimitive rect = Flash(4, -300, 100, 20, 10);
    PlotPrimitive arc{};
    arc.drawType = kDrawArc;
    arc.kind = 1;
    arc.sizeX = arc.sizeY = 2;
    arc.x = -200;
    arc.y = 100;
    arc.radius = 50;
    // The angles drop by the quarter turn, so 0 to pi / 2 becomes -pi / 2 to 0 about the turned
    // centre (100, 200).
    arc.x1 = 0;
    arc.y1 = M_PI / 2;
    prepare = [this] { // a quarter turn about (0, 0)
        plot.rotated = 1;
        plot.rotAngle = M_PI / 2;
        plot.rotCos = 0.0;
        plot.rotSin = 1.0;
    };
    Draw({rect, arc});
    ASSERT_EQ(pass.canvas.Count(Op::Polygon), 1u) << pass.canvas.Describe();
    // The 20 x 10 box at (-300, 100) turned to a 10 x 20 box at (100, 300).
    const auto& quad = pass.canvas.Calls()[0].points;
    // Only the extent of the quad is compared, so the test does not depend on which corner is
    // drawn first.
    int32_t minX = 1 << 30, maxX = -(1 << 30), minY = 1 << 30, maxY = -(1 << 30);
    for (const ScreenPoint& p : quad) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_EQ(maxX - minX, 10);
    EXPECT_EQ(maxY - minY, 20);
    EXPECT_EQ((minX + maxX) / 2, 100);
    EXPECT_EQ((minY + maxY) / 2, 300);
    // The arc from (-150, 100) to (-200, 150) about (-200, 100) turns to the arc from (100, 150)
    // to (150, 200) about (100, 200), drawn from its far end.
    const auto& arcCall = pass.canvas.Calls().back();
    ASSERT_EQ(arcCall.op, Op::Polyline);
    EXPECT_EQ(arcCall.points.front(), (ScreenPoint{150, 200}));
    EXPECT_EQ(arcCall.points.back(), (ScreenPoint{100, 150}));
}

TEST(RendererPixels, ClearFlashesXorTheMergedPictureInTransparentMode) {
    ResetColorMap();
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    QImageCanvas canvas(image);
    RecordingPass pass;
    LiveViewState.Canvas = &canvas;
    PlotPrimitive dark = Flash(6, 30, 30, 0, 0);
    dark.radius = 40;
    dark.count = 4;
    // The corners lie 20 dots from the centre, half the radius field, which gives a side of 20 *
    // sqrt(2) = 28.3 and a square from about 16 to 44. The clear one of half that size covers
    // about 23 to 37, so (20, 30) is in the dark square only and (30, 30) in both.
    dark.angle = M_PI / 4; // an axis-parallel square of side 28
    PlotPrimitive clear = dark;
    clear.radius = 20;
    clear.clear = 1;
    PrimitiveList list;
    list.Append(dark);
    list.Append(clear);
    PlotContext plot;
    plot.Init(0, 0, 0, nullptr, 0, 0, &list, nullptr, nullptr, nullptr);
    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = 1.0;
    view.Canvas = &canvas;
    plot.SetView(view, -1);
    MergePenMode = 1;
    // The merge mode must be set before this call. After drawing, the buffer is flushed first and
    // the canvas finished second, so that all shapes are in the image before its pixels are read.
    PolylineBuffer::Begin();
    plot.DrawPrimitives(0x10000);
    PolylineBuffer::FlushContinue();
    MergePenMode = 0;
    canvas.Finish();
    const QRgb flash = QImageCanvas::ToQColor(FlashColours[0]).rgb();
    EXPECT_EQ(image.pixel(20, 30), flash);         // dark only
    // A colour XORed with itself is 0, which is the black this image was filled with, so the desk
    // seems to show through.
    EXPECT_EQ(qRgb(0, 0, 0), image.pixel(30, 30)); // dark XOR the same colour: clear
    EXPECT_EQ(qRgb(0, 0, 0), image.pixel(2, 2));   // untouched desk
}
