// Files that are no whole drawing, drawings beyond the memory budget, curves the model cannot draw
// and chain joins of crowded ends: each is refused or reported with its reason, and quickly.
#include "base/Memory.h"
#include "base/Text.h"
#include "import/dxf/DxfDrawing.h"
#include "import/dxf/DxfImportModel.h"
#include "import/dxf/DxfTextScan.h"
#include "tests/dxf/DxfFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct BudgetScope {
    explicit BudgetScope(int64_t megabytes) { SetMemoryBudgetMB(megabytes); }
    ~BudgetScope() { SetMemoryBudgetMB(MemoryBudgetDefaultMB); }
};

std::string Lines(int64_t n) {
    std::string s = "0\nSECTION\n2\nENTITIES\n";
    s.reserve(static_cast<size_t>(n) * 44 + 64);
    for (int64_t i = 0; i < n; ++i)
        s += "0\nLINE\n8\n0\n10\n" + std::to_string(i) + "\n20\n0\n11\n" + std::to_string(i) + "\n21\n1\n";
    return s + "0\nENDSEC\n0\nEOF\n";
}

} // namespace

TEST(DxfHostile, TextsThatAreNoWholeDrawingAreRefusedWithTheReason) {
    DxfText t;
    t.Layer("A").Entity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1}, {21, 1}, {31, 0}});
    const std::string whole = t.Text();
    const size_t entities = whole.find("ENTITIES");
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // nullptr: loads
    };
    const Case cases[] = {
        {"empty", "", "is empty"},
        {"blank lines", "\n\n  \r\n", "is empty"},
        {"prose", "This is a letter, not a drawing.\nRegards\n", "does not begin with a group code"},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "does not begin with a group code"},
        {"pairs without sections", "999\nhello\n0\nLINE\n", "has no SECTION"},
        {"cut inside the entities", whole.substr(0, entities + 40), "cut short"},
        {"cut after a group code", whole.substr(0, whole.find("\n10\n") + 4), "cut short"},
        {"damaged group code", whole.substr(0, entities + 9) + "0\nLINE\n8\nA\nten\n0\n", "damaged at line"},
        {"no EOF but sections closed", whole.substr(0, whole.rfind("0\nEOF")), nullptr},
        {"trash beyond EOF", whole + "garbage\nmore garbage\n", nullptr},
        // The reader reads on past EOF: a long line there is cut as well (it stalled the reader).
        {"a long line beyond EOF", whole + "0\nLINE\n8\n" + std::string(1154, 'L') + "\n", nullptr},
        {"a value longer than the reader's line",
         whole.substr(0, entities + 9) + "0\nLINE\n8\n" + std::string(5000, 'L') + "\n" +
             whole.substr(entities + 9),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DxfLoadResult r = LoadDxfDrawingFromText(c.text);
        if (c.reason == nullptr) {
            ASSERT_TRUE(r.drawing) << r.error;
            EXPECT_TRUE(r.error.empty());
            continue;
        }
        EXPECT_FALSE(r.drawing);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        EXPECT_EQ(CheckDxfStructure(c.text), r.error);
    }
}

// A number that does not read is refused with its line: the reader would take it as 0.
TEST(DxfHostile, ACoordinateThatIsNoNumberIsRefusedWithItsLine) {
    struct Case {
        const char* value; // the LINE's end x
        const char* shown; // nullptr: loads
    };
    const Case cases[] = {
        {"nan", "nan"},     {"NaN", "NaN"},     {"inf", "inf"},    {"-inf", "-inf"}, {"1e999", "1e999"},
        {"ten", "ten"},     {"1.5mm", "1.5mm"}, {"", ""},          {"1.5", nullptr}, {"+2", nullptr},
        {"-.5", nullptr},   {"3.", nullptr},    {"1,25", nullptr}, // the reader takes a comma for the point
        {"1E+02", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DxfText t;
        t.Layer("A").Entity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 7}, {21, 1}, {31, 0}});
        std::string text = t.Text();
        const size_t at = text.find("\n11\n7\n") + 4;
        text.replace(at, 1, c.value);
        const DxfLoadResult r = LoadDxfDrawingFromText(text);
        if (c.shown == nullptr) {
            ASSERT_TRUE(r.drawing) << r.error;
            EXPECT_EQ(r.drawing->Counts.lines, 1);
            continue;
        }
        const auto line = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n') + 1;
        EXPECT_FALSE(r.drawing);
        EXPECT_EQ(r.error,
                  FormatText("The DXF file is damaged at line %lld: \"%s\" stands where a number belongs.",
                             static_cast<long long>(line), c.shown));
    }
}

