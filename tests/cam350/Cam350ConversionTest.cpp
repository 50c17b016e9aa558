// CAM350 exports written by hand: the layer files and "Drill.drl" against golden files, the
// section, keyword and aperture rules, and hostile exports that must stay inside their folder.
#include "import/cam350/Cam350Conversion.h"

#include "formats/Excellon.h"
#include "formats/Gerber.h"

#include "GerberCompare.h"
#include "GerbvReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the "\r\n" line ends, so the comparisons with the golden files are byte for
// byte. A path that cannot be opened gives an empty string and no error.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Puts '\r' before each '\n', so the literals below are written with plain '\n'; text that already
// held "\r\n" would come out with a doubled '\r'. It serves both to build exports and to spell the
// expected output.
std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The conversions write to "out", one level below the folder that is watched, so a layer name that
// climbs one step up lands where ExpectEverythingInside finds it. The destructor removes the whole
// tree, also when an ASSERT leaves the test early.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // The process id keeps test processes running side by side apart, and the shared counter
        // does the same for the folders of one process: the third folder of process 4711 is
        // "vk-cam350-4711-2". The remove_all below clears what an earlier process with the same id
        // may have left.
        path = fs::temp_directory_path() /
               ("vk-cam350-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path / "out");
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path Out() const { return path / "out"; }
    static inline int counter = 0;
};

const fs::path kData = fs::path(VK_TEST_DATA_DIR) / "cam350";

// A regular file passes when its direct parent is "out"; a file beside "out" fails, and so does
// one in a subfolder of it. Directories themselves are not checked, and a conversion that wrote
// nothing passes as well.
void ExpectEverythingInside(const TempFolder& t) {
    for (const auto& e : fs::recursive_directory_iterator(t.path)) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), t.Out()) << e.path();
        }
    }
}

// The layer bodies of a small export (the part after the aperture definitions).
std::string BodyOf(const Cam350Conversion& c, int layer) {
    const std::string file = c.ComposeLayerFile(layer);
    const std::string defs = "G04 existing*\r\n";
    const size_t at = file.find(defs);
    if (at == std::string::npos)
        return "<no file>";
    // Each definition is followed by "\r\n", hence the 2. A definition of several lines already
    // has its inner line ends in size(). With the single definition "%ADD10C,0.02000*%", 17
    // characters long, the body starts 19 characters behind the comment line.
    size_t body = at + defs.size();
    for (size_t n = 0; n < c.ApertureDefinitions().size(); ++n)
        body += c.ApertureDefinitions()[n].size() + 2;
    return file.substr(body);
}

// The layers text has to end in '\n', because *END_LAYERS is joined straight to it. The "X" gives
// the settings section some content: an export with nothing between its settings markers is
// refused, as RequiredSectionsAndLayerNames shows.
std::string Export(std::string_view layers, std::string_view rest) {
    return Crlf("*SETTINGS\nX\n*END_SETTINGS\n*LAYERSWID4\n" + std::string(layers) + "*END_LAYERS\n" +
                std::string(rest));
}

} // namespace

TEST(Cam350Export, LayerFilesAndDrillFileEqualTheGoldenFiles) {
    TempFolder t;
    Cam350Conversion c;
    ASSERT_TRUE(c.ParseCamText(ReadFile(kData / "basic.cam"), t.Out().string()));
    // A file name departs from its layer name where that name could lead out of the folder: the
    // '/' of "../evil" becomes '-', and "..", which would mean the parent folder, is replaced by
    // "Layer-6.gbr" with the layer's index counted from 0.
    const std::vector<std::string> names = {"TOP",     "BOTTOM", "Layer [3]",  "Rectangle Rnd",
                                            "..-evil", "TOP-2",  "Layer-6.gbr"};
    EXPECT_EQ(c.LayerFileNames(), names);
    EXPECT_EQ(c.LayerNames()[4], "../evil");
    EXPECT_EQ(c.LayerNames()[6], "..");
    const std::pair<int, const char*> golden[] = {
        {0, "layer0.gbr"}, {1, "layer1.gbr"}, {2, "layer2.gbr"}, {5, "layer5.gbr"}};
    for (const auto& [layer, file] : golden) {
        ASSERT_TRUE(c.LayerWritten(layer)) << layer;
        EXPECT_EQ(ReadFile(c.LayerPath(layer)), ReadFile(kData / file)) << file;
    }
    // Neither graphics nor pads: no file.
    for (int layer : {3, 4, 6})
        EXPECT_FALSE(fs::exists(t.Out() / names[size_t(layer)])) << layer;
    EXPECT_EQ(c.LayerFlashCount(0), 3);
    EXPECT_TRUE(c.DrillWritten());
    EXPECT_EQ(c.DrillFileName(), "Drill.drl");
    EXPECT_EQ(c.DrillPath(), (t.Out() / "Drill.drl").string());
    EXPECT_EQ(ReadFile(t.Out() / "Drill.drl"), ReadFile(kData / "drill.drl"));
    // Everything written lies in the output folder.
    ExpectEverythingInside(t);
}

