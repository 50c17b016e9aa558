// Placement files: the three layouts on small fixtures, the sound reading of real reports, and
// every placement file of the corpus loaded (golden dump) or refused with its reason.
#include "pnp/ComponentListFile.h"
#include "pnp/ComponentList.h"
#include "tests/formats/TestFiles.h"
#include "tests/pnp/ListTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

using namespace std::literals;
using namespace listtest;

namespace {

std::string Corpus(const std::string& name) {
    return std::string(VK_CORPUS_DIR) + "/pnp/" + name;
}

bool HaveCorpus() {
    return std::filesystem::exists(Corpus("openpnp/altium-example.csv"));
}

std::unique_ptr<ComponentListReader> LoadFile(const std::string& path) {
    auto r = std::make_unique<ComponentListReader>(path, 0, -1);
    r->Load();
    return r;
}

std::string Dump(const ComponentListReader& r) {
    std::string out;
    char line[600];
    if (!r.refusal.empty()) {
        out += "refused: " + r.refusal + "\n";
    } else {
        std::snprintf(line, sizeof line, "columns=0x%04X units=%d records=%zu\n", r.columnsRead, r.unitsMode,
                      r.records.size());
        out += line;
    }
    for (const std::string& w : r.warnings)
        out += "warning: " + w + "\n";
    for (const ComponentRecord& c : r.records) {
        std::snprintf(line, sizeof line, "%d|%s|%s|%s|%c|%.6f|%.6f|%.6f|%.6f|%.6f|%.6f|%.3f|%d\n", c.row,
                      c.designator, c.footprint, c.comment, c.layer, c.midX, c.midY, c.refX, c.refY, c.padX,
                      c.padY, c.rotation, c.pinCount);
        out += line;
    }
    return out;
}

const ComponentRecord* Find(const ComponentListReader& r, const std::string& designator) {
    for (const ComponentRecord& c : r.records)
        if (designator == c.designator)
            return &c;
    return nullptr;
}

} // namespace

TEST(ComponentListFile, LengthsAndUnits) {
    struct Case {
        const char* field;
        int32_t units;
        bool ok;
        double inch;
    } cases[] = {
        {"25.4mm", 1, true, 1.0},
        {"1000mil", 2, true, 1.0},
        {"2.5in", 1, true, 2.5},
        {"2.5in", 2, true, 2.5},
        {"1000", 1, true, 1.0},
        {"25,4", 2, true, 1.0},
        {"  -12.7 MM", 0, true, -0.5},
        {"abc", 2, false, 0},
        {"", 2, false, 0},
        {"+3", 0, true, 3.0},
        {"1234567890123456789", 0, true, 1234567890123456789.0},
        // Exponents as spreadsheets write them, with or without a unit word after.
        {"1E-05", 0, true, 1e-5},
        {"2.54E+01", 2, true, 1.0},
        {"2,54E+01", 2, true, 1.0},
        {"-1.5e3mil", 2, true, -1.5},
        // Thousands separators where the number itself tells; a comma that could be either is not
        // guessed; signs or marks without a digit are no number.
        {"1,000.50", 0, true, 1000.5},
        {"-1.000,50 mil", 0, true, -1.0005},
        {"1.000.000", 1, true, 1000},
        {"12.700", 2, true, 0.5},
        {"0,125", 0, true, 0.125},
        {"1,250", 0, false, 0},
        {"1,23.4", 0, false, 0},
        {"1.000,000.5", 0, false, 0},
        {"-", 0, false, 0},
        {".", 0, false, 0},
        // Thousands grouped by blanks and apostrophes; unit words read whole, others refused.
        {"1 000,00", 1, true, 1.0},
        {"-1\xC2\xA0"
         "000\xC2\xA0"
         "000",
         1, true, -1000.0},
        {"1\xE2\x80\xAF"
         "000,5 mm",
         1, true, 1000.5 / 25.4},
        {"1'000.25", 1, true, 1.00025},
        {"1\xE2\x80\x99"
         "000",
         1, true, 1.0},
        {"1 000'000", 1, false, 0},
        {"1000 000", 1, false, 0},
        {"12 34", 1, false, 0},
        {"1,000 000", 1, false, 0},
        {"25.4 cm", 1, true, 10.0},
        {"10 thou", 2, true, 0.01},
        {"2\"", 2, true, 2.0},
        {"25.4 furlong", 1, false, 0},
        {"25.4 mm.", 1, false, 0},
        {"1000mil x", 1, false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ParseListLength(c.field, c.units, v), c.ok) << c.field;
        if (c.ok) {
            EXPECT_NEAR(v, c.inch, 1e-9) << c.field;
        }
    }
}

// Numbers read exactly as the C library reads them, short or long, in every form a list writes.
TEST(ComponentListFile, NumbersReadAsTheLibraryReadsThem) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "5.",
                                      "0.1",
                                      "-0.3",
                                      "1250.125",
                                      "007.50",
                                      "+7.25",
                                      "123456789012345",
                                      "1234567890123456",
                                      "0.000000000000001",
                                      "99999999999999.9",
                                      "-.5"};
    // Values across the ranges of positions and angles, at every number of decimals.
    uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double v = double(int64_t(seed >> 20) % 2000000000) / 1000.0;
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", int(seed % 9), (seed & 1) ? -v : v);
        texts.emplace_back(text);
    }
    for (const std::string& t : texts) {
        double read = -99;
        ASSERT_TRUE(ParseListLength(t, 0, read)) << t;
        EXPECT_EQ(read, std::strtod(t.c_str(), nullptr)) << t;
    }
}

TEST(ComponentListFile, ConverterHeaderInMil) {
    auto r = Read("Units used: mil\r\n"
                  "\"Designator\",\"Comment\",\"Layer\",\"Footprint\",\"Center-X(mil)\",\"Center-Y(mil)\","
                  "\"Rotation\",\"Description\"\r\n"
                  "\"C1\",\"100nF\",\"TopLayer\",\"0603\",\"1250\",\"-400\",\"90\",\"\"\r\n");
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    EXPECT_EQ(r->unitsMode, 1);
    const ComponentRecord& c = r->records[0];
    EXPECT_STREQ(c.designator, "C1");
    EXPECT_STREQ(c.comment, "100nF");
    EXPECT_STREQ(c.footprint, "0603");
    EXPECT_DOUBLE_EQ(c.midX, 1.25);
    EXPECT_DOUBLE_EQ(c.midY, 0.4);
    EXPECT_EQ(c.layer, 'T');
    EXPECT_DOUBLE_EQ(c.rotation, 90);
    EXPECT_DOUBLE_EQ(r->boundsMinY, -0.4); // before the inversion
}

// Headers and lines of the delimited layout: accepted or refused, and why.
TEST(ComponentListFile, DelimitedHeadersAndLines) {
    struct Case {
        std::string text;
        bool valid;
        const char* refusal;
    } cases[] = {
        // The common five-column placement header (designator, mid X/Y, layer, rotation).
        {"Designator,Mid X,Mid Y,Layer,Rotation\nR1,1mm,2mm,top,90\n", true, ""},
        {"Designator,X,Y,Rot,Side\nR1,1,2,90,T\n", true, ""},
        // Rotation named twice: no header, and the refusal says which names clash.
        {"Designator,Footprint,Mid X,Mid Y,Rotation,Angle\nR1,0603,1,2,90,90\n", false,
         "the header names one column twice: \"Rotation\" and \"Angle\""},
        // A refused header names the required columns it lacks.
        {"Designator;Footprint;Mid X\nR1;0603;1\n", false, "no Y and rotation columns"},
        {"Designator,X,Y,Side\nR1,1,2,T\n", false, "no rotation column"},
        {"Footprint,X,Y,Rotation\n0603,1,2,90\n", false, "no designator column"},
        {"Designator,Footprint,Mid X,Mid Y,Comment\nR1,0603,1,2,10k\n", false, "no rotation column"},
        {"Designator,Footprint,Comment,Layer,Rotation\nR1,0603,10k,T,0\n", false, "no X and Y columns"},
        // ... and the names of its cells that name no column.
        {"Designator,Centre X,Mid Y,Rotation,Notes\nR1,1,2,90,\n", false,
         "no X column; the header's cells \"Centre X\" and \"Notes\" are not known"},
        {"Designator,Footprint,Comment,Centre X,Mid Y,Rotation\nR1,0603,10k,1,2,90\n", false,
         "no X column; the header's cell \"Centre X\" is not known"},
        {"Designator,Footprint,Mid X,Mid Y,Rotation\n\n", false, "no component lines under the header"},
        {"Designator,Footprint,Mid X,Mid Y,Rotation\nR1,0603,1,2,\n", false, "no row gives a rotation"},
        // Decimal commas unquoted in a comma list: every row is left out, and the refusal says why.
        {"Designator,Mid X,Mid Y,Rotation\nR1,25,4,12,7,90\n", false,
         "no row under the header could be read (line 2: the row has 6 fields where the header has 4)"},
        // Lengths in units other than inch, mil and mm are not read in some other unit.
        {"UUNITS = MICRONS\nREFDES,SYM_X,SYM_Y,SYM_ROTATE,SYM_MIRROR\nC1,25400,50800,90,NO\n", false,
         "the units line names a unit other than inch, mil and mm"},
        {"Units used:,cm\nDesignator,Mid X,Mid Y,Layer,Rotation\nR1,2.54,5.08,T,90\n", false,
         "the units line names a unit other than inch, mil and mm"},
        {"Units used:,cm\nDesignator,Mid X(mm),Mid Y(mm),Layer,Rotation\nR1,25.4,50.8,T,90\n", true, ""},
        {"", false, "the file is empty"},
        // A list without a header line, as Eagle writes its .mnt and .mnb lists.
        {"C1 48.11 33.02  90  ELECTRO-SMD\nR1 12.70 5.08 180 R0603\n", false,
         "no header line names a designator, X, Y and rotation"},
        // A line too long for a header is not searched, and is named.
        {std::string(kMaxListLineLength + 1, 'x'), false,
         "line 1: the line is longer than 65,536 characters; no header line names a designator, X, Y and "
         "rotation"},
        {"just some words\nno columns here\n", false, "no header line names a designator, X, Y and rotation"},
        // A line of more fields than a header may have names no column.
        {"o" + std::string(53, ',') + "n,\n", false, "no header line names a designator, X, Y and rotation"},
        // A header of more fields than a header may have is refused for that.
        {"Designator,Mid X,Mid Y,Layer,Rotation" + std::string(50, ',') + "\nR1,1,2,T,0\n", false,
         "the header line has more than 54 fields"},
        // Bytes that are no text say so, whatever header words they happen to hold.
        {std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0"
                     "Designator,X,Y,Rotation\n"sv),
         false, "the file is not a text file"},
        {std::string("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0"sv), false, "the file is not a text file"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x0E\x0F\x10\x11\x12\x13\x14\x15"
         "Designator,X,Y,Rot\n",
         false, "the file is not a text file"},
    };
    for (const Case& c : cases) {
        auto r = Read(c.text);
        EXPECT_EQ(r->IsValid(), c.valid) << c.text.substr(0, 200);
        EXPECT_EQ(r->refusal, c.refusal) << c.text.substr(0, 200);
    }
}

