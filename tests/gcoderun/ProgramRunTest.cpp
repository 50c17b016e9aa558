// Program runs on the simulated machine: what the executor hands the machine for drilling,
// isolation and dispenser programs (with and without a quarter-turn placement), runs from and to a
// line, stops and emergency stops in the middle, real programs to their end, and the program model's
// run time of a paste program against the machine's.
#include "../machine/MachineFixture.h"
#include "tests/Golden.h"

#include "../gcode/GcodeTestSupport.h"
#include "base/Text.h"
#include "gcode/Canon.h"
#include "gcode/ExecutedLineQueue.h"
#include "gcode/GcodeDriver.h"
#include "gcode/Interp.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/GcodeRunHost.h"
#include "gcode/run/MachineRunHost.h"
#include "gcode/run/ProgramRun.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProgramRunFixture : public MachineFixture {
protected:
    std::mutex seenLock;
    std::vector<std::string> seen;
    GcodePlacement placement;

    // Room for real programs, whatever units they were written in.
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
        placement = {};
        GetProgramRunHooks() = ProgramRunHooks{};
        GetProgramRunHooks().placement = [this] { return placement; };
        SetRunCommandObserver([this](const std::string& line) {
            std::lock_guard g(seenLock);
            seen.push_back(line);
        });
        machine.controller->RecordMotion(true);
    }

    void TearDown() override {
        JoinProgramRunThread();
        SetRunCommandObserver(nullptr);
        GetProgramRunHooks() = ProgramRunHooks{};
        ResetInterpreterForTest();
        MachineFixture::TearDown();
    }

    // Runs the text on the run thread and waits for its end and for the machine to come to rest.
    void Run(const std::string& text, int timeoutMs = 60000) {
        RunFlags().started = false;
        RunFlags().finished = false;
        ASSERT_NE(StartProgramRunThread(text), -1);
        ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, timeoutMs));
        JoinProgramRunThread();
        ASSERT_TRUE(WaitSimIdle());
    }

    // Starts a run of the text on its thread, the machine at the origin and the queue emptied.
    void StartAtOrigin(const std::string& text) {
        machine.controller->SetPosition(0, 0, 0, 0);
        ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == 0; }));
        ResetInterpreterForTest();
        ExecutedLineQueue::Reset();
        RunFlags().lastExecutedLine = 0;
        RunFlags().started = false;
        RunFlags().finished = false;
        ASSERT_NE(StartProgramRunThread(text), -1);
    }

    // Stop, paused first when asked, as the buttons ask them; then the run's end, its thread joined and
    // the machine at rest.
    void StopTheRun(bool paused) {
        if (paused) {
            SetPause(true);
            ASSERT_TRUE(WaitUntil([this] { return Sim().paused && Machine().paused; }, 0, 10000));
        }
        StopProgramRun();
        ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
        JoinProgramRunThread();
        ASSERT_TRUE(WaitUntil([this] { return !Sim().moving; }, 0, 5000));
    }

    std::string Transcript() {
        std::string out;
        {
            std::lock_guard g(seenLock);
            for (const std::string& s : seen)
                out += s + "\n";
        }
        for (const sim::SimMotionRecord& m : machine.controller->Motion())
            out += "SIM " + std::to_string(m.command) + " X" + std::to_string(m.target[0]) + " Y" +
                   std::to_string(m.target[1]) + " Z" + std::to_string(m.target[2]) + " R" +
                   std::to_string(m.rate) + "\n";
        const sim::SimSnapshot s = Sim();
        out += "END X" + std::to_string(s.x) + " Y" + std::to_string(s.y) + " Z" + std::to_string(s.z) +
               " AUX" + std::to_string(s.auxOutputs[0]) + "," + std::to_string(s.auxOutputs[1]) + "," +
               std::to_string(s.auxOutputs[2]) + " DISP" + std::to_string(s.dispenserOn) + "\n";
        return out;
    }

    std::vector<std::string> Seen() {
        std::lock_guard g(seenLock);
        return seen;
    }

    // Compares with the stored stream; VK_REGENERATE_GOLDEN=1 writes it instead (review the diff).
    static void CheckGolden(const std::string& name, const std::string& actual) {
        const fs::path path = fs::path(VK_TEST_DATA_DIR) / "gcoderun" / (name + ".golden");
        if (RegenerateGoldens()) {
            std::ofstream(path, std::ios::binary) << actual;
            return;
        }
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(ReadFile(path), actual) << name;
    }
};

