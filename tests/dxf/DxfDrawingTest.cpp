// The shape model: chains from entities, joins, bulges, ellipses, splines, inserts and units.
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfPaint.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>

namespace {

std::unique_ptr<DXF_CClass> Load(const DxfText& t) {
    DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
    EXPECT_TRUE(r.drawing) << r.error;
    return std::move(r.drawing);
}

std::vector<DxfElement> Elements(const DXF_CClass& d, const DxfShape& s) {
    const DxfElementRange r = d.Elements(s);
    return {r.begin(), r.end()};
}

std::vector<std::pair<double, double>> Points(const DXF_CClass& d, const DxfShape& s) {
    std::vector<std::pair<double, double>> out;
    for (const DxfElement& e : d.Elements(s))
        if (e.kind == kDxfVertex)
            out.emplace_back(e.x, e.y);
    return out;
}

using P = std::vector<std::pair<double, double>>;

// How far the curve's points (curve(k / samples), k = 0 .. samples) lie from the polyline at most.
template <typename Curve> double Stray(const P& pts, Curve curve, int samples) {
    double worst = 0;
    for (int k = 0; k <= samples; ++k) {
        const auto [cx, cy] = curve(static_cast<double>(k) / samples);
        double nearest = 1e9;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const double ax = pts[i].first, ay = pts[i].second;
            const double dx = pts[i + 1].first - ax, dy = pts[i + 1].second - ay;
            const double l = dx * dx + dy * dy;
            const double u = l > 0 ? std::clamp(((cx - ax) * dx + (cy - ay) * dy) / l, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, std::hypot(ax + u * dx - cx, ay + u * dy - cy));
        }
        worst = std::max(worst, nearest);
    }
    return worst;
}

DxfText Line(DxfText t, double x1, double y1, double x2, double y2) {
    t.Entity("LINE", "A", {{10, x1}, {20, y1}, {30, 0}, {11, x2}, {21, y2}, {31, 0}});
    return t;
}

} // namespace

TEST(DxfDrawing, LinesContinueAtTheirEndAndJoinLater) {
    DxfText t;
    t.Layer("A");
    t = Line(t, 0, 0, 1, 0); // A1 (0,0) A2 (1,0)
    t = Line(t, 0, 1, 0, 0); // B2 equals A1: continues the chain
    auto d = Load(t);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_EQ(Points(*d, d->Shapes[0]), (P{{1, 0}, {0, 0}, {0, 0}, {0, 1}}));

    DxfText u;
    u.Layer("A");
    u = Line(u, 0, 0, 1, 0);
    u = Line(u, 0, 0, 0, 1); // shares its start with the first line
    d = Load(u);
    ASSERT_EQ(d->Shapes.size(), 2u);
    PrepareDxfShapes(*d);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_FALSE(d->Shapes[0].closed);
}

TEST(DxfDrawing, ATriangleInAnyOrientationEndsAsOneClosedChain) {
    const double tri[3][2] = {{0, 0}, {4, 0}, {2, 3}};
    for (int flip = 0; flip < 8; ++flip) {
        DxfText t;
        t.Layer("A");
        for (int i = 0; i < 3; ++i) {
            const int a = i, b = (i + 1) % 3;
            const bool rev = (flip >> i) & 1;
            t = Line(t, tri[rev ? b : a][0], tri[rev ? b : a][1], tri[rev ? a : b][0], tri[rev ? a : b][1]);
        }
        auto d = Load(t);
        PrepareDxfShapes(*d);
        ASSERT_EQ(d->Shapes.size(), 1u) << flip;
        EXPECT_TRUE(d->Shapes[0].closed) << flip;
    }
}

TEST(DxfDrawing, ClosedLightweightPolylines) {
    DxfText t;
    t.Layer("A");
    // Two vertices, bulges 1 and 1: a circle of radius 0.5.
    t.Entity("LWPOLYLINE", "A", {{90, 2}, {70, 1}, {10, 0}, {20, 0}, {42, 1}, {10, 1}, {20, 0}, {42, 1}});
    // Four vertices without bulges: five vertices, closed.
    t.Entity("LWPOLYLINE", "A",
             {{90, 4}, {70, 1}, {10, 5}, {20, 5}, {10, 6}, {20, 5}, {10, 6}, {20, 6}, {10, 5}, {20, 6}});
    auto d = Load(t);
    PrepareDxfShapes(*d);
    ASSERT_EQ(d->Shapes.size(), 2u);
    ASSERT_EQ(Elements(*d, d->Shapes[0]).size(), 1u);
    EXPECT_EQ(Elements(*d, d->Shapes[0])[0].kind, kDxfCircle);
    EXPECT_DOUBLE_EQ(Elements(*d, d->Shapes[0])[0].radius, 0.5);
    EXPECT_DOUBLE_EQ(Elements(*d, d->Shapes[0])[0].x, 0.5);
    ASSERT_EQ(d->HoleSizes.count(500000), 1u);
    EXPECT_EQ(d->HoleSizes.at(500000).count, 1);
    EXPECT_EQ(Points(*d, d->Shapes[1]), (P{{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}}));
    EXPECT_TRUE(d->Shapes[1].closed);
}

