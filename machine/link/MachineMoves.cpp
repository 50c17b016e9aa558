#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "platform/Clock.h"
#include "platform/Wakeups.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::SleepMs;

namespace {

constexpr int DeferredSleepMs = 3;
// The longest a wait blocks without a wake before it looks again: a change that nobody announced
// (or an event the window's loop cannot see) is still noticed this soon.
constexpr uint32_t WakeBoundMs = 20;
constexpr int32_t StepsPerTurnA = 25600;
constexpr uint32_t kFifoWaitMs = 334 * 5;

// Requests recorded while the program-run thread owns the link.
std::atomic<bool> EmStopRequestPending{false}, EmStopRequestValue{false};
std::atomic<bool> PauseRequestPending{false}, PauseRequestValue{false};
std::atomic<int> FeedDeltaPending{0};
std::atomic<bool> InDeferredActions{false};
// Shared by the waits that pump with their own guard (machine waits and pick-and-place waits).
std::atomic<bool> SharedPumpGuard{false};

int32_t Execute(int32_t type) {
    MachineCommand c;
    c.type = type;
    return MachineCommand::Execute(c);
}

// One round of a wait: the run thread carries out deferred requests, the UI thread dispatches a
// message. With nothing to dispatch and motion still pending (busy), the UI thread blocks until a
// wake after seen; without pending motion the next poll may already end the wait, so it goes on.
void WaitRound(uint32_t seen, bool busy) {
    if (Machine().runThreadOwnsLink) {
        RunDeferredMachineActions(DeferredSleepMs);
        return;
    }
    if (!PumpOneMessage() && busy)
        WaitForWakeOrEvent(seen, WakeBoundMs);
}

// The block of a round that must not outlast a deadline ticks of 2 ms after start; the current tick
// may be partly gone, so it ends about a millisecond before the last tick would.
uint32_t BoundUntil(uint32_t start, uint32_t ticks) {
    const int32_t left = int32_t(ticks - (GetTicks2ms() - start));
    return left <= 1 ? 1 : std::min(WakeBoundMs, uint32_t(left) * 2 - 1);
}

void GuardedPump() {
    if (SharedPumpGuard.exchange(true))
        return;
    ProcessMessagesGuarded();
    PumpOneMessage();
    SharedPumpGuard = false;
}

// Blocks like WaitForWakeOrEvent; dispatches what comes only when no other of these waits pumps.
void GuardedWait(uint32_t seen, uint32_t ms) {
    if (SharedPumpGuard.exchange(true)) {
        WaitForWakeOrEvent(seen, ms, false);
        return;
    }
    WaitForWakeOrEvent(seen, ms);
    SharedPumpGuard = false;
}

int32_t RoundHalfUp(double v) {
    return int32_t(std::floor(v + 0.5));
}

} // namespace

MachinePosition GetMachinePosition() {
    AxisPosition p;
    ReadPositionXYZA(&p);
    return {p.x, p.y, p.z, p.a};
}

int32_t WrapAxisADelta(int32_t d) {
    if (d >= 12801)
        return d - StepsPerTurnA;
    if (d < -12800)
        return d + StepsPerTurnA;
    return d;
}

// ---- status and waits ----------------------------------------------------------------------------

int32_t PollMachineStatus() {
    const int32_t r = Execute(CmdStatusPoll);
    if (r <= MaxBusyLevel)
        Machine().lastBusyLevel = r;
    return r;
}

int32_t WaitMachineIdle() {
    MachineState& m = Machine();
    m.idleAcknowledged = false;
    if (!m.runThreadOwnsLink)
        RequestStatusNow();
    ResetIdlePollCount();
    m.idleAcknowledged = false;
    // No pause before the loop: the busy level counts motion from the moment it is pushed, and the
    // loop blocks until the link reports a change.
    while ((!m.idleAcknowledged || GetControllerBusyLevel() != 0) && GetIdlePollCount() <= 3 &&
           !IsControllerOffline()) {
        if (!m.initialised)
            return 0;
        const uint32_t seen = platform::WakeCount();
        const int32_t polled = PollMachineStatus();
        if (polled == MachineLimitActive)
            break;
        // Motion still pending: the link wakes the waits when that changes.
        WaitRound(seen, PeekControllerBusyLevel() != 0);
        if (m.abortLine || m.emStop)
            break;
    }
    if (!IsLinkIdle())
        SyncAndPollStatus();
    const int32_t r = PollMachineStatus();
    MarkMachinePanel();
    return r;
}

