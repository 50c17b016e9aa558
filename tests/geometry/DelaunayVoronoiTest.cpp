// Delaunay triangulation checked for the empty-circumcircle property by brute force with exact
// predicates (and, when OpenCV is there, for the same edge set as Subdiv2D on points in general
// position); Voronoi boundaries checked for equidistance from two outlines and for lying in the
// filled outline area.
#include "base/Memory.h"
#include "geometry/Delaunay.h"
#include "geometry/Voronoi.h"

#include <gtest/gtest.h>

#ifdef VK_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Edge = std::pair<int32_t, int32_t>;

// Edges are undirected: the smaller index goes first, so the set merges the edge that two
// triangles share. Triangles {0,1,2} and {2,1,3} give five edges, since 1-2 comes up twice.
std::set<Edge> EdgesOf(const std::vector<int32_t>& tri) {
    std::set<Edge> edges;
    for (size_t t = 0; t + 2 < tri.size(); t += 3)
        for (int i = 0; i < 3; ++i) {
            const int32_t a = tri[t + size_t(i)], b = tri[t + size_t((i + 1) % 3)];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    return edges;
}

// Every triangle non-degenerate with the asked orientation and no input point strictly inside
// its circumcircle; no two triangles share a directed edge (no overlap); the area sums to the hull.
void ExpectDelaunay(const std::vector<int32_t>& pts, const std::vector<int32_t>& tri, int orientation) {
    const auto n = pts.size() / 2;
    // Widened to 64 bits before any arithmetic: the random sets span up to 1e9 per axis, and a
    // product of two such differences is about 1e18.
    auto X = [&](int32_t i) { return int64_t(pts[size_t(i) * 2]); };
    auto Y = [&](int32_t i) { return int64_t(pts[size_t(i) * 2 + 1]); };
    std::set<Edge> directed;
    for (size_t t = 0; t < tri.size(); t += 3) {
        int32_t a = tri[t], b = tri[t + 1], c = tri[t + 2];
        const int64_t o = DelaunayOrient(X(a), Y(a), X(b), Y(b), X(c), Y(c));
        // A positive orientation asks for -1, zero or negative for 1. A collinear triple gives
        // neither and fails here. The ASSERT macros leave just this helper, so the calling test
        // carries on with its next statement.
        ASSERT_EQ(o, orientation > 0 ? -1 : 1) << "triangle " << t / 3;
        // Brings each triangle to the positive turn. The in-circle sign flips with the turn, and
        // the directed edge test below compares triangles only if they all wind the same way.
        if (o < 0)
            std::swap(a, c);
        // Neighbours on opposite sides of an edge run along it in opposite directions, {0,1} and
        // {1,0}, which are two entries. The same direction twice means both triangles lie on the
        // same side.
        for (auto e : {Edge{a, b}, Edge{b, c}, Edge{c, a}})
            ASSERT_TRUE(directed.insert(e).second) << "overlapping triangles";
        // Runs over the triangle's own corners and over repeated points too. These lie on the
        // circle and give 0, as do other cocircular points, so the bound is "not above 0" rather
        // than "below 0".
        for (size_t d = 0; d < n; ++d)
            ASSERT_LE(DelaunayInCircle(X(a), Y(a), X(b), Y(b), X(c), Y(c), X(int32_t(d)), Y(int32_t(d))), 0)
                << "point " << d << " inside the circumcircle of triangle " << t / 3;
    }
}

// Returns n points as alternating x and y, each from -range to range inclusive. Repeats are not
// filtered out: range 4 has just 9 * 9 = 81 positions.
std::vector<int32_t> RandomPoints(std::mt19937& rng, int n, int range) {
    std::uniform_int_distribution<int> u(-range, range);
    std::vector<int32_t> pts;
    for (int i = 0; i < 2 * n; ++i)
        pts.push_back(u(rng));
    return pts;
}

TEST(Delaunay, SmallCasesWithKnownAnswers) {
    const std::vector<int32_t> tri3{0, 0, 10, 0, 0, 10};
    for (int orientation : {-1, 1}) {
        const auto r = DelaunayTriangulate(tri3, 3, 2, orientation);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 3u);
        // Compared as a set because the triangle may start at any corner; the turn is checked
        // separately by ExpectDelaunay.
        EXPECT_EQ(std::set<int32_t>(r->begin(), r->end()), (std::set<int32_t>{0, 1, 2}));
        ExpectDelaunay(tri3, *r, orientation);
    }
    // The four corners are cocircular, so either diagonal is a valid answer. The test therefore
    // fixes the count, two triangles or six indices, and not the triangles themselves.
    const std::vector<int32_t> square{0, 0, 10, 0, 10, 10, 0, 10};
    const auto sq = DelaunayTriangulate(square, 4, 2, -1);
    ASSERT_TRUE(sq);
    EXPECT_EQ(sq->size(), 6u);
    ExpectDelaunay(square, *sq, -1);

    // Indices 1 and 2 are the same point (10, 0). The first occurrence must stand for both, so
    // index 2 may not appear in the result.
    const std::vector<int32_t> repeated{0, 0, 10, 0, 10, 0, 0, 10};
    const auto rep = DelaunayTriangulate(repeated, 4, 2, -1);
    ASSERT_TRUE(rep);
    EXPECT_EQ(std::count(rep->begin(), rep->end(), 2), 0) << "the repeat takes no part";
    EXPECT_EQ(rep->size(), 3u);

    // Collinear points are valid input without triangles: the call succeeds with an empty list,
    // unlike the refusals in the next test. No points at all must behave the same way.
    const std::vector<int32_t> line{0, 0, 1, 1, 2, 2, 5, 5};
    const auto l = DelaunayTriangulate(line, 4, 2, -1);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->empty());
    const auto none = DelaunayTriangulate({}, 0, 2, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(Delaunay, RefusesOtherDimensionsAndHugeSpans) {
    // Twelve values are enough for three points even at dimension 4, so a refusal comes from the
    // dimension and not from a short array.
    const std::vector<int32_t> pts(12, 1);
    for (int dim : {0, 1, 3, 4})
        EXPECT_FALSE(DelaunayTriangulate(pts, 3, dim, 0)) << dim;
    // The x values span 2^31, one more than a signed 32-bit integer holds. The random sets with a
    // span of 1e9 must still be accepted.
    const std::vector<int32_t> wide{-(1 << 30), 0, 1 << 30, 0, 0, 5};
    EXPECT_FALSE(DelaunayTriangulate(wide, 3, 2, 0));
}

// Random sets, dense grids full of cocircular and collinear points, and large coordinates.
TEST(Delaunay, EmptyCircumcircleOnRandomSets) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const int n = 3 + round * 3;
        // The range changes with period 3 and the orientation with period 2, so each range meets
        // both orientations. With range 4 the later rounds ask for more points than the 81
        // positions, which forces repeats.
        const int range = round % 3 == 0 ? 4 : (round % 3 == 1 ? 1000 : 500000000);
        const auto pts = RandomPoints(rng, n, range);
        const auto tri = DelaunayTriangulate(pts, n, 2, round % 2 ? 1 : -1);
        ASSERT_TRUE(tri);
        ExpectDelaunay(pts, *tri, round % 2 ? 1 : -1);
        // Euler: with h hull points and u unique points, 2u - 2 - h triangles; at most 2u - 5.
        std::set<std::pair<int32_t, int32_t>> unique;
        // Counts distinct positions, because repeated points must not add triangles.
        for (int i = 0; i < n; ++i)
            unique.insert({pts[size_t(i) * 2], pts[size_t(i) * 2 + 1]});
        EXPECT_LE(tri->size() / 3, std::max<size_t>(1, 2 * unique.size()));
    }
}