TEST(DxfDrawing, BulgeOfPlusAndMinusOneIsAHalfCircle) {
    struct Case {
        double bulge, start, end;
        bool ccw;
        double midY;
    };
    for (const Case c : {Case{1, 180, 360, true, -1}, Case{-1, 540, 360, false, 1}}) {
        DxfText t;
        t.Layer("A");
        t.Entity("LWPOLYLINE", "A", {{90, 2}, {70, 0}, {10, 0}, {20, 0}, {42, c.bulge}, {10, 2}, {20, 0}});
        auto d = Load(t);
        ASSERT_EQ(d->Shapes.size(), 1u);
        const auto& el = Elements(*d, d->Shapes[0]);
        ASSERT_EQ(el.size(), 3u);
        EXPECT_EQ(el[0].kind, kDxfVertex);
        EXPECT_EQ(el[0].x, 0);
        ASSERT_EQ(el[1].kind, kDxfArc);
        EXPECT_NEAR(el[1].x, 1, 1e-12);
        EXPECT_NEAR(el[1].y, 0, 1e-12);
        EXPECT_NEAR(el[1].radius, 1, 1e-12);
        EXPECT_NEAR(el[1].startAngle, c.start, 1e-9);
        EXPECT_NEAR(el[1].endAngle, c.end, 1e-9);
        EXPECT_EQ(el[1].ccw, c.ccw);
        EXPECT_TRUE(el[1].largeSweep);
        const DxfPoint mid = ArcPoint(el[1], el[1].startAngle + ArcSweepDeg(el[1]) / 2);
        EXPECT_NEAR(mid.y, c.midY, 1e-9);
        EXPECT_EQ(el[2].kind, kDxfVertex);
        EXPECT_EQ(el[2].x, 2);
    }
}

TEST(DxfDrawing, AFullEllipseIsClosedWithFiveHundredSteps) {
    DxfText t;
    t.Layer("A");
    t.Entity("ELLIPSE", "A",
             {{10, 0},
              {20, 0},
              {30, 0},
              {11, 1},
              {21, 0},
              {31, 0},
              {40, 0.5},
              {41, 0},
              {42, 2 * std::numbers::pi}});
    auto d = Load(t);
    PrepareDxfShapes(*d);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_TRUE(d->Shapes[0].closed);
    EXPECT_EQ(Elements(*d, d->Shapes[0]).size(), 502u); // 501 steps to 2 pi plus the first point again
}

TEST(DxfDrawing, APartialEllipseWhoseEndParameterIsBelowItsStartRunsOnPastTheTurn) {
    // Major axis (sqrt 2, sqrt 2), ratio 0.5, from parameter pi/2 to 0: three quarters of the
    // ellipse, the quarter that holds its topmost point left out. ezdxf 0.18 gives its extents
    // (-1.5814852, -1.5814852) to (1.5814852, 1.4142136) (the whole ellipse reaches y 1.5814852)
    // and its flattening runs from (-0.7071068, 0.7071068) to (1.4142136, 1.4142136).
    DxfText t;
    t.Layer("A");
    t.Entity("ELLIPSE", "A",
             {{10, 0},
              {20, 0},
              {30, 0},
              {11, std::numbers::sqrt2},
              {21, std::numbers::sqrt2},
              {31, 0},
              {40, 0.5},
              {41, std::numbers::pi / 2},
              {42, 0}});
    auto d = Load(t);
    PrepareDxfShapes(*d);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_FALSE(d->Shapes[0].closed);
    const auto pts = Points(*d, d->Shapes[0]);
    ASSERT_GE(pts.size(), 2u);
    EXPECT_NEAR(pts.front().first, -0.7071068, 1e-6);
    EXPECT_NEAR(pts.front().second, 0.7071068, 1e-6);
    EXPECT_NEAR(pts.back().first, 1.4142136, 1e-6);
    EXPECT_NEAR(pts.back().second, 1.4142136, 1e-6);
    ASSERT_TRUE(ComputeDrawingExtents(*d));
    // The sides, at the model's sampling (points a chord's length apart).
    EXPECT_NEAR(d->MinX, -1.5814852, 1e-3);
    EXPECT_NEAR(d->MinY, -1.5814852, 1e-3);
    EXPECT_NEAR(d->MaxX, 1.5814852, 1e-3);
    EXPECT_NEAR(d->MaxY, 1.4142136, 1e-6);
}

