// The three pick-and-place runs stepped on the simulated machine. The window around the runs is
// played by hooks that record what it was asked to do (popups, mount states, message boxes); the
// log lines come from the real debug-log channel, read in a private runtime folder.
#include "../machine/MachineFixture.h"
#include "LogRecorder.h"
#include "RunSteps.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "platform/LogSink.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// The log channel's socket lives in a folder of this process alone, set before any thread starts.
const bool PrivateRuntimeFolder = [] {
    char pattern[] = "/tmp/vkpnp-runs-XXXXXX";
    if (const char* dir = mkdtemp(pattern))
        setenv("XDG_RUNTIME_DIR", dir, 1);
    return true;
}();

std::string Text(const char* id, const char* english) {
    return TranslateText(id, english);
}

class PnpRunsTest : public MachineFixture {
protected:
    // What the window was asked to do.
    std::vector<std::string> popups, boxes;
    std::vector<int32_t> mountStates;
    int cacheResets = 0;
    // How the window answers.
    bool machineModeOn = true, panel = true, prepares = true, nextFound = true, backToLast = false;
    int32_t pockets = 100;
    double pocketX = 1.0, pocketY = 0.5;

    std::unique_ptr<LogRecorder> log;
    PnpHost savedHost;

    void SetUp() override {
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        log = std::make_unique<LogRecorder>();
        ASSERT_TRUE(log->IsOpen());
        PnpRun = PnpRunState{};
        ResetMachineOperations();
        DirectMode = false;
        JCPS = NozzleRunout{};
        savedHost = Pnp();
        PnpHost& h = Pnp();
        h.machineMode = [this] { return machineModeOn; };
        h.popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        h.messageBox = [this](const std::string& text, const std::string&, int) {
            boxes.push_back(text);
            return 0;
        };
        h.resetCameraAreaCache = [this] { ++cacheResets; };
        h.panelExists = [this] { return panel; };
        h.prepareSelectedComponent = [this](bool) { return prepares; };
        h.setSelectedState = [this](int32_t s) {
            mountStates.push_back(s);
            return true;
        };
        h.selectNextNotMounted = [this] { return nextFound; };
        h.moveToLastComponent = [this] { return backToLast; };
        h.getFreePocket = [this](int32_t k, double& x, double& y, double& angle) {
            if (k >= pockets)
                return -1;
            x = pocketX;
            y = pocketY;
            angle = 0;
            return k;
        };
    }

    void TearDown() override {
        Pnp() = savedHost;
        PnpRun = PnpRunState{};
        ResetMachineOperations();
        DirectMode = false;
        JCPS = NozzleRunout{};
        log.reset();
        MachineFixture::TearDown();
    }

    static bool StopRequestedOf(PnpRunKind kind) {
        return WithRunOf(kind, [](const auto& r) { return r.StopRequested; });
    }

    // A run caught in the middle: its step number, and the start values its earlier steps took.
    static void EnterRunAt(PnpRunKind kind, int32_t step) {
        const MachinePosition p = GetMachinePosition();
        const uint32_t now = platform::SystemTickMs();
        PnpRun.FreeStyleRun.StartX = PnpRun.SingleStepRun.StartX = p.x;
        PnpRun.FreeStyleRun.StartY = PnpRun.SingleStepRun.StartY = p.y;
        PnpRun.FreeStyleRun.StartZ = p.z;
        PnpRun.FreeStyleRun.StartTick = PnpRun.SingleStepRun.StartTick = PnpRun.ReelRun.StartTick = now;
        // As step 0 would: no cause of an earlier run stands.
        PnpRun.FreeStyleRun.End = PnpRun.SingleStepRun.End = PnpRun.ReelRun.End = RunEnd{};
        BeginMachineOperation();
        RunStepOf(kind) = step;
    }

    // Ticks of the main timer until every run has ended.
    void TickUntilIdle(int ticks = 50) {
        for (int i = 0; i < ticks && IsAnyPnpRunActive(); ++i)
            ServeRunSteps();
        EXPECT_FALSE(IsAnyPnpRunActive());
    }
};

const char* const Names[] = {"free-style", "single-step", "reel-type"};
constexpr PnpRunKind Kinds[] = {PnpRunKind::FreeStyle, PnpRunKind::SingleStep, PnpRunKind::ReelType};