TEST_F(ProgramRunFixture, GoldenCommandStreams) {
    struct Case {
        const char* program;
        bool quarterTurn;
    };
    const Case cases[] = {{"drill", false},    {"drill", true},      {"isolation", false},
                          {"isolation", true}, {"dispenser", false}, {"dispenser", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.quarterTurn ? " turned" : ""));
        machine.controller->SetPosition(0, 0, 0, 0);
        ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == 0; }));
        machine.controller->RecordMotion(false);
        machine.controller->RecordMotion(true);
        {
            std::lock_guard g(seenLock);
            seen.clear();
        }
        ResetInterpreterForTest();
        // A quarter turn about the origin, shifted back onto the desk: x' = y, y' = 5 - x.
        placement = c.quarterTurn ? GcodePlacement{true, 0, 0, 0, 5, 0, 1} : GcodePlacement{};
        Run(ReadFile(fs::path(VK_TEST_DATA_DIR) / "gcoderun" / (std::string(c.program) + ".nc")));
        if (HasFatalFailure())
            return;
        CheckGolden(std::string(c.program) + (c.quarterTurn ? "-turned" : ""), Transcript());
    }
}

TEST_F(ProgramRunFixture, RunFromLineFiveSimulatesTheLinesBeforeAndMovesToTheirEnd) {
    RunFlags().runFromLine = 5;
    Run(ReadFile(fs::path(VK_TEST_DATA_DIR) / "gcoderun" / "tenlines.nc"));
    const std::vector<std::string> s = Seen();
    ASSERT_GE(s.size(), 4u);
    // Z is not below 0, so no raise: X and Y at half the traverse rate, then Z down at the start rate.
    EXPECT_EQ(s[0], "START X10000 Y10000 Z0 R20000");
    EXPECT_EQ(s[1], "START X10000 Y10000 Z200 R" + std::to_string(GetMotionParameters().startRate));
    EXPECT_EQ(s[2], "DISPENSER 100");
    EXPECT_EQ(s[3], "SEND 13 X10000 Y10000 Z-100 R1667/1667");
    EXPECT_EQ(RunFlags().runFromLine, -1);
    CheckGolden("tenlines-from5", Transcript());
}

TEST_F(ProgramRunFixture, RunToLineExecutesUpToAndIncludingThatLine) {
    RunFlags().runToLine = 5; // G1 Z-0.01 is the last line executed
    Run(ReadFile(fs::path(VK_TEST_DATA_DIR) / "gcoderun" / "tenlines.nc"));
    const std::vector<std::string> s = Seen();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "SEND 13 X10000 Y10000 Z-100 R1667/1667");
    EXPECT_EQ(Sim().x, 10000);
    EXPECT_EQ(Sim().z, -100);
    EXPECT_EQ(RunFlags().runToLine, -1);

    // Line 0 alone.
    {
        std::lock_guard g(seenLock);
        seen.clear();
    }
    ResetInterpreterForTest();
    RunFlags().runToLine = 0;
    Run("G20 G0 X0.5\nG0 X0.7\n");
    EXPECT_EQ(Seen(), std::vector<std::string>{"SEND 14 X5000 Y10000 Z-100 R40000/0"});
}

TEST_F(ProgramRunFixture, TheLastButtonRefreshIsAskedOnceTheRunHasEnded) {
    // The window refreshes its buttons from the run state; the end messages alone can arrive while
    // the run still counts as running.
    std::vector<bool> runningAtRequest;
    GetProgramRunHooks().requestButtonRefresh = [&] { runningAtRequest.push_back(IsProgramRunning()); };
    Run("G20 G0 X0.5\nG0 X0.7\n");
    JoinProgramRunThread();
    ASSERT_GE(runningAtRequest.size(), 2u);
    EXPECT_TRUE(runningAtRequest.front());
    EXPECT_FALSE(runningAtRequest.back());
}

// A program long enough to be cut in its middle: a zig-zag of slow feed moves.
std::string LongProgram() {
    std::string text = "G20 G90\nF2\nG1 Z-0.01\n";
    for (int i = 0; i < 3000; ++i)
        text += "G1 X" + std::to_string(1 + (i % 2)) + ".0 Y" + std::to_string(1 + i / 1000) + ".0\n";
    return text + "M2\n";
}

// A Stop that comes as the run starts, before its thread has queued a line, still ends it: the
// window offers Stop as soon as the run is asked for.
TEST_F(ProgramRunFixture, AStopAsTheRunStartsEndsIt) {
    StartAtOrigin(LongProgram());
    StopProgramRun();
    const bool ended = WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000);
    if (!ended)
        StopTheRun(false);
    EXPECT_TRUE(ended) << "the run went on after the Stop";
    JoinProgramRunThread();
    EXPECT_TRUE(WaitUntil([this] { return !Sim().moving; }, 0, 5000));
    Machine().stopRequested = false;
}

