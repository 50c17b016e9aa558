// The tool table: defaults, settings round trip, the editors' texts and the work list.
#include "pnp/DispenserTools.h"
#include "base/IniFile.h"
#include "base/Settings.h"
#include "tests/base/TempHome.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <fstream>
#include <sstream>

namespace {

// Covers the table of 64 dispenser tools, eight for each of eight needles, from its defaults to
// the work list built from it. Values are stored in inches, seconds and percent; the editor
// functions convert them to and from typed text and apply limits. The settings functions save four
// values per tool under the control of a change counter. BuildDispenserWorkList then gathers the
// usable tools for a needle, and its result depends on the diameters of the needles before it.
// Since table, work list and setup are globals, the fixture resets them before and after each
// test.
constexpr double kMm = 1 / 25.4;

class DispenserTools : public ::testing::Test {
protected:
    void SetUp() override { ResetDispenserTools(); }
    void TearDown() override { ResetDispenserTools(); }
    static DispenserTool& Entry(int needle, int tool) {
        // Needle and tool count from 0, so needle 3, tool 2 is entry 26.
        return DispenserToolTable[size_t(needle * 8 + tool)];
    }
};

// A file that cannot be opened gives empty text, so a search in it simply finds nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(DispenserTools, ResetGivesEveryNeedleTheToolDefaultsAndAnEmptyWorkList) {
    // Values that differ from the defaults are set in all three globals first, to show that the
    // reset really replaces them.
    DispenserSetup.surfaceKnown = true;
    Entry(3, 2).diameter = 0.05;
    Entry(3, 2).enabled = 0;
    DispenserWorkList[5].enabled = 1;
    ResetDispenserTools();
    EXPECT_FALSE(DispenserSetup.surfaceKnown);
    // Both tables are indexed by tool number; the eight values repeat for every needle.
    const double durations[8] = {1.0, 0.65, 0.4, 0.2, 0.15, 0.1, 0.08, 0.07};
    const double plusMm[8] = {1.0, 0.9, 0.8, 0.6, 0.5, 0.4, 0.3, 0.2};
    for (int i = 0; i < 64; ++i) {
        const DispenserTool& t = DispenserToolTable[size_t(i)];
        EXPECT_EQ(FormatDispenserField(DispenserField::Margin, t.margin, true), "20.0%");
        EXPECT_DOUBLE_EQ(t.duration, durations[i % 8]);
        EXPECT_DOUBLE_EQ(t.distance, kMm);
        EXPECT_DOUBLE_EQ(t.distancePlus, plusMm[i % 8] * kMm);
        // The dash stands for a diameter of 0, a tool that has not been calibrated.
        EXPECT_EQ(FormatDispenserField(DispenserField::Diameter, t.diameter, true), " - ");
        EXPECT_TRUE(t.enabled);
        EXPECT_FALSE(t.processed);
        EXPECT_FALSE(DispenserWorkList[size_t(i)].enabled);
    }
}

TEST_F(DispenserTools, SettingsRoundTripTheFourValuesOfAllEntriesButNotDiametersOrFlags) {
    TempHome home;
    // Nothing changed: nothing is written.
    DispenserSettingsChangeCounter = 0;
    // With the counter at 0 the sync leaves the file alone; the value 1 further down makes it
    // write.
    SyncDispenserSettings();
    EXPECT_EQ(ReadFile(GetMainIniPath()).find("[Dispenser]"), std::string::npos);

    for (int i = 0; i < 64; ++i) {
        DispenserTool& t = DispenserToolTable[size_t(i)];
        // The values differ from entry to entry, so two mixed-up keys would show. Margins run from
        // -30, the lowest the editor accepts, to 33.
        t.margin = i - 30;
        t.duration = 0.01 * (i + 1);
        t.distance = 0.001 * (i + 1);
        t.distancePlus = 0.0005 * i;
        // Diameter and enabled flag are changed too, to prove below that loading does not bring
        // them back.
        t.diameter = 0.02;
        t.enabled = 0;
    }
    DispenserSettingsChangeCounter = 1;
    SyncDispenserSettings();
    const std::string text = ReadFile(GetMainIniPath());
    int keys = 0;
    for (size_t p = text.find("\nN"); p != std::string::npos; p = text.find("\nN", p + 1))
        keys += std::isdigit(static_cast<unsigned char>(text[p + 2])) != 0;
    // 64 tools with four values each.
    EXPECT_EQ(keys, 256);
    for (const char* global : {"Needle2SpindleX=", "Needle2SpindleY=", "Repeat=1", "Passes=3"})
        EXPECT_NE(text.find(global), std::string::npos) << global;
    // Key names count from 1: this is the last entry, needle 7 and tool 7.
    EXPECT_NE(text.find("N8.T8.Distance+="), std::string::npos);

    ResetDispenserTools();
    DispenserSettingsChangeCounter = 5;
    LoadDispenserToolSettings();
    // Right after loading, table and file agree, so no change is left to save.
    EXPECT_EQ(DispenserSettingsChangeCounter, 0);
    for (int i = 0; i < 64; ++i) {
        const DispenserTool& t = DispenserToolTable[size_t(i)];
        EXPECT_NEAR(t.margin, i - 30, 1e-6);
        EXPECT_NEAR(t.duration, 0.01 * (i + 1), 1e-6);
        EXPECT_NEAR(t.distance, 0.001 * (i + 1), 1e-6);
        EXPECT_NEAR(t.distancePlus, 0.0005 * i, 1e-6);
        EXPECT_EQ(t.diameter, 0);
        EXPECT_TRUE(t.enabled);
    }
}

