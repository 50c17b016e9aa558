// Program headers and router tool paths against golden files, and the interpreter reading the
// generated text back to the moves it was written from.
#include "formats/GcodeProgramWriter.h"

#include "base/OutputText.h"
#include "base/Startup.h"
#include "formats/Excellon.h"
#include "gcode/Canon.h"
#include "gcode/CanonRecord.h"
#include "gcode/GcodeDriver.h"
#include "gcode/Interp.h"
#include "tests/formats/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kData = std::string(VK_TEST_DATA_DIR) + "/formats/gcode-writer/";

void ExpectGolden(const std::string& text, const std::string& name) {
    ExpectGoldenFile(text, kData + name);
}

// Fields not set here are zero. snprintf cuts a comment that is too long for the array and still
// terminates it.
DrillTool Router(int32_t number, double diameter, double edited, const char* comment) {
    DrillTool t{};
    t.toolNumber = number;
    t.diameter = diameter;
    t.editedDiameter = edited;
    t.toolKind = DrillToolKindRouter;
    std::snprintf(t.comment, sizeof t.comment, "%s", comment);
    return t;
}

// A null buffer reads as empty text. Otherwise the length comes from OutputTextLength, so the copy
// does not rely on a terminating zero.
std::string Output() {
    return OutputTextBuffer ? std::string(OutputTextBuffer, size_t(OutputTextLength)) : std::string();
}

// The writer takes its options from globals and appends to one global buffer. Both are reset
// before a test, or settings and text from an earlier one would show up in its output.
class GcodeWriterTest : public testing::Test {
protected:
    void SetUp() override {
        ClearOutputText();
        GcodeOutput = GcodeOutputOptions{};
        GcodeWriter = GcodeWriterSettings{};
    }
    void TearDown() override {
        ClearOutputText();
        GcodeWriter = GcodeWriterSettings{};
    }

    // The program the golden files hold: two cuts of one router, a slot loop of a thinner router,
    // and two calls that write nothing.
    void WriteSampleProgram() {
        WriteGcodeProgramHeader();
        const DrillTool thin = Router(3, 0.0394, 0.0394, "edge (outline)");
        // The diameter exceeds the edited diameter, so one pass is not wide enough and the writer
        // makes a loop around the slot's centre line. In thin the two are equal, which gives a
        // single straight cut.
        const DrillTool wide = Router(4, 0.0787, 0.0394, "slot");
        EXPECT_EQ(WriteRouterPathGcode({true, 0.1, 0.2, 0.5, 0.2}, thin, nullptr), 1);
        EXPECT_EQ(WriteRouterPathGcode({true, 0.5, 0.3, 0.1, 0.3}, thin, nullptr), 1);
        EXPECT_EQ(WriteRouterPathGcode({true, 1.0, 1.0, 1.5, 1.0}, wide, "slot (plated)"), 1);
        DrillTool drill = thin;
        // Only the kind differs from thin, so the 0 returned is due to it. The call after it keeps
        // the router and is refused for its first field, false.
        drill.toolKind = 0x20000;
        EXPECT_EQ(WriteRouterPathGcode({true, 0, 0, 1, 1}, drill, nullptr), 0);
        EXPECT_EQ(WriteRouterPathGcode({false, 0, 0, 1, 1}, thin, nullptr), 0);
    }
};

} // namespace

TEST_F(GcodeWriterTest, HeaderNumbersItsLinesAndNamesTheUnits) {
    GcodeWriter.unitsMM = true;
    // A leftover number that the header must discard: it restarts at N1 and ends at 2 after its
    // two numbered lines.
    GcodeLineNumber = 77;
    WriteGcodeProgramHeader();
    const std::string comment = std::string("( VkPNP v") + GetProgramVersionText() +
                                "  Last Release: May 13 2024 " + GcodeBuildTag + ")\r\n";
    // The comment line carries no N word, so N1 belongs to G90. G21 selects millimetres and G20
    // inches.
    EXPECT_EQ(Output(), comment + "N1 G90 \r\nN2 G21\r\n");
    EXPECT_EQ(GcodeLineNumber, 2);

    ClearOutputText();
    GcodeWriter.unitsMM = false;
    GcodeOutput.includeN = false;
    WriteGcodeProgramHeader();
    EXPECT_EQ(Output(), comment + "G90 \r\nG20\r\n");
}

TEST_F(GcodeWriterTest, RouterPathsMatchGoldenFiles) {
    WriteSampleProgram();
    ExpectGolden(Output(), "router-inch.ngc");

    // Without this the second program would be appended to the first. The line number needs no
    // reset, as the header restarts it.
    ClearOutputText();
    GcodeWriter.unitsMM = true;
    GcodeOutput.stepN = 10;
    GcodeOutput.modalF = false;
    WriteSampleProgram();
    ExpectGolden(Output(), "router-mm.ngc");
}

