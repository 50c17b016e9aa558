// The Gerber writer: the lines it writes for small layers, and layers read, written and read again
// (our reader and gerbv) to the same picture.
#include "formats/GerberWriter.h"
#include "GerberCompare.h"
#include "base/KeyedArray.h"
#include "formats/Gerber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Builds small primitive lists in memory, has the writer turn them into Gerber text and compares
// that text line by line with literal expectations. Coordinates are in dots at 1000 to the inch
// with y pointing down, so the text shows them as hundred-thousandths of an inch with y negated.
// The later tests go the long way round: a file is read into primitives, written out, read again,
// and gerbv's pictures of input and output are compared pixel by pixel. Where gerbv is absent the
// picture checks are left out and the rest still runs.
constexpr double kDpi = 1000;
const fs::path kData = fs::path(VK_TEST_DATA_DIR) / "formats";
const fs::path kCorpus = fs::path(VK_CORPUS_DIR) / "gerber";

// Splits at CR LF only. A lone CR or LF stays inside its line, so a wrong ending shows up as a
// mismatch in the caller's comparison. Text after the last CR LF is reported as a failure and is
// not returned: "A\r\nB" gives {"A"} and a complaint about "B".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(line);
            line.clear();
            ++i;
        } else {
            line += text[i];
        }
    }
    EXPECT_TRUE(line.empty()) << "a line without CR LF: " << line;
    return out;
}

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened gives an
// empty string, which ReadWriteRead then notices as a layer without primitives.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Everything not set here is zero: no hole, no region flag, not marked as erased. The tests use
// kind 1 for a round flash, 4 for a rectangle and 9 for an outline given by vertices.
PlotPrimitive Flash(double x, double y, double size, int32_t kind = 1) {
    PlotPrimitive p{};
    p.x = p.x1 = x;
    p.y = p.y1 = y;
    p.sizeX = p.sizeY = size;
    p.drawType = kDrawFlash;
    p.kind = kind;
    p.darkLayer = 1;
    return p;
}

// Starts from a round flash so that kind, polarity and width agree with it, then moves the end
// point away from the start.
PlotPrimitive Stroke(double x, double y, double x1, double y1, double width) {
    PlotPrimitive p = Flash(x, y, width);
    p.x1 = x1;
    p.y1 = y1;
    p.drawType = kDrawLine;
    return p;
}

// A primitive list with the view and writer state needed to write it. The view points at the list
// inside the same object, so a copied Layer would still write the first one's list. The state is
// kept between calls, and tests that write a layer twice expect aperture numbers to begin at D10
// again.
struct Layer {
    PrimitiveList list;
    GerberLayerView view;
    GerberWriterState state;
    Layer() {
        view.primitives = &list;
        view.resolution = kDpi;
    }
    void Add(const PlotPrimitive& p) { list.Append(p); }
    // The null title leaves out the G04 lines, which would otherwise come first and shift the line
    // positions that Body and the tests count on.
    std::string File(int32_t mirror = 0) { return ComposeGerberFile(state, view, nullptr, mirror, kDpi); }
    // Needs a layer that writes something: the eight header lines are skipped without a look at
    // the size, and an erased layer gives no lines at all.
    std::vector<std::string> Body() {
        const auto all = Lines(File());
        // The body starts after the %ADD lines that follow the eight fixed lines.
        size_t i = 8;
        while (i < all.size() && all[i].rfind("%ADD", 0) == 0)
            ++i;
        return {all.begin() + long(i), all.end()};
    }
};
} // namespace

// 1000 dots at 1000 dpi are 1 inch, written as 100000 with five decimals, and the 10 dot size
// becomes a circle of 0.01000 inch. The flash is followed by a D01 at the same point.
TEST(GerberWriter, RoundFlashFileReadsAsThePartSays) {
    Layer layer;
    layer.Add(Flash(1000, 1000, 10));
    const auto lines = Lines(layer.File());
    const std::vector<std::string> expected = {"%FSLAX25Y25*%",
                                               "%MOIN*%",
                                               "%IPPOS*%",
                                               "%ASAXBY*%",
                                               "G70*",
                                               "G75*",
                                               "G90*",
                                               "G01*",
                                               "%ADD10C,0.01000*%",
                                               "%LPD*%",
                                               "G54D10*",
                                               "X100000Y-100000D03*",
                                               "X100000Y-100000D01*",
                                               "M02*"};
    EXPECT_EQ(lines, expected);
}

