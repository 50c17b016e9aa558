#pragma once
// The program run: a thread of its own that interprets a program text line by line and executes
// each new command record on the machine at once (moves in motor steps, waits, outputs). Lines
// before a chosen start line are only simulated; the machine then moves to where the program has
// got to. The main window hears of the run only through posted messages and the flags below.
#include "gcode/CanonRecord.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Process-wide flags of the run; the stop request and the abort-line flag are the machine's
// (Machine().stopRequested, Machine().abortLine), the link-ownership flag too.
struct ProgramRunFlags {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // Set with `finished` when the run went through its last line: not stopped, not an emergency
    // stop, not a run up to a chosen line.
    std::atomic<bool> completed{false};
    // 0-based; when >= 0 the run stops before the first line whose index is greater. -1 none.
    std::atomic<int32_t> runToLine{-1};
    // First line executed with motion; lines before it are simulated. -1 none.
    std::atomic<int32_t> runFromLine{-1};
    std::atomic<int32_t> lineCount{0};
    std::atomic<int32_t> lastExecutedLine{0};
    // The first line the machine has not finished: where a stopped run is taken up again. The run's
    // first executed line until the controller reports one done.
    std::atomic<int32_t> resumeLine{0};
    std::atomic<int32_t> lastQueuedSequence{0};
    std::atomic<int32_t> runThreadId{-1};
    // The spindle as the program last commanded it (105 clockwise, 106 counter-clockwise, 0 off);
    // a stopped or emergency-stopped program's spindle is off.
    std::atomic<int32_t> spindleOp{0};
};
ProgramRunFlags& RunFlags();
// Started and not finished.
bool IsProgramRunning();
// How far a run is, in per cent: the executed line of `lineCount` lines.
int RunProgressPercent(int32_t executedLine, int32_t lineCount);
// The spindle indicator's text for a `spindleOp` value.
const char* SpindleStateText(int32_t spindleOp);
// The program's spindle as the indicator shows it: off from an emergency stop on, also after it is
// released.
int32_t ShownSpindleOp();

// Rotation and shift of a program on the desk (inches): x' = c(x-ox) + s(y-oy) + tx,
// y' = c(y-oy) - s(x-ox) + ty.
struct GcodePlacement {
    bool enabled = false;
    double ox = 0, oy = 0, tx = 0, ty = 0;
    double c = 1, s = 0;
};
void ApplyPlacement(const GcodePlacement& p, double& x, double& y);
// The inverse, as the run computes the program position of the machine.
void InversePlacement(const GcodePlacement& p, double& x, double& y);

// What the run needs of the main window; unset members do nothing (tests, the dispenser run).
struct ProgramRunHooks {
    std::function<bool(uint32_t message, intptr_t wParam, intptr_t lParam)> postMainMessage;
    std::function<bool()> isMainFormClosing;
    // Asked at the start, when a run from a line reaches its first executed line, and once the run
    // has ended (after `finished`); any thread.
    std::function<void()> requestButtonRefresh;
    std::function<void()> requestStatusPost;
    // The log console.
    std::function<void(const std::string& text)> tty;
    // Programs written in millimetres ("GCodeUnits[mm]" is 1).
    std::function<bool()> unitsMm;
    std::function<GcodePlacement()> placement;
    // Tool usage accounting.
    std::function<void()> resumeToolUsage;
    std::function<void()> suspendToolUsage;
    std::function<void(int32_t line, double length, int plunge, int tool)> pushToolUsage;
    // Last step of the end sequence, before `finished` is set.
    std::function<void()> runEnded;
};
ProgramRunHooks& GetProgramRunHooks();

// Run-wide machine values the executor keeps (steps per second).
// The traverse rate; the program model sets it, the run falls back to the mean axis maximum.
void SetRunMaxSPS(int32_t stepsPerSecond);
int32_t RunMaxSPS();
// The feed rate of feed moves and arcs; 4000 at each start.
int32_t MachineFeedRate();
// Each executed move also writes a log line into the executed-line queue (off by default).
void SetMoveLogging(bool on);

// Observer of what the executor hands the machine, one line per call (golden tests); null off.
void SetRunCommandObserver(std::function<void(const std::string&)> observer);

// Why the named run of `text` from runFrom up to runTo (as the flags take them), started now,
// would take the head outside the machine's travel on X or Y: the first line that would, with
// where it would go and the limit it would pass; empty when no line would. Interpreted as the run
// does, from the machine's position with the program's placement: the lines before runFrom only
// lead to where the run starts. Lengths in mm when `mm`, else in inch. Not while a run is going.
std::string ProgramTravelRefusal(const std::string& command, const std::string& text, int32_t runFrom,
                                 int32_t runTo, bool mm);

// Starts a run thread on `text` (owned by the run from now on). The thread id, or -1 when no
// thread could be started. The caller clears started/finished before and waits for `started`.
int32_t StartProgramRunThread(std::string text);
// Waits for the last run thread to end (main window close, tests).
void JoinProgramRunThread();
// Stops a run: it ends before its next record, the controller drops the motion queued, and a
// paused controller goes on with nothing left, so that the run's waits for the machine end.
void StopProgramRun();

// The thread's body (run on the calling thread by tests and the benchmark).
void ProgramRunThread(std::string text);
// Interprets line i into the run's list and executes (or simulates) its new records.
void ExecuteGcodeLine(int32_t i, const char* text, bool simulate);
int32_t ExecuteCanonRecord(const CanonRecord& record, bool simulate);
// Moves to the simulated position and re-seats the interpreter; 0 when an E-stop interrupted it.
int32_t MoveToRunStart();

// The machine's link hooks for the executed-line queue (push, peek, pop, lock, reset) and the
// tool-usage confirmation; installed once at start-up.
void InstallExecutedLineHooks();