TEST(DxfHostile, DrawingsBeyondTheMemoryBudgetAreRefusedWithWhatAllOfThemNeed) {
    // 100,000 lines, each a chain of its own (200,000 elements of 400,000 numbers): let through,
    // the drawing is charged what it needs read, prepared and written.
    const std::string text = Lines(100000);
    QTemporaryDir dir;
    const std::string path = dir.filePath("lines.dxf").toStdString();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    int64_t charged = 0;
    {
        const BudgetScope budget(4096);
        const DxfLoadResult r = LoadDxfDrawing(path);
        ASSERT_TRUE(r.drawing) << r.error;
        charged = r.needBytes;
    }
    EXPECT_EQ(charged, DxfModelBytes({.elements = 200000,
                                      .numbers = 400000,
                                      .chains = 100000,
                                      .textBytes = static_cast<double>(text.size())}));
    const long long chargedMB = (charged + (1 << 20) - 1) >> 20;
    // Under a budget of 8 MB it is refused by the first look, from a file or from memory, naming
    // that need: not the budget plus one (where the look stopped) nor the file's size.
    const BudgetScope budget(8);
    ASSERT_GT(chargedMB, 9);
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        const DxfLoadResult r = fromFile ? LoadDxfDrawing(path) : LoadDxfDrawingFromText(text);
        EXPECT_FALSE(r.drawing);
        long long stated = 0;
        ASSERT_EQ(std::sscanf(r.error.c_str(), "The DXF drawing (100000 entities) needs %lld MB", &stated), 1)
            << r.error;
        EXPECT_EQ(stated, chargedMB) << r.error;
        EXPECT_NE(r.error.find("more than the memory budget of 8 MB (setting \"MemoryBudgetMB\")"),
                  std::string::npos)
            << r.error;
    }
    // 2,000 lines fit beside what any import holds (its buffers, the preview's canvas).
    const BudgetScope small(16);
    const DxfLoadResult r = LoadDxfDrawingFromText(Lines(2000));
    ASSERT_TRUE(r.drawing) << r.error;
    EXPECT_EQ(r.drawing->Counts.lines, 2000);
}

TEST(DxfHostile, AHatchBeyondTheBudgetIsRefusedWhileItIsRead) {
    // A solid hatch of one path of 400,000 corners: its text passes the first look, what it is
    // read into does not.
    std::string s =
        "0\nSECTION\n2\nENTITIES\n0\nHATCH\n8\nPocket\n2\nSOLID\n70\n1\n91\n1\n92\n2\n72\n0\n73\n1\n"
        "93\n400000\n";
    for (int i = 0; i < 400000; ++i)
        s += "10\n" + std::to_string(i % 2) + "\n20\n" + std::to_string(i) + "\n";
    s += "97\n0\n75\n0\n76\n1\n98\n0\n0\nENDSEC\n0\nEOF\n";
    const BudgetScope budget(16);
    ASSERT_TRUE(FitsMemoryBudget(static_cast<int64_t>(s.size()) * 2));
    const DxfLoadResult r = LoadDxfDrawingFromText(s);
    EXPECT_FALSE(r.drawing);
    EXPECT_NE(r.error.find("more than the memory budget of 16 MB"), std::string::npos) << r.error;
}