TEST(GerberWriter, TitleLinesAndPaddedNegativeNumbers) {
    Layer layer;
    // -1.23 dots are -0.00123 inch, so -123, padded to "-0123": five characters with the sign. 2.5
    // dots down become -250 and so "-0250".
    layer.Add(Flash(-1.23, 2.5, 10));
    const auto lines = Lines(ComposeGerberFile(layer.state, layer.view, "top", 0, kDpi));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("G04 VkPNP v")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" 'top' *")) << lines[0];
    EXPECT_EQ(lines[1], "G04 Origin: (0.00000,0.00000) *");
    EXPECT_EQ(lines[2], "G04 Scale: (100.0000:100.0000) *");
    // A title cannot end the comment early.
    const auto odd = Lines(ComposeGerberFile(layer.state, layer.view, "a*b%M02*", 0, kDpi));
    EXPECT_TRUE(odd[0].ends_with(" 'a_b_M02_' *")) << odd[0];
    // "%05i" counts the sign.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "X-0123Y-0250D03*"), lines.end());
}

// The 20 dot square about (1000, 1000) runs from 990 to 1010 dots, hence 99000 to 101000. After
// the opening move each draw names only the coordinate that changes.
TEST(GerberWriter, RectangleBecomesARegionWithoutAperture) {
    Layer layer;
    layer.Add(Flash(1000, 1000, 20, 4));
    const std::vector<std::string> expected = {"%LPD*%",      "G36*",         "X99000Y-99000D02*",
                                               "X101000D01*", "Y-101000D01*", "X99000D01*",
                                               "Y-99000D01*", "D02*",         "G37*",
                                               "M02*"};
    EXPECT_EQ(layer.Body(), expected);
    EXPECT_EQ(layer.File().find("%ADD"), std::string::npos);
}

TEST(GerberWriter, AperturesNumberedByFirstUseListedByDiameter) {
    Layer layer;
    // The 20 dot width is used first and becomes D10, the 10 dot width becomes D11. The
    // definitions are sorted by size all the same, so D11 is listed ahead of D10.
    layer.Add(Stroke(0, 0, 1000, 0, 20));
    layer.Add(Stroke(1000, 0, 1000, 1000, 20));
    layer.Add(Stroke(0, 0, 0, 500, 10));
    const auto lines = Lines(layer.File());
    const std::vector<std::string> head(lines.begin() + 8, lines.begin() + 10);
    EXPECT_EQ(head, (std::vector<std::string>{"%ADD11C,0.01000*%", "%ADD10C,0.02000*%"}));
    const auto body = layer.Body();
    const std::vector<std::string> expected = {
        "%LPD*%", "G54D10*", "X00000Y00000D02*", "X100000D01*",
        // The next stroke starts where the last ended: the move is written in full.
        "X100000Y00000D02*", "Y-100000D01*", "G54D11*", "X00000Y00000D02*", "Y-50000D01*", "M02*"};
    EXPECT_EQ(body, expected);
}

// The hole is painted in clear polarity over the finished pad, with an aperture of its own, and
// dark polarity is restored afterwards so that later objects are not erased.
TEST(GerberWriter, PadWithRoundHole) {
    Layer layer;
    PlotPrimitive pad = Flash(1000, 1000, 60);
    pad.holeType = 1;
    pad.holeX = 20;
    layer.Add(pad);
    const std::vector<std::string> expected = {
        "%LPD*%", "G54D10*", "X100000Y-100000D03*", "X100000Y-100000D01*",
        "%LPC*%", "G54D11*", "X100000Y-100000D02*", "X100000Y-100000D01*",
        "%LPD*%", "M02*"};
    EXPECT_EQ(layer.Body(), expected);
}

