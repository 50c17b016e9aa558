#include "gcode/run/ProgramRun.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "base/WorkPaths.h"
#include "gcode/ExecutedLineQueue.h"
#include "gcode/GcodeDriver.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/TravelReach.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Wakeups.h"

#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t UM_PROGRAM_STARTED = 3244;
constexpr int MainCommandRunState = 28;
constexpr int32_t Unset = -1073741824;
constexpr double MaxFeedInchPerSecond = 27.0;
// The interpreter's frames (fixed block and call stacks) need more than the 128,000 bytes the
// run thread had, above all under the sanitizers.
constexpr std::size_t RunThreadStack = 1024 * 1024;
constexpr int32_t MaxKeptRecords = 60000;
// No tool length offsets are kept: every tool's run starts above the same Z.
constexpr double ToolZOffsetInch = 0.0;

ProgramRunFlags flags;
ProgramRunHooks hooks;
std::atomic<int32_t> maxSps{0};
std::atomic<int32_t> feedRate{4000};
std::atomic<bool> moveLogging{false};
std::function<void(const std::string&)> observer;

std::unique_ptr<CanonList> runList;
int32_t skipX = Unset, skipY = Unset, skipZ = Unset;
double skipDispenser = -100;
int32_t skipSpindleOp = 0;
bool skipSpindleSeen = false;
// Last mist state of the simulated lines: -1 none met, 0 off, 1 on.
int skipMist = -1;
// Executor move memory: untransformed targets of the last move and the one before.
double prevTarget[3] = {0, 0, 0};
double beforeTarget[3] = {0, 0, 0};
// The highest Z (steps) the run's rapid moves went to: the height it travels at.
int32_t travelZ = Unset;

// While above 0, the tag of the moves that log lines (arc pieces, the move log) are pushed for:
// the moves of a line before its last carry the tag of the line before.
std::atomic<int32_t> heldLogTag{0};

std::mutex threadLock;
platform::Thread runThread;
int32_t nextThreadId = 1;

int32_t ToSteps(double v, double resolution) {
    return int32_t(std::floor(v * resolution + 0.5));
}

struct Resolutions {
    double x, y, z;
};
Resolutions CurrentResolutions() {
    const MotionSettings s = GetMotionSettings();
    return {s.resolution[0], s.resolution[1], s.resolution[2]};
}

// A program point on the desk, in motor steps.
struct Steps {
    int32_t x, y, z;
};
Steps PlacedSteps(const GcodePlacement& placement, const Resolutions& r, double x, double y, double z) {
    ApplyPlacement(placement, x, y);
    return {ToSteps(x, r.x), ToSteps(y, r.y), ToSteps(z, r.z)};
}

double RateToIpm(int32_t steps, const Resolutions& r) {
    return steps * 60.0 / ((r.x + r.y) * 0.5);
}

bool StopOrEmStop() {
    return Machine().stopRequested || IsEmStop();
}

void Observe(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Observe(const char* format, ...) {
    if (!observer)
        return;
    va_list args;
    va_start(args, format);
    const std::string line = FormatTextV(format, args);
    va_end(args);
    observer(line);
}

void Tty(const std::string& text) {
    if (hooks.tty)
        hooks.tty(text);
}

void Post(uint32_t message, intptr_t w, intptr_t l) {
    if (hooks.postMainMessage)
        hooks.postMainMessage(message, w, l);
}

void Call(const std::function<void()>& f) {
    if (f)
        f();
}

bool UnitsMm() {
    return hooks.unitsMm && hooks.unitsMm();
}

GcodePlacement Placement() {
    return hooks.placement ? hooks.placement() : GcodePlacement{};
}

void WaitAndPoll() {
    WaitMachineIdle();
    PollMachineStatus();
}

void Echo() {
    if (!Machine().stopRequested)
        EchoExecutedLines(flags.lastQueuedSequence);
}

void SendLine(int32_t type, int32_t x, int32_t y, int32_t z, int32_t rate, int32_t rate2) {
    Observe("SEND %i X%i Y%i Z%i R%i/%i", type, x, y, z, rate, rate2);
    MachineCommand::Send(MachineCommand::At(type, x, y, z, 0, rate, rate2));
}

// The dispenser output of a program value, in thousandths.
int DispenserLevel(double value) {
    return int(std::floor(value * 1000 + 0.5));
}

void SendDispenserLevel(int level) {
    Observe("DISPENSER %i", level);
    SetDispenserOutput(level);
}

// The spindle record takes effect when the machine has reached it: a stop in the wait before
// leaves the spindle as it was.
void SetSpindleShown(int32_t op) {
    if (!StopOrEmStop())
        flags.spindleOp = op;
}

void SendMist(bool on) {
    Observe("MIST %i", on ? 1 : 0);
    SetAuxOutput(2, on ? 1 : 0);
}

void ShiftMoveMemory(double x, double y, double z) {
    for (int k = 0; k < 3; ++k)
        beforeTarget[k] = prevTarget[k];
    prevTarget[0] = x;
    prevTarget[1] = y;
    prevTarget[2] = z;
}

void SetSkip(int32_t x, int32_t y, int32_t z) {
    skipX = x;
    skipY = y;
    skipZ = z;
}

// Lines of the text without copying them: CR LF, LF or CR end a line.
std::vector<std::string_view> SplitLines(const std::string& text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.emplace_back(text.data() + start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.data() + start, text.size() - start);
    return lines;
}

void SetInterpreterPosition(double x, double y, double z) {
    if (UnitsMm()) {
        x *= 25.4;
        y *= 25.4;
        z *= 25.4;
    }
    GcodeSetPosition(x, y, z, !UnitsMm());
}

} // namespace

