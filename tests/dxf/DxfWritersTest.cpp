// The Gerber, drill and mill-path writers on small drawings with known files.
#include "import/dxf/DxfWriters.h"
#include "import/dxf/DxfImportModel.h"
#include "import/dxf/DxfPaint.h"
#include "tests/dxf/DxfFixtures.h"
#include "tests/gerbv/GerbvReference.h"

#include <gtest/gtest.h>

#include <array>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>

namespace {

void Square(DxfText& t, const char* layer, double x, double y, double side) {
    t.Entity("LWPOLYLINE", layer,
             {{90, 4},
              {70, 1},
              {10, x},
              {20, y},
              {10, x + side},
              {20, y},
              {10, x + side},
              {20, y + side},
              {10, x},
              {20, y + side}});
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

size_t LineCount(const std::string& text) {
    return static_cast<size_t>(CountOf(text, "\r\n"));
}

const DxfLayerSet kLayer1{{1, 0}};

} // namespace

TEST(DxfWriters, AnInchSquareAsACutOutline) {
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    Square(t, "A", 0, 0, 1);
    auto d = Prepared(t);
    EXPECT_EQ(
        ComposeDxfGerber(*d, kLayer1, {}, {}, false, false, false, {}),
        "G04 VkPNP RS274X GERBER FILE*\r\n%FSLAX66Y66*%\r\n%MOIN*%\r\n%ADD11C,0.0010*%\r\nG54D11*\r\nG75*\r\n"
        "G01X0Y0D02*\r\nX0Y0D01*\r\nX1000000Y0D01*\r\nX1000000Y1000000D01*\r\nX0Y1000000D01*\r\n"
        "X0Y0D01*\r\nM00*\r\n");
    const std::string neg = ComposeDxfGerber(*d, kLayer1, {}, {}, true, false, false, {});
    EXPECT_EQ(CountOf(neg, "%IPNEG*%"), 1);
    EXPECT_LT(neg.find("G36*\r\nG01X0Y0D02*"), neg.find("G37*\r\nM00*"));
    EXPECT_EQ(CountOf(neg, "%LPD*%"), 0);
    // Another layer draws nothing, and nothing is written.
    EXPECT_EQ(ComposeDxfGerber(*d, {{2, 0}}, {}, {}, false, false, false, {}), "");
    QTemporaryDir dir;
    EXPECT_FALSE(
        WriteDxfGerber(*d, dir.filePath("x.GBR").toStdString(), {{2, 0}}, {}, {}, false, false, false, {}));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.GBR")));
}

TEST(DxfWriters, NestedOutlinesAlternateDarkAndClear) {
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    Square(t, "A", 1, 1, 1); // inner first in the file
    Square(t, "A", 0, 0, 3);
    auto d = Prepared(t);
    const std::string g = ComposeDxfGerber(*d, kLayer1, {}, {}, true, true, false, {});
    const size_t dark = g.find("%LPD*%\r\nG36*\r\nG01X0Y0D02*");
    const size_t clear = g.find("%LPC*%\r\nG36*");
    ASSERT_NE(dark, std::string::npos);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_LT(dark, clear);
    EXPECT_EQ(CountOf(g, "%IPNEG*%"), 0);
}

TEST(DxfWriters, DigitsFollowTheWrittenCoordinatesAndStopAtSix) {
    struct Case {
        double min, max;
        bool useOrigin;
        int digits; // 0: no Gerber file can hold the drawing
    };
    DXF_CClass d;
    for (const Case c :
         {Case{0, 0.2, false, 6}, Case{0, 21, false, 6}, Case{0, 22, false, 5}, Case{1000, 1001, false, 6},
          Case{1000, 1001, true, 4}, Case{-1001, -1000, true, 4}, Case{0, 21000, false, 3},
          Case{0, 30000, false, 0}, Case{5e8, 5e8 + 1, false, 6}, Case{5e8, 5e8 + 1, true, 0}}) {
        d.MinX = d.MinY = c.min;
        d.MaxX = d.MaxY = c.max;
        const DxfWriteOptions o{c.useOrigin};
        EXPECT_EQ(DxfGerberDigits(d, o), c.digits) << c.min << " " << c.max << " " << c.useOrigin;
        EXPECT_EQ(DxfGerberRangeProblem(d, o).empty(), c.digits != 0) << c.min << " " << c.max;
    }
}

TEST(DxfWriters, ACoordinateBeyondTheFormatWritesNoGerberInsteadOfClamping) {
    // One stray point 10^8 inches out: before, the file fell to 3 decimals and clamped it.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    Square(t, "A", 0, 0, 1);
    t.Entity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1e8}, {21, 0}, {31, 0}});
    auto d = Prepared(t);
    for (const bool useOrigin : {false, true}) {
        EXPECT_EQ(ComposeDxfGerber(*d, kLayer1, {}, {}, false, false, true, {useOrigin}), "");
        EXPECT_NE(DxfGerberRangeProblem(*d, {useOrigin}).find("1e+08 inches"), std::string::npos);
    }
    // The same drawing without the stray point is written with 6 decimals.
    DxfText small;
    small.Header("$INSUNITS", 70, "1").Layer("A");
    Square(small, "A", 0, 0, 1);
    EXPECT_NE(
        ComposeDxfGerber(*Prepared(small), kLayer1, {}, {}, false, false, true, {}).find("%FSLAX66Y66*%"),
        std::string::npos);
}

