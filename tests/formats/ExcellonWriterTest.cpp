// The Excellon writer: the text it writes, and drill files in inch and metric with either zero
// suppression read, written and read again by our reader and by gerbv to the same holes.
#include "formats/ExcellonWriter.h"
#include "DrillTestFiles.h"
#include "GerbvReference.h"
#include "base/KeyedArray.h"
#include "formats/Excellon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keys run from 1 in the order of the vector, so "later hit" in the tests means later in the
// vector passed here.
std::unique_ptr<KeyedArray> HitList(const std::vector<DrillHit>& hits) {
    auto list = std::make_unique<KeyedArray>(uint32_t(sizeof(DrillHit)), 1, 100);
    for (const DrillHit& h : hits)
        list->Append(uint64_t(list->Count()) + 1, &h);
    return list;
}

// Makes a round hole: start and end coincide and every other field stays zero. A slot is built
// from it by moving the end point and setting the slot flag.
DrillHit Hit(double d, double x, double y) {
    DrillHit h{};
    h.diameter = d;
    h.startX = h.endX = x;
    h.startY = h.endY = y;
    return h;
}

// The directory outlives the run, so a file from an earlier run can still be there when a test
// starts.
fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::current_path() / "excellon-writer";
    fs::create_directories(dir);
    return dir / name;
}

} // namespace

TEST(ExcellonWriter, ToolsRebuiltFromDiametersInAscendingOrder) {
    DrillHit slot = Hit(0.020, 0.5, -0.5);
    slot.endX = 0.75;
    slot.endY = -0.5;
    slot.slot = 1;
    // 0.0320 and 0.03204 fall into one tool, which takes the diameter of the later hit.
    const auto hits = HitList({Hit(0.040, 1, -2), Hit(0.0320, 0, 0), slot, Hit(0.03204, 2, -1)});
    const std::string text = ComposeExcellonText(hits.get(), nullptr, 0);
    // Stored Y changes sign on output: -0.5 becomes 0.50000, and a stored 0 becomes -0.00000.
    // Tools are numbered by size, so the first hit, 0.040, ends up under T03, while hits sharing a
    // tool keep their list order.
    EXPECT_EQ(text, "M48\r\nM72\r\nT01C0.02000\r\nT02C0.03204\r\nT03C0.04000\r\n%\r\n"
                    "T01\r\nX0.50000Y0.50000G85X0.75000Y0.50000\r\n"
                    "T02\r\nX0.00000Y-0.00000\r\nX2.00000Y1.00000\r\n"
                    "T03\r\nX1.00000Y2.00000\r\nM30\r\n");
}

TEST(ExcellonWriter, MirrorFlagsAndTitle) {
    const auto hits = HitList({Hit(0.030, 1, -2)});
    struct Case {
        int32_t flags;
        const char* line;
    } cases[] = {{0, "X1.00000Y2.00000"},
                 {kExcellonNegateX, "X-1.00000Y2.00000"},
                 {kExcellonKeepStoredY, "X1.00000Y-2.00000"}};
    // The line ends on both sides make the search match a whole coordinate line.
    for (const Case& c : cases)
        EXPECT_NE(
            ComposeExcellonText(hits.get(), nullptr, c.flags).find(std::string("\r\n") + c.line + "\r\n"),
            std::string::npos)
            << c.flags;
    // CR and LF each turn into a blank, hence the two blanks. A line break let through would end
    // the comment and leave M30, the end of program, as a command.
    EXPECT_NE(ComposeExcellonText(hits.get(), "x\r\nM30", 0).find("'x  M30'\r\n"), std::string::npos);
    const std::string titled = ComposeExcellonText(hits.get(), "drills", 0);
    EXPECT_TRUE(titled.starts_with("; VkPNP v")) << titled;
    // The text between "v" and the title is left unchecked, so a new version number does not break
    // the test.
    EXPECT_NE(titled.find(" 'drills'\r\n; Origin: (0.00000,0.00000) \r\n; Scale: (100.0000:100.0000) \r\n"
                          "; INCH 2.5 LZ ABS \r\nM48\r\n"),
              std::string::npos)
        << titled;
}