TEST(GerberWriter, ArcsAsG03OrChordsByScale) {
    Layer layer;
    // For an arc, x and y are the centre, while x1 and y1 hold the two angles in radians instead
    // of an end point.
    PlotPrimitive arc = Stroke(0, 0, 0, 0, 10);
    arc.drawType = kDrawArc;
    arc.radius = 1000;
    arc.x1 = 0;
    arc.y1 = M_PI / 2;
    layer.Add(arc);
    auto body = layer.Body();
    ASSERT_GE(body.size(), 5u);
    // The arc is written from its second angle back to its first. At pi/2 the point is (0, 1000)
    // dots, so Y-100000, and J100000 leads from there to the centre at the origin. The end at
    // angle 0 is X100000Y0.
    EXPECT_EQ(body[2], "G01X00000Y-100000D03*");
    EXPECT_EQ(body[3], "G03X100000Y00000I00000J100000D01*");
    EXPECT_EQ(body[4], "G01*");

    // With unequal scales a circle turns into an ellipse, which G03 cannot express, so the arc
    // must come out as short straight draws.
    GerberExportScale = {1.0, 2.0};
    body = layer.Body();
    // The scale is global. It goes back to 1:1 before the checks so that later tests write
    // unscaled files.
    GerberExportScale = {1.0, 1.0};
    EXPECT_EQ(
        std::count_if(body.begin(), body.end(), [](const std::string& l) { return l.starts_with("G03"); }),
        0);
    EXPECT_GT(
        std::count_if(body.begin(), body.end(), [](const std::string& l) { return l.ends_with("D01*"); }), 5);
}

// Y is negated unless kGerberKeepStoredY is given, and X only with kGerberNegateX. The two flags
// act independently, so all four combinations are tried.
TEST(GerberWriter, MirrorFlags) {
    struct Case {
        int32_t flags;
        const char* flash;
    } cases[] = {{0, "X100000Y-200000D03*"},
                 {kGerberNegateX, "X-100000Y-200000D03*"},
                 {kGerberNegateX | kGerberKeepStoredY, "X-100000Y200000D03*"},
                 {kGerberKeepStoredY, "X100000Y200000D03*"}};
    for (const Case& c : cases) {
        Layer layer;
        layer.Add(Flash(1000, 2000, 10));
        const auto lines = Lines(layer.File(c.flags));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.flash), lines.end()) << c.flags;
    }
}

TEST(GerberWriter, ContoursOfImageLayers) {
    // Two line items, closed: a move to the first start, two draws and the closing draw.
    std::vector<uint8_t> path(2 * 42);
    const double items[2][4] = {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}};
    for (int i = 0; i < 2; ++i) {
        const uint16_t tag = 0x0028;
        // The doubles start at offsets 2 and 44, which are not aligned for them, so the bytes are
        // copied in rather than stored through a pointer.
        std::memcpy(path.data() + i * 42, &tag, 2);
        std::memcpy(path.data() + i * 42 + 2, items[i], sizeof items[i]);
    }
    // Both views share the same path bytes but differ in their last two fields. One outline alone
    // is expected in the output, drawn with the 20 dot cut tool as 0.02000 inch.
    std::vector<GerberContourView> contours = {{path.data(), 2, true, true, 9},
                                               {path.data(), 2, true, false, 0}};
    GerberLayerView view;
    view.contours = &contours;
    view.resolution = kDpi;
    view.cutToolDots = 20;
    view.routeToolDots = 8;
    GerberWriterState state;
    const auto lines = Lines(ComposeGerberFile(state, view, nullptr, 0, kDpi));
    // Eight header lines and a single aperture definition come before the body.
    const std::vector<std::string> body(lines.begin() + 9, lines.end());
    EXPECT_EQ(lines[8], "%ADD10C,0.02000*%");
    EXPECT_EQ(body, (std::vector<std::string>{"%LPD*%", "G54D10*", "X00000Y00000D02*", "X100000D01*",
                                              "Y-100000D01*", "X00000Y00000D01*", "M02*"}));
}