// A run's end line: its text without the trailing blanks, and how many parts the run placed.
std::string EndLine(std::string text, int placed) {
    text.erase(text.find_last_not_of(' ') + 1);
    // One line: where the text breaks, two blanks.
    for (size_t at; (at = text.find(" \r\n ")) != std::string::npos;)
        text.replace(at, 4, "  ");
    return text + "  Placed: " + std::to_string(placed);
}

// The end popup each run shows when nothing was placed, with why it ended.
std::string EmptyEndPopup(PnpRunKind kind, const std::string& why) {
    switch (kind) {
    case PnpRunKind::FreeStyle:
        return EndLine(Text("[S562]", " Free Style Pick&&Place END !"), 0) + " - " + why;
    case PnpRunKind::SingleStep:
        return EndLine(Text("[S563]", " Pick&&Place END ! "), 0) + " - " + why;
    case PnpRunKind::ReelType:
        break;
    }
    return EndLine(Text("[S565]", " Reel Type Pick&&Place END ! "), 0) + " - " + why;
}

// The start buttons' captions.
const char* const StartNames[] = {"Run free-style", "Single step", "Run reel-type"};

TEST_F(PnpRunsTest, SecondPressOfAStartButtonRequestsTheStop) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(Names[i]);
        const PnpRunKind kind = Kinds[i];
        popups.clear();
        cacheResets = 0;
        EnterRunAt(kind, 4);
        // While a machine operation is counted the press does nothing.
        StartOrStopRun(kind);
        EXPECT_FALSE(StopRequestedOf(kind));
        ResetMachineOperations();
        StartOrStopRun(kind);
        EXPECT_TRUE(StopRequestedOf(kind));
        EXPECT_EQ(RunStepOf(kind), 4) << "the press never restarts an active run";
        EXPECT_EQ(cacheResets, 1);
        // The next tick aborts and ends the run without executing a step.
        ServeRunSteps();
        EXPECT_EQ(RunStepOf(kind), 0);
        EXPECT_FALSE(IsMachineOperationActive());
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0], EmptyEndPopup(kind, std::string("stopped by ") + StartNames[i]));
        EXPECT_TRUE(mountStates.empty());
    }
}

// The first cause noted stands; an emergency stop or a limit switch ends the run whatever was
// asked or failed before, and a stop asked after them does not hide them.
TEST(RunEndCause, TheFirstCauseStandsUnlessTheMachineStopped) {
    struct Note {
        RunEndCause cause;
        const char* detail;
    };
    struct Case {
        std::vector<Note> notes;
        const char* at;
        const char* text;
    } cases[] = {
        {{}, "", "done"},
        {{{RunEndCause::Done, ""}, {RunEndCause::Stopped, "Stop"}}, "", "done"},
        {{{RunEndCause::Stopped, "Stop"}, {RunEndCause::Done, ""}}, "C4", "stopped by Stop at C4"},
        {{{RunEndCause::Stopped, "Stop"}, {RunEndCause::Fault, "the place failed"}},
         "C4",
         "stopped by Stop at C4"},
        {{{RunEndCause::Fault, "the place failed"}, {RunEndCause::EmergencyStop, ""}},
         "C5",
         "stopped by EMERGENCY STOP at C5"},
        {{{RunEndCause::Stopped, "Stop P&P"},
          {RunEndCause::LimitSwitch, "X-"},
          {RunEndCause::EmergencyStop, ""}},
         "C5",
         "stopped by the limit switch X- at C5"},
        {{{RunEndCause::EmergencyStop, ""}, {RunEndCause::Stopped, "Stop"}}, "", "stopped by EMERGENCY STOP"},
        {{{RunEndCause::Fault, "the place failed"}}, "R1", "ended at R1: the place failed"},
    };
    for (const Case& c : cases) {
        RunEnd end;
        for (const Note& n : c.notes)
            end.Note(n.cause, n.detail);
        end.at = c.at;
        EXPECT_EQ(RunEndText(end), c.text);
    }
}