TEST(DxfDrawing, SplinesFollowTheirCurveWithAtLeastFivePointsPerControlPoint) {
    // Control points (0, 0), (1, 2), (3, 2), (4, 0) with clamped knots (given, or made when the
    // count is wrong) are one cubic Bezier curve. At 20 points its chords stray 0.0025 from it; a
    // mill path must keep within 0.0005 inch.
    auto bezier = [](double t) {
        // P0 is the origin.
        const double b = 3 * (1 - t) * (1 - t) * t, c = 3 * (1 - t) * t * t, e = t * t * t;
        return std::pair<double, double>{b * 1 + c * 3 + e * 4, b * 2 + c * 2};
    };
    P first;
    for (const bool announcedKnots : {true, false}) {
        SCOPED_TRACE(announcedKnots ? "knots given" : "knots made");
        DxfText t;
        t.Layer("A");
        if (announcedKnots)
            t.Entity("SPLINE", "A",
                     {{70, 8}, {71, 3}, {72, 8}, {73, 4}, {74, 0}, {40, 0}, {40, 0}, {40, 0}, {40, 0},
                      {40, 1}, {40, 1}, {40, 1}, {40, 1}, {10, 0}, {20, 0}, {30, 0}, {10, 1}, {20, 2},
                      {30, 0}, {10, 3}, {20, 2}, {30, 0}, {10, 4}, {20, 0}, {30, 0}});
        else
            t.Entity("SPLINE", "A", {{70, 8}, {71, 3}, {72, 3}, {73, 4}, {74, 0}, {40, 0}, {40, 0},
                                     {40, 0}, {10, 0}, {20, 0}, {30, 0}, {10, 1}, {20, 2}, {30, 0},
                                     {10, 3}, {20, 2}, {30, 0}, {10, 4}, {20, 0}, {30, 0}});
        auto d = Load(t);
        ASSERT_EQ(d->Shapes.size(), 1u);
        const P pts = Points(*d, d->Shapes[0]);
        ASSERT_GE(pts.size(), 20u);
        EXPECT_NEAR(pts.front().first, 0, 1e-12);
        EXPECT_NEAR(pts.back().first, 4, 1e-12);
        EXPECT_NEAR(pts.back().second, 0, 1e-12);
        // The curve, found finely, lies within 0.0005 of the polyline.
        const double worst = Stray(pts, bezier, 2000);
        EXPECT_LT(worst, 0.0005);
        // Points in the same places however the knots came.
        if (announcedKnots)
            first = pts;
        else
            EXPECT_EQ(pts, first);
    }
}

TEST(DxfDrawing, SplinesAreTheCurveOfTheirWeightsAndKnots) {
    // A quarter circle as a rational quadratic: every point lies on the unit circle.
    DxfText rational;
    rational.Layer("A");
    rational.Entity("SPLINE", "A",
                    {{70, 12},
                     {71, 2},
                     {72, 6},
                     {73, 3},
                     {74, 0},
                     {40, 0},
                     {40, 0},
                     {40, 0},
                     {40, 1},
                     {40, 1},
                     {40, 1},
                     {10, 1},
                     {20, 0},
                     {30, 0},
                     {41, 1},
                     {10, 1},
                     {20, 1},
                     {30, 0},
                     {41, std::sqrt(0.5)},
                     {10, 0},
                     {20, 1},
                     {30, 0},
                     {41, 1}});
    auto d = Load(rational);
    ASSERT_EQ(d->Shapes.size(), 1u);
    const P arc = Points(*d, d->Shapes[0]);
    ASSERT_GE(arc.size(), 15u);
    for (const auto& [x, y] : arc)
        EXPECT_NEAR(std::hypot(x, y), 1, 1e-9) << x << " " << y;

    // A closed cubic as written with its first three control points repeated at the end and a
    // uniform (unclamped) knot vector: drawn over the knots between degree and control count, it
    // is a closed round shape within the diamond (1, 0), (0, 1), (-1, 0), (0, -1), reaching 2/3 on
    // each axis.
    DxfText periodic;
    periodic.Layer("A");
    periodic.Entity("SPLINE", "A",
                    {{70, 11}, {71, 3}, {72, 11}, {73, 7}, {74, 0},  {40, 0}, {40, 1}, {40, 2},
                     {40, 3},  {40, 4}, {40, 5},  {40, 6}, {40, 7},  {40, 8}, {40, 9}, {40, 10},
                     {10, 1},  {20, 0}, {10, 0},  {20, 1}, {10, -1}, {20, 0}, {10, 0}, {20, -1},
                     {10, 1},  {20, 0}, {10, 0},  {20, 1}, {10, -1}, {20, 0}});
    d = Load(periodic);
    PrepareDxfShapes(*d);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_TRUE(d->Shapes[0].closed);
    ASSERT_TRUE(ComputeDrawingExtents(*d));
    for (const double v : {d->MaxX, -d->MinX, d->MaxY, -d->MinY}) {
        EXPECT_LE(v, 2.0 / 3 + 1e-9);
        EXPECT_GE(v, 2.0 / 3 - 0.01);
    }
}