namespace {

// French and Swiss spreadsheets group thousands by blanks and apostrophes, each a list.
std::vector<SeparatorCase> GroupedByBlanksAndApostrophes() {
    std::vector<SeparatorCase> cases;
    const std::pair<const char*, const char*> marks[] = {{"blanks", " "},
                                                         {"no-break spaces", "\xC2\xA0"},
                                                         {"narrow no-break spaces", "\xE2\x80\xAF"},
                                                         {"apostrophes", "'"},
                                                         {"right single quotes", "\xE2\x80\x99"}};
    for (const auto& [name, mark] : marks) {
        const std::string g = mark;
        const bool swiss = g == "'" || g == "\xE2\x80\x99";
        const std::string d = swiss ? "." : ",";
        cases.push_back(
            {name,
             "semicolon",
             "Designator;Comment;Footprint;Center-X(mil);Center-Y(mil);Rotation;Layer\n"
             "R1;10k 1%;0603;1" +
                 g + "000" + d + "00;500" + d +
                 "00;90;Top\n"
                 "R2;1k;0603;2" +
                 g + "500" + d + "50;-1" + g + "000" + d +
                 "00;0;Bottom\n"
                 "R3;1k;0603;1" +
                 g + "000" + g + "000;12" + g + "345" + d + "5;0;Top\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"R2", 2.5005, 1, 0, 'B'}, {"R3", 1000, -12.3455, 0, 'T'}},
             {},
             {}});
    }
    return cases;
}

const std::vector<SeparatorCase>& SeparatorCases() {
    static const std::vector<SeparatorCase> cases = [] {
        std::vector<SeparatorCase> cases = {
            {"tabs, a comma inside a value",
             "tab",
             "Designator\tComment\tFootprint\tCenter-X(mm)\tCenter-Y(mm)\tRotation\tLayer\n"
             "R1\t10k, 1%\t0603\t25.4\t12.7\t90\tT\nC1\t100n\t0402\t50.8\t-25.4\t180\tB\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"C1", 2, 1, 180, 'B'}},
             {},
             {}},
            {"tabs, decimal commas",
             "tab",
             "Designator\tComment\tFootprint\tCenter-X(mm)\tCenter-Y(mm)\tRotation\tLayer\n"
             "R1\t10k\t0603\t25,4\t12,7\t90\tT\nC1\t100n\t0402\t50,8\t-25,4\t180\tBottom\n"
             "R2\t1k\t0603\t1,234.5\t12,7\t0\tT\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"C1", 2, 1, 180, 'B'}, {"R2", 0, -0.5, 0, 'T'}},
             {"line 4: the Center-X(mm) field \"1,234.5\" separates thousands with ',', which the list's "
              "other "
              "values write as their decimal mark"},
             {2}},
            {"spreadsheet semicolons, decimal commas",
             "semicolon",
             "Designator;Comment;Footprint;Center-X(mm);Center-Y(mm);Rotation;Layer\n"
             "R1;10k;0603;25,4000;12,7000;90;T\nC1;100n, 5%;0402;50,8000;-25,4000;180;B\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"C1", 2, 1, 180, 'B'}},
             {},
             {}},
            {"semicolons under a units line, Mid X",
             "semicolon",
             "Units used: mm\n\"Designator\";\"Comment\";\"Footprint\";\"Mid X\";\"Mid "
             "Y\";\"Rotation\";\"Layer\"\n"
             "\"R1\";\"10k\";\"0603\";\"25,4000\";\"12,7000\";\"90,5\";\"B\"\n",
             {{"R1", 1, -0.5, 90.5, 'B'}},
             {},
             {}},
            {"commas, quoted commas and doubled quotes",
             "comma",
             "\"Designator\",\"Comment\",\"Footprint\",\"Mid X\",\"Mid Y\",\"Rotation\",\"Layer\"\n"
             "\"R1\",\"10k, 1%\",\"SO\"\"8\",\"25.4mm\",\"12.7mm\",\"90\",\"T\"\n",
             {{"R1", 1, -0.5, 90, 'T'}},
             {},
             {}},
            {"commas, a row with a comma unquoted and a row cut short",
             "comma",
             "Designator,Comment,Footprint,Mid X(mm),Mid Y(mm),Rotation,Layer\n"
             "R1,10k, 1%,0603,25.4,12.7,90,B\nR2,10k,0603,25.4,12.7,90\nR3,10k,0603,50.8,25.4,0,T,,\n",
             {{"R2", 1, -0.5, 90, 'T'}, {"R3", 2, -1, 0, 'T'}},
             {"line 2: the row has 8 fields where the header has 7 (line skipped)",
              "line 3: the row ends before the Layer column"},
             {0}},
            {"spaces, units in the column names",
             "space",
             "Designator Comment Footprint Center-X(mil) Center-Y(mil) Rotation Layer\nR1 10k 0603 1000 500 "
             "90 "
             "T\n",
             {{"R1", 1, -0.5, 90, 'T'}},
             {},
             {}},
            {"spaces, units in brackets after the names",
             nullptr,
             "Designator Footprint Mid X (mil) Mid Y (mil) Rotation (deg) Layer\nR1 0603 1000 500 90 B\n",
             {{"R1", 1, -0.5, 90, 'B'}},
             {},
             {}},
            {"a unit on the rotation's name",
             "comma",
             "Designator,X (mil),Y (mil),Rotation (deg)\nR1,1000,500,90\n",
             {{"R1", 1, -0.5, 90, 'T'}},
             {},
             {}},
            {"a unit on the rotation's name, units asked for",
             "comma",
             "Designator,Footprint,Mid X,Mid Y,Rotation (deg),Layer\nR1,0603,25.4,12.7,90,T\n",
             {{"R1", 1, -0.5, 90, 'T'}},
             {},
             {},
             true},
            // A comment cell with line breaks, as a spreadsheet saves it: the breaks belong to the cell,
            // also an empty line and a line that begins as a comment would.
            {"commas, quoted fields holding line breaks",
             "comma",
             "Designator,Comment,Footprint,Mid X(mm),Mid Y(mm),Layer,Rotation,Description\r\n"
             "R1,\"10k\n1%\",0603,25.4,12.7,T,90,res\r\n"
             "U1,LM358,SO8,50.8,25.4,B,180,\"DUAL OP-AMP\"\r\n"
             "C1,\"1u\r\n\r\n# 16V, X7R\",0603,76.2,50.8,B,270,\"cap\r\nceramic\"\r\n"
             "C2,100n,0402,101.6,76.2,T,0,\"\"\"a\"\"\r\nb\"\r\n",
             {{"R1", 1, -0.5, 90, 'T'},
              {"U1", 2, -1, 180, 'B'},
              {"C1", 3, -2, 270, 'B'},
              {"C2", 4, -3, 0, 'T'}},
             {},
             {}},
            // Quotes inside unquoted text and after a closing quote are text; a quote that opens a
            // field still joins the next line to it.
            {"commas, stray quotes before a quoted line break",
             "comma",
             "Designator,Comment,Footprint,Mid X(mm),Mid Y(mm),Rotation\n"
             "R1,5\" reel,\"SO\"8\",25.4,12.7,90\nR2,\"a\"b\"c,\"1u \"\"X7R\"\"\n16V\",50.8,25.4,0\n"
             "R3,\"1k\n1%\",0603,76.2,50.8,180\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"R2", 2, -1, 0, 'T'}, {"R3", 3, -2, 180, 'T'}},
             {},
             {}},
            // Thousands separators: a value with both marks reads one way; a value with one mark and
            // three digits after it takes the decimal mark the list's other values show, and where
            // none do, a comma is not guessed.
            {"commas, quoted values with thousands commas",
             "comma",
             "Designator,Footprint,Center-X(mil),Center-Y(mil),Layer,Rotation\n"
             "\"R1\",\"0603\",\"1,000.00\",\"2,500.50\",T,90\nR2,0603,\"500.00\",\"-1,250.25\",B,0\n",
             {{"R1", 1, -2.5005, 90, 'T'}, {"R2", 0.5, 1.25025, 0, 'B'}},
             {"line 2: \"1,000.00\" is read as 1000.00: ',' separates thousands"},
             {}},
            {"semicolons, thousands points",
             "semicolon",
             "Designator;Footprint;Center-X(mil);Center-Y(mil);Layer;Rotation\n"
             "R1;0603;1.000,00;2.500,50;T;90\nR2;0603;500,00;1.250,25;B;0\n",
             {{"R1", 1, -2.5005, 90, 'T'}, {"R2", 0.5, -1.25025, 0, 'B'}},
             {"line 2: \"1.000,00\" is read as 1000.00: '.' separates thousands"},
             {}},
            {"tabs, thousands commas, a comma the list's points settle",
             "tab",
             "Designator\tFootprint\tCenter-X(mil)\tCenter-Y(mil)\tLayer\tRotation\n"
             "R1\t0603\t2,500\t1,000.00\tT\t90\nR2\t0603\t500.00\t1,250.25\tB\t0\n",
             {{"R1", 2.5, -1, 90, 'T'}, {"R2", 0.5, -1.25025, 0, 'B'}},
             {"line 2: \"2,500\" is read as 2500: ',' separates thousands"},
             {}},
            {"semicolons, a point the list's decimal commas settle",
             "semicolon",
             "Designator;Footprint;Center-X(mil);Center-Y(mil);Layer;Rotation\n"
             "R1;0603;1.250;2,5;T;90\nR2;0603;500;12,75;B;0\n",
             {{"R1", 1.25, -0.0025, 90, 'T'}, {"R2", 0.5, -0.01275, 0, 'B'}},
             {"line 2: \"1.250\" is read as 1250: '.' separates thousands"},
             {}},
            {"tabs, a comma nothing settles",
             "tab",
             "Designator\tFootprint\tCenter-X(mil)\tCenter-Y(mil)\tLayer\tRotation\n"
             "R1\t0603\t1,000\t250\tT\t90\nR2\t0603\t500\t1250\tB\t0\n",
             {{"R1", 0, -0.25, 90, 'T'}, {"R2", 0.5, -1.25, 0, 'B'}},
             {"line 2: the Center-X(mil) field \"1,000\" reads as 1.000 or as 1000: no value of the list "
              "shows "
              "whether ',' is its decimal mark or a thousands separator"},
             {0}},
            // Whole mil grouped by points: the list's other values, rotations among them, show
            // which mark is the decimal one; where none does, the row is held with both readings.
            {"semicolons, thousands points nothing settles",
             "semicolon",
             "Designator;Footprint;Center-X(mil);Center-Y(mil);Rotation\n"
             "R1;0603;1.000;750;-90\nU3;SO8;750;2.000;0\nC1;0603;1.500;250;90\n",
             {{"R1", 0, -0.75, -90, 'T'}, {"U3", 0.75, 0, 0, 'T'}, {"C1", 0, -0.25, 90, 'T'}},
             {"line 2: the Center-X(mil) field \"1.000\" reads as 1.000 or as 1000: no value of the list "
              "shows whether '.' is its decimal mark or a thousands separator",
              "line 3: the Center-Y(mil) field \"2.000\" reads as 2.000 or as 2000: no value of the list "
              "shows whether '.' is its decimal mark or a thousands separator",
              "line 4: the Center-X(mil) field \"1.500\" reads as 1.500 or as 1500: no value of the list "
              "shows whether '.' is its decimal mark or a thousands separator"},
             {0, 1, 2}},
            {"semicolons, thousands points the rotations' decimal commas settle",
             "semicolon",
             "Designator;Footprint;Center-X(mil);Center-Y(mil);Rotation\n"
             "R1;0603;1.000;750;-90,00\nU3;SO8;750;2.000;0,00\nC1;0603;1.500;250;90,00\n",
             {{"R1", 1, -0.75, -90, 'T'}, {"U3", 0.75, -2, 0, 'T'}, {"C1", 1.5, -0.25, 90, 'T'}},
             {"line 2: \"1.000\" is read as 1000: '.' separates thousands"},
             {}},
            // Three digits before the mark read two ways as one or two do.
            {"semicolons, three digits before a thousands point the decimal commas settle",
             "semicolon",
             "Designator;Footprint;Center-X(mil);Center-Y(mil);Rotation\nR1;0603;250.000;1,5;0\n"
             "U3;SO8;-999.500;12,25;90\n",
             {{"R1", 250, -0.0015, 0, 'T'}, {"U3", -999.5, -0.01225, 90, 'T'}},
             {"line 2: \"250.000\" is read as 250000: '.' separates thousands"},
             {}},
            // Some locales' spreadsheets write the minus sign U+2212; a field it does not make a
            // number of is named with its text.
            {"semicolons, minus signs",
             "semicolon",
             "Designator;Comment;Footprint;Center-X(mil);Center-Y(mil);Rotation;Layer\n"
             "R1;10k;0603;1 000,00;\u22121 500,00;\u221290;Top\nR2;1k;0603;\u2212250,50;500,00;90,00;Bottom\n"
             "R3;1k;0603;\u2212abc;1;0;Top\n",
             {{"R1", 1, 1.5, -90, 'T'}, {"R2", -0.2505, -0.5, 90, 'B'}, {"R3", 0, -0.001, 0, 'T'}},
             {"line 4: the Center-X(mil) field \"\u2212abc\" is not a number"},
             {2}},
            // Side words: one the reader does not know is not taken as top; a synonym is said.
            {"side words",
             "comma",
             "Designator,Footprint,Mid X,Mid Y,Layer,Rotation\n"
             "R1,0603,1mm,2mm,2,90\nR2,0603,1mm,2mm,Solder,0\nR3,0603,1mm,2mm,Top,0\nR4,0603,1mm,2mm,Solder,"
             "0\n"
             "R5,0603,1mm,2mm,Inner,0\nR6,0603,1mm,2mm,B.Cu,0\n",
             {{"R1", 1 / 25.4, -2 / 25.4, 90, 'T'},
              {"R2", 1 / 25.4, -2 / 25.4, 0, 'B'},
              {"R3", 1 / 25.4, -2 / 25.4, 0, 'T'},
              {"R4", 1 / 25.4, -2 / 25.4, 0, 'B'},
              {"R5", 1 / 25.4, -2 / 25.4, 0, 'T'},
              {"R6", 1 / 25.4, -2 / 25.4, 0, 'B'}},
             {"line 2: the Layer field \"2\" names neither top nor bottom",
              "line 3: the Layer field \"Solder\" is read as the bottom side",
              "line 6: the Layer field \"Inner\" names neither top nor bottom"},
             {0, 4}},
            // A length is a number and a unit word the reader knows, or a number alone; any other
            // word holds the row, in a column the row needs or not.
            {"unit words",
             "comma",
             "Designator,Footprint,Center-X(mil),Center-Y(mil),Ref X,Rotation\n"
             "R1,0603,25.4 furlong,500,,90\nR2,0603,25.4 cm,500,3 parsecs,0\nR3,0603,1000,0.5in,,0\n",
             {{"R1", 0, -0.5, 90, 'T'}, {"R2", 10, -0.5, 0, 'T'}, {"R3", 1, -0.5, 0, 'T'}},
             {"line 1: Ref X gives no unit and no units line or row gives one: read in mil, the unit the "
              "Center-X(mil) column's name gives",
              "line 2: the Center-X(mil) field \"25.4 furlong\" is not a length",
              "line 3: the Ref X field \"3 parsecs\" is not a length",
              "line 3: the Center-X(mil) field \"25.4 cm\" gives cm where the column's name gives mil: read "
              "in "
              "cm",
              "line 4: the Center-Y(mil) field \"0.5in\" gives inch where the column's name gives mil: read "
              "in "
              "inch"},
             {0, 1}},
            // Spreadsheet exports: title cells wrapped.
            {"title cells holding line breaks",
             "comma",
             "\"Designator\",\"Center-X\n(mm)\",\"Center-Y "
             "\r\n(mm)\",\"Rotation\",\"Layer\"\nR1,25.4,12.7,90,T\n"
             "R2,50.8,25.4,180,B\n",
             {{"R1", 1, -0.5, 90, 'T'}, {"R2", 2, -1, 180, 'B'}},
             {},
             {}},
        };
        for (SeparatorCase& c : GroupedByBlanksAndApostrophes())
            cases.push_back(std::move(c));
        return cases;
    }();
    return cases;
}

} // namespace