TEST(DxfHostile, AHatchSplineEdgeIsChargedForThePointsItBecomes) {
    // 200,000 control points (about 4 MB of text) become a million points and more of the
    // hatch's outline before it is stored: refused under 64 MB, not let through.
    constexpr int kControls = 200000;
    std::string s = "0\nSECTION\n2\nENTITIES\n0\nHATCH\n8\nPocket\n2\nSOLID\n70\n1\n91\n1\n92\n1\n93\n1\n"
                    "72\n4\n94\n1\n73\n0\n74\n0\n95\n" +
                    std::to_string(kControls + 2) + "\n96\n" + std::to_string(kControls) + "\n";
    for (int i = 0; i < kControls + 2; ++i)
        s += "40\n" + std::to_string(std::clamp(i - 1, 0, kControls - 1)) + "\n";
    for (int i = 0; i < kControls; ++i)
        s += "10\n" + std::to_string(i) + "\n20\n" + std::to_string(i % 2) + "\n";
    s += "97\n0\n75\n0\n76\n1\n98\n0\n0\nENDSEC\n0\nEOF\n";
    const BudgetScope budget(64);
    const DxfLoadResult r = LoadDxfDrawingFromText(s);
    EXPECT_FALSE(r.drawing);
    EXPECT_NE(r.error.find("more than the memory budget of 64 MB"), std::string::npos) << r.error;
}

TEST(DxfHostile, AnArrayInsertBeyondTheBudgetIsRefusedNotLoadedEmpty) {
    auto grid = [](int n) {
        DxfText t;
        t.Layer("A");
        t.BlockBegin("B", 0, 0)
            .BlockEntity("LINE", "A", {{10, 0}, {20, 0}, {30, 0}, {11, 1}, {21, 0}, {31, 0}})
            .BlockEnd();
        t.Insert("B", "A", {{10, 0}, {20, 0}, {30, 0}, {70, double(n)}, {71, double(n)}, {44, 2}, {45, 2}});
        return LoadDxfDrawingFromText(t.Text());
    };
    // 10^4 x 10^4 copies of a block of one line: billions of elements.
    DxfLoadResult r = grid(10000);
    EXPECT_FALSE(r.drawing);
    EXPECT_EQ(r.error.rfind("The DXF drawing (7 entities) needs ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("memory budget"), std::string::npos) << r.error;
    r = grid(10);
    ASSERT_TRUE(r.drawing) << r.error;
    EXPECT_EQ(r.drawing->Shapes.size(), 100u);
    // Copies of a block that holds nothing drawable cost no memory but are still bounded.
    DxfText empty;
    empty.Layer("A");
    empty.BlockBegin("E", 0, 0)
        .BlockEntity("SPLINE", "A", {{70, 8}, {71, 3}, {72, 0}, {73, 0}, {74, 0}})
        .BlockEnd();
    for (int i = 0; i < 3; ++i)
        empty.Insert("E", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 2000000000}, {71, 2000000000}});
    r = LoadDxfDrawingFromText(empty.Text());
    ASSERT_TRUE(r.drawing) << r.error;
    EXPECT_EQ(r.drawing->Counts.splines, 0);
    EXPECT_EQ(r.drawing->SkippedReasons["INSERT of more than a million copies"], 3);
}

TEST(DxfHostile, ASplineGivenByFitPointsOnlyIsReportedAsLeftOut) {
    DxfText t;
    t.Layer("A");
    // Degree 3, no knots, no control points, three fit points.
    t.Entity("SPLINE", "A",
             {{70, 8},
              {71, 3},
              {72, 0},
              {73, 0},
              {74, 3},
              {11, 0},
              {21, 0},
              {31, 0},
              {11, 1},
              {21, 1},
              {31, 0},
              {11, 2},
              {21, 0},
              {31, 0}});
    t.Entity("LINE", "A", {{10, 5}, {20, 5}, {30, 0}, {11, 6}, {21, 6}, {31, 0}});
    // A spline whose fit points are followed by another spline is evaluated then, with nothing.
    t.Entity(
        "SPLINE", "A",
        {{70, 8}, {71, 3}, {72, 0}, {73, 0}, {74, 2}, {11, 0}, {21, 0}, {31, 0}, {11, 1}, {21, 1}, {31, 0}});
    t.Entity(
        "SPLINE", "A",
        {{70, 8}, {71, 3}, {72, 0}, {73, 0}, {74, 2}, {11, 0}, {21, 0}, {31, 0}, {11, 1}, {21, 1}, {31, 0}});
    DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
    ASSERT_TRUE(r.drawing) << r.error;
    const DXF_CClass& d = *r.drawing;
    EXPECT_EQ(d.Counts.splines, 3);
    EXPECT_EQ(d.SkippedEntities, 3);
    ASSERT_EQ(d.SkippedSummary(),
              std::vector<std::string>{"3 x SPLINE given by fit points only (no control points)"});
    ASSERT_EQ(d.Shapes.size(), 1u); // the line alone
}