TEST_F(DispenserTools, EditorTextsAreReadAndLimitedPerField) {
    struct Case {
        DispenserField field;
        const char* typed;
        bool mm;
        double stored;
        const char* shown;
    };
    // Durations are typed in milliseconds and lengths in mm or mil. 7000 ms is cut to 5 s, and 9
    // mm, about 0.354 in, to 0.1 in, which shows as 2.540 mm. Text without a number counts as 0
    // and then meets the lower limit of its field: 1 ms for a duration, 0 for a diameter.
    const Case cases[] = {
        {DispenserField::Duration, "7000", true, 5.0, "5000 ms"},
        {DispenserField::Duration, "abc", true, 0.001, "1 ms"},
        {DispenserField::Margin, "-50", true, -30.0, "-30.0%"},
        {DispenserField::Margin, "150 %", true, 100.0, "100.0%"},
        {DispenserField::Diameter, "1.001 mm", true, 1.001 * kMm, "1.001 mm"},
        {DispenserField::Diameter, "40", false, 0.04, "40.0 mil"},
        {DispenserField::Diameter, "", true, 0.0, " - "},
        {DispenserField::Distance, "9 mm", true, 0.1, "2.540 mm"},
        {DispenserField::Distance, "0", false, 0.001, "1.0 mil"},
        {DispenserField::DistancePlus, "-1", true, 0.0, "0.000 mm"},
        {DispenserField::DistancePlus, " +0.5mm", true, 0.5 * kMm, "0.500 mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const double v = ParseDispenserField(c.field, c.typed, c.mm);
        EXPECT_NEAR(v, c.stored, 1e-9);
        EXPECT_EQ(FormatDispenserField(c.field, v, c.mm), c.shown);
    }
    // 0.0394 in shows as 1.001 mm.
    EXPECT_EQ(FormatDispenserField(DispenserField::Diameter, 0.0394, true), "1.001 mm");
}

TEST_F(DispenserTools, EditorNumberIsReadInTheCLocaleWhateverLcNumericSays) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = old ? old : "C";
    // Where the German locale is not installed the test still runs, but in the C locale.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_NUMERIC, "C");
    EXPECT_DOUBLE_EQ(EditorNumber("1.25 mm"), 1.25);
    // The comma ends the number in the C locale, which leaves 1.
    EXPECT_DOUBLE_EQ(EditorNumber("1,25"), 1.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(DispenserTools, WorkListSortsLargestFirstAndDisablesNearDuplicatesAfterTheFirst) {
    Entry(0, 0).diameter = 0.05;
    Entry(0, 1).diameter = 0.0505;
    Entry(0, 2).diameter = 0.03;
    for (int t = 3; t < 8; ++t)
        Entry(0, t).enabled = 0;
    // The result is the end of the filled range. It includes the 0.05 in tool, which stays in the
    // list but is disabled for being only 0.0005 in smaller than the one before it.
    EXPECT_EQ(BuildDispenserWorkList(0, false, kDispenserAlgorithmAdvanced), 3);
    EXPECT_EQ(DispenserAlgorithmCode, kDispenserAlgorithmAdvanced);
    EXPECT_DOUBLE_EQ(DispenserWorkList[0].diameter, 0.0505);
    EXPECT_TRUE(DispenserWorkList[0].enabled);
    EXPECT_DOUBLE_EQ(DispenserWorkList[1].diameter, 0.05);
    EXPECT_FALSE(DispenserWorkList[1].enabled);
    EXPECT_DOUBLE_EQ(DispenserWorkList[2].diameter, 0.03);
    EXPECT_TRUE(DispenserWorkList[2].enabled);
    // Each slot names the table entry it came from.
    EXPECT_EQ(DispenserWorkList[0].index, 1);
    EXPECT_EQ(DispenserWorkList[2].index, 2);

    // Equal diameters keep their table order: the earlier entry survives.
    ResetDispenserTools();
    Entry(0, 0).diameter = 0.03;
    Entry(0, 1).diameter = 0.0302;
    Entry(0, 2).diameter = 0.0302;
    BuildDispenserWorkList(0, false, kDispenserAlgorithmBasic);
    EXPECT_EQ(DispenserWorkList[0].index, 1);
    EXPECT_TRUE(DispenserWorkList[0].enabled);
    EXPECT_EQ(DispenserWorkList[1].index, 2);
    EXPECT_FALSE(DispenserWorkList[1].enabled);
}

TEST_F(DispenserTools, TooLargeDiametersAreCutToTheLimitAndLaterNeedlesStayBelowEarlierDots) {
    Entry(0, 0).diameter = 0.2;
    BuildDispenserWorkList(0, false, kDispenserAlgorithmBasic);
    // The cut is written back to the table as well as to the work list.
    EXPECT_DOUBLE_EQ(Entry(0, 0).diameter, 0.16);
    EXPECT_DOUBLE_EQ(DispenserWorkList[0].diameter, 0.16);
    EXPECT_NEAR(NeedleMaxDiameter(0), 0.161, 1e-12);

    ResetDispenserTools();
    Entry(0, 0).diameter = 0.05;
    Entry(0, 1).diameter = 0.03;
    Entry(1, 0).diameter = 0.04;
    Entry(1, 1).diameter = 0.02;
    // The limit is the smallest dot of the earlier needles less 0.001 in: 0.03 - 0.001 = 0.029.
    EXPECT_NEAR(NeedleMaxDiameter(1), 0.029, 1e-12);
    EXPECT_EQ(FormatDispenserLength(NeedleMaxDiameter(1), true), "0.737 mm");
    // The second argument is the largest diameter allowed; needle 1's smallest tool, 0.02 in, does
    // not fit under 0.001 but does under 0.029.
    EXPECT_FALSE(NeedleHasUsableTool(1, 0.001));
    EXPECT_TRUE(NeedleHasUsableTool(1, NeedleMaxDiameter(1)));
    const int32_t end = BuildDispenserWorkList(1, false, kDispenserAlgorithmBasic);
    // Needle 0's two dots (processed) and needle 1's 0.02 in; its 0.04 in is above the maximum.
    EXPECT_EQ(end, 11);
    // Building a later needle's list marks the earlier needles' tools in the table as processed,
    // while its own stay open.
    EXPECT_TRUE(Entry(0, 0).processed);
    EXPECT_FALSE(Entry(1, 1).processed);
    EXPECT_DOUBLE_EQ(DispenserWorkList[0].diameter, 0.05);
    EXPECT_DOUBLE_EQ(DispenserWorkList[1].diameter, 0.03);
    EXPECT_DOUBLE_EQ(DispenserWorkList[2].diameter, 0.02);
    EXPECT_FALSE(DispenserWorkList[2].processed);
    EXPECT_EQ(DispenserWorkList[2].needle, 1);
}

TEST_F(DispenserTools, WorkListOfALateNeedleStopsAtTheLastSlot) {
    // Needle 7 over all needles would collect 64 entries from slot 56.
    for (int i = 0; i < 64; ++i)
        DispenserToolTable[size_t(i)].diameter = 0.16 - 0.002 * i;
    // From slot 56 only eight entries fit before the end at 64. They are the first eight of the
    // table, so after sorting slot 7 holds 0.16 - 0.014 = 0.146 in.
    const int32_t end = BuildDispenserWorkList(7, false, kDispenserAlgorithmBasic);
    EXPECT_EQ(end, 64);
    EXPECT_DOUBLE_EQ(DispenserWorkList[0].diameter, 0.16);
    EXPECT_DOUBLE_EQ(DispenserWorkList[7].diameter, 0.16 - 0.002 * 7);

    // The single-needle list copies the needle's entries to their own slots.
    ResetDispenserTools();
    // Needle 2 owns slots 16 to 23, hence the end at 24. Its tools are copied even though their
    // diameters are still 0.
    EXPECT_EQ(BuildDispenserWorkList(2, true, kDispenserAlgorithmBasic), 24);
    EXPECT_TRUE(DispenserWorkList[16].enabled);
    EXPECT_EQ(DispenserWorkList[23].index, 23);
    EXPECT_FALSE(DispenserWorkList[15].enabled);
}

} // namespace