TEST(DxfWriters, NoFileCarriesACoordinateTheGerberRefused) {
    // The drill file and mill program share the Gerber's coordinates: a circle at x = 1e308 made
    // the drill file hold a hole a metre from the board while the Gerber was refused.
    struct Case {
        const char* name;
        std::function<void(DxfText&)> stray;
        const char* reach;
    };
    const Case cases[] = {
        {"a line 10^8 inches long",
         [](DxfText& t) {
             t.Entity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1e8}, {21, 0}, {31, 0}});
         },
         "1e+08 inches"},
        {"a drilled circle at x = 1e308",
         [](DxfText& t) {
             t.Entity("CIRCLE", "A", {{10, 1e308}, {20, 0}, {30, 0}, {40, 0.25}});
         },
         "1e+308 inches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        Square(t, "A", 0, 0, 1);
        t.Entity("CIRCLE", "A", {{10, 0.5}, {20, 0.5}, {30, 0}, {40, 0.25}});
        c.stray(t);
        auto d = Prepared(t);
        const DxfHoleSet holes{{HoleKey(1, RadiusKey(0.25)), {0x00FFFF, 3}}};
        for (const bool useOrigin : {false, true}) {
            std::string why;
            EXPECT_EQ(ComposeDxfDrill(*d, holes, 0, {useOrigin}, &why), "");
            EXPECT_NE(why.find(c.reach), std::string::npos) << why;
            EXPECT_EQ(ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {useOrigin}), "");
        }
        DxfMillPrograms programs;
        programs.AddPredefined();
        programs.currentDepth = 32.1;
        programs.currentSide = 1;
        ASSERT_TRUE(programs.StoreCurrentProgram(false, kLayer1));
        programs.currentDepth = 0.01;
        ASSERT_TRUE(programs.StoreCurrentProgram(false, kLayer1));
        DxfImportSets sets;
        sets.cut = kLayer1;
        sets.info = kLayer1;
        sets.drill = holes;
        sets.programs = &programs.All();
        for (const bool exportGerbers : {false, true}) {
            QTemporaryDir dir;
            const DxfImportResult r =
                RunDxfImport(*d, "stray.dxf", dir.path().toStdString(), sets, exportGerbers);
            EXPECT_EQ(r.written, 0);
            EXPECT_TRUE(r.cutPath.empty() && r.drillPath.empty() && r.infoPath.empty() &&
                        r.countersinkTopPath.empty() && r.millFiles.empty());
            EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
            ASSERT_EQ(r.problems.size(), 1u);
            const std::string& m = r.problems[0];
            EXPECT_NE(m.find(c.reach), std::string::npos) << m;
            EXPECT_NE(m.find("no file of it was written"), std::string::npos) << m;
            for (const char* name : {"stray Cut.GBR", "stray Info.GBR", "stray Drill.DRL",
                                     "stray Countersink (Top).DRL", "stray Countersink (Bottom).DRL"})
                EXPECT_NE(m.find(name), std::string::npos) << name << " in " << m;
            if (exportGerbers) {
                EXPECT_NE(m.find("stray Insulation #1 (Top) Neg.GBR"), std::string::npos) << m;
            } else {
                EXPECT_NE(m.find("stray Engraving #1 (Top).PNC"), std::string::npos) << m;
                EXPECT_NE(m.find("stray Insulation #1 (Top).GBR"), std::string::npos) << m;
            }
        }
    }
}

