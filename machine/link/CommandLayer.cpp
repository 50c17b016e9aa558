/*
 * Turns the program's calls into work for the link thread: immediate commands go to the command
 * queue, moves and ordered outputs to the motion FIFO, and each accepted item wakes the thread.
 * Readings come from the shared LinkState under the link lock, and calls that must see an effect
 * wait for the thread to act. Queued lines and motion are tied by a tag: LogExecutedLinef stores
 * the tag of the newest line, Push stamps it on segments, and EchoExecutedLines releases lines up
 * to the tag the controller reports.
 */
#include "machine/link/CommandLayer.h"

#include "base/Memory.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using platform::SleepMs;

namespace {

// Blocked and Full are kept apart because a move dropped during a cancel counts as done, while a
// full FIFO is reported to the caller.
enum class PushResult { Pushed, Blocked, Full, NoFifo };

std::atomic<int32_t> ArcEndX{0}, ArcEndY{0};
std::atomic<int32_t> StoredSecondRate{0};
// The mode and mask last given to SetLimitSwitchMode; LimitOverrideOn falls back on them when no
// hook answers. The starting pair 1 and 0 means no override.
std::atomic<int> LimitMode{1};
std::atomic<int> LimitMask{0};
std::atomic<bool> EchoRunning{false};

// Insert takes the queue's lock again inside this hold, so that lock must allow nesting on one
// thread. The thread is woken after the unlock, so it does not wake into a held lock.
bool Queue(const ControllerCommand& c) {
    LinkState& s = Link();
    if (!s.queueExists)
        return false;
    s.queue.Lock();
    s.queue.Insert(c);
    s.queue.Unlock();
    PostLinkWork();
    return true;
}

bool QueueWithByte(uint8_t code, uint8_t arg) {
    return Queue(ControllerCommand::Of(code, arg));
}

// Takes the segment by value because the tag is overwritten here. A raised fifoBlock drops the
// segment before the FIFO is touched, and the link thread is woken only for a segment that went
// in, after the link lock is released.
PushResult Push(MotionSegment m) {
    LinkState& s = Link();
    if (s.fifoBlock)
        return PushResult::Blocked;
    m.tag = s.currentTag;
    PushResult r = PushResult::NoFifo;
    {
        LinkLockGuard g;
        if (s.fifoExists)
            r = s.fifo.Push(&m) ? PushResult::Pushed : PushResult::Full;
    }
    if (r == PushResult::Pushed)
        PostLinkWork();
    return r;
}

// Maps a push to the code motion calls return; the last return is reached only by a value outside
// the enum.
int MotionResult(PushResult r) {
    switch (r) {
    case PushResult::Pushed:
    case PushResult::Blocked: // dropped on purpose while queued motion is cancelled
        return ResultDone;
    case PushResult::Full:
        return ResultMotionFifoFull;
    case PushResult::NoFifo:
        return ResultOffline;
    }
    return ResultOffline;
}

// A null out is allowed. The four values are copied under one lock hold so that they belong
// together; A reads 0 unless asked for.
void CopyPosition(AxisPosition* out, bool withA) {
    if (!out)
        return;
    LinkState& s = Link();
    LinkLockGuard g;
    out->x = s.curX;
    out->y = s.curY;
    out->z = s.curZ;
    out->a = withA ? s.curA : 0;
}

// Queues the segment and reports the position and the result as a motion call does.
int PushSegment(const MotionSegment& m, AxisPosition* out) {
    // The position is copied after the push and whatever its result, so the caller gets where the
    // machine is, not the target of this segment.
    const PushResult r = Push(m);
    CopyPosition(out, false);
    return MotionResult(r);
}

int PushLine(int32_t type, int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int32_t rate2,
             AxisPosition* out) {
    return PushSegment({.type = type, .x = x, .y = y, .z = z, .a = a, .rate = rate, .secondRate = rate2},
                       out);
}

// The arc's end is the point SetArcEndPoint stored last.
int PushArc(int32_t type, int32_t radius, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t rate,
            int32_t rate2, uint8_t quadrant, AxisPosition* out) {
    // Z and A are not set here and keep the segment's defaults; the offsets and the radius come
    // from the caller.
    return PushSegment({.type = type,
                        .x = ArcEndX,
                        .y = ArcEndY,
                        .rate = rate,
                        .secondRate = rate2,
                        .radius = radius,
                        .startOffsetX = sx,
                        .startOffsetY = sy,
                        .endOffsetX = ex,
                        .endOffsetY = ey,
                        .quadrant = quadrant},
                       out);
}

// A hook, when installed, decides alone. Otherwise a mode other than 1 or any mask bit counts as
// an override: mode 1 with mask 4 gives true.
bool LimitOverrideOn() {
    auto& h = GetLinkHooks();
    if (h.isLimitOverrideOn)
        return h.isLimitOverrideOn();
    return LimitMode != 1 || LimitMask != 0;
}

bool StopOrEmergency() {
    auto& h = GetLinkHooks();
    return (h.isStopRequested && h.isStopRequested()) || (h.isEmergencyStopped && h.isEmergencyStopped());
}

} // namespace

