#include "geometry/polygon/VkVCalc.h"
#include "PolygonTestShapes.h"
#include "base/StopFlag.h"
#include "geometry/polygon/PathUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace VkVCalcBIB;

namespace {

struct StopFlagGuard {
    ~StopFlagGuard() { GlobalStopFlag = false; }
};

// Exposes the protected store for the bounds and role checks.
struct InspectableEngine : VkVCalc {
    using VkVCalc::EdgeArrays;
};

// An engine that walks the whole active list at every scanbeam top, or one that keeps watch on
// close neighbours however few the edges.
struct SweepEngine : VkVCalc {
    explicit SweepEngine(bool lazy) { LazyFromEdges = lazy ? 0 : SIZE_MAX; }
};

} // namespace

TEST(VkVCalcPredicates, PointInPathBoundaryInsideOutside) {
    const IntPath sq = Square(0, 0, 10);
    EXPECT_EQ(PointInIntPath({5, 5}, sq), 1);
    EXPECT_EQ(PointInIntPath({15, 5}, sq), 0);
    EXPECT_EQ(PointInIntPath({10, 10}, sq), -1); // a vertex
    EXPECT_EQ(PointInIntPath({4, 0}, sq), -1);   // on a horizontal edge
    EXPECT_EQ(PointInIntPath({0, 4}, sq), -1);
    const IntPath two{{0, 0}, {5, 5}};
    EXPECT_EQ(IntPathArea(two), 0.0);
    EXPECT_TRUE(IntPathOrientation(two));
    EXPECT_EQ(PointInIntPath({0, 0}, two), 0);
    EXPECT_EQ(IntPoint(1, 2, 7), IntPoint(1, 2, 9)); // Z takes no part
}

// The indexed test answers as the plain one for every point of a grid over a ragged ring with
// horizontal and vertical runs, spikes and a repeated vertex: inside, outside and on the boundary.
TEST(VkVCalcPredicates, IndexedPointInPathAnswersAsThePlainTest) {
    IntPath ring;
    for (int i = 0; i < 200; ++i) {
        const double a = i * 2 * 3.14159265358979 / 200;
        const int64_t r = 100 + (i % 7 == 0 ? 40 : 0) - (i % 11 == 0 ? 30 : 0);
        ring.emplace_back(static_cast<int64_t>(std::lround(r * std::cos(a))),
                          static_cast<int64_t>(std::lround(r * std::sin(a))));
    }
    // A square notch with a repeated vertex.
    ring.insert(ring.begin() + 50, {{0, 60}, {0, 20}, {-20, 20}, {-20, 20}, {-20, 60}});
    const IntPathLocator locator(ring);
    int inside = 0, boundary = 0;
    for (int64_t y = -150; y <= 150; ++y)
        for (int64_t x = -150; x <= 150; x += 3) {
            const int want = PointInIntPath({x, y}, ring);
            ASSERT_EQ(locator.Locate({x, y}), want) << x << " " << y;
            inside += want == 1;
            boundary += want == -1;
        }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(boundary, 10);
    for (const IntPoint& p : ring)
        EXPECT_EQ(locator.Locate(p), -1);
    EXPECT_EQ(IntPathLocator(IntPath{{0, 0}, {5, 5}}).Locate({0, 0}), 0);
}

TEST(VkVCalcPredicates, Int128ProductMatchesNativeWideMultiply) {
    const int64_t values[] = {0, 1, -1, 123456789012345, -987654321098765, INT64_MAX, INT64_MIN + 1};
    for (int64_t a : values)
        for (int64_t b : values) {
            const __int128 want = static_cast<__int128>(a) * b;
            const Int128Words got = Int128Product(a, b);
            EXPECT_EQ(got.Low, static_cast<uint64_t>(want));
            EXPECT_EQ(got.High, static_cast<uint64_t>(static_cast<unsigned __int128>(want) >> 64));
        }
}

// Two overlapping squares given the same way round; the overlap has winding 2.
TEST(VkVCalcFill, FillRulesDecideTheOverlap) {
    const IntPaths both{Square(0, 0, 10), Square(5, 0, 10)};
    IntPaths negated = both;
    ReverseIntPaths(negated);
    IntPaths mixed{both[0], negated[1]};
    struct Row {
        FillRule fill;
        const IntPaths* input;
        double area;
    } rows[] = {
        {EvenOdd, &both, 100},
        {NonZero, &both, 150},
        {Positive, &both, 150},
        {Negative, &both, 0},
        {Negative, &negated, 150},
        {Positive, &negated, 0},
        // Non-zero counts clockwise windings as much as counter-clockwise ones; with the two
        // squares turned opposite ways the overlap winds 0 and only their two halves stay.
        {NonZero, &negated, 150},
        {NonZero, &mixed, 100},
        {Positive, &mixed, 50},
        {Negative, &mixed, 50},
    };
    for (const Row& r : rows) {
        VkVCalc engine;
        engine.AddPaths(*r.input, Subject, true);
        IntPaths out;
        engine.Execute(Union, out, r.fill, r.fill);
        EXPECT_DOUBLE_EQ(TotalArea(out), r.area) << "fill " << r.fill;
    }
}

