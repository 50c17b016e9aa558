// Differential test of the polygon engine against GEOS. GEOS nodes the input linework and
// polygonizes it into faces; each face's interior point gets the subject and clip winding
// numbers, which decide by fill rule and operation whether the face belongs to the result. The
// engine's signed result area must match the included faces' area within the rounding of the
// computed vertices, and every result ring must be closed and free of proper crossings.
#include "geometry/polygon/PathUtils.h"
#include "geometry/polygon/VkVCalc.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <utility>

using namespace VkVCalcBIB;

namespace {

void GeosQuiet(const char*, ...) {}

struct GeosContext {
    GEOSContextHandle_t h = GEOS_init_r();
    GeosContext() {
        GEOSContext_setNoticeHandler_r(h, GeosQuiet);
        GEOSContext_setErrorHandler_r(h, GeosQuiet);
    }
    ~GeosContext() { GEOS_finish_r(h); }
};

struct Face {
    double area = 0;
    double perimeter = 0;
    double x = 0, y = 0;
};

// Winding number, anticlockwise (in a Y-up frame) positive: a ring with positive IntPathArea
// winds +1 around its inside.
int Winding(double px, double py, const IntPath& ring) {
    int w = 0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const double ax = static_cast<double>(ring[i].X), ay = static_cast<double>(ring[i].Y);
        const double bx = static_cast<double>(ring[(i + 1) % n].X),
                     by = static_cast<double>(ring[(i + 1) % n].Y);
        const double isLeft = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
        if (ay <= py) {
            if (by > py && isLeft > 0)
                ++w;
        } else if (by <= py && isLeft < 0) {
            --w;
        }
    }
    return w;
}

bool Filled(FillRule f, int w) {
    switch (f) {
    case EvenOdd:
        return (w & 1) != 0;
    case NonZero:
        return w != 0;
    case Positive:
        return w > 0;
    case Negative:
        return w < 0;
    }
    return false;
}

bool Combine(ClipOperation op, bool s, bool c) {
    switch (op) {
    case Intersection:
        return s && c;
    case Union:
        return s || c;
    case Difference:
        return s && !c;
    case Xor:
        return s != c;
    }
    return false;
}

// Faces of the noded input linework; false when GEOS cannot node it.
bool Faces(GeosContext& g, const IntPaths& rings, std::vector<Face>& faces) {
    faces.clear();
    std::vector<GEOSGeometry*> lines;
    for (const IntPath& r : rings) {
        if (r.size() < 2)
            continue;
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h, static_cast<unsigned>(r.size() + 1), 2);
        for (size_t i = 0; i <= r.size(); ++i) {
            const IntPoint& p = r[i % r.size()];
            GEOSCoordSeq_setXY_r(g.h, seq, static_cast<unsigned>(i), static_cast<double>(p.X),
                                 static_cast<double>(p.Y));
        }
        lines.push_back(GEOSGeom_createLineString_r(g.h, seq));
    }
    if (lines.empty())
        return true;
    GEOSGeometry* multi = GEOSGeom_createCollection_r(g.h, GEOS_MULTILINESTRING, lines.data(),
                                                      static_cast<unsigned>(lines.size()));
    GEOSGeometry* noded = GEOSUnaryUnion_r(g.h, multi);
    GEOSGeom_destroy_r(g.h, multi);
    if (!noded)
        return false;
    const GEOSGeometry* in[1] = {noded};
    GEOSGeometry* polys = GEOSPolygonize_r(g.h, in, 1);
    GEOSGeom_destroy_r(g.h, noded);
    if (!polys)
        return false;
    bool ok = true;
    const int n = GEOSGetNumGeometries_r(g.h, polys);
    for (int i = 0; i < n && ok; ++i) {
        const GEOSGeometry* face = GEOSGetGeometryN_r(g.h, polys, i);
        Face f;
        GEOSArea_r(g.h, face, &f.area);
        GEOSLength_r(g.h, face, &f.perimeter);
        if (f.area <= 0)
            continue;
        GEOSGeometry* pt = GEOSPointOnSurface_r(g.h, face);
        if (!pt || GEOSGeomGetX_r(g.h, pt, &f.x) != 1 || GEOSGeomGetY_r(g.h, pt, &f.y) != 1)
            ok = false;
        if (pt)
            GEOSGeom_destroy_r(g.h, pt);
        faces.push_back(f);
    }
    GEOSGeom_destroy_r(g.h, polys);
    return ok;
}

int Orient(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    const __int128 v =
        static_cast<__int128>(b.X - a.X) * (c.Y - a.Y) - static_cast<__int128>(b.Y - a.Y) * (c.X - a.X);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool ProperCross(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const int o1 = Orient(a, b, c), o2 = Orient(a, b, d), o3 = Orient(c, d, a), o4 = Orient(c, d, b);
    return o1 * o2 < 0 && o3 * o4 < 0;
}

// Rounding computed vertices to the integer grid can bend an edge across a neighbour; with nearly
// parallel edges the crossing may lie away from the vertex, but an end point of one edge then lies
// within rounding distance of the other. A deep crossing is a real fault.
double PointSegmentDistance(const IntPoint& p, const IntPoint& a, const IntPoint& b) {
    const double px = static_cast<double>(p.X - a.X), py = static_cast<double>(p.Y - a.Y);
    const double dx = static_cast<double>(b.X - a.X), dy = static_cast<double>(b.Y - a.Y);
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - t * dx, py - t * dy);
}