TEST(Cam350Export, RequiredSectionsAndLayerNames) {
    TempFolder t;
    Cam350Conversion c;
    // This export has layers, pads and an aperture, but nothing between its settings markers. The
    // next one has settings content and no layer section. Both must be refused without leaving a
    // file behind, which the is_empty check confirms for the two together.
    EXPECT_FALSE(c.ParseCamText(
        Crlf("*SETTINGS\n*END_SETTINGS\n*LAYERSWID4\n1 TOP\n*END_LAYERS\n*PADS1\n0 0 0 0\n*END_PADS\n"
             "*APERTURES2\n10 Round d:100\n*END_APERTURES\n"),
        t.Out().string()));
    EXPECT_FALSE(
        c.ParseCamText(Crlf("*settings\nX\n*end_settings\n*PADS1\n0 0 0 0\n*END_PADS\n"), t.Out().string()));
    EXPECT_TRUE(fs::is_empty(t.Out()));
    EXPECT_FALSE(c.ParseCamFile((t.path / "absent.cam").string()));
    EXPECT_FALSE(c.ParseCamFile(""));
    // Markers in any letter case; layer lines: number and name, a name without number, a shape name.
    ASSERT_TRUE(c.ParseCamText(Export("3 TOP SIDE\nbottom\n2 RECTANGLE RND\n", ""), t.Out().string()));
    // A layer's place comes from the order of the lines and not from the number in front, so the
    // line numbered 3 is still the first. A name ends at the first blank, which drops "SIDE"; a
    // line without a number gets a name made from its place, here counted from 1. A shape name is
    // kept whole, in the spelling of the shape table.
    EXPECT_EQ(c.LayerNames(), (std::vector<std::string>{"TOP", "Layer [2]", "Rectangle Rnd"}));
    // A line longer than 511 characters counts with its first 511.
    ASSERT_TRUE(c.ParseCamText(Export("1 " + std::string(600, 'A') + "\n", ""), t.Out().string()));
    // Of the 602 characters 511 are read, which leaves 509 letters behind "1 ", and the name keeps
    // 256 of them. The file name is cut one shorter, to 255, the longest name that common Linux
    // file systems accept.
    EXPECT_EQ(c.LayerNames()[0].size(), 256u); // a name is at most 256 characters
    EXPECT_EQ(c.LayerFileNames()[0].size(), 255u);
}

TEST(Cam350Export, GraphicsKeywordAndNumberLineRules) {
    struct Case {
        const char* name;
        const char* graphic;
        const char* body;
    };
    // Coordinates come in at 12700000 units to the inch and go out in ten-thousandths of an inch,
    // so 127000 is 0.01 inch and is written as 100, while 100 units round to 0. A line that
    // carries on an element's numbers starts with a blank; that is why " 127000 0" counts and "5
    // 5" does not. A number at the very start of a line would silently change what a case tests.
    const Case cases[] = {
        {"coinciding two-point line is a flash", "LAYER 0\nLINE 2 100 100\n 100 100\n", "G01X0Y0D03*\n"},
        {"three-point line", "LAYER 0\nLINE 3\n 0 0 127000 0\n 127000 127000\n",
         "G01X0Y0D02*\nX100Y0D01*\nX100Y100D01*\n"},
        {"keywords by their beginning, any case", "Layer 0\nline 2\n 0 0 127000 0\nCIRCLE 5\n",
         "G01X0Y0D02*\nX100Y0D01*\n"},
        {"arc cut short by a keyword is not written", "LAYER 0\nARC 0 0 254000\nAPERID 1\n", "G54D11*\n"},
        {"a line starting with a digit is passed over", "LAYER 0\nLINE 1\n5 5\n 127000 0\n",
         "G01X100Y0D02*\n"},
        {"element short of numbers at the block end is dropped", "LAYER 0\nAPERID 0\nLINE 2 0 0\n",
         "G54D10*\n"},
        {"drawing before any layer is lost", "LINE 1 0 0\nLAYER 0\nLINE 1 127000 0\n", "G01X100Y0D02*\n"},
        {"polygon without fill, then clear polarity",
         "LAYER 0\nPOLYGON 2 0 0 127000 0\nFILL 129\nPOLYGON 2 0 0 127000 0\n",
         "X0Y0D02*\nG01X100Y0*\n%LPC*%\nG36*\nX0Y0D02*\nG01X100Y0*\nG37*\n"},
        {"aperture indexes through the D-code table",
         "LAYER 0\nAPERID 10\nAPERID 12\nAPERID 23\nAPERID 64\nAPERID 24\nAPERID -1\n",
         "G54D70*\nG54D20*\nG54D73*\nG54D74*\nG54D30*\n"},
    };
    for (const Case& k : cases) {
        TempFolder t;
        Cam350Conversion c;
        ASSERT_TRUE(c.ParseCamText(Export("1 L\n", std::string("*GRAPHIC\n") + k.graphic + "*END_GRAPHIC\n"),
                                   t.Out().string()))
            << k.name;
        // BodyOf steps over the header and the aperture definitions, so a case spells out just the
        // drawing commands. A layer without a file would give "<no file>", which matches none of
        // the bodies.
        EXPECT_EQ(BodyOf(c, 0), Crlf(k.body)) << k.name;
    }
}

TEST(Cam350Export, NegativeLayerKeepsNothingAndLosesNothing) {
    TempFolder t;
    Cam350Conversion c;
    // Each LINE has its own x, so a misplaced one can be told by its number: 0 and 508000 (X0,
    // X400) belong to layer 0 and 381000 (X300) to layer 1. X100 from layer -1 and X200 from layer
    // 5 must show up in neither. Coming back to LAYER 0 adds to what that layer already holds.
    const std::string graphic =
        "*GRAPHIC\nLAYER 0\nLINE 1 0 0\nLAYER -1\nLINE 1 127000 0\nLAYER 5\nLINE 1 254000 0\n"
        "LAYER 1\nLINE 1 381000 0\nLAYER 0\nLINE 1 508000 0\n*END_GRAPHIC\n";
    ASSERT_TRUE(c.ParseCamText(Export("1 A\n2 B\n", graphic), t.Out().string()));
    // The text drawn with no layer (and the unknown layer 5, which is ignored) goes nowhere else.
    EXPECT_EQ(BodyOf(c, 0), Crlf("G01X0Y0D02*\nG01X400Y0D02*\n"));
    EXPECT_EQ(BodyOf(c, 1), Crlf("G01X300Y0D02*\n"));
}