// ---- queuing -----------------------------------------------------------------------------------

bool QueueCommandCode(uint8_t code) {
    return Queue(ControllerCommand::Of(code));
}

// The FIFO is emptied before the command is queued, so unsent segments cannot follow the stop out.
// Commands already in the queue stay there. The offline check is left to TriggerEmergencyStop.
int QueueEmergencyStop(uint8_t state) {
    LinkState& s = Link();
    {
        LinkLockGuard g;
        s.fifo.Clear();
        s.pendingBytes = 0;
    }
    QueueWithByte(7, state);
    return ResultDone;
}

// The divisor travels as the record's byte argument and the other five as its integers, in the
// order of the parameters.
int SendAccelerationSettings(int32_t xyAcc, int32_t maxRate, int32_t startRate, int32_t zAcc, int32_t aAcc,
                             uint8_t divisor) {
    Queue(ControllerCommand::Of(1, divisor, {xyAcc, maxRate, startRate, zAcc, aAcc}));
    return ResultDone;
}

// Blocks until the link thread has taken the command and the controller has answered, or the waits
// run out. An offline controller at the start is the only case reported; later timeouts or a lost
// link still end in ResultDone.
int SetLimitSwitchMode(int mode, uint8_t mask) {
    LinkState& s = Link();
    if (IsControllerOffline())
        return ResultOffline;
    SyncAndPollStatus();
    LimitMode = mode;
    LimitMask = mask;
    ControllerCommand c = ControllerCommand::Of(13, uint8_t(mode));
    c.secondByteArg = mask;
    if (Queue(c)) {
        for (int i = 0; i < 1000; ++i) {
            // Read before looking at the queue: a command taken between that look and the wait
            // then already differs from this count, and the wait ends at once.
            const uint32_t taken = s.commandsTaken;
            if (!s.queue.ContainsCode(13)) {
                // Once the controller has answered after the mode, it holds it: the caller waits
                // for that answer, not the whole 30 ms. Counting rounds from here would miss an
                // answer that came before this look and wait for the next, or the 30 ms.
                const uint32_t sent = s.commandsTaken;
                // The signed difference keeps the comparison right when the counter wraps: with
                // sent 5, answered 4 gives -1 and waits, answered 5 gives 0 and ends; sent
                // 0xFFFFFFFE and answered 1 gives 3 and ends too.
                WaitForLinkChange(
                    [&] { return int32_t(s.commandsAnswered - sent) >= 0 || IsControllerOffline(); }, 30);
                SyncAndPollStatus();
                return ResultDone;
            }
            // Woken when the link thread has sent a queued command.
            WaitForLinkChange(
                [&] { return s.commandsTaken != taken || s.linkFailed || !IsControllerConnected(); }, 1);
            if (s.linkFailed || !IsControllerConnected())
                break;
        }
    }
    // Reached without a queue, after a lost link or when 1000 rounds passed with the command still
    // queued; a fixed pause stands in for the answer.
    SleepMs(30);
    SyncAndPollStatus();
    return ResultDone;
}

