// Dispenser program text: the dot block, units, modal feed, the nearest-neighbour order and the
// program of a side.
#include "pnp/DispenserProgram.h"
#include "base/KeyedArray.h"
#include "base/OutputText.h"
#include "board/DeskGlobals.h"
#include "board/ProjectObject.h"
#include "formats/GcodeProgramWriter.h"
#include "pnp/DispenserTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the text of dispenser programs against G-code worked out by hand. The fixture puts one
// tool with round metric values in slot 3 of the work list and fixes the needle offset, the
// surface height and the clock. The dot tests call PrepareNeedleDispense, which turns the tool
// into DispenseParams, then write dots and read the shared output buffer through Text. The
// remaining tests cover the order of a whole point list and sides that yield no program.
constexpr double kMm = 1 / 25.4;

class DispenserProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDispenserTools();
        // The copy must be taken before the options are changed, because TearDown puts it back for
        // the tests that follow.
        saved_ = GcodeOutput;
        GcodeOutput.includeN = false;
        GcodeOutput.modalF = true;
        GcodeWriter.unitsMM = false;
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
        DispenserSetup.surfaceZ = 1.0;
        DispenserSetup.surfaceKnown = true;
        DispenserPresent = true;
        DispenserTool& t = DispenserWorkList[3];
        t = DefaultDispenserTool(4);
        t.distance = 1 * kMm;
        t.distancePlus = 0.5 * kMm;
        t.duration = 0.15;
        t.diameter = 0.02;
        ClearOutputText();
        GcodeCache = GcodeModalCache{};
        DispenserProgramHost.localTime = [] {
            std::tm t{};
            // tm_mon counts from 0 and tm_year from 1900, so this is 3 February 2026, shown as
            // 03-02-26 in the section header.
            t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7, t.tm_mday = 3, t.tm_mon = 1, t.tm_year = 126;
            return t;
        };
    }
    void TearDown() override {
        GcodeOutput = saved_;
        GcodeWriter.unitsMM = false;
        DispenserProgramHost = {};
        DispenserPresent = false;
        DispenserSetup = {};
        ResetDispenserTools();
        ClearOutputText();
    }
    static std::string Text() {
        // The buffer pointer may be null when nothing has been written; that case reads as empty
        // text.
        return OutputTextBuffer ? std::string(OutputTextBuffer, size_t(OutputTextLength)) : "";
    }
    GcodeOutputOptions saved_;
};

TEST_F(DispenserProgram, OneDotWritesTheSixLinesOfTheWorkedExample) {
    PrepareNeedleDispense(3);
    WriteDispenserDot(1, 2);
    // The needle offset is added to the dot: 1 - 0.324 = 0.676 and 2 + 2.672 = 4.672. The approach
    // height is surface plus distance, 1 + 0.03937, and the rise adds 0.5 mm to give 1.05906. The
    // feed spreads the rise over the duration: 0.019685 in / 0.15 s * 60 = 7.874 in per minute.
    EXPECT_EQ(Text(), "G0 X0.67600 Y4.67200 \r\n"
                      "G0 Z1.03937 \r\n"
                      "U1\r\n"
                      "G1 Z1.05906 F7.8740\r\n"
                      "U0\r\n"
                      "G0 Z1.50000 \r\n");
}

TEST_F(DispenserProgram, UnitsLineNumbersAndLimitsOfTheRise) {
    GcodeWriter.unitsMM = true;
    GcodeOutput.includeN = true;
    GcodeOutput.stepN = 5;
    GcodeLineNumber = 0;
    PrepareNeedleDispense(3);
    WriteDispenserDot(1, 2);
    // Lengths and feed are scaled by 25.4, so 0.5 mm in 0.15 s becomes 200 mm per minute. The line
    // counter is stepped before it is written: from 0 with a step of 5, the first line is N5.
    EXPECT_EQ(Text(), "N5 G0 X17.17040 Y118.66880 \r\n"
                      "N10 G0 Z26.40000 \r\n"
                      "N15 U1\r\n"
                      "N20 G1 Z26.90000 F200.0000\r\n"
                      "N25 U0\r\n"
                      "N30 G0 Z38.10000 \r\n");
    // No rise and no time: 0.001 in in 0.01 s.
    DispenserWorkList[3].distancePlus = 0;
    DispenserWorkList[3].duration = 0;
    PrepareNeedleDispense(3);
    EXPECT_NEAR(DispenseParams.liftZ - DispenseParams.approachZ, 0.001, 1e-12);
    // 0.001 in / 0.01 s * 60 = 6 in per minute; the lower limits keep the division away from zero.
    EXPECT_NEAR(DispenseParams.feed, 6.0, 1e-9);
}