TEST(GerberWriter, ErasedLayerWritesNoFile) {
    Layer layer;
    PlotPrimitive p = Flash(0, 0, 10);
    p.marked = 1;
    layer.Add(p);
    EXPECT_TRUE(layer.File().empty());
    const fs::path out = fs::current_path() / "erased-layer.gbr";
    // A file left by an earlier run would make the last check fail although nothing was written
    // this time.
    fs::remove(out);
    EXPECT_FALSE(WriteGerberFile(layer.state, layer.view, out.string(), nullptr, 0, kDpi));
    EXPECT_FALSE(fs::exists(out));
}

TEST(GerberWriter, OutlinesAndRegionsLargerThanFixedBuffers) {
    // A polygon of 3,000 vertices and a region of 300,000 edges: nothing is cut off.
    std::vector<double> vertices;
    const int32_t n = 3000;
    // One point more than n is stored, and i % n makes the last one exactly equal to the first,
    // free of rounding differences.
    for (int32_t i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * (i % n) / n;
        vertices.push_back(500 * std::cos(a));
        vertices.push_back(500 * std::sin(a));
    }
    Layer layer;
    PlotPrimitive outline = Flash(2000, 2000, 1000, 9);
    outline.vertices = vertices.data();
    outline.vertexCount = n;
    layer.Add(outline);
    const int32_t edges = 270000;
    // The edges form one region: each starts where the one before ended, along y = 0, and the last
    // leads to (0, 100). Only the first carries kRegionNewPolygon; on a later edge it would start
    // another polygon.
    for (int32_t i = 0; i < edges; ++i) {
        PlotPrimitive e = Stroke(i, 0, i + 1, 0, 0);
        if (i == edges - 1)
            e.x1 = 0, e.y1 = 100; // back towards the start
        e.regionFlag = i == 0 ? kRegionNewPolygon : 1;
        layer.Add(e);
    }
    const auto lines = Lines(layer.File());
    const auto d01 =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("D01*"); });
    // A lower bound, 2999 + 269999 draws, so that the count does not depend on how the two shapes
    // are closed.
    EXPECT_GE(d01, n - 1 + edges - 1);
}

TEST(GerberWriter, OctagonApertureIsARegularPolygonOfEightVertices) {
    // A polygon aperture is sized across its corners: 0.05 / cos(22.5 degrees) = 0.054120. The
    // turn of 22.5 degrees lays the flats parallel to the axes.
    const std::string line = FormatOctagonApertureLine(12, 0.05, 0);
    EXPECT_EQ(line, "%ADD12P,0.054120X8X22.500000*%");
    // Our reader loads it as an eight-vertex polygon whose flats are 0.05 inch apart.
    Gerber g("%FSLAX24Y24*%\n%MOIN*%\n" + line + "\nD12*\nX0Y0D03*\nM02*\n", kDpi, 0, false, false, false, 0);
    ASSERT_EQ(g.Primitives().Count(), 1);
    const PlotPrimitive record = g.Primitives().At(0);
    const PlotPrimitive* p = &record;
    EXPECT_EQ(p->kind, 6);
    EXPECT_EQ(p->count, 8);
    // The product comes to 50 because radius holds the full width across the corners, 54.12 dots,
    // and not half of it.
    EXPECT_NEAR(p->radius * std::cos(M_PI / 8), 50, 0.01);
    // gerbv draws it with its flats 50 pixels apart across both axes at 1000 dpi.
    if (GerbvPath().empty())
        return;
    const fs::path file = fs::current_path() / "octagon.gbr";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // gerbv is asked to read it.
    std::ofstream(file) << "%FSLAX24Y24*%\n%MOIN*%\n" << line << "\nD12*\nX0Y0D03*\nM02*\n";
    const int32_t side = 100;
    // The window is 0.1 inch square with the flash in its middle, so the centre row and column
    // cross the octagon from flat to flat.
    const auto lit = GerbvLitPixels(file.string(), 1000, side, side, -0.05, -0.05);
    ASSERT_EQ(lit.size(), size_t(side * side));
    int32_t across = 0, down = 0;
    for (int32_t i = 0; i < side; ++i) {
        across += lit[size_t(side / 2 * side + i)];
        down += lit[size_t(i * side + side / 2)];
    }
    EXPECT_NEAR(across, 50, 1);
    EXPECT_NEAR(down, 50, 1);
}