TEST(Cam350Export, PadsAndDrillTablesRules) {
    TempFolder t;
    Cam350Conversion c;
    // Pads of another layer or without an aperture flash nothing; each layer's first pad names its
    // aperture; after the pads the aperture selected before follows.
    const std::string rest =
        "*PADS2\n0 0 0 1\n127000 0 1 1\n0 0 1\n*END_PADS\n*GRAPHIC\nLAYER 0\nLAYER 1\n*END_GRAPHIC\n"
        "*NC_PATHS\nPLATED_DRILL_PATH 1 1 4\nNC_LOC HIT 127000 254000\nEND_NC_LOCS\n*END_NC_PATHS\n";
    ASSERT_TRUE(c.ParseCamText(Export("1 A\n2 B\n3 C\n", rest), t.Out().string()));
    // A pad line holds x, y, layer index and aperture index. "0 0 0 1" therefore flashes aperture
    // index 1, which is D11, on layer 0, and "127000 0 1 1" flashes it at X100 on layer 1. "0 0 1"
    // ends before the aperture index and draws nothing.
    EXPECT_EQ(BodyOf(c, 0), Crlf("G54D11*\nG01X0Y0D03*\nG04 end flash *\n"));
    EXPECT_EQ(BodyOf(c, 1), Crlf("G54D11*\nG01X100Y0D03*\nG04 end flash *\nG54D11*\n"));
    EXPECT_FALSE(c.LayerWritten(2));
    // Drill paths without tool tables: no header; a blank behind the keyword still names the tool.
    EXPECT_EQ(ReadFile(c.DrillPath()), Crlf("T4\nX0.01000Y0.02000\nM30\n"));

    // The folder is the one into which the conversion above has just written its "Drill.drl".
    // DrillWritten and DrillPath must therefore tell what this conversion did and not whether such
    // a file lies on the disk.
    Cam350Conversion none;
    ASSERT_TRUE(none.ParseCamText(Export("1 A\n", ""), t.Out().string()));
    EXPECT_FALSE(none.DrillWritten());
    EXPECT_TRUE(none.DrillPath().empty());
}