// Lists as spreadsheets and CAD tools write them with tabs, semicolons or commas between the
// fields: each list splits at the separator of its header line alone, quotes as CSV writers use
// them (a line break inside quotes belongs to the field), decimal commas read as decimals,
// thousands separators as the list's values settle them, and a unit word on any column's name
// names the column. A row with more fields than its header is left out with a warning; one with
// fewer, or with a side the reader does not know, is listed.
TEST(ComponentListFile, ListsSplitAtTheSeparatorOfTheirHeader) {
    const std::vector<SeparatorCase>& cases = SeparatorCases();
    for (const SeparatorCase& c : cases)
        ExpectCase(c);
    // The values as written, quotes taken out.
    auto quoted = Read(cases[4].text);
    ASSERT_EQ(quoted->records.size(), 1u);
    EXPECT_STREQ(quoted->records[0].comment, "10k, 1%");
    EXPECT_STREQ(quoted->records[0].footprint, "SO\"8");
    // A row left out does not stretch the list's extents (R1 at 603 mm above).
    auto shifted = Read(cases[5].text);
    EXPECT_NEAR(shifted->boundsMaxX, 2, 1e-9);
    EXPECT_NEAR(shifted->boundsMaxY, 1, 1e-9);
    // Line breaks inside a field are blanks in the record's texts, shown on one line.
    auto lines = Read(cases[10].text);
    ASSERT_EQ(lines->records.size(), 4u);
    EXPECT_STREQ(lines->records[0].comment, "10k 1%");
    EXPECT_STREQ(lines->records[2].comment, "1u  # 16V, X7R");
    auto tabs = Read(cases[0].text);
    ASSERT_EQ(tabs->records.size(), 2u);
    EXPECT_STREQ(tabs->records[0].comment, "10k, 1%");
    EXPECT_STREQ(tabs->records[0].footprint, "0603");
}