TEST(DxfWriters, SelectedCirclesAreDrilledAndTheRestDrawn) {
    DxfText t;
    t.Header("$INSUNITS", 70, "4").Layer("A");
    t.Entity("CIRCLE", "A", {{10, 10}, {20, 10}, {30, 0}, {40, 0.5}});
    t.Entity("CIRCLE", "A", {{10, 30}, {20, 10}, {30, 0}, {40, 0.5}});
    t.Entity("CIRCLE", "A", {{10, 20}, {20, 20}, {30, 0}, {40, 1}});
    auto d = Prepared(t);
    const DxfHoleSet drill{{HoleKey(1, RadiusKey(0.5)), {0x00FFFF, 1}}};
    const std::string drl = ComposeDxfDrill(*d, drill, 0, {});
    EXPECT_EQ(drl, "M48\r\nINCH,LZ\r\nVER,1\r\nFMAT,2\r\nT1C0.0394\r\n%\r\nT1\r\nX0.0197Y0.0197\r\n"
                   "X0.8071Y0.0197\r\nM30\r\n");
    const std::string g = ComposeDxfGerber(*d, kLayer1, drill, {}, false, false, true, {});
    EXPECT_EQ(CountOf(g, "G02"), 1); // only the unselected circle, clockwise in full
    EXPECT_NE(g.find("I-39370J0D01*"), std::string::npos);
    // Countersink sides: 1 top, 2 bottom, 3 both.
    const DxfHoleSet sink{{HoleKey(1, RadiusKey(0.5)), {0, 2}}};
    EXPECT_EQ(CountOf(ComposeDxfDrill(*d, sink, 1, {}), "X"), 0);
    EXPECT_EQ(CountOf(ComposeDxfDrill(*d, sink, 2, {}), "X"), 2);
    // No selection: the file still has its head and end.
    EXPECT_EQ(ComposeDxfDrill(*d, {}, 0, {}), "M48\r\nINCH,LZ\r\nVER,1\r\nFMAT,2\r\nM30\r\n");
}

TEST(DxfWriters, CopiesStackedOnOneSpotAreWrittenOnce) {
    // Nested array inserts of a square with a hole, its copies on one spot (a small drawing of
    // them made a mill program of gigabytes); a copy moved aside is a shape of its own.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.BlockBegin("S", 0, 0)
        .BlockEntity(
            "LWPOLYLINE", "A",
            {{90, 4}, {70, 1}, {10, 0}, {20, 0}, {10, 1}, {20, 0}, {10, 1}, {20, 1}, {10, 0}, {20, 1}})
        .BlockEntity("CIRCLE", "A", {{10, 0.5}, {20, 0.5}, {30, 0}, {40, 0.1}})
        .BlockEnd();
    t.BlockBegin("R", 0, 0)
        .BlockEntity("INSERT", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 20}, {71, 10}, {44, 0}, {45, 0}})
        .BlockEnd();
    t.Insert("R", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 10}, {71, 1}, {44, 0}, {45, 0}});
    t.Insert("S", "A", {{10, 3}, {20, 0}, {30, 0}});
    std::string text = t.Text();
    // The fixture writes a block entity's layer and groups only; the insert's block name goes in.
    const std::string inner = "0\nINSERT\n8\nA\n";
    text.replace(text.find(inner), inner.size(), inner + "2\nS\n");
    DxfLoadResult r = LoadDxfDrawingFromText(text);
    ASSERT_TRUE(r.drawing) << r.error;
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    ASSERT_EQ(d.Shapes.size(), 2u * 2001u);
    const std::string mill = ComposeDxfMillProgram(d, kLayer1, {}, {}, true, {});
    EXPECT_EQ(CountOf(mill, "U\r\n"), 4); // each square and circle once: the stack and the one aside
    const std::string regions = ComposeDxfGerber(d, kLayer1, {}, {}, true, false, false, {});
    EXPECT_EQ(CountOf(regions, "G36*"), 4);
    // Once each, the circle in its square is clear: stacked twice it cancelled its square.
    EXPECT_EQ(CountOf(regions, "%LPC*%"), 2);
    const DxfHoleSet drill{{HoleKey(1, RadiusKey(0.1)), {0, 1}}};
    EXPECT_EQ(CountOf(ComposeDxfDrill(d, drill, 0, {}), "X"), 2);
}