int SetLimitSwitchModeDefault(int mode) {
    return SetLimitSwitchMode(mode, 0);
}

// Only stores the bytes, together under the lock so that a reader holding it cannot see half a
// change. Nothing goes out until SendAuxOutputs is called.
void SetAuxOutputBytes(uint8_t b1, uint8_t b2, uint8_t b3) {
    LinkState& s = Link();
    LinkLockGuard g;
    s.auxOutputs[0] = b1;
    s.auxOutputs[1] = b2;
    s.auxOutputs[2] = b3;
}

// The record carries the code alone, so the bytes must be set beforehand.
int SendAuxOutputs() {
    QueueCommandCode(54);
    return ResultDone;
}

// An immediate command that does not wait its turn among the moves; SetDispenserOutput goes
// through the motion FIFO instead.
int QueueDispenserOutput(bool on) {
    QueueWithByte(56, on ? 1 : 0);
    return ResultDone;
}

bool QueueRunThreadCommand(int32_t a, int32_t b) {
    return Queue(ControllerCommand::Of(49, 0, {a, b}));
}

// Only the low eight bits of the level are sent: 255 stays 255, but 256 becomes 0.
bool SetLightLevel(int level) {
    QueueWithByte(11, uint8_t(level));
    return true;
}

int QueueLightCommand(int level) {
    QueueWithByte(11, uint8_t(level));
    return ResultDone;
}

// Code 57 switches the X servo and 58 the Y servo, with argument 1 for on and 0 for off.
bool EnableServoX() {
    return QueueWithByte(57, 1);
}
bool DisableServoX() {
    return QueueWithByte(57, 0);
}
bool EnableServoY() {
    return QueueWithByte(58, 1);
}
bool DisableServoY() {
    return QueueWithByte(58, 0);
}

// ---- motion ------------------------------------------------------------------------------------

int QueueLine(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int32_t rate2, AxisPosition* out) {
    return PushLine(SegFeed, x, y, z, a, rate, rate2, out);
}

int QueueRapidLine(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int32_t rate2,
                   AxisPosition* out) {
    return PushLine(SegRapid, x, y, z, a, rate, rate2, out);
}

// The stored rate is read when the line is queued, so a later SetStoredSecondRate leaves lines
// already in the FIFO as they are.
int QueueLineStoredRate(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, AxisPosition* out) {
    return PushLine(SegFeed, x, y, z, a, rate, StoredSecondRate, out);
}

int QueueArcClockwise(int32_t radius, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t rate,
                      int32_t rate2, uint8_t quadrant, AxisPosition* out) {
    return PushArc(SegArcClockwise, radius, sx, sy, ex, ey, rate, rate2, quadrant, out);
}

int QueueArcCounterClockwise(int32_t radius, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t rate,
                             int32_t rate2, uint8_t quadrant, AxisPosition* out) {
    return PushArc(SegArcCounterClockwise, radius, sx, sy, ex, ey, rate, rate2, quadrant, out);
}

// Must be called before the arc it belongs to, and the point stays in force for later arcs until
// replaced. X and Y are stored one after the other, so setting the point and queuing the arc
// belong on one thread.
void SetArcEndPoint(int32_t x, int32_t y) {
    ArcEndX = x;
    ArcEndY = y;
}

void SetStoredSecondRate(int32_t rate) {
    StoredSecondRate = rate;
}

// The pause follows the push even when the push was refused. Unlike the line calls, a marker
// dropped during a cancel gives false.
bool QueueSyncMarker(uint32_t ms) {
    MotionSegment m;
    m.type = SegSync;
    const bool pushed = Push(m) == PushResult::Pushed;
    if (ms)
        SleepMs(ms);
    return pushed;
}

// The output change travels in the motion FIFO, so it keeps its place between the moves queued
// before and after it. The requested value is remembered even when the push fails, for
// ResetDispenserOutput to look at.
bool SetDispenserOutput(int on) {
    Link().dispenserValue = on;
    LogPrintf("SetDispenserOutput %i\n", on);
    MotionSegment m;
    m.type = SegDispenser;
    m.outputValue = on;
    return Push(m) == PushResult::Pushed;
}

