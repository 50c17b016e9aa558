// Stamps, stamp plotting, circle outlines and the 1-bit rendering of small layers.
#include "formats/GerberRaster.h"
#include "GerberCompare.h"
#include "formats/Aperture.h"
#include "formats/StampCircles.h"
#include "geometry/ScanFill.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

bool Dark(const MonoRows& r, int32_t x, int32_t y) {
    return ((r.bits[size_t(y) * size_t(r.stride) + size_t(x >> 3)] >> (7 - (x & 7))) & 1) == 0;
}

int64_t DarkCount(const MonoRows& r) {
    int64_t n = 0;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            n += Dark(r, x, y);
    return n;
}

struct Rendered {
    bool ok = false;
    MonoRows rows;
    double shiftX = 0, shiftY = 0;
    bool positive = true;
};

Rendered Render(const std::string& text, double dpi = 1000, bool noMargin = true, double grow = 0,
                bool strokeInversion = false) {
    Rendered out;
    GerberRaster raster;
    raster.Init("memory", noMargin);
    if (!raster.LoadFromMemory(text, dpi, grow, false, strokeInversion, 0))
        return out;
    out.ok = raster.Render(false, strokeInversion, &out.rows);
    out.shiftX = raster.originShiftX;
    out.shiftY = raster.originShiftY;
    out.positive = raster.IsPositiveImage();
    return out;
}

// Pixel of a file point given in inches.
bool DarkAt(const Rendered& r, double xIn, double yIn, double dpi = 1000) {
    const int32_t x = int32_t(std::ceil(xIn * dpi + r.shiftX - 0.5));
    const int32_t y = int32_t(std::ceil(-yIn * dpi + r.shiftY - 0.5));
    return Dark(r.rows, x, y);
}