TEST(DxfWriters, TheOriginRule) {
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    Square(t, "A", 2, 3, 1);
    auto d = Prepared(t);
    EXPECT_NE(ComposeDxfGerber(*d, kLayer1, {}, {}, false, false, false, {}).find("G01X0Y0D02*"),
              std::string::npos);
    EXPECT_NE(
        ComposeDxfGerber(*d, kLayer1, {}, {}, false, false, false, {true}).find("G01X2000000Y3000000D02*"),
        std::string::npos);
    EXPECT_EQ(ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {}).substr(0, 21),
              "U\r\nX0.00000Y0.00000\r\n");
    EXPECT_EQ(ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {true}).substr(0, 21),
              "U\r\nX2.00000Y3.00000\r\n");
}

TEST(DxfWriters, MillArcsAndCirclesArePointsAThousandthApart) {
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.Entity("ARC", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 1}, {50, 0}, {51, 90}});
    t.Entity("CIRCLE", "A", {{10, 5}, {20, 5}, {30, 0}, {40, 0.001}});
    auto d = Prepared(t);
    const std::string arc = ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {true});
    // The circle (last chain first): U, start, 11 points (N = 10). The arc: U, its start vertex,
    // the arc's start point and 1571 points round (N = 1570).
    EXPECT_EQ(LineCount(arc), 1u + 1 + 11 + 1 + 1 + 1 + 1571);
    EXPECT_EQ(arc.find("U\r\nX5.00100Y5.00000\r\n"), 0u);
    EXPECT_NE(arc.find("U\r\nX1.00000Y0.00000\r\nX1.00000Y0.00000\r\n"), std::string::npos);
    EXPECT_EQ(arc.substr(arc.size() - 18), "X0.00000Y1.00000\r\n");
    // Nothing on the chosen layers: no program.
    EXPECT_EQ(ComposeDxfMillProgram(*d, {{7, 0}}, {}, {}, true, {}), "");
}

TEST(DxfWriters, RegionsRenderInGerbvWithTheirArea) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    // A 1 x 1 inch square whose top side is a half circle (bulge 1): area 1 + pi / 8, drawn as it
    // is and through mirrored block inserts (a bulge kept on the wrong side gives 1 - pi / 8).
    struct Case {
        const char* name;
        double sx, nz; // 0: not inserted
    };
    for (const Case c :
         {Case{"drawn", 0, 0}, Case{"inserted with x scale -1", -1, 1},
          Case{"inserted with extrusion -z", 1, -1}, Case{"inserted turned and mirrored", -1, -1}}) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        if (c.sx == 0) {
            t.HalfRoundSquare("A", false);
        } else {
            t.BlockBegin("P", 0, 0).HalfRoundSquare("A", true).BlockEnd();
            t.Insert("P", "A",
                     {{10, 3},
                      {20, 2},
                      {30, 0},
                      {41, c.sx},
                      {42, 1},
                      {50, c.nz < 0 && c.sx < 0 ? 180 : 0},
                      {210, 0},
                      {220, 0},
                      {230, c.nz}});
        }
        auto d = Prepared(t);
        QTemporaryDir dir;
        const std::string path = dir.filePath("r.GBR").toStdString();
        ASSERT_TRUE(WriteDxfGerber(*d, path, kLayer1, {}, {}, true, true, false, {}));
        const double dpi = 400;
        const auto lit = GerbvLitPixels(path, dpi, 700, 700, -0.25, -0.25);
        ASSERT_FALSE(lit.empty());
        const double area = static_cast<double>(std::count(lit.begin(), lit.end(), 1)) / (dpi * dpi);
        EXPECT_NEAR(area, 1 + std::numbers::pi / 8, 0.001 * (1 + std::numbers::pi / 8) + 4.0 * 1.5 / dpi);
    }
}