ProgramRunFlags& RunFlags() {
    return flags;
}

bool IsProgramRunning() {
    return flags.started && !flags.finished;
}

int RunProgressPercent(int32_t executedLine, int32_t lineCount) {
    if (lineCount <= 0 || executedLine <= 0)
        return 0;
    return int(std::min<int64_t>(int64_t(executedLine) * 100 / (int64_t(lineCount) + 1), 100));
}

const char* SpindleStateText(int32_t spindleOp) {
    switch (spindleOp) {
    case CanonSpindleClockwise:
        return "Spindle: on (CW)";
    case CanonSpindleCounterClockwise:
        return "Spindle: on (CCW)";
    default:
        return "Spindle: off";
    }
}

int32_t ShownSpindleOp() {
    if (IsEmStop())
        flags.spindleOp = 0;
    return flags.spindleOp;
}

void ApplyPlacement(const GcodePlacement& p, double& x, double& y) {
    if (!p.enabled)
        return;
    const double dx = x - p.ox, dy = y - p.oy;
    x = p.c * dx + p.s * dy + p.tx;
    y = p.c * dy - p.s * dx + p.ty;
}

void InversePlacement(const GcodePlacement& p, double& x, double& y) {
    if (!p.enabled)
        return;
    const double u = x + p.ox * p.c + p.oy * p.s - p.tx;
    const double v = y + p.oy * p.c - p.ox * p.s - p.ty;
    y = p.c * v + p.s * u;
    x = std::fabs(p.c) > 0.001 ? (u - p.s * y) / p.c : (p.c * y - v) / p.s;
}

ProgramRunHooks& GetProgramRunHooks() {
    return hooks;
}

void SetRunMaxSPS(int32_t stepsPerSecond) {
    maxSps = stepsPerSecond;
}

int32_t RunMaxSPS() {
    return maxSps;
}

int32_t MachineFeedRate() {
    return feedRate;
}

void SetMoveLogging(bool on) {
    moveLogging = on;
}

void SetRunCommandObserver(std::function<void(const std::string&)> f) {
    observer = std::move(f);
}

#define LOG_MOVE(line, ...)                                                                                  \
    do {                                                                                                     \
        if (moveLogging)                                                                                     \
            LogExecutedLinef(line, __VA_ARGS__);                                                             \
    } while (0)