TEST(DxfDrawing, InsertsPlaceTurnScaleAndRepeatTheirBlock) {
    struct Case {
        double angle, sx, sy;
        int cols, rows;
        double baseX;
        std::vector<std::pair<double, double>> expected; // where block point (1, 0) lands
    };
    const Case cases[] = {
        {90, 1, 1, 1, 1, 0, {{10, 6}}},
        {0, 2, 1, 1, 1, 0, {{12, 5}}},
        {0, -1, 1, 1, 1, 0, {{9, 5}}},                            // mirrored
        {0, 1, 1, 2, 2, 0, {{11, 5}, {13, 5}, {11, 8}, {13, 8}}}, // columns 2 apart, rows 3
        {0, 1, 1, 1, 1, 1, {{10, 5}}},                            // base point (1, 0) lands on IP
    };
    for (const Case& c : cases) {
        DxfText t;
        t.Layer("A");
        t.BlockBegin("B", c.baseX, 0).BlockEntity("POINT", "A", {{10, 1}, {20, 0}, {30, 0}}).BlockEnd();
        t.Insert("b", "A",
                 {{10, 10},
                  {20, 5},
                  {30, 0},
                  {41, c.sx},
                  {42, c.sy},
                  {50, c.angle},
                  {70, double(c.cols)},
                  {71, double(c.rows)},
                  {44, 2},
                  {45, 3}});
        auto d = Load(t);
        P got;
        for (const DxfShape& s : d->Shapes)
            for (const auto& p : Points(*d, s))
                got.emplace_back(std::round(p.first * 1e9) / 1e9, std::round(p.second * 1e9) / 1e9);
        EXPECT_EQ(got, c.expected) << c.angle << " " << c.sx << " " << c.cols;
        EXPECT_EQ(d->Counts.points, static_cast<int64_t>(c.expected.size()));
    }
}

TEST(DxfDrawing, MirroredInsertsTurnArcsRound) {
    DxfText t;
    t.Layer("A");
    t.BlockBegin("B", 0, 0)
        .BlockEntity("ARC", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 1}, {50, 0}, {51, 90}})
        .BlockEnd();
    t.Insert("B", "A", {{10, 0}, {20, 0}, {30, 0}, {41, -1}, {42, 1}});
    auto d = Load(t);
    ASSERT_EQ(d->Shapes.size(), 1u);
    const DxfElement arc = Elements(*d, d->Shapes[0])[1];
    EXPECT_FALSE(arc.ccw);
    const DxfPoint mid = ArcPoint(arc, arc.startAngle + ArcSweepDeg(arc) / 2);
    EXPECT_NEAR(mid.x, -std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(mid.y, std::sqrt(0.5), 1e-9);
}

TEST(DxfDrawing, UnitFactorFromTheHeader) {
    // -1: the variable is not in the header.
    struct Case {
        int insUnits, measurement;
        double factor;
    };
    const Case cases[] = {
        {4, -1, 1 / 25.4}, {1, -1, 1.0},  {5, -1, 10 / 25.4}, {-1, 1, 1 / 25.4},
        {-1, 0, 1.0},      {-1, -1, 1.0}, {1, 1, 1.0},        {4, 0, 1 / 25.4},
        {0, -1, 1.0},      {0, 0, 1.0},   {0, 1, 1 / 25.4}, // unitless, metric: millimetres
    };
    for (const Case c : cases) {
        DxfText t;
        t.Layer("A");
        if (c.insUnits >= 0)
            t.Header("$INSUNITS", 70, std::to_string(c.insUnits));
        if (c.measurement >= 0)
            t.Header("$MEASUREMENT", 70, std::to_string(c.measurement));
        t = Line(t, 0, 0, 1, 1);
        auto d = Load(t);
        EXPECT_NEAR(GetDxfUnitFactor(*d), c.factor, 1e-15) << c.insUnits << " " << c.measurement;
    }
}