void WaitMotionSettled(int ms) {
    const uint32_t start = GetTicks2ms();
    const uint32_t ticks = MsToTicks(uint32_t(std::max(ms, 0)));
    QueueSyncMarker(1);
    ResetIdlePollCount();
    for (;;) {
        const uint32_t seen = platform::WakeCount();
        if (!(GetControllerBusyLevel() != 0 && GetIdlePollCount() <= 3 && !IsControllerOffline() &&
              !IsStopRequested() && GetTicks2ms() - start <= ticks))
            break;
        if (Machine().runThreadOwnsLink)
            RunDeferredMachineActions(2);
        else if (!PumpOneMessage())
            WaitForWakeOrEvent(seen, BoundUntil(start, ticks + 1));
    }
}

namespace {

// Blocks until the link has taken every pushed segment or limitMs have passed: the link wakes the
// waits when it sends the last one.
void WaitForMotionFifoEmpty(uint32_t limitMs) {
    const uint32_t start = platform::SystemTickMs();
    for (;;) {
        const uint32_t seen = platform::WakeCount();
        const uint32_t waited = platform::SystemTickMs() - start;
        if (IsMotionFifoEmpty() || waited >= limitMs)
            return;
        platform::WaitForWake(seen, std::min(limitMs - waited, WakeBoundMs));
    }
}

} // namespace

bool WaitForMachine(int ms, bool repeat) {
    WaitForMotionFifoEmpty(kFifoWaitMs);
    // Timed on the millisecond clock: on 2 ms ticks a pump delay ran up to two ticks past its end
    // with the machine standing.
    const uint32_t start = platform::SystemTickMs();
    const uint32_t waitMs = uint32_t(std::max(ms, 20));
    for (bool first = true;; first = false) {
        GuardedPump();
        // A status the controller answered after everything sent to it that found it idle, with
        // nothing queued or pushed since, is what another round trip would bring: the machine
        // stands while the program asks again.
        if (!IsLinkSettledIdle()) {
            SyncAndPollStatus();
            GuardedPump();
            WaitMachineIdle();
        }
        PollMachineStatus();
        if (IsEmStop())
            return true;
        if (first)
            continue;
        // A whole millisecond past: the clock's readings are cut to the millisecond, so an equal
        // count may still be short of the length.
        const uint32_t waited = platform::SystemTickMs() - start;
        if (!repeat || waited > waitMs)
            return false;
        // A timed wait (a pump delay) at rest: blocked until its end, a stop or a change the link
        // reports, instead of asking the controller round after round.
        if (IsLinkSettledIdle()) {
            const uint32_t seen = platform::WakeCount();
            GuardedWait(seen, std::clamp(waitMs + 1 - waited, 1u, WakeBoundMs));
        }
    }
}

bool WaitServoInPosition() {
    const auto flags = [] { return GetControllerStatus().outputFlags; };
    const uint8_t f = flags();
    const bool servos = (f & wire::OutServoX) && (f & wire::OutServoY);
    if (!servos || (f & wire::OutInPosition))
        return true;
    const uint32_t start = platform::SystemTickMs();
    while (platform::SystemTickMs() - start < 4000 && !IsEmStop()) {
        const uint32_t seen = platform::WakeCount();
        if (flags() & wire::OutInPosition)
            return true;
        GuardedPump();
        // The link wakes the waits when the in-position flag changes.
        const uint32_t left = 4000 - (platform::SystemTickMs() - start);
        GuardedWait(seen, std::clamp(left, 1u, WakeBoundMs));
    }
    MachineDebugf("WaitServoInPosition %ims FAIL\r\n", int(platform::SystemTickMs() - start));
    DoEmStop(true);
    return false;
}

int32_t SettleAndPollStatus() {
    SleepMs(50);
    WaitMachineIdle();
    return PollMachineStatus();
}