TEST_F(ProgramRunFixture, StopAndEmergencyStopInTheMiddleLeaveNothingQueued) {
    for (const bool emergency : {false, true}) {
        SCOPED_TRACE(emergency ? "E-stop" : "Stop");
        ResetInterpreterForTest();
        RunFlags().started = false;
        RunFlags().finished = false;
        ASSERT_NE(StartProgramRunThread(LongProgram()), -1);
        ASSERT_TRUE(WaitUntil([this] { return Sim().moving && Sim().queuedItems > 2; }, 0, 10000));
        ASSERT_TRUE(WaitUntil([] { return ExecutedLineQueue::Count() > 5; }, 0, 10000));
        // Wait until the run waits for room in the full motion queue, then stop it.
        ASSERT_TRUE(WaitUntil([] { return IsMotionFifoBacklogged(); }, 0, 10000));
        const int32_t queuedAtStop = RunFlags().lastQueuedSequence;
        if (emergency) {
            RequestEmStop(true);
        } else {
            Machine().stopRequested = true;
            FlushMotion();
        }
        ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
        JoinProgramRunThread();
        EXPECT_TRUE(WaitUntil([this] { return !Sim().moving; }, 0, 5000));
        platform::SleepMs(100);
        const sim::SimSnapshot s = Sim();
        EXPECT_EQ(s.queuedItems, 0u);
        EXPECT_TRUE(IsMotionFifoEmpty());
        EXPECT_EQ(ExecutedLineQueue::Count(), 0u);
        EXPECT_LE(RunFlags().lastQueuedSequence - queuedAtStop, 1) << "no line may start after the stop";
        if (emergency) {
            EXPECT_TRUE(IsEmStop());
            DoEmStop(false);
            Machine().emStop = false;
        }
        Machine().stopRequested = false;
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 0, 5000));
    }
}

// A cut in millimetres with the spindle on: down into the work, then a long zig-zag there.
std::string CutProgram() {
    std::string text = "G21 G90\nG0 Z2\nM3 S12000\nG0 X5 Y5\nG1 Z-0.5 F60\nF300\n";
    for (int i = 0; i < 400; ++i)
        text += "G1 X" + std::to_string(5 + 20 * (i % 2)) + " Y" + std::to_string(5 + i / 40) + "\n";
    return text + "G0 Z2\nM5\nM2\n";
}

TEST_F(ProgramRunFixture, StopWhilePausedEndsTheRunAndLiftsTheToolOutOfTheWork) {
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        machine.controller->SetPosition(0, 0, 0, 0);
        ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == 0 && GetMachinePosition().z == 0; }));
        ResetInterpreterForTest();
        RunFlags().started = false;
        RunFlags().finished = false;
        ASSERT_NE(StartProgramRunThread(CutProgram()), -1);
        // In the work: down at -0.5 mm and cutting.
        ASSERT_TRUE(WaitUntil([this] { return Sim().z < 0 && Sim().x > 3000; }, 0, 20000));
        EXPECT_EQ(RunFlags().spindleOp, int32_t(CanonSpindleClockwise));
        ASSERT_NO_FATAL_FAILURE(StopTheRun(paused));
        const sim::SimSnapshot s = Sim();
        EXPECT_FALSE(s.paused);
        EXPECT_FALSE(Machine().paused);
        EXPECT_EQ(s.queuedItems, 0u);
        EXPECT_FALSE(IsEmStop());
        EXPECT_EQ(s.z, GetMotionParameters().zSafeHeightSteps);
        // The stopped program's spindle is off.
        EXPECT_EQ(RunFlags().spindleOp, 0);
        Machine().stopRequested = false;
    }
    // A run to its end switches the spindle off with M5.
    machine.controller->SetPosition(0, 0, 0, 0);
    ResetInterpreterForTest();
    Run("G21 G90\nM3 S1000\nG0 X1\nM5\nM2\n");
    EXPECT_EQ(RunFlags().spindleOp, 0);
}

// A paste program as the dispenser writes it: over each dot at the travel height (0.501 inch), down
// to 0.0126 inch, the needle open while it rises slowly to 0.0526 inch, closed, and up again.
std::string PasteProgram(int dots) {
    std::string text = "G20 G90\nG0 Z0.501\n";
    for (int k = 0; k < dots; ++k)
        text += FormatText("G0 X%.2f Y0.5\nG0 Z0.0126\nU1\nG1 Z0.0526 F2.4\nU0\nG0 Z0.501\n", 0.5 + 0.1 * k);
    return text + "M2\n";
}

