/*
 * Turns inches, degrees and feeds into machine steps and carries out the blocking moves that
 * pick-and-place work is built from. A move waits for the machine, reads the position, sends the
 * difference as a relative move, waits again and then reports whether a limit switch or the
 * emergency stop spoiled it. The switch noted in PnpRun.LimitSwitch is shared by these moves, so
 * one hit refuses further XY moves while the note stands. The nozzle holder table is laid out from
 * HolderGeometry, which has to be filled before the rebuild.
 */
#include "pnp/PnpMotion.h"

#include "base/Memory.h"
#include "machine/link/LimitSwitches.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "platform/Clock.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraConfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>

NozzleRunout JCPS;
NozzleHolderGeometry HolderGeometry;
NozzleHolder NozzleHolders[kNozzleHolderEntries];
int32_t NozzleHolderCount = 0;
int32_t NozzleHolderTableChanges = 0;

namespace {

bool ZHomedCache = false;

struct CameraPointMove {
    bool marked = false;
    int32_t x = 0, y = 0, z = 0;
} CameraPoint;

// Halves go towards plus infinity for both signs: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundHalfUp(double v) {
    return int32_t(std::floor(v + 0.5));
}

} // namespace

void ResetNozzleCalibration() {
    JCPS.valid = false;
}

bool IsNozzleCalibrated() {
    return JCPS.valid;
}

double ResolutionX() {
    return GetMotionSettings().resolution[0];
}
double ResolutionY() {
    return GetMotionSettings().resolution[1];
}
double ResolutionZ() {
    return GetMotionSettings().resolution[2];
}
void CameraPointOf(const MachinePosition& p, double& x, double& y) {
    x = (p.x + CameraOffsetStepsX) / ResolutionX();
    y = (p.y + CameraOffsetStepsY) / ResolutionY();
}

void GetCameraPositionInch(double& x, double& y) {
    CameraPointOf(GetMachinePosition(), x, y);
}

int32_t InchToStepsX(double inch) {
    return RoundHalfUp(inch * ResolutionX());
}
int32_t InchToStepsY(double inch) {
    return RoundHalfUp(inch * ResolutionY());
}
int32_t InchToStepsZ(double inch) {
    return RoundHalfUp(inch * ResolutionZ());
}

double GetPnpRotationSpeed() {
    // The A speed the speed set-up derived for the current speed mode, not the configured maximum.
    return 0.9 * GetMotionParameters().aSpeed;
}

// The feed is already in steps per minute, hence the resolution of 1.0; FeedToRate then only
// divides by 60, truncates and caps. 3600 degrees per minute are 256000 steps per minute, so 4266
// steps per second.
int32_t PnpRotationRate() {
    // Steps per minute first: 25600 / 360 has no exact double, and trunc would lose a step.
    return FeedToRate(GetPnpRotationSpeed() * kStepsPerTurnA / 360.0, 1.0);
}

int32_t MachineMaximumRate() {
    const MotionParameters p = GetMotionParameters();
    return std::max({p.axisRate[0], p.axisRate[1], p.axisRate[2], p.axisRate[3]});
}

int32_t MachineMaximumXYZRate() {
    const MotionParameters p = GetMotionParameters();
    return std::max({p.axisRate[0], p.axisRate[1], p.axisRate[2]});
}

// The wait comes first because a position read during motion would be out of date when it is
// written back. A = -100 becomes 25500, the same nozzle angle.
bool NormalizeAAxis() {
    WaitForMachine(20, false);
    const int32_t a = GetMachinePosition().a;
    const int32_t normal = NormalizedA(a);
    if (a != normal) {
        SetPositionA(normal);
        WaitForMachine(20, false);
    }
    return !IsEmStop();
}

// Polls only while one of the three runs is past step 0 and nothing is noted, so the first switch
// met is the one kept. An existing note is reported even when no run works.
bool RunMetLimitSwitch() {
    const bool running =
        PnpRun.FreeStyleRun.Step > 0 || PnpRun.SingleStepRun.Step > 0 || PnpRun.ReelRun.Step > 0;
    if (PnpRun.LimitSwitch.empty() && running)
        PnpRun.LimitSwitch = PolledLimitSwitches();
    return !PnpRun.LimitSwitch.empty();
}

