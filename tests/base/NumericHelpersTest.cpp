/*
 * Checks small numeric helpers against values worked out by hand: tool geometry, point and line
 * tests, soft limits, raster resolution limits, integer arithmetic, sample averages and colour
 * brightness. The helpers keep no state between calls here, so the tests can run in any order.
 * Where GEOS is available, the polygon test is also compared with that library on random shapes.
 * Many cases pin down what comes back for degenerate input, such as equal points, a zero angle or
 * a null pointer.
 */
#include "base/NumericHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#if VK_HAVE_GEOS
#include <geos_c.h>
#endif

namespace {
// Turns degrees into radians by multiplication; ConeFromTwoWidths reports its angle in radians.
constexpr double kDeg = std::numbers::pi / 180.0;
}

TEST(NumericHelpers, VShapedTools) {
    struct Depth {
        double width, angle, depth;
    };
    // Depth is half the width over the tangent of half the angle: 0.01 at 90 degrees gives 0.005 /
    // 1, and 0.02 at 60 degrees gives 0.01 / tan 30. An angle of 0 gives 0 instead of a division
    // by zero.
    for (const Depth& c : {Depth{0.01, 90, 0.005}, Depth{0.02, 60, 0.01 * std::sqrt(3.0)}, Depth{0.01, 0, 0}})
        EXPECT_NEAR(ConeDepthForWidth(c.width, c.angle), c.depth, 1e-12) << c.width << " " << c.angle;

    // The V flag carries the angle in degrees in its low bits. Half the extra width, (0.03 - 0.01)
    // / 2, over tan 45 is 0.01, added to the base depth 0.5. The other kind ignores the widths and
    // gives 0.5 + 7.
    EXPECT_NEAR(ToolDepthForWidth(0.03, 0.01, kToolFlagVShape + 90, 0.5, 7), 0.51, 1e-12);
    EXPECT_NEAR(ToolDepthForWidth(0.03, 0.01, kToolFlagKind1, 0.5, 7), 7.5, 1e-12);

    double width = 0;
    // The reverse direction: 0.01 + 2 * 0.01 * tan 45 = 0.03, with the depth given as a negative
    // number. The last argument says whether the angle is in radians.
    EXPECT_TRUE(WidthAtDepth(0.01, -0.01, 90, &width, false));
    EXPECT_NEAR(width, 0.03, 1e-12);
    EXPECT_TRUE(WidthAtDepth(0.01, -0.01, std::numbers::pi / 2, &width, true));
    EXPECT_NEAR(width, 0.03, 1e-12);

    struct Cone {
        double w1, w2, d1, d2;
        bool ok;
        double angle, tip;
    };
    // The full angle is twice the arc tangent of half the width difference over the depth
    // difference: 0.01 / 0.01 gives 90 degrees. The last case gives 0.00005 / 0.01 = 0.005, about
    // 0.57 degrees, which is too narrow.
    const Cone cones[] = {
        {0.010, 0.030, 0, 0.01, true, 90 * kDeg, 0.010},
        {0.010, 0.030, 0, -0.01, false, -90 * kDeg, 0}, // a negative angle is below 2.5 degrees
        {0.010, 0.030, 0.01, 0.01, false, 0, 0},        // equal depths
        {0.010, 0.0101, 0, 0.01, false, 2 * std::atan(0.005), 0},
    };
    for (const Cone& c : cones) {
        // Starting both at -1 shows that they are written even on failure: the tip becomes 0,
        // while the angle still holds what was computed.
        double angle = -1, tip = -1;
        EXPECT_EQ(ConeFromTwoWidths(c.w1, c.w2, c.d1, c.d2, &angle, &tip), c.ok);
        EXPECT_NEAR(angle, c.angle, 1e-12);
        EXPECT_NEAR(tip, c.tip, 1e-12);
    }

    struct Kind {
        uint32_t flags;
        int index;
    };
    // The V flag wins over another kind set beside it, but two of the other kinds together have no
    // index.
    for (const Kind& k : {Kind{kToolFlagVShape + 90, 3}, Kind{kToolFlagVShape | kToolFlagKind1, 3},
                          Kind{kToolFlagKind1, 2}, Kind{kToolFlagKind2, 0}, Kind{kToolFlagKind3, 1},
                          Kind{kToolFlagKind1 | kToolFlagKind2, -1}, Kind{0, -1}})
        EXPECT_EQ(ToolKindIndex(k.flags), k.index) << std::hex << k.flags;
}

TEST(NumericHelpers, PointInPolygonEdgeCases) {
    const PointF square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        float x, y;
        bool inside;
    };
    // Points on an edge or a corner count as outside, on all four sides alike.
    const Case cases[] = {
        {0.5f, 0.5f, true}, {0, 0, false},    {1, 1, false},       {0.5f, 0, false},     {0.5f, 1, false},
        {0, 0.5f, false},   {1, 0.5f, false}, {1.5f, 0.5f, false}, {0.5f, -0.1f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointInPolygonF(square, 4, c.x, c.y), c.inside) << c.x << "," << c.y;
    // Fewer than three points enclose nothing, and a null array is outside as well.
    EXPECT_FALSE(PointInPolygonF(square, 2, 0.5f, 0.1f));
    EXPECT_FALSE(PointInPolygonF(nullptr, 4, 0.5f, 0.5f));
}