namespace {

// A closed square from its first corner, the rest counter-clockwise (a negative side turns it).
void AddSquare(DxfNestPolygons& p, float x, float y, float side) {
    for (const PointF q :
         {PointF{x, y}, PointF{x + side, y}, PointF{x + side, y + side}, PointF{x, y + side}})
        p.points.push_back(q);
    p.ends.push_back(p.points.size());
}

// The depths by their definition, every pair tested: i holds j when i's box holds j's box and i
// holds j's first point.
std::vector<int32_t> PairwiseDepths(const DxfNestPolygons& p, bool ordered) {
    const size_t n = p.ends.size();
    auto begin = [&](size_t i) { return i == 0 ? size_t(0) : p.ends[i - 1]; };
    auto box = [&](size_t i) {
        std::array<float, 4> b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (size_t k = begin(i); k < p.ends[i]; ++k)
            b = {std::min(b[0], p.points[k].x), std::min(b[1], p.points[k].y), std::max(b[2], p.points[k].x),
                 std::max(b[3], p.points[k].y)};
        return b;
    };
    auto holds = [&](size_t i, size_t j) {
        const size_t count = p.ends[i] - begin(i);
        if (i == j || count < 3 || p.ends[j] == begin(j))
            return false;
        const auto bi = box(i), bj = box(j);
        if (bj[0] < bi[0] || bj[1] < bi[1] || bj[2] > bi[2] || bj[3] > bi[3])
            return false;
        const PointF q = p.points[begin(j)];
        return PointInPolygonF(p.points.data() + begin(i), static_cast<int32_t>(count), q.x, q.y);
    };
    std::vector<int32_t> depths(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = ordered ? 0 : i + 1; j < n; ++j) {
            if (ordered) {
                depths[j] += holds(i, j) ? 1 : 0;
            } else if (holds(i, j)) {
                ++depths[j];
            } else if (holds(j, i)) {
                ++depths[i];
            }
        }
    return depths;
}

} // namespace

TEST(DxfWriters, CopiesOnOneSpotAreNestedAsOneShape) {
    // An array insert without spacing lays hundreds of copies on one spot: each is a polygon with an
    // area that holds points, and testing each against every other one took minutes.
    constexpr int kCopies = 300;
    struct Case {
        const char* name;
        std::function<void(DxfNestPolygons&)> make;
    };
    const Case cases[] = {
        {"stacked squares",
         [](DxfNestPolygons& p) {
             for (int i = 0; i < kCopies; ++i)
                 AddSquare(p, 0, 0, 1);
         }},
        {"stacked squares inside a frame, and lines",
         [](DxfNestPolygons& p) {
             AddSquare(p, 0, 0, 10);
             for (int i = 0; i < kCopies; ++i) {
                 AddSquare(p, 1, 1, 1);
                 p.points.push_back({2, 5});
                 p.points.push_back({3, 5});
                 p.ends.push_back(p.points.size());
             }
             AddSquare(p, -1, -1, 20);
         }},
        // Each of two squares holds the first corner of the other, but they cross: neither holds.
        {"two stacks that cross each other, interleaved",
         [](DxfNestPolygons& p) {
             for (int i = 0; i < kCopies; ++i) {
                 AddSquare(p, 0, 0, 2);
                 AddSquare(p, 1, 1, -2);
                 if (i % 3 == 0)
                     AddSquare(p, 1, 1, -2);
             }
         }},
    };
    for (const Case& c : cases) {
        DxfNestPolygons p;
        c.make(p);
        if (c.name == std::string("two stacks that cross each other, interleaved"))
            EXPECT_EQ(PairwiseDepths(p, false), std::vector<int32_t>(p.ends.size(), 0));
        for (const bool ordered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ordered ? ", ordered pairs" : ", unordered pairs"));
            std::vector<int32_t> depths;
            const int64_t tests = DxfNestDepths(p, ordered, depths);
            EXPECT_EQ(depths, PairwiseDepths(p, ordered));
            EXPECT_LE(tests, 4 * static_cast<int64_t>(p.ends.size()));
        }
    }
}