int32_t ExecuteCanonRecord(const CanonRecord& in, bool simulate) {
    CanonRecord r = in; // the program's own records stay as they are
    const Resolutions res = CurrentResolutions();
    const GcodePlacement placement = Placement();
    switch (r.Op) {
    case CanonTraverse:
    case CanonFeed: {
        const auto [sx, sy, sz] = PlacedSteps(placement, res, r.P0, r.P1, r.P2);
        if (r.Op == CanonTraverse)
            travelZ = std::max(travelZ, sz);
        if (simulate) {
            SetSkip(sx, sy, sz);
        } else if (r.Op == CanonTraverse) {
            LOG_MOVE(r.Line, " FAST F%.1f%s X%i Y%i Z%i", RateToIpm(maxSps, res), "+", sx, sy, sz);
            SendLine(CmdRapidLine, sx, sy, sz, maxSps, 0);
        } else {
            const int32_t f = feedRate;
            LOG_MOVE(r.Line, " SLOW F%.1f X%i Y%i Z%i EF%.1f", RateToIpm(f, res), sx, sy, sz,
                     RateToIpm(f, res));
            const double dx = r.P0 - prevTarget[0], dy = r.P1 - prevTarget[1], dz = r.P2 - prevTarget[2];
            if (hooks.pushToolUsage) {
                if (dz == 0)
                    hooks.pushToolUsage(r.Line, std::sqrt(dx * dx + dy * dy), 0, -1);
                else if (dx == 0 && dy == 0)
                    hooks.pushToolUsage(r.Line, 0.0, 1, -1);
            }
            SendLine(CmdFeedLine, sx, sy, sz, f, f);
        }
        ShiftMoveMemory(r.P0, r.P1, r.P2);
        break;
    }
    case CanonFeedSegment: {
        const auto [sx, sy, sz] = PlacedSteps(placement, res, r.P2, r.P3, r.P4);
        if (simulate) {
            SetSkip(sx, sy, sz);
        } else {
            LOG_MOVE(r.Line, " ARC/LINE F%.1f X%i Y%i Z%i", RateToIpm(feedRate, res), sx, sy, sz);
            SendLine(CmdFeedLine, sx, sy, sz, feedRate, 0);
        }
        // Simulated too: the first feed after a run's start counts its length from here.
        ShiftMoveMemory(r.P2, r.P3, r.P4);
        break;
    }
    case CanonArc: {
        double x0 = r.P0, y0 = r.P1, x1 = r.P2, y1 = r.P3, cx = r.P4, cy = r.P5;
        ApplyPlacement(placement, x0, y0);
        ApplyPlacement(placement, x1, y1);
        ApplyPlacement(placement, cx, cy);
        if (simulate) {
            SetSkip(ToSteps(x1, res.x), ToSteps(y1, res.y), ToSteps(r.P6, res.z));
        } else {
            Observe("ARC L%i S%.6f,%.6f E%.6f,%.6f C%.6f,%.6f LA%i D%i Z%.6f F%i", r.Line, x0, y0, x1, y1, cx,
                    cy, r.Flag != 0, r.Direction, r.P6, int32_t(feedRate));
            ArcMove(r.Line, x0, y0, x1, y1, cx, cy, r.Flag != 0, r.Direction, r.P6, feedRate, 0);
        }
        ShiftMoveMemory(r.P2, r.P3, r.P6);
        break;
    }
    case CanonDwell:
        if (!simulate) {
            WaitAndPoll();
            LOG_MOVE(r.Line, " WAIT %5.2f sec", r.P0);
            Echo();
            Observe("DWELL %.3f", r.P0);
            Dwell(r.P0);
        }
        break;
    case CanonSpindleClockwise:
    case CanonSpindleCounterClockwise:
        if (simulate) {
            skipSpindleOp = r.Op;
            skipSpindleSeen = true;
        } else {
            WaitAndPoll();
            SetSpindleShown(r.Op);
            LOG_MOVE(r.Line,
                     r.Op == CanonSpindleClockwise ? " SPINDLE CW ON S%6.1f" : " SPINDLE CCW ON S%6.1f",
                     r.P0);
            Echo();
        }
        break;
    case CanonSpindleStop:
        if (simulate) {
            skipSpindleOp = 0;
            skipSpindleSeen = true;
        } else {
            WaitAndPoll();
            SetSpindleShown(0);
            LOG_MOVE(r.Line, " SPINDLE OFF");
            Echo();
        }
        break;
    case CanonMistOff:
    case CanonMistOn:
        if (simulate) {
            skipMist = r.Op == CanonMistOn ? 1 : 0;
        } else {
            const bool on = r.Op == CanonMistOn;
            SendMist(on);
            WaitAndPoll();
            LOG_MOVE(r.Line, on ? " MIST ON" : " MIST OFF");
            Echo();
        }
        break;
    case CanonProgramStop:
    case CanonProgramEnd:
        if (!simulate) {
            WaitAndPoll();
            LOG_MOVE(r.Line, r.Op == CanonProgramStop ? " PROGRAM STOP" : " PROGRAM END");
            Echo();
        }
        break;
    case CanonOriginOffsets:
        if (!simulate)
            LOG_MOVE(r.Line, " SET ORIGIN X%i Y%i Z%i", ToSteps(r.P0, res.x), ToSteps(r.P1, res.y),
                     ToSteps(r.P2, res.z));
        break;
    case CanonFeedRate: {
        const double rate = std::min(r.P0, MaxFeedInchPerSecond);
        feedRate = int32_t(std::floor(rate * (res.x + res.y) * 0.5 + 0.5));
        if (!simulate)
            LOG_MOVE(r.Line, " SET FEED F%.1f", RateToIpm(feedRate, res));
        break;
    }
    case CanonPathControlMode:
        if (!simulate)
            LOG_MOVE(r.Line, " DRILL CYCLE %s", r.Flag == 2 ? "BEGIN" : "END");
        break;
    case CanonSpindleSpeed:
        if (!simulate) {
            WaitAndPoll();
            Echo();
        }
        break;
    case CanonDispenserOutput:
        if (simulate) {
            skipDispenser = r.P0;
        } else {
            LOG_MOVE(r.Line, " SET DISPENSER U%.3f", r.P0);
            if (const int v = DispenserLevel(r.P0); v >= 0)
                SendDispenserLevel(v);
        }
        break;
    default:
        break;
    }
    return 1;
}