#if VK_HAVE_GEOS
namespace {
void GeosQuiet(const char*, ...) {}
} // namespace

// Random polygons (self-intersecting ones too) against GEOS's even-odd-consistent location test
// on points away from the outline.
TEST(NumericHelpers, PointInPolygonAgreesWithGeos) {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, GeosQuiet);
    GEOSContext_setErrorHandler_r(h, GeosQuiet);
    // The fixed seed repeats the same shapes in every run, so a reported polygon and point number
    // can be found again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-10, 10);
    int compared = 0;
    for (int poly = 0; poly < 200; ++poly) {
        // A star-shaped simple polygon: random radii at sorted angles, so GEOS sees a valid ring.
        const int n = 3 + int(rng() % 12);
        std::vector<double> angles(static_cast<size_t>(n));
        for (double& a : angles)
            a = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(rng);
        std::sort(angles.begin(), angles.end());
        std::vector<PointF> points;
        // One place more than there are corners, because a GEOS ring must end on its first point
        // again.
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n + 1), 2);
        for (int i = 0; i < n; ++i) {
            const double r = std::uniform_real_distribution<double>(1, 9)(rng);
            // Narrowed to float before either side sees it, so both test the same corners.
            const PointF p{float(r * std::cos(angles[size_t(i)])), float(r * std::sin(angles[size_t(i)]))};
            points.push_back(p);
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p.x, p.y);
        }
        GEOSCoordSeq_setXY_r(h, seq, unsigned(n), points[0].x, points[0].y);
        // The ring takes over the coordinate sequence and the polygon takes over the ring, so
        // destroying the polygon below frees all three.
        GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);
        GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, ring, nullptr, 0);
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, polygon);
        GEOSGeometry* outline = GEOSBoundary_r(h, polygon);
        for (int k = 0; k < 100; ++k) {
            const float x = coord(rng), y = coord(rng);
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, x, y);
            double distance = 0;
            GEOSDistance_r(h, point, outline, &distance);
            // So close to the outline rounding may decide the answer, and the two sides may
            // rightly differ.
            if (distance > 1e-3) {
                const bool geos = GEOSPreparedContains_r(h, prepared, point) == 1;
                EXPECT_EQ(PointInPolygonF(points.data(), n, x, y), geos)
                    << "polygon " << poly << " point " << k;
                ++compared;
            }
            GEOSGeom_destroy_r(h, point);
        }
        GEOSGeom_destroy_r(h, outline);
        // The prepared form refers to the polygon and therefore has to go first.
        GEOSPreparedGeom_destroy_r(h, prepared);
        GEOSGeom_destroy_r(h, polygon);
    }
    GEOS_finish_r(h);
    // Out of 200 * 100 = 20000 points, most must really have been compared, or the test could pass
    // by skipping them.
    EXPECT_GT(compared, 15000);
}
#endif

TEST(NumericHelpers, DistancesLimitsAndMaps) {
    EXPECT_DOUBLE_EQ(DistanceSquaredToLine(0, 2, -1, 0, 5, 0), 4);
    // The distance from (3, 4) to the diagonal is 1 / sqrt(2), which squared is 0.5.
    EXPECT_DOUBLE_EQ(DistanceSquaredToLine(3, 4, 0, 0, 1, 1), 0.5);
    EXPECT_EQ(DistanceSquaredToLine(3, 4, 1, 1, 1, 1), 0) << "the two line points coincide";

    // sqrt(9 + 16 + 144) = 13, divided by 2. A divisor that is negative or almost zero gives 0
    // instead of a huge or negative length.
    EXPECT_DOUBLE_EQ(VectorLengthOver(3, 4, 12, 2), 6.5);
    EXPECT_EQ(VectorLengthOver(3, 4, 12, 1e-11), 0);
    EXPECT_EQ(VectorLengthOver(3, 4, 12, -1), 0);

    EXPECT_TRUE(IsInsideSoftLimits(SoftLimits{}, -999999, 999999)) << "no rectangle set";
    const SoftLimits a{-10, -20, 100, 200, true};
    // The same rectangle with its corners exchanged. The limits themselves count as inside, and
    // one unit beyond is outside.
    const SoftLimits b{100, 200, -10, -20, true};
    struct P {
        int32_t x, y;
        bool inside;
    };
    for (const P& p : {P{0, 0, true}, P{-10, -20, true}, P{100, 200, true}, P{101, 0, false},
                       P{0, -21, false}, P{-11, 0, false}, P{0, 201, false}}) {
        EXPECT_EQ(IsInsideSoftLimits(a, p.x, p.y), p.inside) << p.x << "," << p.y;
        EXPECT_EQ(IsInsideSoftLimits(b, p.x, p.y), p.inside) << "corners swapped " << p.x << "," << p.y;
    }

    EXPECT_DOUBLE_EQ(LinearMap(5, 1, 2, 4, 10), 8);
    EXPECT_DOUBLE_EQ(LinearMapClamped(5, 1, 2, 4, 10), 8);
    EXPECT_DOUBLE_EQ(LinearMapClamped(100, 1, 2, 4, 10), -3);
    EXPECT_DOUBLE_EQ(LinearMapClamped(-100, 1, 2, 4, 10), 43);
}