struct Raster {
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
    Raster(int32_t w, int32_t h)
        : width(w), height(h), stride(((w + 31) / 32) * 4), bits(size_t(stride) * h, 0) {}
    bool At(int32_t x, int32_t y) const {
        return (bits[size_t(y) * stride + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    int64_t Count() const {
        int64_t n = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                n += At(x, y);
        return n;
    }
};

// Stamps of the shapes the painters take apart by rows, at one dot per unit, and one they do not.
struct StampShape {
    const char* name;
    std::function<std::unique_ptr<Aperture>()> make;
    bool oneRunPerRow;
};
std::vector<StampShape> StampShapes() {
    auto with = [](std::unique_ptr<Aperture> ap, std::initializer_list<double> params) {
        ap->scale = 1;
        for (const double p : params)
            ap->AddParameter(p);
        return ap;
    };
    return {
        {"circle 1", [=] { return with(std::make_unique<apCircle>(nullptr), {1}); }, true},
        {"circle 4", [=] { return with(std::make_unique<apCircle>(nullptr), {4}); }, true},
        {"circle 23", [=] { return with(std::make_unique<apCircle>(nullptr), {23}); }, true},
        {"circle 60", [=] { return with(std::make_unique<apCircle>(nullptr), {60}); }, true},
        {"circle with a hole",
         [=] {
             return with(std::make_unique<apCircle>(nullptr), {30, 12});
         },
         false},
        {"obround",
         [=] {
             return with(std::make_unique<apOrbround>(nullptr), {31, 12});
         },
         true},
        {"rectangle",
         [=] {
             return with(std::make_unique<apRectangle>(nullptr), {17, 6});
         },
         true},
        {"octagon",
         [=] {
             return with(std::make_unique<apRegularPolygon>(nullptr), {27, 8, 10});
         },
         true},
        {"triangle",
         [=] {
             return with(std::make_unique<apRegularPolygon>(nullptr), {25, 3, 0});
         },
         true},
    };
}

// One shape painted two ways on two rasters: `along` by the painter under test, `steps` stamp by
// stamp; `other` clears pixels on both, as another aperture drawn in between would.
struct StampComparison {
    Raster a{200, 150}, b{200, 150};
    std::unique_ptr<Aperture> along, steps, other;

    explicit StampComparison(const StampShape& shape)
        : along(shape.make()), steps(shape.make()), other(shape.make()) {
        along->SetRaster(a.bits.data(), a.stride, a.width, a.height);
        steps->SetRaster(b.bits.data(), b.stride, b.width, b.height);
        along->BuildStamp(false);
        steps->BuildStamp(false);
    }

    void ClearBeside(int32_t x, int32_t y) {
        for (Raster* r : {&a, &b}) {
            other->SetRaster(r->bits.data(), r->stride, r->width, r->height);
            if (!other->stamp)
                other->BuildStamp(false);
            other->lastX = other->lastY = -1000000; // its full stamp
            other->PlotStamp(x + 2, y, 0);
        }
    }

    // The same pixels and the same last stamp, which the next path starts from.
    ::testing::AssertionResult Same() const {
        if (a.bits != b.bits)
            return ::testing::AssertionFailure() << "pixels differ";
        if (along->lastX != steps->lastX || along->lastY != steps->lastY || along->lastSet != steps->lastSet)
            return ::testing::AssertionFailure() << "last stamp " << along->lastX << "," << along->lastY
                                                 << " against " << steps->lastX << "," << steps->lastY;
        return ::testing::AssertionSuccess();
    }
};
} // namespace

TEST(ApertureStamp, RectangleAndLineShapes) {
    apRectangle rect(nullptr);
    rect.scale = 1;
    rect.AddParameter(4);
    rect.AddParameter(4);
    EXPECT_DOUBLE_EQ(rect.StampSize(), 2);
    Raster r(64, 64);
    rect.SetRaster(r.bits.data(), r.stride, r.width, r.height);
    rect.BuildStamp(false);
    ASSERT_TRUE(rect.stamp);
    // A 4 x 4 rectangle covers -2 .. 1 in both directions.
    for (int32_t y = -3; y <= 2; ++y)
        for (int32_t x = -3; x <= 2; ++x)
            EXPECT_EQ(rect.stamp->Get(x, y), (x >= -2 && x <= 1 && y >= -2 && y <= 1) ? 1 : 0)
                << x << "," << y;

    ApertureStamp st;
    ASSERT_TRUE(st.Allocate(20));
    st.PlotLine(0, 0, 4, 1, 1);
    for (int32_t x = 0; x <= 4; ++x)
        EXPECT_EQ(st.Get(x, x == 4 ? 1 : 0), 1) << x;
    EXPECT_EQ(st.Get(4, 0), 0);
    ApertureStamp one;
    ASSERT_TRUE(one.Allocate(20));
    one.PlotLine(3, 3, 3, 3, 1);
    int32_t n = 0;
    for (uint8_t b : one.bits)
        n += b;
    EXPECT_EQ(n, 1);
    // Writes outside a stamp are dropped.
    one.Put(1000, -1000, 1);
    EXPECT_FALSE(ApertureStamp().Allocate(kMaxStampSide + 1));
}

TEST(ApertureStamp, FillSpanAndClipping) {
    apRectangle rect(nullptr);
    Raster r(64, 4);
    rect.SetRaster(r.bits.data(), r.stride, r.width, r.height);
    rect.FillSpan(5, 5, 0, true);
    EXPECT_EQ(r.bits[0], 0x04);
    rect.FillSpan(6, 17, 1, true);
    EXPECT_EQ(r.bits[size_t(r.stride) + 0], 0x03);
    EXPECT_EQ(r.bits[size_t(r.stride) + 1], 0xFF);
    EXPECT_EQ(r.bits[size_t(r.stride) + 2], 0xC0);
    // Spans and rows outside the raster are clipped.
    rect.FillSpan(-100, 1000, 2, true);
    EXPECT_EQ(r.Count(), 1 + 12 + 64);
    rect.FillSpan(0, 10, -1, true);
    rect.FillSpan(0, 10, 4, true);
    EXPECT_EQ(r.Count(), 1 + 12 + 64);
}

TEST(ApertureStamp, IncrementalPlotMatchesFullRepaint) {
    // A 7-dot circle moved one pixel at a time paints the same as stamping every place in full.
    Raster a(96, 96), b(96, 96);
    apCircle ca(nullptr), cb(nullptr);
    for (apCircle* c : {&ca, &cb}) {
        c->scale = 1;
        c->AddParameter(7);
    }
    ca.SetRaster(a.bits.data(), a.stride, a.width, a.height);
    cb.SetRaster(b.bits.data(), b.stride, b.width, b.height);
    ca.BuildStamp(false);
    cb.BuildStamp(false);
    const int32_t path[][2] = {{20, 20}, {21, 20}, {22, 21}, {22, 22}, {21, 23},
                               {20, 22}, {19, 21}, {20, 20}, {40, 40}};
    for (const auto& p : path) {
        ca.PlotStamp(p[0], p[1], 1);
        cb.lastX = -10; // forces the full path
        cb.PlotStamp(p[0], p[1], 1);
    }
    EXPECT_EQ(a.bits, b.bits);
    // The same place with the same paint changes nothing; the other paint clears all spans.
    const auto before = a.bits;
    ca.PlotStamp(40, 40, 1);
    EXPECT_EQ(a.bits, before);
    ca.PlotStamp(40, 40, 0);
    EXPECT_FALSE(a.At(40, 40));
    // Stamps plotted across the raster's edges stay inside it (the sanitizers watch the writes).
    for (int32_t x = -10; x < 110; ++x)
        ca.PlotStamp(x, 1, 1);
    for (int32_t y = 0; y < 100; ++y)
        ca.PlotStamp(95, y, 1);
    EXPECT_TRUE(a.At(0, 0));
}

TEST(ApertureStamp, LinePaintsWhatEveryStepPaints) {
    // A line painted as the union of its stamps' rows lights exactly what plotting the stamp at
    // every step lights, also when it starts where the last stamp was and that one was painted
    // over meanwhile, and across the raster's edges.
    for (const StampShape& shape : StampShapes()) {
        SCOPED_TRACE(shape.name);
        StampComparison c(shape);
        const Raster& a = c.a;
        Aperture &along = *c.along, &steps = *c.steps;
        ASSERT_TRUE(along.stamp);
        EXPECT_EQ(!along.rowLeft.empty(), shape.oneRunPerRow);
        std::mt19937 rng(7);
        auto coordinate = [&](int32_t size) { return int32_t(rng() % uint32_t(size + 80)) - 40; };
        int32_t x = 50, y = 50;
        for (int32_t i = 0; i < 300; ++i) {
            // Connected, neighbouring and free starts; now and then the other paint, or pixels
            // beside the start cleared by another aperture.
            const uint32_t start = rng() % 4;
            if (start == 1) {
                x += int32_t(rng() % 3) - 1;
                y += int32_t(rng() % 3) - 1;
            } else if (start == 2) {
                x = coordinate(a.width);
                y = coordinate(a.height);
            }
            if (rng() % 8 == 0)
                c.ClearBeside(x, y);
            int32_t toX = coordinate(a.width), toY = coordinate(a.height);
            // Horizontal, vertical, diagonal or any slope.
            const uint32_t slope = rng() % 5;
            if (slope == 0)
                toY = y;
            else if (slope == 1)
                toX = x;
            else if (slope == 2)
                toY = y + (toX - x) * (rng() % 2 ? 1 : -1);
            const uint8_t paint = rng() % 6 == 0 ? 0 : 1;
            along.PlotStampAlong(x, y, toX, toY, paint);
            StepLinePixels(x, y, toX, toY, 0, LineSteps(x, y, toX, toY),
                           [&](int32_t px, int32_t py) { steps.PlotStamp(px, py, paint); });
            ASSERT_TRUE(c.Same()) << "line " << i << " from " << x << "," << y << " to " << toX << "," << toY;
            x = toX;
            y = toY;
        }
    }
}

TEST(ApertureStamp, ArcPaintsWhatEveryStepPaints) {
    // An arc painted as the union of its stamps' rows lights exactly what plotting the stamp at
    // every point lights: arcs of every size from none to larger than the raster, short, half,
    // whole and twice round, starting on or beside the last stamp (painted over meanwhile or not)
    // or anywhere, with either paint.
    const int32_t radii[] = {0, 1, 2, 5, 17, 40, 90, 400};
    const double sweeps[] = {0.01, 0.7, 1.6, 3.2, 6.3, 12.6};
    constexpr double kTurn = 6.283185307179586;
    for (const StampShape& shape : StampShapes()) {
        SCOPED_TRACE(shape.name);
        StampComparison c(shape);
        Aperture &along = *c.along, &steps = *c.steps;
        ASSERT_TRUE(along.stamp);
        StampPathRows rows;
        std::mt19937 rng(11);
        int32_t x = 50, y = 50;
        for (int32_t i = 0; i < 400; ++i) {
            const uint32_t start = rng() % 3;
            if (start == 1) {
                x += int32_t(rng() % 3) - 1;
                y += int32_t(rng() % 3) - 1;
            } else if (start == 2) {
                x = int32_t(rng() % 280) - 40;
                y = int32_t(rng() % 230) - 40;
            }
            if (rng() % 8 == 0)
                c.ClearBeside(x, y);
            // The centre is put so that the arc begins at (x, y), give or take the rounding.
            const int32_t radius = radii[rng() % std::size(radii)];
            const double from = kTurn * double(rng() % 1000) / 1000;
            const double to = from + sweeps[rng() % std::size(sweeps)];
            const int32_t cx = x - int32_t(std::lround(std::cos(from) * radius));
            const int32_t cy = y - int32_t(std::lround(std::sin(from) * radius));
            const uint8_t paint = rng() % 6 == 0 ? 0 : 1;
            StampPath path(along, paint, rows);
            StepArcPixels(cx, cy, radius, from, to, [&](int32_t px, int32_t py) { path.Add(px, py); });
            path.Finish();
            StepArcPixels(cx, cy, radius, from, to,
                          [&](int32_t px, int32_t py) { steps.PlotStamp(px, py, paint); });
            ASSERT_TRUE(c.Same()) << "arc " << i << " about " << cx << "," << cy << " radius " << radius
                                  << " from " << from << " to " << to;
            x = steps.lastX;
            y = steps.lastY;
        }
    }
}

TEST(CircleOutlines, CacheAndShape) {
    ASSERT_TRUE(InitCircleOutlineCache());
    CircleOutline out{};
    out.pointCount = 77;
    EXPECT_FALSE(GetCircleOutline(1.99, &out));
    EXPECT_EQ(out.pointCount, 77);
    ASSERT_TRUE(GetCircleOutline(2.0, &out));
    EXPECT_GT(out.pointCount, 0);
    ASSERT_TRUE(GetCircleOutline(20.0, &out));
    EXPECT_DOUBLE_EQ(out.radius, 9.5);
    for (int32_t i = 0; i < out.pointCount; ++i) {
        const double d = std::hypot(out.points[i].dx, out.points[i].dy);
        EXPECT_NEAR(d, 9.5, 0.75) << i;
    }
    ASSERT_NE(out.angleIndex, nullptr);
    for (int32_t s = 0; s < out.indexSize; ++s)
        EXPECT_GE(out.angleIndex[s], 0);
    CircleOutline again{};
    ASSERT_TRUE(GetCircleOutline(20.0, &again));
    EXPECT_EQ(again.points, out.points);
    EXPECT_EQ(CircleOutlineCacheCount(), 2);
    EXPECT_TRUE(ClearCircleOutlineCache());
    EXPECT_FALSE(ClearCircleOutlineCache());
    EXPECT_TRUE(EmptyCircleOutlineCache(true));
}

TEST(GerberRender, SizeMarginAndPolarity) {
    const std::string flash = kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\n";
    const Rendered bare = Render(flash, 1000, true);
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.rows.width % 32, 0);
    EXPECT_EQ(bare.rows.width, 32);
    EXPECT_EQ(bare.rows.stride, 4);
    const Rendered margin = Render(flash, 1000, false);
    ASSERT_TRUE(margin.ok);
    EXPECT_EQ(margin.rows.height, bare.rows.height + 300);
    EXPECT_TRUE(DarkAt(margin, 0, 0));
    EXPECT_FALSE(DarkAt(margin, 0.1, 0.1));

    const Rendered negative = Render(kHead + "%IPNEG*%\n%ADD10C,0.1*%\nD10*\nX0Y0D03*\n", 1000, false);
    ASSERT_TRUE(negative.ok);
    EXPECT_FALSE(negative.positive);
    EXPECT_FALSE(DarkAt(negative, 0, 0));
    EXPECT_TRUE(DarkAt(negative, 0.1, 0.1));
}

TEST(GerberRender, ClearFlashBeforeAndAfterRegion) {
    const std::string region =
        "G36*\nX0Y0D02*\nG01X10000Y0D01*\nX10000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\n";
    const std::string clearFlash = "%LPC*%\nD10*\nX5000Y5000D03*\n%LPD*%\n";
    const Rendered after = Render(kHead + "%ADD10C,0.2*%\n" + region + clearFlash, 1000);
    ASSERT_TRUE(after.ok);
    EXPECT_FALSE(DarkAt(after, 0.5, 0.5));
    EXPECT_TRUE(DarkAt(after, 0.2, 0.2));
    const Rendered before = Render(kHead + "%ADD10C,0.2*%\n" + clearFlash + region, 1000);
    ASSERT_TRUE(before.ok);
    EXPECT_TRUE(DarkAt(before, 0.5, 0.5));
}

TEST(GerberRender, RegionsWithoutAperturesAndSmallArcs) {
    // RS-274-D data: nothing is stamped without apertures, but regions are filled.
    std::ifstream f(std::string(VK_TEST_DATA_DIR) + "/formats/rs274d.gbr");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    GerberRaster raster;
    raster.Init("rs274d", true);
    ASSERT_TRUE(raster.LoadFromMemory(text, 200, 0, false, false, 0));
    EXPECT_TRUE(raster.GetGerber()->HasUndefinedApertures());
    MonoRows rows;
    ASSERT_TRUE(raster.Render(false, false, &rows));
    auto dark = [&](double x, double y) {
        return Dark(rows, int32_t(std::ceil(x * 200 + raster.originShiftX - 0.5)),
                    int32_t(std::ceil(-y * 200 + raster.originShiftY - 0.5)));
    };
    EXPECT_TRUE(dark(2.7, 0.3));  // inside the region
    EXPECT_FALSE(dark(0.5, 0.0)); // on the unstamped line
}

TEST(GerberRender, ArcsOfAPixelOrLessStillPaintTheirAperture) {
    // Circles round 0.099, 0 too small to bend at 1000 dpi, drawn with a 0.05 inch disc: the disc
    // is painted there (a silk screen's pin-one dot), with the draw's paint.
    const std::string apertures = kHead + "%ADD10C,0.05*%\n%ADD11C,0.1*%\n";
    const struct {
        const char* name;
        std::string draws;
        bool dark;
    } cases[] = {
        {"a full circle of a pixel's radius", "G75*D10*X1000Y0D02*G02X1000Y0I-10J0D01*\n", true},
        {"a full circle under half a pixel", "G75*D10*X995Y0D02*G03X995Y0I-4J0D01*\n", true},
        {"a quarter circle, single quadrant", "G74*D10*X1000Y0D02*G03X990Y10I10J0D01*\n", true},
        {"a clear circle over a dark pad",
         "D11*X990Y0D03*\n%LPC*%\nG75*D10*X1000Y0D02*G02X1000Y0I-10J0D01*\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = Render(apertures + c.draws + "M02*\n", 1000, false);
        ASSERT_TRUE(r.ok);
        for (const double dx : {-0.02, 0.0, 0.02})
            EXPECT_EQ(DarkAt(r, 0.099 + dx, 0), c.dark) << dx;
        EXPECT_EQ(DarkAt(r, 0.099, 0.02), c.dark);
        // Only the disc: past its edge the pad of the last case is untouched, and nothing else drawn.
        EXPECT_EQ(DarkAt(r, 0.099 + 0.035, 0), !c.dark);
    }
    // A region's outline leaves such an arc out: nothing strays past the polygon's straight edge.
    const Rendered region = Render(kHead + "G75*G36*X0Y0D02*G01X1000Y0D01*X1000Y490D01*G03X1000Y510I0J10D01*"
                                           "G01X1000Y1000D01*X0Y1000D01*X0Y0D01*G37*\nM02*\n",
                                   1000, false);
    ASSERT_TRUE(region.ok);
    EXPECT_TRUE(DarkAt(region, 0.099, 0.05));
    EXPECT_FALSE(DarkAt(region, 0.101, 0.05));
}

TEST(GerberRender, StrokeInversionAndGrow) {
    const std::string text = kHead + "%ADD10C,0.02*%\nD10*\nX0Y0D02*\nG01X5000Y0D01*\n";
    const Rendered plain = Render(text, 1000, true, 0);
    const Rendered grown = Render(text, 1000, true, 10);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(grown.ok);
    EXPECT_GT(DarkCount(grown.rows), DarkCount(plain.rows));
    // Stroke inversion paints strokes with the opposite paint: a lone stroke leaves nothing dark.
    const Rendered inverted = Render(text, 1000, true, 0, true);
    ASSERT_TRUE(inverted.ok);
    EXPECT_EQ(DarkCount(inverted.rows), 0);
    // A grow of 2 strokes outline primitives with the round brush.
    const std::string outline = kHead + "%AMO*4,1,3,0,0,0.1,0,0.1,0.1,0,0,0*%\n%ADD10O*%\nD10*X0Y0D03*\n";
    EXPECT_GT(DarkCount(Render(outline, 1000, true, 4).rows), DarkCount(Render(outline, 1000, true, 0).rows));
}

TEST(GerberRender, StandardAperturesClearTheirHoles) {
    // Each 0.1 inch wide with a hole at the centre; (hx, 0) lies inside the hole, (0.04, 0) is copper.
    struct Case {
        const char* aperture;
        double hx;
    } cases[] = {
        {"C,0.1X0.05", 0.02},
        {"C,0.1X0.05X0.03", 0.02},
        {"R,0.1X0.1X0.05", 0.02},
        {"R,0.1X0.08X0.05X0.03", 0.02},
        {"O,0.1X0.08X0.05", 0.02},
        {"P,0.1X6X0X0.05", 0.02},
        {"P,0.1X8X22.5X0.05X0.03", 0.02},
    };
    for (const Case& c : cases) {
        const Rendered r = Render(kHead + "%ADD10" + c.aperture + "*%\nD10*\nX0Y0D03*\n", 1000);
        ASSERT_TRUE(r.ok) << c.aperture;
        EXPECT_FALSE(DarkAt(r, 0, 0)) << c.aperture;
        EXPECT_FALSE(DarkAt(r, c.hx, 0)) << c.aperture;
        EXPECT_TRUE(DarkAt(r, 0.04, 0)) << c.aperture;
    }
}

TEST(GerberRender, HugeAndBrokenInputFailCleanly) {
    // A bitmap far above the size limit is refused before anything is allocated.
    const Rendered huge = Render(kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX99999999Y99999999D03*\n", 1000);
    EXPECT_FALSE(huge.ok);
    const Rendered wide =
        Render("%FSLAX66Y66*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX999999999999Y0D03*\n", 2400);
    EXPECT_FALSE(wide.ok);
    GerberRaster missing;
    missing.Init("/nonexistent/file.gbr", false);
    MonoRows rows;
    EXPECT_FALSE(missing.LoadAndRender(1000, 0, &rows, false, false, 0));
    EXPECT_TRUE(rows.bits.empty());
    // Huge apertures build no stamp rather than an enormous one.
    apCircle big(nullptr);
    big.scale = 1;
    big.AddParameter(1e6);
    Raster r(32, 32);
    big.SetRaster(r.bits.data(), r.stride, r.width, r.height);
    big.BuildStamp(false);
    EXPECT_FALSE(big.stamp);
    big.PlotStamp(5, 5, 1);
    EXPECT_EQ(r.Count(), 0);
}

TEST(GerberRender, RepeatedFlashRepaintsWhatWasClearedMeanwhile) {
    // A flash repeated at its place after something cleared it there is painted again.
    const std::string apertures = kHead + "%ADD10C,0.02*%\n%ADD11C,0.04*%\n";
    const std::string flash = "D10*\nX1000Y1000D03*\nX1500Y1000D03*\n";
    const struct {
        const char* name;
        std::string between;
    } cases[] = {
        {"nothing", ""},
        {"a clear flash of another aperture", "%LPC*%\nD11*\nX1000Y1000D03*\n%LPD*%\n"},
        {"a clear flash of the same aperture", "%LPC*%\nX1000Y1000D03*\n%LPD*%\n"},
        {"a clear track of the same aperture", "%LPC*%\nX500Y1000D02*\nX1500Y1000D01*\n%LPD*%\n"},
        {"a clear region", "%LPC*%\nG36*\nX500Y500D02*\nG01X1500Y500D01*\nX1500Y1500D01*\nX500Y1500D01*\n"
                           "X500Y500D01*\nG37*\n%LPD*%\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = Render(apertures + flash + c.between + flash + "M02*\n");
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(DarkAt(r, 0.1, 0.1));
        EXPECT_TRUE(DarkAt(r, 0.1 + 0.009, 0.1));
        EXPECT_TRUE(DarkAt(r, 0.15, 0.1));
    }
}

TEST(GerberRender, OpenRegionContourKeepsItsLastCorner) {
    // Three edges of a square without the closing edge: the square is filled, not a triangle.
    const Rendered open =
        Render(kHead + "G36*\nX0Y0D02*\nG01X0Y10000D01*\nX10000Y10000D01*\nX10000Y0D01*\nG37*\n");
    ASSERT_TRUE(open.ok);
    EXPECT_TRUE(DarkAt(open, 0.75, 0.25));
    EXPECT_TRUE(DarkAt(open, 0.25, 0.75));
}

TEST(GerberRender, RegionStartingWithATinyArcStaysSeparate) {
    // The second region opens with an arc too small to draw; it must not join the first region's
    // polygon, which would fill the space between the two.
    const std::string text =
        kHead + "G75*\nG36*\nX0Y0D02*\nG01X10000Y0D01*\nX10000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\n"
                "G36*\nX50000Y0D02*\nG03X50050Y50I0J50D01*\nG01X60000Y0D01*\nX60000Y10000D01*\n"
                "X50000Y0D01*\nG37*\n";
    const Rendered r = Render(text, 100);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(DarkAt(r, 0.5, 0.5, 100));
    EXPECT_TRUE(DarkAt(r, 5.9, 0.3, 100));
    EXPECT_FALSE(DarkAt(r, 3.0, 0.5, 100));
    EXPECT_FALSE(DarkAt(r, 3.0, 0.9, 100));
}

TEST(ApertureStamp, HostileVertexCountsStayBounded) {
    // A billion vertices build an ordinary round stamp in a moment.
    const Rendered r =
        Render(kHead + "%ADD10P,0.05X1000000000*%\n%AMP*5,1,1000000000,0,0,0.05,0*%\n%ADD11P*%\n"
                       "D10*X0Y0D03*D11*X1000Y0D03*\n",
               1000);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(DarkAt(r, 0, 0));
    EXPECT_TRUE(DarkAt(r, 0.1, 0));
}

TEST(GerberRender, OutlineMacroTurnsCounterClockwise) {
    // A bar along +X turned by a positive angle points up (+Y); by a negative angle, down.
    const std::string bar = "4,1,4,0,-0.01,0.2,-0.01,0.2,0.01,0,0.01,0,-0.01,";
    struct Case {
        const char* angle;
        double x, y; // a point on the turned bar's far half, in inches
    } cases[] = {{"90", 0, 0.15}, {"-90", 0, -0.15}, {"30", 0.13, 0.075}, {"0", 0.15, 0}};
    for (const Case& c : cases) {
        const Rendered r = Render(kHead + "%AMB*" + bar + c.angle +
                                      "*%\n%ADD10B*%\nD10*X0Y0D03*\n"
                                      "%ADD11C,0.01*%\nD11*X-3000Y-3000D03*X3000Y3000D03*\n",
                                  1000);
        ASSERT_TRUE(r.ok) << c.angle;
        EXPECT_TRUE(DarkAt(r, c.x, c.y)) << c.angle;
        EXPECT_FALSE(DarkAt(r, -c.x, -c.y)) << c.angle;
    }
}

// A board outline rasterised without margin (the border flag) keeps its whole stroke: a square of
// 1 x 0.5 inch drawn with a stroke of w dots spans 1000 + w by 500 + w dots, with blank pixels
// round it. Fixed size draws the centre line one dot wide instead.
TEST(GerberRender, OutlineWithoutMarginKeepsItsStroke) {
    const std::string square = "X0Y0D02*\nX10000Y0D01*\nX10000Y5000D01*\nX0Y5000D01*\nX0Y0D01*\n";
    const struct {
        const char* aperture;
        bool fixedSize;
        int32_t stroke; // dots
    } cases[] = {
        {"C,0.010", false, 10},
        {"C,0.011", false, 11},
        {"R,0.012X0.012", false, 12},
        {"C,0.010", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.aperture) + (c.fixedSize ? " fixed size" : ""));
        GerberRaster raster;
        raster.Init("memory", true);
        MonoRows rows;
        ASSERT_TRUE(raster.LoadFromMemory(kHead + "%ADD10" + c.aperture + "*%\nD10*\n" + square, 1000, 0,
                                          c.fixedSize, false, 0));
        ASSERT_TRUE(raster.Render(c.fixedSize, false, &rows));
        const std::array<int32_t, 4> e = LitExtents(LitPixels(rows), rows.width, rows.height);
        EXPECT_GT(e[0], 0);
        EXPECT_GT(e[1], 0);
        EXPECT_LT(e[2], rows.width - 1);
        EXPECT_LT(e[3], rows.height - 1);
        EXPECT_NEAR(e[2] - e[0] + 1, 1000 + c.stroke, 1);
        EXPECT_NEAR(e[3] - e[1] + 1, 500 + c.stroke, 1);
    }
}
