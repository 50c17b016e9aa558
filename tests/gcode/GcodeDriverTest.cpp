/*
 * Tests the G-code driver from outside: whole files, single lines fed between begin and end, and
 * the lower open, read and close calls. A run turns text into canonical records in a list and into
 * a box of extents, and leaves its position and modes in the global interpreter. That state is
 * shared, so the fixture resets it before each test. The last suite sends real CAM programs
 * through the same path and checks their records for plausibility.
 */
#include "GcodeTestSupport.h"
#include "gcode/ControlStatus.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string DataFile(const char* name) {
    return std::string(VK_TEST_DATA_DIR) + "/gcode/" + name;
}

class Driver : public testing::Test {
protected:
    std::unique_ptr<CanonList> list;
    GcodeExtents extents;

    void SetUp() override { ResetInterpreterForTest(); }
    void TearDown() override { GcodeEnd(); }

    int32_t RunFile(const std::string& name) { return GcodeRunFile(name, list, &extents); }

    // Dereferences list, so a run must have delivered one before this is called.
    size_t Count(int32_t op) const {
        size_t n = 0;
        for (const CanonRecord& r : list->Records())
            n += r.Op == op ? 1 : 0;
        return n;
    }
};

TEST_F(Driver, MissingFileLeavesTheOutputsAndRecordsIntoNothing) {
    // A marker object: the address check below shows that a failed open leaves the caller's list
    // in place rather than swapping in an empty one.
    auto sentinel = std::make_unique<CanonList>();
    CanonList* const before = sentinel.get();
    list = std::move(sentinel);
    EXPECT_EQ(RunFile(DataFile("no_such_file.ngc")), 0);
    EXPECT_EQ(list.get(), before);
    // The fresh list of the failed run is gone: later canonical calls record nowhere.
    EXPECT_FALSE(HasCurrentCanonList());
    STRAIGHT_FEED(1, 1, 1);
    EXPECT_FALSE(HasCurrentCanonList());
    EXPECT_EQ(ControlStatusPtr, nullptr);
    // A failed open leaves no file open, so the next run is not refused.
    EXPECT_EQ(RunFile(DataFile("block_delete.ngc")), 1);
}

TEST_F(Driver, ErrorOnTheThirdLineKeepsTheFirstTwoLinesRecords) {
    EXPECT_EQ(RunFile(DataFile("error_on_third_line.ngc")), 0);
    // Unlike a failed open, an error in the middle returns 0 yet still hands over the list.
    ASSERT_TRUE(list);
    EXPECT_EQ(Count(CanonTraverse), 2u);
    EXPECT_EQ(GcodeDriverErrorText(), "Error G549");
}

TEST_F(Driver, PercentFramedFileEndsAtM2AndSkipsToTheClosingPercent) {
    EXPECT_EQ(RunFile(DataFile("percent_framed.ngc")), 1);
    EXPECT_EQ(Count(CanonTraverse), 1u);
    EXPECT_EQ(Count(CanonFeed), 1u);
    EXPECT_EQ(Count(CanonProgramEnd), 1u);
    EXPECT_DOUBLE_EQ(extents.minX, 2);
    EXPECT_DOUBLE_EQ(extents.maxY, 3);
    EXPECT_DOUBLE_EQ(extents.endMinX, 2);
}

TEST_F(Driver, ClosingPercentEndsTheFile) {
    EXPECT_EQ(RunFile(DataFile("percent_closed.ngc")), 1);
    EXPECT_EQ(Count(CanonTraverse), 1u);
    EXPECT_DOUBLE_EQ(Interp.currentX, 5);
}

TEST_F(Driver, FileEndingWithoutItsEndIsAnErrorButKeepsItsRecords) {
    // 81 is the status of a file that began with a percent line and never closed it, 82 that of
    // one without such a line; the driver returns 0 for both.
    EXPECT_EQ(RunFile(DataFile("percent_unclosed.ngc")), 0); // 81
    EXPECT_EQ(Count(CanonFeed), 2u);
    EXPECT_DOUBLE_EQ(extents.minX, -1);
    EXPECT_DOUBLE_EQ(extents.maxX, 1);
    EXPECT_EQ(RunFile(DataFile("no_end.ngc")), 0); // 82
    EXPECT_EQ(Count(CanonTraverse), 2u);
}