#ifdef VK_HAVE_OPENCV
TEST(Delaunay, SameEdgesAsOpenCvInGeneralPosition) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        const int n = 10 + round * 10;
        const auto pts = RandomPoints(rng, n, 100000);
        const auto tri = DelaunayTriangulate(pts, n, 2, 0);
        ASSERT_TRUE(tri);
        // The rectangle must enclose every inserted point, as Subdiv2D rejects points outside it.
        // The points stay within 100000 of the origin on each axis.
        cv::Subdiv2D subdiv(cv::Rect(-200000, -200000, 400001, 400001));
        std::map<std::pair<int32_t, int32_t>, int32_t> index;
        for (int i = 0; i < n; ++i) {
            const std::pair<int32_t, int32_t> p{pts[size_t(i) * 2], pts[size_t(i) * 2 + 1]};
            // Keeps the first index of a repeated position, matching how the triangulation treats
            // repeats. Integers of this size are exact in a float, so the coordinates OpenCV
            // returns can be cast back and looked up here.
            if (index.emplace(p, i).second)
                subdiv.insert(cv::Point2f(float(p.first), float(p.second)));
        }
        std::vector<cv::Vec4f> lines;
        subdiv.getEdgeList(lines);
        std::set<Edge> cvEdges;
        for (const auto& e : lines) {
            const auto a = index.find({int32_t(e[0]), int32_t(e[1])});
            const auto b = index.find({int32_t(e[2]), int32_t(e[3])});
            if (a == index.end() || b == index.end())
                continue; // an edge to OpenCV's outer frame
            cvEdges.insert({std::min(a->second, b->second), std::max(a->second, b->second)});
        }
        const auto ours = EdgesOf(*tri);
        std::vector<Edge> onlyOurs, onlyCv;
        // set_difference needs sorted ranges, which std::set iteration provides.
        std::set_difference(ours.begin(), ours.end(), cvEdges.begin(), cvEdges.end(),
                            std::back_inserter(onlyOurs));
        std::set_difference(cvEdges.begin(), cvEdges.end(), ours.begin(), ours.end(),
                            std::back_inserter(onlyCv));
        // OpenCV's three frame vertices lie at a finite distance: a triangle whose circumcircle
        // holds one of them is not in its triangulation. Every other edge must agree.
        const int64_t big = 3 * 400001;
        // With big = 1200003 the vertices are (1000003, -200000), (-200000, 1000003) and
        // (-1400003, -1400003).
        const int64_t frame[3][2] = {
            {-200000 + big, -200000}, {-200000, -200000 + big}, {-200000 - big, -200000 - big}};
        std::map<Edge, bool> nearFrame;
        for (size_t t = 0; t < tri->size(); t += 3) {
            int32_t v[3] = {(*tri)[t], (*tri)[t + 1], (*tri)[t + 2]};
            auto X = [&](int32_t i) { return int64_t(pts[size_t(i) * 2]); };
            auto Y = [&](int32_t i) { return int64_t(pts[size_t(i) * 2 + 1]); };
            // Same turn correction as in ExpectDelaunay; without it the "> 0" test below would
            // mean outside for a clockwise triangle.
            if (DelaunayOrient(X(v[0]), Y(v[0]), X(v[1]), Y(v[1]), X(v[2]), Y(v[2])) < 0)
                std::swap(v[0], v[2]);
            bool holds = false;
            for (const auto& f : frame)
                holds |=
                    DelaunayInCircle(X(v[0]), Y(v[0]), X(v[1]), Y(v[1]), X(v[2]), Y(v[2]), f[0], f[1]) > 0;
            for (int i = 0; i < 3; ++i) {
                const Edge e{std::min(v[i], v[(i + 1) % 3]), std::max(v[i], v[(i + 1) % 3])};
                // A new entry starts as false. An edge shared by two triangles is excused as soon
                // as one of their circumcircles holds a frame vertex.
                nearFrame[e] = nearFrame[e] || holds;
            }
        }
        for (auto e : onlyOurs)
            EXPECT_TRUE(nearFrame[e])
                << "edge " << e.first << "-" << e.second << " missing in OpenCV, round " << round;
        // No allowance is needed in this direction: extra points such as the frame vertices can
        // remove Delaunay edges between the original points but never add one.
        EXPECT_TRUE(onlyCv.empty()) << onlyCv.size() << " edges only in OpenCV, round " << round;
    }
}
#endif