// The value -1 means nothing was set since the last reset, so a second reset queues nothing. It is
// written last because SetDispenserOutput(0) stores 0 in the same field.
void ResetDispenserOutput() {
    if (Link().dispenserValue != -1)
        SetDispenserOutput(0);
    Link().dispenserValue = -1;
}

// The order matters: the block goes up first so that new pushes are dropped, then the unsent
// segments are cleared, then the controller's own buffer is flushed. The block comes down only
// after the flush, so moves pushed meanwhile do not survive the cancel. The call blocks as long as
// FlushMotion does.
bool CancelQueuedMotion() {
    LinkState& s = Link();
    s.fifoBlock = true;
    if (auto& reset = GetLinkHooks().executedLinesReset)
        reset();
    {
        LinkLockGuard g;
        s.fifo.Clear();
        s.pendingBytes = 0;
    }
    FlushMotion();
    s.fifoBlock = false;
    return true;
}

// Without a FIFO the answer is true, so a caller that pushes only when there is no backlog holds
// back.
bool IsMotionFifoBacklogged() {
    LinkState& s = Link();
    LinkLockGuard g;
    return !s.fifoExists || s.fifo.Count() > MotionFifoBacklog;
}

// ---- state and waits ---------------------------------------------------------------------------

namespace {

// Under the link lock.
int BusyLevel(const LinkState& s) {
    if (!s.fifoExists)
        return 0;
    const int f = s.status.bufferFill;
    const int level = (s.fifo.Count() > 0 ? 1 : 0) + (f != 0 ? 1 : 0) + f * 232 / 8001 + (s.idle ? 0 : 1) +
                      (s.pendingBytes != 0 ? 1 : 0);
    return std::min(level, 228);
}

} // namespace

// A level of 0 also raises the idle poll count; PeekControllerBusyLevel is the reading without
// that effect.
int GetControllerBusyLevel() {
    LinkState& s = Link();
    LinkLockGuard g;
    const int level = BusyLevel(s);
    if (level == 0)
        s.idlePolls.fetch_add(1);
    return level;
}

int PeekControllerBusyLevel() {
    LinkLockGuard g;
    return BusyLevel(Link());
}

// The checks run in order of precedence: offline, then a ready input missing without an override,
// then the busy level. The position is filled in even for the failing results.
int ReadMotionStatus(AxisPosition* out) {
    LinkState& s = Link();
    s.statusDue = 0;
    CopyPosition(out, false);
    if (IsControllerOffline())
        return ResultOffline;
    uint8_t inputs;
    bool idle;
    {
        LinkLockGuard g;
        inputs = s.status.inputs;
        idle = s.idle;
    }
    if ((inputs & wire::ReadyInputMask) != wire::ReadyInputMask && !LimitOverrideOn())
        return ResultLimitActive;
    const int level = GetControllerBusyLevel();
    // The idle flag is tested besides the level because the level is 0 whenever there is no FIFO.
    // In that case a controller that is not idle yields 0, not ResultIdle.
    if (idle && level == 0)
        return ResultIdle;
    return level;
}

int PauseMotion() {
    if (IsControllerOffline())
        return ResultOffline;
    QueueCommandCode(4);
    return ResultDone;
}

int ResumeMotion() {
    if (IsControllerOffline())
        return ResultOffline;
    QueueCommandCode(5);
    return ResultDone;
}

// Returns once no flush is outstanding or the controller is offline; there is no time limit. An
// active limit also counts as not idle, so a flush is sent then too. When idle, no flush is
// queued, but the wait below still covers one requested earlier by another caller.
int FlushMotion() {
    LinkState& s = Link();
    if (IsControllerOffline())
        return ResultOffline;
    if (ReadMotionStatus() != ResultIdle) {
        s.flushRequest = true;
        if (!QueueCommandCode(6)) {
            SleepMs(10);
            if (IsControllerOffline())
                return ResultOffline;
        }
    }
    // Until the controller has been told: the link may end the cycle that clears the request before
    // it sends the queued flush, and the controller works its buffer off meanwhile.
    while (s.flushRequest || (s.queueExists && s.queue.ContainsCode(6))) {
        SleepMs(10);
        if (IsControllerOffline())
            return ResultOffline;
    }
    return ResultDone;
}