TEST_F(GcodeWriterTest, InterpreterReadsTheMovesBack) {
    GcodeWriter.routerFeed = 12;
    GcodeWriter.routerCutZ = -0.01;
    for (const bool mm : {false, true}) {
        SCOPED_TRACE(mm ? "mm" : "inch");
        ClearOutputText();
        GcodeWriter.unitsMM = mm;
        WriteSampleProgram();

        // Interp and Canon are globals that keep their state between runs. They are renewed here
        // so that the mm pass does not start from what the inch pass left.
        GcodeEnd();
        DetachCanonList();
        Interp = InterpSetup{};
        Canon = CanonState{};
        std::unique_ptr<CanonList> list;
        ASSERT_TRUE(GcodeBegin(list));
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            // getline splits at the line feed only, so the carriage return of each \r\n is still
            // there and is removed before the interpreter sees the line.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            ASSERT_LT(GcodeRunLine(line.c_str(), list), InterpMinError) << line;
        }
        GcodeEnd();
        ASSERT_TRUE(list);

        // End points of every move, in inch, in the order written.
        struct Move {
            int32_t op;
            double x, y, z;
        };
        // How far the router's centre runs from the slot's centre line: 0.01965. Adding the
        // router's radius 0.0197 gives 0.03935, half the slot width of 0.0787.
        const double l = (0.0787 - 0.0394) / 2;
        // A straight cut is four moves: above the start, down, along, up. The slot loop goes down
        // at 1 + l, takes a half circle to 1 - l, runs to x = 1.5, and returns the same way before
        // lifting.
        const std::vector<Move> want = {
            {CanonTraverse, 0.1, 0.2, 0},     {CanonFeed, 0.1, 0.2, -0.01},
            {CanonFeed, 0.5, 0.2, -0.01},     {CanonTraverse, 0.5, 0.2, 0},
            {CanonTraverse, 0.5, 0.3, 0},     {CanonFeed, 0.5, 0.3, -0.01},
            {CanonFeed, 0.1, 0.3, -0.01},     {CanonTraverse, 0.1, 0.3, 0},
            {CanonTraverse, 1.0, 1.0 + l, 0}, {CanonFeed, 1.0, 1.0 + l, -0.01},
            {CanonArc, 1.0, 1.0 - l, -0.01},  {CanonFeed, 1.5, 1.0 - l, -0.01},
            {CanonArc, 1.5, 1.0 + l, -0.01},  {CanonFeed, 1.0, 1.0 + l, -0.01},
            {CanonTraverse, 1.0, 1.0 + l, 0},
        };
        std::vector<Move> got;
        for (const CanonRecord& r : list->Records()) {
            // Straight moves hold their end point in P0 to P2, arcs in P2, P3 and P6. Other
            // records are not moves and are skipped.
            if (r.Op == CanonTraverse || r.Op == CanonFeed)
                got.push_back({r.Op, r.P0, r.P1, r.P2});
            else if (r.Op == CanonArc)
                got.push_back({r.Op, r.P2, r.P3, r.P6});
        }
        // Must stop the test on a mismatch, because the loop below indexes got by the size of
        // want.
        ASSERT_EQ(got.size(), want.size());
        // Allows for the rounding of coordinates in the text, 1e-5 of the program's unit. For mm
        // that is divided by 25.4, as the records are in inch.
        const double tolerance = mm ? 1e-5 / 25.4 + 1e-9 : 1e-5 + 1e-9;
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("move " + std::to_string(i));
            EXPECT_EQ(got[i].op, want[i].op);
            EXPECT_NEAR(got[i].x, want[i].x, tolerance);
            EXPECT_NEAR(got[i].y, want[i].y, tolerance);
            // Z is written as given, in the program's units.
            EXPECT_NEAR(got[i].z, mm ? want[i].z / 25.4 : want[i].z, 1e-9);
        }
    }
}

TEST(GcodeWriterCompanions, SmallOperations) {
    EXPECT_EQ(SegmentLength(0, 0, 3, 4), 5);
    EXPECT_EQ(SegmentLength(0, 0, 0.4, 0), 0);
    // A G-code comment ends at the first closing parenthesis, so inner ones have to be replaced.
    EXPECT_EQ(BracesForParentheses("a (b) c"), "a {b} c");
    // Blanks on the side facing the tool word shrink to one, while an empty text gains none.
    EXPECT_EQ(ToolChangePrefix("M5  "), "M5 ");
    EXPECT_EQ(ToolChangeSuffix("  M6 "), " M6");
    EXPECT_EQ(ToolChangePrefix(""), "");
    // Halfway between 0 and 255 is 127.5, which is rounded up to 0x80 in red and blue.
    EXPECT_EQ(BlendColour(0x000000, 0xFF00FF, 2, 1), 0x800080u);

    double x1 = -1, y1 = 0.5, x2 = 2, y2 = 0.5;
    // The end points are changed in place: x runs from -1..2 to 0..1 while y stays 0.5.
    EXPECT_TRUE(ClipSegmentToBox(x1, y1, x2, y2, 0, 0, 1, 1));
    EXPECT_DOUBLE_EQ(x1, 0);
    EXPECT_DOUBLE_EQ(x2, 1);
    double a = 2, b = 2, c = 3, d = 3;
    EXPECT_FALSE(ClipSegmentToBox(a, b, c, d, 0, 0, 1, 1));

    double px = 1, py = 0;
    RotatePoint(px, py, 0, 0, M_PI / 2);
    EXPECT_NEAR(px, 0, 1e-12);
    EXPECT_NEAR(py, 1, 1e-12);

    GcodeWriter = GcodeWriterSettings{};
    EXPECT_TRUE(IsLongSegment(0, 0, 0.05, 0, 1));
    // The limit depends on the last argument: a length of 0.03 counts as long against 0.04 but not
    // against 1.
    EXPECT_TRUE(IsLongSegment(0, 0, 0.03, 0, 0.04));
    EXPECT_FALSE(IsLongSegment(0, 0, 0.03, 0, 1));
    EXPECT_EQ(FormatLengthText(0.05), "0.00");
    EXPECT_EQ(FormatLengthText(12.3456), "12.35");
    GcodeWriter.metricDisplay = true;
    // The argument is in thousandths of an inch: 1000 * 0.0254 = 25.4 mm.
    EXPECT_EQ(FormatLengthText(1000), "25.400 mm");
    // This test has no fixture to restore the global settings, so it does so itself.
    GcodeWriter = GcodeWriterSettings{};
}