TEST(Cam350Apertures, ShapeTable) {
    struct Case {
        const char* line;
        const char* definition;
    };
    // Lengths are divided by 12700000, so 254000 becomes 0.02000, while angles pass unchanged. The
    // round-cornered rectangle takes the corner diameter: r:63500 is a radius of 0.005 inch and
    // appears as 0.01000. Some shapes share one macro and hand it their sizes; the diamond,
    // bullet, hexagon, moire and ellipse get a macro of their own with the sizes worked in, and
    // the aperture number in its name keeps two of them apart.
    const Case cases[] = {
        {"30 Target d:254000 a:5", "%ADD30TARGET_VkCNC,0.02000X5.00000*%"},
        {"31 Triangle b:254000 h:508000 a:0", "%ADD31TRIANGLE_VkCNC,0.02000X0.04000X0.00000*%"},
        {"32 Donut Sq os:508000 is:254000 a:0", "%ADD32DONUT_SQUARE_VkCNC,0.04000X0.02000X0.00000*%"},
        {"33 Square s:254000 a:90", "%ADD33R,0.02000X0.02000*%"},
        {"34 Rectangle Rnd w:508000 h:254000 r:63500 a:0",
         "%ADD34RECT_ROUND_VkCNC,0.04000X0.02000X0.01000X0.00000X0.00000X1.00000*%"},
        {"35 Diamond w:254000 h:508000 a:0", "%AMDIAMOND_VkCNC35*\n4,1,4,-0.01000,0.00000,0.00000,-0.02000,0."
                                             "01000,0.00000,0.00000,0.02000,-0.01000,0.00000,"
                                             "0.00000*\n%%ADD35DIAMOND_VkCNC35*%"},
        {"36 Bullet w:508000 h:254000 a:0", "%AMBULLET_VkCNC36*\n20,1,0.02000,-0.02000,0.00000,0.01000,0."
                                            "00000,0.00000*\n1,1,0.02000,0.01000,0.00000*\n%\n"
                                            "%ADD36BULLET_VkCNC36*%"},
        {"37 Hexagon Horiz w:508000 h:254000 c:127000 a:0",
         "%AMHEXAGON_HORIZ_VkCNC37*\n4,1,6,-0.02000,0.00000,-0.01000,-0.01000,0.01000,-0.01000,0.02000,0."
         "00000,0.01000,"
         "0.01000,-0.01000,0.01000,-0.02000,0.00000,0.00000*\n%\n%ADD37HEXAGON_HORIZ_VkCNC37*%"},
        {"38 Moire rw:127000 rg:127000 n:1 lw:127000 le:254000 a:0",
         "%AMMOIRE_VkCNC38*\n1,1,0.04000,0.0000,0.0000*\n1,0,0.02000,0.0000,0.0000*\n21,1,0.02000,0.01000,0."
         "0000,0.0000,"
         "90.00000*\n21,1,0.02000,0.01000,0.0000,0.0000,0.00000*\n%\n%ADD38MOIRE_VkCNC38*%"},
        {"39 Ellipse w:0 h:0", ""},
        {"40", ""},
        {"-1 Round d:1", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TranslateApertureLine(k.line, nullptr), Crlf(k.definition)) << k.line;
    // A huge ring count is capped; an ellipse draws 2m + 2 finite vertices.
    const std::string moire = TranslateApertureLine("41 Moire rw:1 rg:1 n:2147483647 lw:1 le:1", nullptr);
    // The ring count asked for is the largest 32-bit value. The length limit shows that the count
    // is cut before the rings are written out, as one primitive for each ring asked for would give
    // a text of many gigabytes.
    EXPECT_LT(moire.size(), 20000u);
    const std::string ellipse = TranslateApertureLine("42 Ellipse w:254000 h:127000 a:0", nullptr);
    const std::string head = "%AMELLIPSE_VkCNC42*\r\n4,1,";
    // rfind with position 0 looks at the very start alone, so this is a test for a prefix. It has
    // to be an ASSERT, because the body below is cut out by the length of the head and would be
    // meaningless if the text began differently.
    ASSERT_EQ(ellipse.rfind(head, 0), 0u);
    EXPECT_EQ(ellipse.find("nan"), std::string::npos);
    // The outline's vertex count, its start point twice and the rotation: 2 (count + 1) + 1 numbers.
    const std::string body = ellipse.substr(head.size(), ellipse.find('*', head.size()) - head.size());
    // stoi stops at the first comma and so reads the vertex count alone. As the count leads the
    // body, each comma stands for one number behind it: 48 vertices would need 2 * 49 + 1 = 99
    // commas.
    const int vertices = std::stoi(body);
    const auto numbers = std::count(body.begin(), body.end(), ',');
    EXPECT_EQ(numbers, 2 * (vertices + 1) + 1);
    EXPECT_GT(vertices, 40);
}

TEST(Cam350Tokens, ReadersAndKeys) {
    size_t pos = 0;
    int64_t i = 0;
    // On success the position moves past the number and the blanks behind it: "-12" and two blanks
    // make 5, which is where the "x" stands. The next reader can start there at once, which
    // matters because blanks in front of a number make it fail.
    EXPECT_TRUE(ReadIntToken("-12  x", pos, i));
    EXPECT_EQ(i, -12);
    EXPECT_EQ(pos, 5u);
    pos = 0;
    EXPECT_FALSE(ReadIntToken(" 5", pos, i)); // blanks in front are not passed over
    pos = 0;
    // A token is cut at 62 characters, so 18 of the 80 nines stay unread. The value stops at
    // INT32_MAX, although the variable is 64 bits wide.
    EXPECT_TRUE(ReadIntToken(std::string(80, '9'), pos, i));
    EXPECT_EQ(pos, 62u);
    EXPECT_EQ(i, INT32_MAX);
    double d = 0;
    // The blank in the key " a:" matters: without it the search would hit the end of "sa:1.5"
    // first. The next check makes the same point with no "a:" present, where the key must not be
    // found at all.
    EXPECT_TRUE(FindKeyFloat("od:5 sa:1.5 a:2", " a:", d));
    EXPECT_DOUBLE_EQ(d, 2);
    EXPECT_FALSE(FindKeyFloat("od:5 sa:1.5", " a:", d));
    pos = 0;
    EXPECT_TRUE(ReadFloatToken("2.5e3  x", pos, d)); // the exponent is part of the number
    EXPECT_DOUBLE_EQ(d, 2500);
    EXPECT_EQ(pos, 7u);
    pos = 0;
    // ReadFloatToken refuses NaN and leaves the position where it was, so the same text can be
    // tried another way. ReadNumberToken below accepts it and moves on by 4, over "nan" and its
    // blank; this lets a size that is not a number be reported instead of being taken for a
    // missing one.
    EXPECT_FALSE(ReadFloatToken("nan 1", pos, d)); // read, but not a value for a coordinate
    EXPECT_EQ(pos, 0u);
    EXPECT_TRUE(ReadNumberToken("nan 1", pos, d));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(pos, 4u);
    std::string w;
    EXPECT_TRUE(FindKeyWord("nm:PAD X", "NM:", w, 128));
    EXPECT_EQ(w, "PAD");
    int shape = 0;
    pos = 0;
    // The two words are matched together, in any letter case, and come back in the spelling of the
    // shape table along with the shape's number.
    EXPECT_TRUE(ReadShapeOrWord("thermal rnd od:1", pos, shape, w, 128));
    EXPECT_EQ(shape, 10);
    EXPECT_EQ(w, "Thermal Rnd");
    // A negative index comes back unchanged. It cannot be mistaken for an aperture, since the
    // codes start at D10, and "APERID -1" in the graphics cases accordingly selects nothing. The
    // other indexes there follow the order of the Gerber D-codes: 10 gives D70, 12 gives D20 and
    // 64 gives D74.
    EXPECT_EQ(DCodeOfApertureIndex(-3), -3);
    size_t len = 0;
    // The keyword counts by its beginning, so "polygons" matches and the length stops at 7, before
    // the "s". Blanks behind a keyword are part of the length: "POLYTYPE" and two blanks make 10,
    // which leaves the caller at the first number.
    EXPECT_EQ(MatchGraphicKeyword("polygons 1", &len), 7);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(MatchGraphicKeyword("POLYTYPE  1", &len), 8);
    EXPECT_EQ(len, 10u);
}

TEST(Cam350Export, HostileExportsStayInTheirFolder) {
    // In order: layer names that are paths, counts far beyond the numbers that follow, a negative
    // count together with a LINE lacking numbers in a pad shape, control and NUL bytes in a name,
    // and an export that breaks off inside a marker. The explicit length 8 keeps the NUL byte and
    // what follows it, which a plain literal would lose.
    const std::string cases[] = {
        Export("1 /etc/passwd\n2 ..\n3 .\n4 ../../x\n5 a\\b\n",
               "*PADS1\n0 0 0 0\n0 0 1 0\n0 0 2 0\n0 0 3 0\n0 0 4 0\n*END_PADS\n"),
        Export("1 A\n", "*GRAPHIC\nLAYER 0\nLINE 2147483647\n 1 2 3\nPOLYGON 99999999999\n*END_GRAPHIC\n"),
        Export("1 A\n", "*GRAPHIC\nLAYER 0\nLINE -4\n 1 2\nLINE\n*END_GRAPHIC\n*CAP_LIBRARY\n*CAP "
                        "X\nLINE\n*END_CAP\n*END_CAP_LIBRARY\n"),
        Export(std::string("1 A\x01\xff\x00Z\n", 8), "*GRAPHIC\nLAYER 0\nARC\n 1\n*END_GRAPHIC"),
        std::string("*SETTINGS\nX\n*END_SETTINGS\n*LAYERSWID4\n1 A\n*END_LAY"),
    };
    for (const std::string& text : cases) {
        TempFolder t;
        Cam350Conversion c;
        // The result is not looked at, because some of these exports are accepted and others
        // refused. What counts here is that the call returns and where its files end up.
        c.ParseCamText(text, t.Out().string());
        ExpectEverythingInside(t);
    }
    TempFolder t;
    Cam350Conversion c;
    // Slashes and backslashes turn into '-', and the names ".." and "." are replaced by the layer
    // index counted from 0, hence "Layer-1.gbr" and "Layer-2.gbr". Each of the five layers has a
    // pad, so these names are really used for files.
    ASSERT_TRUE(c.ParseCamText(cases[0], t.Out().string()));
    EXPECT_EQ(c.LayerFileNames(),
              (std::vector<std::string>{"-etc-passwd", "Layer-1.gbr", "Layer-2.gbr", "..-..-x", "a-b"}));
    // A malformed pad shape fails the whole reading.
    EXPECT_FALSE(c.ParseCamText(cases[2], t.Out().string()));
}

// The same drawing in a form gerbv reads: gerbv misreads a unary '+' in macro expressions, and it
// keeps at most 102 parameters of a primitive, so a long outline becomes a fan of short ones.
std::string ForGerbv(std::string text) {
    for (size_t at = 0; (at = text.find(",+$", at)) != std::string::npos;)
        text.erase(at + 1, 1);
    for (size_t at = 0; (at = text.find("\r\n4,1,", at)) != std::string::npos;) {
        const size_t start = at + 2, end = text.find('*', start);
        // An outline whose numbers are macro parameters ('$') cannot be read by stod and is left
        // as it is. Moving on to its end keeps the loop from finding the same outline again.
        if (text.substr(start, end - start).find('$') != std::string::npos) {
            at = end;
            continue;
        }
        std::vector<double> v;
        std::stringstream in(text.substr(start + 4, end - start - 4));
        for (std::string item; std::getline(in, item, ',');)
            v.push_back(std::stod(item));
        // v[0] is the vertex count; the outline repeats its start point, so there is one point
        // more than that. Point k lies at v[1 + 2k] and v[2 + 2k], and the last number is the
        // rotation. An outline of 50 points just stays whole (50 * 2 + 2 = 102), one of 51 is
        // split.
        const size_t points = size_t(v[0]) + 1;
        if (points * 2 + 2 <= 102) {
            at = end;
            continue;
        }
        const double rotation = v.back();
        std::string fan;
        // Each piece runs from the origin along up to 40 edges and back. Neighbouring pieces share
        // a point, so no edge is lost between them. The fan covers the same area as long as each
        // edge can be seen from the origin, as in an ellipse centred there.
        for (size_t first = 0; first + 1 < points; first += 40) {
            const size_t last = std::min(points - 1, first + 40);
            char buf[64];
            // The count does not include the repeated start point. For points 0 to 40 the piece
            // has the origin, 41 points and the origin again, 43 in all, so 42 is written.
            fan += "4,1," + std::to_string(last - first + 2) + ",0,0";
            for (size_t k = first; k <= last; ++k) {
                std::snprintf(buf, sizeof buf, ",%.5f,%.5f", v[1 + 2 * k], v[2 + 2 * k]);
                fan += buf;
            }
            std::snprintf(buf, sizeof buf, ",0,0,%.5f*\r\n", rotation);
            fan += buf;
        }
        // The 3 takes in the '*' and the "\r\n" behind the old outline, as each piece brings its
        // own. The search goes on behind the fan, so the new pieces are not examined again.
        text.replace(start, end + 3 - start, fan);
        at = start + fan.size();
    }
    return text;
}

// Every shape of the aperture table flashed once, a pad-shape macro, tracks, an arc and filled and
// clear polygons: gerbv draws each written layer as our rasteriser does.
TEST(Cam350Export, WrittenLayersRenderInGerbvAsInOurRasteriser) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    TempFolder t;
    Cam350Conversion c;
    ASSERT_TRUE(c.ParseCamText(ReadFile(kData / "shapes.cam"), t.Out().string()));
    ASSERT_EQ(c.ApertureDefinitions().size(), 21u);
    for (int layer : {0, 1}) {
        ASSERT_TRUE(c.LayerWritten(layer)) << layer;
        const std::string reference = (t.path / "reference.gbr").string();
        // Our rasteriser gets the layer file as the conversion wrote it; the reworded copy is for
        // gerbv alone. It lies beside "out" and so does not mix with the written files.
        const std::string text = ForGerbv(ReadFile(c.LayerPath(layer)));
        std::ofstream(reference, std::ios::binary) << text;
        // The dump path lies outside the TempFolder, so what is stored there outlives the test and
        // can be looked at when the message below names it.
        const std::string dump =
            (fs::temp_directory_path() / ("vk-cam350-layer" + std::to_string(layer))).string();
        const GerberComparison k = CompareWithGerbv(c.LayerPath(layer), 600, dump, reference);
        ASSERT_TRUE(k.rendered) << layer;
        ASSERT_TRUE(k.reference) << layer;
        // Two empty pictures would agree perfectly, so a minimum of drawn pixels is asked for
        // before the differences count for anything.
        EXPECT_GT(k.drawn, 1000) << layer;
        EXPECT_LT(k.BeyondEdgeFraction(), 0.005) << layer << " see " << dump;
        EXPECT_EQ(k.thickSpots, 0) << layer;
    }
}