bool IsMotionPending() {
    return !Machine().idleAcknowledged || GetControllerBusyLevel() != 0;
}

// ---- moves ---------------------------------------------------------------------------------------

void SetMachineBusy(bool busy) {
    Machine().busy = busy;
    MarkMachinePanel();
}

int32_t MoveRelative(int32_t dX, int32_t dY, int32_t dZ, int32_t dA, int32_t rate, bool wait) {
    MachineState& m = Machine();
    const MotionParameters p = GetMotionParameters();
    if (rate == 0)
        rate = p.maxXYZRate;
    if (m.runThreadOwnsLink || m.busy.exchange(true))
        return -1;
    MarkMachinePanel();
    PollMachineStatus();
    const MachinePosition cur = GetMachinePosition();
    MachineCommand c;
    c.x = cur.x + dX;
    c.y = cur.y + dY;
    c.z = cur.z + dZ;
    c.a = cur.a;
    if (m.homingCounter == 0)
        if (auto& allows = GetMachineHooks().softLimitAllows; allows && !allows(c.x, c.y)) {
            SetMachineBusy(false);
            return -1;
        }
    if (dA != 0) {
        // The shorter way round; ties go to the positive candidate, then to the one found first.
        const int64_t base = 256000000;
        const int64_t t =
            (int64_t(cur.a) + dA + base) % StepsPerTurnA - (int64_t(cur.a) + base) % StepsPerTurnA;
        int64_t best = t;
        if (std::llabs(t + StepsPerTurnA) <= std::llabs(best))
            best = t + StepsPerTurnA;
        if (std::llabs(t - StepsPerTurnA) < std::llabs(best))
            best = t - StepsPerTurnA;
        c.a = int32_t(cur.a + best);
    }
    int32_t axisRate = 0;
    const int32_t deltas[4] = {dX, dY, dZ, dA};
    for (int i = 0; i < 4; ++i)
        if (deltas[i] != 0)
            axisRate = p.axisRate[i];
    c.rate = rate > 0 ? rate : axisRate;
    c.type = (dA == 0 || c.rate >= p.axisRate[3]) ? CmdRapidLine : CmdFeedLine;
    const double distance = std::sqrt(double(dX) * dX + double(dY) * dY + double(dZ) * dZ);
    if (c.rate > 0 && distance / c.rate > 0.65)
        MarkMachinePanel();
    const int32_t result = MachineCommand::Execute(c);
    if (wait)
        WaitMachineIdle();
    SetMachineBusy(false);
    return result & 0xFF;
}

int32_t MoveLinear(int32_t x, int32_t y, int32_t z, int32_t rate, bool noSettle, bool absolute) {
    MachineState& m = Machine();
    if (m.busy.exchange(true))
        return -1;
    MarkMachinePanel();
    PollMachineStatus();
    const MachinePosition cur = GetMachinePosition();
    const MachineCommand c =
        MachineCommand::At(z == 0 ? CmdRapidLine : CmdFeedLine, absolute ? x : cur.x + x,
                           absolute ? y : cur.y + y, absolute ? z : cur.z + z, cur.a, rate);
    Link().motionDone = false;
    const int32_t result = MachineCommand::Execute(c);
    QueueSyncMarker(10);
    if (!noSettle)
        WaitMotionSettled(2500);
    WaitMachineIdle();
    SetMachineBusy(false);
    return result & 0xFF;
}

int32_t MoveAbsolute(int32_t x, int32_t y, int32_t z, int32_t rate, bool noSettle) {
    QueueSyncMarker(10);
    WaitMachineIdle();
    return MoveLinear(x, y, z, rate, noSettle, true);
}