// Every stop says where the run stopped and lifts the tool to the height the run travels at, or
// the safe height when that is higher: a needle stopped just over fresh paste, a tool stopped
// while it plunges (above the work or in it), paused or moving.
TEST_F(ProgramRunFixture, EveryStopSaysWhereAndLiftsTheToolToTheTravelHeight) {
    std::vector<std::string> tty;
    GetProgramRunHooks().tty = [&](const std::string& text) { tty.push_back(text); };
    const int32_t safe = GetMotionParameters().zSafeHeightSteps;
    const double rz = GetMotionSettings().resolution[2];
    const int32_t pasteTravel = int32_t(std::lround(0.501 * rz));
    ASSERT_GT(pasteTravel, safe);
    const std::string plunge = "G20 G90\nG0 Z0.1\nG0 X0.5 Y0.5\nG1 Z-0.080 F1.2\nG1 X1.5 F30\nG0 Z0.1\nM2\n";
    struct Case {
        const char* what;
        std::string program;
        int32_t zAbove, zBelow; // the stop comes with Z between these (steps)
        bool paused;
        int32_t lifted;
    };
    const Case cases[] = {
        {"paste, the needle rising", PasteProgram(12), int32_t(0.03 * rz), int32_t(0.05 * rz), false,
         pasteTravel},
        {"paste, paused", PasteProgram(12), int32_t(0.03 * rz), int32_t(0.05 * rz), true, pasteTravel},
        {"plunging above the work", plunge, int32_t(0.02 * rz), int32_t(0.05 * rz), false, safe},
        {"plunging in the work", plunge, int32_t(-0.06 * rz), int32_t(-0.02 * rz), false, safe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tty.clear();
        ASSERT_NO_FATAL_FAILURE(StartAtOrigin(c.program));
        // Over the work, with Z in the stop's band.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const sim::SimSnapshot s = Sim();
                return s.x > 1000 && s.z > c.zAbove && s.z < c.zBelow;
            },
            0, 30000));
        ASSERT_NO_FATAL_FAILURE(StopTheRun(c.paused));
        EXPECT_EQ(Sim().z, c.lifted);
        EXPECT_FALSE(Sim().dispenserOn);
        const auto said = std::find_if(tty.begin(), tty.end(), [](const std::string& t) {
            return t.rfind("PROGRAM STOP at line ", 0) == 0;
        });
        EXPECT_NE(said, tty.end()) << ::testing::PrintToString(tty);
        Machine().stopRequested = false;
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 0, 5000));
    }
}

// The program model's run time of a paste program, with the machine's own motion values, against
// the time the simulated machine moved running it: most of it is Z alone (the plunges, the slow
// rises, the lifts), which the controller accelerates as it is told for Z.
TEST_F(ProgramRunFixture, APasteProgramRunsInTheTimeTheProgramModelEstimates) {
    InstallMachineRunHost();
    struct HostBack {
        ~HostBack() { SetGcodeRunHost(nullptr); }
    } hostBack;
    const std::string text = PasteProgram(12);
    GcodeProgram model;
    ASSERT_EQ(LoadGcodeProgram(model, text), 1);
    ASSERT_TRUE(model.Estimated);
    // The model times the moves from the program's first point: the machine starts there.
    const int32_t travel = int32_t(std::lround(0.501 * GetMotionSettings().resolution[2]));
    machine.controller->SetPosition(0, 0, travel, 0);
    ASSERT_TRUE(WaitUntil([&] { return GetMachinePosition().z == travel; }));
    ResetInterpreterForTest();
    const double movedBefore = Sim().movingMs;
    ASSERT_NO_FATAL_FAILURE(Run(text));
    const double moved = (Sim().movingMs - movedBefore) / 1000.0;
    ASSERT_GT(moved, 1.0);
    EXPECT_NEAR(model.Duration, moved, 0.2 * moved);
}

// One move of half an inch along X per line after a first line without motion, so that the
// machine's X tells which lines it has finished: line k ends at k half inches.
std::string HalfInchSteps(int moves) {
    std::string text = "G20 G90 G1 F30\n";
    for (int k = 1; k <= moves; ++k)
        text += "X" + std::to_string(k / 2) + (k % 2 ? ".5" : ".0") + "\n";
    return text + "M2\n";
}

// The lines the machine has finished at X (steps): line k when X has reached its end.
int32_t FinishedHalfInchLines(int32_t x) {
    return int32_t(std::floor(x / (GetMotionSettings().resolution[0] * 0.5) + 1e-9));
}

// A Stop that comes once every line is queued, while the machine works them off: running, paused,
// or pressed right before or after Pause, before the run has paused the machine. The run ends
// there, the rest of its lines dropped, the machine not left paused, the tool up at the travel
// height, and the console says where it stopped.
TEST_F(ProgramRunFixture, AStopWhileTheQueuedLinesAreWorkedOffEndsTheRunThere) {
    std::vector<std::string> tty;
    GetProgramRunHooks().tty = [&](const std::string& text) { tty.push_back(text); };
    const auto runCommands = [this] {
        const std::vector<uint8_t> seen = Sim().commandsSeen;
        return std::count(seen.begin(), seen.end(), uint8_t(wire::CmdRunThread));
    };
    enum class Pause { None, Paused, PressedJustBefore, PressedJustAfter };
    const struct {
        const char* what;
        Pause pause;
    } cases[] = {
        {"running", Pause::None},
        {"paused", Pause::Paused},
        {"Pause pressed just before", Pause::PressedJustBefore},
        {"Pause pressed just after", Pause::PressedJustAfter},
    };
    const int moves = 16;
    const int32_t end = int32_t(std::lround(moves * 0.5 * GetMotionSettings().resolution[0]));
    // In real time: the run queues its last line long before the machine has run them.
    machine.controller->SetRealTime(true, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tty.clear();
        const auto before = runCommands();
        std::string text = HalfInchSteps(moves);
        text.resize(text.size() - 3); // no M2: it waits for the machine
        ASSERT_NO_FATAL_FAILURE(StartAtOrigin(text));
        // The end sequence has begun: every line is queued, most of them not yet run.
        ASSERT_TRUE(WaitUntil([&] { return runCommands() >= before + 2; }, 0, 30000));
        ASSERT_LT(Sim().x, end / 2);
        if (c.pause == Pause::PressedJustBefore || c.pause == Pause::PressedJustAfter) {
            if (c.pause == Pause::PressedJustBefore)
                SetPause(true);
            StopProgramRun();
            if (c.pause == Pause::PressedJustAfter)
                SetPause(true);
            const bool ended = WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000);
            if (!ended)
                SetPause(false); // lets the run end, so that its thread can be joined
            JoinProgramRunThread();
            ASSERT_TRUE(ended);
            ASSERT_TRUE(WaitUntil([this] { return !Sim().moving; }, 0, 5000));
        } else {
            ASSERT_NO_FATAL_FAILURE(StopTheRun(c.pause == Pause::Paused));
        }
        const sim::SimSnapshot s = Sim();
        EXPECT_LT(s.x, end / 2);
        EXPECT_EQ(s.queuedItems, 0u);
        EXPECT_FALSE(s.paused);
        EXPECT_FALSE(Machine().paused);
        EXPECT_EQ(s.z, GetMotionParameters().zSafeHeightSteps);
        EXPECT_FALSE(RunFlags().completed);
        const auto said = std::find_if(tty.begin(), tty.end(), [](const std::string& t) {
            return t.rfind("PROGRAM STOP at line ", 0) == 0;
        });
        EXPECT_NE(said, tty.end()) << ::testing::PrintToString(tty);
        Machine().stopRequested = false;
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 0, 5000));
    }
}

