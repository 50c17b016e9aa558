/*
 * Tests the polygon offsetter and the path helpers on small shapes whose results can be worked out
 * by hand. Areas are summed with sign, so a hole counts against its outer ring and one number
 * checks a whole result. Most offset cases go through a helper that queues the paths, runs once
 * and returns the rings, while cases about reuse keep one object and run it again. The last case
 * takes a single engine union as its reference and compares the union done apart with it.
 */
#include "PolygonTestShapes.h"
#include "base/StopFlag.h"
#include "geometry/polygon/PathUtils.h"
#include "geometry/polygon/VkVCalcOffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

using namespace VkVCalcBIB;

namespace {

IntPaths Offset(const IntPaths& in, OffsetJoinKind join, OffsetEndKind end, double delta, double miter = 2.0,
                double arc = 0.25) {
    VkVCalcOffset o(miter, arc);
    o.AddPaths(in, join, end);
    IntPaths out;
    o.Execute(out, delta);
    return out;
}

} // namespace

TEST(Offset, SinglePointBecomesSquareOrCircle) {
    IntPaths sq = Offset({{{100, 100}}}, JoinSquare, EndOpenRound, 10);
    ASSERT_EQ(sq.size(), 1u);
    EXPECT_DOUBLE_EQ(TotalArea(sq), 400.0);
    IntPaths circle = Offset({{{100, 100}}}, JoinRound, EndOpenRound, 10);
    ASSERT_EQ(circle.size(), 1u);
    // Vertices have whole coordinates; rounding each by up to 0.5 moves a point up to about 0.71,
    // which the 0.75 leaves room for.
    for (const IntPoint& p : circle[0])
        EXPECT_NEAR(std::hypot(p.X - 100.0, p.Y - 100.0), 10.0, 0.75);
    EXPECT_NEAR(TotalArea(circle), std::numbers::pi * 100, 15);
    EXPECT_TRUE(Offset({{{100, 100}}}, JoinRound, EndOpenRound, -10).empty());
}

TEST(Offset, JoinKindsAtSquareCorners) {
    const IntPaths sq{Square(0, 0, 100)};
    // Miter: sharp corners, a 120 square.
    IntPaths m = Offset(sq, JoinMiter, EndClosedPolygon, 10);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].size(), 4u);
    EXPECT_DOUBLE_EQ(TotalArea(m), 14400.0);
    // Square: each corner cut by two points.
    IntPaths s = Offset(sq, JoinSquare, EndClosedPolygon, 10);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].size(), 8u);
    EXPECT_LT(TotalArea(s), 14400.0);
    // 10000 for the square, 4000 for four side strips of 100 by 10, and 50 for the triangle a
    // straight bevel adds at each corner: the cut must lie beyond that bevel, so above 14200.
    EXPECT_GT(TotalArea(s), 100.0 * 100 + 4 * 100 * 10 + 4 * 50.0);
    // Round: close to the rounded square's area.
    IntPaths r = Offset(sq, JoinRound, EndClosedPolygon, 10);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(TotalArea(r), 10000 + 4000 + std::numbers::pi * 100, 20);
    EXPECT_GT(r[0].size(), 8u);
}

TEST(Offset, OrientationHolesShrinkAndOpenEnds) {
    // Grows outward either way round.
    IntPath cw = Square(0, 0, 100);
    ReverseIntPath(cw);
    EXPECT_DOUBLE_EQ(TotalArea(Offset({cw}, JoinMiter, EndClosedPolygon, 10)), 14400.0);
    // Shrinking past the middle leaves nothing, also in the tree variant.
    EXPECT_TRUE(Offset({Square(0, 0, 100)}, JoinMiter, EndClosedPolygon, -60).empty());
    VkVCalcOffset o;
    o.AddPath(Square(0, 0, 100), JoinMiter, EndClosedPolygon);
    PolyTree tree;
    o.Execute(tree, -60);
    EXPECT_EQ(tree.ChildCount(), 0);
    // The path is still queued after the first run and the tree is refilled: 100 less 10 on each
    // side leaves side 80, area 6400.
    o.Execute(tree, -10);
    ASSERT_EQ(tree.ChildCount(), 1);
    EXPECT_DOUBLE_EQ(IntPathArea(tree.Children[0]->Contour), 6400.0);
    // Open line ends.
    const IntPaths line{{{0, 0}, {100, 0}}};
    // Butt ends stop at the line's ends, giving 100 by 10. Square ends add 5 at both, giving 110
    // by 10, and round ends add two half circles of radius 5, about 79.
    EXPECT_DOUBLE_EQ(TotalArea(Offset(line, JoinSquare, EndOpenButt, 5)), 1000.0);
    EXPECT_DOUBLE_EQ(TotalArea(Offset(line, JoinSquare, EndOpenSquare, 5)), 1100.0);
    EXPECT_NEAR(TotalArea(Offset(line, JoinRound, EndOpenRound, 5)), 1000 + std::numbers::pi * 25, 5);
    // A closed line leaves a ring: outer and inner outline.
    const IntPaths ring = Offset({Square(0, 0, 100)}, JoinMiter, EndClosedLine, 5);
    EXPECT_EQ(ring.size(), 2u);
    EXPECT_DOUBLE_EQ(TotalArea(ring), 110.0 * 110 - 90.0 * 90);
}

