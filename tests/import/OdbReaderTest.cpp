// The ODB++ reader and writers on small hand-made jobs.
#include "OdbTestJobs.h"
#include "base/Files.h"
#include "import/odb/OdbConverter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace odb;

namespace {

// Runs one conversion and hands back the text it produced. The result of ConvertText is dropped,
// so a refused or empty conversion shows only as missing text; tests that care about the result
// call ConvertText themselves. The converter comes in by reference, so what it keeps, such as the
// unit and the packages, carries over from one call to the next.
std::string Convert(OdbConverter& c, const std::string& text, ConvertMode mode,
                    const std::string& layer = "x") {
    c.ConvertText(text, layer, mode);
    return c.Output();
}

// Counts hits by searching again one character past the last one, so overlapping matches would
// count separately.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Sizes in a symbol name are thousandths of an inch and come back in inch: "rect20x10xr2" gives
// 0.020, 0.010 and 0.002. The last number of "oval20x10_30" is no length and stays 30.
TEST(OdbReader, StandardSymbolNames) {
    struct Case {
        const char* name;
        bool standard;
        // count is how many numbers were read: "rect20x" still parses as a rectangle, with the one
        // value before its dangling "x".
        int kind, count;
        double v0, v1, v2;
        // The character in front of the third number tells variants apart: 'r' in "xr2", '_' in
        // "_30", and 0 when there is no third number.
        char prefix2;
    } cases[] = {
        {"rect20x10xr2", true, SymRect, 3, 0.020, 0.010, 0.002, 'r'},
        {"s30", true, SymSquare, 1, 0.030, 0, 0, 0},
        {"oval20x10_30", true, SymOval, 3, 0.020, 0.010, 30, '_'},
        {"r10", true, SymRound, 1, 0.010, 0, 0, 0},
        {"rect20x", true, SymRect, 1, 0.020, 0, 0, 0},
        {"rectangle", false, 0, 0, 0, 0, 0, 0},
        {"rc_ths5x3", false, 0, 0, 0, 0, 0, 0},
        {"hex_l10x5x2", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SymbolRecord r;
        EXPECT_EQ(ParseStandardSymbol(c.name, r), c.standard) << c.name;
        // For a name that is refused, the contents of the record are not part of the contract.
        if (!c.standard)
            continue;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_NEAR(r.values[0], c.v0, 1e-12) << c.name;
        // Values past count must read as zero, which is what the one-number cases check here and
        // on the next line.
        EXPECT_NEAR(r.values[1], c.v1, 1e-12) << c.name;
        EXPECT_NEAR(r.values[2], c.v2, 1e-12) << c.name;
        EXPECT_EQ(r.prefix[2], c.prefix2) << c.name;
    }
}

TEST(OdbReader, SymbolNamesLeavingTheSymbolsFolderAreRefused) {
    // Parent folders, both kinds of slash, a drive prefix and the empty name are all refused,
    // since a symbol name becomes part of a path.
    for (const char* bad : {"..", "../x", "a/b", "a\\..\\b", "C:x", ""})
        EXPECT_FALSE(IsSafeSymbolName(bad)) << bad;
    // Plus signs, underscores and a single dot are ordinary characters in a symbol name; only the
    // forms that change folder are a problem.
    EXPECT_TRUE(IsSafeSymbolName("construct+5_inc_0.6"));

    TempJob job;
    // From job/symbols, the name "../../secret" leads exactly to this folder. The file exists and
    // would draw a region, so the count of one below proves the name was refused and not merely
    // that nothing was found.
    job.Write("secret/features", "S P 0\nOB 0 0 I\nOS 1 0\nOS 1 1\nOE\nSE\n");
    job.Write("job/symbols/ok/features", "S P 0\nOB 0 0 I\nOS 1 0\nOS 1 1\nOE\nSE\n");
    OdbConverter c;
    c.SetUserSymbolFolder(job.Path("job/symbols"));
    const std::string out =
        Convert(c, "$0 ../../secret\n$1 ok\nP 0 0 0 P 0 0\nP 0 0 1 P 0 0\n", ConvertMode::Gerber);
    EXPECT_EQ(Count(out, "G36*"), 1) << out; // only the symbol inside the folder is drawn
}

TEST(OdbReader, TokensAttributesAndUnits) {
    // One converter serves the whole test on purpose: the unit it keeps between calls is part of
    // what is checked, so the order of the conversions below matters.
    OdbConverter c;
    // Pads without attributes, with attributes glued to the last value, and with a rotation angle.
    std::string out =
        Convert(c, "$0 r10\nP 1.0 2.0 0 P 0 0\nP 1.0 3.0 0 P 0 0;0=0\nP 1.0 4.0 0 P 0 8 45;1=2\n",
                ConvertMode::Gerber);
    // Each accepted pad gives one flash, D03, so the number of flashes is the number of records
    // that parsed.
    EXPECT_EQ(Count(out, "D03*"), 3) << out;
    // Two spaces in a row make the record invalid.
    out = Convert(c, "$0 r10\nP 1.0  2.0 0 P 0 0\n", ConvertMode::Gerber);
    EXPECT_EQ(Count(out, "D03*"), 0);
    // A unit line switches the unit and it stays for the next file; "units=mm" is no unit line.
    out = Convert(c, "units=mm\n$0 r10\nP 25.4 0 0 P 0 0\n", ConvertMode::Gerber);
    // Still in inch: 25.4 with six decimals is written as 25400000. Had the small-letter line
    // counted, the pad would be at 1000000.
    EXPECT_NE(out.find("X25400000"), std::string::npos) << out;
    out = Convert(c, "UNITS=MM\n$0 r10\nP 25.4 0 0 P 0 0\n", ConvertMode::Gerber);
    // Now 25.4 is millimetres, which makes one inch, or 1000000.
    EXPECT_NE(out.find("X1000000"), std::string::npos) << out;
    out = Convert(c, "$0 r10\nP 25.4 0 0 P 0 0\n", ConvertMode::Gerber);
    // This text has no unit line, so the same coordinate gives one inch only because the
    // millimetres of the conversion before it are still in force.
    EXPECT_NE(out.find("X1000000Y000000D02"), std::string::npos) << out;
    // A line longer than 255 characters is cut; its missing tokens drop the record.
    out = Convert(c, "U IN\n$0 r10\nP " + std::string(260, '1') + " 2 0 P 0 0\n", ConvertMode::Gerber);
    // The cut falls inside the long run of digits, so the record keeps an x value and loses y, the
    // symbol and everything after it.
    EXPECT_EQ(Count(out, "D03*"), 0);
}

// CR, LF and CR LF each end one line, but LF CR is two ends: "a\n\rb" has an empty line in the
// middle. An end at the very end of the text opens no further empty line, and an empty text has no
// lines at all.
TEST(OdbReader, LineEndsOfEveryKind) {
    // Longer than TokenLine::kMaxLength, so the last case sees the cut; the rest of the long line
    // is dropped and does not turn up as a line of its own.
    const std::string longLine(300, 'a');
    const struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n\na\n\rb\r\n\rc", {"", "", "a", "", "b", "", "c"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {longLine + "\r\nx", {longLine.substr(0, TokenLine::kMaxLength), "x"}},
    };
    for (const Case& c : cases) {
        // The lines are string views, which own no characters; they are copied into strings to
        // compare them with the expected list.
        const std::vector<std::string_view> got = SplitLines(c.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
    }
}

// ReadDouble has to give the very value strtod gives for the same token, whatever the token's
// form: many digits, an exponent, a leading plus, no digit before or after the point, or
// attributes glued on with a semicolon.
TEST(OdbReader, NumbersReadAsTheLibraryReadsThem) {
    for (const char* text : {"0", "-0", "12", "-1250.125", "0.1", "5.", "0.000001", "99.999999",
                             "123456789012345", "1234567890.123456", "0.30000000000000004", "1e3", "+2.5",
                             ".5", "-.25", "7;1=2", "3.5;0=0", "1.5x", "00012.50"}) {
        TokenLine line{text};
        // None of the texts stands for -1, so a value left unwritten cannot pass as a correct one.
        double value = -1;
        ASSERT_TRUE(line.ReadDouble(value)) << text;
        // TokenValue takes off the attribute part, as in "7;1=2"; the copy into a string supplies
        // the terminating zero that strtod needs.
        const std::string token(TokenValue(text));
        const double expected = std::strtod(token.c_str(), nullptr);
        // Compared exactly, with no tolerance: a result that is off in the last bit would fail, as
        // for "0.30000000000000004".
        EXPECT_EQ(value, expected) << text;
        // 0 and -0 compare equal, so the sign of "-0" needs a check of its own.
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
}

// Coordinates are whole millionths of an inch, padded with zeros to six characters, and the minus
// sign takes one of the six: 0.000005 becomes 000005 and -0.000005 becomes -00005. Longer numbers
// are written in full, and 0.0000104, which is 10.4 millionths, rounds to 000010.
TEST(OdbGerberWriter, CoordinatesPaddedAndSigned) {
    const struct Case {
        const char* x;
        // The closing Y is part of the expected text so that extra digits after the number do not
        // slip through.
        const char* written;
    } cases[] = {
        {"0.000005", "X000005Y"},  {"-0.000005", "X-00005Y"},   {"1.5", "X1500000Y"},
        {"-1.5", "X-1500000Y"},    {"12.345678", "X12345678Y"}, {"-99.999999", "X-99999999Y"},
        {"0.0000104", "X000010Y"},
    };
    for (const Case& c : cases) {
        OdbConverter conv;
        const std::string out =
            Convert(conv, std::string("U IN\n$0 r10\nP ") + c.x + " 1 0 P 0 0\n", ConvertMode::Gerber);
        EXPECT_NE(out.find(c.written), std::string::npos) << c.x << "\n" << out;
    }
}

TEST(OdbGerberWriter, AperturesAndOrder) {
    OdbConverter c;
    // In a pad record the number after x and y picks the symbol by its $ index. The last field is
    // a rotation code: 1 is a quarter turn, and 8 takes the angle from the token that follows,
    // here 45.
    const std::string out = Convert(c,
                                    "$0 r10\n$1 rect20x10\n$2 rect20x10x_30\n"
                                    "L 0 0 1 0 0 P 0\nL 1 0 1 1 0 P 0\n"
                                    "P 0 0 0 P 0 0\nP 1 1 1 P 0 1\nP 2 2 1 P 0 8 45\n"
                                    "P 3 3 2 P 0 0\nP 3 3 2 P 0 1\n",
                                    ConvertMode::Gerber);
    // Symbol apertures D10-D12, then one per distinct pad rotation from D13.
    EXPECT_NE(out.find("%ADD10C,0.01000*%"), std::string::npos);
    // The name's 20 by 10 thousandths, in inch; a plain rectangle fits the standard R aperture and
    // needs no macro.
    EXPECT_NE(out.find("%ADD11R,0.02000X0.01000*%"), std::string::npos);
    EXPECT_NE(out.find("%ADD13C,0.01000*%"), std::string::npos) << out; // the round pad's own D code
    // The rectangle at a quarter turn swaps its sides; at 45 degrees it becomes a turned macro.
    EXPECT_NE(out.find("%ADD15R,0.01000X0.02000*%"), std::string::npos) << out;
    // ODB++ angles run clockwise and Gerber macro angles counter-clockwise, so 45 becomes 360 - 45
    // = 315.
    EXPECT_NE(out.find("21,1,0.020000,0.010000,0.00000,0.00000,315.000000*"), std::string::npos) << out;
    // The three-value rectangle at codes 0 and 1: A = 180 - 30 and 270 - 30.
    EXPECT_NE(out.find(",150.000000*"), std::string::npos);
    EXPECT_NE(out.find(",240.000000*"), std::string::npos);
    // Lines use the symbol's D code, each with its select line; the second line starts where the
    // first ended: no move.
    EXPECT_NE(out.find("G54D10*\r\n%LPD*%\r\nG01X000000Y000000D02*\r\nG01X1000000D01*\r\nG54D10*\r\n"
                       "G01Y1000000D01*"),
              std::string::npos)
        << out;
    // The end command has to be the last thing in the file, including its CR LF, which makes six
    // characters.
    EXPECT_EQ(out.substr(out.size() - 6), "M02*\r\n");
    // A layer with only a symbol table converts to nothing.
    EXPECT_FALSE(c.ConvertText("$0 r10\n", "x", ConvertMode::Gerber));
}

TEST(OdbGerberWriter, SurfacesByNestingLevel) {
    OdbConverter c;
    // Island (clockwise), hole (counter-clockwise) inside it, island inside the hole.
    const std::string out = Convert(c,
                                    "S P 0\n"
                                    "OB 0 0 I\nOS 0 10\nOS 10 10\nOS 10 0\nOE\n"
                                    "OB 2 2 H\nOS 8 2\nOS 8 8\nOS 2 8\nOE\n"
                                    "OB 4 4 I\nOS 4 6\nOS 6 6\nOS 6 4\nOE\nSE\n"
                                    "S P 0\nOB 20 0 I\nOS 30 0\nOS 30 10\nOS 20 10\nOE\nSE\n",
                                    ConvertMode::Gerber);
    // Dark, clear, dark; the counter-clockwise island adds no area.
    EXPECT_EQ(Count(out, "G36*"), 3) << out;
    // The search for the second dark region starts at the clear one, because a search from the
    // beginning would find the first dark region again.
    const size_t d1 = out.find("%LPD*%\r\nG36*"), c1 = out.find("%LPC*%\r\nG36*"),
                 d2 = out.find("%LPD*%\r\nG36*", c1);
    EXPECT_LT(d1, c1);
    EXPECT_LT(c1, d2);
    // npos is the largest size_t, so the comparison before this one would also hold if the second
    // dark region were missing.
    EXPECT_NE(d2, std::string::npos);
    // A negative surface clears, in its place after the line before it.
    const std::string negative =
        Convert(c, "$0 r10\nL 0 0 10 0 0 P 0\nS N 0\nOB 0 0 I\nOS 0 1\nOS 1 1\nOS 1 0\nOE\nSE\n",
                ConvertMode::Gerber);
    // Gerber applies polarity in file order: a clear region erases only what was drawn before it,
    // so moving it ahead of the line would leave the line whole.
    EXPECT_LT(negative.find("D01*"), negative.find("%LPC*%\r\nG36*")) << negative;
}

// The symbol's outline runs from (0, 0) to (1, 0) inch, then along a half circle about (1, 0.5) to
// (1, 1). It is counter-clockwise and is still expected to be drawn, whereas an island in that
// direction in a layer's own surface adds no area.
TEST(OdbGerberWriter, UserSymbolsMirroredAndInTheirUnit) {
    TempJob job;
    job.Write("symbols/u/features",
              "UNITS=MM\nS P 0\nOB 0 0 I\nOS 25.4 0\nOC 25.4 25.4 25.4 12.7 N\nOE\nSE\n");
    OdbConverter c;
    c.SetUserSymbolFolder(job.Path("symbols"));
    const std::string out =
        Convert(c, "UNITS=INCH\n$0 u\nP 10 0 0 P 0 0\nP 20 0 0 P 0 5\nP 30 0 0 N 0 0\n", ConvertMode::Gerber);
    // The millimetre symbol is placed in inch: 25.4 mm is one inch.
    EXPECT_NE(out.find("G01X11000000D01*"), std::string::npos) << out;
    // At code 5 (90 degrees, mirrored) the counter-clockwise arc turns clockwise.
    EXPECT_EQ(Count(out, "G03X"), 2);
    EXPECT_EQ(Count(out, "G02X"), 1);
    // A negative pad clears its symbol's area.
    EXPECT_NE(out.find("%LPC*%\r\nG36*\r\nG01X30000000Y000000D02*"), std::string::npos) << out;
}

// The line "@3 .drill" gives the attribute the index 3 in this text, so "3=0" after a record marks
// it as plated. The index is local to the text: the last conversion below uses "@1" and "1=0" for
// the same thing.
TEST(OdbDrill, PlatedItemsAndTools) {
    OdbConverter c;
    // The third pad has its mark as the second entry of a list, "1=1,3=0", so the whole list has
    // to be searched.
    const std::string features = "$0 r20\n$1 r30\n@3 .drill\n"
                                 "P 1 1 0 P 0 0;3=0\nP 2 2 0 P 0 0;13=0\nP 3 3 1 P 0 0;1=1,3=0\n"
                                 "L 0 0 1 0 1 P 0;3=0\n";
    std::string plated = Convert(c, features, ConvertMode::DrillPlated);
    // The tool table comes first, in inch, and then the hits grouped under each tool's select
    // line.
    EXPECT_NE(plated.find("T1C0.02000\r\nT2C0.03000\r\nT01\r\nX1.00000Y1.00000\r\nT02\r\n"),
              std::string::npos)
        << plated;
    EXPECT_EQ(Count(plated, "X2.00000Y2.00000"), 0); // "13=0" is not "3=0"
    // A line feature becomes a slot: G85 between its start and its end point.
    EXPECT_NE(plated.find("X0.00000Y0.00000G85X1.00000Y0.00000"), std::string::npos);
    std::string nonPlated = Convert(c, features, ConvertMode::DrillNonPlated);
    // A hole without the plated mark is not lost; it goes to the other file.
    EXPECT_NE(nonPlated.find("X2.00000Y2.00000"), std::string::npos);
    // All holes plated: the non-plated file has nothing.
    EXPECT_FALSE(c.ConvertText("$0 r20\n@1 .drill\nP 1 1 0 P 0 0;1=0\n", "d", ConvertMode::DrillNonPlated));
}

TEST(OdbPlacement, RecordsUnitsAndSides) {
    OdbConverter c;
    // Packages have to be loaded into the converter before the placements, because a CMP record
    // names its package only by number. They stay loaded for the later conversions in this test.
    c.ConvertText("PKG 0603 0.05 -1 -1 1 1\nPIN 1 S 0 0 0 U U\n", {}, ConvertMode::Packages);
    std::string out = Convert(c, "UNITS=INCH\nCMP 0 1.25 0.78 90 N R1 10k ;0=1\nCMP 3 0 0 0 N R2 1k\n",
                              ConvertMode::Placement, "comp_+_top");
    // Positions come out in thousandths of an inch, so 1.25 inch is 1250. The rotation changes
    // from clockwise to counter-clockwise: 90 becomes 270, while 0 stays 0 and does not turn into
    // 360.
    EXPECT_NE(
        out.find("\"R1\",\"10k\",\"TopLayer\",\"0603\",\"1250.000000\",\"780.000000\",\"270.000000\",\"\""),
        std::string::npos)
        << out;
    // No package has the number 3, so the part is still listed, under a name made from the number.
    EXPECT_NE(out.find("\"R2\",\"1k\",\"TopLayer\",\"FPN3\",\"0.000000\",\"0.000000\",\"0.000000\""),
              std::string::npos);
    out = Convert(c, "UNITS=MM\nCMP 0 25.4 0 0 N R1 10k\nCMP 0 0 0 0 M R2 1k\n", ConvertMode::Placement,
                  "layer");
    // 25.4 mm is one inch, hence 1000; the package name still comes from the table loaded at the
    // start.
    EXPECT_NE(out.find("\"R1\",\"10k\",\"TopLayer\",\"0603\",\"1000.000000\""), std::string::npos) << out;
    // With a layer name that tells no side, the M of the record puts the part on the bottom.
    EXPECT_NE(out.find("\"R2\",\"1k\",\"BottomLayer\""), std::string::npos);
    out = Convert(c, "CMP 0 0 0 0 N R1 10k\n", ConvertMode::Placement, "COMP_+_BOT");
    // The record says N, but the layer name decides here, and its letter case does not matter.
    EXPECT_NE(out.find("BottomLayer"), std::string::npos);
}

TEST(OdbJob, LayersFoundBelowTheGivenFolderAndNamed) {
    TempJob job;
    job.Write("a/job/steps/pcb/layers/TOP_LAYER/features", "$0 r10\nP 0 0 0 P 0 0\n");
    job.Write("a/job/steps/pcb/layers/signal_3/features", "$0 r10\nP 0 0 0 P 0 0\n");
    // A symbol table without features makes no output, so this layer must not leave a file behind.
    job.Write("a/job/steps/pcb/layers/empty/features", "$0 r10\n");
    job.Write("a/job/steps/pcb/layers/drill/features", "$0 r10\n@1 .drill\nP 0 0 0 P 0 0;1=0\n");
    // The presence of a tools file, even an empty one, makes the layer a drill layer and sends it
    // to the Excellon writer.
    job.Write("a/job/steps/pcb/layers/drill/tools", "");
    job.Write("a/job/steps/pcb/layers/comp_+_bot/features", "");
    job.Write("a/job/steps/pcb/layers/comp_+_bot/components", "CMP 0 0 0 0 N R1 1k\n");
    job.Write("a/job/steps/pcb/eda/data", "PKG P1 0 -1 -1 1 1\n");
    // Writing a file is how the test gets the output folder to exist before the conversion.
    job.Write("out/.keep", "");
    int files = 0;
    ASSERT_TRUE(ODB2Gerber(job.Path("a"), job.Path("out"), &files));
    // The four are two Gerber layers, one drill file and one placement table. The .eda file
    // written next to the table is checked below but is not in the count.
    EXPECT_EQ(files, 4);
    for (const char* name : {"TOP_LAYER.GTL", "signal_3", "drill_plated.TXT", "comp_+_bot_Pick&Place.CSV",
                             "comp_+_bot_Pick&Place.eda"})
        EXPECT_TRUE(job.Exists("out/" + std::string(name))) << name;
    // The only hole is plated, so there is nothing for a non-plated file.
    EXPECT_FALSE(job.Exists("out/drill_non_plated.TXT"));
    EXPECT_FALSE(job.Exists("out/empty"));
    // The numbered mechanical layers have extensions up to 32; beyond that the name is used
    // without one.
    EXPECT_EQ(OdbLayerExtension("mechanical_32"), ".GM32");
    EXPECT_EQ(OdbLayerExtension("mechanical_33"), "");
    // The output folder holds converted files and no job below it, so the conversion reports
    // failure.
    EXPECT_FALSE(ODB2Gerber(job.Path("out"), job.Path("out")));
}

// Coordinates beyond what "%FSLAX26Y26" (and Excellon 2:5) can hold refuse the layer with the
// line and the value, instead of an integer conversion out of range.
TEST(OdbGerberWriter, CoordinatesOutsideTheFormatRefuseTheLayer) {
    struct Case {
        const char* text;
        ConvertMode mode;
        // The expected start of the error message. Line numbers count from 1 over the whole text,
        // symbol table included, and the value is quoted in the text's own unit: 2540 mm is
        // reported as 2540, not as 100 inch.
        const char* reason; // empty: converted
    } cases[] = {
        {"$0 r10\nS P 0\nOB 0 0 I\nOS 0 8888888888888880\nOS 1 1\nOE\nSE\n", ConvertMode::Gerber,
         "line 4: coordinate 8.88889e+15"},
        {"$0 r10\nS P 0\nOB 0 0 I\nOS 1 0\nOC 0 1 0 1e42 Y\nOE\nSE\n", ConvertMode::Gerber, "line 5"},
        {"$0 r10\nS P 0\nOB 0 0 I\nOS 1 inf\nOS 1 1\nOE\nSE\n", ConvertMode::Gerber,
         "line 4: coordinate inf"},
        {"$0 r10\nL 0 0 100 0 0 P 0\n", ConvertMode::Gerber, "line 2: coordinate 100"},
        {"$0 r10\nA 0 0 1 0 -1e300 0 0 P 0 Y\n", ConvertMode::Gerber, "line 2"},
        {"$0 r10\nP 0 nan 0 P 0 0\n", ConvertMode::Gerber, "line 2: coordinate nan"},
        {"$0 r10\nP 0 1e42 0 P 0 0;1=0\n", ConvertMode::DrillPlated, "line 2: coordinate 1e+42"},
        {"$0 r10\nL 0 0 0 -1e20 0 P 0;1=0\n", ConvertMode::DrillPlated, "line 2"},
        // The largest coordinates the format holds still convert; in millimetres as well.
        {"$0 r10\nL -99.999999 0 99.999999 0 0 P 0\n", ConvertMode::Gerber, ""},
        {"U MM\n$0 r10\nL 0 0 2539.99 0 0 P 0\n", ConvertMode::Gerber, ""},
        {"U MM\n$0 r10\nL 0 0 2540 0 0 P 0\n", ConvertMode::Gerber, "line 3: coordinate 2540"},
    };
    for (const Case& c : cases) {
        // A fresh converter for each case, since a "U MM" line would otherwise carry over and
        // change what the next case's numbers mean.
        OdbConverter converter;
        const bool converted = converter.ConvertText(c.text, "layer", c.mode);
        // Two digits before the point put the limit just below 100 inch: 2539.99 mm is about
        // 99.9996 inch and converts, 2540 mm is exactly 100 and does not.
        EXPECT_EQ(converted, *c.reason == 0) << c.text;
        if (*c.reason == 0) {
            EXPECT_EQ(converter.LastError(), "");
            continue;
        }
        // Position 0 means the message begins with the reason, so the line number leads.
        EXPECT_EQ(converter.LastError().find(c.reason), 0u) << converter.LastError();
        EXPECT_NE(converter.LastError().find("outside the range of the output format"), std::string::npos);
    }
    // The job goes on without the refused layer and says why.
    TempJob job;
    job.Write("j/steps/pcb/layers/top_layer/features", "$0 r10\nP 0 0 0 P 0 0\n");
    job.Write("j/steps/pcb/layers/far/features", "$0 r10\nS P 0\nOB 0 0 I\nOS 0 8888888888888880\nOE\nSE\n");
    job.Write("out/.keep", "");
    OdbConversion conversion;
    // One refused layer does not make the job fail; callers learn about it from the problems list,
    // not from the return value.
    ASSERT_TRUE(ODB2Gerber(job.Path("j"), job.Path("out"), {}, conversion));
    EXPECT_EQ(conversion.files.size(), 1u);
    EXPECT_FALSE(job.Exists("out/far"));
    ASSERT_EQ(conversion.problems.size(), 1u);
    EXPECT_EQ(conversion.problems[0].rfind("Layer 'far' not converted: line 4: coordinate", 0), 0u)
        << conversion.problems[0];
}

// A job of several steps converts the one asked for, or the matrix's first (not the first folder a
// walk meets), and each file carries the role of its layer's type and side in the matrix.
TEST(OdbJob, StepsAndRolesFromTheMatrix) {
    TempJob job;
    // The steps are listed out of order on purpose: COL decides, so ORIG with column 1 comes
    // before EDIT. The side of a mask, silk or paste layer follows from its row: above the first
    // copper layer it is top, below the last one bottom. Signal and mixed layers both count as
    // copper here, and the inner power layer gets no role.
    job.Write("j/matrix/matrix", "STEP {\n   COL=2\n   NAME=EDIT\n}\nSTEP {\n   COL=1\n   NAME=ORIG\n}\n"
                                 "LAYER {\n ROW=1\n CONTEXT=BOARD\n TYPE=COMPONENT\n NAME=COMP_+_TOP\n}\n"
                                 "LAYER {\n ROW=2\n CONTEXT=BOARD\n TYPE=SOLDER_PASTE\n NAME=TP\n}\n"
                                 "LAYER {\n ROW=3\n CONTEXT=BOARD\n TYPE=SILK_SCREEN\n NAME=TO\n}\n"
                                 "LAYER {\n ROW=4\n CONTEXT=BOARD\n TYPE=SOLDER_MASK\n NAME=TS\n}\n"
                                 "LAYER {\n ROW=5\n CONTEXT=BOARD\n TYPE=SIGNAL\n NAME=TL\n}\n"
                                 "LAYER {\n ROW=6\n CONTEXT=BOARD\n TYPE=POWER_GROUND\n NAME=IN1\n}\n"
                                 "LAYER {\n ROW=7\n CONTEXT=BOARD\n TYPE=MIXED\n NAME=BL\n}\n"
                                 "LAYER {\n ROW=8\n CONTEXT=BOARD\n TYPE=SOLDER_MASK\n NAME=BS\n}\n"
                                 "LAYER {\n ROW=9\n CONTEXT=BOARD\n TYPE=SILK_SCREEN\n NAME=BO\n}\n"
                                 "LAYER {\n ROW=10\n CONTEXT=BOARD\n TYPE=SOLDER_PASTE\n NAME=BP\n}\n"
                                 "LAYER {\n ROW=11\n CONTEXT=BOARD\n TYPE=DRILL\n NAME=DRL\n}\n"
                                 "LAYER {\n ROW=12\n CONTEXT=BOARD\n TYPE=ROUT\n NAME=KO\n}\n"
                                 "LAYER {\n ROW=13\n CONTEXT=MISC\n TYPE=SIGNAL\n NAME=TOP_LAYER\n}\n"
                                 "LAYER {\n ROW=14\n CONTEXT=BOARD\n TYPE=ROUT\n NAME=OUTLINE\n}\n");
    const std::string pad = "$0 r10\nP 0 0 0 P 0 0\n";
    for (const char* layer :
         {"tp", "to", "ts", "tl", "in1", "bl", "bs", "bo", "bp", "ko", "outline", "top_layer", "signal_9"})
        job.Write(std::string("j/steps/orig/layers/") + layer + "/features", pad);
    // One hole with the plated mark and one without, so this single layer yields two files.
    job.Write("j/steps/orig/layers/drl/features", "$0 r10\nP 0 0 0 P 0 0;1=0\nP 1 0 0 P 0 0\n");
    job.Write("j/steps/orig/layers/drl/tools", "");
    // This tools file is what separates the two ROUT layers: with it "ko" becomes a drill file,
    // and without one "outline" stays Gerber and gets the Outline role.
    job.Write("j/steps/orig/layers/ko/tools", "");
    job.Write("j/steps/orig/layers/comp_+_top/features", "");
    job.Write("j/steps/orig/layers/comp_+_top/components", "CMP 0 0 0 0 N R1 1k\n");
    job.Write("j/steps/edit/layers/edit_only/features", pad);
    job.Write("out/.keep", "");
    job.Write("out2/.keep", "");
    // The names come back in small letters, as the step folders are written, though the matrix has
    // them in capitals.
    EXPECT_EQ(OdbJobSteps(job.Path("j")), (std::vector<std::string>{"orig", "edit"}));

    OdbConversion conversion;
    ASSERT_TRUE(ODB2Gerber(job.Path("j"), job.Path("out"), {}, conversion));
    EXPECT_EQ(conversion.step, "orig");
    // Keyed by file name, so the comparison does not depend on the order of the files, and an
    // unexpected extra file fails it as well as a missing one.
    std::map<std::string, OdbFileRole> roles;
    for (const OdbWrittenFile& f : conversion.files)
        roles[std::filesystem::path(f.path).filename().string()] = f.role;
    const std::map<std::string, OdbFileRole> expected = {
        {"tp", OdbFileRole::TopPaste},
        {"to", OdbFileRole::TopSilk},
        {"ts", OdbFileRole::TopMask},
        {"tl", OdbFileRole::TopCopper},
        {"in1", OdbFileRole::None},
        {"bl", OdbFileRole::BottomCopper},
        {"bs", OdbFileRole::BottomMask},
        {"bo", OdbFileRole::BottomSilk},
        {"bp", OdbFileRole::BottomPaste},
        {"ko_non_plated", OdbFileRole::None}, // a rout layer with tools: Excellon slots
        {"outline", OdbFileRole::Outline},
        {"drl_plated", OdbFileRole::Drill},
        {"drl_non_plated", OdbFileRole::Drill},
        {"comp_+_top_Pick&Place.CSV", OdbFileRole::Placement},
        // Not a board layer of the matrix: no role; a layer the matrix does not list: by its name.
        {"top_layer.GTL", OdbFileRole::None},
        {"signal_9", OdbFileRole::None},
    };
    EXPECT_EQ(roles, expected);
    EXPECT_FALSE(job.Exists("out/edit_only"));

    // The step is matched without regard to letter case. The same result object is used again, so
    // the single file counted below also shows that the earlier run's entries are gone.
    ASSERT_TRUE(ODB2Gerber(job.Path("j"), job.Path("out2"), "EDIT", conversion));
    EXPECT_EQ(conversion.step, "edit");
    ASSERT_EQ(conversion.files.size(), 1u);
    EXPECT_TRUE(job.Exists("out2/edit_only"));
    // An unknown step name is a failure; it does not fall back to the first step.
    EXPECT_FALSE(ODB2Gerber(job.Path("j"), job.Path("out2"), "panel", conversion));

    // Without a matrix: the steps by name, and roles by the layer names.
    std::filesystem::remove_all(job.Path("j/matrix"));
    // Alphabetical now, so the order is the reverse of the one the matrix gave.
    EXPECT_EQ(OdbJobSteps(job.Path("j")), (std::vector<std::string>{"edit", "orig"}));
    ASSERT_TRUE(ODB2Gerber(job.Path("j"), job.Path("out"), "orig", conversion));
    // With the matrix, this layer had no role because its context was not BOARD; now its name
    // alone makes it top copper.
    for (const OdbWrittenFile& f : conversion.files)
        if (std::filesystem::path(f.path).filename() == "top_layer.GTL")
            EXPECT_EQ(f.role, OdbFileRole::TopCopper);
}

// The step question shows what each step holds: an early stage may lack drill holes, a keep-out
// (an empty layer) or the placement data the delivered step has.
TEST(OdbJob, StepSummariesTellTheStepsApart) {
    TempJob job;
    job.Write("j/matrix/matrix", "STEP {\n COL=1\n NAME=ORIG\n}\nSTEP {\n COL=2\n NAME=EDIT\n}\n"
                                 "LAYER {\n ROW=1\n CONTEXT=BOARD\n TYPE=COMPONENT\n NAME=COMP_+_TOP\n}\n"
                                 "LAYER {\n ROW=2\n CONTEXT=BOARD\n TYPE=SILK_SCREEN\n NAME=TO\n}\n"
                                 "LAYER {\n ROW=3\n CONTEXT=BOARD\n TYPE=SIGNAL\n NAME=TL\n}\n"
                                 "LAYER {\n ROW=4\n CONTEXT=BOARD\n TYPE=DRILL\n NAME=DRL\n}\n"
                                 "LAYER {\n ROW=5\n CONTEXT=BOARD\n TYPE=ROUT\n NAME=KO\n}\n");
    const std::string pad = "$0 r10\nP 0 0 0 P 0 0\n";
    for (const char* step : {"orig", "edit"}) {
        const std::string layers = std::string("j/steps/") + step + "/layers/";
        job.Write(layers + "tl/features", pad);
        job.Write(layers + "drl/tools", "TOOLS {\n NUM=1\n}\n");
        job.Write(layers + "ko/tools", "");
    }
    // The first stage: a symbol table and no feature on the silk screen, one hole, no keep-out.
    job.Write("j/steps/orig/layers/to/features", "#\n#Feature symbol names\n#\n$0 r10\n");
    job.Write("j/steps/orig/layers/drl/features", pad);
    job.Write("j/steps/orig/layers/ko/features", "");
    job.Write("j/steps/edit/layers/to/features", "$0 r10\nL 0 0 1 1 0 P 0\n");
    job.Write("j/steps/edit/layers/drl/features", pad + "P 1 0 0 P 0 0\nP 2 0 0 P 0 0\n");
    // One surface is enough for the layer to count as filled, even with a contour that has only
    // its start point.
    job.Write("j/steps/edit/layers/ko/features", "S P 0\nOB 0 0 I\nOE\nSE\n");
    // The features file is empty, but the layer is not counted as empty in the expected text,
    // because its components file has parts.
    job.Write("j/steps/edit/layers/comp_+_top/features", "");
    job.Write("j/steps/edit/layers/comp_+_top/components", "CMP 0 1 1 0 N R1 1k\n#\nCMP 1 2 2 0 N R2 1k\n");
    // A folder of another tool beside the layers is no layer.
    job.Write("j/steps/edit/layers/notes/readme", "x");

    std::vector<std::string> texts;
    // The summaries follow the matrix's column order, which puts "orig" ahead of "edit" here.
    for (const OdbStepSummary& step : OdbJobStepSummaries(job.Path("j")))
        texts.push_back(OdbStepSummaryText(step));
    // For "orig" the four layers are tl, drl, ko and to, with ko and to empty. "edit" adds the
    // component layer, while the notes folder, which has no features file, is left out. A count of
    // one takes the singular.
    EXPECT_EQ(texts, (std::vector<std::string>{"orig: 4 layers (2 empty), 1 drill hole, no placement data",
                                               "edit: 5 layers, 3 drill holes, 2 parts to place"}));
}

// Large layers convert side by side, each starting in the unit the layers before it in the
// listing left, as one converter going through them in order reads them.
TEST(OdbJob, LayersSideBySideReadAsOneConverterInOrder) {
    TempJob job;
    std::string lines = "$0 r10\nS P 0\nOB 0 0 I\nOS 0 1\nOS 1 1\nOE\nSE\n";
    for (int i = 0; i < 40000; ++i)
        lines += "L 0 0 1 " + std::to_string(i % 97) + " 0 P 0\n";
    // Unit lines in some layers only; a surface's "U" line is no unit line.
    const std::map<std::string, std::string> layers = {{"a", "UNITS=MM\n" + lines},
                                                       {"b", lines},
                                                       {"c", "U IN\n" + lines},
                                                       {"d", lines},
                                                       {"e", "S P 0\nUNITS=MM\nSE\n" + lines}};
    for (const auto& [name, text] : layers)
        job.Write("j/steps/pcb/layers/" + name + "/features", text);
    // The drill layer has no unit line either, so the unit has to pass across from Gerber layers
    // to drill layers too.
    job.Write("j/steps/pcb/layers/drill/features", "$0 r10\nP 1 1 0 P 0 0;1=0\n");
    job.Write("j/steps/pcb/layers/drill/tools", "");
    job.Write("out/.keep", "");
    job.Write("ref/.keep", "");
    OdbConversion conversion;
    ASSERT_TRUE(ODB2Gerber(job.Path("j"), job.Path("out"), {}, conversion));
    EXPECT_EQ(conversion.files.size(), 6u);
    // The reference: one converter over the layer folders in their listing order.
    std::vector<std::string> listing;
    FindData entry;
    // The reference has to take the folders in the same order as the conversion does, and that
    // order depends on the file system, so it is read here and not assumed to be alphabetical.
    FindHandle find = FindFirstFileSafe(job.Path("j/steps/pcb/layers/*"), entry);
    ASSERT_TRUE(find);
    do
        listing.push_back(entry.name);
    while (FindNextFileSafe(find, entry));
    // A single converter for all layers, so each one starts in the unit the one before it left.
    OdbConverter one;
    for (const std::string& name : listing) {
        const std::string features = job.Path("j/steps/pcb/layers/" + name + "/features");
        if (name == "drill") {
            ASSERT_TRUE(
                one.ConvertLayer(features, job.Path("ref/drill_plated.TXT"), name, ConvertMode::DrillPlated));
            continue;
        }
        ASSERT_TRUE(one.ConvertLayer(features, job.Path("ref/" + name), name, ConvertMode::Gerber));
    }
    for (const char* name : {"a", "b", "c", "d", "e", "drill_plated.TXT"}) {
        const std::string ours = job.Read("out/" + std::string(name));
        // Without this check, two missing or empty files would compare as equal.
        ASSERT_FALSE(ours.empty()) << name;
        // The comparison is made inside EXPECT_TRUE, so a failure names the layer and does not
        // print two very long texts.
        EXPECT_TRUE(ours == job.Read("ref/" + std::string(name))) << name;
    }
    struct Case {
        const char* text;
        ConvertMode mode;
        // The unit before the text and the unit expected after it; true stands for inch.
        bool startInch, inch;
    } units[] = {
        {"UNITS=MM\n", ConvertMode::Gerber, true, false},
        {"U MM\n", ConvertMode::DrillPlated, true, false},
        {"U MM\n", ConvertMode::Placement, true, true},         // components take only the long form
        {"S P 0\nU MM\nSE\n", ConvertMode::Gerber, true, true}, // inside a surface
        {"S P 0\nU MM\nSE\n", ConvertMode::DrillPlated, true, false},
        {"units=inch\n", ConvertMode::Gerber, false, false}, // a small first letter
        {"UNITS=INCH\nUNITS=MM\n", ConvertMode::Packages, true, false},
        {"", ConvertMode::Gerber, false, false},
    };
    // UnitAfter has to follow the same unit rules as the real conversion in each mode, since it
    // supplies the starting unit of layers that convert at the same time. The rules differ: a "U
    // MM" line inside a surface is skipped for Gerber but counts for drill files.
    for (const Case& c : units)
        EXPECT_EQ(OdbConverter::UnitAfter(c.text, c.mode, c.startInch), c.inch) << c.text;
}

TEST(OdbPackages, ItemsUnitsAndDrawing) {
    OdbConverter c;
    ASSERT_TRUE(c.ConvertText(
        "UNITS=MM\n"
        "PKG Chip 1.27 -2.54 -1.27 2.54 1.27\n"
        "RC -2.54 -1.27 5.08 2.54\n"
        "PIN 1 S -1.27 0 0 U U\n"
        "RC -1.778 -0.508 1.016 1.016\n"
        "PIN 2 S 1.27 0 0 U U\n"
        "CT\nOB 0.762 -0.508 I\nOS 0.762 0.508\nOS 1.778 0.508\nOC 1.778 -0.508 1.778 0 Y\nOE\nCE\n"
        "PKG chip 0 0 0 0 0\n",
        {}, ConvertMode::Packages));
    // "Chip" and "chip" stay two packages; nothing is merged, because placements refer to packages
    // by number.
    ASSERT_EQ(c.Packages().size(), 2u);
    // The search ignores letter case and gives the first match, so the second package, "chip", is
    // not the one found.
    EXPECT_EQ(c.FindPackage("CHIP"), 0);
    EXPECT_EQ(c.FindPackage("none"), -1);
    const OdbPackage& p = c.Packages()[0];
    ASSERT_EQ(p.items.size(), 3u);
    EXPECT_EQ(p.items[0].outline.size(), 1u); // the body's rectangle
    EXPECT_EQ(p.items[1].outline.size(), 1u); // the lone rectangle after PIN 1 is that pin's
    EXPECT_EQ(p.items[2].outline.size(), 5u);
    // Outlines in inch, turned clockwise: at 90 degrees the body's corner (-0.1, -0.05) lies at (-0.05, 0.1).
    const auto outlines = OdbPackageOutlines(p, 90);
    ASSERT_FALSE(outlines.empty());
    EXPECT_EQ(outlines[0].role, OutlineRole::Body);
    EXPECT_NEAR(outlines[0].points[0].x(), -0.05, 1e-9);
    EXPECT_NEAR(outlines[0].points[0].y(), 0.1, 1e-9);

    QImage image(100, 100, QImage::Format_RGB32);
    // The white ground makes the black corner pixel below meaningful: it can only come from the
    // drawing.
    image.fill(Qt::white);
    QPainter painter(&image);
    PackageDrawRequest request;
    request.target = QRect(0, 0, 100, 100);
    request.fill = true;
    request.origin = QPointF(50, 50);
    DrawOdbPackage(painter, p, request);
    // Painting is finished before the pixels of the image are read.
    painter.end();
    // Fitted: the body spans 2 + 2 pixels from the edge of the box horizontally.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2, 50), OutlineColor(OutlineRole::Body));
    // Counts the pixels in pin 1's colour; the bound is loose, so the check shows that the pin is
    // marked without fixing its exact size.
    int red = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            red += image.pixelColor(x, y) == OutlineColor(OutlineRole::PinOne);
    EXPECT_GT(red, 20);
}