// Lists as the common CAD tools write them, each read in the units it states (a units line, a
// unit in a length column's name, a value's own unit word) or else in the units asked for, which
// the reader then notes. The expected values are the file's numbers in those units.
TEST(ComponentListFile, ListsReadInTheUnitsTheyState) {
    struct Case {
        const char* tool;
        std::string text;
        int32_t units;     // asked for
        double midX, midY; // inch, Y as stored (sign inverted)
        bool assumed;
    } cases[] = {
        {"KiCad .pos in mm",
         "### Module positions ###\n## Unit = mm, Angle = deg.\n## Side : F.Cu\n"
         "# Ref    Val       Package      PosX       PosY        Rot     Side\n"
         "C1       100u      C_0805    25.4000   -50.8000       90.0    F.Cu\n## End\n",
         1, 1.0, 2.0, false},
        {"KiCad .pos in inches",
         "### Module positions ###\n## Unit = inches, Angle = deg.\n## Side : F.Cu\n"
         "# Ref    Val       Package      PosX       PosY        Rot     Side\n"
         "C1       100u      C_0805     1.0000    -2.0000       90.0    F.Cu\n## End\n",
         2, 1.0, 2.0, false},
        {"KiCad CSV, mm asked",
         "Ref,Val,Package,PosX,PosY,Rot,Side\n\"C1\",\"100u\",\"C_0805\",25.4,-50.8,90,top\n", 2, 1.0, 2.0,
         true},
        {"KiCad CSV, inch asked",
         "Ref,Val,Package,PosX,PosY,Rot,Side\n\"C1\",\"100u\",\"C_0805\",1,-2,90,top\n", 0, 1.0, 2.0, true},
        // "Comment" holds "mm": after the coordinate columns it must not turn a mil list to mm.
        {"Altium, mil line and columns, Comment last",
         "Units used: mil\n"
         "\"Designator\",\"Footprint\",\"Center-X(mil)\",\"Center-Y(mil)\",\"Layer\",\"Rotation\","
         "\"Comment\"\n"
         "\"R1\",\"0603\",\"1000\",\"-2000\",\"T\",\"90\",\"10k\"\n",
         2, 1.0, 2.0, false},
        {"Altium, mil line, Comment last",
         "Units used: mil\n\"Designator\",\"Footprint\",\"Mid X\",\"Mid "
         "Y\",\"Layer\",\"Rotation\",\"Comment\"\n"
         "\"R1\",\"0603\",\"1000\",\"-2000\",\"T\",\"90\",\"10k\"\n",
         2, 1.0, 2.0, false},
        {"Altium, values with their unit",
         "\"Designator\",\"Footprint\",\"Mid X\",\"Mid Y\",\"Layer\",\"Rotation\",\"Comment\"\n"
         "\"R1\",\"0603\",\"25.4mm\",\"-50.8mm\",\"T\",\"90\",\"10k\"\n",
         1, 1.0, 2.0, false},
        {"a value's unit before the mil line's",
         "Units used: mil\nDesignator,Footprint,Mid X,Mid Y,Layer,Rotation\n"
         "R1,0603,25.4mm,1000,T,90\n",
         2, 1.0, -1.0, false},
        {"JLC template", "Designator,Mid X(mm),Mid Y(mm),Layer,Rotation\nR1,25.4,50.8,top,90\n", 1, 1.0, -2.0,
         false},
        {"JLC template with Comment",
         "Designator,Comment,Footprint,Mid X(mm),Mid Y(mm),Layer,Rotation\nR1,10k,0603,25.4,50.8,bottom,90\n",
         0, 1.0, -2.0, false},
        {"unit in square brackets", "Designator,Mid X [mil],Mid Y [mil],Layer,Rotation\nR1,1000,2000,top,0\n",
         2, 1.0, -2.0, false},
        // Newer Altium exports and spreadsheet saves put the unit in the cell after the label.
        {"Altium CSV, unit in the next cell",
         "Altium Designer Pick and Place Locations\nC:\\Board.PcbDoc\nDate:,17.12.2026\nUnits used:,mm\n\n"
         "Designator,Footprint,Mid X,Mid "
         "Y,Layer,Rotation,Comment\n\"R1\",\"0603\",\"25.4\",\"-50.8\",\"T\",\"90\","
         "\"10k\"\n",
         1, 1.0, 2.0, false},
        {"Altium CSV, mil in the next quoted cell",
         "\"Units:\",\"mil\",,,\nDesignator,Footprint,Mid X,Mid Y,Layer,Rotation\nR1,0603,1000,-2000,T,90\n",
         2, 1.0, 2.0, false},
        {"a units line in the singular",
         "Unit: mm\nDesignator,Mid X,Mid Y,Layer,Rotation\nR1,25.4,-50.8,T,90\n", 1, 1.0, 2.0, false},
        {"a units line with an equals sign",
         "Units = mil\nDesignator,Mid X,Mid Y,Layer,Rotation\nR1,1000,-2000,T,90\n", 2, 1.0, 2.0, false},
        {"a units line spelled out",
         "Units used: Millimeters\nDesignator,Mid X,Mid Y,Layer,Rotation\nR1,25.4,-50.8,T,90\n", 1, 1.0, 2.0,
         false},
        {"Allegro, UUNITS line",
         "UUNITS = MILS\nREFDES,SYM_X,SYM_Y,SYM_ROTATE,SYM_MIRROR\nR1,1000,2000,90,NO\n", 2, 1.0, -2.0,
         false},
        {"Allegro, UUNITS in mm",
         "UUNITS = MILLIMETERS\nREFDES,SYM_X,SYM_Y,SYM_ROTATE,SYM_MIRROR\nR1,25.4,50.8,90,NO\n", 1, 1.0, -2.0,
         false},
    };
    for (const Case& c : cases) {
        auto r = Read(c.text, c.units);
        ASSERT_TRUE(r->IsValid()) << c.tool << ": " << r->refusal;
        ASSERT_EQ(r->records.size(), 1u) << c.tool;
        EXPECT_TRUE(r->warnings.empty()) << c.tool << ": " << r->warnings.front();
        EXPECT_NEAR(r->records[0].midX, c.midX, 1e-9) << c.tool;
        EXPECT_NEAR(r->records[0].midY, c.midY, 1e-9) << c.tool;
        EXPECT_EQ(r->unitsAssumed, c.assumed) << c.tool;
        EXPECT_EQ(r->AssumedUnitsText().empty(), !c.assumed) << c.tool;
    }
    // The note names the units the lengths were read in.
    EXPECT_EQ(Read(cases[3].text, 0)->AssumedUnitsText(),
              "The list states no units: its lengths were read in inch.");
    EXPECT_EQ(Read(cases[3].text, 1)->AssumedUnitsText(),
              "The list states no units: its lengths were read in mil.");
}

TEST(ComponentListFile, LayersMirrorsAndCaps) {
    auto r = Read("Designator,Footprint,Mid X,Mid Y,Layer,Rotation\n"
                  "R1,0603,1in,2in,Top,0\nR2,0603,1in,2in,front,0\nR3,0603,1in,2in,T,0\n"
                  "R4,0603,1in,2in,Bottom,0\nR5,0603,1in,2in,Inner,0\n",
                  -1, 3);
    ASSERT_TRUE(r->IsValid());
    const char layers[] = {'T', 'T', 'T', 'B', 'T'};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(r->records[i].layer, layers[i]) << i;
    EXPECT_DOUBLE_EQ(r->records[0].midX, -1.0); // mirrored in X
    EXPECT_DOUBLE_EQ(r->records[0].midY, 2.0);  // mirrored in Y, then inverted

    // Overlong values are refused line by line with a warning naming the column, never cut; a
    // long line is read whole, and a long field in a column that is not read does not matter.
    const std::string longName(40, 'R'), longField(300, 'x'), longLine(3000, 'y');
    const std::string footprint63(63, 'F'), footprint64(64, 'F'), description(3000, 'd');
    auto capped =
        Read("Designator,Footprint,Mid X,Mid Y,Rotation,Description\n" + longName + ",0603,1,2,0\nR2," +
             longField + ",1,2,0\n" + longLine + "\nR3,0603,1,2,0\nR4," + footprint63 + ",1,2,0\nR5," +
             footprint64 + ",1,2,0\nR6,0603,1,2,0," + description + "\n");
    ASSERT_TRUE(capped->IsValid());
    ASSERT_EQ(capped->records.size(), 3u);
    EXPECT_STREQ(capped->records[0].designator, "R3");
    EXPECT_EQ(capped->records[1].footprint, footprint63);
    EXPECT_STREQ(capped->records[2].designator, "R6");
    const std::vector<std::string> warnings = {
        "line 2: the Designator field is longer than 31 characters (line skipped)",
        "line 3: the Footprint field is longer than 63 characters (line skipped)",
        "line 4: the Designator field is longer than 31 characters (line skipped)",
        "line 7: the Footprint field is longer than 63 characters (line skipped)",
    };
    EXPECT_EQ(capped->warnings, warnings);
    EXPECT_TRUE(capped->incompleteRows.empty());
}