int FlushMotionFromRun() {
    return FlushMotion();
}

int TriggerEmergencyStop() {
    if (IsControllerOffline())
        return ResultOffline;
    return QueueEmergencyStop(1);
}

// The mask is passed as the fifth integer, after the four positions. The status poll afterwards
// refreshes the state the old positions were read from.
int SetPositionRegisters(int32_t x, int32_t y, int32_t z, int32_t a, uint8_t mask) {
    if (IsControllerOffline())
        return ResultOffline;
    Queue(ControllerCommand::Of(8, 0, {x, y, z, a, mask}));
    SyncAndPollStatus();
    return ResultDone;
}

// The position is copied even when offline, so out then holds the last known one.
int ReadPositionRegisters(AxisPosition* out) {
    CopyPosition(out, false);
    return IsControllerOffline() ? ResultOffline : ResultDone;
}

int ReadPositionXYZA(AxisPosition* out) {
    CopyPosition(out, true);
    return ResultDone;
}

// Drops unsent commands as well as unsent motion, but sends nothing: what the controller has
// already buffered keeps running. CancelQueuedMotion is the call that flushes it.
int ResetLinkQueues() {
    LinkState& s = Link();
    {
        LinkLockGuard g;
        s.fifo.Clear();
        s.pendingBytes = 0;
    }
    s.queue.Clear();
    return ResultDone;
}

// The number is fixed; the work is in rereading the setup block through the hook, with one more
// try 20 ms after a failure. The second try's result does not change the return value.
double ReadControllerVersion() {
    SleepMs(10);
    auto& reread = GetLinkHooks().rereadSetupBlock;
    if (reread && !reread()) {
        SleepMs(20);
        reread();
    }
    return 4.0;
}

// Zero is 100 percent and larger values slow down: 160 gives 90, while 800 would give 50 and is
// held at 75, and -800 is held at 125. The division drops the remainder, so -15 to 15 all give
// 100.
int SetFeedOverride(int value) {
    const int percent = std::clamp(100 - value / 16, 75, 125);
    QueueWithByte(9, uint8_t(percent));
    return ResultDone;
}

// 16 when all ready inputs are high, otherwise 15, also when offline. The limit override plays no
// part here, unlike in ReadMotionStatus.
int GetControllerReadyBits() {
    if (IsControllerOffline())
        return 15;
    LinkState& s = Link();
    LinkLockGuard g;
    return (s.status.inputs & wire::ReadyInputMask) == wire::ReadyInputMask ? 16 : 15;
}

bool SyncAndPollStatus() {
    LinkState& s = Link();
    const auto clear = [&] {
        LinkLockGuard g;
        s.encoder.inPosition = false;
        s.statusReplies = 0;
        s.idle = false;
    };
    clear();
    QueueCommandCode(3);
    // Cleared a second time so that an idle state set by a status handled while the request was
    // being queued does not count as the answer.
    clear();
    // The hook runs without the link lock, which is taken again only to read the result.
    if (auto& poll = GetLinkHooks().pollMachineStatus)
        poll();
    LinkLockGuard g;
    return s.idle;
}

// Two outcomes are reported: result is 0 once a reply arrived and 1 otherwise, while the return
// value is true only for a reply with a nonzero reading. A stop or emergency ends the wait early.
bool RunIrSensorTest(uint16_t p1, uint16_t p2, int& result) {
    LinkState& s = Link();
    result = 1;
    // Lowered before the command is queued, so a reply to an earlier test is not taken for this
    // one.
    s.irReplyArrived = false;
    ControllerCommand c = ControllerCommand::Of(39);
    c.testParam1 = p1;
    c.testParam2 = p2;
    if (Queue(c)) {
        const uint32_t startMs = platform::SystemTickMs();
        const uint32_t deadline = GetTicks2ms() + 1250;
        // The signed difference lets the deadline work across a wrap of the tick counter.
        while (int32_t(GetTicks2ms() - deadline) < 0) {
            if (s.irReplyArrived) {
                result = 0;
                const int ir = s.irResult;
                LogPrintf("IR TEST=%i (%i ms)\n", ir, int(platform::SystemTickMs() - startMs));
                return ir != 0;
            }
            if (StopOrEmergency())
                break;
            SleepMs(1);
        }
    }
    LogPrintf("IR TEST ERROR\n");
    return false;
}