TEST(VkVCalcOperations, FourOperationsOnTwoSquares) {
    struct Row {
        ClipOperation op;
        double area;
        size_t rings;
    } rows[] = {{Intersection, 50, 1}, {Union, 150, 1}, {Difference, 50, 1}, {Xor, 100, 2}};
    for (const Row& r : rows) {
        VkVCalc engine;
        engine.AddPath(Square(0, 0, 10), Subject, true);
        engine.AddPath(Square(5, 0, 10), Clip, true);
        IntPaths out;
        ASSERT_TRUE(engine.Execute(r.op, out, NonZero, NonZero));
        EXPECT_DOUBLE_EQ(TotalArea(out), r.area) << r.op;
        EXPECT_EQ(out.size(), r.rings) << r.op;
    }
}

TEST(VkVCalcOperations, XorOverCoincidentClipEdgesKeepsItsArea) {
    // Two clip rings share the edge x = 4000; joining the result's coincident edges splits one
    // ring, and neither part may be turned round. Areas by an independent raster count (25-unit
    // cells), so within 1 %.
    const IntPaths subject{{{2000, 1000}, {7000, 12000}, {19000, 4000}},
                           {{11000, 12000}, {1000, 0}, {4000, 0}}};
    const IntPaths clip{{{2000, 0}, {4000, 0}, {4000, 4000}, {2000, 4000}},
                        {{4000, 0}, {8000, 4000}, {4000, 4000}}};
    const struct {
        ClipOperation op;
        double area;
    } rows[] = {{Intersection, 7057500}, {Union, 84971250}, {Xor, 77913750}};
    for (const auto& r : rows) {
        VkVCalc engine;
        engine.AddPaths(subject, Subject, true);
        engine.AddPaths(clip, Clip, true);
        IntPaths out;
        ASSERT_TRUE(engine.Execute(r.op, out, EvenOdd, EvenOdd));
        EXPECT_NEAR(TotalArea(out), r.area, 0.01 * r.area) << r.op; // the fault lost 6 %
    }
}

TEST(VkVCalcOperations, DisjointSquaresStaySeparateAndHolesAreNegative) {
    VkVCalc engine;
    engine.AddPaths({Square(0, 0, 10), Square(20, 0, 10)}, Subject, true);
    IntPaths out;
    ASSERT_TRUE(engine.Execute(Union, out, NonZero, NonZero));
    EXPECT_EQ(out.size(), 2u);

    VkVCalc frame;
    frame.AddPath(Square(0, 0, 30), Subject, true);
    frame.AddPath(Square(10, 10, 10), Clip, true);
    ASSERT_TRUE(frame.Execute(Difference, out, NonZero, NonZero));
    ASSERT_EQ(out.size(), 2u);
    int outers = 0, holes = 0;
    for (const IntPath& p : out)
        (IntPathArea(p) > 0 ? outers : holes)++;
    EXPECT_EQ(outers, 1);
    EXPECT_EQ(holes, 1);

    frame.ReverseSolution = true;
    ASSERT_TRUE(frame.Execute(Difference, out, NonZero, NonZero));
    for (const IntPath& p : out)
        EXPECT_EQ(IntPathArea(p) < 0, std::fabs(IntPathArea(p)) == 900.0);

    PolyTree tree;
    frame.ReverseSolution = false;
    ASSERT_TRUE(frame.ExecuteTree(Difference, tree, NonZero, NonZero));
    ASSERT_EQ(tree.ChildCount(), 1);
    ASSERT_EQ(tree.Children[0]->ChildCount(), 1);
    EXPECT_FALSE(tree.Children[0]->IsHole());
    EXPECT_TRUE(tree.Children[0]->Children[0]->IsHole());
}