namespace {
// Gives an empty list when the file cannot be loaded, so callers check the size before they index.
// The reader's list hands out untyped payloads, which the cast takes as DrillHit; the hits are
// copied because the reader ends with this function.
std::vector<DrillHit> Holes(const std::string& path) {
    ExcellonReader r;
    r.Init(path, 0);
    std::vector<DrillHit> out;
    if (!r.Load() || r.hits() == nullptr)
        return out;
    for (int32_t i = 0; i < r.hits()->Count(); ++i)
        out.push_back(*static_cast<const DrillHit*>(r.hits()->PayloadAt(i)));
    return out;
}
} // namespace

// "Drill.drl" reads to the export's holes in our Excellon reader, and gerbv reads it the same.
TEST(Cam350Export, DrillFileReadsToTheSameHolesInOurReaderAndGerbv) {
    TempFolder t;
    Cam350Conversion c;
    ASSERT_TRUE(c.ParseCamText(ReadFile(kData / "basic.cam"), t.Out().string()));
    const std::vector<DrillHit> ours = Holes(c.DrillPath());
    ASSERT_EQ(ours.size(), 3u);
    const double expected[3][3] = {{0.02, 0.02, 0.04}, {0.04, 0.02, 0.04}, {0.0, 0.0, 0.08}};
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].startX, expected[i][0], 1e-9) << i;
        EXPECT_NEAR(-ours[i].startY, expected[i][1], 1e-9) << i; // the reader keeps Y pointing down
        EXPECT_NEAR(ours[i].diameter, expected[i][2], 1e-9) << i;
    }
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    const std::string back = (t.path / "gerbv.drl").string();
    // gerbv reads our file and writes the holes out again, and the same reader then loads both
    // files. The values have passed through a second text file by then, so the margins are far
    // wider than the 1e-9 above.
    ASSERT_TRUE(GerbvExport(c.DrillPath(), "drill", back));
    const std::vector<DrillHit> theirs = Holes(back);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(theirs[i].startX, ours[i].startX, 0.6e-4) << i;
        EXPECT_NEAR(theirs[i].startY, ours[i].startY, 0.6e-4) << i;
        EXPECT_NEAR(theirs[i].diameter, ours[i].diameter, 0.6e-3) << i;
    }
}