// A row that ends early or leaves a designator, X, Y or rotation empty is never read as zero
// without a word: each such field gives a warning naming the line and the column, and the row is
// listed so that the import sets its part as disabled. A row without a designator is left out.
TEST(ComponentListFile, IncompleteRowsAreWarnedAndListed) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> designators; // records read, in order
        std::vector<int32_t> incomplete;      // their rows
        std::vector<std::string> warnings;
    } cases[] = {
        {"delimited",
         "Designator,Footprint,Mid X,Mid Y,Layer,Rotation\n"
         "R1,0603,1mm,2mm,T,90\n"
         "R2,0603,12.5mm,5.0mm,B\n"
         "R3,0603,,7mm,T,0\n"
         "R4,0603,abc,7mm,T,0\n"
         ",0603,1mm,1mm,T,0\n"
         "R5\n"
         ",,,,,\n"
         "R6,\"0603\",\"1mm\",\" \",T,\"\"\n",
         {"R1", "R2", "R3", "R4", "R5", "R6"},
         {1, 2, 3, 4, 5},
         {"line 3: the row ends before the Rotation column", "line 4: the Mid X field is empty",
          "line 5: the Mid X field \"abc\" is not a number",
          "line 6: the Designator field is empty (line skipped)",
          "line 7: the row ends before the Mid X column", "line 7: the row ends before the Mid Y column",
          "line 7: the row ends before the Rotation column", "line 9: the Mid Y field is empty",
          "line 9: the Rotation field is empty"}},
        // The brief common form: no footprint column, the side before the rotation.
        {"five columns",
         "Designator,X,Y,Side,Rotation\nR1,12.5mm,5.0mm,T,90\nR2,12.5mm,5.0mm,B\nR3,,7mm,T,0\n",
         {"R1", "R2", "R3"},
         {1, 2},
         {"line 3: the row ends before the Rotation column", "line 4: the X field is empty"}},
        // A size the row does not need but gives as no length: its part is not placed unasked.
        {"sizes",
         "Designator,Mid X,Mid Y,Rotation,SizeX,SizeY\nR1,1,2,0,0.1,0.05\nR2,1,2,0,abc,0.05\n"
         "R3,1,2,0,0.1,\n",
         {"R1", "R2", "R3"},
         {1},
         {"line 3: the SizeX field \"abc\" is not a number"}},
        // Positions taken from the ref columns are required there.
        {"ref columns",
         "Designator,Footprint,Ref X,Ref Y,Rotation\nR1,0603,1,2,0\nR2,0603,1,,0\n",
         {"R1", "R2"},
         {1},
         {"line 3: the Ref Y field is empty"}},
        {"report",
         "Designator Footprint          Mid X         Mid Y TB      Rotation Comment   \n"
         "R1         0805           2.0mil        3.0mil  T        180.00 1K\n"
         "R2         0805           2.0mil        3.0mil  T\n",
         {"R1", "R2"},
         {1},
         {"line 3: the row has no value in the Rotation column"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Read(c.text);
        ASSERT_TRUE(r->IsValid()) << r->refusal;
        std::vector<std::string> designators;
        for (const ComponentRecord& rec : r->records)
            designators.emplace_back(rec.designator);
        EXPECT_EQ(designators, c.designators);
        EXPECT_EQ(r->incompleteRows, c.incomplete);
        EXPECT_EQ(r->warnings, c.warnings);
    }
    // A row without rotation is not read as turned by 0 and placed: it is listed, not guessed.
    auto r = Read("Designator,Mid X,Mid Y,Layer,Rotation\nR1,1mm,2mm,T,90\nR2,12.5mm,5.0mm,B\n");
    ASSERT_TRUE(r->IsValid());
    EXPECT_EQ(r->incompleteRows, std::vector<int32_t>{1});
    // A re-read starts afresh.
    ASSERT_TRUE(ReadComponentListBytes(*r, "Designator,Mid X,Mid Y,Layer,Rotation\nR1,1mm,2mm,T,90\n"));
    EXPECT_TRUE(r->incompleteRows.empty());
    EXPECT_TRUE(r->warnings.empty());
}

// A row too long to be one is left out with a warning; the longest row is read. A quote that no
// later line closes ends with its line, says so, and the rows after it are read.
TEST(ComponentListFile, LongRowsAndOpenQuotesAreNamed) {
    const std::string header = "Designator,Comment,Mid X,Mid Y,Rotation,Description\n";
    const std::string row = "R1,10k,1,2,0,";
    auto r = Read(header + row + std::string(kMaxListLineLength - row.size(), 'd') + "\nR2," +
                  std::string(kMaxListLineLength, 'c') + ",1,2,0\nR3,1k,3,4,90\n");
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ASSERT_EQ(r->records.size(), 2u);
    EXPECT_STREQ(r->records[1].designator, "R3");
    EXPECT_EQ(r->warnings,
              std::vector<std::string>{"line 3: the line is longer than 65,536 characters (line skipped)"});

    auto open = Read(header + "R1,\"10k,1,2,0\nR2,1k,3,4,90\nR3,1k,5,6,0,\"\"x\"\"\n");
    ASSERT_TRUE(open->IsValid()) << open->refusal;
    ASSERT_EQ(open->records.size(), 3u);
    EXPECT_STREQ(open->records[0].comment, "10k,1,2,0");
    EXPECT_STREQ(open->records[1].designator, "R2");
    EXPECT_STREQ(open->records[2].comment, "1k");
    EXPECT_DOUBLE_EQ(open->records[2].midX, 5 / 25.4);
    EXPECT_EQ(open->incompleteRows, std::vector<int32_t>{0});
    EXPECT_EQ(open->warnings, (std::vector<std::string>{
                                  "line 2: the quote that opens the Comment field is not closed",
                                  "line 2: the row ends before the Mid X column",
                                  "line 2: the row ends before the Mid Y column",
                                  "line 2: the row ends before the Rotation column",
                              }));
}

// Lines end at CR LF, CR or LF wherever they fall in the text, also where a CR LF pair is split
// across the blocks the text is scanned in; the count of lines is bounded.
TEST(ComponentListFile, LineBreaksAnywhereAndLineLimit) {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        for (size_t pad = 0; pad <= 127; ++pad) {
            const std::string comment(pad, 'c');
            // Header, R1, an empty line, R2 and R3, which lacks its rotation (line 5).
            const std::string text = "Designator,Value,Mid X,Mid Y,Rotation" + eol + "R1," + comment +
                                     ",1,2,90" + eol + eol + "R2," + comment + ",3,4,180" + eol + "R3," +
                                     comment + ",5,6" + (pad % 2 == 0 ? eol : "");
            auto r = Read(text, 0);
            ASSERT_TRUE(r->IsValid()) << r->refusal << " pad " << pad;
            ASSERT_EQ(r->records.size(), 3u) << "pad " << pad;
            EXPECT_STREQ(r->records[1].designator, "R2");
            EXPECT_EQ(r->records[1].comment, comment);
            EXPECT_DOUBLE_EQ(r->records[1].midX, 3);
            EXPECT_DOUBLE_EQ(r->records[1].rotation, 180);
            EXPECT_EQ(r->warnings,
                      std::vector<std::string>{"line 5: the row ends before the Rotation column"})
                << "pad " << pad;
        }
    }
    // The limit counts parts: the header, a units line and blank lines above or among the rows are
    // not counted, and the last row may lack its line break.
    const auto lines = [](size_t parts, const std::string& above, const std::string& between) {
        std::string text = above + "Designator,Mid X,Mid Y,Rotation\n";
        for (size_t i = 1; i <= parts; ++i)
            text += (i == parts / 2 ? between : "") + "R" + std::to_string(i) + ",1,2,0" +
                    (i < parts ? "\n" : "");
        return text;
    };
    const struct {
        std::string text;
        size_t parts; // 0: refused
    } limits[] = {
        {lines(kMaxListLines, "", ""), size_t(kMaxListLines)},
        {lines(kMaxListLines, "Units used: mm\n\n", "\n\n"), size_t(kMaxListLines)},
        {lines(kMaxListLines + 1, "", ""), 0},
        {lines(kMaxListLines + 1, "Units used: mm\n", "\n"), 0},
    };
    for (const auto& limit : limits) {
        auto r = Read(limit.text);
        if (limit.parts > 0) {
            EXPECT_TRUE(r->IsValid()) << r->refusal;
            EXPECT_EQ(r->records.size(), limit.parts);
        } else {
            EXPECT_FALSE(r->IsValid());
            EXPECT_EQ(r->refusal, "the file has more than 100,000 parts");
        }
    }
    // The limit counts rows: cells holding line breaks make more lines than rows.
    std::string wrapped = "Designator,Comment,Mid X,Mid Y,Rotation\n";
    for (int32_t i = 0; i < 40000; ++i)
        wrapped += "R" + std::to_string(i) + ",\"10k\n1%\n0603\",1,2,0\n";
    auto rows = Read(wrapped);
    EXPECT_TRUE(rows->IsValid()) << rows->refusal;
    EXPECT_EQ(rows->records.size(), 40000u);
    EXPECT_TRUE(rows->warnings.empty());
    // Nearly as many rows as a list may have, each with one line break inside quotes: twice as many
    // lines, and quotes whose count before a line runs on over the blocks the text is scanned in.
    std::string broken = "Designator,Comment,Mid X,Mid Y,Rotation\n";
    for (int32_t i = 0; i < 99000; ++i)
        broken += "R" + std::to_string(i) + ",\"100nF X7R\n16V\",1,2,0\n";
    auto many = Read(broken);
    ASSERT_TRUE(many->IsValid()) << many->refusal;
    ASSERT_EQ(many->records.size(), 99000u);
    EXPECT_STREQ(many->records[98999].designator, "R98999");
    EXPECT_STREQ(many->records[98999].comment, "100nF X7R 16V");
}

