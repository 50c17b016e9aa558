// Real boards of the corpus rendered and compared with gerbv: a few layers in every run, every
// RS-274X file of the corpus under the label corpus-full (VK_GERBER_SWEEP=full).
#include "GerberCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// A few layers of different tools: copper with pours, solder mask, silk screen, outline.
const char* const kSample[] = {
    "gerbonara/eagle-newer/copper_top.gbr", "gerbonara/kicad-x2-tests/Flashpads-F_Cu.gbr",
    "gerbonara/fusion360/copper_top.gbr",   "gerbonara/p-cad/ZXINET.GTL",
    "gerbonara/geda/controller.top.gbr",
};
const fs::path kCorpus = fs::path(VK_CORPUS_DIR) / "gerber";
constexpr double kMaxFraction = 0.003;

// Layers known to differ from gerbv beyond the tolerance, and why; the sweep reports them
// without failing.
const char* const kThin = "lines of one or two pixels at this resolution placed by other pixel rules";
const char* const kEmpty = "nothing is drawn: the layer is refused";
const char* const kNarrowGap =
    "gerbv closes ten pixels of a three-pixel clearance at 300 dpi (not at 376 dpi)";
const char* const kGerbvLines = "gerbv draws stray lines for zero-length macro strokes";
const char* const kRectangleHole = "square pads of a rectangle aperture with a hole: the hole is not drawn";
const KnownDifference kKnown[] = {
    {"gerbonara/allegro-2/MinnowMax_smc_GAF.art", kThin},
    {"gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.GBO", kThin},
    {"gerbonara/altium-composite-drill/LimeSDR-QPCIe_1v2.GTO", kThin},
    {"gerbonara/easyeda/Gerber_BoardOutline.GKO", kThin},
    {"gerbonara/easyeda/Gerber_TopSilkLayer.GTO", kThin},
    {"gerbonara/fritzing/combined.gbo", kThin},
    {"gerbonara/fritzing/combined.gto", kThin},
    {"gerbonara/fusion360/silkscreen_bottom.gbr", kThin},
    {"gerbonara/fusion360/silkscreen_top.gbr", kThin},
    {"gerbonara/geda/controller.topsilk.gbr", kThin},
    {"gerbonara/geda/driver.topsilk.gbr", kThin},
    {"gerbonara/orcad/Assembly.art", kThin},
    {"gerbonara/orcad/silk_screen_bottom.art", kThin},
    {"gerbonara/orcad/silk_screen_top.art", kThin},
    {"gerbonara/pads/SSB.pho", kThin},
    {"gerbonara/pcb-rnd/power-art.fab", kThin},
    {"gerbonara/pcb-rnd/power-art.gko", kThin},
    {"gerbonara/zero-length-lines/charliewatch-v2.panel-F_Silkscreen.gbr", kThin},
    {"gerbv/cslk/cslk.gbx", kThin},
    {"gerbv/ekf2/l0.grb", kRectangleHole},
    {"gerbv/ekf2/l1.grb", kRectangleHole},
    {"gerbv/ekf2/l2.grb", kRectangleHole},
    {"gerbv/ekf2/l3.grb", kRectangleHole},
    {"gerbv/ekf2/l4.grb", kRectangleHole},
    {"gerbv/ekf2/l5.grb", kRectangleHole},
    {"gerbv/ekf2/stp0.grb", kRectangleHole},
    {"gerbv/ekf2/stp1.grb", kRectangleHole},
    {"gerbv/eaglecad1/top-cop.gbx", kThin},
    {"gerbv/jj/l1-2.grb", kThin},
    {"gerbv/jj/l1-3.grb", kThin},
    {"gerbv/jj/l1-orig.grb", kThin},
    {"gerbv/numpres/numpres.pcb.output_componentsilk.grb", kThin},
    {"gerbv/numpres/numpres.pcb.output_group2.grb", kThin},
    {"gerbv/orcad/rs232_cm.asb", kThin},
    {"gerbv/protel-pnp/SE_SG_IF_V2.GD1", kThin},
    {"gerbv/protel-pnp/SE_SG_IF_V2.GTO", kThin},
    {"gerbv/thermal/bpB.GP1", kThin},
    {"gerbv/thermal/dsp.GP1", kThin},
    {"gerbv/trailing/cd1r2.1_sieb0.off", kThin},
    {"gerbv/uwe/example.gbr", kThin},
    {"tracespace/clockblock/clockblock-Edge_Cuts.gbr", kThin},
    {"tracespace/clockblock/clockblock-F_SilkS.gbr", kThin},
    {"tracespace/mchck/mchck-B_SilkS.pho", kThin},
    {"tracespace/mchck/mchck-F_SilkS.pho", kThin},
    {"gerbonara/eagle-newer/solderpaste_bottom.gbr", kEmpty},
    {"gerbonara/eagle-newer/solderpaste_top.gbr", kEmpty},
    {"gerbonara/fusion360/solderpaste_bottom.gbr", kEmpty},
    {"gerbonara/kicad-x2-tests/Flashpads-B_Silkscreen.gbr", kEmpty},
    {"gerbonara/pcb-rnd/power-art.asb", kEmpty},
    {"gerbonara/upverter/design_export.gtp", kEmpty},
    {"gerbonara/siemens-2/EtchLayerTop.gdo", kNarrowGap},
    {"gerbonara/zero-length-lines/charliewatch-v2.panel-F_Paste.gbr", kGerbvLines},
};