TEST(Cam350Apertures, AbsurdSizesAreLeftOutAndCornersCutWithTheReason) {
    struct Case {
        const char* line;
        const char* definition; // "" left out; nullptr: written, not checked here
        const char* problem;    // "" none
    };
    // Limits are tested on both sides: a radius of 127000 is exactly half the smaller side (0.01
    // of 0.02 inch) and passes without a message, 254000 is cut to it. A diameter of 0 is allowed,
    // one below 0 is not. After the cut the rounded rectangle shows 0.02000, the corner diameter,
    // while the chamfered one shows 0.01000, the chamfer itself.
    const Case cases[] = {
        {"50 Oblong w:-254000 h:127000 a:0", "",
         "Aperture 50 (Oblong) left out with what it draws: w: is -0.02 inch, below 0."},
        {"51 Oblong w:100000000000000000000000 h:127000 a:45", "",
         "Aperture 51 (Oblong) left out with what it draws: w: is 7.87402e+15 inch, beyond any board."},
        {"52 Round d:-254000", "",
         "Aperture 52 (Round) left out with what it draws: d: is -0.02 inch, below 0."},
        {"53 Donut Rnd od:508000 id:-1", "", "Aperture 53 (Donut Rnd) left out with what it draws: id: is"},
        {"54 Rectangle Rnd w:508000 h:254000 r:254000 a:0",
         "%ADD54RECT_ROUND_VkCNC,0.04000X0.02000X0.02000X0.00000X0.00000X1.00000*%",
         "Aperture 54 (Rectangle Rnd): corner radius 0.02 inch cut to 0.01 inch, half its smaller side."},
        {"55 Rectangle Cham w:254000 h:508000 c:254000",
         "%ADD55RECT_CHAM_VkCNC,0.02000X0.04000X0.01000X180.00000*%",
         "Aperture 55 (Rectangle Cham): chamfer 0.02 inch cut to 0.01 inch, half its smaller side."},
        {"56 Hexagon Vert w:508000 h:254000 c:254000 a:0", nullptr,
         "Aperture 56 (Hexagon Vert): corner cut 0.02 inch cut to 0.01 inch, half its height."},
        {"57 Rectangle Rnd w:508000 h:254000 r:127000 a:0",
         "%ADD57RECT_ROUND_VkCNC,0.04000X0.02000X0.02000X0.00000X0.00000X1.00000*%", ""},
        {"58 Round d:0", "%ADD58C,0.00000*%", ""},
    };
    for (const Case& k : cases) {
        // Starting from a text of its own shows that TranslateApertureLine sets the message
        // itself, also when it has nothing to report. The messages are compared by their
        // beginning, so a case may give just the first part.
        std::string problem = "unset";
        const std::string definition = TranslateApertureLine(k.line, nullptr, &problem);
        if (k.definition != nullptr)
            EXPECT_EQ(definition, k.definition) << k.line;
        else
            EXPECT_FALSE(definition.empty()) << k.line;
        if (*k.problem == 0)
            EXPECT_EQ(problem, "") << k.line;
        else
            EXPECT_EQ(problem.rfind(k.problem, 0), 0u) << k.line << ": " << problem;
    }
}

TEST(Cam350Export, AbsurdAperturesAndDrillsStayOutOfTheFilesAndAreReported) {
    TempFolder t;
    Cam350Conversion c;
    // The pads come before the aperture table that rules out the oval, so whether a pad is flashed
    // cannot be settled while its line is read. Each table also holds one good entry, which must
    // survive beside the refused one.
    const std::string rest =
        "*PADS1\n0 0 0 0\n254000 0 0 1\n*END_PADS\n"
        "*APERTURES2\n10 Round d:254000\n11 Oblong w:100000000000000000000000 h:127000 a:0\n*END_APERTURES\n"
        "*NC_TOOL_TBLS\nNC_TOOL_TBL 1\nNC_TOOL 1 0 0 508000\nNC_TOOL 2 0 0 -508000\n"
        "END_NC_TOOL_TBL\n*END_NC_TOOL_TBLS\n"
        "*NC_PATHS\nPLATED_DRILL_PATH1 0 1\nNC_LOC HIT 0 0\nEND_NC_LOCS\n"
        "PLATED_DRILL_PATH1 0 2\nNC_LOC HIT 254000 0\nEND_NC_LOCS\n*END_NC_PATHS\n"
        // Drawn with the oval (aperture index 1): a track is left out, a filled region is kept.
        "*GRAPHIC\nLAYER 0\nAPERID 1\nLINE 2 0 0 254000 0\nFILL 1\nPOLYGON 3 0 0 254000 0 0 254000\n"
        "FILL 0\nPOLYGON 3 0 0 127000 0 0 127000\n*END_GRAPHIC\n";
    ASSERT_TRUE(c.ParseCamText(Export("1 TOP\n", rest), t.Out().string()));
    EXPECT_EQ(
        c.Problems(),
        (std::vector<std::string>{
            "Aperture 11 (Oblong) left out with what it draws: w: is 7.87402e+15 inch, beyond any board.",
            "Drill tool T2 left out with its holes: diameter is -0.04 inch, below 0."}));
    EXPECT_EQ(ReadFile(c.DrillPath()),
              Crlf("M48\nINCH\nVER,1\nFMAT,2\nT1C0.0400\n%\nT1\nX0.00000Y0.00000\nM30\n"));
    const std::string layer = ReadFile(c.LayerPath(0));
    // The refused width would be 7.87402e+15 inch. Both spellings are searched for, with an
    // exponent and as plain digits, so the size cannot slip into the file in either form.
    EXPECT_EQ(layer.find("e+15"), std::string::npos);
    EXPECT_EQ(layer.find("7874"), std::string::npos);
    // The round pad alone is flashed; D11 is never selected, its track and outline are not drawn.
    EXPECT_EQ(BodyOf(c, 0), Crlf("G54D10*\nG01X0Y0D03*\nG04 D11 left out *\nG04 end flash *\n%LPD*%\nG36*\n"
                                 "X0Y0D02*\nG01X200Y0*\nX0Y200*\nG37*\n%LPD*%\n"));
    // Reading the layer back shows that no command selects D11 while its definition is absent.
    const Gerber read(layer, 1000, 0, false, false, false, 0);
    EXPECT_FALSE(read.HasUndefinedApertures());
}