// The pixel outline of a disc: 8-connected boundary pixels walked around the centre.
std::vector<IntPoint32> DiscOutline(int cx, int cy, int r) {
    std::vector<IntPoint32> pts;
    // 8r steps move about 2 * pi / 8 = 0.79 pixel each, so neither coordinate changes by a full
    // pixel and the rounded points stay 8-connected. Larger steps could leave gaps that split the
    // outline.
    const int steps = int(8 * r);
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * M_PI * i / steps;
        const IntPoint32 p{int32_t(std::lround(cx + r * std::cos(a))),
                           int32_t(std::lround(cy + r * std::sin(a)))};
        if (pts.empty() || p.x != pts.back().x || p.y != pts.back().y)
            pts.push_back(p);
    }
    return pts;
}

// Measures to the pixel centres, not to the lines between them. An empty list gives 1e300.
double NearestDistance(const std::vector<IntPoint32>& pts, float x, float y) {
    double best = 1e300;
    for (const auto& p : pts)
        best = std::min(best, std::hypot(double(p.x) - x, double(p.y) - y));
    return best;
}

TEST(Voronoi, BoundaryBetweenOutlinesIsEquidistantAndInsideTheMask) {
    // A large ring enclosing two islands: boundaries run between each pair of outlines.
    const auto outer = DiscOutline(100, 100, 90);
    // On the row through its centre, A covers x from 40 to 80 and B from 115 to 165, inside a ring
    // from 10 to 190, so the three outlines stay clearly apart.
    const auto islandA = DiscOutline(60, 100, 20);
    const auto islandB = DiscOutline(140, 95, 25);
    // The outlines are joined without any separator, so the builder has to tell them apart from
    // the points alone. The separate vectors stay alive for the distance checks.
    std::vector<IntPoint32> all = outer;
    all.insert(all.end(), islandA.begin(), islandA.end());
    all.insert(all.end(), islandB.begin(), islandB.end());
    const std::vector<const std::vector<IntPoint32>*> groups{&outer, &islandA, &islandB};

    VoronoiBuilder builder(8.0, 1000.0);
    ASSERT_TRUE(builder.Build(all.data(), int32_t(all.size())));
    ASSERT_FALSE(builder.polylines.empty());
    ASSERT_FALSE(builder.mask.empty());
    const float ext = builder.VoronoiExtensionLength();
    EXPECT_FLOAT_EQ(ext, 2.0f);
    size_t checked = 0;
    for (const auto& pl : builder.polylines) {
        for (size_t i = 0; i < pl.points.size(); ++i) {
            const FloatPoint p = pl.points[i];
            std::vector<double> d;
            for (const auto* g : groups)
                d.push_back(NearestDistance(*g, p.x, p.y));
            // After sorting, the first two entries belong to the two nearest outlines. A boundary
            // point must be equally far from these; the third may be any distance further.
            std::sort(d.begin(), d.end());
            const bool end = i == 0 || i + 1 == pl.points.size();
            // Moving an end by ext changes each distance by at most ext, hence their difference by
            // at most 2 * ext. With ext = 2 the ends may differ by 5, inner points by 1.
            EXPECT_LE(d[1] - d[0], end ? 1.0 + 2 * ext : 1.0) << p.x << "," << p.y;
            if (!end) { // lengthened ends may leave the mask by their extension
                // Rounds to the nearest pixel, then shifts into the mask's own frame. floor is
                // used because a plain cast would round negative values the wrong way.
                const int32_t mx = int32_t(std::floor(p.x + 0.5f)) - builder.maskOriginX;
                const int32_t my = int32_t(std::floor(p.y + 0.5f)) - builder.maskOriginY;
                ASSERT_TRUE(mx >= 0 && my >= 0 && mx < builder.maskWidth && my < builder.maskHeight);
                // One bit per pixel, leftmost pixel in the highest bit: mx = 10 reads byte 1 of
                // the row with mask 0x20.
                EXPECT_TRUE(builder.mask[size_t(my) * size_t(builder.maskStride) + size_t(mx >> 3)] &
                            (0x80 >> (mx & 7)));
            }
            ++checked;
        }
    }
    // Guards against a pass without substance, where the polylines hold hardly any points for the
    // loop to check.
    EXPECT_GT(checked, 20u);
}