bool MoveRelativeAndWait(int32_t dX, int32_t dY, int32_t dZ, int32_t dA, int32_t rate, int settleMs) {
    const bool xy = dX != 0 || dY != 0;
    // Only XY is refused; a pure Z or A move still goes through while a switch is noted.
    if (xy && !PnpRun.LimitSwitch.empty())
        return false;
    WaitForMachine(20, false);
    WaitServoInPosition();
    // With dX = 100, a first reading of 5000 and a second of 5003, 97 steps are sent and the head
    // still ends at 5100.
    const MachinePosition first = GetMachinePosition();
    WaitForMachine(20, false);
    const MachinePosition second = GetMachinePosition();
    // Aim from the first reading: whatever still moved between the two is taken off.
    dX -= second.x - first.x;
    dY -= second.y - first.y;
    dZ -= second.z - first.z;
    dA = WrapDeltaA(dA - (second.a - first.a));
    // A refused move (soft limit, a move already running, no link) must not pass for one made:
    // the callers lower the nozzle where this move should have brought it.
    bool moved = true;
    if (dX != 0 || dY != 0 || dZ != 0 || dA != 0)
        moved = MoveRelative(dX, dY, dZ, dA, rate, true) > 0;
    WaitForMachine(settleMs, false);
    // Stopped short by a switch, the head is not where the run goes on from.
    if (xy && RunMetLimitSwitch())
        return false;
    return moved && !IsEmStop();
}

// Takes absolute targets and works out the differences from one reading after the waits. Being at
// the target already sends nothing and counts as success unless the emergency stop is on. A is not
// turned the shortest way: from 0 to 25500 it goes 25500 steps forward.
bool MoveToAndWait(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int settleMs) {
    WaitForMachine(20, false);
    WaitServoInPosition();
    const MachinePosition p = GetMachinePosition();
    const int32_t dA = WrapDeltaA(a - p.a);
    const bool xy = x != p.x || y != p.y;
    if (xy && !PnpRun.LimitSwitch.empty())
        return false;
    bool moved = true;
    if (xy || z != p.z || dA != 0)
        moved = MoveRelative(x - p.x, y - p.y, z - p.z, dA, rate, true) > 0;
    WaitForMachine(settleMs, false);
    if (xy && RunMetLimitSwitch())
        return false;
    return moved && !IsEmStop();
}

bool WaitForPosition(int32_t x, int32_t y) {
    WaitForMachine(20, false);
    WaitServoInPosition();
    for (int attempt = 1; attempt <= 33; ++attempt) {
        const MachinePosition p = GetMachinePosition();
        if (std::abs(x - p.x) <= 5 && std::abs(y - p.y) <= 5)
            return true;
        // Tested after the position, so a head already within 5 steps counts as arrived even in an
        // emergency stop. The last attempt gives up here without another wait.
        if (IsEmStop() || IsStopRequested() || attempt == 33)
            return false;
        LogPrintf("WAIT FOR POSITION #%i\r\n", attempt);
        WaitForMachine(20, false);
        WaitServoInPosition();
    }
    return false;
}

bool WaitMachineSettled() {
    WaitForMachine(20, false);
    if (!WaitServoInPosition()) {
        DoEmStop(true);
        return false;
    }
    WaitForMachine(20, false);
    return true;
}

int32_t RadiansToStepsA(double radians) {
    return RoundHalfUp(radians * kStepsPerTurnA / (2 * M_PI));
}

// fmod keeps the sign of its dividend, so whole turns are added first: -90 becomes 45990, which
// leaves 270.
double Wrap360(double degrees) {
    return std::fmod(degrees + 46080.0, 360.0);
}

int32_t DegreesToStepsA(double degrees) {
    return RoundHalfUp(degrees * kStepsPerTurnA / 360);
}

// Wrapping comes before scaling, so -90 degrees becomes 270 and then 19200 steps, not -6400.
int32_t AngleTargetStepsA(double degrees) {
    return DegreesToStepsA(Wrap360(degrees));
}

// A strip up the desk has the angle pi/2 and gives 90 - 90 = 0; one along +X has the angle 0 and
// gives 90 degrees, 6400 steps.
int32_t PocketTargetStepsA(double stripAngle) {
    return AngleTargetStepsA(90 - stripAngle * 180 / M_PI);
}

int32_t GetCorrectedAPosition() {
    return GetMachinePosition().a + RadiansToStepsA(PnpRun.PendingRotation);
}

void ApplyPendingRotation() {
    if (PnpRun.PendingRotation == 0)
        return;
    const int32_t steps = RadiansToStepsA(PnpRun.PendingRotation);
    // Cleared before the move: the waits pump messages, and a call entered meanwhile would
    // otherwise turn the nozzle a second time.
    PnpRun.PendingRotation = 0;
    if (steps != 0) {
        MoveRelativeAndWait(0, 0, 0, steps, PnpRotationRate(), 20);
        WaitForMachine(20, false);
    }
}

