// The bill of materials: rows merged across lists and sides, the side filter, the column widths,
// designators in list order, hidden lists left out, and the counts of real placement files equal
// to a group-by of Python's csv reading of them.
#include "pnp/BomReport.h"
#include "tests/formats/TestFiles.h"
#include "tests/pnp/ProjectListsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using BomReportTest = ProjectListsTest;

// C10 stands before C2 here and in the expected rows; sorting by number would swap them. R7
// repeats R1's footprint and comment on the other side, so a report of both sides must merge them.
const char* const kFirst = "Designator,Footprint,Comment,Mid X,Mid Y,Layer,Rotation\n"
                           "R1,0805,10k,1,1,T,0\n"
                           "C10,0402,100n,3,1,T,90\n"
                           "C2,0402,100n,4,1,T,90\n"
                           "R7,0805,10k,2,1,B,0\n";
// R3 joins the 0805 row of the first list, where it is expected between R1 and R7. U1's footprint
// has 20 characters against the heading's 9, so the first column is wide only in reports that
// include U1.
const char* const kSecond = "Designator,Footprint,Comment,Mid X,Mid Y,Layer,Rotation\n"
                            "R3,0805,10k,1,2,T,0\n"
                            "U1,SOIC-8_3.9x4.9_P1.27,LM358,2,2,B,0\n";

TEST_F(BomReportTest, RowsOfTheVisibleLists) {
    AddList(kFirst, 1);
    ProjectObject* second = AddList(kSecond, 2);
    struct Case {
        const char* name;
        // 'T' or 'B' keeps one side, and 0 takes both.
        char side;
        bool designators;
        bool secondHidden;
        std::string expected;
    } cases[] = {
        {"both sides merge equal rows", 0, true, false,
         "Footprint            Description    # Designators\r\n"
         "0402                 100n           2 C10 C2\r\n"
         "0805                 10k            3 R1 R3 R7\r\n"
         "SOIC-8_3.9x4.9_P1.27 LM358          1 U1\r\n"},
        {"top side only, no designators", 'T', false, false,
         "Footprint Description    #\r\n"
         "0402      100n           2\r\n"
         "0805      10k            2\r\n"},
        {"bottom side", 'B', true, false,
         "Footprint            Description    # Designators\r\n"
         "0805                 10k            1 R7\r\n"
         "SOIC-8_3.9x4.9_P1.27 LM358          1 U1\r\n"},
        {"hidden list left out", 0, true, true,
         "Footprint Description    # Designators\r\n"
         "0402      100n           2 C10 C2\r\n"
         "0805      10k            2 R1 R7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in both directions for each case, because the same two lists serve them all.
        second->visible = c.secondHidden ? 0 : 1;
        const std::string path = testing::TempDir() + "BOM Top.TXT";
        // The cases share one path, so a report left by the case before could pass for this one's.
        std::filesystem::remove(path);
        ASSERT_TRUE(WriteFootprintReport(path, c.side, c.designators));
        EXPECT_EQ(ReadWholeFile(path), c.expected);
    }
}

TEST_F(BomReportTest, NoComponentsLeavesTheFileAlone) {
    AddList(kSecond, 1)->visible = 0;
    const std::string path = testing::TempDir() + "BOM Bottom.TXT";
    std::filesystem::remove(path);
    EXPECT_FALSE(WriteFootprintReport(path, 0, true));
    EXPECT_FALSE(std::filesystem::exists(path));
    // This list has visible rows, so the refusal below comes from the side 'X' alone, which
    // matches none of them.
    AddList(kFirst, 2);
    EXPECT_FALSE(WriteFootprintReport(path, 'X', true));
    EXPECT_FALSE(std::filesystem::exists(path));
}

std::string Corpus(const std::string& name) {
    return std::string(VK_CORPUS_DIR) + "/pnp/" + name;
}

// The report's rows as "footprint\tcomment\tcount" lines: the columns are cut at the header's widths.
std::string CountsOfReport(const std::string& report) {
    std::istringstream in(report);
    std::string line, out;
    std::getline(in, line);
    const size_t description = line.find("Description");
    // With the heading "Footprint Description    #" the description starts at 10 and the match at
    // 22, so count is 23. In a row of that report "0402" is then cut from 0 to 8, "100n" from 10
    // to 21, and the 2 at position 25 falls in the last piece.
    const size_t count = line.find("   #") + 1;
    const auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    while (std::getline(in, line)) {
        // getline stops at the line feed and leaves the carriage return of the report's line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // stoi skips the blanks that align the number to the right, so the count is written
        // without padding.
        out += trim(line.substr(0, description - 1)) + "\t" +
               trim(line.substr(description, count - description - 1)) + "\t" +
               std::to_string(std::stoi(line.substr(count, 4))) + "\n";
    }
    return out;
}

TEST(BomReportCorpus, CountsEqualAGroupByOfPythonCsv) {
    if (!std::filesystem::exists(Corpus("openpnp/altium-example.csv")))
        GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VK_TEST_DATA_DIR) + "/pnp")) {
        if (entry.path().extension() != ".pybom")
            continue;
        ++files;
        // The first line names the placement file below the corpus's pnp folder.
        std::istringstream in(ReadWholeFile(entry.path().string()));
        std::string file, expected, line;
        std::getline(in, file);
        // Drops the two characters that stand before the file name.
        file = file.substr(2);
        // Puts back the line end that getline removed, giving the form CountsOfReport returns. The
        // texts are compared whole, so the order of the rows counts too.
        while (std::getline(in, line))
            expected += line + "\n";
        SCOPED_TRACE(file);
        ComponentListReader list(Corpus(file), 0, -1);
        list.Load();
        ASSERT_TRUE(list.IsValid()) << list.refusal;
        EXPECT_EQ(CountsOfReport(FootprintReportText(list.records, false)), expected);
    }
    // Without this the test would pass when the folder holds no .pybom file.
    EXPECT_GT(files, 0);
}

} // namespace