namespace {

// Chain joining as the drawing model defines it: passes over all pairs, from the last chain down,
// each joining the first earlier chain (highest index) whose end meets one of its ends on the
// same layer, until a pass joins nothing. Quadratic; for small drawings only.
struct RefChain {
    std::vector<DxfElement> elements;
    DxfPoint start, end;
    bool closed = false;
};

std::vector<RefChain> RefChains(const DXF_CClass& d) {
    std::vector<RefChain> out;
    for (const DxfShape& s : d.Shapes) {
        const DxfElementRange r = d.Elements(s);
        out.push_back({{r.begin(), r.end()}, d.ShapeStart(s), d.ShapeEnd(s), s.closed});
    }
    return out;
}

void Reverse(RefChain& c) {
    std::reverse(c.elements.begin(), c.elements.end());
    for (DxfElement& e : c.elements)
        if (e.kind == kDxfArc) {
            std::swap(e.startAngle, e.endAngle);
            e.ccw = !e.ccw;
        }
    std::swap(c.start, c.end);
}

void ReferenceJoin(std::vector<RefChain>& shapes) {
    auto near = [](const DxfPoint& a, const DxfPoint& b) {
        return std::fabs(a.x - b.x) < 0.001 && std::fabs(a.y - b.y) < 0.001;
    };
    bool joined = true;
    while (joined && shapes.size() >= 2) {
        joined = false;
        for (RefChain& c : shapes)
            if (!c.closed && !c.elements.empty() && near(c.start, c.end))
                c.closed = true;
        for (int a = static_cast<int>(shapes.size()) - 1; a >= 1; --a) {
            RefChain& A = shapes[a];
            if (A.closed || A.elements.empty())
                continue;
            if (near(A.start, A.end)) {
                A.closed = true;
                continue;
            }
            for (int b = a - 1; b >= 0; --b) {
                RefChain& B = shapes[b];
                if (B.closed || B.elements.empty())
                    continue;
                if (near(B.start, B.end)) {
                    B.closed = true;
                    continue;
                }
                if (B.elements.back().layer != A.elements.back().layer)
                    continue;
                RefChain out;
                if (near(A.end, B.start)) {
                    out = A;
                    out.elements.insert(out.elements.end(), B.elements.begin(), B.elements.end());
                    out.end = B.end;
                } else if (near(A.start, B.end)) {
                    out = B;
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else if (near(A.start, B.start)) {
                    Reverse(B);
                    out = B;
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else if (near(A.end, B.end)) {
                    Reverse(A);
                    out = B;
                    out.elements.insert(out.elements.end(), A.elements.begin(), A.elements.end());
                    out.end = A.end;
                } else {
                    continue;
                }
                out.closed = near(out.start, out.end);
                shapes[b] = std::move(out);
                shapes.erase(shapes.begin() + a);
                joined = true;
                break;
            }
        }
    }
}

std::string Signature(const std::vector<RefChain>& shapes) {
    std::string s;
    for (const RefChain& c : shapes) {
        s += c.closed ? "C[" : "O[";
        for (const DxfElement& e : c.elements)
            s += FormatText("%d:%d:%.4f,%.4f,%.1f,%.1f,%d ", e.kind, e.layer, e.x, e.y, e.startAngle,
                            e.endAngle, e.ccw ? 1 : 0);
        s += "]\n";
    }
    return s;
}

// Lines, arcs and polylines in random order and direction on two layers, their ends on a coarse
// grid so that many meet, some within the tolerance of each other.
std::string CrowdedDrawing(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    auto coord = [&] { return static_cast<double>(rng() % 6) + (rng() % 4 == 0 ? 0.0004 : 0.0); };
    DxfText t;
    t.Layer("A").Layer("B");
    for (int i = 0; i < count; ++i) {
        const char* layer = rng() % 3 == 0 ? "B" : "A";
        const double x1 = coord(), y1 = coord(), x2 = coord(), y2 = coord();
        switch (rng() % 3) {
        case 0:
            t.Entity("LINE", layer, {{10, x1}, {20, y1}, {30, 0}, {11, x2}, {21, y2}, {31, 0}});
            break;
        case 1:
            t.Entity(
                "ARC", layer,
                {{10, x1}, {20, y1}, {30, 0}, {40, 1}, {50, 90.0 * (rng() % 4)}, {51, 90.0 * (rng() % 4)}});
            break;
        default:
            t.Entity("LWPOLYLINE", layer,
                     {{90, 3},
                      {70, 0},
                      {10, x1},
                      {20, y1},
                      {42, 0.5},
                      {10, x2},
                      {20, y2},
                      {10, coord()},
                      {20, coord()}});
        }
    }
    return t.Text();
}

} // namespace

TEST(DxfHostile, JoiningCrowdedEndsGivesTheChainsOfTheDefinedPasses) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        DxfLoadResult r = LoadDxfDrawingFromText(CrowdedDrawing(seed, 60));
        ASSERT_TRUE(r.drawing) << r.error;
        ComputeShapeEnds(*r.drawing);
        std::vector<RefChain> expected = RefChains(*r.drawing);
        ReferenceJoin(expected);
        JoinShapes(*r.drawing);
        const std::vector<RefChain> got = RefChains(*r.drawing);
        EXPECT_EQ(Signature(got), Signature(expected));
        for (size_t i = 0; i < expected.size() && i < got.size(); ++i) {
            EXPECT_EQ(got[i].start.x, expected[i].start.x);
            EXPECT_EQ(got[i].end.y, expected[i].end.y);
        }
    }
}