// Lists saved in the Windows code page group thousands by its no-break space (0xA0) and
// apostrophe (0x92).
TEST(ComponentListFile, EightBitListsGroupThousands) {
    for (const std::string& mark : {"\xA0"s, "\x92"s}) {
        auto r = Read("Designator;Center-X(mil);Center-Y(mil);Rotation\nR1;1" + mark + "000,00;2" + mark +
                      "500,50;90\n");
        ASSERT_TRUE(r->IsValid()) << r->refusal;
        ASSERT_EQ(r->records.size(), 1u);
        EXPECT_NEAR(r->records[0].midX, 1.0, 1e-12);
        EXPECT_NEAR(r->records[0].midY, -2.5005, 1e-12);
        EXPECT_TRUE(r->warnings.empty());
    }
}

// Every side word the reader knows is read as its side, in any letter case.
TEST(ComponentListFile, SideWordsReadAsTheirSides) {
    const std::pair<const char*, char> words[] = {
        {"T", 'T'},
        {"Top", 'T'},
        {"TopLayer", 'T'},
        {"Top Layer", 'T'},
        {"Top Side", 'T'},
        {"TopSide", 'T'},
        {"F", 'T'},
        {"F.Cu", 'T'},
        {"Front", 'T'},
        {"Component", 'T'},
        {"Component Side", 'T'},
        {"B", 'B'},
        {"Bottom", 'B'},
        {"BottomLayer", 'B'},
        {"Bottom Layer", 'B'},
        {"Bottom Side", 'B'},
        {"BottomSide", 'B'},
        {"Bot", 'B'},
        {"B.Cu", 'B'},
        {"Back", 'B'},
        {"Solder", 'B'},
        {"Solder Side", 'B'},
    };
    std::string text = "Designator,Mid X,Mid Y,Rotation,Side\n";
    for (const auto& [word, side] : words) {
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return char(std::tolower(c)); });
        text += "R1,1,2,0," + std::string(word) + "\nR2,1,2,0," + lower + "\n";
    }
    auto r = Read(text);
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ASSERT_EQ(r->records.size(), 2 * std::size(words));
    EXPECT_TRUE(r->incompleteRows.empty());
    for (size_t i = 0; i < r->records.size(); ++i)
        EXPECT_EQ(r->records[i].layer, words[i / 2].second) << words[i / 2].first;
}

// A quote that no line closes within the most a row may have ends with its line, though a quote
// 70 KB later closes it: the rows between are read.
TEST(ComponentListFile, OpenQuoteClosedFarLaterKeepsTheRowsBetween) {
    std::string text = "Designator,Comment,Mid X,Mid Y,Rotation,Description\nR0,\"10k,1,2,0\n";
    const int32_t rows = 1000;
    for (int32_t i = 1; i <= rows; ++i)
        text += "R" + std::to_string(i) + ",1k," + std::to_string(i) + ",2,90," + std::string(60, 'd') + "\n";
    text += "R" + std::to_string(rows + 1) + ",1k,1,2,0,x\"\n";
    auto r = Read(text, 0);
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ASSERT_EQ(r->records.size(), size_t(rows) + 2);
    for (int32_t i = 1; i <= rows; ++i) {
        ASSERT_EQ(r->records[size_t(i)].designator, "R" + std::to_string(i));
        EXPECT_DOUBLE_EQ(r->records[size_t(i)].midX, i);
    }
    EXPECT_EQ(r->incompleteRows, std::vector<int32_t>{0});
}

// A line left out after some of its fields were stored leaves nothing in the record read next,
// also where that record begins a new block of the list's memory.
TEST(ComponentListFile, LeftOutLinesLeaveNoValues) {
    std::string text = "Mid X,Mid Y,Rotation,Footprint,Designator,Value\n";
    std::vector<std::string> designators;
    std::vector<int32_t> incomplete;
    for (int32_t i = 0; i < 300; ++i) {
        const std::string name = "R" + std::to_string(i);
        if (i % 10 == 3) {
            text += "1,2,90,0603," + std::string(40, 'L') + ",c\n"; // left out
        } else if (i % 10 == 4) {
            text += ",,,," + name + "\n";
            incomplete.push_back(int32_t(designators.size()));
            designators.push_back(name);
        } else {
            text += "1,2,90,0603," + name + ",c\n";
            designators.push_back(name);
        }
    }
    auto r = Read(text, 0);
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ASSERT_EQ(r->records.size(), designators.size());
    EXPECT_EQ(r->incompleteRows, incomplete);
    for (size_t i = 0; i < r->records.size(); ++i) {
        const ComponentRecord& c = r->records[i];
        EXPECT_EQ(c.row, int32_t(i));
        EXPECT_EQ(c.designator, designators[i]);
        const bool empty = std::find(incomplete.begin(), incomplete.end(), int32_t(i)) != incomplete.end();
        EXPECT_EQ(c.midX, empty ? 0 : 1) << i;
        EXPECT_EQ(c.rotation, empty ? 0 : 90) << i;
        EXPECT_STREQ(c.footprint, empty ? "" : "0603") << i;
        EXPECT_STREQ(c.comment, empty ? "" : "c") << i;
    }
}

TEST(ComponentListFile, SectionedLayout) {
    auto r = Read("P UNITS CUST0\n"
                  "COMPONENT DEFINITIONS COMPONENT SIDE\n950 NR5 P0603 G10k I3\n"
                  "C END\n"
                  "PCB \"COMPONENT SIDE\"\n941 I3 X1000 Y2000 A90\nENDPCB \"COMPONENT SIDE\"\n");
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    const ComponentRecord& c = r->records[0];
    EXPECT_STREQ(c.designator, "R5");
    EXPECT_STREQ(c.footprint, "0603");
    EXPECT_STREQ(c.comment, "10k");
    EXPECT_DOUBLE_EQ(c.midX, 1000);
    EXPECT_DOUBLE_EQ(c.midY, -2000);
    EXPECT_DOUBLE_EQ(c.rotation, 90);
    EXPECT_EQ(c.layer, 'T');

    auto si = Read("P UNITS SI\nCOMPONENT DEFINITIONS SOLDER SIDE\n950 NR5 P0603 G10k I3\nC\n"
                   "PCB \"SOLDER SIDE\"\n941 I3 X500 Y0 A1.5708\nENDPCB \"SOLDER SIDE\"\n");
    ASSERT_TRUE(si->IsValid()) << si->refusal;
    EXPECT_NEAR(si->records[0].rotation, 90.0002, 1e-4);
    EXPECT_NEAR(si->records[0].midX, 19.685, 1e-3);
    EXPECT_EQ(si->records[0].layer, 'B');
}

// Reports with right-aligned numbers under left-placed header words: each value is the whole
// token, not the characters under the header word.
TEST(ComponentListFile, FixedColumnTakesWholeTokens) {
    auto r = Read("Designator Footprint          Mid X         Mid Y TB      Rotation Comment   \n"
                  "\n"
                  "HEAD       KEY-98KSC   -1968.504mil  -4133.858mil  T          0.00           \n"
                  "R260       0805_REFL    2874.992mil   2105.008mil  B        180.00 1K 1%     \n");
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ASSERT_EQ(r->records.size(), 2u);
    EXPECT_DOUBLE_EQ(r->records[0].midX, -1.968504);
    EXPECT_DOUBLE_EQ(r->records[0].midY, 4.133858);
    EXPECT_STREQ(r->records[0].comment, "");
    EXPECT_DOUBLE_EQ(r->records[1].rotation, 180);
    EXPECT_STREQ(r->records[1].comment, "1K 1%");
    EXPECT_EQ(r->records[1].layer, 'B');
}