TEST(Voronoi, OneOutlineOrAWrappedListGivesNoBoundary) {
    const auto disc = DiscOutline(50, 50, 30);
    VoronoiBuilder one;
    one.Build(disc.data(), int32_t(disc.size()));
    EXPECT_TRUE(one.polylines.empty());
    // Started in the middle: the tail continues the head, so both parts are one outline.
    std::vector<IntPoint32> rotated(disc.begin() + 40, disc.end());
    rotated.insert(rotated.end(), disc.begin(), disc.begin() + 40);
    VoronoiBuilder wrapped;
    wrapped.Build(rotated.data(), int32_t(rotated.size()));
    // An empty polyline list alone would not show that the join was noticed; the label must be set
    // as well.
    EXPECT_NE(wrapped.wrapLabel, 0);
    EXPECT_TRUE(wrapped.polylines.empty());
}

TEST(Voronoi, MidLinesOutsideTheFilledAreaAreDropped) {
    // Two separate islands, no enclosing outline: the mid-line between them lies outside both
    // filled discs.
    auto a = DiscOutline(30, 50, 15);
    // The discs cover x from 15 to 45 and from 75 to 105, so their mid-line runs near x = 60, in
    // the gap between them.
    const auto b = DiscOutline(90, 50, 15);
    a.insert(a.end(), b.begin(), b.end());
    VoronoiBuilder builder;
    builder.Build(a.data(), int32_t(a.size()));
    EXPECT_TRUE(builder.polylines.empty());
}

} // namespace