TEST_F(PnpRunsTest, StopButtonStopsTheFirstRunningRun) {
    struct Case {
        int32_t freeStyle, singleStep, reelType;
        bool stopFree, stopSingle, stopReel;
    } cases[] = {
        {3, 3, 3, true, false, false},
        {0, 5, 2, false, true, false},
        {0, 0, 102, false, false, true},
        {0, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        PnpRun = PnpRunState{};
        PnpRun.FreeStyleRun.Step = c.freeStyle;
        PnpRun.SingleStepRun.Step = c.singleStep;
        PnpRun.ReelRun.Step = c.reelType;
        EXPECT_EQ(StopFirstRunningRun("Stop P&P"), c.stopFree || c.stopSingle || c.stopReel);
        EXPECT_EQ(PnpRun.FreeStyleRun.StopRequested, c.stopFree);
        EXPECT_EQ(PnpRun.SingleStepRun.StopRequested, c.stopSingle);
        EXPECT_EQ(PnpRun.ReelRun.StopRequested, c.stopReel);
    }
    PnpRun = PnpRunState{};
}

TEST_F(PnpRunsTest, MachineModeOffEndsTheRunWithoutAStep) {
    const char* stepLines[] = {"StepFreeStylePNP=", "StepSingleStepPNP=", "StepReelTypePNP="};
    machineModeOn = false;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(Names[i]);
        popups.clear();
        EnterRunAt(Kinds[i], 2);
        ServeRunSteps();
        EXPECT_EQ(RunStepOf(Kinds[i]), 0);
        EXPECT_FALSE(IsMachineOperationActive());
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0], EmptyEndPopup(Kinds[i], "stopped by leaving CNC Mode"));
        ASSERT_TRUE(log->Flush());
        EXPECT_FALSE(log->Has(stepLines[i])) << log->Text();
    }
}

TEST_F(PnpRunsTest, TimerSkipsARunThatIsInsideAStep) {
    EnterRunAt(PnpRunKind::FreeStyle, 4);
    PnpRun.FreeStyleRun.InStep = true;
    ServeRunSteps();
    EXPECT_EQ(PnpRun.FreeStyleRun.Step, 4);
    EXPECT_TRUE(popups.empty());
    // A direct call is turned away the same way and tells the run goes on.
    EXPECT_TRUE(StepFreeStylePNP());
    EXPECT_EQ(PnpRun.FreeStyleRun.Step, 4);
}

TEST_F(PnpRunsTest, FreeStyleWithoutSelectedDesignatorEndsAtStepFour) {
    prepares = false;
    EnterRunAt(PnpRunKind::FreeStyle, 4);
    ServeRunSteps();
    EXPECT_EQ(PnpRun.FreeStyleRun.Step, 0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0],
              EmptyEndPopup(PnpRunKind::FreeStyle, "the selected designator's component was not reached"));
    EXPECT_TRUE(mountStates.empty());
    ASSERT_TRUE(log->Flush());
    EXPECT_TRUE(log->Has("StepFreeStylePNP=4\r\nEND OR ERROR 4\r\n")) << log->Text();
    EXPECT_FALSE(log->Has("nComponent")) << "nothing placed, no statistics line";
}

TEST_F(PnpRunsTest, FreeStyleSeekFindingNothingEndsWithTheRateOfWhatWasPlaced) {
    EnterRunAt(PnpRunKind::FreeStyle, 2);
    PnpRun.FreeStyleRun.PlacedCount = 1;
    PnpRun.FreeStyleRun.StartTick -= 10000; // one component in ten seconds and the failed seek
    ServeRunSteps();
    EXPECT_EQ(PnpRun.FreeStyleRun.Step, 0);
    EXPECT_EQ(PnpRun.FreeStyleRun.NotFound, 1);
    // The seek's own waits add to the ten seconds: at most 360 cph, never 0 for one placed.
    EXPECT_GE(PnpRun.PlacementRate, 1);
    EXPECT_LE(PnpRun.PlacementRate, 360);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0],
              EndLine(Text("[S560]", " Component not found! \r\n Free Style Pick&&Place END ! "), 1) +
                  " - done");
    ASSERT_TRUE(log->Flush());
    EXPECT_TRUE(log->Has("nComponent = 1,")) << log->Text();
}

