// Hatches, solids and traces as filled outlines, against ezdxf; the kinds the model does not draw,
// named and counted.
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfWriters.h"
#include "tests/dxf/DxfFixtures.h"
#include "tests/gerbv/GerbvReference.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Pairs = std::initializer_list<std::pair<int, double>>;

// A HATCH as CAD programs write it: head, boundary paths (from group 91 on), style, pattern.
std::string Hatch(const std::string& layer, bool solid, Pairs paths, int style = 0, double nz = 1) {
    std::string s = "0\nHATCH\n100\nAcDbEntity\n8\n" + layer +
                    "\n100\nAcDbHatch\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n" + DxfText::Num(nz) +
                    "\n2\n" + (solid ? "SOLID" : "ANSI31") + "\n70\n" + (solid ? "1" : "0") + "\n71\n0\n";
    for (const auto& [code, value] : paths)
        s += std::to_string(code) + "\n" +
             (code >= 60 && code <= 99 ? std::to_string(static_cast<int>(value)) : DxfText::Num(value)) +
             "\n";
    s += "75\n" + std::to_string(style) + "\n76\n1\n";
    if (!solid)
        s += "52\n0\n41\n1\n77\n0\n78\n1\n53\n45\n43\n0\n44\n0\n45\n-0.088\n46\n0.088\n79\n0\n";
    return s + "98\n1\n10\n0\n20\n0\n";
}

// A closed polyline path of corners (x, y, bulge).
std::vector<std::pair<int, double>> PolyPath(std::initializer_list<std::array<double, 3>> corners) {
    std::vector<std::pair<int, double>> p = {
        {92, 3}, {72, 1}, {73, 1}, {93, static_cast<double>(corners.size())}};
    for (const auto& c : corners) {
        p.insert(p.end(), {{10, c[0]}, {20, c[1]}, {42, c[2]}});
    }
    p.push_back({97, 0});
    return p;
}

std::string HatchOf(const std::string& layer, const std::vector<std::vector<std::pair<int, double>>>& paths,
                    int style) {
    std::string s =
        "0\nHATCH\n100\nAcDbEntity\n8\n" + layer +
        "\n100\nAcDbHatch\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n" +
        std::to_string(paths.size()) + "\n";
    for (const auto& path : paths)
        for (const auto& [code, value] : path)
            s += std::to_string(code) + "\n" +
                 (code >= 60 && code <= 99 ? std::to_string(static_cast<int>(value)) : DxfText::Num(value)) +
                 "\n";
    return s + "75\n" + std::to_string(style) + "\n76\n1\n98\n0\n";
}

// ezdxf reads R2000 entities by their subclass markers.
std::string R2000(const DxfText& t) {
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n" + t.Text();
}

struct Shape {
    std::vector<DxfPoint> points;
    double area = 0;
};

Shape MakeShape(std::vector<DxfPoint> pts) {
    Shape sh;
    for (size_t i = 0; i < pts.size(); ++i) {
        const DxfPoint& a = pts[i];
        const DxfPoint& b = pts[(i + 1) % pts.size()];
        sh.area += 0.5 * (b.x * a.y - a.x * b.y);
    }
    sh.area = std::fabs(sh.area);
    sh.points = std::move(pts);
    return sh;
}

// The closed chains on the layer as points, arcs followed a quarter degree at a time.
std::vector<Shape> ShapesOn(const DXF_CClass& d, const std::string& layer) {
    int32_t id = -1;
    for (const DxfLayer& l : d.Layers)
        if (l.name == layer)
            id = l.id;
    std::vector<Shape> out;
    for (const DxfShape& s : d.Shapes) {
        if (!s.closed || d.Elements(s).front().layer != id)
            continue;
        std::vector<DxfPoint> pts;
        for (const DxfElement& e : d.Elements(s)) {
            if (e.kind == kDxfArc) {
                const double sweep = ArcSweepDeg(e);
                const int n = std::max(2, static_cast<int>(std::fabs(sweep) * 4));
                for (int k = 1; k < n; ++k)
                    pts.push_back(ArcPoint(e, e.startAngle + sweep * k / n));
            } else {
                pts.push_back({e.x, e.y, e.z});
            }
        }
        out.push_back(MakeShape(std::move(pts)));
    }
    std::sort(out.begin(), out.end(), [](const Shape& a, const Shape& b) { return a.area < b.area; });
    return out;
}