TEST(VkVCalcStore, AddPathRefusalsAndCollinearHandling) {
    VkVCalc engine;
    EXPECT_FALSE(engine.AddPath({{0, 0}, {5, 5}, {10, 10}}, Subject, true)); // collinear
    EXPECT_FALSE(engine.AddPath({{0, 0}, {5, 0}, {10, 0}}, Subject, true));  // flat and closed
    EXPECT_FALSE(engine.AddPath({{0, 0}, {5, 5}}, Subject, true));           // too short
    IntPaths out;
    EXPECT_FALSE(engine.Execute(Union, out)); // nothing stored
    EXPECT_TRUE(out.empty());

    // A repeated closing point is ignored; a collinear middle vertex goes unless preserved.
    const IntPath withMiddle{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    for (int options : {0, 4}) {
        VkVCalc e(options);
        ASSERT_TRUE(e.AddPath(withMiddle, Subject, true));
        ASSERT_TRUE(e.Execute(Union, out, NonZero, NonZero));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].size(), options ? 5u : 4u);
    }
}

TEST(VkVCalcStore, OpenPathsNeedTheTreeAndBoundsUseEitherBound) {
    InspectableEngine engine;
    ASSERT_TRUE(
        engine.AddPath({{0, 5}, {10, 5}, {20, 5}}, Subject, false)); // flat polyline: right bound only
    const IntBounds b = engine.GetInputBounds();
    EXPECT_EQ(b.Left, 0);
    EXPECT_EQ(b.Right, 20);
    EXPECT_EQ(b.Top, 5);
    EXPECT_EQ(b.Bottom, 5);
    IntPaths out;
    EXPECT_THROW(engine.Execute(Union, out), VkVCalcException);
    PolyTree tree;
    EXPECT_NO_THROW(engine.ExecuteTree(Union, tree));

    engine.OpenPathsEnabled = true;
    EXPECT_THROW(engine.AddPath({{0, 0}, {5, 5}}, Clip, false), VkVCalcException);
}

TEST(VkVCalcStore, ToggleRolesSwapsWholePaths) {
    InspectableEngine engine;
    engine.AddPath(Square(0, 0, 10), Subject, true);
    engine.AddPath(Square(5, 0, 10), Clip, true);
    engine.ToggleFirstEdgeRoles();
    for (const auto& array : engine.EdgeArrays)
        for (size_t i = 1; i < array.Count; ++i)
            EXPECT_EQ(array.Edges[i].Role, array.Edges[0].Role);
    IntPaths out;
    ASSERT_TRUE(engine.Execute(Difference, out, NonZero, NonZero));
    ASSERT_EQ(out.size(), 1u);
    // Now the second square minus the first.
    EXPECT_EQ(PointInIntPath({12, 5}, out[0]), 1);
}

TEST(VkVCalcZ, VertexPointsKeepZAndCrossingsTakeTheLargerLabel) {
    // Two triangles whose edges cross; labels 5 and 0xFFFFFFFF, markers 3 and 4.
    IntPath a{{0, 0, MakeZ(5, 3)}, {20, 0, MakeZ(5, 3)}, {10, 20, MakeZ(5, 3)}};
    IntPath b{
        {0, 10, MakeZ(0xFFFFFFFFu, 4)}, {20, 10, MakeZ(0xFFFFFFFFu, 4)}, {10, -10, MakeZ(0xFFFFFFFFu, 4)}};
    VkVCalc engine;
    engine.AddPath(a, Subject, true);
    engine.AddPath(b, Clip, true);
    IntPaths out;
    ASSERT_TRUE(engine.Execute(Union, out, NonZero, NonZero));
    ASSERT_FALSE(out.empty());
    int vertices = 0, computed = 0;
    for (const IntPoint& p : out[0]) {
        const bool inA = std::find(a.begin(), a.end(), p) != a.end();
        const bool inB = std::find(b.begin(), b.end(), p) != b.end();
        if (inA) {
            EXPECT_EQ(p.Z, MakeZ(5, 3));
            ++vertices;
        } else if (inB) {
            EXPECT_EQ(p.Z, MakeZ(0xFFFFFFFFu, 4));
            ++vertices;
        } else {
            EXPECT_EQ(ZMarker(p.Z), 0u);
            EXPECT_EQ(ZLabel(p.Z), 0xFFFFFFFFu); // unsigned comparison
            ++computed;
        }
    }
    EXPECT_GT(vertices, 0);
    EXPECT_GT(computed, 0);
}

TEST(VkVCalcOptions, StrictlySimpleSplitsAFigureEight) {
    // Two squares touching at (10,10) traced as one ring.
    const IntPath eight{{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}};
    for (bool strict : {false, true}) {
        IntPaths out;
        if (strict) {
            SimplifyIntPath(eight, out, NonZero);
        } else {
            VkVCalc engine;
            engine.AddPath(eight, Subject, true);
            engine.Execute(Union, out, NonZero, NonZero);
        }
        EXPECT_EQ(out.size(), strict ? 2u : 1u);
        EXPECT_DOUBLE_EQ(TotalArea(out), 200.0);
    }
}