TEST_F(PnpRunsTest, SingleStepAlwaysCountsOneComponent) {
    // Pressed afresh (the pick fails without a Z reference), and at its last step.
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "last step");
        popups.clear();
        if (fresh)
            StartOrStopRun(PnpRunKind::SingleStep);
        else
            EnterRunAt(PnpRunKind::SingleStep, 8);
        TickUntilIdle();
        EXPECT_FALSE(IsMachineOperationActive());
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0], EmptyEndPopup(PnpRunKind::SingleStep,
                                           fresh ? "component not detected on the nozzle" : "done"));
        EXPECT_TRUE(mountStates.empty());
        ASSERT_TRUE(log->Flush());
        EXPECT_TRUE(log->Has("nComponent = 1,")) << log->Text();
        EXPECT_FALSE(log->Has("nComponent = 0,"));
    }
}

TEST_F(PnpRunsTest, ReelTypeWithoutVisualisationAimsTheNozzleCentreAtThePocket) {
    // Pocket (1.0, 0.5) inch; the nozzle's rotation centre lies (0.1, 0.05) inch off.
    struct Case {
        bool calibrated;
        double x, y; // pocket used, inch
    } cases[] = {{true, 0.9, 0.45}, {false, 1.0, 0.5}};
    DirectMode = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calibrated ? "calibrated" : "not calibrated");
        boxes.clear();
        JCPS = NozzleRunout{};
        JCPS.valid = c.calibrated;
        JCPS.Ox = 0.1;
        JCPS.Oy = 0.05;
        StartOrStopRun(PnpRunKind::ReelType);
        ASSERT_EQ(PnpRun.ReelRun.Step, 1);
        ServeRunSteps();
        ASSERT_EQ(PnpRun.ReelRun.Step, 2);
        ServeRunSteps();
        ASSERT_EQ(PnpRun.ReelRun.Step, 102) << "direct mode skips the camera move";
        ServeRunSteps();
        ASSERT_EQ(PnpRun.ReelRun.Step, 103);
        EXPECT_DOUBLE_EQ(PnpRun.ReelRun.PocketX, c.x);
        EXPECT_DOUBLE_EQ(PnpRun.ReelRun.PocketY, c.y);
        ASSERT_TRUE(WaitSimIdle());
        WaitForMachine(0, false);
        const MachinePosition p = GetMachinePosition();
        EXPECT_NEAR(p.x, c.x * ResolutionX(), 1);
        EXPECT_NEAR(p.y, c.y * ResolutionY(), 1);
        // Without a Z reference the pick fails: the run ends, the shifted pocket stays.
        ServeRunSteps();
        EXPECT_EQ(PnpRun.ReelRun.Step, 0);
        EXPECT_DOUBLE_EQ(PnpRun.ReelRun.PocketX, c.x);
        EXPECT_DOUBLE_EQ(PnpRun.ReelRun.PocketY, c.y);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], Text("[S631]", "Component not detected!"));
        EXPECT_TRUE(mountStates.empty());
        ASSERT_TRUE(log->Flush());
        EXPECT_TRUE(log->Has("ReelTypePNP ERR=101\r\n")) << log->Text();
        // Back to the start for the next case.
        MoveRelativeAndWait(-p.x, -p.y, 0, 0, 0);
    }
}

