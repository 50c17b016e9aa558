// A dispenser program run on the simulated machine: every laid-out dot gets one paste dot where
// the layout put it, open for the tool's duration.
#include "../gcode/GcodeTestSupport.h"
#include "../machine/MachineFixture.h"

#include "base/OutputText.h"
#include "board/DeskGlobals.h"
#include "board/PlotContext.h"
#include "formats/GcodeProgramWriter.h"
#include "formats/GerberRaster.h"
#include "gcode/ExecutedLineQueue.h"
#include "gcode/run/ProgramRun.h"
#include "pnp/DispenserLayout.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"

#include <cmath>

namespace {

// Runs a generated dispenser program on the simulated machine and compares the paste it records
// with the layout. Copper drawn into a bitmap is laid out as dots, the dots are collected as
// points and written as G-code, and the run thread executes that text. Tools, run flags, hooks and
// the output buffer are shared globals, so SetUp and TearDown both reset them. TearDown joins the
// run thread first, since a failed assertion can leave the test while the program is still
// running.
class DispenserSimRun : public MachineFixture {
protected:
    sim::SimConfig Config() override { return UnlimitedTravel(); }
    void SetUp() override {
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        InstallExecutedLineHooks();
        ExecutedLineQueue::Init();
        ResetInterpreterForTest();
        RunFlags().runFromLine = -1;
        RunFlags().runToLine = -1;
        SetRunMaxSPS(40000);
        GetProgramRunHooks() = ProgramRunHooks{};
        ResetDispenserTools();
    }
    void TearDown() override {
        JoinProgramRunThread();
        GetProgramRunHooks() = ProgramRunHooks{};
        ResetInterpreterForTest();
        ResetDispenserTools();
        DispensingModeActive = 0;
        DispenserSetup = {};
        ClearOutputText();
        MachineFixture::TearDown();
    }
};

TEST_F(DispenserSimRun, EveryLayoutDotGetsOnePasteDot) {
    // Two pads and a disc, one tool.
    MonoRows rows;
    rows.width = 240;
    rows.height = 120;
    // 240 pixels need 30 bytes; each row is padded to 32.
    rows.stride = 32;
    // Set bits are empty board and cleared bits are copper, so the bitmap starts blank.
    rows.bits.assign(size_t(rows.stride) * 120, 0xFF);
    // Both corners are included, and the leftmost pixel is the highest bit of its byte: x = 20
    // clears mask 0x08 in byte 2 of the row. At 1000 dpi the first shape, 101 by 26 pixels,
    // measures 0.101 by 0.026 in.
    const auto copper = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                rows.bits[size_t(y * rows.stride + x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    };
    copper(20, 20, 120, 45);
    copper(150, 30, 190, 70);
    copper(40, 80, 60, 100);
    DispensingModeActive = 1;
    DispenserWorkList[0] = DefaultDispenserTool(4);
    DispenserWorkList[0].diameter = 0.012;
    DispenserWorkList[0].duration = 0.15;
    DispenserAlgorithmCode = kDispenserAlgorithmAdvanced;
    PlotContext plot;
    plot.Init(kPlotRaster, 0, 0, &rows, 0, 0, nullptr, "paste.gtp", nullptr, nullptr);
    plot.view.RasterDpi = 1000;
    plot.view.DeskHeight = 2.0;
    plot.dispenseLayer = 1;
    ASSERT_GT(BuildDispenserPaths(plot), 3);

    KeyedArray points(uint32_t(sizeof(DispenserProgramPoint)), 1, 100);
    const int32_t n = CollectDispenserPoints(plot, false, points, 0);
    // The points are copied now because WriteNearestNeighbourDots empties the array as it writes.
    std::vector<DispenserProgramPoint> expected(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        points.GetAt(i, &expected[size_t(i)]);

    NeedleToSpindleX = -0.324;
    NeedleToSpindleY = 2.672;
    // The simulator gets the same offset as the program writer, so its recorded paste positions
    // can be compared directly with layout points.
    machine.controller->SetNeedleOffset(-0.324, 2.672);
    // The height comes from the simulated desk and must be set before PrepareNeedleDispense works
    // out the Z levels.
    DispenserSetup.surfaceZ = machine.controller->DeskRegisterZ() / 10000.0;
    GcodeOutput.includeN = false;
    ClearOutputText();
    WriteGcodeProgramHeader();
    WriteDispenserSectionHeader(0);
    PrepareNeedleDispense(0);
    ASSERT_EQ(WriteNearestNeighbourDots(points), n);
    const std::string text(OutputTextBuffer, size_t(OutputTextLength));
    GcodeOutput = GcodeOutputOptions{};

    RunFlags().started = false;
    // Cleared before the start, as a flag left set by an earlier run would end the wait below at
    // once.
    RunFlags().finished = false;
    ASSERT_NE(StartProgramRunThread(text), -1);
    ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 120000));
    JoinProgramRunThread();
    ASSERT_TRUE(WaitSimIdle());

    const std::vector<sim::SimPasteDot> paste = machine.controller->PasteDots();
    ASSERT_EQ(paste.size(), size_t(n));
    for (const DispenserProgramPoint& p : expected) {
        // Together with the equal totals, exactly one match within 0.01 mm for each point rules
        // out both missing and doubled dots.
        int32_t near = 0;
        for (const sim::SimPasteDot& dot : paste)
            if (std::hypot(dot.xInch - p.x, dot.yInch - p.y) * 25.4 <= 0.01) {
                ++near;
                // The rise is planned with the machine's acceleration: within a third of the time.
                EXPECT_NEAR(dot.openSeconds, 0.15, 0.05);
            }
        EXPECT_EQ(near, 1) << p.x << ", " << p.y;
    }
}

} // namespace