// Layers judged like any other but for a few thick spots of a known kind at the sweep's resolution.
struct AllowedThickSpots {
    const char* path;
    double dpi;
    int32_t spots;
    const char* reason;
};
const AllowedThickSpots kAllowedThickSpots[] = {
    // The pour's edge is an arc round a track's end, 2.1 pixels clear of the track. Its centre
    // lies on a half pixel and rounds up while the track's end rounds down, and its radius rounds
    // down: each edge lies within a pixel of gerbv's, together they close the clearance.
    {"gerbonara/pads/Bottom.pho", 300, 1, "a 2-pixel clearance closed by two edges each placed a pixel over"},
};

int32_t ThickSpotsAllowed(const fs::path& p, double dpi) {
    const std::string path = p.generic_string();
    for (const AllowedThickSpots& a : kAllowedThickSpots)
        if (path.ends_with(a.path) && a.dpi == dpi) {
            std::printf("  %d thick spot(s) allowed: %s\n", a.spots, a.reason);
            return a.spots;
        }
    return 0;
}

const char* KnownReason(const fs::path& p) {
    return ::KnownReason(p.generic_string(), kKnown);
}

// RS-274X layers: a format statement and no drill header.
bool IsRs274x(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find("%FS") != std::string::npos && text.find("M48") == std::string::npos;
}

void Compare(const fs::path& p, double dpi, bool allowKnown = false) {
    const char* dump = std::getenv("VK_GERBER_DUMP"); // a folder for the pictures
    const GerberComparison c = CompareWithGerbv(
        p.string(), dpi, dump ? std::string(dump) + "/" + p.filename().string() : std::string());
    if (!c.rendered) {
        std::printf("%s: not rendered\n", p.string().c_str());
        if (const char* reason = allowKnown ? KnownReason(p) : nullptr) {
            std::printf("  known difference: %s\n", reason);
            return;
        }
        ADD_FAILURE() << p << " was not rendered";
        return;
    }
    ASSERT_TRUE(c.reference) << "gerbv made no picture of " << p;
    std::printf("%s: %.4f %% differ, beyond an edge %.4f %%, %d thick (%dx%d at %.0f dpi)\n",
                p.string().c_str(), 100 * c.Fraction(), 100 * c.BeyondEdgeFraction(), c.thickSpots, c.width,
                c.height, c.dpi);
    if (allowKnown)
        if (const char* reason = KnownReason(p)) {
            std::printf("  known difference: %s\n", reason);
            return;
        }
    EXPECT_LE(c.BeyondEdgeFraction(), kMaxFraction) << p;
    EXPECT_LE(c.thickSpots, allowKnown ? ThickSpotsAllowed(p, c.dpi) : 0) << p;
}
} // namespace

TEST(GerberCorpus, SampleMatchesGerbv) {
    if (!fs::exists(kCorpus))
        GTEST_SKIP() << "no corpus";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    if (const char* one = std::getenv("VK_GERBER_FILE")) { // one file, at a dpi of the caller's choice
        const char* dpi = std::getenv("VK_GERBER_DPI");
        Compare(one, dpi ? std::atof(dpi) : 300, true);
        return;
    }
    for (const char* rel : kSample) {
        const fs::path p = kCorpus / rel;
        if (fs::exists(p))
            Compare(p, 300);
    }
}

TEST(GerberCorpus, FullSweepMatchesGerbv) {
    const char* sweep = std::getenv("VK_GERBER_SWEEP");
    if (!sweep || std::string(sweep) != "full")
        GTEST_SKIP() << "the full sweep runs under the label corpus-full";
    if (!fs::exists(kCorpus) || GerbvPath().empty())
        GTEST_SKIP() << "no corpus or no gerbv";
    std::vector<fs::path> files;
    // Boards only: the single-feature files of features/ exercise much that this reader leaves out
    // on purpose (step and repeat, knock-out, image rotation and justification, decimal points).
    for (const auto& e : fs::recursive_directory_iterator(kCorpus))
        if (e.path().string().find("/features/") == std::string::npos && e.is_regular_file() &&
            IsRs274x(e.path()))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files)
        Compare(p, 300, true);
}

namespace {
int64_t PinholesAt1000Dpi(const std::string& content) {
    GerberRaster raster;
    raster.Init("memory", false);
    MonoRows rows;
    if (!raster.LoadFromMemory(content, 1000, 0, false, false, 0) || !raster.Render(false, false, &rows))
        return -1;
    return CountPinholes(LitPixels(rows), rows.width, rows.height);
}
} // namespace