// A report may name its position columns X and Y: standing as words of their own they name the
// columns (inside other words they do not).
TEST(ComponentListFile, ReportColumnsNamedXAndY) {
    auto r = Read("Part     Value          Package    X        Y        Angle  Side\n"
                  "C1       100nF 16V      C0805      25.40    50.80    90     top\n"
                  "R1       10k            R0603      12.70    25.40    180    bottom\n",
                  2);
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    ExpectParts(*r, {{"C1", 1.0, -2.0, 90, 'T'}, {"R1", 0.5, -1.0, 180, 'B'}});
    EXPECT_STREQ(r->records[0].comment, "100nF 16V");
    // "Max" and "Yield" name no position: the refusal names them.
    EXPECT_EQ(Read("Part Value Package Max Yield Angle Side\nC1 100nF C0805 25.4 50.8 90 top\n")->refusal,
              "no X and Y columns; the header's cells \"Max\" and \"Yield\" are not known");
}

// Allegro's placement reports name their columns SYM_X, SYM_Y and SYM_ROTATE and give the side
// as SYM_MIRROR: a mirrored part sits on the bottom.
TEST(ComponentListFile, AllegroMirroredPartsAreOnTheBottom) {
    const char* texts[] = {
        "UUNITS = MILS\nREFDES,COMP_DEVICE_TYPE,SYM_X,SYM_Y,SYM_ROTATE,SYM_MIRROR\n"
        "C1,CAP_0402,1000.00,2000.00,90.000,NO\nR1,RES_0603,500.00,1000.00,180.000,YES\n",
        "UUNITS = MILS\nREFDES     SYM_X      SYM_Y      SYM_ROTATE  SYM_MIRROR  COMP_DEVICE_TYPE\n"
        "C1         1000.00    2000.00    90.000      NO          CAP_0402\n"
        "R1          500.00    1000.00   180.000      YES         RES_0603\n",
    };
    for (const char* text : texts) {
        auto r = Read(text, 2);
        ASSERT_TRUE(r->IsValid()) << r->refusal;
        EXPECT_FALSE(r->unitsAssumed);
        ExpectParts(*r, {{"C1", 1.0, -2.0, 90, 'T'}, {"R1", 0.5, -1.0, 180, 'B'}});
    }
}

// A report row with a value of two words and an empty value has one token per column, but not
// each under its own column: the values are taken by where they stand, the empty value before
// the two words or after them.
TEST(ComponentListFile, ReportValuesTakenWhereTheyStand) {
    auto r =
        Read("Units used: mm\n"
             "Designator Comment       Layer       Footprint Center-X(mm) Center-Y(mm) Rotation Description\n"
             "C1         100nF         TopLayer    0402      25.4000      50.8000      90       Capacitor\n"
             "R1         10k 1%        BottomLayer 0603      12.7000      25.4000      270\n"
             "R2                       BottomLayer 0603      50.8000      25.4000      180      Chip R\n");
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
    ExpectParts(*r, {{"C1", 1.0, -2.0, 90, 'T'}, {"R1", 0.5, -1.0, 270, 'B'}, {"R2", 2.0, -1.0, 180, 'B'}});
    EXPECT_STREQ(r->records[1].comment, "10k 1%");
    EXPECT_STREQ(r->records[1].footprint, "0603");
}

TEST(ComponentListFile, CorpusLoadsOrIsRefused) {
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus";
    struct Case {
        const char* file;
        int32_t records; // -1: refused
    } cases[] = {
        {"gerbv/pick-and-place/LED.xy", 46},
        {"gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv", 282},
        {"gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.txt", 282},
        {"lumenpnp/mobo/mobo-top_pos.csv", 71},
        {"lumenpnp/ringLight/ringLight-bottom_pos.csv", 1},
        {"lumenpnp/ringLight/ringLight-top_pos.csv", 9},
        {"lumenpnp/ringLight/ringLight_cpl_jlc.csv", 9},
        {"openpnp/altium-example.csv", 29},
        {"openpnp/kicad-example-F.Cu.pos", 95},
        {"openpnp/EAT001.mnb", -1},
        {"openpnp/EAT001.mnt", -1},
        {"openpnp/demo-board-v2/Demo_Board_v2.mnb", -1},
        {"openpnp/demo-board-v2/Demo_Board_v2.mnt", -1},
        {"openpnp/mountsmd_whole_numbers.mnt", -1},
    };
    for (const Case& c : cases) {
        auto r = LoadFile(Corpus(c.file));
        if (c.records < 0) {
            EXPECT_FALSE(r->IsValid()) << c.file;
            EXPECT_FALSE(r->refusal.empty()) << c.file;
        } else {
            EXPECT_TRUE(r->IsValid()) << c.file << ": " << r->refusal;
            EXPECT_EQ(int32_t(r->records.size()), c.records) << c.file;
            // Every part has a place: no list leaves its parts on the board origin.
            for (const ComponentRecord& rec : r->records)
                EXPECT_FALSE(rec.midX == 0 && rec.midY == 0 && rec.refX != 0)
                    << c.file << " " << rec.designator;
        }
        std::string name = c.file;
        std::replace(name.begin(), name.end(), '/', '_');
        ExpectGoldenFile(Dump(*r), std::string(VK_TEST_DATA_DIR) + "/pnp/" + name + ".dump");
    }
}