#undef LOG_MOVE

namespace {

// Polls once; a stop by a switch becomes an emergency stop at once.
void PollForSwitchStop() {
    if (PollMachineStatus() == MachineLimitActive)
        EmStopWithReport();
}

// Waits while the motion FIFO is full; a stop or E-stop ends the wait.
void WaitForFifoRoom() {
    MachineState& m = Machine();
    PollForSwitchStop();
    while (IsMotionFifoBacklogged() && !m.abortLine) {
        RunDeferredMachineActions(3);
        PollForSwitchStop();
        if (StopOrEmStop())
            break;
    }
}

// A stop leaves the tool where it was: in the work, plunging, or just over fresh paste, and the
// spindle may still turn. It goes up to the height the run travels at, at least the safe height.
void LiftToolAfterStop() {
    const int32_t target = std::max(GetMotionParameters().zSafeHeightSteps, travelZ);
    // The lift is the run's own move, not one the stop request is meant to end.
    MachineState& m = Machine();
    const bool stopRequested = m.stopRequested.exchange(false);
    RaiseZTo(target);
    m.stopRequested = stopRequested;
}

// After a stop or an emergency stop nothing the run queued may stay behind on the controller. A
// paused run that is stopped has nothing left to resume: the emptied controller goes on, so that
// its waits end and the tool can be lifted.
void DropQueuedMotionAfterStop() {
    MachineState& m = Machine();
    FlushMotionFromRun();
    if (m.stopRequested && !IsEmStop() && m.paused) {
        SetPause(false);
        RunDeferredMachineActions(0);
    }
}

// The index of the last record from `first` on that moves the machine; -1 for none.
int32_t LastMoveRecord(const CanonList& list, int32_t first) {
    const std::span<const CanonRecord> records = list.Records();
    for (int32_t k = int32_t(records.size()) - 1; k >= std::max(first, 0); --k) {
        const int32_t op = records[size_t(k)].Op;
        if (op == CanonTraverse || op == CanonFeed || op == CanonFeedSegment || op == CanonArc)
            return k;
    }
    return -1;
}

// Pops the oldest executed-line record; a program line's record moves the executed and resume lines.
bool PopExecutedLine(std::string& text, int32_t& lineNumber) {
    int32_t sequence = 0, length = 0;
    const char* p = ExecutedLineQueue::Pop(&lineNumber, &sequence, &length);
    if (!p)
        return false;
    // A cut text is not terminated in the ring; a whole one carries its terminating zero.
    const std::string_view whole(p, size_t(length));
    text.assign(whole.substr(0, whole.find('\0')));
    if (lineNumber >= 0) {
        flags.lastExecutedLine = lineNumber;
        flags.resumeLine = lineNumber + 1;
    }
    return true;
}

// Takes every line the controller reports finished off the queue, the machine at rest: echoed as
// the window's timer does, and what a timer's echo running at the same moment left is taken too.
void TakeFinishedLines() {
    EchoExecutedLines(0);
    const int32_t tag = GetExecutedTag();
    ExecutedLineQueue::Lock();
    for (int32_t s = ExecutedLineQueue::PeekSequence(); s >= 1 && s <= tag;
         s = ExecutedLineQueue::PeekSequence()) {
        std::string text;
        int32_t line = -1;
        if (!PopExecutedLine(text, line))
            break;
    }
    ExecutedLineQueue::Unlock();
}

// The console's word on a stopped run: where it stopped, as the editor numbers the lines.
void SayWhereStopped(bool emergency, const std::vector<std::string_view>& lines) {
    const char* what = emergency ? "EM-STOP" : "PROGRAM STOP";
    const int32_t at = flags.resumeLine;
    if (at >= 0 && size_t(at) < lines.size())
        Tty(FormatText("%s at line %i: %.*s\n", what, at + 1,
                       int(std::min<size_t>(lines[size_t(at)].size(), 1023)), lines[size_t(at)].data()));
    else
        Tty(FormatText("%s after the last line\n", what));
}

} // namespace