TEST(DxfWriters, NestingFindsItsCandidatesByTheirBoxes) {
    // Squares each shifted a little from the last cross one another and nest in none: testing each
    // against every other one took seconds. Squares in squares and rings of squares still nest.
    struct Case {
        const char* name;
        std::function<void(DxfNestPolygons&)> make;
        int64_t testsPerPolygon;
    };
    const Case cases[] = {
        {"3000 slightly shifted squares",
         [](DxfNestPolygons& p) {
             for (int i = 0; i < 3000; ++i)
                 AddSquare(p, 0.001f * static_cast<float>(i), 0.0005f * static_cast<float>(i), 1);
         },
         4},
        {"squares in squares and their neighbours",
         [](DxfNestPolygons& p) {
             for (int k = 0; k < 20; ++k)
                 for (int i = 0; i < 5; ++i)
                     AddSquare(p, 10.0f * static_cast<float>(k) + static_cast<float>(i) * 0.5f,
                               static_cast<float>(i) * 0.5f, 8.0f - static_cast<float>(i));
         },
         8},
        // Boxes that meet the outline's box on its sides: whole subtrees of the box tree then have
        // a largest (or smallest) key equal to the query's.
        {"cutouts touching the outline's sides",
         [](DxfNestPolygons& p) {
             AddSquare(p, 0, 0, 100);
             for (int i = 0; i < 20; ++i)
                 for (const float cx : {2.0f, 98.0f}) {
                     const float cy = 3.0f + 4.5f * static_cast<float>(i);
                     for (const PointF q :
                          {PointF{cx, cy - 2}, PointF{cx + 2, cy}, PointF{cx, cy + 2}, PointF{cx - 2, cy}})
                         p.points.push_back(q);
                     p.ends.push_back(p.points.size());
                 }
         },
         4},
    };
    for (const Case& c : cases) {
        DxfNestPolygons p;
        c.make(p);
        if (c.name == std::string("cutouts touching the outline's sides")) {
            const std::vector<int32_t> reference = PairwiseDepths(p, false);
            EXPECT_EQ(std::count(reference.begin(), reference.end(), 1), 40);
        }
        for (const bool ordered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ordered ? ", ordered pairs" : ", unordered pairs"));
            std::vector<int32_t> depths;
            const int64_t tests = DxfNestDepths(p, ordered, depths);
            EXPECT_EQ(depths, PairwiseDepths(p, ordered));
            EXPECT_LE(tests, c.testsPerPolygon * static_cast<int64_t>(p.ends.size()));
        }
    }
}

TEST(DxfWriters, AnArcAtAnElevationTurnedRoundByTheJoinKeepsItsCircle) {
    // An ARC at z = 3 (centre (1.25, -0.5), radius 2, 30 to 120 degrees) whose end meets the start
    // of a LINE read before it (a line is kept from its end to its start): the join turns the arc
    // round. ezdxf 0.18 gives its start point
    // (2.9820508, 0.5) and its end point (0.25, 1.2320508).
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.Entity("LINE", "A",
             {{10, 0.25000000000000044}, {20, 1.2320508075688774}, {30, 3}, {11, -3}, {21, 2}, {31, 3}});
    t.Entity("ARC", "A", {{10, 1.25}, {20, -0.5}, {30, 3}, {40, 2}, {50, 30}, {51, 120}});
    auto d = Prepared(t);
    ASSERT_EQ(d->Shapes.size(), 1u);
    // The line from (-3, 2), then the arc clockwise from its end to its start about its centre.
    const std::string gerber = ComposeDxfGerber(*d, kLayer1, {}, {}, false, false, true, {true});
    EXPECT_NE(gerber.find("G01X-3000000Y2000000D02*"), std::string::npos) << gerber;
    EXPECT_NE(gerber.find("X250000Y1232051D01*\r\nG02X2982051Y500000I1000000J-1732051D01*"),
              std::string::npos)
        << gerber;
    // Milled: every point of the arc on its circle, from the end point to the start point.
    const std::string mill = ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {true});
    std::vector<std::pair<double, double>> points;
    for (size_t at = mill.find('X'); at != std::string::npos; at = mill.find('X', at + 1)) {
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(mill.c_str() + at, "X%lfY%lf", &x, &y), 2);
        points.emplace_back(x, y);
    }
    ASSERT_GT(points.size(), 12u) << mill;
    EXPECT_EQ(points.front(), std::make_pair(-3.0, 2.0));
    EXPECT_EQ(points[1], std::make_pair(0.25, 1.23205));
    EXPECT_EQ(points.back(), std::make_pair(2.98205, 0.5));
    for (size_t k = 2; k < points.size(); ++k)
        EXPECT_NEAR(std::hypot(points[k].first - 1.25, points[k].second + 0.5), 2.0, 1e-5) << k;
}