// ---- round trips --------------------------------------------------------------------------------

namespace {

// gerbv's pictures of two files over the window of the first file's extents.
struct RoundTrip {
    PixelComparison c;
    bool ok = false;
};

RoundTrip ReadWriteRead(const fs::path& input, double dpi, const std::string& name) {
    RoundTrip r;
    const std::string text = ReadAll(input);
    Gerber g(text, kDpi, 0, false, false, false, 0);
    EXPECT_GT(g.Primitives().Count(), 0) << input;
    GerberLayerView view;
    // The view borrows the reader's list, so g has to live until the file is written.
    view.primitives = &g.Primitives();
    view.resolution = kDpi;
    view.positiveImage = g.positiveImage != 0;
    GerberWriterState state;
    const fs::path out = fs::current_path() / "gerber-writer" / (name + ".gbr");
    fs::create_directories(out.parent_path());
    if (!WriteGerberFile(state, view, out.string(), name.c_str(), 0, kDpi)) {
        ADD_FAILURE() << "nothing written for " << input;
        return r;
    }
    // The written file reads back through our own reader: only the closing M02 is counted as
    // unrecognised, and our picture of it is gerbv's.
    Gerber again(ReadAll(out), kDpi, 0, false, false, false, 0);
    EXPECT_LE(again.UnrecognisedCount(), 3) << out;
    EXPECT_EQ(again.errorFlag, 0) << out << ": " << again.errorText;
    if (GerbvPath().empty())
        return r;
    const GerberComparison ours = CompareWithGerbv(out.string(), dpi);
    EXPECT_TRUE(ours.rendered && ours.reference) << out;
    EXPECT_LE(ours.BeyondEdgeFraction(), 0.005) << out;
    EXPECT_EQ(ours.thickSpots, 0) << out;
    const double margin = 0.05;
    double left = g.minX / kDpi - margin, right = g.maxX / kDpi + margin;
    // The reader's y points down and gerbv's up, so the largest stored y gives the bottom of the
    // window.
    double bottom = -g.maxY / kDpi - margin, top = -g.minY / kDpi + margin;
    const double biggest = std::max(right - left, top - bottom) * dpi;
    // Large boards are drawn at a lower resolution to stay within the largest window. Width and
    // height are worked out afterwards, and both pictures use the same ones so that their pixels
    // correspond.
    if (biggest > kGerbvLargestWindow)
        dpi = DpiToFitGerbv(dpi, biggest);
    const int32_t w = int32_t(std::ceil((right - left) * dpi)), h = int32_t(std::ceil((top - bottom) * dpi));
    const auto before = GerbvLitPixels(input.string(), dpi, w, h, left, bottom);
    const auto after = GerbvLitPixels(out.string(), dpi, w, h, left, bottom);
    if (before.empty() || after.empty()) {
        ADD_FAILURE() << "gerbv made no picture of " << input << " or " << out;
        return r;
    }
    r.c = ComparePixels(after, before, w, h);
    r.ok = true;
    // Pictures are saved when the comparison misses its limits, or for every file when
    // VK_GERBER_DUMP is set to anything.
    if (r.c.BeyondEdgeFraction() > 0.005 || r.c.thickSpots > 0 || std::getenv("VK_GERBER_DUMP"))
        SaveComparisonPictures((fs::current_path() / "gerber-writer" / name).string(), after, before, w, h,
                               r.c);
    std::printf("%s: %.4f %% differ, beyond an edge %.4f %%, %d thick (%dx%d at %.0f dpi)\n", name.c_str(),
                100 * r.c.Fraction(), 100 * r.c.BeyondEdgeFraction(), r.c.thickSpots, w, h, dpi);
    return r;
}

void ExpectSamePicture(const fs::path& input, double dpi, const std::string& name) {
    const RoundTrip r = ReadWriteRead(input, dpi, name);
    if (!r.ok)
        return;
    EXPECT_GT(r.c.drawn, 0) << input;
    EXPECT_LE(r.c.BeyondEdgeFraction(), 0.005) << input;
    EXPECT_EQ(r.c.thickSpots, 0) << input;
}

} // namespace