TEST_F(ProgramRunFixture, AStoppedRunOffersTheFirstLineTheMachineHasNotFinished) {
    std::vector<std::string> tty;
    GetProgramRunHooks().tty = [&](const std::string& text) { tty.push_back(text); };
    for (const bool emergency : {false, true}) {
        SCOPED_TRACE(emergency ? "E-stop" : "Stop");
        tty.clear();
        const std::string text = "M3 S10000\n" + HalfInchSteps(40);
        ASSERT_NO_FATAL_FAILURE(StartAtOrigin(text));
        // Stopped in the middle of a move, several lines in.
        ASSERT_TRUE(WaitUntil([this] { return Sim().x > 8 * 5000 + 2500; }, 0, 20000));
        if (emergency)
            RequestEmStop(true);
        else
            StopProgramRun();
        ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
        JoinProgramRunThread();
        ASSERT_TRUE(WaitUntil([this] { return !Sim().moving; }, 0, 5000));
        // Line 0 is the spindle, line 1 the modes; move k is line k + 1.
        const int32_t finished = FinishedHalfInchLines(Sim().x) + 1;
        ASSERT_GT(finished, 8);
        EXPECT_EQ(RunFlags().lastExecutedLine, finished);
        EXPECT_EQ(RunFlags().resumeLine, finished + 1);
        // The console says where the program stopped, with the line the editor numbers.
        const std::vector<std::string> lines = [&] {
            std::vector<std::string> v;
            std::istringstream in(text);
            for (std::string l; std::getline(in, l);)
                v.push_back(l);
            return v;
        }();
        const std::string said =
            FormatText(emergency ? "EM-STOP at line %i: %s\n" : "PROGRAM STOP at line %i: %s\n", finished + 2,
                       lines[size_t(finished + 1)].c_str());
        EXPECT_NE(std::find(tty.begin(), tty.end(), said), tty.end())
            << said << ::testing::PrintToString(tty);
        EXPECT_EQ(RunFlags().spindleOp, 0) << "the stopped program's spindle is off";
        if (emergency) {
            DoEmStop(false);
            Machine().emStop = false;
        }
        Machine().stopRequested = false;
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 0, 5000));
    }
}

// A drilling line moves several times (over the hole, down, out): stopped while it drills, the line
// is not finished, and the run is taken up again at it.
TEST_F(ProgramRunFixture, AStopInsideADrillingCycleOffersItsLine) {
    // Line k (from 1) drills the hole at X = k half inches.
    std::string text = "G20 G90 G0 Z0.2\nG81 G98 X0.5 Y0 Z-0.3 R0.1 F6\n";
    for (int k = 2; k <= 30; ++k)
        text += "X" + std::to_string(k / 2) + (k % 2 ? ".5" : ".0") + "\n";
    ASSERT_NO_FATAL_FAILURE(StartAtOrigin(text + "G80\nM2\n"));
    // Stopped on the way down into the sixth hole.
    ASSERT_TRUE(WaitUntil([this] { return Sim().x >= 6 * 5000 && Sim().z < -1000; }, 0, 30000));
    StopProgramRun();
    ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
    JoinProgramRunThread();
    EXPECT_EQ(RunFlags().resumeLine, 6);
    EXPECT_EQ(RunFlags().lastExecutedLine, 5);
    Machine().stopRequested = false;
}

