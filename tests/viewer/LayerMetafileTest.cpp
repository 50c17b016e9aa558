// The page recording of layers: what each kind of primitive becomes, regions, mirror, negative.
#include "PrintFixture.h"

#include "viewer/LayerMetafile.h"
#include "viewer/PrintLayers.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Builds plots from a few primitives by hand, records them as a print page and checks the shapes
// that come out. Record is the common path: it opens the recording, renders the plot into it,
// closes it and takes the finished page from the global LastLayerMetafile. Plot sizes are in dots
// of 1/1000 inch and page units are ten times finer, so a pen of 50 dots is expected as 500.
// Mirror and negative are global switches and have to be set before Record runs.
struct Recorded {
    int32_t count = 0;
    std::unique_ptr<LayerMetafile> page;
};

Recorded Record(PlotContext& plot) {
    Recorded r;
    BeginLayerMetafile();
    r.count = RenderPlotToMetafile(plot, 0);
    EndLayerMetafile();
    // Moving the page out hands it to the caller, so a later recording cannot replace the page
    // being checked.
    r.page = std::move(LastLayerMetafile);
    return r;
}

// A points value of 0 means the number of points is not checked, and penWidth is compared for
// unfilled shapes alone, so the 1 given for filled ones has no effect.
struct ShapeCase {
    const char* name;
    std::vector<PlotPrimitive> primitives;
    int32_t count;    // primitives taken
    size_t shapes;    // shapes recorded
    bool filled;      // of the first shape
    size_t points;    // of the first shape
    int32_t penWidth; // of the first shape (polylines)
};

// For an arc, x1 and y1 hold the start and end angles in radians, not an end point; both sizes
// carry the pen width.
PlotPrimitive Arc(double cx, double cy, double r, double a0, double a1, double width) {
    PlotPrimitive p{};
    p.x = cx;
    p.y = cy;
    p.x1 = a0;
    p.y1 = a1;
    p.radius = r;
    p.drawType = kDrawArc;
    p.arcDirection = 2;
    p.kind = 1;
    p.sizeX = p.sizeY = width;
    return p;
}

// The corner count is passed on as given. A request for 250 is expected to be limited to 100
// corners, recorded as 101 points with the closing one.
PlotPrimitive Polygon(int32_t count) {
    PlotPrimitive p = Flash(1000, 1000, 6, 100, 100);
    p.radius = 100;
    p.count = count;
    return p;
}

} // namespace

using LayerMetafileTest = PrintTest;