// The angle is in radians; the log shows degrees, so 0.01 is printed as 0.57295780.
void SetSquareFixAngle(double theta) {
    LinkState& s = Link();
    LinkLockGuard g;
    s.encoder.square.Set(theta);
    LogPrintf("SQUARE FIX %i %.8f\r\n", s.encoder.square.on ? 1 : 0, s.encoder.square.theta * 180.0 / M_PI);
}

// A zero or negative value leaves that axis as it was, which keeps zero out of the divisions in
// the position comparisons.
void SetAxisResolutions(double rx, double ry) {
    LinkState& s = Link();
    LinkLockGuard g;
    if (rx > 0)
        s.encoder.rx = rx;
    if (ry > 0)
        s.encoder.ry = ry;
}

void SetLinkRates(int32_t defaultRate, int32_t maxX, int32_t maxY, int32_t maxZ, int32_t maxA) {
    LinkState& s = Link();
    LinkLockGuard g;
    s.encoder.defaultRate = defaultRate;
    s.encoder.limits.maxRate[0] = maxX;
    s.encoder.limits.maxRate[1] = maxY;
    s.encoder.limits.maxRate[2] = maxZ;
    s.encoder.limits.maxRate[3] = maxA;
}

// Both flags are ignored.
bool SetSoftLimitsEnabled(bool, bool) {
    return true;
}

int ReturnMachineOk() {
    return ResultDone;
}

bool IsLinkIdle() {
    LinkLockGuard g;
    return Link().idle;
}

bool IsLinkSettledIdle() {
    LinkState& s = Link();
    LinkLockGuard g;
    // Motion or a command waiting to go out makes the machine busy before any frame is sent.
    const bool queueEmpty = !s.queueExists || s.queue.Count() == 0;
    return s.settledIdle && !s.paused && s.fifo.Count() == 0 && queueEmpty && s.pendingBytes == 0;
}

// GetControllerBusyLevel takes the link lock again, so it must allow nesting. A true result also
// adds one to the idle poll count.
bool IsControllerQuiet() {
    LinkLockGuard g;
    return !IsControllerOffline() && Link().idle && GetControllerBusyLevel() == 0;
}

void RequestStatusNow() {
    Link().statusDue = 0;
}

// Busy polls do not set the count back, so it covers the zero-level polls since this call, not an
// unbroken run of them.
void ResetIdlePollCount() {
    LinkLockGuard g;
    Link().idlePolls = 0;
}

int GetIdlePollCount() {
    LinkLockGuard g;
    return Link().idlePolls;
}

// Starts the link if needed and reopens the device only when the link has failed or is still not
// connected; a working connection is left alone. The raised counter must be lowered on every path.
bool ReconnectController() {
    LinkState& s = Link();
    ++s.reopenCounter;
    bool reopened = false;
    if ((IsControllerConnected() || StartControllerLink()) && (s.linkFailed || !IsControllerConnected())) {
        CloseControllerDevice();
        s.linkFailed = 0;
        reopened = OpenControllerDevice();
    }
    // The caller reads the status next: one from the reopened device, not from before (the thread
    // reads none while the counter is raised).
    const uint32_t seen = GetStatusSerial();
    LowerReopenCounter();
    if (reopened)
        WaitForLinkChange([&] { return GetStatusSerial() != seen || IsControllerOffline(); }, 1000);
    return IsControllerConnected();
}

uint8_t GetLinkStatusByte() {
    LinkLockGuard g;
    return Link().status.state;
}

uint32_t GetControllerTime() {
    if (IsControllerOffline())
        return 0;
    LinkLockGuard g;
    return Link().status.timeMs;
}

