// Drill files through the layer import: a file that states nothing is read with the setting, not
// in the format of the file imported before it; each file's format is named; a format the file
// leaves open is fitted to the board when its holes miss it.
#include "tests/base/TempFolder.h"
#include "tests/board/BoardModelFixture.h"

#include "board/LayerDocument.h"
#include "formats/Excellon.h"
#include "project/LayerImport.h"

#include <utility>
#include <vector>

namespace {

class DrillImportTest : public BoardModelTest {
protected:
    void SetUp() override {
        BoardModelTest::SetUp();
        GetExcellonImportDefaults() = ExcellonImportDefaults{};
    }

    // Imports the set; the drill layer's hole centres (inch, Y as in the file) and its note.
    std::vector<std::pair<double, double>> Import(const LayerImportSet& set, DrillReadNote* note) {
        LayerImportResult result;
        EXPECT_TRUE(ImportLayerSet(set, result, {}));
        EXPECT_EQ(result.drillNotes.size(), 1u);
        if (note && !result.drillNotes.empty())
            *note = result.drillNotes.front();
        std::vector<std::pair<double, double>> holes;
        for (const ProjectObject* o : result.created)
            if (const ExcellonReader* r = o->document ? o->document->Drill() : nullptr)
                for (int32_t i = 0; i < r->hits()->Count(); ++i) {
                    DrillHit h;
                    r->hits()->GetAt(i, &h);
                    holes.emplace_back(h.endX, -h.endY);
                }
        return holes;
    }

    static LayerImportSet Drills(const std::string& path) {
        LayerImportSet set;
        set.drills[0] = path;
        return set;
    }
    static LayerImportSet DrillsOn(const std::string& path, const std::string& board) {
        LayerImportSet set = Drills(path);
        set.top = board;
        return set;
    }