TEST_F(DispenserProgram, ModalFeedIsWrittenOncePerSection) {
    PrepareNeedleDispense(3);
    WriteDispenserDot(0, 0);
    WriteDispenserDot(1, 0);
    const std::string text = Text();
    // First and last occurrence coincide only if the feed appears exactly once.
    EXPECT_EQ(text.find("F7.8740"), text.rfind("F7.8740"));
    EXPECT_NE(text.find("G1 Z1.05906 \r\n"), std::string::npos);
    ClearOutputText();
    // The header starts a new section, so the next dot must state its feed again although the
    // value is unchanged.
    WriteDispenserSectionHeader(3);
    WriteDispenserDot(2, 0);
    EXPECT_EQ(Text(), "( Created 09:05:07 03-02-26 from stencil files )\r\n"
                      "( Needle #1, Tool 3: 0.0200 Dispenser, Margin: 20%, Duration: 150.0ms )\r\n"
                      "G0 X1.67600 Y2.67200 \r\n"
                      "G0 Z1.03937 \r\n"
                      "U1\r\n"
                      "G1 Z1.05906 F7.8740\r\n"
                      "U0\r\n"
                      "G0 Z1.50000 \r\n");
}

TEST_F(DispenserProgram, NearestNeighbourTieGoesToThePointNearerTheOrigin) {
    // Without an offset the written coordinates equal the points, which lets the search below look
    // for them directly.
    NeedleToSpindleX = 0;
    NeedleToSpindleY = 0;
    PrepareNeedleDispense(3);
    KeyedArray points(uint32_t(sizeof(DispenserProgramPoint)), 1, 100);
    const auto add = [&](double x, double y) {
        const DispenserProgramPoint p{x, y, std::hypot(x, y)};
        // The distance in millionths fills the upper 32 bits, so keys compare by distance first;
        // (5, 0) gives 5000000. The running count in the lower half keeps points at equal distance
        // from sharing a key.
        points.Insert((uint64_t(std::floor(p.distance * 1e6)) << 32) + uint64_t(points.Count()) + 1, &p);
    };
    add(5, 0);
    add(8, 4); // 5 from (5, 0), 8.94 from the origin
    add(5, 5); // 5 from (5, 0), 7.07 from the origin
    add(0.5, 0.5);
    // The path starts at (0.5, 0.5), nearest the origin, and goes on to (5, 0). The tie there
    // picks (5, 5), although (8, 4) was inserted earlier.
    EXPECT_EQ(WriteNearestNeighbourDots(points), 4);
    EXPECT_EQ(points.Count(), 0);
    const std::string text = Text();
    std::vector<size_t> at;
    for (const char* xy :
         {"X0.50000 Y0.50000", "X5.00000 Y0.00000", "X5.00000 Y5.00000", "X8.00000 Y4.00000"})
        at.push_back(text.find(xy));
    // A missing point has to stop the test here: npos is the largest size_t, so at the end of the
    // list it would still count as sorted.
    for (size_t i = 0; i < at.size(); ++i)
        ASSERT_NE(at[i], std::string::npos) << i;
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;

    // Dots outside the machining windows are left out but still move the search on.
    ClearOutputText();
    add(1, 1);
    add(2, 2);
    DispenserProgramHost.pointAllowed = [](double x, double) { return x > 1.5; };
    EXPECT_EQ(WriteNearestNeighbourDots(points), 1);
    EXPECT_EQ(Text().find("X1.00000"), std::string::npos);
}

TEST_F(DispenserProgram, ASideWithoutStencilLayersGivesNoProgram) {
    InitProjectObjects();
    for (const bool machineMode : {false, true}) {
        DispenserProgramHost.machineMode = [machineMode] { return machineMode; };
        EXPECT_FALSE(BuildDispenserProgram(kDispenserSideTop));
        EXPECT_EQ(GetOutputTextLength(), 0);
        EXPECT_FALSE(BuildDispenserProgram(kDispenserSideBottom));
    }
    DispenserPresent = false;
    EXPECT_FALSE(BuildDispenserToolSection(kDispenserSideTop, 3));
}

} // namespace