// True when a grid point inside segment ab, where a collinear vertex may have been removed from
// the output, lies within `reach` of segment cd.
bool GridPointOnNear(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d,
                     double reach) {
    const int64_t steps = std::gcd(std::llabs(b.X - a.X), std::llabs(b.Y - a.Y));
    if (steps < 2)
        return false;
    const int64_t sx = (b.X - a.X) / steps, sy = (b.Y - a.Y) / steps;
    for (int64_t i = 1; i < steps; ++i)
        if (PointSegmentDistance({a.X + i * sx, a.Y + i * sy}, c, d) <= reach)
            return true;
    return false;
}

bool CrossingIsRoundingArtifact(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    constexpr double kReach = 1.5;
    if (std::min({PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d), PointSegmentDistance(c, a, b),
                  PointSegmentDistance(d, a, b)}) <= kReach)
        return true;
    // The rounded vertex may also sit inside an edge, dropped there as collinear: an edge that
    // passes straight through a rounded intersection point crosses its neighbour beside it.
    return GridPointOnNear(a, b, c, d, kReach) || GridPointOnNear(c, d, a, b, kReach);
}

double Length(const IntPoint& a, const IntPoint& b) {
    return std::hypot(static_cast<double>(a.X - b.X), static_cast<double>(a.Y - b.Y));
}

struct Case {
    IntPaths subject, clip;
    FillRule subjectFill = EvenOdd, clipFill = EvenOdd;
    bool strict = false;
};

Case RandomCase(std::mt19937& rng) {
    Case c;
    std::uniform_int_distribution<int> kind(0, 3);
    const int k = kind(rng);
    // A fine lattice stresses rounding; the same lattice scaled up keeps every degeneracy
    // (shared edges, collinear runs, touching vertices) while rounding becomes negligible.
    const int gridKind = std::uniform_int_distribution<int>(0, 2)(rng);
    const int64_t grid = gridKind == 2 ? 400 : 12;
    const int64_t scale = gridKind == 1 ? 1000 : 1;
    std::uniform_int_distribution<int64_t> lattice(0, grid);
    const auto coord = [&](std::mt19937& r) { return lattice(r) * scale; };
    const auto randomRing = [&]() {
        IntPath p;
        const int n = std::uniform_int_distribution<int>(3, 11)(rng);
        for (int i = 0; i < n; ++i) {
            IntPoint q(coord(rng), coord(rng));
            const int trick = std::uniform_int_distribution<int>(0, 9)(rng);
            if (!p.empty() && trick == 0)
                q = p.back(); // duplicate point
            else if (!p.empty() && trick <= 2)
                q.Y = p.back().Y; // horizontal edge
            else if (p.size() >= 2 && trick == 3)
                q = IntPoint(2 * p.back().X - p[p.size() - 2].X,
                             2 * p.back().Y - p[p.size() - 2].Y); // collinear
            p.push_back(q);
        }
        return p;
    };
    const auto randomRect = [&]() {
        // Snapped to a coarse lattice so neighbours share edges.
        const int64_t step = std::max<int64_t>(1, grid / 6) * scale;
        std::uniform_int_distribution<int64_t> cell(0, 5);
        const int64_t x0 = cell(rng) * step, y0 = cell(rng) * step;
        const int64_t x1 = x0 + (cell(rng) % 3 + 1) * step, y1 = y0 + (cell(rng) % 3 + 1) * step;
        IntPath r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            ReverseIntPath(r);
        return r;
    };
    const int ns = std::uniform_int_distribution<int>(1, 3)(rng);
    const int nc = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < ns; ++i)
        c.subject.push_back(k == 0 || (k == 2 && i % 2) ? randomRect() : randomRing());
    for (int i = 0; i < nc; ++i)
        c.clip.push_back(k == 1 || (k == 2 && i % 2 == 0) ? randomRect() : randomRing());
    std::uniform_int_distribution<int> fill(0, 3);
    c.subjectFill = static_cast<FillRule>(fill(rng));
    c.clipFill = static_cast<FillRule>(fill(rng));
    c.strict = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
    return c;
}

std::string Describe(const Case& c, ClipOperation op) {
    std::ostringstream s;
    s << "op " << op << " fills " << c.subjectFill << "/" << c.clipFill << " strict " << c.strict
      << "\nsubject:\n";
    WriteIntPaths(s, c.subject);
    s << "clip:\n";
    WriteIntPaths(s, c.clip);
    return s.str();
}

int SweepSize() {
    if (const char* v = std::getenv("VK_GEOMETRY_SWEEP"))
        return std::max(1, std::atoi(v));
    return 600;
}