TEST_F(PnpRunsTest, ReelStripWithTooFewPocketsEndsAtTheFirstMissingOne) {
    struct Case {
        const char* name;
        int32_t pockets;
        bool direct;
        int32_t enterAt; // 0: pressed afresh
        int32_t placed;
    } cases[] = {
        {"no strip", 0, false, 0, 0},
        {"one pocket, visualisation", 1, false, 7, 1},
        {"one pocket, direct", 1, true, 107, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popups.clear();
        const size_t logFrom = log->Text().size();
        pockets = c.pockets;
        DirectMode = c.direct;
        if (c.enterAt == 0) {
            StartOrStopRun(PnpRunKind::ReelType);
        } else {
            EnterRunAt(PnpRunKind::ReelType, c.enterAt);
            PnpRun.ReelRun.PocketIndex = 0;
            PnpRun.ReelRun.PlacedCount = c.placed;
            PnpRun.ReelRun.StartTick -= 10000;
        }
        TickUntilIdle();
        EXPECT_EQ(PnpRun.ReelRun.PocketIndex, c.placed);
        EXPECT_FALSE(IsMachineOperationActive());
        ASSERT_EQ(popups.size(), 1u);
        std::string expected = Text("[S565]", " Reel Type Pick&&Place END ! ");
        if (c.placed > 0) {
            expected = Text("[S564]", " Reel Type Pick&&Place END !  Speed: %i cph");
            expected.replace(expected.find("%i"), 2, std::to_string(PnpRun.PlacementRate));
            EXPECT_NEAR(PnpRun.PlacementRate, 360, 10);
        }
        EXPECT_EQ(popups[0], EndLine(expected, c.placed) + " - the strip is empty: lay a new strip (Set 1)");
        ASSERT_TRUE(log->Flush());
        EXPECT_TRUE(log->Since(logFrom).find("ReelTypePNP ERR=3\r\n") != std::string::npos) << log->Text();
    }
}

// A strip laid from a type of 24 pockets holds 24: once they are used the run stops before the next
// pick, where the machine stands, and says why, in direct mode and with the camera's look.
TEST_F(PnpRunsTest, AnEmptiedStripStopsTheRunBeforeThePick) {
    ReelType type = DefaultReelType();
    type.n = 24;
    ReelStrip strip;
    ASSERT_TRUE(strip.Set(type, false, 1.0, 0.5, -M_PI / 2));
    PnpHost& h = Pnp();
    h.getFreePocket = [&strip](int32_t k, double& x, double& y, double& angle) {
        return strip.GetFreePocket(k, x, y, angle);
    };
    h.markPocketUsed = [&strip](int32_t i) { return strip.MarkPocketUsed(i); };
    for (int32_t i = 0; i < 24; ++i)
        ASSERT_TRUE(strip.MarkPocketUsed(i));
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "with the camera's look");
        popups.clear();
        DirectMode = direct;
        const MachinePosition before = GetMachinePosition();
        // The 24th part just placed; the next designator waits.
        EnterRunAt(PnpRunKind::ReelType, direct ? 107 : 7);
        PnpRun.ReelRun.PocketMarked = true;
        PnpRun.ReelRun.PlacedCount = 1;
        TickUntilIdle();
        ASSERT_TRUE(WaitSimIdle());
        const MachinePosition after = GetMachinePosition();
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.z, before.z);
        EXPECT_EQ(PnpRun.ReelRun.PlacedCount, 1);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_NE(popups[0].find("Placed: 1 - the strip is empty: lay a new strip (Set 1)"),
                  std::string::npos)
            << popups[0];
        EXPECT_FALSE(IsMachineOperationActive());
    }
}

TEST_F(PnpRunsTest, FailedPlaceMarksNothingMounted) {
    // Without a Z reference every place fails.
    struct Case {
        const char* name;
        PnpRunKind kind;
        int32_t step;
        bool direct;
    } cases[] = {
        {"free-style", PnpRunKind::FreeStyle, 5, false},
        {"free-style direct", PnpRunKind::FreeStyle, 5, true},
        {"single-step", PnpRunKind::SingleStep, 4, false},
        {"reel-type", PnpRunKind::ReelType, 5, false},
        {"reel-type direct", PnpRunKind::ReelType, 105, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectMode = c.direct;
        PnpRun.FreeStyleRun.DirectThisCycle = c.direct;
        EnterRunAt(c.kind, c.step);
        ServeRunSteps();
        EXPECT_EQ(RunStepOf(c.kind), 0);
        EXPECT_TRUE(mountStates.empty());
        EXPECT_EQ(PnpRun.FreeStyleRun.PlacedCount, 0);
        EXPECT_EQ(PnpRun.ReelRun.PlacedCount, 0);
    }
}

TEST(PnpRunRate, ComponentsPerHour) {
    struct Case {
        uint32_t ms;
        int32_t placed, rate;
    } cases[] = {{0, 5, 0}, {1, 5, 0}, {2, 1, 1800000}, {10000, 1, 360}, {7000, 3, 1543}, {3600000, 7, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(PlacementRateOf(c.ms, c.placed), c.rate) << c.ms << " ms, " << c.placed;
}

} // namespace