class GerberWriterFixture : public testing::TestWithParam<const char*> {};

TEST_P(GerberWriterFixture, WrittenFileDrawsLikeTheInput) {
    std::string name = GetParam();
    ExpectSamePicture(kData / GetParam(), 800, name.substr(0, name.find('.')));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GerberWriterFixture,
                         testing::Values("apertures.gbr", "macros.gbr", "regions.gbr", "polarity.gbr",
                                         "arcs.gbr", "mirror.gbr", "offset.gbr", "incremental.gbr",
                                         "clear-arcs.gbr", "negative.gbr"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "clear-arcs.gbr" becomes "clear_arcs".
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Negating X alone turns the image over: arcs must still bulge to the same side once the file is
// read back mirrored.
TEST(GerberWriter, MirroredArcsKeepTheirSide) {
    const std::string text = ReadAll(kData / "arcs.gbr");
    Gerber g(text, kDpi, 0, false, false, false, 0);
    GerberLayerView view;
    view.primitives = &g.Primitives();
    view.resolution = kDpi;
    GerberWriterState state;
    const std::string mirrored = ComposeGerberFile(state, view, nullptr, kGerberNegateX, kDpi);
    // Reading with kGerberMirrorX undoes the negated X, so the list is back in the input's
    // orientation and can be written plainly and compared with the input itself.
    Gerber back(mirrored, kDpi, 0, false, false, false, kGerberMirrorX);
    view.primitives = &back.Primitives();
    const fs::path out = fs::current_path() / "gerber-writer" / "arcs-mirrored-twice.gbr";
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(WriteGerberFile(state, view, out.string(), nullptr, 0, kDpi));
    // Comes after the write has been asserted, so composing, reading back and writing are
    // exercised even without gerbv.
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    const double dpi = 400, left = g.minX / kDpi - 0.05, bottom = -g.maxY / kDpi - 0.05;
    // The 40 extra pixels are 0.1 inch at 400 dpi: 0.05 for the margin already taken off left and
    // bottom, and 0.05 for the opposite sides.
    const int32_t w = int32_t((g.maxX - g.minX) / kDpi * dpi + 40),
                  h = int32_t((g.maxY - g.minY) / kDpi * dpi + 40);
    const auto before = GerbvLitPixels((kData / "arcs.gbr").string(), dpi, w, h, left, bottom);
    const auto after = GerbvLitPixels(out.string(), dpi, w, h, left, bottom);
    ASSERT_FALSE(before.empty() || after.empty());
    const PixelComparison c = ComparePixels(after, before, w, h);
    EXPECT_LE(c.BeyondEdgeFraction(), 0.005);
    EXPECT_EQ(c.thickSpots, 0);
}

TEST(GerberWriter, CorpusSampleDrawsLikeTheInput) {
    if (!fs::exists(kCorpus))
        GTEST_SKIP() << "no corpus";
    const char* const sample[] = {
        "gerbonara/eagle-newer/copper_top.gbr", "gerbonara/kicad-x2-tests/Flashpads-F_Cu.gbr",
        "gerbonara/fusion360/copper_top.gbr",   "gerbonara/p-cad/ZXINET.GTL",
        "gerbonara/geda/controller.top.gbr",
    };
    for (const char* rel : sample) {
        const fs::path p = kCorpus / rel;
        if (!fs::exists(p))
            continue;
        // The folder is part of the name because two samples are both called copper_top.gbr and
        // would otherwise overwrite each other's output.
        std::string name = fs::path(rel).parent_path().filename().string() + "-" + p.stem().string();
        ExpectSamePicture(p, 300, name);
    }
}
