// The units a placement list's lengths are read in: a value's own unit word, else its column's (the
// unit its name gives, else the word a units row gives under it), else a units line's, else the
// first unit another column gives, else the units asked for, with the notes where these disagree;
// read as Python's csv module reads the same lists, and again from a project's record.
#include "base/KeyedArray.h"
#include "tests/formats/TestFiles.h"
#include "tests/pnp/ListTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace listtest;

namespace {

// Checks how a placement list's X and Y columns get their units, using one table of list texts
// with the parts and warnings expected from them. The first test runs the table through ExpectCase
// and also looks at the reference coordinates of one entry. The second writes the comma and
// semicolon lists to disk and compares the reader's result with what Python's csv module makes of
// the same files. The third saves one list into a project record, reopens it and expects the same
// parts and warnings. The table is shared and constant, and the tests also pick entries from it by
// position.
const std::vector<SeparatorCase>& UnitsCases() {
    // Built on the first call and kept until the program ends, so references and pointers to its
    // entries stay valid across tests. Expected X and Y are in inch with Y's sign inverted: 25.4
    // mm and 500 mil become 1 and -0.5. Lists with no layer or side column expect 'T'. The last
    // braces of an entry say that no row is incomplete; the assumed field is left at false, so
    // ExpectCase also requires that the units were not merely assumed, since each text gives a
    // unit somewhere.
    static const std::vector<SeparatorCase> cases = {
        // Columns that give different units are each read in their own.
        {"X in mm beside Y in mil",
         "comma",
         "Designator,Footprint,Mid X(mm),Mid Y(mil),Layer,Rotation\nR1,0603,25.4,500,T,90\n"
         "R2,0603,50.8,-1000,B,0\n",
         {{"R1", 1, -0.5, 90, 'T'}, {"R2", 2, 1, 0, 'B'}},
         {"line 1: the Mid X(mm) column's name gives mm and the Mid Y(mil) column's name gives mil: each "
          "column is read in the units it gives"},
         {}},
        {"X in mil beside Y in mm",
         "comma",
         "Designator,Mid X(mil),Mid Y(mm),Rotation\nR1,1000,12.7,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: the Mid X(mil) column's name gives mil and the Mid Y(mm) column's name gives mm: each "
          "column is read in the units it gives"},
         {}},
        {"a units row of mm and mil",
         "comma",
         "Designator,Mid X,Mid Y,Rotation,Layer\n,mm,mil,deg,\nR1,25.4,500,90,T\nR2,-12.7,250,0,B\n",
         {{"R1", 1, -0.5, 90, 'T'}, {"R2", -0.5, -0.25, 0, 'B'}},
         {"line 2: the units row gives mm under Mid X and mil under Mid Y: each column is read in the units "
          "it gives"},
         {}},
        {"a unit in X's name, Y's in the units row",
         "comma",
         "Designator,Mid X(mm),Mid Y,Rotation\n,,mil,deg\nR1,25.4,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Mid X(mm) column's name gives mm and the units row gives mil under Mid Y: each "
          "column is read in the units it gives"},
         {}},
        // A length column that gives none is read in the first unit a column gives.
        {"mm and mil beside columns that give none",
         "comma",
         "Designator,Mid X(mm),Mid Y(mil),Ref X,Ref Y,Rotation\nR1,25.4,500,12.7,-25.4,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: the Mid X(mm) column's name gives mm and the Mid Y(mil) column's name gives mil: each "
          "column is read in the units it gives, those that give none (Ref X and Ref Y) in mm, the unit the "
          "Mid X(mm) column's name gives"},
         {}},
        {"a report of X in mm beside Y in mil",
         nullptr,
         "Designator Footprint Mid X (mm) Mid Y (mil) Rotation\nR1 0603 25.4 500 90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: the Mid X (mm) column's name gives mm and the Mid Y (mil) column's name gives mil: each "
          "column is read in the units it gives"},
         {}},
        // The order: a unit in a column's name, then the units row's word under it, then a units
        // line; where they differ, the list says so.
        {"a units row under the header",
         "comma",
         "Designator,Comment,Footprint,X,Y,Rotation,Side\n,,,mil,mil,deg,\nR1,10k,0603,1000,-500,90,Top\n"
         "R2,1k,0603,2000,500,0,Bottom\n",
         {{"R1", 1, 0.5, 90, 'T'}, {"R2", 2, -0.5, 0, 'B'}},
         {},
         {}},
        {"a units row in mm under names in mil",
         "comma",
         "Designator,Comment,Footprint,Center-X(mil),Center-Y(mil),Rotation,Side\n,,,mm,mm,deg,\n"
         "R1,10k,0603,1000,-500,90,Top\n",
         {{"R1", 1, 0.5, 90, 'T'}},
         {"line 2: the units row gives mm under Center-X(mil), whose name gives mil: read in mil"},
         {}},
        {"a units row in mm under names in inch",
         "comma",
         "Designator,Mid X(in),Mid Y(in),Rotation\n,mm,mm,deg\nR1,1,-0.5,90\n",
         {{"R1", 1, 0.5, 90, 'T'}},
         {"line 2: the units row gives mm under Mid X(in), whose name gives inch: read in inch"},
         {}},
        {"a units row in mil under names in mm",
         "comma",
         "Designator,Mid X(mm),Mid Y(mm),Rotation\n,mil,mil,deg\nR1,25.4,12.7,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the units row gives mil under Mid X(mm), whose name gives mm: read in mm"},
         {}},
        {"a units line in mm above names in mil",
         "comma",
         "Units used: mm\nDesignator,Footprint,Center-X(mil),Center-Y(mil),Rotation\nR1,0603,1000,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Center-X(mil) column's name gives mil where the units line (line 1) gives mm: read in "
          "mil"},
         {}},
        {"a units line in mm above names in inch",
         "comma",
         "Units used: mm\nDesignator,Mid X(inch),Mid Y(inch),Rotation\nR1,1,0.5,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Mid X(inch) column's name gives inch where the units line (line 1) gives mm: read in "
          "inch"},
         {}},
        {"a units line in mil above names in mm",
         "comma",
         "Units used: mil\nDesignator,Center-X(mm),Center-Y(mm),Rotation\nR1,25.4,12.7,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Center-X(mm) column's name gives mm where the units line (line 1) gives mil: read in "
          "mm"},
         {}},
        {"a units line in mm above names in mm and mil",
         "comma",
         "Units used: mm\nDesignator,Mid X(mm),Mid Y(mil),Rotation\nR1,25.4,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Mid Y(mil) column's name gives mil where the units line (line 1) gives mm: read in "
          "mil",
          "line 2: the Mid X(mm) column's name gives mm and the Mid Y(mil) column's name gives mil: each "
          "column is read in the units it gives"},
         {}},
        {"a units row in mil under a units line in mm",
         "comma",
         "Units used: mm\nDesignator,X,Y,Rotation\n,mil,mil,deg\nR1,1000,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 3: the units row gives mil under X where the units line (line 1) gives mm: read in mil"},
         {}},
        {"a units row in inch under a units line in mm",
         "comma",
         "Units used: mm\nDesignator,X,Y,Rotation\n,in,in,deg\nR1,1,0.5,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 3: the units row gives inch under X where the units line (line 1) gives mm: read in inch"},
         {}},
        // A column that states no unit takes the units row's word under it, else the units line's;
        // only without either does it take another column's, and the list names both.
        {"a units line in mm over a plain X beside Y in mil, as Altium writes it",
         "comma",
         "Units used: mm\nDesignator,Comment,Layer,Footprint,Mid X,Mid Y(mil),Rotation\n"
         "R1,10k,TopLayer,0603,25.4,500,90\nR2,1k,BottomLayer,0603,12.7,-1000,0\n",
         {{"R1", 1, -0.5, 90, 'T'}, {"R2", 0.5, 1, 0, 'B'}},
         {"line 2: the Mid Y(mil) column's name gives mil where the units line (line 1) gives mm: read in "
          "mil",
          "line 2: the Mid Y(mil) column's name gives mil: each column is read in the units it gives, those "
          "that give none (Mid X) in mm, as the units line (line 1) gives"},
         {}},
        {"a units line in mil over a plain X beside Y in mm",
         "comma",
         "Units used: mil\nDesignator,Mid X,Mid Y(mm),Rotation\nR1,1000,12.7,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Mid Y(mm) column's name gives mm where the units line (line 1) gives mil: read in mm",
          "line 2: the Mid Y(mm) column's name gives mm: each column is read in the units it gives, those "
          "that give none (Mid X) in mil, as the units line (line 1) gives"},
         {}},
        {"a units row with a word under X only, under a units line in mm",
         "comma",
         "Units used: mm\nDesignator,X,Y,Rotation\n,mil,,deg\nR1,1000,12.7,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 3: the units row gives mil under X where the units line (line 1) gives mm: read in mil",
          "line 3: the units row gives mil under X: each column is read in the units it gives, those that "
          "give none (Y) in mm, as the units line (line 1) gives"},
         {}},
        {"a report under a units line in mm, a plain X beside Y in mil",
         nullptr,
         "Units used: mm\nDesignator Footprint Mid X Mid Y (mil) Rotation\nR1 0603 25.4 500 90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: the Mid Y (mil) column's name gives mil where the units line (line 1) gives mm: read in "
          "mil",
          "line 2: the Mid Y (mil) column's name gives mil: each column is read in the units it gives, those "
          "that give none (Mid X) in mm, as the units line (line 1) gives"},
         {}},
        {"a plain X beside Y in mil, no units line",
         "comma",
         "Designator,Mid X,Mid Y(mil),Rotation\nR1,1000,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: Mid X gives no unit and no units line or row gives one: read in mil, the unit the Mid "
          "Y(mil) column's name gives"},
         {}},
        {"a units row with a word under X only, no units line",
         "comma",
         "Designator,X,Y,Rotation\n,mil,,deg\nR1,1000,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 2: Y gives no unit and no units line or row gives one: read in mil, the unit the units row "
          "gives under X"},
         {}},
        // Every column's unit is named, a third one too.
        {"X in mm, Y in mil and Ref X in inch",
         "comma",
         "Designator,Mid X(mm),Mid Y(mil),Ref X(in),Rotation\nR1,25.4,500,2,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: the Mid X(mm) column's name gives mm, the Mid Y(mil) column's name gives mil and the Ref "
          "X(in) column's name gives inch: each column is read in the units it gives"},
         {}},
        // Center-X bare or with its unit after a blank, and units spelt out.
        {"a bare Center-X beside Center-Y in mil",
         "comma",
         "Designator,Center-X,Center-Y(mil),Rotation\nR1,1000,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: Center-X gives no unit and no units line or row gives one: read in mil, the unit the "
          "Center-Y(mil) column's name gives"},
         {}},
        {"Center-X and Center-Y with their unit after a blank",
         "comma",
         "Designator,Center-X (mm),Center-Y (mil),Rotation\nR1,25.4,500,90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {"line 1: the Center-X (mm) column's name gives mm and the Center-Y (mil) column's name gives mil: "
          "each column is read in the units it gives"},
         {}},
        {"a report of Center-X and Center-Y with their unit after a blank",
         nullptr,
         "Designator Footprint Center-X (mm) Center-Y (mm) Rotation\nR1 0603 25.4 12.7 90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {},
         {}},
        {"units spelt out",
         "semicolon",
         "Designator;Mid X (millimeters);Mid Y (millimetres);Rotation\nR1;25,4;12,7;90\n",
         {{"R1", 1, -0.5, 90, 'T'}},
         {},
         {}},
        // A value's own unit is read before its column's, and said.
        {"values in mil under a name in mm",
         "comma",
         "Designator,Mid X(mm),Mid Y(mm),Rotation\nR1,1000mil,12.7,90\nR2,2000mil,25.4 mm,0\n"
         "R3,25.4,0.5in,0\n",
         {{"R1", 1, -0.5, 90, 'T'}, {"R2", 2, -1, 0, 'T'}, {"R3", 1, -0.5, 0, 'T'}},
         {"line 2: the Mid X(mm) field \"1000mil\" gives mil where the column's name gives mm: read in mil",
          "line 4: the Mid Y(mm) field \"0.5in\" gives inch where the column's name gives mm: read in inch"},
         {}},
    };
    // Entries 0 and 4 are used by index in the tests below, so a new case belongs after them;
    // inserting one earlier would silently point those tests at another list.
    return cases;
}

} // namespace