// The static marks outlive a call because the wait can lead back in here; overrideMarked keeps
// each begun override matched by one end.
void RaiseZBeforeHoming() {
    static bool overrideMarked = false;
    static bool inJogStop = false;
    const uint8_t bits = GetActiveSwitchBits();
    // True when bit 0x40 is set and at least one of the five lowest bits is clear: 0x5E begins the
    // override, 0x5F and 0x1F do not.
    if ((bits & 0x5F) != 0x5F && (bits & 0x40)) {
        const bool already = overrideMarked;
        overrideMarked = true;
        if (!already)
            BeginLimitOverride(64);
    } else if (overrideMarked) {
        overrideMarked = false;
        EndLimitOverride();
    }
    platform::SleepMs(20);
    const double rz = ResolutionZ();
    // At 10000 steps per inch this is 30000 steps at 20000 steps per second.
    MoveRelative(0, 0, InchToStepsZ(3.0), 0, FeedToRate(120, rz), true);
    WaitForMachine(20, false);
    if (!inJogStop) {
        inJogStop = true;
        StopMotion();
        inJogStop = false;
    }
    if (overrideMarked) {
        overrideMarked = false;
        EndLimitOverride();
    }
}

void ForgetZHomed() {
    ZHomedCache = false;
}

bool IsZHomedCached() {
    return ZHomedCache;
}

bool MoveNozzleToCameraPoint() {
    if (!Pnp().cameraWindowOpen())
        return false;
    const MachinePosition p = GetMachinePosition();
    // Stored before the move, since ReturnFromCameraPoint goes back to these coordinates.
    CameraPoint = {true, p.x, p.y, p.z};
    MoveRelative(CameraOffsetStepsX, CameraOffsetStepsY, 0, 0, 0, true);
    return true;
}

void ReturnFromCameraPoint() {
    if (!CameraPoint.marked)
        return;
    const MachinePosition p = GetMachinePosition();
    // Z is restored ahead of XY, and the position is read again so that the XY difference starts
    // from where the head is by then.
    MoveRelative(0, 0, CameraPoint.z - p.z, 0, 0, true);
    const MachinePosition q = GetMachinePosition();
    MoveRelative(CameraPoint.x - q.x, CameraPoint.y - q.y, 0, 0, 0, true);
    CameraPoint.marked = false;
}

// ---- nozzle holders --------------------------------------------------------------------------------

NozzleHolderGeometry ParseNozzleHolderGeometry(std::span<const uint8_t> bytes) {
    NozzleHolderGeometry g;
    // A short block gives the default record, whose tag of 0 fails IsNozzleHolderGeometryValid.
    if (bytes.size() < 52)
        return g;
    const auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    const auto f32 = [&](size_t at) {
        const uint32_t bits = u32(at);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    g.count = int32_t(u32(0));
    // The order here is the block's layout: eleven floats at offsets 4 to 44, between the count at
    // 0 and the tag at 48. Moving an entry would read the wrong field.
    float* fields[] = {&g.x1,
                       &g.xn,
                       &g.y1,
                       &g.yn,
                       &g.placeDZ,
                       &g.pickDZ,
                       &g.irDX,
                       &g.irDY,
                       &g.spindleCheckX,
                       &g.spindleCheckY,
                       &g.spindleCheckDZ};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = f32(4 + 4 * i);
    g.tag = u32(48);
    return g;
}

// The limit of 32 keeps holder numbers inside the table, whose entry 0 is the spindle.
bool IsNozzleHolderGeometryValid() {
    return HolderGeometry.tag == kNozzleHolderTag && HolderGeometry.count >= 1 && HolderGeometry.count <= 32;
}

void RebuildNozzleHolderPositions() {
    const bool valid = IsNozzleHolderGeometryValid();
    const NozzleHolderGeometry& g = HolderGeometry;
    for (int k = 0; k < kNozzleHolderEntries; ++k) {
        NozzleHolder& h = NozzleHolders[k];
        // Every entry starts over, its state included; the spindle and entries beyond the count
        // stay at 0, 0.
        h = {0, 0, -1};
        if (!valid || k == 0 || k > g.count)
            continue;
        if (g.count == 1) {
            h.x = g.x1;
            h.y = g.y1;
        } else {
            // Even spacing from first to last: with five holders from x 1.0 to 3.0, holder 4 lies
            // at 1.0 + 3 * 2.0 / 4 = 2.5. A single holder is handled apart because steps would be
            // 0.
            const float steps = float(g.count - 1), i = float(k - 1);
            h.x = g.x1 + i * (g.xn - g.x1) / steps;
            h.y = g.y1 + i * (g.yn - g.y1) / steps;
        }
    }
    if (valid)
        NozzleHolderCount = g.count;
    // Counted for an invalid geometry too, as the entries were cleared all the same.
    ++NozzleHolderTableChanges;
    if (auto& post = GetLinkHooks().postMainMessage)
        post(UM_MAIN_COMMAND, 27, 0);
}