// The outlines the reference lists on the layer, smallest first.
std::vector<Shape> TheirShapesOn(const QJsonObject& ref, const QString& layer) {
    std::vector<Shape> theirs;
    for (const QJsonValue v : ref["shapes"].toArray()) {
        const QJsonObject o = v.toObject();
        if (o["layer"].toString() != layer)
            continue;
        std::vector<DxfPoint> pts;
        for (const QJsonValue p : o["points"].toArray())
            pts.push_back({p.toArray()[0].toDouble(), p.toArray()[1].toDouble(), 0});
        theirs.push_back(MakeShape(std::move(pts)));
    }
    std::sort(theirs.begin(), theirs.end(), [](const Shape& a, const Shape& b) { return a.area < b.area; });
    return theirs;
}

// How far a point of one outline lies from the other outline at most, either way.
double Apart(const Shape& a, const Shape& b) {
    const auto from = [](const Shape& s, const DxfPoint& p) {
        double nearest = 1e300;
        for (size_t i = 0; i < s.points.size(); ++i) {
            const DxfPoint& u = s.points[i];
            const DxfPoint& v = s.points[(i + 1) % s.points.size()];
            const double dx = v.x - u.x, dy = v.y - u.y, l = dx * dx + dy * dy;
            const double t = l > 0 ? std::clamp(((p.x - u.x) * dx + (p.y - u.y) * dy) / l, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, std::hypot(u.x + t * dx - p.x, u.y + t * dy - p.y));
        }
        return nearest;
    };
    double worst = 0;
    for (const DxfPoint& p : a.points)
        worst = std::max(worst, from(b, p));
    for (const DxfPoint& p : b.points)
        worst = std::max(worst, from(a, p));
    return worst;
}

} // namespace