TEST(DxfWriters, CutoutsTouchingTheOutlineWithACornerAreClearInGerbv) {
    // A 4 x 4 inch outline and four diamond cutouts (half a square inch each) whose first vertex
    // lies on one of its sides: each is found inside the outline and cleared, so gerbv draws
    // 16 - 2 square inches.
    struct Diamond {
        const char* side;
        double x[4], y[4];
    };
    const Diamond diamonds[] = {{"left", {0, 0.5, 1, 0.5}, {2, 1.5, 2, 2.5}},
                                {"right", {4, 3.5, 3, 3.5}, {2, 2.5, 2, 1.5}},
                                {"bottom", {2, 2.5, 2, 1.5}, {0, 0.5, 1, 0.5}},
                                {"top", {2, 1.5, 2, 2.5}, {4, 3.5, 3, 3.5}}};
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    Square(t, "A", 0, 0, 4);
    for (const Diamond& c : diamonds)
        t.Entity("LWPOLYLINE", "A",
                 {{90, 4},
                  {70, 1},
                  {10, c.x[0]},
                  {20, c.y[0]},
                  {10, c.x[1]},
                  {20, c.y[1]},
                  {10, c.x[2]},
                  {20, c.y[2]},
                  {10, c.x[3]},
                  {20, c.y[3]}});
    auto d = Prepared(t);
    // The outline dark, every cutout clear; the mill program cuts the outline first.
    const std::string gerber = ComposeDxfGerber(*d, kLayer1, {}, {}, true, true, false, {true});
    EXPECT_EQ(CountOf(gerber, "%LPD*%"), 1) << gerber;
    EXPECT_EQ(CountOf(gerber, "%LPC*%"), 4) << gerber;
    const std::string mill = ComposeDxfMillProgram(*d, kLayer1, {}, {}, true, {true});
    EXPECT_EQ(mill.find("U\r\nX0.00000Y0.00000\r\n"), 0u) << mill;
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    QTemporaryDir dir;
    const std::string path = dir.filePath("cutouts.GBR").toStdString();
    ASSERT_TRUE(WriteDxfGerber(*d, path, kLayer1, {}, {}, true, true, false, {true}));
    const double dpi = 200;
    const auto lit = GerbvLitPixels(path, dpi, 1000, 1000, -0.5, -0.5);
    ASSERT_FALSE(lit.empty());
    const double area = static_cast<double>(std::count(lit.begin(), lit.end(), 1)) / (dpi * dpi);
    EXPECT_NEAR(area, 14.0, 0.05);
}