// An arc is queued in pieces: stopped in its second piece, its line is not finished.
TEST_F(ProgramRunFixture, AStopInsideAnArcOffersItsLine) {
    // Line 2 turns over the top of the circle about (1.5, 0) from X0.5 to X2.5.
    ASSERT_NO_FATAL_FAILURE(StartAtOrigin("G20 G90 G1 F30\nX0.5\nG2 X2.5 Y0 I1 J0\nG1 X3\nX4\nX5\nM2\n"));
    ASSERT_TRUE(WaitUntil([this] { return Sim().x > 16000 && Sim().y > 1000; }, 0, 30000));
    StopProgramRun();
    ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
    JoinProgramRunThread();
    EXPECT_EQ(RunFlags().resumeLine, 2);
    Machine().stopRequested = false;
}

// A run that follows another: the tag the controller reports from the first run's last move marks
// none of the second run's lines executed before the machine has finished them.
TEST_F(ProgramRunFixture, ASecondRunIsNotEchoedAheadOfTheMachine) {
    machine.controller->SetPosition(0, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == 0; }));
    std::string first = "G20 G90 G0 X0.1\n";
    for (int k = 0; k < 60; ++k)
        first += k % 2 ? "X0.1\n" : "X0.2\n";
    Run(first + "X0\n");
    ASSERT_NO_FATAL_FAILURE(StartAtOrigin(HalfInchSteps(20)));
    int32_t aheadBy = 0;
    // The window's timer echoes what the controller reports.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EchoExecutedLines(0);
            const int32_t x = Sim().x;
            aheadBy = std::max(aheadBy, RunFlags().lastExecutedLine - FinishedHalfInchLines(x));
            return x > 3 * 5000;
        },
        0, 20000));
    EXPECT_LE(aheadBy, 0);
    StopProgramRun();
    ASSERT_TRUE(WaitUntil([] { return RunFlags().finished.load(); }, 0, 20000));
    JoinProgramRunThread();
    Machine().stopRequested = false;
}

// ---- real programs -------------------------------------------------------------------------------

// The interpreter's own end point of a program (inches), from a fresh interpreter at the origin.
bool InterpreterEnd(const std::string& text, double& x, double& y, double& z) {
    ResetInterpreterForTest();
    std::unique_ptr<CanonList> list;
    GcodeBegin(list);
    GcodeSetPosition(0, 0, 0, true);
    size_t start = 0;
    std::string line;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        line.assign(text, start, std::min<size_t>(end - start, 1023));
        if (!line.empty())
            GcodeRunLine(line.c_str(), list);
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    GcodeEnd();
    bool any = false;
    for (const CanonRecord& r : list ? list->Records() : std::span<const CanonRecord>{}) {
        if (r.Op == CanonTraverse || r.Op == CanonFeed) {
            x = r.P0, y = r.P1, z = r.P2, any = true;
        } else if (r.Op == CanonFeedSegment) {
            x = r.P2, y = r.P3, z = r.P4, any = true;
        } else if (r.Op == CanonArc) {
            x = r.P2, y = r.P3, z = r.P6, any = true;
        }
    }
    ResetInterpreterForTest();
    return any;
}

class RunProgramsFixture : public ProgramRunFixture {
protected:
    void SetUp() override {
        ProgramRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The controller executes each segment as it arrives: simulated time, no waiting.
        machine.controller->SetInstantMotion(true);
        machine.controller->RecordMotion(false);
        SetRunCommandObserver(nullptr);
    }

    void RunToEnd(const fs::path& path) {
        SCOPED_TRACE(path.string());
        if (!fs::exists(path))
            GTEST_SKIP() << "absent: " << path;
        const std::string text = ReadFile(path);
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(InterpreterEnd(text, x, y, z));
        machine.controller->SetPosition(0, 0, 0, 0);
        ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == 0 && GetMachinePosition().z == 0; }));
        Run(text, 600000);
        const sim::SimSnapshot s = Sim();
        EXPECT_FALSE(IsEmStop());
        EXPECT_NEAR(s.x, std::floor(x * 10000 + 0.5), 1.0);
        EXPECT_NEAR(s.y, std::floor(y * 10000 + 0.5), 1.0);
        EXPECT_NEAR(s.z, std::floor(z * 10000 + 0.5), 1.0);
    }
};

fs::path Corpus() {
    return fs::path(VK_CORPUS_DIR) / "gcode";
}