TEST(DxfHatch, SolidHatchesAreTheFilledShapesEzdxfReads) {
    DxfText t;
    t.Layer("Outline").Layer("Pocket");
    t.Entity(
        "LWPOLYLINE", "Outline",
        {{90, 4}, {70, 1}, {10, 0}, {20, 0}, {10, 240}, {20, 0}, {10, 240}, {20, 40}, {10, 0}, {20, 40}});
    std::string h;
    // A polyline path with a bulged side around a square hole.
    const auto outer = PolyPath({{10, 10, 0}, {30, 10, 0.5}, {30, 20, 0}, {10, 20, 0}});
    const auto hole = PolyPath({{14, 12, 0}, {18, 12, 0}, {18, 16, 0}, {14, 16, 0}});
    h += HatchOf("Pocket", {outer, hole}, 0);
    // A circle given as one arc edge.
    h += Hatch("Pocket", true,
               {{91, 1},
                {92, 1},
                {93, 1},
                {72, 2},
                {10, 50},
                {20, 15},
                {40, 5},
                {50, 0},
                {51, 360},
                {73, 1},
                {97, 0}});
    // Lines, an arc and an elliptic arc; the last line written from its end.
    h += Hatch("Pocket", true,
               {{91, 1},  {92, 1},   {93, 4},  {72, 1},   {10, 60},  {20, 10}, {11, 70}, {21, 10},
                {72, 2},  {10, 70},  {20, 15}, {40, 5},   {50, -90}, {51, 90}, {73, 1},  {72, 1},
                {10, 60}, {20, 20},  {11, 70}, {21, 20},  {72, 3},   {10, 60}, {20, 15}, {11, 0},
                {21, 5},  {40, 0.4}, {50, 0},  {51, 180}, {73, 1},   {97, 0}});
    // Mirrored (extrusion -z) with a clockwise arc, angles written as 360 minus the angle.
    h += Hatch("Pocket", true, {{91, 1},    {92, 1},  {93, 4},    {72, 1},  {10, -100}, {20, 10}, {11, -90},
                                {21, 10},   {72, 2},  {10, -90},  {20, 15}, {40, 5},    {50, 90}, {51, 180},
                                {73, 0},    {72, 1},  {10, -95},  {20, 15}, {11, -100}, {21, 20}, {72, 1},
                                {10, -100}, {20, 20}, {11, -100}, {21, 10}, {97, 0}},
               0, -1);
    // A spline edge closed by a line.
    h += Hatch("Pocket", true,
               {{91, 1},  {92, 1},   {93, 2},   {72, 4},   {94, 3},   {73, 0},   {74, 0},  {95, 8},
                {96, 4},  {40, 0},   {40, 0},   {40, 0},   {40, 0},   {40, 1},   {40, 1},  {40, 1},
                {40, 1},  {10, 110}, {20, 10},  {10, 112}, {20, 18},  {10, 118}, {20, 18}, {10, 120},
                {20, 10}, {72, 1},   {10, 120}, {20, 10},  {11, 110}, {21, 10},  {97, 0}});
    // A slice of an ellipse whose edge ends at 45 degrees, off its parameter of 45.
    h += Hatch("Pocket", true, {{91, 1},   {92, 1},          {93, 3},         {72, 3},   {10, 150}, {20, 15},
                                {11, 0},   {21, 5},          {40, 0.4},       {50, 0},   {51, 45},  {73, 1},
                                {72, 1},   {10, 148.143047}, {20, 16.856953}, {11, 150}, {21, 15},  {72, 1},
                                {10, 150}, {20, 15},         {11, 150},       {21, 20},  {97, 0}});
    // A pattern is not filled.
    h += Hatch("Pocket", false,
               {{91, 1},
                {92, 3},
                {72, 0},
                {73, 1},
                {93, 3},
                {10, 130},
                {20, 10},
                {10, 140},
                {20, 10},
                {10, 135},
                {20, 20},
                {97, 0}});
    t.RawEntities(h);
    // A block's hatch goes with each copy.
    t.BlockBegin("P", 0, 0).BlockEnd();
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/hatches.dxf";
    std::string text = R2000(t);
    // The block holds a hatch of its own.
    const std::string blockEnd = "0\nENDBLK\n";
    text.insert(text.find(blockEnd),
                HatchOf("Pocket", {PolyPath({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}})}, 0));
    const std::string entitiesEnd = "0\nENDSEC\n0\nEOF\n";
    text.insert(text.rfind(entitiesEnd),
                "0\nINSERT\n100\nAcDbEntity\n8\nPocket\n100\nAcDbBlockReference\n2\nP\n10\n"
                "200\n20\n10\n30\n0\n50\n90\n");
    const std::string lw = "0\nLWPOLYLINE\n8\nOutline\n";
    text.replace(text.find(lw), lw.size(), "0\nLWPOLYLINE\n100\nAcDbEntity\n8\nOutline\n100\nAcDbPolyline\n");
    std::ofstream(file) << text;

    DxfLoadResult r = LoadDxfDrawing(file);
    ASSERT_TRUE(r.drawing) << r.error;
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ASSERT_TRUE(ComputeDrawingExtents(d));
    EXPECT_EQ(d.SkippedSummary(),
              std::vector<std::string>{"1 x HATCH with a pattern (only solid hatches are filled)"});
    const std::vector<Shape> ours = ShapesOn(d, "Pocket");
    EXPECT_EQ(ours.size(), 8u);
    // The edge written from its end is turned round, not drawn there and back: the outline of lines,
    // a half circle and half an ellipse (a = 5, b = 2) is as long as they are.
    for (const Shape& s : ours)
        if (std::fabs(s.points.front().x - 60) < 1e-9 && std::fabs(s.points.front().y - 10) < 1e-9) {
            double length = 0;
            for (size_t i = 0; i < s.points.size(); ++i) {
                const DxfPoint &a = s.points[i], &b = s.points[(i + 1) % s.points.size()];
                length += std::hypot(b.x - a.x, b.y - a.y);
            }
            const double halfEllipse = std::numbers::pi * (21 - std::sqrt(17.0 * 11.0)) / 2;
            EXPECT_NEAR(length, 20 + 5 * std::numbers::pi + halfEllipse, 1e-3);
        }

    const std::string line = RunDxfReference({file});
    if (line.empty())
        GTEST_SKIP() << "python3-ezdxf is not installed";
    const QJsonObject ref = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    ASSERT_FALSE(ref.contains("unreadable")) << line;
    EXPECT_EQ(d.Counts.hatches, ref["hatches"].toInteger());
    const std::vector<Shape> theirs = TheirShapesOn(ref, "Pocket");
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(Apart(ours[i], theirs[i]), 1e-3);
    }
    EXPECT_NEAR(d.MinX, ref["minx"].toDouble(), 1e-6);
    EXPECT_NEAR(d.MaxX, ref["maxx"].toDouble(), 1e-6);
    EXPECT_NEAR(d.MinY, ref["miny"].toDouble(), 1e-6);
    EXPECT_NEAR(d.MaxY, ref["maxy"].toDouble(), 1e-6);
}