bool MoveRelativeVerified(int32_t dX, int32_t dY, int32_t dZ, int32_t rate) {
    SleepMs(20);
    WaitMachineIdle();
    PollMachineStatus();
    const MachinePosition cur = GetMachinePosition();
    const int32_t tx = cur.x + dX, ty = cur.y + dY, tz = cur.z + dZ;
    MoveLinear(tx, ty, tz, rate, false, true);
    WaitMachineIdle();
    for (int tries = 5; tries > 0; --tries) {
        PollMachineStatus();
        const MachinePosition p = GetMachinePosition();
        if (p.x == tx && p.y == ty && p.z == tz)
            return true;
        MachineDebugf("!!!POSERROR #%i %i, %i, %i\n", tries, tx - p.x, ty - p.y, tz - p.z);
        if (IsEmStop() || IsControllerOffline())
            return false;
        MoveLinear(tx, ty, tz, rate, false, true);
        WaitMachineIdle();
    }
    const MachinePosition p = GetMachinePosition();
    return p.x == tx && p.y == ty && p.z == tz;
}

// ---- arcs ----------------------------------------------------------------------------------------

void ArcMove(int32_t lineNumber, double x0, double y0, double x1, double y1, double cx, double cy,
             bool largeArc, int rotation, double z, int32_t feedRate, int32_t feedRate2) {
    const MotionSettings in = GetMotionSettings();
    const double rx = in.resolution[0], ry = in.resolution[1], rz = in.resolution[2];
    const bool decreasing = rotation <= 0;
    if (decreasing) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int32_t sx = RoundHalfUp(x0 * rx), sy = RoundHalfUp(y0 * ry);
    const int32_t ex = RoundHalfUp(x1 * rx), ey = RoundHalfUp(y1 * ry);
    const int32_t ccx = RoundHalfUp(cx * rx), ccy = RoundHalfUp(cy * ry);
    const int32_t zSteps = RoundHalfUp(z * rz);
    const double feedIpm = feedRate * 60.0 / ((rx + ry) * 0.5);
    const auto sendLine = [&](int32_t x, int32_t y) {
        MachineCommand::Execute(
            MachineCommand::At(CmdFeedLine, x, y, zSteps, GetMachinePosition().a, feedRate, feedRate2));
    };
    double R = std::hypot(double(sx - ccx), double(sy - ccy));
    double theta0, theta1;
    const double halfPi = M_PI / 2;
    if (sx != ex || sy != ey) {
        R = (R + std::hypot(double(ex - ccx), double(ey - ccy))) / 2;
        if (R <= 1) {
            LogExecutedLinef(lineNumber, " ARC LN2 F%.1f X%i,Y%i X%i,Y%i Z%i", feedIpm, sx, sy, ex, ey,
                             zSteps);
            sendLine(ex, ey);
            return;
        }
        const double dx = ex - sx, dy = ey - sy;
        const double c = (dx * dx + dy * dy) / (-2 * R * R) + 1;
        double phi = c > 0.9999999999999 ? 0 : c < -0.999999999999 ? M_PI : std::acos(c);
        if (largeArc)
            phi = 2 * M_PI - phi;
        double mu = std::atan2(dy, dx) - halfPi;
        if (mu < 0)
            mu += 2 * M_PI;
        theta0 = mu - phi / 2;
        theta1 = mu + phi / 2;
        if (theta0 < 0)
            theta0 += 2 * M_PI;
        if (theta1 < 0)
            theta1 += 2 * M_PI;
        if (theta1 <= theta0)
            theta1 += 2 * M_PI;
    } else {
        if (R <= 1) {
            LogExecutedLinef(lineNumber, " ARC LN1 F%.1f X%i,Y%i X%i,Y%i Z%i", feedIpm, sx, sy, ex, ey,
                             zSteps);
            sendLine(ex, ey);
            return;
        }
        theta0 = std::atan2(double(sy - ccy), double(sx - ccx));
        theta1 = theta0 + 2 * M_PI;
    }
    LogExecutedLinef(lineNumber, " ARC %s X%i,Y%i X%i,Y%i Z%i (%.3f\xC2\xB0)", rotation > 0 ? "CCW" : "CW",
                     sx, sy, ex, ey, zSteps, (theta1 - theta0) * 180.0 / M_PI);
    const double centreX = sx - std::cos(theta0) * R, centreY = sy - std::sin(theta0) * R;
    const int32_t radius = int32_t(R);
    const auto piece = [&](double from, double to, int64_t q, bool down) {
        const int32_t s0x = RoundHalfUp(std::cos(from) * R), s0y = RoundHalfUp(std::sin(from) * R);
        const int32_t e0x = RoundHalfUp(std::cos(to) * R), e0y = RoundHalfUp(std::sin(to) * R);
        const int32_t endX = RoundHalfUp(centreX) + e0x, endY = RoundHalfUp(centreY) + e0y;
        if (s0x == e0x || s0y == e0y) {
            LogExecutedLinef(lineNumber, " ARC LN3 F%.1f X%i Y%i Z%i", feedIpm, endX, endY, zSteps);
            sendLine(endX, endY);
            return;
        }
        MachineCommand c;
        c.type = down ? CmdArcClockwise : CmdArcCounterClockwise;
        c.x = std::abs(s0x);
        c.y = std::abs(s0y);
        c.arcEndDx = std::abs(e0x);
        c.arcEndDy = std::abs(e0y);
        c.arcRadius = radius;
        c.rate = feedRate;
        c.rate2 = feedRate2;
        c.quadrant = uint8_t((q & 3) + 1);
        SetArcEndPoint(endX, endY);
        LogExecutedLinef(lineNumber,
                         " ARC Q%i %s F%.1f dX%i,dY%i dX%i,dY%i R%5.2f (%5.2f\xC2\xB0,%5.2f\xC2\xB0)",
                         int(c.quadrant), down ? " CW" : "CCW", feedIpm, c.x, c.y, c.arcEndDx, c.arcEndDy, R,
                         from * 180.0 / M_PI, to * 180.0 / M_PI);
        MachineCommand::Execute(c);
    };
    if (!decreasing) {
        while (theta1 > theta0) {
            const int64_t q = int64_t(std::floor(theta0 / halfPi));
            const double to = std::min(theta1, double(q + 1) * halfPi);
            piece(theta0, to, q, false);
            theta0 = to;
        }
    } else {
        while (theta1 > theta0) {
            int64_t q = int64_t(std::floor(theta1 / halfPi));
            if (theta1 == double(q) * halfPi)
                --q;
            const double to = std::max(theta0, double(q) * halfPi);
            piece(theta1, to, q, true);
            theta1 = to;
        }
    }
}