// Runs the whole table, then rereads one entry for its Ref X and Ref Y, which Part has no fields
// for and ExpectParts therefore can't compare.
TEST(ComponentListFile, LengthColumnsReadInTheUnitsTheyGive) {
    // Reports with a null delimiter are included here, as the reader needs no delimiter named. A
    // fatal assertion inside ExpectCase returns from that helper alone, so the loop goes on to the
    // remaining cases, and the helper's trace names the one that failed.
    for (const SeparatorCase& c : UnitsCases())
        ExpectCase(c);
    // Without a units line the columns that give none take the first unit a column's name gives.
    auto none = Read(UnitsCases()[4].text, 1);
    // Fatal, because the next lines index the first record.
    ASSERT_EQ(none->records.size(), 1u);
    // Ref X names no unit and takes mm from Mid X(mm), the first column that gives one: 12.7 /
    // 25.4 = 0.5 inch. The list is read with units 1 here, not the 2 that ExpectCase passes for
    // mm, so the result has to come from the column and not from the units asked for.
    EXPECT_NEAR(none->records[0].refX, 0.5, 1e-9);
    // The file has -25.4, which is -1 inch in mm; Y is stored with its sign inverted, hence +1.
    EXPECT_NEAR(none->records[0].refY, 1, 1e-9);
}

