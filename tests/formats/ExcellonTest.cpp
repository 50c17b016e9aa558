/*
 * Writes short drill files to a scratch directory, reads them with ExcellonReader and checks the
 * holes, tool sizes, format names, notes and refusal texts that come out. A test makes a file with
 * Write, calls Init and then Load or LoadStrict, and looks at the result through Tool, Hits or
 * HolesOf; lengths come out in inches whatever units the file uses. The import defaults are
 * process-wide state that some tests change before a read, so SetUp puts them back. Where gerbv is
 * available, many tests also compare the reader's holes with gerbv's. The two corpus tests skip
 * themselves when there is no corpus.
 */
#include "formats/Excellon.h"

#include "DrillTestFiles.h"
#include "GerbvReference.h"
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture that gives a test its own empty directory and fresh import defaults, plus helpers that
// copy results out of a reader, so that a test can outlive the reader's lists.
class ExcellonTest : public ::testing::Test {
protected:
    // The directory is removed before it is made because an earlier process with the same id may
    // have died before TearDown and left files there.
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("vk_exc_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The defaults are returned by reference and shared by the whole process. Tests here
        // switch the unit setting to millimetres; without this reset a later test whose file
        // states no units would read it with the setting left behind.
        GetExcellonImportDefaults() = ExcellonImportDefaults{};
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the full path for Init. Writing the same name again replaces the earlier file, so
    // loops over cases can reuse one name as long as the reader of the previous case is done.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        // Binary mode keeps the bytes as given, which matters for cases that test a last line
        // without a line feed. The stream is a temporary, destroyed at the end of this statement,
        // so the file is flushed and closed before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Copies the raw hit records in drilling order. Their Y is the negative of the file's Y (1.0
    // in the file is -1.0 here), whereas the TestHole lists from HolesOf carry Y as the file
    // writes it; the two must not be mixed in one comparison.
    std::vector<DrillHit> Hits(const ExcellonReader& r) {
        std::vector<DrillHit> v(size_t(r.hits()->Count()));
        for (int32_t i = 0; i < r.hits()->Count(); ++i)
            r.hits()->GetAt(i, &v[size_t(i)]);
        return v;
    }
    // Looks a tool up by its number in the file. The table's key is the number plus one, so T5 is
    // found under key 6. A missing tool marks the test as failed but does not stop it.
    DrillTool Tool(const ExcellonReader& r, int n) {
        DrillTool t;
        // Cleared first so that a failed lookup does not leave the caller comparing uninitialised
        // memory.
        std::memset(&t, 0, sizeof t);
        EXPECT_TRUE(r.tools()->Lookup(uint64_t(n) + 1, &t)) << "tool " << n;
        return t;
    }
    // The name holds the process id, so test processes that run at the same time do not delete
    // each other's files.
    fs::path dir;
};

// The header words name the zeros that are written, while zeroMode names those left out: LZ gives
// 'T' and TZ gives 'L'. INCH with no zero word keeps the default 'L', and the empty fields in
// "METRIC,,,LZ" are passed over. The body holds no holes, which is still a successful load as long
// as the end code is there.
TEST_F(ExcellonTest, HeaderUnitsAndZeroModes) {
    struct Case {
        const char* header;
        uint8_t inch;
        uint8_t zero;
    } cases[] = {{"INCH,LZ", 1, 'T'}, {"METRIC,TZ", 0, 'L'}, {"INCH", 1, 'L'}, {"METRIC,,,LZ", 0, 'T'}};
    for (const auto& c : cases) {
        ExcellonReader r;
        r.Init(Write("h.drl", std::string("M48\n") + c.header + "\n%\nM30\n"), 0);
        EXPECT_TRUE(r.Load()) << c.header;
        EXPECT_EQ(r.inch, c.inch) << c.header;
        EXPECT_EQ(r.zeroMode, c.zero) << c.header;
    }
}

// With 2.4 digits and leading zeros left out, "1234" is aligned to the right: 1234 / 10000 =
// 0.1234. With trailing zeros left out it is aligned to the left: 12 whole and 34 as the fraction,
// 12.34. A written decimal point overrides the zero rule, and a millimetre value is divided by
// 25.4. Seven digits are one too many: 'L' gives 0, while 'T' drops the last digit and gives
// 12.3456.
TEST_F(ExcellonTest, CoordinateFormats) {
    struct Case {
        uint8_t inch;
        uint8_t zero;
        const char* word;
        double expected;
    } cases[] = {
        {1, 'L', "1234", 0.1234},     {1, 'T', "1234", 12.34}, {1, 'L', "1.5", 1.5}, {1, 'T', "1.5", 1.5},
        {0, 'L', "25.4", 1.0},        {1, 'L', "-5", -0.0005}, {1, 0, "12", 12.0},   {1, 'T', "", 0.0},
        {1, 'L', "1234567", 0.0}, // leading zeros omitted and too many digits: 0
        {1, 'T', "1234567", 12.3456},
    };
    for (const auto& c : cases) {
        ExcellonReader r;
        r.Init("none", 0);
        r.inch = c.inch;
        r.zeroMode = c.zero;
        // The word goes straight into line and cursor, without a Load, so the conversion is tested
        // apart from any header parsing.
        r.line = c.word;
        r.cursor = 0;
        EXPECT_NEAR(r.ReadCoordinate(0, true), c.expected, 1e-12) << c.word << " zero " << int(c.zero);
    }
    // The same seven digits that gave 12.3456 above give 0 in a strict reader. The run of digits
    // ends at the 'Y', so longestDigitRun is 7 and the digit after the letter is not counted.
    ExcellonReader strictReader;
    strictReader.Init("none", 0);
    strictReader.strict = 1;
    strictReader.zeroMode = 'T';
    strictReader.line = "1234567Y1";
    EXPECT_EQ(strictReader.ReadCoordinate(0, true), 0.0);
    EXPECT_EQ(strictReader.longestDigitRun, 7);
}

// The file opens with a '%' before M48, which must not end the header. Its body gives six hits: a
// G85 slot, a G85 whose two ends coincide, three holes from R3, and one hole with T1.
TEST_F(ExcellonTest, ToolsHitsSlotsAndRepeats) {
    const std::string file =
        "%\nM48\nINCH,TZ\nT1C0.8\nT2C0.032\n%\nT2\nX1.0Y1.0G85X2.0Y2.0\nX1.0Y1.0G85X1.0Y1.0\n"
        "R3X0.1\nT1\nX0.5Y0.5\nM30\n";
    ExcellonReader r;
    r.Init(Write("a.drl", file), 0);
    ASSERT_TRUE(r.Load());
    EXPECT_NEAR(Tool(r, 1).diameter, 0.8, 1e-12);
    EXPECT_STREQ(Tool(r, 2).sourceText, "T2C0.032");
    const auto hits = Hits(r);
    // An ASSERT, because the checks below index up to hits[5] and would run past the end of a
    // shorter list.
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_EQ(hits[0].slot, 1);
    EXPECT_DOUBLE_EQ(hits[0].startX, 1.0);
    EXPECT_DOUBLE_EQ(hits[0].startY, -1.0);
    EXPECT_DOUBLE_EQ(hits[0].endX, 2.0);
    EXPECT_DOUBLE_EQ(hits[0].endY, -2.0);
    // A slot from (1, 1) to (1, 1) has no length, so it is stored as a plain hole.
    EXPECT_EQ(hits[1].slot, 0);
    // The repeat steps on from the last place, not from that place itself: starting at X 1.0 with
    // a step of 0.1, R3 gives 1.1, 1.2 and 1.3. Y has no step and stays, and the tool is still T2.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(hits[size_t(2 + k)].endX, 1.1 + 0.1 * k, 1e-12);
        EXPECT_NEAR(hits[size_t(2 + k)].endY, -1.0, 1e-12);
        EXPECT_EQ(hits[size_t(2 + k)].toolNumber, 2);
    }
    EXPECT_NEAR(hits[5].diameter, 0.8, 1e-12);
    // Extents hold end points only, Y as in the file.
    EXPECT_NEAR(r.holeExtents[5], 2.0, 1e-12);
    // The last hole, at 0.5, sets the lower bound, and the slot's end at (2, 2) the upper ones.
    // The 2.0 in [7] is positive although the hit itself stores endY as -2.0.
    EXPECT_NEAR(r.holeExtents[4], 0.5, 1e-12);
    EXPECT_NEAR(r.holeExtents[7], 2.0, 1e-12);
}