TEST(DxfHostile, ManyEndsOnAFewXPositionsJoinInOnePass) {
    // 60,000 rungs between x = 0 and x = 1, their ends 1e-7 apart in y: every end meets 20,000
    // others within the tolerance. Joining them used to compare each chain with all of those.
    std::string s = "0\nSECTION\n2\nENTITIES\n";
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        const std::string y = FormatText("%.7f", i * 1e-7);
        s += "0\nLINE\n8\n0\n10\n0\n20\n" + y + "\n11\n1\n21\n" + y + "\n";
    }
    s += "0\nENDSEC\n0\nEOF\n";
    DxfLoadResult r = LoadDxfDrawingFromText(s);
    ASSERT_TRUE(r.drawing) << r.error;
    PrepareDxfShapes(*r.drawing);
    size_t elements = 0;
    for (const DxfShape& c : r.drawing->Shapes)
        elements += c.count;
    EXPECT_EQ(elements, 2u * n);
    // Each rung meets the one below at x = 1 and closes with it at x = 0.
    EXPECT_EQ(r.drawing->Shapes.size(), static_cast<size_t>(n / 2));
    EXPECT_TRUE(std::all_of(r.drawing->Shapes.begin(), r.drawing->Shapes.end(),
                            [](const DxfShape& c) { return c.closed; }));
}