// One random case through all four operations. A failed assertion ends this case only, so a sweep
// lists every failing case.
void CheckCase(GeosContext& g, const Case& c, int n, int& skipped, int& roundingCrossings) {
    IntPaths all = c.subject;
    all.insert(all.end(), c.clip.begin(), c.clip.end());
    std::vector<Face> faces;
    if (!Faces(g, all, faces)) {
        ++skipped;
        return;
    }
    std::vector<std::pair<int, int>> windings;
    for (const Face& f : faces) {
        int ws = 0, wc = 0;
        for (const IntPath& r : c.subject)
            ws += Winding(f.x, f.y, r);
        for (const IntPath& r : c.clip)
            wc += Winding(f.x, f.y, r);
        windings.emplace_back(ws, wc);
    }

    VkVCalc engine(c.strict ? 2 : 0);
    engine.AddPaths(c.subject, Subject, true);
    engine.AddPaths(c.clip, Clip, true);
    for (ClipOperation op : {Intersection, Union, Difference, Xor}) {
        double expected = 0, expectedPerimeter = 0;
        for (size_t i = 0; i < faces.size(); ++i)
            if (Combine(op, Filled(c.subjectFill, windings[i].first),
                        Filled(c.clipFill, windings[i].second))) {
                expected += faces[i].area;
                expectedPerimeter += faces[i].perimeter;
            }

        IntPaths out;
        const bool ran = engine.Execute(op, out, c.subjectFill, c.clipFill);
        // With no stored path (all degenerate) the engine reports failure; the area is then 0.
        if (!ran) {
            ASSERT_NEAR(expected, 0.0, 1e-6 + 0.75 * expectedPerimeter) << Describe(c, op);
            continue;
        }

        // Every result vertex lies within rounding distance (half a unit per axis) of the true
        // boundary, even where a rounded edge position snaps onto an input vertex; so the areas
        // may differ by a band of that half-width along the result's boundary.
        // Thin included faces may collapse under rounding, so the reference boundary counts too.
        double area = 0, tolerance = 1.0 + 0.75 * expectedPerimeter;
        for (const IntPath& r : out) {
            ASSERT_GE(r.size(), 3u) << Describe(c, op);
            area += IntPathArea(r);
            const size_t m = r.size();
            for (size_t i = 0; i < m; ++i) {
                const IntPoint& a = r[i];
                const IntPoint& b = r[(i + 1) % m];
                ASSERT_NE(a, b) << "repeated vertex\n" << Describe(c, op);
                tolerance += 0.75 * Length(a, b);
            }
        }
        ASSERT_NEAR(area, expected, tolerance) << Describe(c, op);

        // No two result edges cross properly, within or across rings.
        std::vector<std::pair<IntPoint, IntPoint>> edges;
        for (const IntPath& r : out)
            for (size_t i = 0; i < r.size(); ++i)
                edges.emplace_back(r[i], r[(i + 1) % r.size()]);
        for (size_t i = 0; i < edges.size(); ++i)
            for (size_t j = i + 1; j < edges.size(); ++j) {
                const auto& [a, b] = edges[i];
                const auto& [p, q] = edges[j];
                if (ProperCross(a, b, p, q)) {
                    ASSERT_TRUE(CrossingIsRoundingArtifact(a, b, p, q)) << Describe(c, op);
                    ++roundingCrossings;
                }
            }
        if (c.strict) {
            // Strictly simple rings never visit a vertex twice.
            for (const IntPath& r : out) {
                std::set<std::pair<int64_t, int64_t>> seen;
                for (const IntPoint& p : r)
                    ASSERT_TRUE(seen.emplace(p.X, p.Y).second) << Describe(c, op);
            }
        }

        // The tree variant holds the same rings with outer/hole orientation by depth.
        if (n % 4 == 0) {
            PolyTree tree;
            ASSERT_TRUE(engine.ExecuteTree(op, tree, c.subjectFill, c.clipFill));
            IntPaths flat;
            TreeToIntPaths(tree, flat);
            double treeArea = 0;
            for (const auto& node : tree.AllNodes) {
                const double a = IntPathArea(node->Contour);
                treeArea += a;
                // A sliver no wider than the rounding can come out flat, as a bow tie or turned
                // round by its rounded vertices: its orientation says nothing.
                double perimeter = 0;
                for (size_t i = 0; i < node->Contour.size(); ++i)
                    perimeter += Length(node->Contour[i], node->Contour[(i + 1) % node->Contour.size()]);
                if (std::fabs(a) > 0.75 * perimeter) {
                    EXPECT_EQ(node->IsHole(), a < 0) << "area " << a << "\n" << Describe(c, op);
                }
            }
            EXPECT_EQ(flat.size(), tree.Total());
            EXPECT_NEAR(treeArea, area, 1e-6) << Describe(c, op);
        }
    }
}

} // namespace

TEST(GeosDifferential, RandomPolygonsAgreeWithGeosFaces) {
    GeosContext g;
    std::mt19937 rng(20240611);
    const int cases = SweepSize();
    int skipped = 0;
    int roundingCrossings = 0;
    for (int n = 0; n < cases; ++n)
        CheckCase(g, RandomCase(rng), n, skipped, roundingCrossings);
    EXPECT_LT(skipped, cases / 20 + 1);
    RecordProperty("RoundingCrossings", roundingCrossings);
}