// Sizes written with an exponent, as a word (NaN, inf) or not at all are read as they stand: each
// leaves its aperture or drill tool out, with what it draws and drills, and says why.
TEST(Cam350Export, EverySizeOutOfRangeOrNotANumberIsReported) {
    struct Case {
        const char* aperture; // aperture 11, flashed by the second pad
        const char* apertureWhy;
        const char* diameter; // of drill tool T2, which drills the second hole
        const char* drillWhy;
    };
    // Each case gives the same kind of bad size to an aperture and to a drill tool, as both must
    // be judged alike. 1e308 is still finite and becomes 7.87402e+300 inch, whereas "inf" stays
    // infinite and is reported as such. A key with nothing behind it and a lone "-" both count as
    // not a number.
    const Case cases[] = {
        {"11 Round d:1e308", "Round) left out with what it draws: d: is 7.87402e+300 inch, beyond any board.",
         "1e308", "diameter is 7.87402e+300 inch, beyond any board."},
        {"11 Oblong w:1e300 h:127000 a:0",
         "Oblong) left out with what it draws: w: is 7.87402e+292 inch, beyond any board.", "1e300",
         "diameter is 7.87402e+292 inch, beyond any board."},
        {"11 Round d:NaN", "Round) left out with what it draws: d: is not a number.", "NaN",
         "diameter is not a number."},
        {"11 Square s:inf", "Square) left out with what it draws: s: is inf inch, beyond any board.", "inf",
         "diameter is inf inch, beyond any board."},
        {"11 Round d:-1", "Round) left out with what it draws: d: is -7.87402e-08 inch, below 0.", "-1",
         "diameter is -7.87402e-08 inch, below 0."},
        {"11 Donut Rnd od:508000 id:9e307",
         "Donut Rnd) left out with what it draws: id: is 7.08661e+300 inch, beyond any board.", "9e307",
         "diameter is 7.08661e+300 inch, beyond any board."},
        {"11 Rectangle Sq w: h:127000", "Rectangle Sq) left out with what it draws: w: is not a number.", "-",
         "diameter is not a number."},
    };
    for (const Case& k : cases) {
        TempFolder t;
        Cam350Conversion c;
        const std::string rest =
            "*PADS1\n0 0 0 0\n254000 0 0 1\n*END_PADS\n*APERTURES2\n10 Round d:254000\n" +
            std::string(k.aperture) +
            "\n*END_APERTURES\n*NC_TOOL_TBLS\nNC_TOOL_TBL 1\nNC_TOOL 1 0 0 508000\n"
            "NC_TOOL 2 0 0 " +
            k.diameter +
            "\nEND_NC_TOOL_TBL\n*END_NC_TOOL_TBLS\n*NC_PATHS\nPLATED_DRILL_PATH1 0 1\n"
            "NC_LOC HIT 0 0\nEND_NC_LOCS\nPLATED_DRILL_PATH1 0 2\nNC_LOC HIT 254000 0\n"
            "END_NC_LOCS\n*END_NC_PATHS\n";
        ASSERT_TRUE(c.ParseCamText(Export("1 TOP\n", rest), t.Out().string())) << k.aperture;
        // The whole list is compared, so there must be exactly two messages, the aperture's before
        // the drill tool's. apertureWhy starts with the shape name because the text up to the
        // bracket is the same for all cases.
        EXPECT_EQ(c.Problems(), (std::vector<std::string>{
                                    std::string("Aperture 11 (") + k.apertureWhy,
                                    std::string("Drill tool T2 left out with its holes: ") + k.drillWhy}))
            << k.aperture;
        EXPECT_EQ(ReadFile(c.DrillPath()),
                  Crlf("M48\nINCH\nVER,1\nFMAT,2\nT1C0.0400\n%\nT1\nX0.00000Y0.00000\nM30\n"))
            << k.diameter;
        EXPECT_EQ(ReadFile(c.LayerPath(0)).find("%ADD11"), std::string::npos) << k.aperture;
        EXPECT_EQ(c.LayerFlashCount(0), 1) << k.aperture;
    }
}

// A refused tool's holes stay out however its path line is written (a blank behind the keyword is
// the form of the project's own fixture), and a path that names no tool drills nothing.
TEST(Cam350Export, HolesOfARefusedToolOrOfAPathWithoutToolAreLeftOut) {
    struct Case {
        const char* path; // the second path, which drills the hole at 0.02, 0
        const char* problem;
    };
    const char* refused = "Drill tool T2 left out with its holes: diameter is not a number.";
    // The tool is the third number of the path line, and a digit joined to the keyword counts as
    // the first: "PATH1 0 2" and "PATH 0 0 2" both name T2. "PATH 1 0" has two numbers and
    // therefore no tool, even though a number stands last.
    const Case cases[] = {
        {"PLATED_DRILL_PATH1 0 2", refused},
        {"PLATED_DRILL_PATH 0 0 2", refused},
        {"PLATED_DRILL_PATH  1 0 2", refused},
        {"PLATED_DRILL_PATH\t1 0 2", refused},
        {"PLATED_DRILL_PATH", "A drill path that names no tool left out with its 1 holes."},
        {"PLATED_DRILL_PATH 1 0", "A drill path that names no tool left out with its 1 holes."},
    };
    for (const Case& k : cases) {
        TempFolder t;
        Cam350Conversion c;
        const std::string rest = "*NC_TOOL_TBLS\nNC_TOOL_TBL 1\nNC_TOOL 1 0 0 508000\nNC_TOOL 2 0 0 nan\n"
                                 "END_NC_TOOL_TBL\n*END_NC_TOOL_TBLS\n*NC_PATHS\nPLATED_DRILL_PATH 0 0 1\n"
                                 "NC_LOC HIT 0 0\nEND_NC_LOCS\n" +
                                 std::string(k.path) + "\nNC_LOC HIT 254000 0\nEND_NC_LOCS\n*END_NC_PATHS\n";
        ASSERT_TRUE(c.ParseCamText(Export("1 TOP\n", rest), t.Out().string())) << k.path;
        EXPECT_EQ(ReadFile(c.DrillPath()),
                  Crlf("M48\nINCH\nVER,1\nFMAT,2\nT1C0.0400\n%\nT1\nX0.00000Y0.00000\nM30\n"))
            << k.path;
        const std::vector<std::string>& problems = c.Problems();
        // The message is searched for and the list is not compared as a whole, because T2 with its
        // "nan" diameter stands in the tool table in all cases and may add its own message to that
        // of the path without a tool.
        EXPECT_NE(std::find(problems.begin(), problems.end(), k.problem), problems.end()) << k.path;
    }
}