TEST(ExcellonWriter, NothingWrittenWithoutHits) {
    KeyedArray empty(uint32_t(sizeof(DrillHit)), 1, 100);
    EXPECT_TRUE(ComposeExcellonText(&empty, nullptr, 0).empty());
    EXPECT_TRUE(ComposeExcellonText(nullptr, nullptr, 0).empty());
    // This reader is never loaded, so it has no hits to write.
    ExcellonReader reader;
    reader.Init("none.drl", 0);
    const fs::path out = Scratch("empty.drl");
    // A leftover file would make the exists check below fail even when nothing was written.
    fs::remove(out);
    EXPECT_FALSE(WriteExcellonFile(&reader, out.string(), nullptr, 0));
    EXPECT_FALSE(fs::exists(out));
}

TEST(ExcellonWriter, RoundTripThroughOurReaderAndGerbv) {
    const std::vector<TestHole> holes = {
        {0.0320, 0.1000, 0.2000, 0.1000, 0.2000, false}, {0.0320, 3.2125, 1.0625, 3.2125, 1.0625, false},
        {0.0400, 1.5000, 2.7500, 1.5000, 2.7500, false}, {0.0400, 0.0125, 0.0100, 0.0125, 0.0100, false},
        {0.0600, 2.0000, 0.5000, 2.4000, 0.5000, true},  {0.1250, 4.0875, 3.1230, 4.0875, 3.1230, false},
    };
    // Rounding to 0.001 mm shifts a value by at most 0.0005 mm, about 1.97e-5 inch, just under the
    // metric tolerance below. The holes have at most four decimals in inches, so the inch files
    // hold them exactly.
    const TestDrillFormat formats[] = {
        {true, 'L', 2, 4, true}, {true, 'T', 2, 4, true}, {false, 'L', 3, 3, true}, {false, 'T', 3, 3, true}};
    for (const TestDrillFormat& f : formats) {
        const std::string name = std::string(f.inch ? "inch" : "metric") + "-" + f.zero;
        SCOPED_TRACE(name);
        const fs::path input = Scratch(name + ".drl");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream(input, std::ios::binary) << WriteTestDrillFile(holes, f);
        ExcellonReader in;
        in.Init(input.string(), 0);
        // The unit line names units and zeros only; the digits are the user's to give.
        in.integerDigitsX = in.integerDigitsY = f.ints;
        in.decimalDigitsX = in.decimalDigitsY = f.decs;
        ASSERT_TRUE(in.LoadStrict());
        // The metric file holds 0.001 mm: within 2e-5 inch of the holes it was made from.
        EXPECT_EQ(CompareHoles(HolesOf(in), holes, f.inch ? 1e-9 : 2e-5, false), "");

        const fs::path written = Scratch(name + "-written.drl");
        ASSERT_TRUE(WriteExcellonFile(&in, written.string(), nullptr, 0));
        ExcellonReader again;
        again.Init(written.string(), 0);
        ASSERT_TRUE(again.LoadStrict());
        // The reference is what the first reader got, not the original holes, so the rounding of
        // the metric input does not count here. Five written decimals are off by at most 5e-6,
        // half the tolerance.
        EXPECT_EQ(CompareHoles(HolesOf(again), HolesOf(in), 1e-5), "");

        if (GerbvPath().empty())
            continue;
        // An independent reader catches a mistake that our writer and reader share and that would
        // cancel out in the comparison above.
        const auto gerbv = GerbvHoles(written.string(), Scratch(name + "-gerbv.gbr").string());
        EXPECT_EQ(CompareHoles(gerbv, HolesOf(in), 1e-5), "");
    }
}