// The same lists read by Python's csv module, X and Y each in the units its column gives.
TEST(ComponentListFile, LengthColumnsReadAsPythonCsvReadsThem) {
    // The shell returns non-zero when python3 is missing or can't import csv. This has to come
    // first: ReadWithPython merges error output into the text it parses, so a missing interpreter
    // would show up as test failures instead of a skip.
    if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    // Has to stay in scope until ReadWithPython returns, as the script is handed the paths of
    // files in this folder.
    TempFolder dir;
    // Path, delimiter and units, in the order ReadWithPython puts them on the command line. It
    // quotes the path but not the other two, so those must stay single plain words.
    std::vector<std::array<std::string, 3>> files;
    // Runs parallel to files, so that files[k] was written from read[k]. The table's own index
    // won't do, because reports are skipped: entry 5 is a report, so files[5] holds entry 6.
    std::vector<const SeparatorCase*> read;
    for (const SeparatorCase& c : UnitsCases()) {
        if (c.delimiter == nullptr)
            continue;
        // The size is taken before the entry is added, giving 0.csv, 1.csv and so on. The names
        // must differ because the parsed result is keyed by path. The "mm" applies where a list
        // states no units and matches the 2 passed to Read below.
        files.push_back({dir / (std::to_string(files.size()) + ".csv"), c.delimiter, "mm"});
        // Binary mode keeps the line ends as they are in the table, so both readers get the same
        // bytes. The temporary stream closes at the end of the statement, which flushes the file
        // before Python opens it.
        std::ofstream(files.back()[0], std::ios::binary) << c.text;
        read.push_back(&c);
    }
    // One Python process reads all the files. The map isn't const because the lookup below uses
    // operator[].
    PythonParts python = ReadWithPython(files);
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(read[k]->name);
        // A file Python printed nothing for yields an empty list here, which ExpectAsPython
        // rejects, so a missing result can't pass unnoticed. ExpectAsPython also negates Python's
        // Y, which keeps the file's sign. The temporary reader lives until the call ends.
        ExpectAsPython(*Read(read[k]->text, 2), python[files[k][0]]);
    }
}