TEST(DxfHostile, WritersHoldTheMemoryBudgetWithTheDrawing) {
    // A drawing that loads within the budget could still take far more to write: 64 nesting
    // points a circle, and a mill program larger than the budget (which a run would hold).
    struct Case {
        const char* name;
        int circles;
        double radius;
        bool engraving;
        const char* refusal; // at a budget of 1 MB
    };
    const Case cases[] = {
        {"3000 small circles cut", 3000, 0.01, false,
         "drawing Cut.GBR was not written: the nesting of its outlines needs "},
        {"20 circles of 10 inches engraved", 20, 10, true,
         "drawing Engraving #1 (Top).PNC was not written: the program would hold at least "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        for (int i = 0; i < c.circles; ++i)
            t.Entity("CIRCLE", "A", {{10, i * 0.05}, {20, 0}, {30, 0}, {40, c.radius}});
        DxfLoadResult r = LoadDxfDrawingFromText(t.Text());
        ASSERT_TRUE(r.drawing) << r.error;
        DXF_CClass& d = *r.drawing;
        PrepareDxfShapes(d);
        ComputeDrawingExtents(d);
        const BudgetScope budget(1);
        const DxfLayerSet layers{{1, 0}};
        DxfMillPrograms programs;
        programs.AddPredefined();
        programs.currentDepth = 32.1; // "Engraving #1 (Top)"
        programs.currentSide = 1;
        ASSERT_TRUE(programs.StoreCurrentProgram(false, layers));
        DxfImportSets sets;
        if (c.engraving)
            sets.programs = &programs.All();
        else
            sets.cut = layers;
        QTemporaryDir dir;
        const DxfImportResult written = RunDxfImport(d, "drawing.dxf", dir.path().toStdString(), sets, false);
        EXPECT_TRUE(written.cutPath.empty());
        EXPECT_TRUE(written.millFiles.empty());
        ASSERT_EQ(written.problems.size(), 1u);
        EXPECT_EQ(written.problems[0].rfind(c.refusal, 0), 0u) << written.problems[0];
        EXPECT_NE(written.problems[0].find("more than the memory budget of 1 MB"), std::string::npos);
    }
}

TEST(DxfHostile, AMillProgramBeyondTheBudgetOrADayOfCuttingIsRefusedWithItsEstimate) {
    // A few hundred bytes of drawing: a hundred circles of an inch (5002 points each, about 9 MB of
    // program) under a budget of 1 MB; a zig-zag of 2000 sides 10,000 inches long (410 hours at
    // 813 inches a minute).
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case c : {Case{"circles", "more than the memory budget of 1 MB"},
                         Case{"zig-zag", "more than 24 hours of cutting"}}) {
        SCOPED_TRACE(c.name);
        DxfText t;
        t.Header("$INSUNITS", 70, "1").Layer("A");
        if (std::string(c.name) == "circles") {
            t.BlockBegin("C", 0, 0)
                .BlockEntity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 1}})
                .BlockEnd();
            t.Insert("C", "A", {{10, 0}, {20, 0}, {30, 0}, {70, 10}, {71, 10}, {44, 3}, {45, 3}});
        } else {
            std::string zigzag = "0\nLWPOLYLINE\n8\nA\n90\n2001\n70\n0\n";
            for (int i = 0; i <= 2000; ++i)
                zigzag +=
                    "10\n" + std::to_string(i % 2 == 0 ? 0 : 10000) + "\n20\n" + std::to_string(i) + "\n";
            t.RawEntities(zigzag);
        }
        auto d = Prepared(t);
        const BudgetScope budget(1);
        QTemporaryDir dir;
        const std::string path = dir.filePath("m.PNC").toStdString();
        std::string problem;
        EXPECT_FALSE(WriteDxfMillProgram(*d, path, {{1, 0}}, {}, {}, true, {}, &problem));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
        EXPECT_NE(problem.find("the program would hold "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
    // A program within both is written.
    DxfText t;
    t.Header("$INSUNITS", 70, "1").Layer("A");
    t.Entity("CIRCLE", "A", {{10, 0}, {20, 0}, {30, 0}, {40, 1}});
    auto d = Prepared(t);
    const BudgetScope budget(1);
    std::string problem;
    EXPECT_NE(ComposeDxfMillProgram(*d, {{1, 0}}, {}, {}, true, {}, &problem), "") << problem;
}