// ---- dwell ---------------------------------------------------------------------------------------

int32_t Dwell(double seconds) {
    if (!(seconds > 0))
        return 1;
    // Long dwells run in pieces of at most a minute so that no deadline overflows; none is skipped.
    double leftMs = std::floor(seconds * 1000 + 1.5);
    while (leftMs > 0) {
        const double pieceMs = std::min(leftMs, 60000.0);
        const uint32_t start = GetTicks2ms();
        const uint32_t ticks = MsToTicks(uint32_t(pieceMs));
        while (GetTicks2ms() - start < ticks) {
            const uint32_t seen = platform::WakeCount();
            if (IsStopRequested())
                return 0;
            if (Machine().runThreadOwnsLink)
                RunDeferredMachineActions(6);
            else if (!PumpOneMessage())
                WaitForWakeOrEvent(seen, BoundUntil(start, ticks));
        }
        leftMs -= pieceMs;
    }
    return 1;
}

// ---- stops and holds -----------------------------------------------------------------------------

bool IsEmStop() {
    return Machine().emStop;
}

bool IsStopRequested() {
    return Machine().stopRequested || Machine().emStop;
}

void DoEmStop(bool on) {
    MachineState& m = Machine();
    MachineLogPrintf("DoEmStop (%i)", on ? 1 : 0);
    if (on) {
        InvalidateZReference();
        m.emStop = true;
        platform::WakeWaiters(); // the waits of other threads end on it
        if (m.busy)
            SetMachineBusy(false);
        Execute(CmdEmergencyStop);
        m.emStop = true;
        WaitMachineIdle();
        if (m.emStop)
            MachineLogPrintf("Controller in EMSTOP...");
        m.homed = false;
        if (auto& homed = GetMachineHooks().setMachineHomed)
            homed(false);
        m.stopRequested = true;
        platform::WakeWaiters();
    } else {
        QueueEmergencyStop(0);
    }
    MarkMachinePanel();
}