TEST(VkVCalcCancel, StopFlagEmptiesTheSolutionAndKeepsTheStore) {
    StopFlagGuard guard;
    VkVCalc engine;
    engine.AddPath(Square(0, 0, 10), Subject, true);
    GlobalStopFlag = true;
    const int64_t accepted = engine.AcceptedPathCount;
    EXPECT_FALSE(engine.AddPath(Square(50, 0, 10), Subject, true));
    EXPECT_EQ(engine.AcceptedPathCount, accepted);
    IntPaths out{Square(1, 1, 1)};
    EXPECT_FALSE(engine.Execute(Union, out, NonZero, NonZero));
    EXPECT_TRUE(out.empty());
    PolyTree tree;
    EXPECT_FALSE(engine.ExecuteTree(Union, tree, NonZero, NonZero));
    GlobalStopFlag = false;
    EXPECT_TRUE(engine.Execute(Union, out, NonZero, NonZero));
    EXPECT_EQ(out.size(), 1u);
}

// Watching only close neighbours, the sweep finds every pair that swaps at a scanbeam top as the
// walk of the whole list does: the same result, ring for ring, for inputs where edges come close
// (pours around many holes, slivers a unit apart, shared lattice edges) and where crossings are
// everywhere (the sweep then walks the list again), near the largest coordinates it watches too.
TEST(VkVCalcSweep, WatchingNeighboursAnswersAsTheFullWalk) {
    const auto ring = [](double cx, double cy, double r, int n, bool clockwise) {
        IntPath p;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.14159265358979 * i / n * (clockwise ? -1 : 1);
            p.emplace_back(std::llround(cx + r * std::cos(a)), std::llround(cy + r * std::sin(a)));
        }
        return p;
    };
    struct Case {
        const char* name;
        IntPaths subject, clip;
    };
    std::vector<Case> cases;
    for (const int64_t span : {int64_t{20000}, int64_t{1} << 39}) {
        std::mt19937 rng(static_cast<unsigned>(span % 1000));
        std::uniform_real_distribution<double> u(0.15, 0.85);
        const double s = static_cast<double>(span);
        Case pour{"pour with holes", {ring(s / 2, s / 2, s * 0.45, 400, false)}, {}};
        for (int i = 0; i < 60; ++i)
            pour.subject.push_back(ring(u(rng) * s, u(rng) * s, s * 0.02, 8 + i % 40, true));
        pour.clip.push_back(ring(s / 3, s / 2, s / 4, 90, false));
        cases.push_back(pour);
        Case slivers{"slivers a unit apart", {}, {ring(s / 2, s / 2, s / 3, 64, false)}};
        for (int i = 0; i < 80; ++i) {
            const int64_t x = static_cast<int64_t>(u(rng) * s), y = static_cast<int64_t>(u(rng) * s);
            const int64_t h = 10 + static_cast<int64_t>(u(rng) * s / 8);
            slivers.subject.push_back({{x, y}, {x + 1, y + h}, {x + 3, y + h}, {x + 1, y}});
            slivers.subject.push_back({{x + 2, y + 1}, {x + 3, y + h - 1}, {x + 6, y + h}, {x + 2, y + 2}});
        }
        cases.push_back(slivers);
        Case lattice{"lattice squares sharing edges", {}, {ring(s / 2, s / 2, s / 3, 7, false)}};
        const int64_t cell = span / 40;
        for (int64_t i = 0; i < 30; ++i)
            for (int64_t j = 0; j < 30; ++j)
                if ((i * 7 + j * 3) % 5)
                    lattice.subject.push_back(Square(i * cell, j * cell, cell * (1 + (i + j) % 2)));
        cases.push_back(lattice);
        Case crossings{"crossings everywhere", {}, {}};
        for (int k = 0; k < 2; ++k) {
            IntPath p;
            for (int i = 0; i < 150; ++i)
                p.emplace_back(static_cast<int64_t>(u(rng) * s), static_cast<int64_t>(u(rng) * s));
            (k ? crossings.clip : crossings.subject).push_back(p);
        }
        cases.push_back(crossings);
    }
    const FillRule fills[] = {EvenOdd, NonZero, Positive, Negative};
    for (const Case& c : cases)
        for (const ClipOperation op : {Intersection, Union, Difference, Xor})
            for (const FillRule fill : fills) {
                SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op) + " fill " +
                             std::to_string(fill));
                IntPaths results[2];
                for (const bool lazy : {false, true}) {
                    SweepEngine engine(lazy);
                    engine.AddPaths(c.subject, Subject, true);
                    engine.AddPaths(c.clip, Clip, true);
                    ASSERT_TRUE(engine.Execute(op, results[lazy], fill, fill));
                }
                EXPECT_EQ(results[1], results[0]);
            }
}