// With the default tolerance and a delta below 0.125 the step count used to be NaN.
TEST(Offset, TinyDeltaWithDefaultToleranceStaysDefined) {
    for (double delta : {0.1, 0.01, 1e-10}) {
        IntPaths out = Offset({Square(0, 0, 100)}, JoinRound, EndClosedPolygon, delta, 2.0, 0.0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(TotalArea(out), 10000.0, 100.0);
        out = Offset({{{5, 5}}}, JoinRound, EndOpenRound, delta, 2.0, -1.0);
        EXPECT_LE(out.size(), 1u);
    }
}

TEST(Offset, StopFlagEmptiesTheRunAndKeepsTheQueue) {
    VkVCalcOffset o;
    o.AddPath(Square(0, 0, 100), JoinMiter, EndClosedPolygon);
    IntPaths out{Square(0, 0, 1)};
    GlobalStopFlag = true;
    o.Execute(out, 10);
    EXPECT_TRUE(out.empty());
    o.Execute(out, -10);
    EXPECT_TRUE(out.empty());
    // The flag is global and would stop later tests too. The checks above are EXPECT, not ASSERT,
    // so a failure among them still gets here.
    GlobalStopFlag = false;
    o.Execute(out, 10);
    EXPECT_DOUBLE_EQ(TotalArea(out), 14400.0);
}

TEST(PathUtils, ReverseCleanAndDrop) {
    IntPath p{{1, 1, 11}, {2, 2, 22}, {3, 3, 33}};
    ReverseIntPath(p);
    EXPECT_EQ(p, (IntPath{{3, 3}, {2, 2}, {1, 1}}));
    // Point equality ignores Z, so a separate check is needed to see that Z travels with its
    // point.
    EXPECT_EQ(p[0].Z, 33u);
    IntPath one{{1, 1}};
    ReverseIntPath(one);
    EXPECT_EQ(one.size(), 1u);

    IntPath out;
    CleanIntPath({{0, 0}, {1, 0}, {2, 0}, {100, 0}, {100, 100}, {0, 100}}, out, 3);
    // Only (1,0) goes. (2,0) stays although it is just 2 from (0,0), so the distance of 3 is no
    // promised gap between the points left.
    EXPECT_EQ(out, (IntPath{{0, 0}, {2, 0}, {100, 0}, {100, 100}, {0, 100}}));
    DropCloseIntPathPoints({{0, 0}, {1, 0}, {100, 0}, {100, 100}, {0, 100}}, out, 1.5);
    EXPECT_EQ(out, (IntPath{{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    CleanIntPath({{0, 0}, {1, 0}}, out, 3);
    EXPECT_TRUE(out.empty());

    // The surviving neighbour takes the larger marker and keeps its label.
    DropCloseIntPathPoints({{0, 0, MakeZ(9, 3)}, {1, 0, MakeZ(1, 7)}, {100, 0}, {100, 100}, {0, 100}}, out,
                           1.5);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].Z, MakeZ(9, 7));

    IntPaths list{{{0, 0}, {1, 0}}, Square(0, 0, 100)};
    IntPaths cleaned;
    CleanIntPaths(list, cleaned, 0.5);
    // The first path is 1 long: at distance 0.5 it keeps its entry, at 2 it is removed from the
    // list rather than left empty, so later indexes shift.
    EXPECT_EQ(cleaned.size(), 2u);
    CleanIntPaths(list, cleaned, 2);
    EXPECT_EQ(cleaned.size(), 1u);
    CleanIntPathsInPlace(list, 2);
    EXPECT_EQ(list.size(), 1u);
}

TEST(PathUtils, MinkowskiSumAndDifference) {
    const IntPath pattern{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (bool closed : {false, true}) {
        IntPaths out;
        MinkowskiSumIntPath(pattern, {{0, 0}, {10, 0}}, out, closed);
        ASSERT_EQ(out.size(), 1u);
        // A square of side 2 swept along 10 units covers 12 by 2. Closing the path only runs back
        // over the same ground, so the area holds.
        EXPECT_DOUBLE_EQ(TotalArea(out), 24.0);
    }
    IntPaths diff;
    MinkowskiDiffIntPath(Square(0, 0, 10), Square(0, 0, 10), diff);
    // Any point less itself is (0,0), so a shape's difference with itself must hold the origin.
    // Inside gives 1 and boundary -1, hence the test against 0.
    bool containsOrigin = false;
    for (const IntPath& p : diff)
        containsOrigin = containsOrigin || PointInIntPath({0, 0}, p) != 0;
    EXPECT_TRUE(containsOrigin);
    IntPaths none;
    MinkowskiSumIntPath({}, {{0, 0}, {1, 1}}, none, false);
    EXPECT_TRUE(none.empty());
}

TEST(PathUtils, TextTreesAndCopies) {
    std::ostringstream s;
    WriteIntPath(s, {{1, 2}, {3, 4}});
    WriteIntPath(s, {});
    EXPECT_EQ(s.str(), "(1,2), (3,4)\n");
    std::ostringstream e;
    WriteIntPaths(e, {});
    EXPECT_EQ(e.str(), "\n");

    PolyTree tree;
    IntPaths flat{{{1, 1}}};
    TreeToIntPaths(tree, flat);
    EXPECT_TRUE(flat.empty());
    VkVCalc engine;
    engine.AddPath(Square(0, 0, 30), Subject, true);
    engine.AddPath(Square(10, 10, 10), Clip, true);
    ASSERT_TRUE(engine.ExecuteTree(Difference, tree, NonZero, NonZero));
    TreeToIntPaths(tree, flat);
    EXPECT_EQ(flat.size(), 2u);
    ClosedTreeToIntPaths(tree, flat);
    EXPECT_EQ(flat.size(), 2u);
    OpenTreeToIntPaths(tree, flat);
    EXPECT_TRUE(flat.empty());

    IntPaths copy;
    CopyIntPaths({Square(0, 0, 1)}, copy);
    EXPECT_EQ(copy, IntPaths{Square(0, 0, 1)});
}

// United apart, the rings come out as one engine call gives them, point for point and in its
// order (ties of equal bottoms included); when groups merge or rings vanish the caller is told.
TEST(PathUtils, UnionApartMatchesOneCall) {
    const IntPath chevron{{0, 60}, {30, 0}, {60, 60}, {30, 20}}; // two bottoms at one Y
    const IntPath notch{{0, 0}, {60, 0}, {60, 60}, {30, 30}, {0, 60}};
    const auto moved = [](IntPath p, int64_t dx, int64_t dy) {
        for (IntPoint& q : p)
            q = IntPoint(q.X + dx, q.Y + dy);
        return p;
    };
    const auto reversed = [](IntPath p) {
        ReverseIntPath(p);
        return p;
    };
    IntPaths grid; // shapes in rows, every row's shapes sharing their bottom
    for (int64_t row = 0; row < 3; ++row)
        for (int64_t col = 0; col < 5; ++col) {
            const int64_t x = col * 100, y = row * 100;
            // The kind steps by one along rows and columns, so direct neighbours differ. Cells are
            // 100 apart and shapes 60 wide, so nothing touches.
            const int64_t kind = (row + col) % 3;
            grid.push_back(kind == 0 ? Square(x, y, 60) : moved(kind == 1 ? chevron : notch, x, y));
        }
    IntPaths shuffled{grid[7], grid[2], grid[11], grid[0], grid[14], grid[5]};
    struct Case {
        const char* name;
        IntPaths paths;
        FillRule fill;
        bool apart;
    };
    // The last field is the expected return value. In the L case the square at 50 to 70 lies
    // inside the L's bounds of 0 to 100 but clear of its arms, which are 20 thick, so only the
    // bounds meet.
    const Case cases[] = {
        {"squares with one bottom", {Square(0, 0, 10), Square(20, 0, 10), Square(40, 0, 10)}, Positive, true},
        {"grid of shapes", grid, Positive, true},
        {"shuffled grid", shuffled, NonZero, true},
        // Bounds that meet put two rings on one engine; they still come out one each.
        {"square in an L's bounds",
         {{{0, 0}, {100, 0}, {100, 20}, {20, 20}, {20, 100}, {0, 100}},
          Square(50, 50, 20),
          Square(300, 0, 5)},
         Positive,
         true},
        {"clockwise squares, negative fill",
         {reversed(Square(0, 0, 10)), reversed(Square(0, 30, 10))},
         Negative,
         true},
        {"overlapping squares merge",
         {Square(0, 0, 10), Square(5, 5, 10), Square(40, 0, 10)},
         Positive,
         false},
        {"a clockwise square vanishes", {Square(0, 0, 10), reversed(Square(40, 0, 10))}, Positive, false},
        {"a path of two points", {Square(0, 0, 10), {{40, 0}, {50, 0}}}, Positive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntPaths whole, apart;
        VkVCalc engine;
        engine.AddPaths(c.paths, Subject, true);
        ASSERT_TRUE(engine.Execute(Union, whole, c.fill, c.fill));
        // On false the output must come back empty, so a caller can't take a partial result for
        // the union.
        EXPECT_EQ(UnionIntPathsApart(c.paths, c.fill, apart), c.apart);
        if (c.apart)
            EXPECT_EQ(apart, whole);
        else
            EXPECT_TRUE(apart.empty());
    }
}