// Programs the interpreter takes to their end (the corpus sweep of the interpreter lists them),
// except helices and arcs outside the XY plane: the controller's arcs are flat in XY, and
// "cncjs-gcode-toolpath/coordinate.nc", which moves nowhere.
const char* const CorpusPrograms[] = {
    "bcnc/sample.gcode",
    "camotics/botomata_bottom.nc",
    "camotics/cameo.nc",
    "camotics/tiger.nc",
    "cncjs-gcode-parser/spaces.gcode",
    "cncjs-gcode-toolpath/linear.nc",
    "cncjs-gcode-toolpath/one-inch-circle.nc",
    "grbl/HSM_test.nc",
    "grbl/braid_cut2d.nc",
    "gsender/quarter_inch_six_holes_for_30_track.nc",
    "kroneum/pcb_Rev_0.3/cutout.nc",
    "kroneum/pcb_Rev_0.3/holes.nc",
    "kroneum/pcb_Rev_0.3/isolation.nc",
    "pcb2gcode/D1MiniGSR/back.ngc",
    "pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/drill.ngc",
    "pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/front.ngc",
    "pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/outline.ngc",
    "pcb2gcode/KeyboardControllerM102/KeyboardControllerM102Silkscreen_front.ngc",
    "pcb2gcode/backtrack/test-F.Cu-front-0.3mm.nc",
    "pcb2gcode/example_board/all.ngc",
    "pcb2gcode/lift-mill/front.ngc",
    "pcb2gcode/multivibrator/back.ngc",
    "pcb2gcode/multivibrator/outline.ngc",
    "pcb2gcode/multivibrator-clockwise/front.ngc",
    "ugs/Gates_combined_R12.nc",
    "ugs/arc_rword_test.gcode",
    "ugs/circle_test.nc",
    "ugs/electric_turtle.nc",
    "ugs/g17-g18-g19.gcode",
    "ugs/mixing_units.nc",
    "ugs/rotation.ngc",
};
// The normal run takes a few small ones.
const char* const CorpusSample[] = {
    "cncjs-gcode-toolpath/linear.nc",
    "pcb2gcode/Easy-SDR_HF_Upconverter_SMD_Gerbers/outline.ngc",
    "ugs/circle_test.nc",
};

TEST_F(RunProgramsFixture, DemoIsolationProgramRunsToItsEnd) {
    RunToEnd(fs::path(VK_SOURCE_DIR) / "data" / "demo" / "Demo-isolation.nc");
}

TEST_F(RunProgramsFixture, CorpusSampleRunsToTheInterpretersEnd) {
    if (!fs::is_directory(Corpus()))
        GTEST_SKIP() << "no corpus";
    for (const char* p : CorpusSample) {
        RunToEnd(Corpus() / p);
        ResetInterpreterForTest();
    }
}

class RunCorpusFull : public RunProgramsFixture {};

TEST_F(RunCorpusFull, EveryAcceptedProgramRunsToTheInterpretersEnd) {
    if (!std::getenv("VK_GCODE_CORPUS_FULL") || !fs::is_directory(Corpus()))
        GTEST_SKIP() << "ctest -L corpus-full runs it";
    for (const char* p : CorpusPrograms) {
        RunToEnd(Corpus() / p);
        ResetInterpreterForTest();
    }
}

// ---- runs from a line ----------------------------------------------------------------------------

// What the executor hands the machine, each line tagged with the program line it belongs to (-1 for
// the moves to the start of a run from a line).
struct TaggedCommand {
    int32_t line;
    std::string text;
    bool operator==(const TaggedCommand&) const = default;
};

void PrintTo(const TaggedCommand& c, std::ostream* os) {
    *os << c.line << ": " << c.text;
}

class RunFromLineFixture : public RunProgramsFixture {
protected:
    std::mutex taggedLock;
    std::vector<TaggedCommand> tagged;

    void SetUp() override {
        RunProgramsFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The observer runs on the run thread, which also sets the executed line.
        SetRunCommandObserver([this](const std::string& text) {
            std::lock_guard g(taggedLock);
            tagged.push_back({CurrentLineIndex, text});
        });
    }

    // Runs lines [from, to] of the text (to -1: to its end) from the machine origin; the commands of
    // the lines from `from` on, and the machine's end position.
    std::vector<TaggedCommand> RunLines(const std::string& text, int32_t from, int32_t to,
                                        sim::SimSnapshot* end = nullptr) {
        machine.controller->SetPosition(0, 0, 0, 0);
        EXPECT_TRUE(WaitUntil([] {
            const MachinePosition p = GetMachinePosition();
            return p.x == 0 && p.y == 0 && p.z == 0;
        }));
        ResetInterpreterForTest();
        {
            std::lock_guard g(taggedLock);
            tagged.clear();
        }
        RunFlags().runFromLine = from;
        RunFlags().runToLine = to;
        Run(text, 600000);
        EXPECT_FALSE(IsEmStop());
        if (end)
            *end = Sim();
        std::lock_guard g(taggedLock);
        std::vector<TaggedCommand> out;
        for (const TaggedCommand& c : tagged)
            if (c.line >= from)
                out.push_back(c);
        return out;
    }

    static std::vector<TaggedCommand> Lines(const std::vector<TaggedCommand>& all, int32_t from, int32_t to) {
        std::vector<TaggedCommand> out;
        for (const TaggedCommand& c : all)
            if (c.line >= from && (to < 0 || c.line <= to))
                out.push_back(c);
        return out;
    }