TEST(DxfSolid, SolidsAndTracesAreTheOutlinesEzdxfReads) {
    // Corners in file order 1, 2, 3, 4; the outline runs 1, 2, 4, 3. Inches, each of its own size.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("S");
    const auto corners = [](double x0, double y0, double w, double h) {
        return std::array<double, 8>{x0, y0, x0 + w, y0, x0, y0 + h, x0 + w, y0 + h};
    };
    const auto solid = [](const std::array<double, 8>& c, double nz = 1) {
        return "0\nSOLID\n8\nS\n10\n" + DxfText::Num(c[0]) + "\n20\n" + DxfText::Num(c[1]) + "\n30\n0\n11\n" +
               DxfText::Num(c[2]) + "\n21\n" + DxfText::Num(c[3]) + "\n31\n0\n12\n" + DxfText::Num(c[4]) +
               "\n22\n" + DxfText::Num(c[5]) + "\n32\n0\n13\n" + DxfText::Num(c[6]) + "\n23\n" +
               DxfText::Num(c[7]) + "\n33\n0\n210\n0\n220\n0\n230\n" + DxfText::Num(nz) + "\n";
    };
    std::string e;
    e += solid(corners(0, 0, 1, 0.5));
    // A trace, the same figure.
    std::string trace = solid(corners(1.5, 0, 1.2, 0.5));
    trace.replace(0, 7, "0\nTRACE");
    e += trace;
    // Three corners: the fourth is the third.
    e += solid({3, 0, 4.5, 0, 3.5, 1, 3.5, 1});
    // A four-sided figure that is no rectangle, mirrored by its own coordinate system.
    e += solid({-5, 1.5, -4, 1.6, -5.2, 2.6, -3.9, 2.4}, -1);
    t.RawEntities(e);
    // In a block, turned and scaled unevenly at its insert.
    t.BlockBegin("B", 0, 0);
    t.RawBlockEntities(solid(corners(0, 0, 0.8, 0.4)));
    t.BlockEnd();
    t.Insert("B", "S", {{10, 1}, {20, 2}, {30, 0}, {41, 1.5}, {42, 0.75}, {50, 30}});
    QTemporaryDir dir;
    const std::string file = dir.filePath("solids.dxf").toStdString();
    const auto drawing = PreparedFromFile(t, file);
    ASSERT_TRUE(drawing);
    DXF_CClass& d = *drawing;
    EXPECT_EQ(d.Counts.solids, 5);
    const std::vector<Shape> ours = ShapesOn(d, "S");

    const std::string line = RunDxfReference({file});
    if (line.empty())
        GTEST_SKIP() << "python3-ezdxf is not installed";
    const QJsonObject ref = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    ASSERT_FALSE(ref.contains("unreadable")) << line;
    const std::vector<Shape> theirs = TheirShapesOn(ref, "S");
    ASSERT_EQ(theirs.size(), 5u);
    ASSERT_EQ(ours.size(), theirs.size());
    double area = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ours[i].area, theirs[i].area, 1e-9);
        EXPECT_LT(Apart(ours[i], theirs[i]), 1e-6);
        area += theirs[i].area;
    }

    // Written as filled regions, gerbv fills as much as ezdxf's outlines hold.
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    int32_t layer = -1;
    for (const DxfLayer& l : d.Layers)
        if (l.name == "S")
            layer = l.id;
    const std::string gbr = dir.filePath("Cut.GBR").toStdString();
    ASSERT_TRUE(WriteDxfGerber(d, gbr, {{layer, 0}}, {}, {}, true, true, false, {}));
    const double dpi = 300;
    const auto lit = GerbvLitPixelsTiled(gbr, dpi, 1800, 1100, -0.25, -0.25);
    ASSERT_FALSE(lit.empty());
    const double filled = static_cast<double>(std::count(lit.begin(), lit.end(), 1)) / (dpi * dpi);
    EXPECT_NEAR(filled, area, 0.01 * area);
}