// The line widths and circle radii of pad shapes follow the same rule: the line or circle is left
// out with the reason, the rest of the shape is kept.
TEST(Cam350Export, PadShapeSizesOutOfRangeOrNotANumberAreReported) {
    struct Case {
        const char* element;
        const char* problem;
    };
    const Case cases[] = {
        {"WIDTH 1e308\nLINE 2\n 0 0\n 254000 0\n",
         "Pad shape PADX: a line left out: line width is 7.87402e+300 inch, beyond any board."},
        {"WIDTH NaN\nLINE 2\n 0 0\n 254000 0\n",
         "Pad shape PADX: a line left out: line width is not a number."},
        {"WIDTH -254000\nLINE 2\n 0 0\n 254000 0\n",
         "Pad shape PADX: a line left out: line width is -0.02 inch, below 0."},
        {"CIRC\n 0 0 9e307\n",
         "Pad shape PADX: a circle left out: radius is 7.08661e+300 inch, beyond any board."},
    };
    for (const Case& k : cases) {
        TempFolder t;
        Cam350Conversion c;
        // A good triangle follows each bad element. It must come out alone in the macro text,
        // which shows that the reader finds its place again after leaving an element out.
        const std::string rest = std::string("*CAP_LIBRARY\n*CAP PADX\nFILL 1\n") + k.element +
                                 "POLYGON 3\n 0 0 127000 0 127000 127000\n*END_CAP\n*END_CAP_LIBRARY\n";
        ASSERT_TRUE(c.ParseCamText(Export("1 TOP\n", rest), t.Out().string())) << k.element;
        EXPECT_EQ(c.Problems(), std::vector<std::string>{k.problem}) << k.element;
        EXPECT_EQ(
            c.MacroText(),
            Crlf("%AMPADX*\n4,1,3,0.0000,0.0000,0.0100,0.0000,0.0100,0.0100,0.0000,0.0000,0.0000*\n%\n"))
            << k.element;
    }
}

// Corner radii and chamfers as gerbv draws them: a 1 x 0.5 inch pad loses (4 - pi) r^2 to its
// round corners and 2 c^2 to its chamfers, turned or not; radii beyond half its height are cut.
TEST(Cam350Export, CornerRadiiAndChamfersRenderWithTheirArea) {
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    struct Case {
        const char* aperture;
        double area;
    };
    // In inches: 1587500 units are r = 0.125, 1270000 are c = 0.1 and half the pad's height is
    // 0.25. The radius and chamfer of 6350000 (0.5 inch) are cut to that half. A corner of radius
    // r loses r^2 - pi r^2 / 4 and a chamfered one c^2 / 2, four times each: the chamfer of 0.1
    // leaves 0.5 - 0.02 = 0.48.
    const double r = 0.125, c = 0.1, half = 0.25;
    const Case cases[] = {
        {"Rectangle Rnd w:12700000 h:6350000 r:0 a:0", 0.5},
        {"Rectangle Rnd w:12700000 h:6350000 r:1587500 a:0", 0.5 - (4 - std::numbers::pi) * r * r},
        {"Rectangle Rnd w:12700000 h:6350000 r:1587500 a:30", 0.5 - (4 - std::numbers::pi) * r * r},
        {"Rectangle Rnd w:12700000 h:6350000 r:3175000 a:0", 0.5 - (4 - std::numbers::pi) * half * half},
        {"Rectangle Rnd w:12700000 h:6350000 r:6350000 a:0", 0.5 - (4 - std::numbers::pi) * half * half},
        {"Rectangle Cham w:12700000 h:6350000 c:1270000", 0.5 - 2 * c * c},
        {"Rectangle Cham w:12700000 h:6350000 c:6350000", 0.5 - 2 * half * half},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.aperture);
        TempFolder t;
        Cam350Conversion conv;
        ASSERT_TRUE(conv.ParseCamText(Export("1 TOP\n", "*PADS1\n0 0 0 0\n*END_PADS\n*APERTURES2\n10 " +
                                                            std::string(k.aperture) + "\n*END_APERTURES\n"),
                                      t.Out().string()));
        ASSERT_TRUE(conv.LayerWritten(0));
        const std::string path = (t.path / "pad.gbr").string();
        std::ofstream(path, std::ios::binary) << ForGerbv(ReadFile(conv.LayerPath(0)));
        const double dpi = 400;
        // 800 pixels at 400 dpi make a square of 2 inches starting at -1, -1. The pad is centred
        // on the origin and reaches about 0.56 inch from it at most, so it fits also when turned.
        const auto lit = GerbvLitPixels(path, dpi, 800, 800, -1, -1);
        ASSERT_FALSE(lit.empty());
        const double area = static_cast<double>(std::count(lit.begin(), lit.end(), 1)) / (dpi * dpi);
        // The pixel count can be off along the edge: the margin is the plain pad's outline of 3
        // inches times one and a half pixels, about 0.011 square inch. The smallest loss tested,
        // 0.0134 for r = 0.125, is still larger, so a pad with square corners would fail.
        EXPECT_NEAR(area, k.area, 3.0 * 1.5 / dpi);
    }
}