TEST(DxfDrawing, RepeatedLayerNamesGetNewIdsAndTheLastWins) {
    DxfText t;
    t.Layer("A").Layer("B").Layer("A");
    t = Line(t, 0, 0, 1, 1);
    auto d = Load(t);
    ASSERT_EQ(d->Layers.size(), 3u);
    EXPECT_EQ(d->Layers[2].id, 3);
    EXPECT_EQ(Elements(*d, d->Shapes[0])[0].layer, 3);
    EXPECT_EQ(d->Layers[2].count, 2);
}

TEST(DxfDrawing, NothingOrOnePointPaintsNothing) {
    DxfText empty;
    empty.Layer("A");
    auto d = Load(empty);
    EXPECT_FALSE(PaintDxfDrawing(*d, nullptr, 100, 100, {}, {}, {}, {}, false, nullptr));
    DxfText one;
    one.Layer("A");
    one.Entity("POINT", "A", {{10, 3}, {20, 3}, {30, 0}});
    one.Entity("POINT", "A", {{10, 3}, {20, 3}, {30, 0}});
    d = Load(one);
    EXPECT_FALSE(ComputeDrawingExtents(*d));
}

TEST(DxfDrawing, BadEntitiesAreLeftOutAndCounted) {
    DxfText t;
    t.Layer("A");
    t.Entity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 0}});
    t.Entity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, -1}});
    t.Entity("ELLIPSE", "A",
             {{10, 0}, {20, 0}, {30, 0}, {11, 0}, {21, 0}, {31, 0}, {40, 0.5}, {41, 0}, {42, 6}});
    t.Entity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 2}});
    auto d = Load(t);
    EXPECT_EQ(d->SkippedEntities, 3);
    EXPECT_EQ(d->Counts.circles, 1);
    ASSERT_EQ(d->HoleSizes.size(), 1u);
    EXPECT_EQ(d->HoleSizes.begin()->first, RadiusKey(2));
}

TEST(DxfDrawing, BinaryAndMissingFilesFailWithAMessage) {
    const std::string bin = std::string("AutoCAD Binary DXF\r\n\x1a", 22) + std::string(10, '\0');
    DxfLoadResult r = LoadDxfDrawingFromText(bin);
    EXPECT_FALSE(r.drawing);
    EXPECT_NE(r.error.find("Binary DXF"), std::string::npos);
    r = LoadDxfDrawing("/nonexistent/x.dxf");
    EXPECT_FALSE(r.drawing);
    EXPECT_FALSE(r.error.empty());
}

