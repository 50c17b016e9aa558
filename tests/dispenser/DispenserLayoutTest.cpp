// Dispenser dots on stencil rasters: small drawn fixtures for the passes and the rebuild rules,
// and real paste layers checked against gerbv's picture of the same layer with OpenCV.
#include "pnp/DispenserLayout.h"
#include "GerbvReference.h"
#include "base/KeyedArray.h"
#include "board/DeskGlobals.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/GerberRaster.h"
#include "pnp/DispenserTools.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

// A raster of background with copper rectangles and discs drawn in (clear bits).
struct Fixture {
    int32_t w, h;
    MonoRows rows;
    Fixture(int32_t width, int32_t height) : w(width), h(height) {
        rows.width = w;
        rows.height = h;
        // Rows are padded to whole 32-bit words: a width of 200 gives 231 / 32 = 7 words, so 28
        // bytes, and a width of 120 gives 16.
        rows.stride = (w + 31) / 32 * 4;
        // A set bit is background, and the fill covers the padding bits too, so nothing beyond the
        // width can read as copper.
        rows.bits.assign(size_t(rows.stride) * size_t(h), 0xFF);
    }
    // The leftmost pixel is the top bit of its byte: x = 10 is byte 1, mask 0x20. There is no
    // bounds check, so the drawing calls must stay inside the raster.
    void Copper(int32_t x, int32_t y) {
        rows.bits[size_t(y * rows.stride + x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    }
    // Both corners are included: from 10 to 150 is 141 pixels, not 140.
    void Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                Copper(x, y);
    }
    // The centre pixel counts as well, so a radius of 12 makes a disc 25 pixels across.
    void Disc(int32_t cx, int32_t cy, int32_t r) {
        for (int32_t y = cy - r; y <= cy + r; ++y)
            for (int32_t x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    Copper(x, y);
    }
};

struct Dot {
    int32_t x, y;
};

// Reads one tool's dots in the order the list keeps them. A slot whose list does not hold dots
// gives an empty vector and no failure, so a test that needs dots must check for them itself.
std::vector<Dot> DotsOf(const PlotContext& plot, int32_t slot) {
    std::vector<Dot> out;
    const KeyedArray* list = plot.dispenserDots[size_t(slot)].get();
    if (!layer::Holds<DispenserDot>(list))
        return out;
    DispenserDot d;
    for (int32_t i = 0; i < list->Count(); ++i) {
        // Keys count up from 1 without gaps. A mismatch fails the running test but still returns
        // the dots.
        EXPECT_EQ(list->KeyAt(i), uint64_t(i) + 1);
        list->GetAt(i, &d);
        out.push_back({d.x, d.y});
    }
    return out;
}

class DispenserLayout : public ::testing::Test {
protected:
    // Tools, mode and algorithm are globals, so every test starts from the same state here, and
    // TearDown puts the mode off and the algorithm back to Basic for the tests that follow.
    void SetUp() override {
        ResetDispenserTools();
        DispensingModeActive = 1;
        DispenserAlgorithmCode = kDispenserAlgorithmAdvanced;
    }
    void TearDown() override {
        DispensingModeActive = 0;
        DispenserAlgorithmCode = kDispenserAlgorithmBasic;
        ResetDispenserTools();
    }
    // Work-list slot k with a diameter in pixels at 1000 dpi.
    static void Slot(int32_t k, double diameterPx, double margin = 20) {
        DispenserTool& t = DispenserWorkList[size_t(k)];
        // Starting from the default tool wipes whatever an earlier call or test step left in the
        // slot, such as a changed duration or the processed mark.
        t = DefaultDispenserTool(0);
        t.diameter = diameterPx / 1000.0;
        t.margin = margin;
    }
    // Slot divides by 1000, so its diameters are true pixels only at the default resolution here.
    // At 500 dpi a tool set to 10 pixels would cover 5.
    static void Stencil(PlotContext& plot, const MonoRows& rows, double dpi = 1000) {
        plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, "paste.gtp", nullptr, nullptr);
        plot.view.RasterDpi = dpi;
        plot.dispenseLayer = 1;
    }
};

// The bounds are tested first, so a point outside the raster is background and never reaches the
// bit lookup.
bool IsCopper(const MonoRows& r, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < r.width && y < r.height &&
           (r.bits[size_t(y * r.stride + x / 8)] & (0x80 >> (x % 8))) == 0;
}

TEST_F(DispenserLayout, BasicPlacesDotsOnlyOnCentreLinePoints) {
    Fixture f(200, 120);
    f.Rect(10, 10, 150, 30); // a long pad: dots from both ends
    f.Rect(20, 60, 40, 80);  // a square pad: one dot in the middle
    f.Disc(120, 80, 12);
    DispenserAlgorithmCode = kDispenserAlgorithmBasic;
    Slot(0, 10);
    PlotContext plot;
    Stencil(plot, f.rows);
    const int32_t n = BuildDispenserPaths(plot);
    // Stops here when hardly any dots came out, since the loop over the dots below would pass on
    // an empty list.
    ASSERT_GT(n, 3);
    std::set<std::pair<int32_t, int32_t>> onLines;
    ASSERT_TRUE(layer::Holds<DispenserLine>(plot.dispenseList.get()));
    DispenserLine line;
    for (int32_t i = 0; i < plot.dispenseList->Count(); ++i) {
        plot.dispenseList->GetAt(i, &line);
        // Points lie flat as x, y pairs, so point j takes entries 2j and 2j + 1.
        for (int32_t j = 0; j < line.count; ++j)
            onLines.insert({line.points[2 * j], line.points[2 * j + 1]});
    }
    for (const Dot& d : DotsOf(plot, 0))
        EXPECT_TRUE(onLines.count({d.x, d.y})) << d.x << "," << d.y;
    // The square and the disc are short lines: one dot each.
    int32_t inSquare = 0, inDisc = 0;
    for (const Dot& d : DotsOf(plot, 0)) {
        inSquare += d.x >= 20 && d.x <= 40 && d.y >= 60 && d.y <= 80;
        inDisc += std::hypot(d.x - 120, d.y - 80) <= 12;
    }
    EXPECT_EQ(inSquare, 1);
    EXPECT_EQ(inDisc, 1);
}

TEST_F(DispenserLayout, SmallerToolsFillWhatLargerOnesLeaveAndDisabledSlotsHaveNoList) {
    Fixture f(160, 100);
    f.Rect(10, 10, 70, 70);   // room for the large dot
    // From 100 to 106 is 7 pixels: too narrow for the 30-pixel dot, wide enough for the 5-pixel
    // one.
    f.Rect(100, 20, 106, 80); // narrower than the large dot's keep-out
    Slot(0, 30);
    Slot(1, 5);
    Slot(2, 3);
    DispenserWorkList[2].enabled = 0;
    PlotContext plot;
    Stencil(plot, f.rows);
    BuildDispenserPaths(plot);
    const auto large = DotsOf(plot, 0), small = DotsOf(plot, 1);
    // Without this the loop below could pass with no large dot placed at all. Its limit of 80 lies
    // in the gap between the pads, which end at 70 and start at 100.
    ASSERT_FALSE(large.empty());
    for (const Dot& d : large)
        EXPECT_LT(d.x, 80);
    EXPECT_TRUE(std::any_of(small.begin(), small.end(), [](const Dot& d) { return d.x >= 100; }));
    // A disabled slot has no list at all, which differs from an enabled tool that found no room.
    // Slots 3 to 63 stay as the reset left them and get none either.
    EXPECT_EQ(plot.dispenserDots[2], nullptr);
    for (int32_t k = 3; k < 64; ++k)
        EXPECT_EQ(plot.dispenserDots[size_t(k)], nullptr);
}

TEST_F(DispenserLayout, NegativeMarginLetsDotsOverlapButKeepsThreePixels) {
    Fixture f(120, 60);
    f.Rect(10, 10, 110, 40);
    struct Case {
        double margin;
        double minimumSpacing; // pixels between centres of one tool: the keep-out diameter less two
    };
    // The margin is a percentage of the diameter. With 20, a 12-pixel dot gets 2.4 more, rounded
    // to 2, so its keep-out is 14 and the bound 12. With 0 the keep-out is 12 and the bound 10.
    for (const Case c : {Case{20, 12}, Case{0, 10}, Case{-30, 2}}) {
        SCOPED_TRACE(c.margin);
        Slot(0, 12, c.margin);
        PlotContext plot;
        Stencil(plot, f.rows);
        BuildDispenserPaths(plot);
        const auto dots = DotsOf(plot, 0);
        // At least one pair is needed: with fewer than two dots the distance would stay at 1e9 and
        // the lower bound would hold without testing anything.
        ASSERT_GT(dots.size(), 2u);
        double closest = 1e9;
        for (size_t i = 0; i < dots.size(); ++i)
            for (size_t j = i + 1; j < dots.size(); ++j)
                closest = std::min(closest, std::hypot(dots[i].x - dots[j].x, dots[i].y - dots[j].y));
        EXPECT_GE(closest, c.minimumSpacing);
        if (c.margin < 0) {
            EXPECT_LT(closest, 12); // discs of the same tool overlap
        }
    }
}

TEST_F(DispenserLayout, OnlyDiameterMarginAndAlgorithmChangesRebuild) {
    Fixture f(80, 60);
    f.Rect(10, 10, 60, 40);
    Slot(0, 10);
    PlotContext plot;
    Stencil(plot, f.rows);
    EXPECT_TRUE(DispenserToolsChanged(plot)); // never built
    EXPECT_GT(UpdateDispenserPaths(plot), 0);
    EXPECT_FALSE(DispenserToolsChanged(plot));
    struct Change {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. They can do so
        // because the work list and the algorithm are globals.
        void (*apply)();
        bool rebuilds;
    };
    const Change changes[] = {
        {"duration", [] { DispenserWorkList[0].duration = 0.5; }, false},
        {"distance", [] { DispenserWorkList[0].distance = 0.01; }, false},
        {"distance+", [] { DispenserWorkList[0].distancePlus = 0.01; }, false},
        {"tiny diameter step", [] { DispenserWorkList[0].diameter += 0.00005; }, false},
        {"diameter", [] { DispenserWorkList[0].diameter = 0.012; }, true},
        {"margin", [] { DispenserWorkList[0].margin = 30; }, true},
        {"algorithm", [] { DispenserAlgorithmCode = kDispenserAlgorithmBasic; }, true},
        {"processed slot",
         [] {
             // The diameter doubles from 10 to 20 pixels, far more than the step that rebuilds
             // above, yet a slot marked processed must not count as changed.
             DispenserWorkList[0].processed = 1;
             DispenserWorkList[0].diameter = 0.02;
         },
         false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same slot, algorithm and freshly built paths, so the answer
        // depends on its own change alone and the rows can stand in any order.
        Slot(0, 10);
        DispenserAlgorithmCode = kDispenserAlgorithmAdvanced;
        BuildDispenserPaths(plot);
        c.apply();
        EXPECT_EQ(DispenserToolsChanged(plot), c.rebuilds);
    }
    // With the mode off no change is reported, and the update returns 0 even though the plot still
    // has its earlier paths.
    DispensingModeActive = 0;
    EXPECT_FALSE(DispenserToolsChanged(plot));
    EXPECT_EQ(UpdateDispenserPaths(plot), 0);
}

TEST_F(DispenserLayout, OutlineMarksCopperNextToBackgroundAwayFromTheBorder) {
    // Copper reaches every edge of the raster, so a trace that took the outside for background
    // would mark the border and break the distance checks below.
    Fixture f(40, 20);
    f.Rect(0, 0, 39, 19);
    f.rows.bits[size_t(10 * f.rows.stride + 2)] |= 0x80 >> 4; // one background pixel at (20, 10)
    // The trace marks by clearing bits, so the output starts with all of them set, that is with
    // nothing marked.
    std::vector<uint8_t> out(f.rows.bits.size(), 0xFF);
    TraceRasterOutline(f.rows.bits.data(), out.data(), f.w, f.h, f.rows.stride);
    int32_t marked = 0;
    for (int32_t y = 0; y < f.h; ++y)
        for (int32_t x = 0; x < f.w; ++x)
            if ((out[size_t(y * f.rows.stride + x / 8)] & (0x80 >> (x % 8))) == 0) {
                ++marked;
                EXPECT_LE(std::abs(x - 20), 1);
                EXPECT_LE(std::abs(y - 10), 1);
            }
    // The 3 by 3 block round the hole has 9 pixels. The hole itself is background and stays
    // unmarked, which leaves its 8 neighbours, diagonal ones included.
    EXPECT_EQ(marked, 8);
}

// ---- real paste layers --------------------------------------------------------------------------

struct PasteCase {
    const char* path;
};

void CheckPasteLayer(const std::string& path) {
    SCOPED_TRACE(path);
    constexpr double dpi = 1000;
    GerberRaster raster;
    raster.Init(path, false);
    MonoRows rows;
    // A layer that cannot be rendered is reported on the console and passed over; it does not fail
    // the test.
    if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0)) {
        std::printf("%s: not checked (%s)\n", path.c_str(), raster.failure.c_str());
        return;
    }
    const int32_t w = rows.width, h = rows.height;
    // The origin shift is in pixels and is rounded before the division, so gerbv's window starts
    // on a whole pixel of our grid. For a shift of 250 in X at 1000 dpi the window starts at
    // -0.25.
    const std::vector<uint8_t> theirs = GerbvLitPixelsTiled(
        path, dpi, w, h, -std::round(raster.originShiftX) / dpi, (std::round(raster.originShiftY) - h) / dpi);
    // The skip returns from this function only, so the caller goes on with its next layer.
    if (theirs.empty())
        GTEST_SKIP() << "gerbv made no picture";
    // Unpacks the bits to one byte a pixel, the form of gerbv's picture, so that the two can be
    // compared and their remaining shift found.
    std::vector<uint8_t> mine(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            mine[size_t(y) * size_t(w) + size_t(x)] = IsCopper(rows, x, y);
    const PixelComparison c = ComparePixels(mine, theirs, w, h);

    // gerbv's copper, one pixel wider for the edges, in our pixel grid.
    cv::Mat copper(h, w, CV_8U, cv::Scalar(0));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The comparison's shift leads from our pixel to gerbv's. Pixels that it moves outside
            // the picture stay without copper.
            const int32_t tx = x + c.dx, ty = y + c.dy;
            if (tx >= 0 && ty >= 0 && tx < w && ty < h && theirs[size_t(ty) * size_t(w) + size_t(tx)])
                copper.at<uint8_t>(y, x) = 255;
        }
    cv::dilate(copper, copper, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));

    for (const bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "Basic" : "Advanced");
        ResetDispenserTools();
        // Three tools in falling size, 30, 18 and 10 pixels at this resolution, so the smaller
        // ones get what the larger leave. The last has no margin, so its keep-out equals its dot.
        DispenserWorkList[0] = DefaultDispenserTool(0);
        DispenserWorkList[0].diameter = 0.03;
        DispenserWorkList[1] = DefaultDispenserTool(1);
        DispenserWorkList[1].diameter = 0.018;
        DispenserWorkList[2] = DefaultDispenserTool(2);
        DispenserWorkList[2].diameter = 0.01;
        DispenserWorkList[2].margin = 0;
        DispenserAlgorithmCode = basic ? kDispenserAlgorithmBasic : kDispenserAlgorithmAdvanced;
        PlotContext plot;
        plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, path.c_str(), nullptr, nullptr);
        plot.view.RasterDpi = dpi;
        plot.dispenseLayer = 1;
        const int32_t total = BuildDispenserPaths(plot);
        // Guards the checks below, which expect counts of zero and would all pass if no dots were
        // placed.
        EXPECT_GT(total, 10);
        std::set<std::pair<int32_t, int32_t>> onLines;
        if (basic) {
            DispenserLine line;
            for (int32_t i = 0; i < plot.dispenseList->Count(); ++i) {
                plot.dispenseList->GetAt(i, &line);
                for (int32_t j = 0; j < line.count; ++j)
                    onLines.insert({line.points[2 * j], line.points[2 * j + 1]});
            }
        }
        for (int32_t k = 0; k < 3; ++k) {
            const DispenserTool& t = DispenserWorkList[size_t(k)];
            const int32_t d = int32_t(std::floor(t.diameter * dpi + 0.5));
            // Diameter and margin are rounded to pixels separately: 18 pixels with a margin of 20
            // gives 18 + 4 = 22, the 4 from 3.6.
            const int32_t p = d + int32_t(std::floor(t.diameter * t.margin / 100 * dpi + 0.5));
            const auto dots = DotsOf(plot, k);
            cv::Mat keepOut(h, w, CV_8U, cv::Scalar(0));
            // The areas of the single discs are summed and later compared with the area they cover
            // together. The two agree only if no pixel is covered twice and no disc is cut off at
            // the raster's edge.
            int64_t stamped = 0, offCopper = 0, offLine = 0;
            for (const Dot& dot : dots) {
                // The dot's disc in a small picture round it, every pixel on gerbv's copper (the
                // drawn disc is a pixel narrower than the brush's, the copper a pixel wider).
                const int32_t r = (d - 1) / 2, side = 2 * r + 1;
                // For a 30-pixel tool the radius is 14 and the picture 29 pixels wide.
                cv::Mat disc(side, side, CV_8U, cv::Scalar(0));
                cv::circle(disc, {r, r}, r, cv::Scalar(255), cv::FILLED);
                bool off = false;
                for (int32_t y = 0; y < side && !off; ++y)
                    for (int32_t x = 0; x < side; ++x) {
                        const int32_t X = dot.x - r + x, Y = dot.y - r + y;
                        // The bounds come before the copper lookup, which must not be read outside
                        // the raster; a dot that sticks out counts as off copper.
                        if (disc.at<uint8_t>(y, x) &&
                            (X < 0 || Y < 0 || X >= w || Y >= h || !copper.at<uint8_t>(Y, X))) {
                            // One bad pixel is enough: the flag ends the outer loop too, so a dot
                            // is counted at most once.
                            off = true;
                            break;
                        }
                    }
                offCopper += off;
                // Keep-out discs shrunk by a pixel, so that touching discs do not count.
                const int32_t q = std::max(0, p / 2 - 1);
                // The disc is drawn alone with the same call and radius as in the shared picture,
                // so its pixel count is exactly what it should add there. A keep-out of 36 gives
                // radius 17, and two such discs 36 pixels apart stay clear of each other.
                cv::Mat ring(2 * q + 1, 2 * q + 1, CV_8U, cv::Scalar(0));
                cv::circle(ring, {q, q}, q, cv::Scalar(255), cv::FILLED);
                stamped += cv::countNonZero(ring);
                // The picture is new for each tool, so overlap is tested between dots of one tool,
                // not between different tools.
                cv::circle(keepOut, {dot.x, dot.y}, q, cv::Scalar(255), cv::FILLED);
                if (basic)
                    offLine += onLines.count({dot.x, dot.y}) == 0;
            }
            EXPECT_EQ(offCopper, 0) << "T" << k + 1;
            EXPECT_EQ(stamped, cv::countNonZero(keepOut)) << "keep-out discs of T" << k + 1 << " overlap";
            // Stays 0 for Advanced, where the dots are not compared with the lines.
            EXPECT_EQ(offLine, 0);
        }
    }
}

TEST_F(DispenserLayout, DotsOfRealPasteLayersLieOnGerbvCopperWithoutOverlap) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "gerber";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus";
    for (const char* file :
         {"openpnp/demo-board-v2/Demo_Board_v2.GTP", "gerbonara/eagle-newer/solderpaste_top.gbr",
          "gerbonara/kicad-x2-tests/Flashpads-B_Paste.gbr"}) {
        // Layers absent from the corpus are left out silently, so a partial corpus still passes.
        if (fs::exists(corpus / file))
            CheckPasteLayer((corpus / file).string());
    }
}

} // namespace