TEST(DxfHatch, TheStyleSaysHowDeepNestedLoopsAreFilled) {
    const auto square = [](double a, double b) {
        return PolyPath({{a, a, 0}, {b, a, 0}, {b, b, 0}, {a, b, 0}});
    };
    const struct {
        int style;
        size_t chains;
    } cases[] = {{0, 3}, {1, 2}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        DxfText t;
        t.Layer("Pocket");
        t.RawEntities(HatchOf("Pocket", {square(2, 8), square(0, 10), square(4, 6)}, c.style));
        const auto d = Prepared(t);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Shapes.size(), c.chains);
        for (const DxfShape& s : d->Shapes)
            EXPECT_TRUE(s.closed);
        EXPECT_EQ(d->SkippedEntities, 0);
    }
}

namespace {

// A loop of a hatch whose depth is known by construction, with its start point.
struct KnownLoop {
    std::vector<std::pair<int, double>> path;
    DxfPoint start;
    int depth;
};

// In each style, the loops kept are those its depth rule keeps: told by their start points.
void ExpectKeptByDepth(const std::vector<KnownLoop>& loops) {
    std::vector<std::vector<std::pair<int, double>>> paths;
    for (const KnownLoop& l : loops)
        paths.push_back(l.path);
    for (const int style : {0, 1, 2}) {
        SCOPED_TRACE(style);
        DxfText t;
        t.Layer("Pocket");
        t.RawEntities(HatchOf("Pocket", paths, style));
        const auto d = Prepared(t);
        ASSERT_TRUE(d);
        std::vector<std::pair<double, double>> want, got;
        for (const KnownLoop& l : loops)
            if (style == 0 || (style == 1 && l.depth <= 1) || (style == 2 && l.depth == 0))
                want.emplace_back(l.start.x, l.start.y);
        for (const DxfShape& s : d->Shapes) {
            EXPECT_TRUE(s.closed);
            const DxfPoint p = d->ShapeStart(s);
            got.emplace_back(std::round(p.x * 1e6) / 1e6, std::round(p.y * 1e6) / 1e6);
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

} // namespace

TEST(DxfHatch, EachLoopsDepthAmongManyIsFoundByWhereItLies) {
    // Loops whose depth is known by construction: a square holding a grid of 100 islands, ten of them
    // holding an island of their own; an L whose box (but not its shape) holds one square and whose
    // shape holds another; a circle (one arc edge) holding a square. Each loop's start point with its
    // depth.
    std::vector<KnownLoop> loops;
    auto square = [&](double x, double y, double side, int depth) {
        loops.push_back({PolyPath({{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}}),
                         {x, y, 0},
                         depth});
    };
    square(0, 0, 100, 0);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            square(10 * i + 2, 10 * j + 2, 4, 1);
            if (i == j)
                square(10 * i + 3, 10 * j + 3, 2, 2);
        }
    loops.push_back(
        {PolyPath({{200, 0, 0}, {260, 0, 0}, {260, 20, 0}, {220, 20, 0}, {220, 60, 0}, {200, 60, 0}}),
         {200, 0, 0},
         0});
    square(240, 40, 5, 0);
    square(205, 5, 5, 1);
    loops.push_back(
        {{{92, 1}, {93, 1}, {72, 2}, {10, 300}, {20, 30}, {40, 20}, {50, 0}, {51, 360}, {73, 1}, {97, 0}},
         {320, 30, 0},
         0});
    square(295, 25, 10, 1);
    ExpectKeptByDepth(loops);
}

TEST(DxfHatch, NestedRingsAndStripsSideBySideAreAsDeepAsTheyLie) {
    // Rings each holding all those inside it, written turning either way and starting at either
    // corner; strips side by side, each holding an island that holds another, the strips' first
    // points above and below their neighbours' ones; disc rings of arc edges.
    std::vector<KnownLoop> loops;
    for (int i = 0; i < 400; ++i) {
        const double h = 400 - i;
        const bool turned = i % 2 == 1, fromTop = i % 3 == 0;
        std::vector<std::array<double, 3>> corners = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
        if (fromTop)
            std::rotate(corners.begin(), corners.begin() + 2, corners.end());
        if (turned)
            std::reverse(corners.begin() + 1, corners.end());
        std::vector<std::pair<int, double>> p = {{92, 3}, {72, 1}, {73, 1}, {93, 4}};
        for (const auto& c : corners)
            p.insert(p.end(), {{10, c[0]}, {20, c[1]}, {42, c[2]}});
        p.push_back({97, 0});
        loops.push_back({p, {corners[0][0], corners[0][1], 0}, i});
    }
    auto square = [&](double x, double y, double w, double h, int depth) {
        loops.push_back(
            {PolyPath({{x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}}), {x, y, 0}, depth});
    };
    for (int i = 0; i < 300; ++i) {
        const double x = 1000 + 3 * i, y = i % 2 == 0 ? 0 : -50;
        square(x, y, 2, 400, 0);
        square(x + 0.5, y + 100, 1, 100, 1);
        square(x + 0.75, y + 150, 0.5, 10, 2);
    }
    for (int i = 0; i < 20; ++i)
        loops.push_back({{{92, 1},
                          {93, 1},
                          {72, 2},
                          {10, -2000},
                          {20, 0},
                          {40, 100.0 - 4 * i},
                          {50, 0},
                          {51, 360},
                          {73, 1},
                          {97, 0}},
                         {-2000 + 100.0 - 4 * i, 0, 0},
                         i});
    ExpectKeptByDepth(loops);
}

TEST(DxfHatch, LoopsWhoseFirstPointLiesOnAnotherLoopAreAsDeepAsTheyLie) {
    // Loops that touch another's outline with their first point: on its upright sides, inside and
    // out, and at its corners that point left and right. ezdxf 0.18's is_point_in_polygon_2d puts
    // the middle of each loop inside the loops whose depth it is given here.
    std::vector<KnownLoop> loops;
    auto loop = [&](std::initializer_list<std::array<double, 3>> corners, int depth) {
        loops.push_back({PolyPath(corners), {corners.begin()->at(0), corners.begin()->at(1), 0}, depth});
    };
    loop({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 0);
    loop({{10, 2, 0}, {10, 4, 0}, {6, 4, 0}, {6, 2, 0}}, 1);   // on the right side, inside
    loop({{0, 2, 0}, {0, 4, 0}, {-4, 4, 0}, {-4, 2, 0}}, 0);   // on the left side, outside
    loop({{10, 6, 0}, {14, 6, 0}, {14, 8, 0}, {10, 8, 0}}, 0); // on the right side, outside
    loop({{0, 6, 0}, {3, 6, 0}, {3, 8, 0}, {0, 8, 0}}, 1);     // on the left side, inside
    loop({{20, 5, 0}, {25, 0, 0}, {30, 5, 0}, {25, 10, 0}}, 0);
    loop({{30, 5, 0}, {26, 4, 0}, {26, 6, 0}}, 1); // at the corner that points right, inside
    loop({{20, 5, 0}, {16, 4, 0}, {16, 6, 0}}, 0); // at the corner that points left, outside
    ExpectKeptByDepth(loops);
}

TEST(DxfHatch, AHatchWhoseLoopsCrossIsNamed) {
    // Two loops of one hatch that cross each other, which a hatch's boundary may not; a hatch of
    // loops that only touch is not named.
    const auto square = [](double x, double y, double side) {
        return PolyPath({{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}});
    };
    for (const bool cross : {true, false}) {
        SCOPED_TRACE(cross ? "crossing" : "touching");
        DxfText t;
        t.Layer("Pocket");
        t.RawEntities(
            HatchOf("Pocket", {square(0, 0, 10), square(20, 0, 4), square(cross ? 8 : 10, 2, 4)}, 1));
        const auto d = Prepared(t);
        ASSERT_TRUE(d);
        if (cross)
            EXPECT_EQ(
                d->NotesSummary(),
                std::vector<std::string>{"HATCH on layer \"Pocket\" whose boundary loops 1 and 3 cross (the "
                                         "loops of a hatch may not): where they cross, the loops filled are "
                                         "a guess"});
        else
            EXPECT_EQ(d->NotesSummary(), std::vector<std::string>{});
    }
}

TEST(DxfHatch, LoopsThatCrossBeyondEveryFirstPointAreNamed) {
    // A square and a triangle whose edges cross only to the right of both loops' first points (at
    // x 40, where the square's right side meets the triangle's), as the ezdxf fixture
    // tests/data/dxf/crossing-outlines.dxf draws them: the sweep looks on to the last edge.
    DxfText t;
    t.Layer("Pocket");
    t.RawEntities(HatchOf("Pocket",
                          {PolyPath({{0, 0, 0}, {40, 0, 0}, {40, 30, 0}, {0, 30, 0}}),
                           PolyPath({{30, 5, 0}, {55, 10, 0}, {35, 20, 0}})},
                          1));
    const auto d = Prepared(t);
    ASSERT_TRUE(d);
    EXPECT_EQ(
        d->NotesSummary(),
        std::vector<std::string>{"HATCH on layer \"Pocket\" whose boundary loops 1 and 2 cross (the loops "
                                 "of a hatch may not): where they cross, the loops filled are a guess"});
}

TEST(DxfHatch, CountsThatDisagreeWithWhatFollowsDropNothing) {
    // A path count (code 91) or a count of edges or vertices (code 93) below or above what the file
    // then holds: every path, edge and vertex that follows is read.
    using Path = std::vector<std::pair<int, double>>;
    const auto polygon = [](int sides, double r, bool edges, int told) {
        Path p = edges ? Path{{92, 1}, {93, static_cast<double>(told)}}
                       : Path{{92, 3}, {72, 0}, {73, 1}, {93, static_cast<double>(told)}};
        for (int k = 0; k < sides; ++k) {
            const double a = 2 * std::numbers::pi * k / sides, b = 2 * std::numbers::pi * (k + 1) / sides;
            if (edges)
                p.insert(p.end(), {{72, 1},
                                   {10, r * std::cos(a)},
                                   {20, r * std::sin(a)},
                                   {11, r * std::cos(b)},
                                   {21, r * std::sin(b)}});
            else
                p.insert(p.end(), {{10, r * std::cos(a)}, {20, r * std::sin(a)}});
        }
        p.push_back({97, 0});
        return p;
    };
    const auto area = [](int sides, double r) {
        return 0.5 * sides * r * r * std::sin(2 * std::numbers::pi / sides);
    };
    std::vector<Path> squares;
    for (int i = 0; i < 200; ++i)
        squares.push_back(
            PolyPath({{3.0 * i, 0, 0}, {3.0 * i + 1, 0, 0}, {3.0 * i + 1, 1, 0}, {3.0 * i, 1, 0}}));
    const struct Case {
        const char* name;
        std::vector<Path> paths;
        int toldPaths;
        size_t chains;
        double area;
    } cases[] = {
        {"200 paths told as 2", squares, 2, 200, 200},
        {"2 paths told as 5", {squares[0], squares[1]}, 5, 2, 2},
        {"400 edges told as 4", {polygon(400, 10, true, 4)}, 1, 1, area(400, 10)},
        {"4 edges told as 10", {polygon(4, 10, true, 10)}, 1, 1, area(4, 10)},
        {"400 vertices told as 4", {polygon(400, 10, false, 4)}, 1, 1, area(400, 10)},
        {"4 vertices told as 10", {polygon(4, 10, false, 10)}, 1, 1, area(4, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string h = HatchOf("Pocket", c.paths, 0);
        const std::string count = "\n91\n" + std::to_string(c.paths.size()) + "\n";
        h.replace(h.find(count), count.size(), "\n91\n" + std::to_string(c.toldPaths) + "\n");
        DxfText t;
        t.Layer("Pocket").RawEntities(h);
        const auto d = Prepared(t);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->SkippedSummary(), std::vector<std::string>{});
        const std::vector<Shape> shapes = ShapesOn(*d, "Pocket");
        EXPECT_EQ(shapes.size(), c.chains);
        double total = 0;
        for (const Shape& sh : shapes)
            total += sh.area;
        EXPECT_NEAR(total, c.area, 1e-6 * c.area);
    }
}

TEST(DxfHatch, AHatchWithAHoleIsWrittenAsAFilledRegion) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    // A 2 x 1 inch rectangle around a round hole of radius 0.25 (an arc edge path): 2 - pi / 16.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.RawEntities(
        Hatch("A", true, {{91, 2}, {92, 3}, {72, 0},   {73, 1},    {93, 4}, {10, 0},   {20, 0}, {10, 2},
                          {20, 0}, {10, 2}, {20, 1},   {10, 0},    {20, 1}, {97, 0},   {92, 1}, {93, 1},
                          {72, 2}, {10, 1}, {20, 0.5}, {40, 0.25}, {50, 0}, {51, 360}, {73, 1}, {97, 0}}));
    const auto d = Prepared(t);
    ASSERT_TRUE(d);
    QTemporaryDir dir;
    const std::string path = dir.filePath("r.GBR").toStdString();
    ASSERT_TRUE(WriteDxfGerber(*d, path, {{1, 0}}, {}, {}, true, true, false, {}));
    const double dpi = 300;
    const auto lit = GerbvLitPixels(path, dpi, 750, 450, -0.25, -0.25);
    ASSERT_FALSE(lit.empty());
    const double area = static_cast<double>(std::count(lit.begin(), lit.end(), 1)) / (dpi * dpi);
    const double want = 2 - std::numbers::pi / 16;
    EXPECT_NEAR(area, want, 0.001 * want + 6.0 * 1.5 / dpi);
}

TEST(DxfHatch, ABoundaryThatDoesNotReadIsNamed) {
    DxfText t;
    t.Layer("Pocket");
    // An edge of an unknown type, and an arc of no radius.
    t.RawEntities(Hatch("Pocket", true, {{91, 1}, {92, 1}, {93, 1}, {72, 7}, {10, 0}, {20, 0}, {97, 0}}));
    t.RawEntities(Hatch("Pocket", true,
                        {{91, 1},
                         {92, 1},
                         {93, 1},
                         {72, 2},
                         {10, 0},
                         {20, 0},
                         {40, 0},
                         {50, 0},
                         {51, 360},
                         {73, 1},
                         {97, 0}}));
    const auto d = Prepared(t);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Shapes.empty());
    EXPECT_EQ(d->SkippedSummary(), std::vector<std::string>{"2 x HATCH whose boundary cannot be read"});
}

TEST(DxfLeftOut, EveryKindNotDrawnIsNamedWithItsCount) {
    DxfText t;
    t.Layer("A");
    // A trace is drawn as the solid it is.
    t.Entity("TRACE", "A",
             {{10, 0},
              {20, 0},
              {30, 0},
              {11, 4},
              {21, 0},
              {31, 0},
              {12, 0},
              {22, 1},
              {32, 0},
              {13, 4},
              {23, 1},
              {33, 0}});
    for (const char* kind :
         {"3DFACE", "MLINE", "LEADER", "TEXT", "TEXT", "MTEXT", "DIMENSION", "RAY", "XLINE", "MESH"})
        t.Entity(kind, "A", {{10, 1}, {20, 1}, {30, 0}});
    // In paper space: the layout, not its kinds.
    t.Entity("TEXT", "A", {{67, 1}, {10, 1}, {20, 1}, {30, 0}});
    // A block's text is left out once a copy.
    t.BlockBegin("T", 0, 0).BlockEntity("TEXT", "A", {{10, 0}, {20, 0}, {30, 0}}).BlockEnd();
    t.Insert("T", "A", {{10, 5}, {20, 5}, {30, 0}});
    t.Insert("T", "A", {{10, 7}, {20, 5}, {30, 0}});
    // A circle of no size and an insert of no block are bad entities of kinds that are drawn.
    t.Entity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 0}});
    t.Insert("NONE", "A", {{10, 5}, {20, 5}, {30, 0}});
    const auto d = Prepared(t);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Counts.solids, 1);
    ASSERT_EQ(d->Shapes.size(), 1u);
    EXPECT_TRUE(d->Shapes[0].closed);
    const std::vector<std::string> want = {
        "1 x 3DFACE",    "1 x CIRCLE with a radius of 0 or below or a non-finite number",
        "1 x DIMENSION", "1 x INSERT of a block the drawing does not define",
        "1 x LEADER",    "1 x MESH",
        "1 x MLINE",     "1 x MTEXT",
        "1 x RAY",       "4 x TEXT",
        "1 x XLINE",     "1 x entity in paper space (a layout)"};
    EXPECT_EQ(d->SkippedSummary(), want);
    EXPECT_EQ(d->SkippedEntities, 15);
}
