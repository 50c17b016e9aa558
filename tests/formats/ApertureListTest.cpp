// Aperture list files (reading, writing, merging) and the RS-274X header that turns an RS-274-D
// layer and its list into a layer gerbv and our reader take as it stands.
#include "formats/ApertureList.h"

#include "GerbvReference.h"
#include "tests/formats/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The macro has to expand to a string literal. The path ends in a slash because file names are
// appended to it directly.
const std::string kData = std::string(VK_TEST_DATA_DIR) + "/formats/apertures/";

std::string ReadAll(const std::string& path) {
    return ReadWholeFile(path);
}

void ExpectGolden(const std::string& text, const std::string& name) {
    ExpectGoldenFile(text, kData + name);
}

using TempDir = TempFolder;

} // namespace

TEST(ApertureList, ReaderTakesTheShapesItKnowsAndSkipsTheRest) {
    const auto list = ReadApertureFile(kData + "mixed.APT");
    ASSERT_TRUE(list);
    // Keyed by D code, with the same code repeated inside each entry. The whole map is compared,
    // so a line the reader should have skipped fails the test by adding an entry, just as a
    // missing shape does.
    const ApertureList want{
        {10, {10, ApertureTypeRound, 0.012, 0, 0, 0}},
        {21, {21, ApertureTypeSquare, 0.03, 45, 0, 0}},
        {22, {22, ApertureTypeRectangle, 0.05, 0.02, 90.5, 0}},
        {24, {24, ApertureTypeOblong, 0.08, 0.04, 0, 0}},
        {25, {25, ApertureTypeOctagon, 0.07, 15, 0, 0}},
        {28, {28, ApertureTypeRound, 0.03, 0, 0, 0}}, // the later line wins
    };
    EXPECT_EQ(*list, want);
}

TEST(ApertureList, FileWithoutApertureReadsAsNothing) {
    // A file that exists but yields no aperture gives the same empty result as a file that is
    // absent, so callers need only one check. ParseApertureList below has no such state and
    // returns an empty list.
    EXPECT_FALSE(ReadApertureFile(kData + "board274d.gbr"));
    EXPECT_FALSE(ReadApertureFile(kData + "no-such-file.APT"));
    EXPECT_TRUE(ParseApertureList("").empty());
    // One line of 5000 characters with no line end and no number after the D: overlong input has
    // to give an empty list too.
    EXPECT_TRUE(ParseApertureList(std::string(5000, 'D')).empty());
}

TEST(ApertureList, LinesOfEveryTypeMatchTheGoldenFile) {
    // The position of the undefined entry matters: entries[6] is used by index below. It is also
    // why eight entries give only seven lines.
    const ApertureEntry entries[] = {
        {10, ApertureTypeRound, 0.012, 0, 0, 0},        {11, ApertureTypeSquare, 0.05, 45, 0, 0},
        {12, ApertureTypeRectangle, 0.05, 0.03, 90, 0}, {13, ApertureTypeDonut, 0.08, 0.04, 0, 0},
        {14, ApertureTypeOctagon, 0.06, 22.5, 0, 0},    {15, ApertureTypeOblong, 0.06, 0.03, 0, 0},
        {16, ApertureTypeUndefined, 1, 2, 3, 4},        {100, ApertureTypeRound, 25, 0, 0, 0},
    };
    std::string line;
    EXPECT_FALSE(FormatApertureLine(entries[6], line));
    EXPECT_TRUE(line.empty());
    // Merging into an empty text leaves just the formatted lines, so the golden file shows the
    // line format of each defined type, including the three-digit code 100.
    ExpectGolden(MergeApertureListText({}, entries), "every-type.APT");
    // What was written reads back as it was (the undefined entry has no line).
    const ApertureList back = ParseApertureList(ReadAll(kData + "every-type.APT"));
    ASSERT_EQ(back.size(), 7u);
    for (const ApertureEntry& e : entries) {
        if (e.type != ApertureTypeUndefined) {
            EXPECT_EQ(back.at(e.dCode), e) << e.dCode;
        }
    }
}

TEST(ApertureList, SavingMergesIntoAnExistingFile) {
    TempDir dir;
    const std::string path = dir / "list.APT";
    // Saving rewrites the file in place, so the test works on a copy and mixed.APT stays as the
    // other test expects it.
    std::filesystem::copy_file(kData + "mixed.APT", path);
    const ApertureEntry entries[] = {
        {25, ApertureTypeRound, 0.02, 0, 0, 0},    // replaces the file's octagon
        {10, ApertureTypeUndefined, 0, 0, 0, 0},   // still undefined: disappears from the file
        {40, ApertureTypeDonut, 0.05, 0.02, 0, 0}, // new
    };
    ASSERT_TRUE(SaveApertureFile(path, entries));
    ExpectGolden(ReadAll(path), "merged.APT");

    // Nothing to write leaves a file alone and makes none.
    const ApertureEntry undefined[] = {{50, ApertureTypeUndefined, 0, 0, 0, 0}};
    // An entry list with only undefined apertures has no line to write: the save returns false and
    // must not leave an empty file behind.
    EXPECT_FALSE(SaveApertureFile(dir / "empty.APT", undefined));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.APT"));
}