TEST_F(LayerMetafileTest, PrimitiveKindsBecomeTheShapesOfThePage) {
    PlotPrimitive deleted = Flash(100, 100, 1, 50, 50);
    deleted.marked = 1;
    PlotPrimitive outline = Flash(2000, 2000, 9, 0, 0);
    std::vector<double> vertices;
    // The remainder makes the last step repeat vertex 0 exactly, so 3001 pairs are stored for a
    // vertexCount of 3000 and the outline closes without a rounding gap.
    for (int i = 0; i <= 3000; ++i) {
        const double a = 2 * std::numbers::pi * (i % 3000) / 3000;
        vertices.push_back(500 * std::cos(a));
        vertices.push_back(500 * std::sin(a));
    }
    // The primitive keeps a bare pointer into the vector, so vertices must neither grow nor go
    // away before the last case has been recorded.
    outline.vertices = vertices.data();
    outline.vertexCount = 3000;
    PlotPrimitive holed = Flash(1000, 1000, 1, 100, 100);
    holed.holeType = 1;
    holed.holeX = 40;
    const std::vector<ShapeCase> cases = {
        {"round flash: a dot of its diameter", {Flash(1000, 1000, 1, 50, 50)}, 1, 1, false, 2, 500},
        {"obround 60 x 20: one stroke of width 20", {Flash(500, 500, 2, 60, 20)}, 1, 1, false, 2, 200},
        {"round flash with a hole: dot, then hole dot", {holed}, 1, 2, false, 2, 1000},
        {"stroke: width = the smaller size", {Stroke(0, 0, 1000, 0, 30)}, 1, 1, false, 2, 300},
        {"rectangle flash: a filled quad", {Flash(1000, 1000, 4, 200, 100)}, 1, 1, true, 5, 1},
        {"regular polygon of 250: 100 vertices", {Polygon(250)}, 1, 1, true, 101, 1},
        {"outline of 3000 vertices drawn whole", {outline}, 1, 1, true, 3001, 1},
        {"full-circle arc", {Arc(1000, 1000, 500, 0, 2 * std::numbers::pi, 10)}, 1, 1, false, 0, 100},
        {"tiny arc: 3 chords", {Arc(1000, 1000, 0.1, 0, 1, 10)}, 1, 1, false, 4, 100},
        {"deleted: neither drawn nor counted", {deleted}, 0, 0, false, 0, 0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlotContext plot;
        PreparePlot(plot);
        plot.primitives = std::make_unique<PrimitiveList>();
        for (const PlotPrimitive& p : c.primitives)
            plot.primitives->Append(p);
        const Recorded r = Record(plot);
        EXPECT_EQ(r.count, c.count);
        // A page is expected even when the plot holds nothing but a deleted primitive; it then has
        // no shapes, which is why the case stops before reading the first one.
        ASSERT_TRUE(r.page);
        ASSERT_EQ(r.page->Shapes().size(), c.shapes);
        if (c.shapes == 0)
            continue;
        const MetafileShape& s = r.page->Shapes()[0];
        EXPECT_EQ(s.filled, c.filled);
        if (c.points > 0) {
            EXPECT_EQ(s.points.size(), c.points);
        }
        if (!c.filled) {
            EXPECT_EQ(s.penWidth, c.penWidth);
        }
    }
}

TEST_F(LayerMetafileTest, ObroundAndPointConversionAreInTenThousandthsOfAnInch) {
    PlotContext plot;
    PreparePlot(plot);
    // The stroke of an obround runs between the centres of its round ends: (60 - 20) / 2 = 20 dots
    // to each side of 500, so 480 to 520, or 4800 to 5200 in page units.
    FillPlot(plot, {Flash(500, 500, 2, 60, 20), Flash(500, 500, 2, 20, 60)});
    const Recorded r = Record(plot);
    ASSERT_EQ(r.page->Shapes().size(), 2u);
    // x - 20 .. x + 20 dots; Y up from the desk's bottom (10 inch - 0.5 inch).
    EXPECT_EQ(r.page->Shapes()[0].points[0], QPoint(4800, 95000));
    EXPECT_EQ(r.page->Shapes()[0].points[1], QPoint(5200, 95000));
    EXPECT_EQ(r.page->Shapes()[1].points[0].x(), 5000);
    // The direction of the upright stroke is left open; its length is (60 - 20) x 10 = 400.
    EXPECT_EQ(std::abs(r.page->Shapes()[1].points[1].y() - r.page->Shapes()[1].points[0].y()), 400);
    // Pens count in the bounds.
    EXPECT_EQ(r.page->BoundsLeft(), 4700);
    EXPECT_EQ(r.page->BoundsRight(), 5300);
}

TEST_F(LayerMetafileTest, MirrorNegatesYAndNegativeInvertsColours) {
    PlotContext plot;
    PreparePlot(plot);
    PlotPrimitive clear = Flash(1000, 9000, 1, 10, 10);
    clear.clear = 1;
    // Both flashes lie on the same spot and differ in polarity alone, so the colours below show
    // the inversion: the dark one turns white and the clear one black.
    FillPlot(plot, {Flash(1000, 9000, 1, 10, 10), clear});
    LayerMetafileMirror = true;
    LayerMetafileNegative = true;
    const Recorded r = Record(plot);
    ASSERT_EQ(r.page->Shapes().size(), 2u);
    // 1 inch above the desk's bottom lies at -10000.
    EXPECT_EQ(r.page->Shapes()[0].points[0], QPoint(10000, -10000));
    EXPECT_EQ(r.page->Shapes()[0].colour, 0xFFFFFFu);
    EXPECT_EQ(r.page->Shapes()[1].colour, 0x000000u);
}

TEST_F(LayerMetafileTest, RegionsCloseOnTheirFirstPointOrWhenTheNextPrimitiveComes) {
    struct Case {
        const char* name;
        std::vector<PlotPrimitive> primitives;
        std::vector<size_t> polygonPoints; // filled shapes in order
    };
    // The first edge gives two points and each further edge one more, so four edges make 5 points
    // and two make 3. In the last case the open region comes out before the rectangle flash that
    // ended it, which adds its own 5 points.
    const std::vector<Case> cases = {
        {"closed square filled at once",
         {RegionEdge(0, 0, 100, 0, true), RegionEdge(100, 0, 100, 100, false),
          RegionEdge(100, 100, 0, 100, false), RegionEdge(0, 100, 0, 0, false)},
         {5}},
        {"open contour filled by the next flag-128 segment and at the end",
         {RegionEdge(0, 0, 100, 0, true), RegionEdge(100, 0, 100, 100, false),
          RegionEdge(500, 0, 600, 0, true), RegionEdge(600, 0, 600, 100, false)},
         {3, 3}},
        {"open contour filled by the next single primitive",
         {RegionEdge(0, 0, 100, 0, true), RegionEdge(100, 0, 100, 100, false), Flash(0, 0, 4, 10, 10)},
         {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlotContext plot;
        PreparePlot(plot);
        plot.primitives = std::make_unique<PrimitiveList>();
        for (const PlotPrimitive& p : c.primitives)
            plot.primitives->Append(p);
        const Recorded r = Record(plot);
        std::vector<size_t> filled;
        for (const MetafileShape& s : r.page->Shapes())
            if (s.filled)
                filled.push_back(s.points.size());
        EXPECT_EQ(filled, c.polygonPoints);
    }
}

TEST_F(LayerMetafileTest, ARegionOfMoreThanAQuarterMillionPointsIsFilledWhole) {
    PlotContext plot;
    PreparePlot(plot);
    plot.primitives = std::make_unique<PrimitiveList>();
    const int n = 300000;
    double px = 2000, py = 2000;
    for (int i = 1; i <= n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        // The drift of 0.001 dot a step ends at 300 dots, so the curve finishes at x = 800 and not
        // where it began. With the first point in the middle, at 2000, 2000, the contour does not
        // close early and is filled at the end of the layer with n + 1 points.
        const double x = 2000 + 1500 * std::cos(a - std::numbers::pi) + 0.001 * i;
        const double y = 2000 + 1500 * std::sin(a - std::numbers::pi);
        PlotPrimitive e = RegionEdge(px, py, x, y, i == 1);
        plot.primitives->Append(e);
        px = x;
        py = y;
    }
    const Recorded r = Record(plot);
    ASSERT_EQ(r.page->Shapes().size(), 1u);
    EXPECT_EQ(r.page->Shapes()[0].points.size(), size_t(n) + 1);
}

TEST_F(LayerMetafileTest, ALayerOfDeletedPrimitivesOnlyMakesNoPage) {
    PlotPrimitive p = Flash(100, 100, 1, 50, 50);
    p.marked = 1;
    AddLayer(kLayerGerber, 0, {p});
    // Record would give an empty page for such a plot; building the print pages of the layers
    // leaves it out, so the count is 0.
    EXPECT_EQ(BuildLayerPrintMetafiles(), 0);
}