namespace {

std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(DxfWriters, TheFilesOfAnImportNestEachWritersOwnOutlines) {
    // Squares inside one another, the outer and inner on layer A, the middle one on layer B: the
    // writers of one Import share a nesting of every outline, yet each counts only the outlines it
    // writes, so the insulation program of layer A clears the inner square inside the outer (a
    // depth of 1, not the 2 that counting the middle one would give) and every file is the one its
    // writer writes alone.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A").Layer("B");
    Square(t, "A", 0, 0, 6);
    Square(t, "B", 1, 1, 4);
    Square(t, "A", 2, 2, 2);
    auto d = Prepared(t);
    ASSERT_TRUE(d);
    const DxfLayerSet a{{1, 0}}, b{{2, 0}};
    DxfMillPrograms programs;
    programs.AddPredefined();
    programs.currentDepth = 0.01; // "Insulation #1 (Top)"
    programs.currentSide = 1;
    ASSERT_TRUE(programs.StoreCurrentProgram(false, a));
    programs.currentDepth = 32.1; // "Engraving #1 (Top)"
    ASSERT_TRUE(programs.StoreCurrentProgram(false, a));
    DxfImportSets sets;
    sets.cut = a;
    sets.info = b;
    sets.programs = &programs.All();
    QTemporaryDir dir;
    const DxfImportResult r = RunDxfImport(*d, "squares.dxf", dir.path().toStdString(), sets, false);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_TRUE(r.notes.empty());
    ASSERT_EQ(r.millFiles.size(), 2u);
    const std::string insulation = FileText(r.millFiles[0].path), engraving = FileText(r.millFiles[1].path);
    EXPECT_EQ(CountOf(insulation, "%LPD*%"), 1) << insulation;
    EXPECT_EQ(CountOf(insulation, "%LPC*%"), 1) << insulation;
    EXPECT_EQ(insulation, ComposeDxfGerber(*d, a, {}, {}, true, false, false, {}));
    EXPECT_EQ(engraving, ComposeDxfMillProgram(*d, a, {}, {}, true, {}));
    EXPECT_EQ(FileText(r.cutPath), ComposeDxfGerber(*d, a, {}, {}, false, false, false, {}));
    EXPECT_EQ(FileText(r.infoPath), ComposeDxfGerber(*d, b, {}, {}, false, false, true, {}));
}

TEST(DxfWriters, AWriterHeedsAStopWhileItNestsTheOutlines) {
    // 5,000 nested squares: their sweep takes thousands of steps before a writer writes its first
    // outline, and a Cancel given then must not wait for all of them. Stopped while the drawing's
    // nesting is under way, the writer writes nothing and leaves the nesting to be found again;
    // written without a stop, the file is the one a writer nesting on its own writes.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    for (int i = 1; i <= 5000; ++i)
        Square(t, "A", -0.001 * i, -0.001 * i, 0.002 * i);
    auto d = Prepared(t);
    ASSERT_TRUE(d);
    const DxfLayerSet a{{1, 0}};
    struct Case {
        const char* name;
        std::function<std::string(const DxfWriteOptions&)> write;
    };
    const Case cases[] = {
        {"insulation Gerber",
         [&](const DxfWriteOptions& o) { return ComposeDxfGerber(*d, a, {}, {}, true, false, false, o); }},
        {"mill program",
         [&](const DxfWriteOptions& o) { return ComposeDxfMillProgram(*d, a, {}, {}, true, o); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfWriterShare share;
        DxfWriteOptions o;
        o.share = &share;
        bool askedWhileNesting = false;
        o.progress = [&](double) {
            const bool nesting = share.nestingTried && share.nesting.groupOf.empty();
            askedWhileNesting = askedWhileNesting || nesting;
            return !nesting;
        };
        EXPECT_TRUE(c.write(o).empty()); // (a file's text is too long to show)
        EXPECT_TRUE(askedWhileNesting);
        EXPECT_FALSE(share.nestingTried);
        o.progress = {};
        const std::string written = c.write(o);
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == c.write({}));
    }
}

TEST(DxfWriters, AnImportNamesClosedOutlinesThatCross) {
    // tests/data/dxf/crossing-outlines.dxf, written by ezdxf (make_crossing_outlines.py beside it):
    // a square and a triangle on layer Board that cross, a circle inside the square and an open
    // polyline on layer Notes that crosses the square (open lines may). The note names the two
    // closed outlines and where they cross: one of the points ezdxf finds their edges to cross at.
    const std::vector<std::array<double, 2>> crossings = {{40, 7}, {40, 17.5}};
    auto d = Prepared(LoadDxfDrawing(std::string(VK_TEST_DATA_DIR) + "/dxf/crossing-outlines.dxf"));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Shapes.size(), 4u);
    DxfImportSets sets;
    for (const DxfLayer& l : d->Layers)
        sets.cut[l.id] = 0;
    sets.info = sets.cut;
    QTemporaryDir dir;
    const DxfImportResult r = RunDxfImport(*d, "crossing.dxf", dir.path().toStdString(), sets, false);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_FALSE(r.cutPath.empty());
    ASSERT_EQ(r.notes.size(), 1u);
    const std::string head = "Outlines 1 and 2 on layer \"Board\" cross at X ";
    ASSERT_EQ(r.notes[0].rfind(head, 0), 0u) << r.notes[0];
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(r.notes[0].c_str() + head.size(), "%lf, Y %lf", &x, &y), 2) << r.notes[0];
    EXPECT_TRUE(std::any_of(crossings.begin(), crossings.end(), [&](const std::array<double, 2>& c) {
        return std::fabs(c[0] - x) < 1e-4 && std::fabs(c[1] - y) < 1e-4;
    })) << r.notes[0];
    EXPECT_NE(r.notes[0].find("(the closed outlines of a drawing may not)"), std::string::npos) << r.notes[0];
}