TEST(ApertureList, HeaderLinesFollowTheUnitsAndSkipShapesWithoutSize) {
    struct Case {
        ApertureEntry entry;
        bool inch;
        const char* want; // "" for no line
    };
    // In an inch header large sizes count as thousandths: 10 becomes 0.010000 and 50 x 30 becomes
    // 0.050000X0.030000, while 0.05 is kept as it is. In millimetres 10 stays 10. The square's 30
    // degrees are not carried into its R line. A donut whose hole is as wide as its outside gets
    // no line. The octagon's 0.06 is measured across the flats, but P takes the circle through the
    // corners: 0.06 / cos(22.5°) = 0.064944.
    const Case cases[] = {
        {{10, ApertureTypeRound, 10, 0, 0, 0}, true, "%ADD10C,0.010000*%"},
        {{10, ApertureTypeRound, 10, 0, 0, 0}, false, "%ADD10C,10.000000*%"},
        {{11, ApertureTypeRectangle, 50, 30, 0, 0}, true, "%ADD11R,0.050000X0.030000*%"},
        {{11, ApertureTypeRectangle, 0.05, 0.03, 0, 0}, true, "%ADD11R,0.050000X0.030000*%"},
        {{12, ApertureTypeSquare, 0.04, 30, 0, 0}, true, "%ADD12R,0.040000X0.040000*%"},
        {{13, ApertureTypeDonut, 0.08, 0.04, 0, 0}, true, "%ADD13C,0.080000X0.040000*%"},
        {{13, ApertureTypeDonut, 0.04, 0.04, 0, 0}, true, ""},
        {{14, ApertureTypeOblong, 0.06, 0.03, 0, 0}, true, "%ADD14O,0.060000X0.030000*%"},
        {{14, ApertureTypeOblong, 0.06, 0, 0, 0}, true, ""},
        {{15, ApertureTypeOctagon, 0.06, 0, 0, 0}, true, "%ADD15P,0.064944X8X22.5000*%"},
        {{16, ApertureTypeUndefined, 0.06, 0, 0, 0}, true, ""},
        {{17, ApertureTypeRound, 0, 0, 0, 0}, true, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        // The first character of "" is the terminator, so an empty want expects false. The next
        // check then also proves that a refused entry leaves the line empty.
        EXPECT_EQ(FormatApertureDefinition(c.entry, c.inch, line), *c.want != 0) << c.want;
        EXPECT_EQ(line, c.want);
    }
    // A header: an entry without a line leaves no gap.
    ApertureFormatRecord f;
    // Only the digits are set here. Inch, absolute and leading zeros omitted come from the
    // record's defaults, which the expected %FSLAX24Y24*% and %MOIN*% therefore pin down as well.
    f.integerDigits = 2;
    f.decimalDigits = 4;
    const ApertureEntry entries[] = {{10, ApertureTypeRound, 10, 0, 0, 0},
                                     {11, ApertureTypeUndefined, 0, 0, 0, 0},
                                     {12, ApertureTypeRound, 0.02, 0, 0, 0}};
    EXPECT_EQ(BuildRs274xHeader(f, entries), "%FSLAX24Y24*%\r\n%MOIN*%\r\n%ADD10C,0.010000*%\r\n"
                                             "%ADD12C,0.020000*%\r\n%LPD*%\r\n");
    f.inch = false;
    f.absolute = false;
    f.zeroOmission = 'T';
    f.integerDigits = 3;
    f.decimalDigits = 3;
    EXPECT_EQ(BuildRs274xHeader(f, {}), "%FSTIX33Y33*%\r\n%MOMM*%\r\n%LPD*%\r\n");
}

// The old layer with its list converts to a file equal to the golden one, which gerbv draws as it
// draws the same board written by hand in RS-274X.
TEST(ApertureList, ConvertedLayerMatchesTheHandWrittenOne) {
    const auto list = ReadApertureFile(kData + "board274d.APT");
    ASSERT_TRUE(list);
    std::vector<ApertureEntry> entries;
    for (const auto& [d, e] : *list)
        entries.push_back(e);
    // Left at its defaults, so the coordinates in board274d.gbr have to be written in that format.
    // Changing the defaults changes the header and breaks the golden comparison.
    ApertureFormatRecord f;
    TempDir dir;
    const std::string converted = dir / "board274d.gbr";
    ASSERT_TRUE(WriteConvertedGerber(kData + "board274d.gbr", converted, BuildRs274xHeader(f, entries)));
    ExpectGolden(ReadAll(converted), "board274x-converted.gbr");
    // A missing source layer makes the conversion return false.
    EXPECT_FALSE(WriteConvertedGerber(kData + "missing.gbr", dir / "x.gbr", "%LPD*%"));

    // Placed after the golden comparison, so that the conversion itself is still checked on
    // machines without gerbv.
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    // At 400 dpi the window of 400 x 240 pixels covers 1.0 x 0.6 inch. Both layers are drawn with
    // the same window, so pixels can be compared by index.
    constexpr double dpi = 400;
    constexpr int32_t w = 400, h = 240;
    const auto mine = GerbvLitPixels(converted, dpi, w, h, -0.1, -0.1);
    const auto hand = GerbvLitPixels(kData + "board274x-hand.gbr", dpi, w, h, -0.1, -0.1);
    ASSERT_FALSE(mine.empty());
    ASSERT_EQ(mine.size(), hand.size());
    const PixelComparison c = ComparePixels(mine, hand, w, h);
    // Guards against a false pass: two blank pictures would agree perfectly, so the hand-written
    // board must light more than 500 pixels.
    EXPECT_GT(c.referenceLit, 500);
    EXPECT_EQ(c.beyondEdge, 0);
    EXPECT_EQ(c.thickSpots, 0);
}