void ExecuteGcodeLine(int32_t i, const char* text, bool simulate) {
    MachineState& m = Machine();
    int32_t k = runList ? runList->Count() : 0;
    const int32_t lineTag = simulate ? 0 : ExecutedLineQueue::Push(i, text, int32_t(std::strlen(text)) + 1);
    if (!simulate) {
        CurrentLineIndex = i;
        flags.lastQueuedSequence = lineTag;
        Link().currentTag = lineTag;
    }
    GcodeRunLine(text, runList);
    // A line that moves several times (a drilling cycle, an arc in pieces) is executed when its last
    // move is: the moves before carry the tag of the line before.
    const int32_t lastMove = simulate || !runList ? -1 : LastMoveRecord(*runList, k);
    CanonRecord r;
    while (runList && runList->GetAt(k, &r)) {
        const bool lastArc = k == lastMove && r.Op == CanonArc;
        const bool held = k < lastMove || lastArc;
        if (!simulate)
            WaitForFifoRoom();
        if (StopOrEmStop())
            break;
        if (simulate) {
            ExecuteCanonRecord(r, true);
            ++k;
            continue;
        }
        Link().currentTag = held ? lineTag - 1 : lineTag;
        heldLogTag = held ? lineTag - 1 : 0;
        ExecuteCanonRecord(r, false);
        heldLogTag = 0;
        // The arc's last piece is known only once it is queued: a marker behind it carries the tag
        // of the line and its piece logs.
        if (lastArc) {
            Link().currentTag = ExecutedLineQueue::Sequence.load();
            QueueSyncMarker(0);
        }
        ++k;
        RunDeferredMachineActions(0);
        if (StopOrEmStop() || m.abortLine)
            break;
    }
    // Executed records are never read again: a long program keeps a bounded list, not every record.
    if (runList && k >= runList->Count() && runList->Count() > MaxKeptRecords)
        runList = std::make_unique<CanonList>();
    if (m.abortLine) {
        runList = std::make_unique<CanonList>();
        CancelQueuedMotion();
        m.abortLine = false;
    }
}

int32_t MoveToRunStart() {
    const Resolutions res = CurrentResolutions();
    const MotionParameters p = GetMotionParameters();
    WaitAndPoll();
    if (skipSpindleOp != 0 && IsEmStop())
        return 0;
    WaitAndPoll();
    LogPrintf("Skip_X=%i, Skip_Y=%i, Skip_Z=%i\n", skipX, skipY, skipZ);
    if (skipX != Unset && skipY != Unset && skipZ != Unset) {
        MachinePosition at = GetMachinePosition();
        const int32_t z0 = ToSteps(ToolZOffsetInch, res.z);
        if (at.z < z0) {
            Observe("START X%i Y%i Z%i R%i", at.x, at.y, z0, p.startRate);
            MoveAbsolute(at.x, at.y, z0, p.startRate, false);
        }
        if (IsEmStop())
            return 0;
        WaitAndPoll();
        at = GetMachinePosition();
        Observe("START X%i Y%i Z%i R%i", skipX, skipY, at.z, int32_t(maxSps) / 2);
        MoveAbsolute(skipX, skipY, at.z, maxSps / 2, false);
        if (IsEmStop())
            return 0;
        platform::SleepMs(20);
        WaitAndPoll();
        platform::SleepMs(20);
        Observe("START X%i Y%i Z%i R%i", skipX, skipY, skipZ, p.startRate);
        MoveAbsolute(skipX, skipY, skipZ, p.startRate, false);
        if (IsEmStop())
            return 0;
    }
    platform::SleepMs(100);
    WaitAndPoll();
    // The interpreter keeps the units, modes and position the simulated lines left: set again from
    // the machine in the setting's units, a millimetre program would go on in inches and a placed
    // one off its placement.
    return 1;
}