TEST(DxfDrawing, MirroredInsertsKeepPolylineBulgesOnTheirSide) {
    // The half-round square's arc middle (0.5, 1.5) must land where each placement takes it.
    struct Case {
        const char* name;
        double sx, angle, nz;
        double midX, midY;
    };
    const Case cases[] = {
        {"as drawn", 1, 0, 1, 0.5, 1.5},
        {"x scale -1", -1, 0, 1, -0.5, 1.5},
        {"x scale -1, turned 90", -1, 90, 1, -1.5, -0.5},
        {"extrusion -z", 1, 0, -1, -0.5, 1.5},
        {"x scale -1 and extrusion -z", -1, 0, -1, 0.5, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Layer("A");
        t.BlockBegin("P", 0, 0).HalfRoundSquare("A", true).BlockEnd();
        t.Insert(
            "P", "A",
            {{10, 0}, {20, 0}, {30, 0}, {41, c.sx}, {42, 1}, {50, c.angle}, {210, 0}, {220, 0}, {230, c.nz}});
        auto d = Load(t);
        PrepareDxfShapes(*d);
        ASSERT_EQ(d->Shapes.size(), 1u);
        EXPECT_TRUE(d->Shapes[0].closed);
        int arcs = 0;
        for (const DxfElement& e : Elements(*d, d->Shapes[0])) {
            if (e.kind != kDxfArc)
                continue;
            ++arcs;
            EXPECT_NEAR(std::fabs(ArcSweepDeg(e)), 180, 1e-9);
            const DxfPoint mid = ArcPoint(e, e.startAngle + ArcSweepDeg(e) / 2);
            EXPECT_NEAR(mid.x, c.midX, 1e-9);
            EXPECT_NEAR(mid.y, c.midY, 1e-9);
        }
        EXPECT_EQ(arcs, 1);
    }
}

TEST(DxfDrawing, PaperSpaceEntitiesAreLeftOut) {
    // A layout's frame and title block (group 67 = 1) lie beside the model: cut, they would be
    // joined to it and widen the drawing.
    DxfText t;
    t.Layer("A");
    t.BlockBegin("B", 0, 0)
        .BlockEntity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1}, {21, 1}, {31, 0}})
        .BlockEnd();
    t.HalfRoundSquare("A", false);
    t.Entity("LINE", "A", {{67, 1}, {10, 0}, {20, 0}, {30, 0}, {11, 200}, {21, 0}, {31, 0}});
    t.Entity("ARC", "A", {{67, 1}, {10, 0}, {20, 0}, {30, 0}, {40, 90}, {50, 0}, {51, 90}});
    t.Entity("CIRCLE", "A", {{67, 1}, {10, 50}, {20, 50}, {30, 0}, {40, 3}});
    t.Entity("POINT", "A", {{67, 1}, {10, 300}, {20, 0}, {30, 0}});
    t.Entity("ELLIPSE", "A",
             {{67, 1}, {10, 0}, {20, 0}, {30, 0}, {11, 100}, {21, 0}, {31, 0}, {40, 0.5}, {41, 0}, {42, 6}});
    t.Entity("LWPOLYLINE", "A", {{67, 1}, {90, 2}, {70, 0}, {10, 0}, {20, 0}, {10, 0}, {20, 120}});
    t.Entity("LWPOLYLINE", "A",
             {{67, 1}, {90, 2}, {70, 1}, {10, 0}, {20, 0}, {42, 1}, {10, 8}, {20, 0}, {42, 1}});
    t.Entity("POLYLINE", "A", {{67, 1}, {66, 1}, {70, 0}, {10, 0}, {20, 0}, {30, 0}});
    t.Entity("VERTEX", "A", {{67, 1}, {10, 0}, {20, 0}, {30, 0}});
    t.Entity("VERTEX", "A", {{67, 1}, {10, -150}, {20, 0}, {30, 0}});
    t.Entity("SEQEND", "A", {{67, 1}});
    t.Entity("SOLID", "A",
             {{67, 1}, {10, 0}, {20, 0}, {11, 0}, {21, -90}, {12, 5}, {22, 0}, {13, 5}, {23, -90}});
    t.Entity("SPLINE", "A",
             {{67, 1},
              {70, 8},
              {71, 1},
              {72, 4},
              {73, 2},
              {74, 0},
              {40, 0},
              {40, 0},
              {40, 1},
              {40, 1},
              {10, 0},
              {20, 0},
              {30, 0},
              {10, 0},
              {20, 400},
              {30, 0}});
    t.Insert("B", "A", {{67, 1}, {10, 500}, {20, 0}, {30, 0}});
    auto d = Load(t);
    PrepareDxfShapes(*d);
    ASSERT_TRUE(ComputeDrawingExtents(*d));
    EXPECT_EQ(d->Shapes.size(), 1u);
    EXPECT_TRUE(d->HoleSizes.empty());
    EXPECT_NEAR(d->MinX, 0, 1e-9);
    EXPECT_NEAR(d->MaxX, 1, 1e-9);
    EXPECT_NEAR(d->MinY, 0, 1e-9);
    EXPECT_NEAR(d->MaxY, 1.5, 1e-9);
    EXPECT_EQ(d->SkippedReasons["entity in paper space (a layout)"], 11);
}