TEST_F(Driver, BlockDeleteLineEndsAFileRun) {
    EXPECT_EQ(RunFile(DataFile("block_delete.ngc")), 1);
    EXPECT_EQ(Count(CanonTraverse), 1u);
}

TEST_F(Driver, OpenReadsThePercentLineAndRefusesASecondFile) {
    ASSERT_EQ(InterpOpen(DataFile("percent_framed.ngc")), 0);
    EXPECT_EQ(Interp.percentFlag, 1);
    EXPECT_EQ(Interp.sequenceNumber, 1);
    // The refused open leaves the first file in use: the next read still delivers its G20.
    EXPECT_EQ(InterpOpen(DataFile("percent_then_code.ngc")), 5);
    ASSERT_EQ(InterpRead(), 0);
    EXPECT_EQ(Interp.lineText, "G20");
    EXPECT_EQ(Interp.sequenceNumber, 2);
    InterpClose();

    ASSERT_EQ(InterpOpen(DataFile("percent_then_code.ngc")), 0);
    // A percent sign followed by code is no percent line, so opening uses up nothing and the first
    // read meets that same text and rejects it.
    EXPECT_EQ(Interp.percentFlag, 0);
    EXPECT_EQ(Interp.sequenceNumber, 0);
    EXPECT_EQ(InterpRead(), 13); // "%g0x1"
    InterpClose();
    EXPECT_EQ(InterpRead(), 4);
}

TEST_F(Driver, FileLinesLongerThan253CharactersAreRefused) {
    const auto folder = std::filesystem::temp_directory_path() / "vk_gcode_driver_test";
    std::filesystem::create_directories(folder);
    const auto path = folder / "long.ngc";
    std::string line = "G0 X1";
    // Padded to exactly 253 characters, the longest accepted line; the third line of the file gets
    // one more space and has 254.
    line.resize(253, ' ');
    {
        // The inner scope closes the stream, so the text is written out before the interpreter
        // opens the file.
        std::ofstream out(path);
        out << "G20\n" << line << "\n" << line << " \nM2\n";
    }
    ASSERT_EQ(InterpOpen(path.string()), 0);
    EXPECT_EQ(InterpRead(), 0);
    EXPECT_EQ(InterpRead(), 0);
    EXPECT_EQ(InterpRead(), 67);
    // A refused line still counts, which keeps later line numbers right.
    EXPECT_EQ(Interp.sequenceNumber, 3);
    EXPECT_EQ(InterpRead(), 0); // the rest of the long line was passed over
    EXPECT_EQ(Interp.lineText, "M2");
    InterpClose();
    std::filesystem::remove_all(folder);
}

TEST_F(Driver, SetPositionSelectsUnitsAndSeatsTheEndPoint) {
    ASSERT_TRUE(GcodeBegin(list));
    EXPECT_EQ(GcodeSetPosition(1, 2, 3, true), 0);
    EXPECT_EQ(Interp.lengthUnits, 1);
    EXPECT_DOUBLE_EQ(Interp.currentZ, 3);
    // Canon keeps millimetres while the interpreter holds the inches it was given: 2 * 25.4 =
    // 50.8.
    EXPECT_DOUBLE_EQ(Canon.endY, 50.8);
    ASSERT_EQ(GcodeRunLine("G0 X1 Y2 Z3", list), 0);
    ASSERT_EQ(list->Count(), 2);
    const CanonRecord rate = list->Records()[0];
    const CanonRecord move = list->Records()[1];
    EXPECT_EQ(rate.Op, CanonRateLimits);
    EXPECT_DOUBLE_EQ(rate.P0, Canon.feedRate);
    EXPECT_EQ(move.Op, CanonTraverse);
    EXPECT_DOUBLE_EQ(move.P2, 3);
}