// Gives 0 when offline, whereas GetControllerFlagBit7 keeps answering from the last status.
uint8_t GetControllerFlags() {
    if (IsControllerOffline())
        return 0;
    LinkLockGuard g;
    return Link().status.flags;
}

bool GetControllerFlagBit7() {
    LinkLockGuard g;
    return (Link().status.flags & 0x80) != 0;
}

bool GetControllerStatusBit1() {
    LinkLockGuard g;
    return (Link().status.servoState & 0x02) != 0;
}

bool IsPaused() {
    LinkLockGuard g;
    return Link().paused;
}

int32_t GetEncoderX() {
    LinkLockGuard g;
    return Link().encX;
}

int32_t GetEncoderY() {
    LinkLockGuard g;
    return Link().encY;
}

int32_t GetExecutedTag() {
    LinkLockGuard g;
    return Link().status.executedTag;
}

// Steps divided by steps per inch, times 25400, gives micrometres. With 5080 steps per inch, 5080
// displayed steps are 25400, so a um from 25390.5 to 25409.5 matches.
bool IsXPositionMatched(double um) {
    LinkState& s = Link();
    LinkLockGuard g;
    return std::fabs(s.displayedX / s.encoder.rx * 25.4 * 1000.0 - um) <= 9.5;
}

// X, Y and the encoder counts are replaced by the link state's own values; the other fields stay
// as the status holds them.
wire::ControllerStatus GetControllerStatus() {
    LinkState& s = Link();
    LinkLockGuard g;
    wire::ControllerStatus st = s.status;
    st.x = s.curX;
    st.y = s.curY;
    st.encoderX = s.encX;
    st.encoderY = s.encY;
    return st;
}

bool IsYPositionMatched(double um) {
    LinkState& s = Link();
    LinkLockGuard g;
    return std::fabs(s.displayedY / s.encoder.ry * 25.4 * 1000.0 - um) <= 9.5;
}

// ---- executed program lines ------------------------------------------------------------------

bool EchoExecutedLines(int32_t tag) {
    LinkState& s = Link();
    auto& h = GetLinkHooks();
    if (tag == 0) {
        if (IsControllerOffline())
            return false;
        tag = GetExecutedTag();
    }
    if (tag == 0 || tag == -1)
        return false;
    // Lets one caller in at a time; a second one leaves at once. Returns added below this point
    // must lower the flag first.
    if (EchoRunning.exchange(true))
        return false;
    int popped = 0;
    std::string text;
    if (h.executedLinesPeekSequence && h.executedLinesPop) {
        if (h.executedLinesLock)
            h.executedLinesLock();
        // Bounds the work of one call to 2001 lines or about 20000 characters; the rest waits for
        // the next call. The size is checked before a line is added, so the last line may go past
        // the bound.
        while (popped < 2001 && text.size() < 20001) {
            const int32_t seq = h.executedLinesPeekSequence();
            if (seq < 1 || seq > tag)
                break;
            std::string line;
            int32_t lineNumber = -1;
            if (!h.executedLinesPop(line, lineNumber))
                break;
            ++popped;
            text += line;
            text += "\n";
            if (lineNumber != -1 && h.toolUsageLine)
                h.toolUsageLine(lineNumber);
        }
        if (h.executedLinesUnlock)
            h.executedLinesUnlock();
    }
    bool emStop;
    {
        LinkLockGuard g;
        emStop = s.emergencyStop;
    }
    if (!text.empty() && !emStop && h.ttyPost)
        h.ttyPost(text);
    EchoRunning = false;
    return popped > 0;
}

// Call it before queuing the line's motion, because only segments pushed afterwards carry its tag.
// Text beyond 1023 characters is cut, and an empty text leaves the current tag unchanged.
void LogExecutedLinef(int32_t line, const char* format, ...) {
    auto& h = GetLinkHooks();
    if (h.isShuttingDown && h.isShuttingDown())
        return;
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (buf[0] == 0 || !h.executedLinesPush)
        return;
    Link().currentTag = h.executedLinesPush(line, buf);
}