// Increments, as G91 or ICI turn them on, add to where the tool stands, repeats included; gerbv
// reads each file the same way.
TEST_F(ExcellonTest, IncrementalCoordinates) {
    // With 2.4 digits X010000 is 1.0 inch and Y-005000 is -0.5. In the repeat case the tool stands
    // at X 1, R3X005000 drills 1.5, 2 and 2.5, and the next X010000 counts from 2.5 and lands at
    // 3.5. ICI without ON leaves places absolute, so a second X010000 drills at 1 again. After a
    // switch back to absolute, an axis that is not written keeps its last place: X030000 after
    // (1.5, 1.5) gives (3, 1.5).
    struct Case {
        const char* name;
        const char* body; // after an INCH,TZ header with T1, 2.4 digits
        std::vector<std::pair<double, double>> holes;
    } cases[] = {
        {"G91", "G91\n%\nT1\nX010000Y010000\nX010000\nY-005000\n", {{1, 1}, {2, 1}, {2, 0.5}}},
        {"ICI,ON", "ICI,ON\n%\nT1\nX010000Y010000\nX010000\nY-005000\n", {{1, 1}, {2, 1}, {2, 0.5}}},
        {"ICI without ON", "ICI\n%\nT1\nX010000Y010000\nX010000\n", {{1, 1}, {1, 1}}},
        {"ICI,OFF", "ICI,OFF\n%\nT1\nX010000Y010000\nX020000\n", {{1, 1}, {2, 1}}},
        {"a repeat, then an increment",
         "G91\n%\nT1\nX010000Y010000\nR3X005000\nX010000\nY010000\n",
         {{1, 1}, {1.5, 1}, {2, 1}, {2.5, 1}, {3.5, 1}, {3.5, 2}}},
        {"a repeat along Y, then X alone",
         "G91\n%\nT1\nX010000Y010000\nR2Y010000\nX010000\n",
         {{1, 1}, {1, 2}, {1, 3}, {2, 3}}},
        {"G91 in the body, after absolute holes",
         "%\nT1\nX010000Y010000\nG91\nX005000\nY005000\nG90\nX030000Y030000\n",
         {{1, 1}, {1.5, 1}, {1.5, 1.5}, {3, 3}}},
        {"ICI,ON in the body",
         "%\nT1\nX010000Y010000\nICI,ON\nX005000Y005000\nICI,OFF\nX030000\n",
         {{1, 1}, {1.5, 1.5}, {3, 1.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("inc.drl", std::string("M48\nINCH,TZ\nT1C0.02\n") + c.body + "M30\n");
        // A drilled hole is a TestHole whose start and end are the same point and whose slot flag
        // is false.
        std::vector<TestHole> expected;
        for (const auto& [x, y] : c.holes)
            expected.push_back({0.02, x, y, x, y, false});
        ExcellonReader r;
        r.Init(path, 0);
        ASSERT_TRUE(r.Load());
        // CompareHoles returns a text; an empty one means that the two lists agree, and a failure
        // prints whatever it says.
        EXPECT_EQ(CompareHoles(HolesOf(r), expected, 1e-9), "");
        // Read again into the same reader (as a preview does after a failed lenient read): the
        // increments start from the origin again.
        ASSERT_TRUE(r.LoadStrict());
        EXPECT_EQ(CompareHoles(HolesOf(r), expected, 1e-9), "");
        // An empty list means that gerbv gave nothing to compare with, for instance because it is
        // not installed; the check is then left out rather than failed.
        const std::vector<TestHole> gerbv = GerbvHoles(path, (dir / "inc.gbr").string());
        if (!gerbv.empty()) {
            EXPECT_EQ(CompareHoles(HolesOf(r), gerbv, 1e-6, false), "") << "against gerbv";
        }
    }
}

// Routed slots (G00 to the start, M15 down, G01 or G02/G03 along, M16 or M17 up, G05 back to
// drilling) and drill-mode words at the start of hole lines, compared with the true places.
TEST_F(ExcellonTest, RoutedSlotsAndDrillModeWords) {
    // Takes the diameter, the start and the end, in inches, with Y as the file writes it.
    const auto slot = [](double d, double x0, double y0, double x1, double y1) {
        return TestHole{d, x0, y0, x1, y1, true};
    };
    const auto hole = [](double d, double x, double y) { return TestHole{d, x, y, x, y, false}; };
    // In the back-and-forth route, 3.3 millimetre digits make X25400 25.4 mm, or 1 inch. G01Y38100
    // cuts from (1, 2) to (1, 1.5), and the bare Y63500 after it still cuts, from where the first
    // cut ended, to (1, 2.5). In the tool-up case, the G01 to (2, 1) before M15 draws nothing but
    // still moves the tool, so the one slot starts at (2, 1) and not at (1, 1).
    struct Case {
        const char* name;
        std::string text;
        // Left empty for the arc case, whose chords are checked by their geometry below instead of
        // against a list.
        std::vector<TestHole> holes; // inch
    } cases[] = {
        {"KiCad: routed oval holes between drilled ones",
         "M48\n; FORMAT={-:-/ absolute / metric / decimal}\nFMAT,2\nMETRIC\nT1C1.000\nT2C0.800\n%\nG90\nG05\n"
         "T1\nX25.4Y-25.4\nT2\nG00X50.8Y-25.4\nM15\nG01X76.2Y-25.4\nM16\nG05\nX50.8Y-50.8\nT0\nM30\n",
         {hole(1 / 25.4, 1, -1), slot(0.8 / 25.4, 2, -1, 3, -1), hole(0.8 / 25.4, 2, -2)}},
        {"Mentor: a route back and forth, the places modal",
         "M48\nMETRIC,TZ\nT03C0.8000\n%\nM71\nG90\nG93X0Y0\nT03\nG00X25400Y50800\nM15\nG01Y38100\n"
         "Y63500\nM17\nT00\nM30\n",
         {slot(0.8 / 25.4, 1, 2, 1, 1.5), slot(0.8 / 25.4, 1, 1.5, 1, 2.5)}},
        {"Altium: the slot file",
         "M48\n;FILE_FORMAT=2:4\nINCH,TZ\nT3F00S00C0.0300\n%\nG90\nG05\nT03\n"
         "G00X010000Y010000\nM15\nG01Y020000\nM16\nM17\nM30\n",
         {slot(0.03, 1, 1, 1, 2)}},
        {"a move with the tool up cuts nothing",
         "M48\nINCH\nT1C0.02\n%\nT1\nG00X1.0Y1.0\nG01X2.0Y1.0\nM15\nG01X2.0Y2.0\nM16\nG01X3.0Y2.0\nM30\n",
         {slot(0.02, 2, 1, 2, 2)}},
        {"a half circle by its radius, a quarter by its centre",
         "M48\nINCH\nT1C0.02\n%\nT1\nG00X0.0Y0.0\nM15\nG03X2.0Y0.0A1.0\nG02X3.0Y1.0I1.0J0.0\nM16\nG05\n"
         "X5.0Y5.0\nM30\n",
         {}},
        {"G81 and G05 on hole lines",
         "M48\nINCH\nT1C0.02\n%\nT1\nG81X1.0Y1.0\nG05X2.0Y1.0\nX3.0Y1.0G81\nM30\n",
         {hole(0.02, 1, 1), hole(0.02, 2, 1), hole(0.02, 3, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        r.Init(Write("route.drl", c.text), 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        const std::vector<TestHole> ours = HolesOf(r);
        // Cases with a list are finished here; what follows runs for the arc case alone.
        if (!c.holes.empty()) {
            EXPECT_EQ(CompareHoles(ours, c.holes, 1e-9), "");
            continue;
        }
        // The arcs come as chords whose ends lie on them, one after another, then the hole.
        ASSERT_GT(ours.size(), 3u);
        EXPECT_EQ(CompareHoles({ours.back()}, {hole(0.02, 5, 5)}, 1e-9), "");
        // The place where the next chord has to start. It begins at (0, 0), where the G00 put the
        // tool, and then follows the end of each chord.
        double x = 0, y = 0;
        // The last entry is the drilled hole at (5, 5), already checked, so the loop stops one
        // short of it.
        for (size_t i = 0; i + 1 < ours.size(); ++i) {
            const TestHole& h = ours[i];
            EXPECT_TRUE(h.slot);
            EXPECT_NEAR(h.x, x, 1e-9);
            EXPECT_NEAR(h.y, y, 1e-9);
            // Tells the two arcs apart by where a chord ends. The half circle from (0, 0) to (2,
            // 0) with radius 1 is centred on (1, 0) and stays at or below the X axis. The quarter
            // starts at (2, 0) with I1.0J0.0, an offset from the start, so its centre is (3, 0),
            // and its chords end above the axis. Both have radius 1, so the distance to the chosen
            // centre must be 1.
            const bool half = h.endX <= 2.0 + 1e-9 && h.endY <= 1e-9;
            EXPECT_NEAR(half ? std::hypot(h.endX - 1, h.endY) : std::hypot(h.endX - 3, h.endY), 1.0, 1e-9)
                << h.endX << " " << h.endY;
            // The half circle runs below the X axis (counter-clockwise from the left end).
            EXPECT_LE(h.endY, half ? 1e-9 : 1.0 + 1e-9);
            x = h.endX;
            y = h.endY;
        }
        // The last chord must end on the place the file wrote, (3, 1), so that no gap is left at
        // the end of the arc.
        EXPECT_NEAR(x, 3.0, 1e-9);
        EXPECT_NEAR(y, 1.0, 1e-9);
    }
    // An arc that gives neither centre nor radius cannot be placed: refused, named.
    ExcellonReader arc;
    arc.Init(Write("arc.drl", "M48\nINCH\nT1C0.02\n%\nT1\nG00X0.0Y0.0\nM15\nG02X1.0Y1.0\nM16\nM30\n"), 0);
    EXPECT_FALSE(arc.Load());
    EXPECT_NE(arc.errorText.find("neither its centre"), std::string::npos) << arc.errorText;
}

// Every code of the body is read as the format defines it, named in the read's notes where it
// corrects the holes on the machine (camera, scaling) or was read one way of several, or refuses
// the file, named with its line, where it makes holes or cuts the reader does not draw.
TEST_F(ExcellonTest, BodyCodesAreReadNotedOrRefusedByName) {
    const auto hole = [](double x, double y) { return TestHole{0.02, x, y, x, y, false}; };
    const auto slot = [](double x0, double y0, double x1, double y1) {
        return TestHole{0.02, x0, y0, x1, y1, true};
    };
    // With the zero set to (1, 0.5), a place written as (0.5, 0.25) lands at (1.5, 0.75). In the
    // mixed case the hole before G93 stays at (0.1, 0.1), the slot after it runs from (1.1, 1.1)
    // to (1.2, 1.1), and the G91 step of 0.1 counts from the slot's end to 1.3: the zero is not
    // added a second time.
    struct Case {
        const char* name;
        const char* body;            // after "M48 ;FILE_FORMAT=2:4 INCH,LZ T1C0.02 % T1", before M30
        // An empty list stands for a file that must be refused, so a case that loads has to have
        // at least one hole.
        std::vector<TestHole> holes; // when read
        // For a refusal it is a part of errorText. For a file that loads it is a part of the
        // notes, and "" demands that there are no notes at all.
        const char* named;           // in the refusal, or in the notes ("" for none)
    } cases[] = {
        {"G93 sets the zero the later places are measured from",
         "G93X010000Y005000\nX005000Y002500\n",
         {hole(1.5, 0.75)},
         "G93 (a zero set) in G93X010000Y005000: the holes after it are measured"},
        {"G93 at the origin moves nothing", "G93X0Y0\nX005000Y002500\n", {hole(0.5, 0.25)}, ""},
        {"G93 moves holes and slots, not increments",
         "X001000Y001000\nG93X010000Y010000\nX001000Y001000G85X002000Y001000\nG91\nX001000\n",
         {hole(0.1, 0.1), slot(1.1, 1.1, 1.2, 1.1), hole(1.3, 1.1)},
         "G93"},
        {"a canned circle (its diameter is no place)",
         "X010000Y005000G84X003000\n",
         {},
         "line 7: G84 (a canned circle) in X010000Y005000G84X003000 is not read"},
        {"a routed circle", "G32X010000Y005000A002000\n", {}, "line 7: G32 (a routed circle)"},
        {"a counter-clockwise routed circle", "G33X010000Y005000A002000\n", {}, "G33 (a routed circle)"},
        {"a routed step slot", "G87X010000Y005000X020000Y005000\n", {}, "G87 (a routed step slot)"},
        {"a dual-in-line package", "X010000Y005000G82\n", {}, "G82 (a dual-in-line package)"},
        {"an eight-pin L package", "G83X010000Y005000\n", {}, "G83 (an eight-pin L package)"},
        {"a pattern repeated by R and M02",
         "X010000Y005000\nR2M02X010000\n",
         {},
         "line 8: R2M02X010000 repeats a pattern of holes (M02)"},
        {"a vision step and repeat", "X010000Y005000\nM51,1\n", {}, "M51 (a vision step and repeat)"},
        {"a cut beside its path (G41)",
         "G41\nG00X010000Y010000\nM15\nG01X020000Y010000\nM16\n",
         {},
         "line 10: the cut G01X020000Y010000 is made with G41 (cutter compensation) from line 7"},
        {"G40 ends the compensation",
         "G42\nG40\nG00X010000Y010000\nM15\nG01X020000Y010000\nM16\n",
         {slot(1, 1, 2, 1)},
         ""},
        {"M14 lowers the router as M15 does",
         "G00X010000Y010000\nM14\nG01X020000Y010000\nM17\n",
         {slot(1, 1, 2, 1)},
         ""},
        {"a vision offset: the holes as written",
         "G35X010000Y010000\nX020000Y010000\nG45\nG37\nG36X0Y0\n",
         {hole(2, 1)},
         "G35 (a vision offset) is not applied (line 7); G45 (a vision offset) is not applied (line 9); G37"},
        {"vision-corrected holes are holes",
         "G38X010000Y010000\nG48X020000Y010000\n",
         {hole(1, 1), hole(2, 1)},
         "G38 (a vision-corrected hole) is drilled where written"},
        {"reference scaling",
         "M60\nX010000Y010000\nM61\n",
         {hole(1, 1)},
         "M60 (reference scaling) is not applied (line 7)"},
        {"a dwell's number is a time", "X010000Y010000\nG04X010000\n", {hole(1, 1)}, ""},
        // 6.35 mm = 0.25 in, 50.8 mm = 2 in: the millimetres' usual 3.3 digits after the switch.
        {"M71 in the body: millimetres with their usual digits, then the stated digits again",
         "X010000Y010000\nM71\nX006350Y050800\nM72\nX005000Y005000\n",
         {hole(1, 1), hole(0.25, 2), hole(0.5, 0.5)},
         "M71 switches to millimetres: the numbers after it are read as 3.3 digits, usual for millimetres "
         "(line "
         "8); M72 switches to inch: the numbers after it are read as 2.4 digits, as the file states them "
         "(line "
         "10)"},
        {"G71 and G70 in the body as M71 and M72",
         "X010000Y010000\nG71\nX006350Y050800\nG70\nX005000Y005000\n",
         {hole(1, 1), hole(0.25, 2), hole(0.5, 0.5)},
         "G71 switches to millimetres: the numbers after it are read as 3.3 digits, usual for millimetres "
         "(line "
         "8); G70 switches to inch: the numbers after it are read as 2.4 digits, as the file states them "
         "(line "
         "10)"},
        {"unit lines in the body as M71 and M72",
         "X010000Y010000\nMETRIC\nX6.35Y50.8\nINCH\nX005000Y005000\n",
         {hole(1, 1), hole(0.25, 2), hole(0.5, 0.5)},
         "METRIC switches to millimetres: the numbers after it are read as 3.3 digits, usual for millimetres "
         "(line 8); INCH switches to inch: the numbers after it are read as 2.4 digits, as the file states "
         "them (line 10)"},
        {"a header block in the body that switches the units",
         "X010000Y010000\nM48\nMETRIC\n%\nX006350Y050800\n",
         {hole(1, 1), hole(0.25, 2)},
         "METRIC switches to millimetres: the numbers after it are read as 3.3 digits, usual for millimetres "
         "(line 9)"},
        {"units stated again unchanged switch nothing", "M72\nX010000Y010000\n", {hole(1, 1)}, ""},
        {"stops, messages, patterns and feeds draw nothing",
         "M25\nX010000Y010000\nM01\nM06\nM09\nM47,CHECK\nM62\nM63\nM18\nF200\nS65\nG07\nM08\n",
         {hole(1, 1)},
         ""},
        {"swap, mirror and stored-pattern codes",
         "M70\nM80\nM90\nM99\nX010000Y010000\n",
         {hole(1, 1)},
         "M70 (a swap of the X and Y axes) is not applied (line 7); M80 (a mirror in X) is not applied (line "
         "8); M90 (a mirror in Y) is not applied (line 9); M99 (a stored pattern) is not applied (line 10)"},
        {"a code outside the format, without a place",
         "G75\nX010000Y010000\nG75\n",
         {hole(1, 1)},
         "G75 (no Excellon code) is not applied (line 7 and 1 more line)"},
        {"a code outside the format, with a place",
         "G76X010000Y010000\n",
         {},
         "line 7: G76 (no Excellon code) in G76X010000Y010000 is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(
            "codes.drl", std::string("M48\n;FILE_FORMAT=2:4\nINCH,LZ\nT1C0.02\n%\nT1\n") + c.body + "M30\n");
        // Both ways of reading are held to the same outcome: strictness changes neither the
        // refusals, nor the holes, nor the notes of these cases.
        for (int strict = 0; strict < 2; ++strict) {
            ExcellonReader r;
            r.Init(path, 0);
            const bool loaded = strict ? r.LoadStrict() : r.Load();
            if (c.holes.empty()) {
                EXPECT_FALSE(loaded);
                EXPECT_NE(r.errorText.find(c.named), std::string::npos) << r.errorText;
                continue;
            }
            ASSERT_TRUE(loaded) << r.errorText;
            EXPECT_EQ(CompareHoles(HolesOf(r), c.holes, 1e-9), "");
            if (*c.named == 0)
                EXPECT_EQ(r.ReadNotesText(), "");
            else
                EXPECT_NE(r.ReadNotesText().find(c.named), std::string::npos) << r.ReadNotesText();
        }
    }
}

// Tool sizes written before the file states its units are in the units it states, in the header
// or after it (Veribest writes M71 after the '%'); positions keep their rule.
TEST_F(ExcellonTest, ToolSizesBeforeTheUnits) {
    // A size is stored before its units are known, so the reader has to convert it once they are
    // stated. T01C.864 under an inch setting becomes 0.864 / 25.4 when M71 follows. Once units are
    // stated, a size belongs to those in force on its line: with M71 before T01C0.8 and M72 before
    // T02C0.04, the first is millimetres and the second inches. The setting decides only in the
    // last case, where the file states nothing.
    struct Case {
        const char* name;
        bool settingInch;
        const char* text;
        double t1, t2; // inch
    } cases[] = {
        {"M71 after the header", true,
         ";PARTNO V:\\Proj\\board.pcb\n;LEADER 240 CHARACTERS\nM48\nT01C.864\nT02C1.092\nR,H\n/\n%\nG90\n"
         "M71\nG93X000000Y000000\nG05\nT01\nX40500Y6270\nT02\nX37000Y8960\nM30\n",
         0.864 / 25.4, 1.092 / 25.4},
        {"a tool selected before M71", true, "M48\nT01C.5\nT02C1.05\n%\nT02\nM71\nX126467Y128118\nM30\n",
         0.5 / 25.4, 1.05 / 25.4},
        {"METRIC after the tools", true, "M48\nT01C.864\nMETRIC,TZ\nT02C1.092\n%\nX40500Y6270\nM30\n",
         0.864 / 25.4, 1.092 / 25.4},
        {"M72 after the tools, millimetre setting", false,
         "M48\nT01C0.034\nT02C0.043\n%\nM72\nX5000Y5000\nM30\n", 0.034, 0.043},
        {"units first", true, "M48\nM71\nT01C0.8\nM72\nT02C0.04\n%\nX5000Y5000\nM30\n", 0.8 / 25.4, 0.04},
        {"no units stated", true, "M48\nT01C0.034\nT02C0.043\n%\nX5000Y5000\nM30\n", 0.034, 0.043},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the read, since it supplies the units for as long as the file has not stated
        // any. In the cases that state their units it is the opposite of what the file first says,
        // so a size left in the setting's units would show.
        GetExcellonImportDefaults().inch = c.settingInch;
        ExcellonReader r;
        r.Init(Write("t.drl", c.text), 0);
        ASSERT_TRUE(r.Load());
        EXPECT_NEAR(Tool(r, 1).diameter, c.t1, 1e-12);
        EXPECT_NEAR(Tool(r, 2).diameter, c.t2, 1e-12);
        // A hit carries its own diameter beside the tool's. When a tool is selected before M71 and
        // converted afterwards, both have to change, and this loop catches a conversion that
        // reaches only the table.
        for (const DrillHit& h : Hits(r))
            EXPECT_NEAR(h.diameter, Tool(r, h.toolNumber).diameter, 1e-12);
    }
}

// The header sizes T1 twice, 0.8 and then 1.2; the first is kept, and as millimetres it is 0.8 /
// 25.4 inch. The place X25.4 becomes 1.0 inch.
TEST_F(ExcellonTest, MetricToolsAndFirstDefinitionWins) {
    ExcellonReader r;
    r.Init(Write("m.drl", "M48\nMETRIC\nT1C0.8\nT1C1.2\n%\nT1\nX25.4Y0\nM30\n"), 0);
    ASSERT_TRUE(r.Load());
    EXPECT_NEAR(Tool(r, 1).diameter, 0.8 / 25.4, 1e-12);
    EXPECT_NEAR(Hits(r)[0].endX, 1.0, 1e-12);
}

// What the read passes over is named: a second size of a tool in the header (its first holds), a
// T0 among the holes (they are drilled with the tool before it), a comment too long for a line.
TEST_F(ExcellonTest, TheNotesNameWhatTheReadPassesOver) {
    // Longer than the 8187 characters named in the note. It still counts as a single line, so the
    // line numbers after it are not shifted.
    const std::string longComment = ";" + std::string(9000, 'x') + "\n";
    // A TestHole here lists the diameter, the start, the end and the slot flag. The second
    // T1C0.030 makes no note because sizes are compared as numbers, not as text. T0 makes a note
    // only when holes follow it: with T2 selected before the next hole, nothing is drilled under
    // T0 and the notes stay empty.
    const struct {
        const char* name;
        std::string text;
        std::vector<TestHole> holes;
        std::string notes;
    } cases[] = {
        {"a tool sized twice in the header",
         "M48\nINCH\nT1C0.03\nT1C0.05\n%\nT1\nX1.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}},
         "T1C0.05 sizes T1 again: the size of its first definition (T1C0.03) is kept (line 4)"},
        {"the same size twice",
         "M48\nINCH\nT1C0.03\nT1C0.030\n%\nT1\nX1.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}},
         ""},
        {"holes after T0",
         "M48\nINCH\nT1C0.03\n%\nT1\nX1.0Y1.0\nT0\nX2.0Y1.0\nX3.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}, {0.03, 2, 1, 2, 1, false}, {0.03, 3, 1, 3, 1, false}},
         "T0 selects no tool: the holes after it are drilled with T1, the tool selected before it (line 7)"},
        {"T0 before the next tool",
         "M48\nINCH\nT1C0.03\nT2C0.04\n%\nT1\nX1.0Y1.0\nT0\nT2\nX2.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}, {0.04, 2, 1, 2, 1, false}},
         ""},
        {"a long comment in the header",
         "M48\nINCH\n" + longComment + "T1C0.03\n%\nT1\nX1.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}},
         "a comment of more than 8187 characters is passed unread (line 3)"},
        {"a long comment among the holes",
         "M48\nINCH\nT1C0.03\n%\nT1\nX1.0Y1.0\n" + longComment + "X2.0Y1.0\nM30\n",
         {{0.03, 1, 1, 1, 1, false}, {0.03, 2, 1, 2, 1, false}},
         "a comment of more than 8187 characters is passed unread (line 7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        const std::string path = Write("passed.drl", c.text);
        r.Init(path, 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        EXPECT_EQ(CompareHoles(HolesOf(r), c.holes, 1e-9), "");
        // Compared whole and not searched, so an extra note fails the case as well as a missing
        // one.
        EXPECT_EQ(r.ReadNotesText(), c.notes);
        // Diameters are compared here too, so gerbv must also keep the first of two sizes and
        // drill on with T1 after T0.
        if (!GerbvPath().empty())
            EXPECT_EQ(CompareHoles(HolesOf(r), GerbvHoles(path, (dir / "passed.gbr").string()), 2e-6), "");
    }
}

// Sizes the body gives: among feeds and speeds, on a line after the tool's first use, or anew for
// a tool sized before. Every hole keeps the size it was drilled with, and the tool table agrees.
TEST_F(ExcellonTest, ToolSizesTheBodyGives) {
    // A tool used before it is sized gets its size afterwards: T1 drills first, the later table
    // gives 0.030, and the hole ends up with 0.03. A header size that no hole has used yet is
    // replaced by the body's, 0.040 by 0.050. Once holes exist they keep theirs: T1 drills at
    // 0.03, a second table says 0.050, and the holes after it are 0.05 while the first stays 0.03.
    struct Case {
        const char* name;
        const char* body; // after M48, INCH and the header's tools
        std::vector<TestHole> holes;
    } cases[] = {
        {"feed and speed before the size",
         "%\nT1F200S65C0.035\nX1.0Y1.0\nT2C0.040F100\nX2.0Y1.0\n",
         {{0.035, 1, 1, 1, 1, false}, {0.04, 2, 1, 2, 1, false}}},
        {"a tool used before a later table sizes it",
         "%\nT1\nX1.0Y1.0\nT2\nX2.0Y1.0\nM48\nT1C0.030\nT2C0.040\n%\n",
         {{0.03, 1, 1, 1, 1, false}, {0.04, 2, 1, 2, 1, false}}},
        {"a new size for a tool not drilled yet",
         "T2C0.040\n%\nT2C0.050\nX2.0Y1.0\n",
         {{0.05, 2, 1, 2, 1, false}}},
        {"a second table after holes",
         "T1C0.030\n%\nT1\nX1.0Y1.0\nM48\nT1C0.050\n%\nT1\nX2.0Y1.0\nT1\nX3.0Y1.0\n",
         {{0.03, 1, 1, 1, 1, false}, {0.05, 2, 1, 2, 1, false}, {0.05, 3, 1, 3, 1, false}}},
        {"the same size again",
         "T1C0.030\n%\nT1\nX1.0Y1.0\nT1C0.030\nX2.0Y1.0\n",
         {{0.03, 1, 1, 1, 1, false}, {0.03, 2, 1, 2, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        r.Init(Write("t.drl", std::string("M48\nINCH\n") + c.body + "M30\n"), 0);
        EXPECT_TRUE(r.Load()) << r.errorText;
        EXPECT_EQ(CompareHoles(HolesOf(r), c.holes, 1e-9), "");
        // One number in the table holds one diameter. In the case with a second table, T1 drills
        // at 0.03 and later at 0.05, so this check can hold for all three hits only if the later
        // ones refer to another entry than the first. Code that looks a size up through toolNumber
        // relies on this.
        for (const DrillHit& h : Hits(r))
            EXPECT_NEAR(Tool(r, h.toolNumber).diameter, h.diameter, 1e-12) << "T" << h.toolNumber;
    }
}

// T5 is selected but sized nowhere. Load refuses the file, while LoadStrict accepts it and gives
// the tool a tiny size that is not zero, 0.00006, so the hole still has a tool in the table.
TEST_F(ExcellonTest, LenientAndStrictUndefinedTools) {
    const std::string path = Write("u.drl", "M48\nINCH\n%\nT5\nX1.0Y1.0\nM30\n");
    ExcellonReader lenient;
    lenient.Init(path, 0);
    EXPECT_FALSE(lenient.Load());
    ExcellonReader strict;
    strict.Init(path, 0);
    EXPECT_TRUE(strict.LoadStrict());
    EXPECT_NEAR(Tool(strict, 5).diameter, 0.00006, 1e-15);
}

// The result and the hit count are separate matters: a body without an end code fails the load but
// keeps the hole read before the end of the file. A header that does not end, or an empty file,
// gives neither. An M30 cut off by the end of the file still counts as an end code.
TEST_F(ExcellonTest, EndingsAndBadInput) {
    struct Case {
        const char* text;
        bool result;
        size_t hits;
    } cases[] = {
        {"%\nX1.0Y1.0\n", false, 1},            // no end code: hits stay, load fails
        {"%\nX1.0Y1.0\nM30", true, 1},          // last line without a line feed
        {"%\nX1.0Y1.0\n%\n", true, 1},          // '%' ends the body
        {"M48\nT1000C0.1\n%\nM30\n", false, 0}, // tool number out of range
        {"M48\nINCH\n", false, 0},              // header never ends
        {"", false, 0},
    };
    for (const auto& c : cases) {
        ExcellonReader r;
        r.Init(Write("e.drl", c.text), 0);
        EXPECT_EQ(r.Load(), c.result) << c.text;
        EXPECT_EQ(size_t(r.hits()->Count()), c.hits) << c.text;
    }
    ExcellonReader longLine;
    // A line of 9000 characters that is not a comment fails the load; a comment of that length is
    // passed over with a note, as the test of the notes shows.
    longLine.Init(Write("l.drl", "M48\n" + std::string(9000, 'X') + "\n"), 0);
    EXPECT_FALSE(longLine.Load());
    ExcellonReader missing;
    missing.Init((dir / "nope.drl").string(), 0);
    EXPECT_FALSE(missing.Load());
}

// Layouts other tools write: a '%' or a further header block in the body ends nothing, tool sizes
// that stand only in comments are read from them, and every refusal names its cause.
TEST_F(ExcellonTest, LayoutsOtherToolsWriteAndTheCausesOfRefusals) {
    std::string manyTools = "M48\nINCH\n";
    for (int n = 1; n <= 100000; ++n)
        manyTools += "T" + std::to_string(n) + "C0.01\n";
    manyTools += "%\nT1\nX1.0Y1.0\nM30\n";
    // The sizes stand in these comments, each with its own unit: 32 mils is 0.032 inch, and 0.8 mm
    // is 0.8 / 25.4 inch.
    const std::string allegro = ";LEADER: 12 \n;HEADER: \n;CODE  : ASCII \n"
                                ";T01 Holesize 1. = 32.000000 Tolerance = +2.000000/-2.000000 PLATED MILS "
                                "Quantity = 1\n"
                                ";T02 Holesize 2. = 0.800000 Tolerance = +0.000000/-0.000000 PLATED MM "
                                "Quantity = 1\n%\nG90\n";
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        size_t hits;
        // Checked only for cases that load. Y is written here as in the file, the opposite sign of
        // the hit record.
        double x, y, diameter; // the last hole, inch
        const char* cause;     // in the refusal
        // Counts the tools whose size was really taken from a comment, not the comments: the file
        // that selects T01 alone gives 1 although two tools are described, and selecting T03,
        // which no comment sizes, gives 0 and a refusal.
        int32_t sizedByComments;
    } cases[] = {
        {"Eagle: unit line and '%' before M48",
         "INCH,TZ\n%\nM48\nT01C0.0236\nT02C0.0354\n%\nT01\nX9250Y4064\nT02\nX17200Y9464\nM30\n", true, 2,
         1.72, 0.9464, 0.0354, "", 0},
        {"ekf2: the header block again after the '%'",
         "G90\nM72\nM48\nT0C0.006\nT5C0.028\n%\nG90\nM72\nM48\n%\nT5\nX69724Y10689\nX43740\nM30\n", true, 2,
         4.374, 1.0689, 0.028, "", 0},
        {"a header block in the body defines its tools",
         "M48\nINCH\n%\nM48\nMETRIC\nT2C0.8\n%\nT2\nX25.4Y12.7\nM30\n", true, 1, 1.0, 0.5, 0.8 / 25.4, "", 0},
        {"a hole ends a header block", "M48\nINCH\n%\nM48\nT3C0.02\nX1.0Y2.0\nM30\n", true, 1, 1.0, 2.0, 0.02,
         "", 0},
        {"a lone '%' between holes", "M48\nINCH\nT1C0.02\n%\nT1\nX1.0Y1.0\n%\nX2.0Y1.0\nM30\n", true, 2, 2.0,
         1.0, 0.02, "", 0},
        {"the end code after the last hole", "M48\nINCH,LZ\nT13C0.05\n%\nT13\nX001Y03M30\n", true, 1, 0.1,
         3.0, 0.05, "", 0},
        {"Allegro: sizes in mils and mm from the comments",
         allegro + "T01\nX015000Y007500\nT02\nX025000Y007500\nM30\n", true, 2, 2.5, 0.75, 0.8 / 25.4, "", 2},
        {"Allegro: a tool without a comment", allegro + "T03\nX015000Y007500\nM30\n", false, 0, 0, 0, 0,
         "tool T3 has no size", 0},
        {"Allegro: more digits than the format", allegro + "T01\nX00150000Y00075000\nM30\n", false, 0, 0, 0,
         0, "X00150000Y00075000 has more digits than the 2.4 format holds (the file states no digits)", 1},
        {"100,000 distinct tools", manyTools, false, 0, 0, 0, 0,
         "line 1002: the tool number of T1000C0.01 is outside 1..999", 0},
        {"no end code", "M48\nINCH\nT1C0.02\n%\nT1\nX1.0Y1.0\n", false, 1, 0, 0, 0, "without an end code", 0},
        {"a pattern repeated at an offset",
         "M48\nINCH\nT1C0.02\n%\nT1\nM25\nX1.0Y1.0\nM01\nM02X2.0Y0.0\nM30\n", false, 1, 0, 0, 0,
         "line 9: M02X2.0Y0.0 repeats a pattern of holes (M02)", 0},
        {"drilled text", "M48\nINCH\nT1C0.02\n%\nT1\nX1.0Y1.0\nM97,AB\nM30\n", false, 1, 0, 0, 0,
         "line 7: M97,AB drills text (M97, M98)", 0},
        {"Gerber text", "%FSLAX26Y26*%\n%MOIN*%\nX309573Y1536202D03*\nM02*\n", false, 0, 0, 0, 0,
         "a Gerber file, not an Excellon drill file", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        r.Init(Write("l.drl", c.text), 0);
        EXPECT_EQ(r.Load(), c.loads) << r.errorText;
        // Checked for refused files too: holes made before the line that stops the read remain in
        // the list, as in the case without an end code. It is an ASSERT because hits.back() below
        // needs a hit.
        ASSERT_EQ(size_t(r.hits()->Count()), c.hits);
        EXPECT_EQ(r.toolsSizedByComments, c.sizedByComments);
        // A refusal has no last hole to compare, only its cause.
        if (!c.loads) {
            EXPECT_NE(r.errorText.find(c.cause), std::string::npos) << r.errorText;
            continue;
        }
        EXPECT_TRUE(r.errorText.empty()) << r.errorText;
        const std::vector<DrillHit> hits = Hits(r);
        EXPECT_NEAR(hits.back().endX, c.x, 1e-9);
        // The record holds Y negated, so the sign is turned back before it is compared with the
        // file's Y.
        EXPECT_NEAR(-hits.back().endY, c.y, 1e-9);
        EXPECT_NEAR(hits.back().diameter, c.diameter, 1e-9);
        // Cases whose sizes stand only in comments are left out, since gerbv does not get its
        // sizes from there.
        if (!GerbvPath().empty() && c.sizedByComments == 0) {
            // gerbv reads the same holes where it reads the file at all.
            EXPECT_EQ(CompareHoles(HolesOf(r), GerbvHoles(r.fileName, (dir / "l.gbr").string()), 1e-3), "");
        }
    }
}

TEST_F(ExcellonTest, HitsBeyondTheLimitFailTheLoad) {
    // 5,000 lines of R9999 ask for 50 million hits: refused at the limit, with a message.
    std::string flood = "M48\nINCH\nT1C0.01\n%\nT1\nX0.1Y0.1\n";
    // A single R9999 is within the limit, as the last file of this test shows. Refusing this file
    // at its first repeat therefore means that the repeats are added up before any of them is
    // drilled: 5000 times 9999 is 49,995,000 hits.
    for (int i = 0; i < 5000; ++i)
        flood += "R9999X0.001\n";
    flood += "M30\n";
    ExcellonReader r;
    r.Init(Write("flood.drl", flood), 0);
    EXPECT_FALSE(r.Load());
    EXPECT_NE(r.errorText.find("hits"), std::string::npos) << r.errorText;
    // Refused at the first repeat, before any of the repeated hits is made.
    EXPECT_EQ(r.hits()->Count(), 1);
    // Repeats that do not move make no hits and count for nothing: 200 of them load.
    std::string still = "M48\nINCH\nT1C0.01\n%\nT1\nX0.1Y0.1\n";
    for (int i = 0; i < 200; ++i)
        still += "R9999X0.000Y-0\n";
    ExcellonReader s;
    // Counted like moving repeats, these lines would ask for 1,999,800 hits. The step written as
    // "-0" must count as no movement just as "0.000" does.
    s.Init(Write("still.drl", still + "M30\n"), 0);
    EXPECT_TRUE(s.Load()) << s.errorText;
    EXPECT_EQ(s.hits()->Count(), 1);
    // Repeat lines after the end code are not asked for.
    ExcellonReader ended;
    // The text after M30 is the whole flood file again. One hole and R2 give the three hits
    // expected; were the repeats behind the end code counted, the file would be refused.
    ended.Init(Write("ended.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX0.1Y0.1\nR2X0.001\nM30\n" + flood), 0);
    EXPECT_TRUE(ended.Load()) << ended.errorText;
    EXPECT_EQ(ended.hits()->Count(), 3);
    // A file within the limit loads whole.
    std::string fits = "M48\nINCH\nT1C0.01\n%\nT1\nX0.1Y0.1\nR9999X0.001\nM30\n";
    ExcellonReader ok;
    ok.Init(Write("fits.drl", fits), 0);
    EXPECT_TRUE(ok.Load());
    EXPECT_TRUE(ok.errorText.empty());
    // One drilled hole and 9999 repeats of it.
    EXPECT_EQ(ok.hits()->Count(), 10000);
}

// The report is read after Init and before Load, and what it sets holds against the drill file: T1
// is 0.032 from the report and not 0.5 from the header. The 0.032 after the setup lines holds, not
// the 0.010 above them, and "40th" is 40 thousandths, 0.040. "Leading" says which zeros are kept,
// so zeroMode becomes 'T' and X1234 is read as 12.34.
TEST_F(ExcellonTest, DrillReportSetsFormatAndTools) {
    const std::string report = Write("r.rep", "T01 0.010\nNC Drill Setup\nFormat: 2.4 / Imperial / Leading\n"
                                              "T01 0.032\nT02 40th\nT03 -1\n");
    ExcellonReader r;
    r.Init(Write("d.drl", "M48\nT1C0.5\n%\nT1\nX1234Y1234\nT2\nX1.0Y1.0\nM30\n"), 0);
    EXPECT_TRUE(r.ReadDrillReport(report.c_str()));
    EXPECT_EQ(r.zeroMode, 'T');
    EXPECT_EQ(r.integerDigitsX, 2);
    EXPECT_EQ(r.decimalDigitsX, 4);
    ASSERT_TRUE(r.Load());
    EXPECT_NEAR(Tool(r, 1).diameter, 0.032, 1e-12);
    EXPECT_NEAR(Tool(r, 2).diameter, 0.040, 1e-12);
    EXPECT_NEAR(Hits(r)[0].endX, 12.34, 1e-12);
}

// Saves a reader into a record, loads it back, and then loads a record built by hand in a shorter
// tool layout with damaged numbers.
TEST_F(ExcellonTest, ProjectRecordRoundTripAndOldLayouts) {
    const std::string path = Write("p.drl", "M48\nINCH,TZ\nT1C0.8\n%\nT1\nX1.0Y1.0\nM30\n");
    ExcellonReader r;
    r.Init(path, 0);
    ASSERT_TRUE(r.Load());
    TaggedRecordStream outer(0);
    ASSERT_TRUE(r.SaveToRecord(outer));

    KeyedArray embedded(sizeof(EmbeddedFileEntry), 1, 10);
    // The table lets the loader find the drill file behind the path in the record. Both paths name
    // the file written above, so it is read from where it already lies.
    EmbeddedFileEntry e;
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.sourcePath, path.c_str());
    std::strcpy(e.writtenPath, path.c_str());
    embedded.Insert(1, &e);

    void* blob = nullptr;
    int32_t n = 0;
    // SaveToRecord puts the whole reader into one nested blob of the outer record, so the blob has
    // to be taken out and attached to a second stream before it can be loaded.
    ASSERT_EQ(outer.GetBlob(0x40000005, &blob, &n), 1);
    TaggedRecordStream rec(0);
    rec.Attach(blob, n);
    // The blob belongs to the caller and is freed here, while rec is read after this line; the
    // test relies on the stream not needing the caller's memory once it is attached.
    MemFreeAndNull(&blob);
    auto loaded = ExcellonReader::LoadFromRecord(rec, &embedded);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->zeroMode, 'L');
    EXPECT_NEAR(Tool(*loaded, 1).diameter, 0.8, 1e-12);
    EXPECT_EQ(loaded->hits()->Count(), 1);

    // A 152-byte layout keeps diameter, number and source text; a damaged count reads no further
    // than the blob; absurd digit counts are clamped.
    std::vector<uint8_t> old(152, 0);
    const double d = 0.25;
    std::memcpy(old.data(), &d, 8);
    const int32_t num = 1;
    std::memcpy(old.data() + 8, &num, 4);
    // Eight bytes are the seven characters of the text and its terminator.
    std::memcpy(old.data() + 12, "T1C0.25", 8);
    // Must not reach the loaded tool; the check that attributes[2] is 0 below would see it.
    old[150] = 0x55; // beyond the 148 bytes taken
    TaggedRecordStream small(0);
    // The kind of the record: 3 is accepted here, while the same tag with 2 is refused with a null
    // result at the end of the test.
    small.PutInt(0x10000001, 3);
    // Claims 1000 tools of 152 bytes although the blob holds a single one. The loader has to bound
    // the count by the size of the blob, or it would read past its end; exactly one tool may come
    // out.
    small.PutInt(0x1000000b, 1000);
    small.PutInt(0x1000000c, 152);
    small.PutString(0x20000003, path.c_str());
    small.PutBlob(0x40000004, old.data(), int32_t(old.size()));
    // Digit counts far outside what a number can have, one too large and one negative. They are
    // brought into range instead of making the load fail, so both checks are on bounds and not on
    // exact values.
    small.PutInt(0x10000012, 1000000);
    small.PutInt(0x10000014, -7);
    auto fromOld = ExcellonReader::LoadFromRecord(small, &embedded);
    ASSERT_NE(fromOld, nullptr);
    EXPECT_EQ(fromOld->tools()->Count(), 1);
    const DrillTool t = Tool(*fromOld, 1);
    EXPECT_EQ(t.diameter, 0.25);
    EXPECT_STREQ(t.sourceText, "T1C0.25");
    EXPECT_EQ(t.attributes[2], 0);
    EXPECT_LE(fromOld->integerDigitsX, ExcellonMaxDigits);
    EXPECT_GE(fromOld->decimalDigitsX, 0);

    TaggedRecordStream wrongKind(0);
    wrongKind.PutInt(0x10000001, 2);
    EXPECT_EQ(ExcellonReader::LoadFromRecord(wrongKind, &embedded), nullptr);
}

// Drill files as other tools write them, read in the format their header states: the hole lands
// where it was written, and where gerbv puts it.
TEST_F(ExcellonTest, WritersHeadersGiveTheStatedFormat) {
    // With 3.3 digits and trailing zeros left out, X0381 is 038.1 mm and Y01905 is 019.05 mm. With
    // leading zeros left out, X38100 is 38.100 mm. In inches with 2:5 digits, X150000 is 1.5 inch
    // or 38.1 mm. The short inch numbers X15Y75 are 0.0015 and 0.0075 inch, which is 0.0381 and
    // 0.1905 mm, and not a misprint of the other rows.
    struct Case {
        const char* name;
        const char* header; // between M48 and the tool
        const char* hit;
        double x, y; // millimetres
        bool gerbv;  // gerbv reads it right too
    } cases[] = {
        {"metric LZ", "METRIC,LZ\n", "X0381Y01905", 38.1, 19.05, true},
        {"metric TZ", "METRIC,TZ\n", "X38100Y19050", 38.1, 19.05, true},
        {"metric LZ with its digits", "METRIC,LZ,000.000\n", "X0381Y01905", 38.1, 19.05, true},
        {"metric 4.2 without zeros", "METRIC,0000.00\n", "X+003810Y+001905", 38.1, 19.05, true},
        {"KiCad decimal", ";FORMAT={-:-/ absolute / metric / decimal}\nFMAT,2\nMETRIC\n", "X38.1Y-19.05",
         38.1, -19.05, true},
        {"KiCad 3:3", ";FORMAT={3:3/ absolute / metric / suppress leading zeros}\nFMAT,2\nMETRIC,TZ\n",
         "X38100Y-19050", 38.1, -19.05, true},
        {"KiCad inch 2:4", ";FORMAT={2:4/ absolute / inch / keep zeros}\nFMAT,2\nINCH,TZ\n",
         "X015000Y-007500", 38.1, -19.05, true},
        {"Altium inch 2:5", ";FILE_FORMAT=2:5\nINCH,TZ\n;TYPE=PLATED\n", "X150000Y75000", 38.1, 19.05, true},
        // gerbv reads the format but right-aligns the short numbers (0.0381 mm).
        {"Altium metric 4:4", ";Layer_Color=9474304\n;FILE_FORMAT=4:4\nMETRIC,LZ\n;TYPE=PLATED\n",
         "X00381Y001905", 38.1, 19.05, false},
        {"M71 after the header", "FMAT,2\n%\nG90\nM71\n", "X38100Y19050", 38.1, 19.05, true},
        {"inch without digits", "INCH,TZ\n", "X15Y75", 0.0381, 0.1905, true},
        // gerbv leaves the comment and reads 2.4: ten times too far.
        {"Mentor inch 2.5 in its header comment", "; Format  : 2.5 / Absolute / INCH / Leading\nINCH,TZ\n",
         "X150000Y75000", 38.1, 19.05, false},
    };
    // Each header is read under an inch and under a millimetre setting, and the same place is
    // expected from both.
    for (const auto& c : cases)
        for (const bool settingInch : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (settingInch ? ", inch setting" : ", metric setting"));
            // The setting's unit must not matter to a file that states its own.
            GetExcellonImportDefaults() = ExcellonImportDefaults{2, 4, 'L', settingInch, true};
            // For the cases whose name begins with this word, feed and speed stand between the
            // tool's number and its size, so the size has to be found behind them.
            const std::string tool = std::string(c.name).find("Altium") == 0 ? "T1F00S00C0.8\n" : "T1C0.8\n";
            const std::string header = c.header;
            // One header already contains its '%', because its M71 stands behind it. The tool line
            // is then put after the header as it is; for the others the tool comes first and then
            // the '%', so that the file has one header end.
            const bool ended = header.find("%\n") != std::string::npos;
            const std::string path = Write("w.drl", "M48\n" + header + (ended ? "" : tool + "%\n") +
                                                        (ended ? tool : "") + "T1\n" + c.hit + "\nM30\n");
            ExcellonReader r;
            r.Init(path, 0);
            ASSERT_TRUE(r.Load());
            const std::vector<TestHole> ours = HolesOf(r);
            ASSERT_EQ(ours.size(), 1u);
            EXPECT_NEAR(ours[0].x * 25.4, c.x, 1e-9);
            EXPECT_NEAR(ours[0].y * 25.4, c.y, 1e-9);
            // The flag drops the comparison for headers that gerbv misreads; our own places are
            // still checked above.
            if (c.gerbv && !GerbvPath().empty()) {
                EXPECT_EQ(CompareHoles(ours, GerbvHoles(path, (dir / "w.gbr").string()), 2e-6, false), "");
            }
        }
}

// A file that states nothing is read with the setting, and says so; what a file states is named.
TEST_F(ExcellonTest, FormatTextNamesWhatWasStatedAndWhatWasTaken) {
    // The text gives the format first and then, in brackets, where each part came from: a command,
    // a format comment, the import setting or the usual digits of the unit. Where the numbers
    // carry decimal points, digits and zero rule play no part and are not mentioned.
    struct Case {
        const char* file;
        const char* text;
        // True when some part that the numbers depend on was not stated. METRIC,LZ without digits
        // is assumed, since 3.3 was taken; METRIC with decimal points is not, although it states
        // neither digits nor a zero rule.
        bool assumed;
    } cases[] = {
        {"M48\nT1C0.8\n%\nT1\nX15000Y7500\nM30\n",
         "inch, 2.4 digits, leading zeros omitted (no units stated: inch from the import setting; no digits "
         "stated: 2.4 from the import setting; no zero rule stated: leading zeros omitted from the import "
         "setting)",
         true},
        {"M48\nMETRIC,LZ\nT1C0.8\n%\nT1\nX0381Y01905\nM30\n",
         "millimetres, 3.3 digits, trailing zeros omitted (units and zero rule stated in the file; no digits "
         "stated: 3.3 taken, usual for millimetres)",
         true},
        {"M48\n;FILE_FORMAT=2:5\nINCH,TZ\nT1C0.8\n%\nT1\nX150000Y75000\nM30\n",
         "inch, 2.5 digits, leading zeros omitted (units and zero rule stated in the file; digits stated in "
         "the "
         "file's format comment)",
         false},
        {"M48\nMETRIC\nT1C0.8\n%\nT1\nX38.1Y19.05\nM30\n",
         "millimetres, decimal points (units stated in the file)", false},
        // A body that switches its units says so in the headline.
        {"M48\nINCH,TZ\n;FILE_FORMAT=2:4\nT1C0.02\n%\nT1\nX10000Y10000\nMETRIC\nX6350Y50800\nINCH\n"
         "X20000Y10000\nM30\n",
         "inch, 2.4 digits, leading zeros omitted, switched to millimetres (3.3 digits) at line 8 and to "
         "inch "
         "(2.4 digits) at line 10 (units and zero rule stated in the file; digits stated in the file's "
         "format "
         "comment)",
         false},
        {"M48\nINCH\nT1C0.02\n%\nT1\nX1.0Y1.0\nM71\nX6.35Y50.8\nM30\n",
         "inch, decimal points, switched to millimetres at line 7 (units stated in the file)", false},
        // Digits stated in any letter case, or after the header's end before the first hole.
        {"M48\n;file_format=4:2\nMETRIC,TZ\nT1C0.8\n%\nT1\nX3810Y1905\nM30\n",
         "millimetres, 4.2 digits, leading zeros omitted (units and zero rule stated in the file; digits "
         "stated in the file's format comment)",
         false},
        {"M48\nMETRIC,TZ\nT1C0.8\n%\n;FILE_FORMAT=4:2\nT1\nX3810Y1905\nM30\n",
         "millimetres, 4.2 digits, leading zeros omitted (units and zero rule stated in the file; digits "
         "stated in the file's format comment)",
         false},
        {"M48\nMETRIC,TZ\nT1C0.8\n%\nT1\n; Format  : 4.2 / Absolute / MM / Trailing\nX3810Y1905\nM30\n",
         "millimetres, 4.2 digits, leading zeros omitted (units and zero rule stated in the file; digits "
         "stated in the file's format comment)",
         false},
    };
    for (const auto& c : cases) {
        ExcellonReader r;
        r.Init(Write("t.drl", c.file), 0);
        ASSERT_TRUE(r.Load()) << c.file;
        EXPECT_EQ(DescribeDrillFormat(r), c.text);
        EXPECT_EQ(DrillFormatAssumed(r), c.assumed) << c.file;
        // The text alone would not prove that the digits were used. With 4.2 digits X3810 is 38.10
        // mm, with the usual 3.3 it would be 3.81 mm, so the place shows it, also where the
        // comment stands after the '%' or after the tool is selected.
        if (std::string_view(c.text).find("4.2 digits") != std::string_view::npos) {
            const std::vector<TestHole> holes = HolesOf(r);
            ASSERT_EQ(holes.size(), 1u) << c.file;
            EXPECT_NEAR(holes[0].x * 25.4, 38.1, 1e-9) << c.file;
            EXPECT_NEAR(holes[0].y * 25.4, 19.05, 1e-9) << c.file;
        }
    }
}

// A half turn is cut in 18 chords of 10 degrees wherever a zero set puts it, though the rounding of
// its places leaves it a little over or under half a turn.
TEST_F(ExcellonTest, AHalfTurnIsCutInEighteenChordsWhereverItLies) {
    // In the first case the ends are 1.76 and 4.224 apart, a distance of 4.576, which is twice the
    // radius 2.288: exactly half a turn. 180 degrees in steps of 10 is 18 chords. If rounding
    // makes the angle a hair larger, simply rounding the count up would give 19.
    const struct {
        const char* zero;
        const char* arc;
    } cases[] = {
        {"G93X22.732Y-11.447", "G00X-4.602Y1.563\nM15\nG02X-2.842Y-2.661A2.288"},
        {"G93X3.384Y-17.884", "G00X18.684Y17.498\nM15\nG03X18.966Y17.122A0.235"},
        {"G93X2.417Y2.298", "G00X9.94Y13.419\nM15\nG03X11.47Y17.091A1.989"},
        {"G93X12.745Y-29.629", "G00X-13.483Y-5.393\nM15\nG03X-13.045Y-4.809A0.365"},
    };
    for (const auto& c : cases) {
        for (const bool zeroSet : {false, true}) {
            SCOPED_TRACE(std::string(c.arc) + (zeroSet ? " after " + std::string(c.zero) : ""));
            ExcellonReader r;
            // Without a zero set, an empty line stands in its place, so the empty line must be
            // passed over too.
            r.Init(Write("arc.drl", std::string("M48\nMETRIC\nT1C0.1\n%\nT1\n") + (zeroSet ? c.zero : "") +
                                        "\n" + c.arc + "\nM16\nM30\n"),
                   0);
            ASSERT_TRUE(r.Load()) << r.errorText;
            // The G00 move and the M16 draw nothing, so the hits are the chords alone.
            EXPECT_EQ(r.hits()->Count(), 18);
        }
    }
}

// Digits stated in a comment after the first holes change neither the holes read before nor those
// after it: the file is read with one format, the one it stated first.
TEST_F(ExcellonTest, FormatCommentAfterTheFirstHolesChangesNothing) {
    // Both ways of writing the format comment are tried. Were the later 2.4 taken up, X076200
    // would be read as 07.6200 mm instead of 076.200 mm.
    for (const char* later : {";FILE_FORMAT=2:4", "; Format  : 2.4 / Absolute / INCH / Leading"}) {
        SCOPED_TRACE(later);
        ExcellonReader r;
        r.Init(Write("late.drl",
                     std::string("M48\nMETRIC,LZ\n;FILE_FORMAT=3:3\nT1C0.8\n%\nT1\nX038100Y019050\n") +
                         later + "\nX076200Y019050\nM30\n"),
               0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        EXPECT_EQ(DrillFormatName(r), "millimetres, 3.3 digits, trailing zeros omitted");
        const std::vector<TestHole> holes = HolesOf(r);
        ASSERT_EQ(holes.size(), 2u);
        EXPECT_NEAR(holes[0].x * 25.4, 38.1, 1e-9);
        EXPECT_NEAR(holes[1].x * 25.4, 76.2, 1e-9);
        EXPECT_NEAR(holes[1].y * 25.4, 19.05, 1e-9);
    }
}

// A file that states no zero rule but writes its leading zeros ("X01095") leaves out trailing
// ones: read as leading zeros omitted, places of different lengths would scatter by powers of ten.
TEST_F(ExcellonTest, WrittenLeadingZerosMeanTrailingZerosOmitted) {
    // The setting says that leading zeros are left out, yet X01095 has one, so the rule is turned
    // round: 01.095 instead of 0.1095. In millimetres X1397 and Y095885 become 139.7 and 95.885.
    // In the last case nothing turns it: the zero in G04X0100 belongs to a time, and "0" and "00"
    // are zero itself and not numbers with a leading zero, so X-5 stays -0.0005.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<double, double>> holes; // inch
        ZeroSuppression zeros;
    } cases[] = {
        {"PADS: no header",
         "%\nT1C.015F095S3\nX01095Y01056\nX036630Y0127\nM30\n",
         {{1.095, 1.056}, {3.663, 1.27}},
         'T'},
        {"Mentor: millimetres stated after the header",
         "M48\nT01C.5000\n%\nM71\nG93X0Y0\nT01\nX126467Y128118\nX1397Y095885\nM30\n",
         {{126.467 / 25.4, 128.118 / 25.4}, {139.7 / 25.4, 95.885 / 25.4}},
         'T'},
        {"no leading zero written, a dwell's time aside",
         "M48\nINCH\nT1C0.02\n%\nT1\nG04X0100\nX5000Y10000\nX0Y0\nX-5Y00\nM30\n",
         {{0.5, 1.0}, {0, 0}, {-0.0005, 0}},
         'L'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        r.Init(Write("z.drl", c.text), 0);
        EXPECT_TRUE(r.Load()) << r.errorText;
        std::vector<TestHole> expected;
        for (const auto& [x, y] : c.holes)
            expected.push_back({0, x, y, x, y, false});
        // The last argument leaves the diameters out of the comparison, which is why the expected
        // holes can carry 0 there.
        EXPECT_EQ(CompareHoles(HolesOf(r), expected, 1e-9, false), "");
        EXPECT_EQ(r.zeroMode, c.zeros);
    }
}

// Digits set by the caller (the import dialog, a drill report) stay whatever the header states.
TEST_F(ExcellonTest, GivenDigitsWinOverTheHeader) {
    ExcellonReader r;
    r.Init(Write("g.drl", "M48\nMETRIC,LZ,000.000\nT1C0.8\n%\nT1\nX0381Y01905\nM30\n"), 0);
    // Set after Init and before Load. With 2.4 digits and trailing zeros left out, X0381 is 03.81
    // mm; the header's own 000.000 would give 38.1 mm.
    r.integerDigitsX = r.integerDigitsY = 2;
    r.decimalDigitsX = r.decimalDigitsY = 4;
    // Marks the digits as given by the caller. The mark, and not the values, is what tells the
    // reader to keep them when the header states others.
    r.origin.digits = DrillFormatOrigin::Given;
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(r.integerDigitsX, 2);
    EXPECT_NEAR(HolesOf(r)[0].x * 25.4, 3.81, 1e-9);
}

// A format comment that states units and a zero rule (KiCad, Mentor) holds where no command states
// them, against the import setting; gerbv reads only commands, so it reads the same file with the
// commands that state what the comment does.
TEST_F(ExcellonTest, FormatCommentStatesUnitsAndZerosWhereNoCommandDoes) {
    // The setting is the opposite unit of the comment in each case, so a comment that was passed
    // over would put the holes off by a factor of 25.4. "Suppress trailing zeros" in the comment
    // says the same as LZ in the command, which names the zeros that are kept.
    struct Case {
        const char* name;
        const char* comment; // the header line of the file read
        const char* command; // the header line of the file gerbv reads
        bool settingInch;
        const char* body;
        const char* format;
    } cases[] = {
        {"KiCad, millimetres, trailing zeros left out",
         ";FORMAT={3:3/ absolute / metric / suppress trailing zeros}", "METRIC,LZ", true,
         "X03810Y01905\nX0762Y0508\n",
         "millimetres, 3.3 digits, trailing zeros omitted (units, digits and zero rule stated in the file's "
         "format comment)"},
        {"Mentor, millimetres, trailing zeros left out", "; Format  : 3.3 / Absolute / MM / Trailing",
         "METRIC,LZ", true, "X03810Y01905\nX0762Y0508\n",
         "millimetres, 3.3 digits, trailing zeros omitted (units, digits and zero rule stated in the file's "
         "format comment)"},
        {"KiCad, inch, leading zeros left out, under a metric setting",
         ";FORMAT={2:4/ absolute / inch / suppress leading zeros}", "INCH,TZ", false,
         "X15000Y7500\nX3Y20000\n",
         "inch, 2.4 digits, leading zeros omitted (units, digits and zero rule stated in the file's format "
         "comment)"},
        {"KiCad, decimal points", ";FORMAT={-:-/ absolute / metric / decimal}", "METRIC", true,
         "X38.1Y19.05\nX76.2Y50.8\n",
         "millimetres, decimal points (units stated in the file's format comment)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetExcellonImportDefaults().inch = c.settingInch;
        // An inch setting means a file in millimetres in these cases, so the tool is written as
        // 0.8 there and as 0.0315 in the inch file.
        const std::string tools = std::string(c.settingInch ? "T1C0.8\n" : "T1C0.0315\n"), body = c.body;
        const std::string path =
            Write("c.drl", "M48\n" + std::string(c.comment) + "\n" + tools + "%\nT1\n" + body + "M30\n");
        ExcellonReader r;
        r.Init(path, 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        EXPECT_EQ(DescribeDrillFormat(r), c.format);
        EXPECT_FALSE(DrillFormatAssumed(r));
        EXPECT_EQ(r.ReadNotesText(), "");
        const std::vector<TestHole> ours = HolesOf(r);
        ASSERT_EQ(ours.size(), 2u);
        // 38.1 x 19.05 mm = 1.5 x 0.75 inch; the tool 0.8 mm.
        EXPECT_NEAR(ours[0].x, 1.5, 1e-9);
        EXPECT_NEAR(ours[0].y, 0.75, 1e-9);
        EXPECT_NEAR(ours[0].diameter, c.settingInch ? 0.8 / 25.4 : 0.0315, 1e-9);
        if (!GerbvPath().empty()) {
            // The same tools and body with the command in place of the comment: gerbv reads this
            // file and we read the other, and the holes must agree.
            const std::string stated =
                Write("s.drl", "M48\n" + std::string(c.command) + "\n" + tools + "%\nT1\n" + body + "M30\n");
            EXPECT_EQ(CompareHoles(ours, GerbvHoles(stated, (dir / "s.gbr").string()), 2e-6, false), "");
        }
    }
}

// A format comment that the commands contradict: read as the commands state (as gerbv, which reads
// the commands alone, reads it), the notes name the difference (and a place that keeps the leading
// zeros the commands say are left out); digits stated with other units than the commands' are those
// units' digits. A comment that agrees, or keeps every zero, is not named.
TEST_F(ExcellonTest, AFormatCommentTheCommandsContradictIsNamed) {
    // The notes quote a comment without its blanks, which is why the expected texts below run its
    // words together.
    const std::string kiCadInch = ";FORMAT={2:4/ absolute / inch / suppress trailing zeros}\n";
    const std::string kiCadMetric = ";FORMAT={3:3/ absolute / metric / suppress leading zeros}\n";
    const std::string trailing =
        "the format comment ;FORMAT={2:4/absolute/inch/suppresstrailingzeros} states "
        "trailing zeros omitted where INCH,TZ states leading zeros omitted: read as "
        "INCH,TZ states, though places such as X015Y0075 keep their leading zeros";
    const std::string metric = "the format comment ;FORMAT={3:3/absolute/metric/suppressleadingzeros} states "
                               "millimetres where INCH,TZ states inch: read as INCH,TZ states";
    // Read as INCH,TZ states, X015 is 0.0015 inch although its zero speaks for the comment's rule.
    // Where the units differ, the comment's 3:3 is dropped with them: X1500 is 0.15 with the usual
    // 2.4 inch digits, not 1.5. The case without a command is in millimetres from its comment, so
    // X1500 is 1.5 mm, and T1C0.8, written before the comment, is converted to millimetres as
    // well.
    struct Case {
        const char* name;
        std::string header;
        const char* body;
        double x, y; // the first hole, inch
        std::string notes;
        double tool = 0.02;   // inch
        bool commands = true; // the commands state the units: gerbv reads the file so too
    } cases[] = {
        {"the zero rule, the command first", "INCH,TZ\n" + kiCadInch, "X015Y0075\nX03Y02\n", 0.0015, 0.0075,
         trailing + " (line 3)"},
        {"the zero rule, the comment first", kiCadInch + "INCH,TZ\n", "X015Y0075\nX03Y02\n", 0.0015, 0.0075,
         trailing + " (line 2)"},
        {"units, the command first", "INCH,TZ\n" + kiCadMetric, "X1500Y750\n", 0.15, 0.075,
         metric + " (line 3)"},
        {"units, the comment first", kiCadMetric + "INCH,TZ\n", "X1500Y750\n", 0.15, 0.075,
         metric + " (line 2)"},
        {"units and zero rule, one command",
         ";FORMAT={3:3/ absolute / metric / suppress trailing zeros}\nINCH,TZ\n", "X1500Y750\n", 0.15, 0.075,
         "states millimetres and trailing zeros omitted where INCH,TZ states inch and leading zeros omitted: "
         "read "
         "as INCH,TZ states (line 2)"},
        {"units and zero rule, two commands", "; Format  : 3.3 / Absolute / MM / Leading\nINCH,LZ\nG70\n",
         "X0381Y01905\n", 3.81, 1.905,
         "the format comment ;Format:3.3/Absolute/MM/Leading states millimetres and leading zeros omitted "
         "where "
         "G70 states inch and INCH,LZ trailing zeros omitted: read as the commands state (line 2)"},
        // A tool sized in the comment's units before a command states others is in the command's.
        {"a tool sized before the command", kiCadMetric + "T1C0.02\nINCH,TZ\n", "X1500Y750\n", 0.15, 0.075,
         metric + " (line 2)"},
        {"a tool sized before the comment", "T1C0.8\n" + kiCadMetric, "X1500Y750\n", 1.5 / 25.4, 0.75 / 25.4,
         "T1C0.02 sizes T1 again: the size of its first definition (T1C0.8) is kept (line 4)", 0.8 / 25.4,
         false},
        {"every zero kept (KiCad)", ";FORMAT={2:4/ absolute / inch / keep zeros}\nINCH,TZ\n",
         "X015000Y007500\n", 1.5, 0.75, ""},
        {"in agreement (Mentor)", "; Format  : 3.3 / Absolute / MM / Leading\nMETRIC,TZ\n", "X38100Y19050\n",
         1.5, 0.75, "", 0.02 / 25.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcellonReader r;
        const std::string path = Write("k.drl", "M48\n" + c.header + "T1C0.02\n%\nT1\n" + c.body + "M30\n");
        r.Init(path, 0);
        ASSERT_TRUE(r.Load()) << r.errorText;
        const std::vector<TestHole> holes = HolesOf(r);
        ASSERT_FALSE(holes.empty());
        EXPECT_NEAR(holes[0].x, c.x, 1e-9);
        EXPECT_NEAR(holes[0].y, c.y, 1e-9);
        EXPECT_NEAR(holes[0].diameter, c.tool, 1e-9);
        if (c.commands && !GerbvPath().empty()) {
            EXPECT_EQ(CompareHoles(holes, GerbvHoles(path, (dir / "k.gbr").string()), 2e-6, false), "");
        }
        if (c.notes.empty())
            EXPECT_EQ(r.ReadNotesText(), "");
        else
            EXPECT_NE(r.ReadNotesText().find(c.notes), std::string::npos) << r.ReadNotesText();
    }
}

// Every drill file of the corpus that gerbv reads: our read gives the holes and sizes gerbv gives,
// save where gerbv is known to misread the file.
TEST_F(ExcellonTest, CorpusFilesReadAsGerbvReadsThem) {
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "drill";
    if (!fs::exists(corpus) || GerbvPath().empty())
        GTEST_SKIP() << "no corpus or no gerbv";
    // Files where the two readings are expected to differ, found by the end of their path, each
    // with the reason. A file listed here is not compared at all, so a change in how we read it
    // would not be noticed by this test.
    static constexpr KnownDifference kKnown[] = {
        {"LimeSDR-QPCIe_1v2-RoundHoles.drl", "gerbv leaves the stated 4:4 digits: holes off the outline"},
        {"LimeSDR-QPCIe_1v2-RoundHoles.TXT", "gerbv leaves the stated 4:4 digits: holes off the outline"},
        {"protel-pnp/SE_SG_IF_V2.TXT", "gerbv leaves the stated 2:3 digits: holes off the outline"},
        {"easyeda/Gerber_Drill_PTH.DRL", "gerbv reads the stated 2:4 a hundred times too large"},
        {"easyeda/Gerber_Drill_NPTH.DRL", "gerbv reads the stated 2:4 a hundred times too large"},
        {"orcad/arena_12-12_v6_L1-L6.drl", "no digits stated: gerbv's guess puts the holes off the outline"},
        {"allegro-2/MinnowMax_RevA1_NCDRILL.drl", "the format is in nc_param.txt, the sizes in comments"},
        {"misc/test_syntax_error.exc", "a tool defined nowhere: sizes are guesses"},
        {"upverter/design_export.xln", "a Gerber file"},
        {"fab-3000/drl", "a Gerber file"},
        {"amacro-ref/jj1.drl", "gerbv takes the places a route passes through for holes"},
        {"pads/Drill.drl", "gerbv omits leading zeros that the numbers write: holes ten times apart"},
        {"test-drill-trailing-zero-suppression.exc", "gerbv omits leading zeros that the numbers write"},
        {"siemens-2/ContourPlated.ncd", "gerbv takes the places a route passes through for holes"},
    };
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        const std::vector<TestHole> gerbv = GerbvHoles(path, (dir / "corpus.gbr").string());
        // Passes over files that gerbv gives no holes for and files listed above.
        if (gerbv.empty() || KnownReason(path, kKnown))
            continue;
        SCOPED_TRACE(path);
        ExcellonReader r;
        r.Init(path, 0);
        // A file that the lenient read refuses is read again the strict way. That result is not
        // checked: whatever holes the second read leaves are compared with gerbv's.
        if (!r.Load()) {
            r.Init(path, 0);
            r.LoadStrict();
        }
        EXPECT_EQ(CompareHoles(WithoutRoutedSlots(HolesOf(r), path), gerbv, 1e-3), "");
        ++compared;
    }
    // Guards against a run that passes because nothing was compared, for instance when gerbv fails
    // on the files or the corpus is nearly empty.
    EXPECT_GT(compared, 20);
}

// Real drill files from other tools: every file of the corpus loads without harm, both ways; those
// with an Excellon header give tools and holes inside a sane board area.
TEST_F(ExcellonTest, CorpusFilesLoad) {
    const fs::path corpus = fs::path(VK_CORPUS_DIR) / "drill";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus";
    int withHeader = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can only match at the start, so this passes over files whose name
        // begins with one of these words.
        if (name.rfind("LICENSE", 0) == 0 || name.rfind("README", 0) == 0 || name.rfind("license", 0) == 0)
            continue;
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Both reads have to come back without a crash for each file. Only the strict one is held
        // to its results below, since a lenient read may refuse a file whose tools have no size.
        for (int strict = 0; strict < 2; ++strict) {
            ExcellonReader r;
            r.Init(entry.path().string(), 0);
            const bool ended = strict ? r.LoadStrict() : r.Load();
            // A file counts as one with an Excellon header when M48 is its very first text and T01
            // occurs somewhere in it; others are loaded but not judged.
            const bool excellon = text.rfind("M48", 0) == 0 && text.find("T01") != std::string::npos;
            if (strict && excellon) {
                ++withHeader;
                EXPECT_TRUE(ended) << entry.path();
                EXPECT_GT(r.tools()->Count(), 0) << entry.path();
                // Hits are demanded only where a line begins with X or Y, since a file with a tool
                // table and no places is still complete.
                if (text.find("\nX") != std::string::npos || text.find("\nY") != std::string::npos) {
                    EXPECT_TRUE(r.HasHits()) << entry.path();
                }
                if (r.HasHits()) {
                    // A width of 40 inches or more points to a wrong format: a unit mixed up
                    // multiplies places by 25.4 and a misplaced digit by ten.
                    EXPECT_LT(r.holeExtents[1] - r.holeExtents[0], 40.0) << entry.path();
                }
            }
        }
    }
    // Makes sure the checks above really ran on some files; without it a corpus with no such
    // header would pass.
    EXPECT_GT(withHeader, 5);
}

} // namespace