// A project keeps a list by its file and the units it was read in: reopened, each column is read
// in its own units again.
TEST(ComponentListFile, ReopenedListReadsEachColumnInItsUnits) {
    TempFolder dir;
    const std::string path = dir / "mixed.csv";
    // Entry 0 has X in mm and Y in mil, so one unit used for both columns would show: R1's Y of
    // 500 read as mm would be about 19.7 inch instead of 0.5.
    std::ofstream(path, std::ios::binary) << UnitsCases()[0].text;
    ComponentListReader list(path, 0, 1);
    ASSERT_TRUE(list.Load()) << list.refusal;
    // Owns the bytes that record.nested reads from, so it must outlive the CreateFromRecord call.
    ListRecord record(list);
    // False when saving failed or the list's blob wasn't found; nested then has nothing attached
    // to reopen from.
    ASSERT_TRUE(record.Written());
    KeyedArray files(sizeof(EmbeddedFileEntry), 1, 4);
    // The zeroed entry supplies the terminators: string::copy writes none, and copying at most one
    // byte less than the array leaves the last one zero. A path longer than that would be cut
    // short.
    EmbeddedFileEntry entry{};
    path.copy(entry.sourcePath, sizeof entry.sourcePath - 1);
    // Both paths name the same file, which still exists when the list is reopened.
    path.copy(entry.writtenPath, sizeof entry.writtenPath - 1);
    files.Insert(0, &entry);
    const auto reopened = ComponentListReader::CreateFromRecord(record.nested, &files);
    ASSERT_NE(reopened, nullptr);
    // The note on differing units must come back word for word, its line number included, and not
    // just the converted numbers.
    EXPECT_EQ(reopened->warnings, UnitsCases()[0].warnings);
    ExpectParts(*reopened, UnitsCases()[0].parts);
}