TEST(DxfDrawing, TwoVertexClosedPolylinesAreCirclesOnlyWhenRound) {
    // From (0, 0) to (2, 0) and back; the outline's lowest and highest y tell its shape.
    struct Case {
        const char* name;
        double b1, b2;
        bool circle;
        double minY, maxY;
    };
    const Case cases[] = {
        {"two half circles", 1, 1, true, -1, 1},
        {"two half circles clockwise", -1, -1, true, -1, 1},
        {"half circle and its diameter (a D)", 1, 0, false, -1, 0},
        {"diameter and half circle clockwise", 0, -1, false, -1, 0},
        {"lens of two flat arcs", 0.5, 0.5, false, -0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Layer("A");
        t.Entity("LWPOLYLINE", "A",
                 {{90, 2}, {70, 1}, {10, 0}, {20, 0}, {42, c.b1}, {10, 2}, {20, 0}, {42, c.b2}});
        auto d = Load(t);
        PrepareDxfShapes(*d);
        ASSERT_EQ(d->Shapes.size(), 1u);
        EXPECT_TRUE(d->Shapes[0].closed);
        EXPECT_EQ(d->HoleSizes.size(), c.circle ? 1u : 0u);
        const std::vector<DxfElement> el = Elements(*d, d->Shapes[0]);
        EXPECT_EQ(el.size() == 1 && el[0].kind == kDxfCircle, c.circle);
        // The outline's extent in y, from points along its arcs.
        double minY = 1e9, maxY = -1e9;
        for (const DxfElement& e : el) {
            const int steps = e.kind == kDxfVertex ? 0 : 64;
            for (int i = 0; i <= steps; ++i) {
                double y = e.y;
                if (e.kind == kDxfArc)
                    y = ArcPoint(e, e.startAngle + ArcSweepDeg(e) * i / steps).y;
                else if (e.kind == kDxfCircle)
                    y = e.y + e.radius * std::sin(i * 2 * std::numbers::pi / steps);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        EXPECT_NEAR(minY, c.minY, 1e-3);
        EXPECT_NEAR(maxY, c.maxY, 1e-3);
    }
}

TEST(DxfDrawing, LayersMissingFromTheTableAreAddedAsTheirEntitiesComeIn) {
    // A drawing of entities alone (no layer table, or one that leaves layers out) is drawn on
    // layers all the same: they are listed, so they can be chosen and cut.
    DxfText t;
    t.Layer("LISTED");
    t.Entity("LINE", "OUTLINE", {{10, 0}, {20, 0}, {30, 0}, {11, 10}, {21, 0}, {31, 0}});
    t.Entity("CIRCLE", "HOLES", {{10, 5}, {20, 5}, {30, 0}, {40, 1}});
    t.Entity("LINE", "OUTLINE", {{10, 0}, {20, 5}, {30, 0}, {11, 10}, {21, 5}, {31, 0}});
    t.Entity("LINE", "LISTED", {{10, 0}, {20, 9}, {30, 0}, {11, 10}, {21, 9}, {31, 0}});
    auto d = Load(t);
    ASSERT_EQ(d->Layers.size(), 3u);
    EXPECT_EQ(d->Layers[0].name, "LISTED");
    EXPECT_EQ(d->Layers[1].name, "OUTLINE");
    EXPECT_EQ(d->Layers[2].name, "HOLES");
    EXPECT_EQ(d->Layers[0].count, 2);
    EXPECT_EQ(d->Layers[1].count, 4);
    EXPECT_EQ(d->Layers[2].count, 1);
    ASSERT_EQ(d->Shapes.size(), 4u);
    EXPECT_EQ(Elements(*d, d->Shapes[0])[0].layer, 2);
    EXPECT_EQ(Elements(*d, d->Shapes[1])[0].layer, 3);
    EXPECT_EQ(Elements(*d, d->Shapes[2])[0].layer, 2);
    EXPECT_EQ(d->HoleSizesByLayer.count(HoleKey(3, RadiusKey(1))), 1u);
}

TEST(DxfDrawing, NestedInsertsFindBlocksDefinedAfterThem) {
    // Blocks come in any order: OUTER holds INNER (turned, and twice in a row) before INNER is
    // defined; MID holds OUTER and comes first of all. Placed, INNER's point (1, 0) lands where the
    // inserts take it.
    DxfText t;
    t.Layer("A");
    t.BlockBegin("MID", 0, 0).BlockEntity("POINT", "A", {{10, 0}, {20, 0}, {30, 0}});
    t.BlockEntity("INSERT", "A", {{10, 100}, {20, 0}, {30, 0}}); // no name yet: replaced below
    t.BlockEnd();
    t.BlockBegin("OUTER", 0, 0);
    t.BlockEntity("INSERT", "A", {{10, 5}, {20, 0}, {30, 0}, {50, 90}, {70, 1}, {71, 2}, {45, 3}});
    t.BlockEnd();
    t.BlockBegin("INNER", 0, 0).BlockEntity("POINT", "A", {{10, 1}, {20, 0}, {30, 0}}).BlockEnd();
    t.Insert("OUTER", "A", {{10, 10}, {20, 10}, {30, 0}});
    t.Insert("MID", "A", {{10, 0}, {20, 50}, {30, 0}});
    std::string text = t.Text();
    // Name the nested inserts' blocks.
    const auto name = [&text](const std::string& at, const std::string& block) {
        const size_t p = text.find("0\nINSERT\n8\nA\n" + at);
        ASSERT_NE(p, std::string::npos);
        text.insert(p + 13, "2\n" + block + "\n");
    };
    name("10\n100\n", "OUTER");
    name("10\n5\n", "INNER");
    DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    P got;
    for (const DxfShape& s : r.drawing->Shapes)
        for (const auto& p : Points(*r.drawing, s))
            got.emplace_back(std::round(p.first * 1e9) / 1e9, std::round(p.second * 1e9) / 1e9);
    // OUTER at (10, 10): INNER at (5, 0) turned 90, rows 3 apart along the turned y axis.
    // MID at (0, 50): its own point, then OUTER at (100, 0).
    EXPECT_EQ(got, (P{{15, 11}, {12, 11}, {0, 50}, {105, 51}, {102, 51}}));
}

TEST(DxfDrawing, BlockEntitiesOnLayerZeroTakeTheLayerOfTheirInsert) {
    // A hole pattern drawn on layer 0 and inserted on HOLES is drilled with HOLES; what the block
    // draws on a layer of its own stays there. Through a block inserted on 0, the outer insert's
    // layer counts.
    DxfText t;
    t.Layer("0").Layer("A").Layer("HOLES").Layer("PADS");
    t.BlockBegin("P", 0, 0)
        .BlockEntity("CIRCLE", "0", {{10, 0}, {20, -3}, {30, 0}, {40, 0.5}})
        .BlockEntity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1}, {21, 1}, {31, 0}})
        .BlockEnd();
    t.BlockBegin("Q", 0, 0).BlockEnd();
    t.Insert("P", "HOLES", {{10, 10}, {20, 0}, {30, 0}});
    std::string text = t.Text();
    // Q holds P inserted on layer 0 at (0, 20); Q is inserted on PADS.
    const size_t q = text.find("0\nENDBLK", text.find("2\nQ\n"));
    text.insert(q, "0\nINSERT\n8\n0\n2\nP\n10\n0\n20\n20\n30\n0\n");
    const size_t e = text.find("0\nENDSEC", text.find("2\nENTITIES"));
    text.insert(e, "0\nINSERT\n8\nPADS\n2\nQ\n10\n0\n20\n0\n30\n0\n");
    DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    const DXF_CClass& d = *r.drawing;
    std::map<std::pair<int, int>, int32_t> layerAt; // (x, y) of the element -> layer id
    for (const DxfShape& s : d.Shapes)
        for (const DxfElement& el : d.Elements(s))
            layerAt[{static_cast<int>(std::lround(el.x)), static_cast<int>(std::lround(el.y))}] = el.layer;
    EXPECT_EQ(layerAt[std::make_pair(10, -3)], 3); // P's circle on HOLES
    EXPECT_EQ(layerAt[std::make_pair(11, 1)], 2);  // P's line stays on A
    EXPECT_EQ(layerAt[std::make_pair(0, 17)], 4);  // through Q: on PADS
    EXPECT_EQ(layerAt[std::make_pair(1, 21)], 2);
    EXPECT_EQ(d.HoleSizesByLayer.count(HoleKey(3, RadiusKey(0.5))), 1u);
    EXPECT_EQ(d.HoleSizesByLayer.count(HoleKey(4, RadiusKey(0.5))), 1u);
    EXPECT_EQ(d.HoleSizesByLayer.count(HoleKey(1, RadiusKey(0.5))), 0u);
    EXPECT_GT(d.Layers[2].count, 0); // HOLES is listed
    EXPECT_GT(d.Layers[3].count, 0);
}

TEST(DxfDrawing, CirclesStretchedByAnInsertFollowTheirEllipse) {
    // A circle of radius 10 inserted with scales 1 and 2 is the ellipse of axes 10 and 20; its
    // points are as close as the points of an ELLIPSE entity of that size.
    DxfText t;
    t.Layer("A");
    t.BlockBegin("C", 0, 0).BlockEntity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 10}}).BlockEnd();
    t.Insert("C", "A", {{10, 0}, {20, 0}, {30, 0}, {41, 1}, {42, 2}});
    auto d = Load(t);
    ASSERT_EQ(d->Shapes.size(), 1u);
    const P pts = Points(*d, d->Shapes[0]);
    ASSERT_GT(pts.size(), 8u);
    const double worst = Stray(
        pts,
        [](double f) {
            const double a = f * 2 * std::numbers::pi;
            return std::pair<double, double>{10 * std::cos(a), 20 * std::sin(a)};
        },
        4000);
    EXPECT_LT(worst, 0.001);
}