void ProgramRunThread(std::string text) {
    MachineState& m = Machine();
    std::fesetround(FE_TONEAREST);
    const uint32_t startTicks = GetTicks2ms();
    // Before `started`: the window follows it from then on.
    flags.resumeLine = std::max(int32_t(flags.runFromLine), 0);
    flags.started = true;
    flags.finished = false;
    flags.completed = false;
    flags.lineCount = 0;
    Call(hooks.requestButtonRefresh);
    Call(hooks.requestStatusPost);
    SetLimitSwitchMode(1, 0);
    runList.reset();
    Call(hooks.resumeToolUsage);
    Post(UM_MAIN_COMMAND, MainCommandRunState, 1);
    feedRate = 4000;
    const Resolutions res = CurrentResolutions();
    const MotionParameters params = GetMotionParameters();
    if (maxSps <= 0)
        maxSps = int32_t((params.axisRate[0] + params.axisRate[1] + params.axisRate[2]) / 3);
    travelZ = Unset;
    const int32_t runFrom = flags.runFromLine;
    // Tags the controller reports from before (the last run, another session) are below every
    // line this run queues.
    ExecutedLineQueue::SkipPast(GetExecutedTag());
    if (runFrom > 0) {
        const MachinePosition at = GetMachinePosition();
        SetSkip(at.x, at.y, at.z);
        skipSpindleOp = 0;
        skipSpindleSeen = false;
        skipDispenser = -100;
        skipMist = -1;
    }
    const std::vector<std::string_view> lines = SplitLines(text);
    bool ranToEnd = false;
    m.runThreadOwnsLink = true;
    GcodeBegin(runList);
    if (runList) {
        const MachinePosition at = GetMachinePosition();
        double x = at.x / res.x, y = at.y / res.y;
        InversePlacement(Placement(), x, y);
        SetInterpreterPosition(x, y, at.z / res.z);
        prevTarget[0] = beforeTarget[0] = x;
        prevTarget[1] = beforeTarget[1] = y;
        prevTarget[2] = beforeTarget[2] = at.z / res.z;
        flags.lineCount = int32_t(lines.size());
        QueueRunThreadCommand(params.programSlowRate,
                              ToSteps((params.runEstimateA - params.runEstimateB) / 1000.0, res.z));
        std::string line;
        bool simulated = false;
        ranToEnd = flags.runToLine < 0;
        for (int32_t i = 0; i < int32_t(lines.size()); ++i) {
            line.assign(lines[size_t(i)].substr(0, 1023));
            const int32_t runTo = flags.runToLine;
            if (runTo >= 0 && runTo < i) {
                ranToEnd = false;
                break;
            }
            if (m.stopRequested || (hooks.isMainFormClosing && hooks.isMainFormClosing())) {
                LogPrintf("PROGRAM STOP\r\n");
                ranToEnd = false;
                break;
            }
            if (IsEmStop()) {
                LogPrintf("EM-STOP\r\n");
                ranToEnd = false;
                break;
            }
            if (line.empty())
                continue;
            const bool simulate = i < runFrom;
            if (simulated && !simulate) {
                MoveToRunStart();
                if (skipDispenser >= 0)
                    SendDispenserLevel(DispenserLevel(skipDispenser));
                if (skipMist >= 0)
                    SendMist(skipMist == 1);
                if (skipSpindleSeen)
                    flags.spindleOp = skipSpindleOp;
                Call(hooks.requestButtonRefresh);
            }
            ExecuteGcodeLine(i, line.c_str(), simulate);
            simulated = simulate;
            if (simulate)
                continue;
            if (IsEmStop()) {
                LogPrintf("EM-STOP\r\n");
                ranToEnd = false;
                break;
            }
        }
        GcodeEnd();
    }

    // End sequence.
    QueueRunThreadCommand(params.startRate, 0);
    if (StopOrEmStop())
        DropQueuedMotionAfterStop();
    PollMachineStatus();
    platform::SleepMs(50);
    WaitMachineIdle();
    platform::SleepMs(50);
    const int32_t r = WaitMachineIdle();
    // The last lines may all be queued long before the machine has run them: a stop while it works
    // them off stops the run as one during its lines does. Decided once the machine is at rest; the
    // stop itself dropped what was queued (StopProgramRun, the controller's emergency stop).
    const bool stopped = m.stopRequested && !IsEmStop();
    const bool interrupted = StopOrEmStop();
    platform::SleepMs(10);
    ResetDispenserOutput();
    PollMachineStatus();
    if (r == MachineLimitActive)
        EmStopWithReport();
    // The lines the machine finished before it came to rest, before the lift moves with the run's
    // last tag; the rest were flushed and never run.
    if (interrupted || IsEmStop()) {
        TakeFinishedLines();
        // The run switches no spindle output: what stops the program stops its spindle.
        flags.spindleOp = 0;
    }
    ExecutedLineQueue::Reset();
    if (stopped)
        LiftToolAfterStop();
    Call(hooks.suspendToolUsage);
    flags.runToLine = -1;
    flags.runFromLine = -1;
    if (interrupted || IsEmStop())
        SayWhereStopped(IsEmStop(), lines);
    text.clear();
    text.shrink_to_fit();
    Tty(FormatTimeStamp(true) + "\n");
    Tty(FormatText("Program Time: %u sec\n\n", uint32_t(GetTicks2ms() - startTicks) * 2u / 1000u));
    Post(UM_PROGRAM_STARTED, 0, 0);
    m.runThreadOwnsLink = false;
    flags.runThreadId = -1;
    Post(UM_MAIN_COMMAND, MainCommandRunState, 0);
    Call(hooks.runEnded);
    flags.completed = ranToEnd && !interrupted && !IsEmStop() && r != MachineLimitActive;
    flags.finished = true;
    // The end messages above can be handled before `finished` is set; a refresh asked for now sees
    // the run ended and frees the buttons the run held.
    Call(hooks.requestButtonRefresh);
}