namespace {

// Python's reading of a delimited file: the header and the rows, fields split at tabs.
std::vector<std::vector<std::string>> PythonRows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadWholeFile(std::string(VK_TEST_DATA_DIR) + "/pnp/" + name + ".pyrows"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t s = 0;
        for (;;) {
            const size_t t = line.find('\t', s);
            fields.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
            if (t == std::string::npos)
                break;
            s = t + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// A length as the file writes it, in inch: a number with an optional mil or mm suffix.
double Inch(const std::string& text, double unitsPerInch) {
    size_t used = 0;
    const double v = std::stod(text, &used);
    const std::string suffix = text.substr(used);
    if (suffix == "mil")
        return v / 1000.0;
    if (suffix == "mm")
        return v / 25.4;
    return v / unitsPerInch;
}

} // namespace

// The delimited files read as Python's csv module reads them; the columns are named here by hand.
TEST(ComponentListFile, DelimitedFilesMatchPythonCsv) {
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus";
    struct Case {
        std::string path, rows;
        const char *designator, *footprint, *comment, *x, *y, *rotation, *layer;
        double unitsPerInch;
    } cases[] = {
        {Corpus("gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv"),
         "gerbv_protel-pnp_Pick_Place_for_SE_SG_IF_V2.csv", "Designator", "Footprint", "Comment", "Mid X",
         "Mid Y", "Rotation", "Layer", 25.4},
        {Corpus("openpnp/altium-example.csv"), "openpnp_altium-example.csv", "Designator", "Footprint",
         "Comment", "Mid X", "Mid Y", "Rotation", "Layer", 25.4},
        {Corpus("lumenpnp/mobo/mobo-top_pos.csv"), "lumenpnp_mobo_mobo-top_pos.csv", "Ref", "Package", "Val",
         "PosX", "PosY", "Rot", "Side", 25.4},
        {Corpus("lumenpnp/ringLight/ringLight-top_pos.csv"), "lumenpnp_ringLight_ringLight-top_pos.csv",
         "Ref", "Package", "Val", "PosX", "PosY", "Rot", "Side", 25.4},
        {Corpus("lumenpnp/ringLight/ringLight-bottom_pos.csv"), "lumenpnp_ringLight_ringLight-bottom_pos.csv",
         "Ref", "Package", "Val", "PosX", "PosY", "Rot", "Side", 25.4},
        {Corpus("lumenpnp/ringLight/ringLight_cpl_jlc.csv"), "lumenpnp_ringLight_ringLight_cpl_jlc.csv",
         "Designator", nullptr, nullptr, "Mid X", "Mid Y", "Rotation", "Layer", 25.4},
        {Corpus("gerbv/pick-and-place/LED.xy"), "gerbv_pick-and-place_LED.xy", "RefDes", nullptr, "Value",
         "X", "Y", "rotation", "top/bottom", 1000.0},
        {std::string(VK_SOURCE_DIR) + "/data/demo/Demo-pnp.csv", "demo_Demo-pnp.csv", "Designator",
         "Footprint", "Comment", "Center-X(mm)", "Center-Y(mm)", "Rotation", "Layer", 25.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const auto rows = PythonRows(c.rows);
        ASSERT_GE(rows.size(), 2u);
        const auto column = [&](const char* name) -> int {
            if (name == nullptr)
                return -1;
            const auto it = std::find(rows[0].begin(), rows[0].end(), name);
            return it == rows[0].end() ? -2 : int(it - rows[0].begin());
        };
        const int d = column(c.designator), f = column(c.footprint), m = column(c.comment), x = column(c.x),
                  y = column(c.y), a = column(c.rotation), l = column(c.layer);
        ASSERT_TRUE(d >= 0 && f >= -1 && m >= -1 && x >= 0 && y >= 0 && a >= 0 && l >= 0);
        auto r = LoadFile(c.path);
        ASSERT_TRUE(r->IsValid()) << r->refusal;
        ASSERT_EQ(r->records.size(), rows.size() - 1);
        for (size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string>& row = rows[i];
            const ComponentRecord& rec = r->records[i - 1];
            std::string upper = row[size_t(d)];
            for (char& ch : upper)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(rec.designator, upper);
            if (f >= 0) {
                EXPECT_EQ(rec.footprint, row[size_t(f)]);
            }
            if (m >= 0) {
                EXPECT_EQ(rec.comment, row[size_t(m)]);
            }
            EXPECT_NEAR(rec.midX, Inch(row[size_t(x)], c.unitsPerInch), 1e-9) << rec.designator;
            EXPECT_NEAR(rec.midY, -Inch(row[size_t(y)], c.unitsPerInch), 1e-9) << rec.designator;
            EXPECT_DOUBLE_EQ(rec.rotation, std::stod(row[size_t(a)])) << rec.designator;
            const char side = char(std::toupper(static_cast<unsigned char>(row[size_t(l)][0])));
            EXPECT_EQ(rec.layer, side == 'B' ? 'B' : 'T') << rec.designator;
        }
    }
}

// Protel's text report and its CSV of the same board give the same parts.
TEST(ComponentListFile, ProtelTextEqualsItsCsv) {
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus";
    auto csv = LoadFile(Corpus("gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv"));
    auto txt = LoadFile(Corpus("gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.txt"));
    ASSERT_TRUE(csv->IsValid() && txt->IsValid());
    ASSERT_EQ(csv->records.size(), txt->records.size());
    const double mm = 0.001 / 25.4;
    for (size_t i = 0; i < csv->records.size(); ++i) {
        const ComponentRecord &a = csv->records[i], &b = txt->records[i];
        EXPECT_STREQ(a.designator, b.designator) << i;
        EXPECT_STREQ(a.footprint, b.footprint) << a.designator;
        EXPECT_STREQ(a.comment, b.comment) << a.designator;
        EXPECT_NEAR(a.midX, b.midX, mm) << a.designator;
        EXPECT_NEAR(a.midY, b.midY, mm) << a.designator;
        EXPECT_DOUBLE_EQ(a.rotation, b.rotation) << a.designator;
        EXPECT_EQ(a.layer, b.layer) << a.designator;
    }
}

// Rows worked by hand from the KiCad .pos report (mm, Y up) and the gEDA PcbXY list (mils).
TEST(ComponentListFile, KicadPosAndGedaRowsByHand) {
    if (!HaveCorpus())
        GTEST_SKIP() << "no corpus";
    struct Row {
        const char* file;
        const char *designator, *footprint, *comment;
        double x, y, rotation; // inch, Y as stored (inverted)
        char layer;
    } rows[] = {
        // C1  100u  Capacitors_SMD:c  128.9050  -52.0700  0.0  F.Cu
        {"openpnp/kicad-example-F.Cu.pos", "C1", "Capacitors_SMD:c", "100u", 5.075, 2.05, 0, 'T'},
        // C2  100u  Capacitors_SMD:c  93.3450  -77.4700  180.0  F.Cu
        {"openpnp/kicad-example-F.Cu.pos", "C2", "Capacitors_SMD:c", "100u", 3.675, 3.05, 180, 'T'},
        // U7  AP1117/3.3  bumps:SOT-223-3  125.7300  -33.0200  270.0  F.Cu
        {"openpnp/kicad-example-F.Cu.pos", "U7", "bumps:SOT-223-3", "AP1117/3.3", 4.95, 1.3, 270, 'T'},
        // J2,"3 TERM BLOCK","DK ED1602-ND",1501.00,375.00,180,top
        {"gerbv/pick-and-place/LED.xy", "J2", "", "DK ED1602-ND", 1.501, -0.375, 180, 'T'},
        // U6,"RS422 Transciever","LTC490",855.00,2555.00,270,top
        {"gerbv/pick-and-place/LED.xy", "U6", "", "LTC490", 0.855, -2.555, 270, 'T'},
        // R12,"R 0.5W","(unknown)",1035.00,965.00,90,top
        {"gerbv/pick-and-place/LED.xy", "R12", "", "(unknown)", 1.035, -0.965, 90, 'T'},
    };
    for (const Row& row : rows) {
        auto r = LoadFile(Corpus(row.file));
        ASSERT_TRUE(r->IsValid()) << row.file << ": " << r->refusal;
        const ComponentRecord* c = Find(*r, row.designator);
        ASSERT_NE(c, nullptr) << row.designator;
        EXPECT_STREQ(c->footprint, row.footprint) << row.designator;
        EXPECT_STREQ(c->comment, row.comment) << row.designator;
        EXPECT_NEAR(c->midX, row.x, 1e-9) << row.designator;
        EXPECT_NEAR(c->midY, row.y, 1e-9) << row.designator;
        EXPECT_DOUBLE_EQ(c->rotation, row.rotation) << row.designator;
        EXPECT_EQ(c->layer, row.layer) << row.designator;
    }
}

// Byte-order marks are read; a multi-byte sequence cut by the end of the file is not read past it.
TEST(ComponentListFile, EncodingsStayInsideTheFile) {
    const std::string text = "Designator,Footprint,Mid X,Mid Y,Rotation\nR\xC3\xA9,0603,1,2,90\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("Designator,Footprint,Mid X,Mid Y,Rotation\nR1,0603,1,2,90\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    auto wide = Read(utf16);
    ASSERT_TRUE(wide->IsValid()) << wide->refusal;
    EXPECT_STREQ(wide->records[0].designator, "R1");
    auto bom = Read("\xEF\xBB\xBF" + text);
    ASSERT_TRUE(bom->IsValid()) << bom->refusal;
    EXPECT_STREQ(bom->records[0].designator, "R\xC3\xA9");
    auto cut = Read(text + "R2,0603,1,2,9\xE2\x82");
    ASSERT_TRUE(cut->IsValid()) << cut->refusal;
    EXPECT_EQ(cut->records.size(), 2u);
    // The same texts read from files as from memory; an empty or missing file is named.
    TempFolder dir;
    const std::string latin1 = "Designator,Footprint,Mid X,Mid Y,Rotation\nR\xE9,0603,1,2,90\n";
    for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, utf16, latin1, ""s}) {
        const std::string path = dir / "list.csv";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto fromFile = LoadFile(path);
        auto fromMemory = Read(bytes);
        EXPECT_EQ(fromFile->refusal, fromMemory->refusal);
        EXPECT_EQ(Dump(*fromFile), Dump(*fromMemory));
    }
    EXPECT_EQ(LoadFile(dir / "list.csv")->refusal, "the file is empty");
    EXPECT_EQ(LoadFile(dir / "missing.csv")->refusal, "the file cannot be read");
    std::ofstream(dir / "8bit.csv", std::ios::binary) << latin1;
    auto eightBit = LoadFile(dir / "8bit.csv");
    ASSERT_TRUE(eightBit->IsValid()) << eightBit->refusal;
    EXPECT_STREQ(eightBit->records[0].designator, "R\xC3\xA9");
}

// Every placement file of the corpus, re-encoded by iconv as UTF-8 with its mark and as UTF-16 in
// both byte orders with theirs, reads as the original.
TEST(ComponentListFile, ReencodedCorpusFilesReadAsTheOriginal) {
    if (!HaveCorpus() || std::system("command -v iconv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no placement corpus or no iconv";
    TempFolder dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Corpus(""))) {
        if (!entry.is_regular_file())
            continue;
        const std::string src = entry.path().string();
        const std::string original = Dump(*LoadFile(src));
        for (const char* form : {"\\357\\273\\277:UTF-8", "\\377\\376:UTF-16LE", "\\376\\377:UTF-16BE"}) {
            const std::string spec(form);
            const std::string mark = spec.substr(0, spec.find(':')), code = spec.substr(spec.find(':') + 1);
            // The extension stays: the reader looks at it.
            const std::string out = dir / (code + "-" + entry.path().filename().string());
            const std::string command =
                "{ printf '" + mark + "'; iconv -f UTF-8 -t " + code + " '" + src + "'; } > '" + out + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            EXPECT_EQ(Dump(*LoadFile(out)), original) << src << " as " << code;
        }
    }
}

// The lists above, and the delimited lists of the corpus, read as Python's csv module reads them:
// the same parts at the same places, sides and rotations.
TEST(ComponentListFile, ListsReadAsPythonCsvReadsThem) {
    if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    TempFolder dir;
    std::vector<std::array<std::string, 3>> files;
    for (const SeparatorCase& c : SeparatorCases()) {
        if (c.delimiter == nullptr)
            continue;
        files.push_back({dir / (std::to_string(files.size()) + ".csv"), c.delimiter, "mm"});
        std::ofstream(files.back()[0], std::ios::binary) << c.text;
    }
    const std::vector<std::pair<const char*, const char*>> corpus = {
        // The units Python is told where the file states none in words it looks for.
        {"gerbv/protel-pnp/Pick_Place_for_SE_SG_IF_V2.csv", "mm"},
        {"openpnp/altium-example.csv", "mm"},
        {"lumenpnp/mobo/mobo-top_pos.csv", "mm"},
        {"lumenpnp/ringLight/ringLight-top_pos.csv", "mm"},
        {"lumenpnp/ringLight/ringLight-bottom_pos.csv", "mm"},
        {"lumenpnp/ringLight/ringLight_cpl_jlc.csv", "mm"},
        {"gerbv/pick-and-place/LED.xy", "mil"},
    };
    if (HaveCorpus())
        for (const auto& [file, units] : corpus)
            files.push_back({Corpus(file), "comma", units});
    PythonParts python = ReadWithPython(files);
    size_t k = 0;
    for (const SeparatorCase& c : SeparatorCases()) {
        if (c.delimiter == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        ExpectAsPython(*Read(c.text, 2), python[files[k++][0]]);
    }
    for (; k < files.size(); ++k) {
        SCOPED_TRACE(files[k][0]);
        ExpectAsPython(*LoadFile(files[k][0]), python[files[k][0]]);
    }
}