// A real layer whose pours showed pinholes along their staircase edges at 1000 dpi, and where round
// track ends meet the pours' staircase corners.
TEST(GerberCorpus, NoPinholesInRegions) {
    const fs::path p = kCorpus / "gerbonara/fritzing/combined.gbl";
    if (!fs::exists(p))
        GTEST_SKIP() << "no corpus";
    std::ifstream f(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The pours alone: the parameter blocks and every G36 .. G37 block.
    std::string regions;
    bool inRegion = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        inRegion = inRegion || line.starts_with("G36");
        if (inRegion || line.starts_with("%"))
            regions += line + "\n";
        inRegion = inRegion && !line.starts_with("G37");
        start = end + 1;
    }
    EXPECT_EQ(PinholesAt1000Dpi(regions + "M02*\n"), 0);
    EXPECT_EQ(PinholesAt1000Dpi(text), 0);
}

// Holes in drawn copper: unlit pixels that gerbv draws as copper, each a phantom isolation cut.
// Moire rings and cross-hairs and thermal rings were traced at whole radii (pixels between two
// circles and the cross-hair's centre stayed unlit); round ends meeting a pour's staircase corner
// and pads side by side each stop half a pixel short of the other.
TEST(GerberCorpus, NoHolesInCopper) {
    if (!fs::exists(kCorpus))
        GTEST_SKIP() << "no corpus";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    const struct {
        const char* path;
        double dpi;
    } cases[] = {
        {"features/tracespace/macro-primitives/moire-primitive.gbr", 400},
        {"features/tracespace/macro-primitives/moire-primitive.gbr", 1000},
        {"features/tracespace/macro-primitives/thermal-primitive.gbr", 400},
        {"features/tracespace/macro-primitives/thermal-primitive.gbr", 1000},
        {"features/tracespace/macro-primitives/rotated-thermal-primitive.gbr", 1000},
        {"gerbonara/fritzing/combined.gbl", 1000},
        {"gerbv/thermal/dsp.GP1", 300},
    };
    for (const auto& c : cases) {
        const fs::path p = kCorpus / c.path;
        if (!fs::exists(p))
            continue;
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(int(c.dpi)) + " dpi");
        GerberRaster raster;
        raster.Init(p.string(), false);
        MonoRows rows;
        ASSERT_TRUE(raster.LoadAndRender(c.dpi, 0, &rows, false, false, 0));
        const int32_t w = rows.width, h = rows.height;
        const std::vector<uint8_t> mine = LitPixels(rows);
        const std::vector<uint8_t> theirs = GerbvLitPixelsTiled(
            p.string(), c.dpi, w, h, -raster.originShiftX / c.dpi, (raster.originShiftY - h) / c.dpi);
        ASSERT_FALSE(theirs.empty()) << "gerbv made no picture";
        // At the alignment that fits best: the two place edges a pixel apart.
        const PixelComparison d = ComparePixels(mine, theirs, w, h);
        EXPECT_EQ(CountHolesInCopper(mine, theirs, w, h, d.dx, d.dy), 0);
        EXPECT_EQ(CountPinholes(mine, w, h), 0);
    }
}

// Board outlines rasterised without margin (the border flag) keep their whole stroke: the drawn
// extents lie within a dot of gerbv's, drawn in a window wider than the raster, and blank pixels
// remain round them.
TEST(GerberCorpus, OutlinesWithoutMarginKeepTheirStroke) {
    if (!fs::exists(kCorpus))
        GTEST_SKIP() << "no corpus";
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    constexpr double kDpi = 500;
    constexpr int32_t kRoom = 16; // pixels of gerbv's window beyond the raster on each side
    for (const char* rel : {"gerbonara/fritzing/combined.gm1", "tracespace/arduino-uno/arduino-uno.gko",
                            "gerbonara/upverter/design_export.gko"}) {
        const fs::path p = kCorpus / rel;
        if (!fs::exists(p))
            continue;
        SCOPED_TRACE(rel);
        GerberRaster raster;
        raster.Init(p.string(), true);
        MonoRows rows;
        ASSERT_TRUE(raster.LoadAndRender(kDpi, 0, &rows, false, false, 0));
        const int32_t w = rows.width, h = rows.height;
        const std::array<int32_t, 4> mine = LitExtents(LitPixels(rows), w, h);
        EXPECT_GT(mine[0], 0);
        EXPECT_GT(mine[1], 0);
        EXPECT_LT(mine[2], w - 1);
        EXPECT_LT(mine[3], h - 1);
        const std::vector<uint8_t> theirs = GerbvLitPixelsTiled(
            p.string(), kDpi, w + 2 * kRoom, h + 2 * kRoom, (-raster.originShiftX - kRoom) / kDpi,
            (raster.originShiftY - h - kRoom) / kDpi);
        ASSERT_FALSE(theirs.empty()) << "gerbv made no picture";
        const std::array<int32_t, 4> reference = LitExtents(theirs, w + 2 * kRoom, h + 2 * kRoom);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(mine[i], reference[i] - kRoom, 1) << "side " << i;
    }
}