namespace {

// The points in steps a move record takes the head through, as the run places it: a line's end,
// an arc's end and the extremes of its sweep on X and Y. None for other records.
std::vector<std::pair<int32_t, int32_t>> MovePoints(const CanonRecord& r, const GcodePlacement& placement,
                                                    const Resolutions& res) {
    const auto placed = [&](double x, double y) {
        ApplyPlacement(placement, x, y);
        return std::pair{ToSteps(x, res.x), ToSteps(y, res.y)};
    };
    switch (r.Op) {
    case CanonTraverse:
    case CanonFeed:
        return {placed(r.P0, r.P1)};
    case CanonFeedSegment:
        return {placed(r.P2, r.P3)};
    case CanonArc:
        break;
    default:
        return {};
    }
    double x0 = r.P0, y0 = r.P1, x1 = r.P2, y1 = r.P3, cx = r.P4, cy = r.P5;
    ApplyPlacement(placement, x0, y0);
    ApplyPlacement(placement, x1, y1);
    ApplyPlacement(placement, cx, cy);
    std::vector<std::pair<int32_t, int32_t>> points{{ToSteps(x1, res.x), ToSteps(y1, res.y)}};
    // Counter-clockwise from the start to the end; a clockwise arc is the same sweep backwards, and
    // an arc back to its start a whole circle.
    if (r.Direction <= 0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const double radius = std::hypot(x0 - cx, y0 - cy);
    const double from = std::atan2(y0 - cy, x0 - cx);
    double to = std::atan2(y1 - cy, x1 - cx);
    const bool whole = ToSteps(x0, res.x) == ToSteps(x1, res.x) && ToSteps(y0, res.y) == ToSteps(y1, res.y);
    while (to <= from)
        to += 2 * M_PI;
    if (whole)
        to = from + 2 * M_PI;
    for (int quarter = int(std::ceil(from / (M_PI / 2))); quarter * (M_PI / 2) <= to; ++quarter) {
        const double a = quarter * (M_PI / 2);
        points.emplace_back(ToSteps(cx + radius * std::cos(a), res.x),
                            ToSteps(cy + radius * std::sin(a), res.y));
    }
    return points;
}

} // namespace

std::string ProgramTravelRefusal(const std::string& command, const std::string& text, int32_t runFrom,
                                 int32_t runTo, bool mm) {
    const std::string lead = "\"" + command + "\" did not start: ";
    const std::optional<XYTravel> travel = MachineXYTravel();
    if (!travel)
        return lead + "the machine's travel is not known (its set-up was not read).";
    const Resolutions res = CurrentResolutions();
    const GcodePlacement placement = Placement();
    const std::vector<std::string_view> lines = SplitLines(text);
    std::unique_ptr<CanonList> list;
    GcodeBegin(list);
    const MachinePosition at = GetMachinePosition();
    double x = at.x / res.x, y = at.y / res.y;
    InversePlacement(placement, x, y);
    SetInterpreterPosition(x, y, at.z / res.z);
    // Where the lines before the first executed one leave the head: the run goes there first.
    std::optional<std::pair<int32_t, int32_t>> start;
    std::string why, line;
    // atStart: the point the run goes to before line i, where the lines before it lead.
    const auto check = [&](int32_t i, std::pair<int32_t, int32_t> p, bool atStart) {
        if (const auto breach = TravelBreachAt(p.first, p.second, *travel))
            why = FormatText("%sline %i (%.*s)%s: %s.", lead.c_str(), i + 1,
                             int(std::min<size_t>(lines[size_t(i)].size(), 200)), lines[size_t(i)].data(),
                             atStart ? ", where the lines before it take the run to start" : "",
                             breach->Text(mm).c_str());
        return why.empty();
    };
    for (int32_t i = 0; i < int32_t(lines.size()) && why.empty(); ++i) {
        if (runTo >= 0 && i > runTo)
            break;
        line.assign(lines[size_t(i)].substr(0, 1023));
        if (line.empty())
            continue;
        const int32_t first = list ? list->Count() : 0;
        GcodeRunLine(line.c_str(), list);
        if (!list)
            continue;
        for (const CanonRecord& r : list->Records().subspan(size_t(first))) {
            const auto points = MovePoints(r, placement, res);
            if (points.empty())
                continue;
            if (i < runFrom) {
                start = points.front();
                continue;
            }
            if (start && !check(i, *start, true))
                break;
            start.reset();
            bool inside = true;
            for (const auto& p : points)
                if (!(inside = check(i, p, false)))
                    break;
            if (!inside)
                break;
        }
        // Only the points matter: a long program keeps a bounded list, as its run does.
        if (list->Count() > MaxKeptRecords)
            list = std::make_unique<CanonList>();
    }
    GcodeEnd();
    return why;
}

int32_t StartProgramRunThread(std::string text) {
    std::lock_guard g(threadLock);
    runThread.Join();
    // Cleared here, not on the run thread: a Stop clicked as the run starts would be lost.
    Machine().stopRequested = false;
    const bool ok = runThread.Start([t = std::move(text)]() mutable { ProgramRunThread(std::move(t)); },
                                    RunThreadStack, platform::ThreadPriority::TimeCritical);
    return ok ? nextThreadId++ : -1;
}

void JoinProgramRunThread() {
    std::lock_guard g(threadLock);
    runThread.Join();
}

void StopProgramRun() {
    MachineState& m = Machine();
    m.stopRequested = true;
    platform::WakeWaiters();
    FlushMotion();
    if (m.paused)
        SetPause(false);
}

void InstallExecutedLineHooks() {
    LinkHooks& h = GetLinkHooks();
    h.executedLinesLock = [] { ExecutedLineQueue::Lock(); };
    h.executedLinesUnlock = [] { ExecutedLineQueue::Unlock(); };
    h.executedLinesPeekSequence = [] { return ExecutedLineQueue::PeekSequence(); };
    h.executedLinesPop = PopExecutedLine;
    h.executedLinesPush = [](int32_t lineNumber, const std::string& text) {
        const int32_t sequence = ExecutedLineQueue::Push(lineNumber, text.c_str(), int32_t(text.size()) + 1);
        const int32_t held = heldLogTag;
        return held > 0 ? held : sequence;
    };
    h.executedLinesReset = [] { ExecutedLineQueue::Reset(); };
}