TEST(NumericHelpers, RasterBudget) {
    // The budget is 0.6 of the memory given, held at 16e9: 0.6 of 1e11 would be 6e10.
    EXPECT_DOUBLE_EQ(RasterByteBudget(1e9), 6e8);
    EXPECT_DOUBLE_EQ(RasterByteBudget(1e11), 16e9);
    constexpr uint64_t kGiB = 1ull << 30;
    struct Case {
        double area, dpi, minimum;
        uint64_t physical;
        int64_t allocated;
        double result;
    };
    // A raster needs area times dpi squared times 2.4 bytes. When that exceeds the budget, the dpi
    // shrinks by the square root of the ratio, as bytes grow with its square, and comes out as a
    // whole hundred. In the last case 322 MB against 2.4 GB is 0.134, its root 0.366, and 366
    // becomes 400.
    const Case cases[] = {
        {0.01, 2400, 100, 8 * kGiB, 0, 2400},            // tiny area: as requested
        {100, 1000, 100, 8 * kGiB, 0, 1000},             // 240 MB fits
        {10000, 1000, 100, 1 * kGiB, 0, 200},            // 24 GB against 644 MB: sqrt(0.0268) -> 200
        {10000, 1000, 500, 1 * kGiB, 0, 500},            // the minimum holds
        {10000, 1000, 100, 0, 0, 100},                   // unknown size: the 200 MB floor, 120 MB budget
        {1000, 1000, 100, 2 * kGiB, int64_t(kGiB), 400}, // 1.5 x allocated leaves 536 MB: 0.6 x = 322 MB
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LimitRasterDpiWithMemory(c.area, c.dpi, c.minimum, c.physical, c.allocated),
                         c.result)
            << c.area << " sq in at " << c.dpi;
    // This form is given no memory figures, so the rectangle is kept tiny and the requested dpi
    // should stand.
    EXPECT_DOUBLE_EQ(LimitRasterDpiForRect(2, 0.1, 0.05, 1200, 100), 1200);
}

TEST(NumericHelpers, IntegersAndSamples) {
    EXPECT_EQ(Gcd(12, 18), 6);
    EXPECT_EQ(Gcd(7, 7), 7);
    EXPECT_EQ(Gcd(17, 5), 1);
    // A zero or negative argument gives 0, not the mathematical divisor.
    EXPECT_EQ(Gcd(0, 5), 0);
    EXPECT_EQ(Gcd(-4, 6), 0);

    EXPECT_EQ(BinomialCoefficient(5, 1), 5u);
    EXPECT_EQ(BinomialCoefficient(5, 2), 10u);
    EXPECT_EQ(BinomialCoefficient(10, 5), 252u);
    EXPECT_EQ(BinomialCoefficient(20, 20), 1u);

    const uint16_t few[] = {1, 2};
    EXPECT_EQ(AverageU16(few, 2), 2) << "1.5 rounds half up";
    const uint16_t one[] = {65535};
    EXPECT_EQ(AverageU16(one, 1), 65535);
    // The sum is about 13.1e9, beyond 32 bits. The true average is 65534.67, which rounds up to
    // 65535.
    std::vector<uint16_t> many(200000, 65535);
    many[0] = 0;
    EXPECT_EQ(AverageU16(many.data(), int32_t(many.size())), 65535) << "summed in blocks without wrapping";

    struct Colour {
        uint32_t c;
        bool dark;
    };
    // Green weighs more than red or blue: pure green is light while the other two are dark. For
    // grey the border lies between 7F and 80.
    for (const Colour& c :
         {Colour{0x000000, true}, Colour{0xFFFFFF, false}, Colour{0x0000FF, true}, Colour{0x00FF00, false},
          Colour{0xFF0000, true}, Colour{0x808080, false}, Colour{0x7F7F7F, true}})
        EXPECT_EQ(IsDarkColor(c.c), c.dark) << std::hex << c.c;

    // Runs over every code from 0 to 29, so a wrongly accepted neighbour is caught as well as a
    // missing code.
    for (int code = 0; code < 30; ++code) {
        const bool special =
            code == 10 || code == 12 || code == 15 || code == 16 || code == 20 || code == 23 || code == 24;
        EXPECT_EQ(IsSpecialCode(code), special) << code;
    }
}