TEST_F(Driver, BeginTwiceReplacesTheStatusRecord) {
    ASSERT_TRUE(GcodeBegin(list));
    ASSERT_TRUE(GcodeBegin(list));
    ASSERT_NE(ControlStatusPtr, nullptr);
    EXPECT_EQ(ControlStatusPtr->io.head.status, 2);
    EXPECT_EQ(ControlStatusPtr->motion.traj.velocity, 0);
    EXPECT_EQ(ControlStatusPtr->motion.traj.maxAcceleration, 120.0);
    EXPECT_EQ(ControlStatusPtr->motion.traj.axisCount, 3);
    EXPECT_EQ(ControlStatusPtr->task.stateWords[3], 2);
    GcodeExtents box;
    // A value no move here reaches, so the check for 1 proves that the line filled in the box.
    box.minX = 42;
    EXPECT_EQ(GcodeRunLineExtents("F10 G1 X1 Y2", list, &box), 0);
    EXPECT_DOUBLE_EQ(box.minX, 1);
    EXPECT_DOUBLE_EQ(box.maxY, 2);
    EXPECT_EQ(GcodeRunLineExtents("G1 X2", list, nullptr), 0);
    // One record for F10 and three for each of the two feeds.
    EXPECT_EQ(list->Count(), 7);
    ASSERT_TRUE(GcodeEnd());
    EXPECT_EQ(ControlStatusPtr, nullptr);
}

TEST_F(Driver, ModalStateSurvivesIntoTheNextRun) {
    ASSERT_TRUE(GcodeBegin(list));
    ASSERT_EQ(GcodeRunLine("G91 G0 X1", list), 0);
    ASSERT_TRUE(GcodeEnd());
    ASSERT_TRUE(GcodeBegin(list));
    ASSERT_EQ(GcodeRunLine("G0 X1", list), 0);
    // G91 set this in the first session and neither end nor begin clears it, so tests need
    // ResetInterpreterForTest to start alike.
    EXPECT_EQ(Interp.distanceMode, 1);
}

TEST_F(Driver, LineWithoutListGetsAFreshOne) {
    ASSERT_TRUE(GcodeBegin(list));
    list.reset();
    ASSERT_EQ(GcodeRunLine("G0 X1", list), 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 3);
}

// Real programs written by PCB and general CAM tools.
struct CorpusProgram {
    const char* path;
    double maxExtent; // inches
};

class CorpusPrograms : public Driver, public testing::WithParamInterface<CorpusProgram> {};

TEST_P(CorpusPrograms, InterpretWithoutErrorIntoSensibleExtents) {
    const std::string path = std::string(VK_CORPUS_DIR) + "/gcode/" + GetParam().path;
    // Skips this one program; the other instances still run.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "corpus file absent: " << path;
    ASSERT_EQ(RunFile(path), 1) << GcodeDriverErrorText() << " at line " << Interp.sequenceNumber << ": "
                                << Interp.lineText;
    ASSERT_TRUE(list);
    EXPECT_GT(Count(CanonFeed), 10u);
    EXPECT_EQ(Count(CanonProgramEnd), 1u);
    EXPECT_LT(extents.minX, extents.maxX);
    EXPECT_LT(extents.minY, extents.maxY);
    EXPECT_LE(extents.endMinX, extents.maxX);
    EXPECT_GE(extents.endMinX, extents.minX);
    // Catches a units mix-up: a 4 inch board left in millimetres would reach 101.6, past the limit
    // of 10.
    for (double v : {extents.minX, extents.maxX, extents.minY, extents.maxY})
        EXPECT_LT(std::fabs(v), GetParam().maxExtent);
    // Starts below any line number. Records must follow the source order, and equal numbers are
    // allowed because one line can make several records.
    int32_t previousLine = -1;
    for (const CanonRecord& r : list->Records()) {
        ASSERT_TRUE(std::isfinite(r.P0));
        ASSERT_GE(r.Line, previousLine);
        previousLine = r.Line;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPrograms,
                         testing::Values(CorpusProgram{"pcb2gcode/multivibrator/back.ngc", 10},
                                         CorpusProgram{"pcb2gcode/multivibrator/outline.ngc", 10},
                                         CorpusProgram{
                                             "pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/drill.ngc", 10},
                                         CorpusProgram{"pcb2gcode/D1MiniGSR/back.ngc", 10},
                                         CorpusProgram{"camotics/tiger.nc", 20}));
} // namespace