void RequestEmStop(bool on) {
    MachineState& m = Machine();
    if (!m.connected)
        return;
    if (m.runThreadOwnsLink) {
        EmStopRequestValue = on;
        EmStopRequestPending = true;
        platform::WakeWaiters();
    } else {
        DoEmStop(on);
    }
    SleepMs(50);
}

bool SetPauseDirect(bool on) {
    MachineState& m = Machine();
    if (m.emStop || on == m.paused)
        return false;
    const int32_t r = Execute(on ? CmdPause : CmdResume);
    MarkMachinePanel();
    return r != 0;
}

void SetPause(bool on) {
    MachineState& m = Machine();
    if (!m.connected)
        return;
    if (m.runThreadOwnsLink) {
        PauseRequestValue = on;
        PauseRequestPending = true;
        platform::WakeWaiters();
    } else if (!m.emStop && on != m.paused) {
        Execute(on ? CmdPause : CmdResume);
        MarkMachinePanel();
    }
    SleepMs(50);
}

int32_t StopMotion() {
    return Execute(CmdFlush);
}

void RunDeferredMachineActions(int sleepMs) {
    MachineState& m = Machine();
    // A request left for this thread ends the pause, or skips it when it came before: a stop is
    // carried out at once.
    if (sleepMs) {
        const uint32_t seen = platform::WakeCount();
        if (!EmStopRequestPending && !PauseRequestPending && FeedDeltaPending == 0)
            platform::WaitForWake(seen, uint32_t(sleepMs));
    }
    if (InDeferredActions.exchange(true))
        return;
    if (EmStopRequestPending.exchange(false)) {
        DoEmStop(EmStopRequestValue);
        MarkMachinePanel();
    }
    if (PauseRequestPending.exchange(false)) {
        const bool want = PauseRequestValue;
        // A stopped run has nothing left to pause: paused, it would wait for ever for the machine to
        // come to rest before it lifts the tool and ends.
        if (!m.emStop && want != m.paused && !(want && m.stopRequested))
            Execute(want ? CmdPause : CmdResume);
        MarkMachinePanel();
    }
    if (const int delta = FeedDeltaPending.exchange(0); delta != 0) {
        AdjustFeedOverride(delta);
        MarkMachinePanel();
    }
    InDeferredActions = false;
}

// No pause after the switch mode: SetLimitSwitchMode returns once the controller has answered
// after taking it.
void BeginLimitOverride(uint8_t mask) {
    SetLimitSwitchMode(4, mask);
    Machine().limitOverrideActive = true;
}

void EndLimitOverride() {
    Machine().limitOverrideActive = false;
    SetLimitSwitchMode(1, 0);
}

void SetFeedOverrideValue(int value) {
    Machine().feedOverride = value;
    MachineLogPrintf("Feed (%i)", value);
    MachineCommand c;
    c.type = CmdFeedOverride;
    c.rate = value;
    MachineCommand::Execute(c);
}

void AdjustFeedOverride(int delta) {
    SetFeedOverrideValue(Machine().feedOverride + delta);
}

void RequestFeedOverrideChange(int delta) {
    MachineState& m = Machine();
    if (!m.connected)
        return;
    if (m.runThreadOwnsLink) {
        FeedDeltaPending += delta;
        platform::WakeWaiters();
    } else {
        AdjustFeedOverride(delta);
    }
    SleepMs(50);
}

bool SetAuxOutput(int output, uint8_t value) {
    return SetAuxOutputs({output}, value);
}

bool SetAuxOutputs(std::initializer_list<int> outputs, uint8_t value) {
    int changed = 0;
    {
        LinkLockGuard g;
        uint8_t bytes[3];
        std::copy(Link().auxOutputs, Link().auxOutputs + 3, bytes);
        for (const int output : outputs) {
            // Output 1 is the first byte, output 4 the second and output 2 the third.
            const int index = output == 1 ? 0 : output == 4 ? 1 : output == 2 ? 2 : -1;
            if (index >= 0 && bytes[index] != value) {
                bytes[index] = value;
                ++changed;
            }
        }
        if (changed > 0)
            SetAuxOutputBytes(bytes[0], bytes[1], bytes[2]);
    }
    for (int i = 0; i < changed; ++i)
        SendAuxOutputs();
    return true;
}