    TempFolder dir;
};

TEST_F(DrillImportTest, AFileThatStatesNothingIsNotReadInTheFormatOfTheFileBefore) {
    const std::string bare = dir / "bare.drl", metric = dir / "metric.drl";
    WriteText(bare, "M48\nT1C0.04\n%\nT1\nX15000Y7500\nM30\n");
    WriteText(metric, "M48\nMETRIC,TZ,000.000\nT1C1.0\n%\nT1\nX38100Y19050\nM30\n");
    for (const std::string& path : {bare, metric, bare}) {
        SCOPED_TRACE(path);
        DrillReadNote note;
        const auto holes = Import(Drills(path), &note);
        ASSERT_EQ(holes.size(), 1u);
        EXPECT_NEAR(holes[0].first, 1.5, 1e-9);
        EXPECT_NEAR(holes[0].second, 0.75, 1e-9);
        EXPECT_EQ(note.path, path);
        EXPECT_EQ(note.assumed, path == bare);
        const std::string setting = "no units stated: inch from the import setting";
        EXPECT_EQ(note.text.find(setting) != std::string::npos, path == bare) << note.text;
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
    }
}

// Boards of 150 x 100 mm and of 15 x 10 mm drawn in inch, and holes written 3.3 metric with
// leading zeros omitted.
TEST_F(DrillImportTest, HolesOffTheBoardTakeTheFormatThatFitsIt) {
    const std::string outline = dir / "board.gtl", small = dir / "small.gtl";
    WriteText(outline, "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX59055Y0D01*\n"
                       "X59055Y39370D01*\nX0Y39370D01*\nX0Y0D01*\nM02*\n");
    WriteText(small, "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX5906Y0D01*\n"
                     "X5906Y3937D01*\nX0Y3937D01*\nX0Y0D01*\nM02*\n");
    const char* holes = "T1\nX5000Y5000\nX145000Y95000\nX105000Y50000\nM30\n";
    struct Case {
        const char* name;
        const char* header;
        const std::string& board;
        double x; // the second hole, inch
        bool fitted;
        const char* says;
    } cases[] = {
        // Read with the inch setting the holes lie up to 14.5 in away: the search finds millimetres.
        {"nothing stated", "M48\nT1C0.8\n%\n", outline, 145 / 25.4, true, "fitted to the board"},
        // Stated in full (in inch): kept, and the operator hears that the holes miss the board.
        {"all stated", "M48\nINCH,TZ,00.0000\nT1C0.03\n%\n", outline, 14.5, false,
         "its holes fall outside the board"},
        // Stated in full in millimetres, on a board ten times smaller: 2.4 digits would put the holes
        // on it, but the file's own 3.3 stays.
        {"all stated, metric", "M48\nMETRIC,TZ,000.000\nT1C0.8\n%\n", small, 145 / 25.4, false,
         "its holes fall outside the board"},
        // Units stated, digits not: the board decides them.
        {"units stated", "M48\nMETRIC,TZ\nT1C0.8\n%\n", small, 14.5 / 25.4, true, "fitted to the board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drill = dir / "holes.drl";
        WriteText(drill, std::string(c.header) + holes);
        LayerImportSet set = Drills(drill);
        set.top = c.board;
        DrillReadNote note;
        const auto read = Import(set, &note);
        ASSERT_EQ(read.size(), 3u);
        EXPECT_NEAR(read[1].first, c.x, 1e-9);
        EXPECT_TRUE(note.assumed);
        EXPECT_NE(note.text.find(c.says), std::string::npos) << note.text;
        EXPECT_EQ(note.text.find("fitted to the board") != std::string::npos, c.fitted) << note.text;
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
    }
}

// A format comment the unit line contradicts, on a 3 x 2 inch board: the holes are read as the unit
// line states, and the import says that they gather in a corner so and that the comment's reading
// spreads them across the board.
TEST_F(DrillImportTest, AContradictedFormatCommentThatFitsTheBoardIsNamed) {
    const std::string outline = dir / "board.gtl", drill = dir / "kicad.drl";
    WriteText(outline, "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX30000Y0D01*\n"
                       "X30000Y20000D01*\nX0Y20000D01*\nX0Y0D01*\nM02*\n");
    WriteText(drill,
              "M48\nINCH,TZ\n;FORMAT={2:4/ absolute / inch / suppress trailing zeros}\nT1C0.02\n%\nT1\n"
              "X015Y0075\nX03Y02\nX0275Y0175\nM30\n");
    DrillReadNote note;
    const auto read = Import(DrillsOn(drill, outline), &note);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_NEAR(read[0].first, 0.0015, 1e-9);
    EXPECT_TRUE(note.assumed);
    EXPECT_NE(
        note.text.find("states trailing zeros omitted where INCH,TZ states leading zeros omitted: read as "
                       "INCH,TZ states, though places such as X015Y0075 keep their leading zeros; so read, "
                       "the holes gather in a corner of the board: the comment's reading spreads them across "
                       "it (line 3)"),
        std::string::npos)
        << note.text;
}

// A zero set (G93) places the later holes from the zero it sets; the import names it and what it
// did with it, and where that puts the holes off the board, the reading that puts them on it.
TEST_F(DrillImportTest, AZeroSetIsNamedAndTheBoardSettlesIt) {
    const std::string outline = dir / "board.gtl";
    // A 2 x 1 inch board at the origin.
    WriteText(outline, "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX20000Y0D01*\n"
                       "X20000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nM02*\n");
    struct Case {
        const char* name;
        const char* zero;
        double x, y; // the hole after the zero set, inch
        const char* says;
    } cases[] = {
        {"measured from the set zero, on the board", "G93X005000Y002500", 1.0, 0.5,
         "G93 (a zero set) in G93X005000Y002500: the holes after it are measured from the zero it sets"},
        {"off the board so: read as written", "G93X020000Y020000", 0.5, 0.25,
         "G93 (a zero set) in G93X020000Y020000: left out, the holes after it read as written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drill = dir / "zero.drl";
        WriteText(drill, std::string("M48\n;FILE_FORMAT=2:4\nINCH,LZ\nT1C0.02\n%\nT1\nX001000Y001000\n") +
                             c.zero + "\nX005000Y002500\nM30\n");
        LayerImportSet set = Drills(drill);
        set.top = outline;
        DrillReadNote note;
        const auto read = Import(set, &note);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_NEAR(read[1].first, c.x, 1e-9);
        EXPECT_NEAR(read[1].second, c.y, 1e-9);
        EXPECT_TRUE(note.assumed);
        EXPECT_NE(note.text.find(c.says), std::string::npos) << note.text;
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
    }
}

// Allegro states its tool sizes only in comments: read from them, and the note says so.
TEST_F(DrillImportTest, ToolSizesFromCommentsAreNamed) {
    const std::string drill = dir / "allegro.drl";
    WriteText(drill, ";LEADER: 12 \n;HEADER: \n;T01 Holesize 1. = 32.000000 Tolerance = +2.000000/-2.000000 "
                     "PLATED MILS Quantity = 1\n%\nT01\nX015000Y007500\nM30\n");
    DrillReadNote note;
    const auto holes = Import(Drills(drill), &note);
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_NEAR(holes[0].first, 1.5, 1e-9);
    EXPECT_NE(note.text.find("tool sizes from its Holesize comments"), std::string::npos) << note.text;
}

// Allegro writes eight digits without saying how many are decimals: refused alone (the reason
// names the digits), fitted to the board when there is one.
TEST_F(DrillImportTest, NumbersLongerThanAnyStatedFormatAreFittedToTheBoard) {
    const std::string outline = dir / "board.gtl", drill = dir / "allegro.drl";
    WriteText(outline, "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX59055Y0D01*\n"
                       "X59055Y39370D01*\nX0Y39370D01*\nX0Y0D01*\nM02*\n");
    WriteText(drill, ";LEADER: 12 \n;HEADER: \n;T01 Holesize 1. = 32.000000 Tolerance = +2.000000/-2.000000 "
                     "PLATED MILS Quantity = 3\n%\nT01\nX00010000Y00010000\nX00580550Y00383700\n"
                     "X00300000Y00200000\nM30\n");
    LayerImportResult alone;
    EXPECT_FALSE(ImportLayerSet(Drills(drill), alone, {}));
    ASSERT_EQ(alone.failures.size(), 1u);
    EXPECT_NE(alone.failures[0].reason.find("more digits than the 2.4 format holds"), std::string::npos)
        << alone.failures[0].reason;
    DeleteAllProjectObjects();
    ResetObjectGroups();
    InitProjectObjects();

    DrillReadNote note;
    const auto holes = Import(DrillsOn(drill, outline), &note);
    ASSERT_EQ(holes.size(), 3u);
    EXPECT_NEAR(holes[1].first, 5.8055, 1e-9);
    EXPECT_NEAR(holes[1].second, 3.837, 1e-9);
    EXPECT_TRUE(note.assumed);
    EXPECT_NE(note.text.find("fitted to the board"), std::string::npos) << note.text;
    EXPECT_NE(note.text.find("its numbers had more digits than that holds"), std::string::npos) << note.text;
}

} // namespace

// A drill file that lacks holes or tools is refused naming which of the two it lacks.
TEST_F(DrillImportTest, AFileWithoutHolesOrToolsNamesWhatItLacks) {
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"holes drilled with no tool", "M48\nINCH,TZ\n%\nX01000Y01000\nX02000Y01000\nM30\n",
         "holes but no drill tool"},
        {"a tool that drills nothing", "M48\nINCH,TZ\nT1C0.03\n%\nT1\nM30\n", "drill tools but no holes"},
        {"an empty file", "M48\nINCH,TZ\n%\nM30\n", "no drill tools or holes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drill = dir / "lacking.drl";
        WriteText(drill, c.text);
        LayerImportResult result;
        EXPECT_FALSE(ImportLayerSet(Drills(drill), result, {}));
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_NE(result.failures[0].reason.find(c.reason), std::string::npos) << result.failures[0].reason;
        DeleteAllProjectObjects();
        ResetObjectGroups();
        InitProjectObjects();
    }
}