    // A run from each of the lines moves as the whole run does from that line on (over `window`
    // lines, so that a long program stays quick).
    void CheckRunsFrom(const fs::path& path, const std::vector<int32_t>& starts, int32_t window) {
        SCOPED_TRACE(path.string());
        if (!fs::exists(path))
            GTEST_SKIP() << "absent: " << path;
        const std::string text = ReadFile(path);
        const std::vector<TaggedCommand> whole = RunLines(text, -1, -1);
        ASSERT_FALSE(whole.empty());
        for (const int32_t n : starts) {
            SCOPED_TRACE("from line " + std::to_string(n));
            EXPECT_EQ(RunLines(text, n, n + window), Lines(whole, n, n + window));
            if (HasFailure())
                return; // one line tells the fault; the rest would repeat it
        }
    }
};

TEST_F(RunFromLineFixture, AMillimetreProgramRunFromItsThirdLineMovesAsTheWholeRun) {
    // The caret on the third line of a program in millimetres; the setting reads programs in inches.
    const std::string text = "G21\nG0 X10 Y10\nG0 X20 Y10\nG0 X20 Y20\nM2\n";
    sim::SimSnapshot wholeEnd, fromEnd;
    const std::vector<TaggedCommand> whole = RunLines(text, -1, -1, &wholeEnd);
    const std::vector<TaggedCommand> from = RunLines(text, 2, -1, &fromEnd);
    EXPECT_EQ(from, Lines(whole, 2, -1));
    EXPECT_EQ(fromEnd.x, wholeEnd.x);
    EXPECT_EQ(fromEnd.y, wholeEnd.y);
    EXPECT_EQ(fromEnd.x, std::lround(20 / 25.4 * 10000));
}

TEST_F(RunFromLineFixture, ModalStateBeforeTheStartLineCarriesOver) {
    // Units, distance mode, feed rate, work offset and placement set by the lines before the start.
    struct Case {
        const char* name;
        const char* text;
        bool quarterTurn;
    };
    const Case cases[] = {
        {"incremental", "G21 G91\nG0 X5 Y5\nG1 X5 F300\nG1 Y5\nG1 X-5\nG90\nG0 X0 Y0\n", false},
        {"inches", "G20\nG0 X0.5 Y0.5\nF10\nG1 X1\nG1 Y1\nG2 X1.5 Y1.5 I0.5 J0\n", false},
        {"work offset", "G21\nG92 X-10 Y-10\nG0 X0 Y0\nG1 X5 F120\nG1 Y5\n", false},
        {"turned", "G21\nG0 X10 Y10\nG1 X20 F200\nG1 Y20\nG1 X10\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placement = c.quarterTurn ? GcodePlacement{true, 0, 0, 0, 5, 0, 1} : GcodePlacement{};
        const std::string text = c.text;
        const std::vector<TaggedCommand> whole = RunLines(text, -1, -1);
        const int32_t lines = int32_t(std::count(text.begin(), text.end(), '\n'));
        for (int32_t n = 1; n < lines; ++n) {
            SCOPED_TRACE("from line " + std::to_string(n));
            EXPECT_EQ(RunLines(text, n, -1), Lines(whole, n, -1));
        }
    }
}

// Lines of a program to start from: the first three, `spread` more spread over the rest (every
// line from the fourth when `spread` is 0) and the last.
std::vector<int32_t> SampleLines(const fs::path& path, int32_t spread) {
    const std::string text = ReadFile(path);
    const int32_t count = int32_t(std::count(text.begin(), text.end(), '\n'));
    const int32_t step = spread > 0 ? std::max(1, (count - 4) / spread) : 1;
    std::vector<int32_t> lines;
    for (int32_t n = 1; n < count - 1; n += n < 3 ? 1 : step)
        lines.push_back(n);
    lines.push_back(count - 1);
    return lines;
}

TEST_F(RunFromLineFixture, DemoAndCorpusSampleRunFromLinesAsTheWholeRun) {
    const fs::path demo = fs::path(VK_SOURCE_DIR) / "data" / "demo" / "Demo-isolation.nc";
    std::vector<int32_t> starts = SampleLines(demo, 4);
    starts.push_back(30);
    CheckRunsFrom(demo, starts, 40);
    if (!fs::is_directory(Corpus()))
        GTEST_SKIP() << "no corpus";
    // Arcs, inches and a program in millimetres that changes to inches.
    for (const char* p : {"ugs/circle_test.nc", "ugs/mixing_units.nc"}) {
        CheckRunsFrom(Corpus() / p, SampleLines(Corpus() / p, 2), 40);
        ResetInterpreterForTest();
    }
}

class RunFromLineFull : public RunFromLineFixture {};

TEST_F(RunFromLineFull, EveryDemoLineAndCorpusLinesRunAsTheWholeRun) {
    if (!std::getenv("VK_GCODE_CORPUS_FULL") || !fs::is_directory(Corpus()))
        GTEST_SKIP() << "ctest -L corpus-full runs it";
    const fs::path demo = fs::path(VK_SOURCE_DIR) / "data" / "demo" / "Demo-isolation.nc";
    CheckRunsFrom(demo, SampleLines(demo, 0), 20);
    for (const char* p : CorpusPrograms) {
        CheckRunsFrom(Corpus() / p, SampleLines(Corpus() / p, 20), 20);
        ResetInterpreterForTest();
    }
}

} // namespace
