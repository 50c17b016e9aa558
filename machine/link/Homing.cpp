/*
 * Finds the machine's limit switches and ties the position registers to them. LimitSearch is the
 * common engine: it drives towards a switch until the polled inputs show it, then creeps back
 * until it releases; the homing functions around it raise Z, back off and set the registers. Z
 * comes first, because X/Y homing looks for the Z+ switch when no Z reference is known. The
 * results live in the shared Machine() state, and inputs and positions are those of the last
 * status, so polls and idle waits must stay between a move and a decision. Functions that change
 * the limit switch mode must restore the normal one.
 */
#include "base/MessagePumps.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LimitSwitches.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/SetupBlock.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <string>

using platform::SleepMs;

namespace {

// Marks a length nobody has set. It is compared with ==, so the settings must carry exactly this
// value.
constexpr double UnsetLength = -1.23456e78;
constexpr double HomeOffsetInch = 0.07874; // 2 mm from the switch to the home position
// Bit positions in the controller's input byte, where a cleared bit means an active switch;
// ActiveInputs inverts it so that these masks can be tested directly.
constexpr uint8_t InputXMinus = 0x01, InputYMinus = 0x02, InputXPlus = 0x04, InputYPlus = 0x08,
                  InputZMinus = 0x10, InputZPlus = 0x40;

// Holds the homing counter (soft-limit zones off) for a scope.
struct HomingScope {
    // A counter instead of a flag, because scopes nest: FindLimitX holds one while FindLimitZPlus
    // and SetHomeZ0 open their own. Copying is deleted since a copy would count down twice.
    HomingScope() {
        ++Machine().homingCounter;
        MarkMachinePanel();
    }
    ~HomingScope() { --Machine().homingCounter; }
    HomingScope(const HomingScope&) = delete;
    HomingScope& operator=(const HomingScope&) = delete;
};

int32_t RoundSteps(double inch, double resolution) {
    // Rounds to the nearest step, with halves going up for negative values too: 78.74 gives 79,
    // -2.5 gives -2. The product must fit 32 bits.
    return int32_t(std::floor(inch * resolution + 0.5));
}

double Resolution(int axis) {
    return GetMotionSettings().resolution[axis];
}

// Switch inputs of the last status, 1 = active.
uint8_t ActiveInputs() {
    return uint8_t(~GetControllerStatus().inputs);
}

bool ReadyReleased() {
    return (ActiveInputs() & wire::ReadyInputMask) == 0;
}

// The switch a search towards (dX, dY, dZ) looks for.
uint8_t SearchedSwitches(int32_t dX, int32_t dY, int32_t dZ, bool useZSensor) {
    // A downward search has no switch of its own; it sees something only with useZSensor. Without
    // it the mask is 0 and the search can end only by distance or stop.
    uint8_t mask = 0;
    if (dX < 0)
        mask |= InputXMinus;
    if (dX > 0)
        mask |= InputXPlus;
    if (dY < 0)
        mask |= InputYMinus;
    if (dY > 0)
        mask |= InputYPlus;
    if (dZ > 0)
        mask |= InputZPlus;
    if (useZSensor)
        mask |= InputZMinus;
    return mask;
}

int32_t ReleaseStep(double fraction, double resolution) {
    // The clamp keeps a coarse axis moving and a fine one from jumping: 0.0002 inch at 1000 steps
    // per inch rounds to 0 and becomes 1, 0.0008 inch at 20000 is 16 and becomes 9.
    return std::clamp(RoundSteps(fraction, resolution), 1, 9);
}

void SyncAndPoll() {
    SyncAndPollStatus();
    PollMachineStatus();
}

void NormalSwitchMode() {
    SetLimitSwitchMode(1, 0);
}

void PrintSwitchPosition(const char* axis, int32_t steps, double resolution, bool measuring) {
    const double inch = steps / resolution;
    const char mark = measuring ? '*' : ' ';
    auto& h = GetMachineHooks();
    if (h.isDisplayMm && h.isDisplayMm())
        TtyPrintf("LS %s: %.3fmm/%.4f\" %c\r\n", axis, inch * 25.4, inch, mark);
    else if (resolution > 10000.1)
        TtyPrintf("LS %s: %.5f\" %c\r\n", axis, inch, mark);
    else
        TtyPrintf("LS %s: %.4f\" %c\r\n", axis, inch, mark);
}

// Without the hook the key counts as not held. During X/Y homing a held key means measuring: the
// switch position is printed and the register is left alone.
bool CtrlHeld() {
    auto& held = GetMachineHooks().isCtrlHeld;
    return held && held();
}

void ClearWorkOffset(int axis) {
    if (auto& clear = GetMachineHooks().clearWorkOffset)
        clear(axis);
}

// Moves the stored surface and Z+ switch positions by dz, then lets the hook do the same for its
// own references. FindLimitZ passes 0 just to run the hook.
void ShiftZReferences(int32_t dz) {
    MachineState& m = Machine();
    m.surfaceZSteps += dz;
    m.zPlusSwitchSteps += dz;
    if (auto& shift = GetMachineHooks().shiftZReferences)
        shift(dz);
}

bool SetRegister(int32_t value, uint8_t mask) {
    PollMachineStatus();
    const MachinePosition p = GetMachinePosition();
    // Axes outside the mask are filled with their polled position, so the command carries a
    // complete set of values. Mask bits 1, 2, 4 and 8 stand for X, Y, Z and A.
    MachineCommand c = MachineCommand::At(CmdSetPositions, mask == 1 ? value : p.x, mask == 2 ? value : p.y,
                                          mask == 4 ? value : p.z, mask == 8 ? value : p.a);
    c.mask = mask;
    MachineCommand::Execute(c);
    MachineCommand check;
    check.type = CmdNoOperation;
    // The result is that of the no-operation sent afterwards, not of the register command itself.
    return MachineCommand::Execute(check) != 0;
}

// One XY homing: search towards the minus switch, back off by the home offset, register 0 there.
bool FindLimitAxis(int axis) {
    MachineState& m = Machine();
    const char* name = axis == 0 ? "X" : "Y";
    const double res = Resolution(0); // the X/Y rates and distances count in X steps
    const MotionParameters p = GetMotionParameters();
    HomingScope scope;
    SettleAndPollStatus();
    // The raise to the safe height compares register values, which mean something only once Z has
    // been referenced; so the Z+ switch is searched before X or Y moves.
    if (!m.zReferenceKnown)
        FindLimitZPlusWithRetries();
    SettleAndPollStatus();
    RaiseZToSafeHeight(false);
    SettleAndPollStatus();
    const int32_t distance = -RoundSteps(30, res);
    const int32_t dX = axis == 0 ? distance : 0, dY = axis == 1 ? distance : 0;
    // Optional long move over the full distance at the fast rate, made before the search proper,
    // which then starts from wherever this move ended.
    if (GetMachineApiSettings().fastHome) {
        MoveOffLimitSwitches();
        MoveLinear(dX, dY, 0, p.xyFastRate, false, false);
        WaitMachineIdle();
    }
    MoveOffLimitSwitches();
    const bool found = LimitSearch(dX, dY, 0, p.xyFastRate, p.xySlowRate, false, false, false);
    bool measuring = false;
    if (found) {
        WaitMachineIdle();
        // Read once, right after the hit, so that the printed mark and the decision about the
        // register agree.
        measuring = CtrlHeld();
        ClearWorkOffset(axis);
        // Taken before the back-off; afterwards the position would no longer be that of the
        // switch.
        const MachinePosition at = GetMachinePosition();
        PrintSwitchPosition(name, axis == 0 ? at.x : at.y, Resolution(axis), measuring);
        SetLimitSwitchMode(4, 0);
        const int32_t offset = axis == 0 ? GetXHomeOffsetSteps() : GetYHomeOffsetSteps();
        MoveRelativeVerified(axis == 0 ? offset : 0, axis == 1 ? offset : 0, 0, p.backOffRate);
        WaitMachineIdle();
        NormalSwitchMode();
        WaitMachineIdle();
    }
    SettleAndPollStatus();
    bool registerSet = false;
    // Zero is set after the back-off, so it lies the home offset away from the switch and a move
    // to 0 does not touch it. When measuring, the register keeps its value and the homing still
    // counts as done.
    if (found && !measuring && !m.emStop)
        registerSet = axis == 0 ? SetPositionX(0) : SetPositionY(0);
    SettleAndPollStatus();
    return found && (registerSet || measuring || m.emStop);
}

// `set` takes the Z the register was given.
bool FixedZPlus(int32_t* set) {
    WaitMachineIdle();
    int32_t xs, ys, zs;
    double rx, ry, rz;
    GetMachineTravelSteps(xs, ys, zs, rx, ry, rz);
    // Without the set-up block the travel is not usable; *set stays untouched and the caller must
    // not read it.
    if (!IsSetupBlockLoaded())
        return false;
    rz = Resolution(2);
    double fixed;
    int32_t value = zs;
    // A configured reference replaces the travel as the Z value at the switch. It is stored
    // negative, hence fabs: -2.5 inch at 1000 steps per inch gives 2500. The cast truncates
    // instead of rounding.
    if (GetFixedZReference(fixed))
        value = int32_t(std::fabs(fixed) * rz);
    SetHomeZ0(value, false);
    TtyPrintf("Fixed Z+: %.5f !\r\n", value / rz);
    *set = value;
    return true;
}

// Repeats an absolute Z move until Z is reached (up to tries), as the Z positioning moves do.
bool MoveZTo(int32_t target, int32_t rate, int tries) {
    for (int i = 0; i < tries; ++i) {
        QueueSyncMarker(10);
        WaitMachineIdle();
        // X and Y are read again on each try, so the absolute move changes Z alone. An emergency
        // stop ends the tries, and the result tells whether Z really arrived.
        const MachinePosition p = GetMachinePosition();
        MoveLinear(p.x, p.y, target, rate, false, true);
        WaitMachineIdle();
        if (GetMachinePosition().z == target || IsEmStop())
            break;
        SleepMs(10);
    }
    return GetMachinePosition().z == target;
}

} // namespace

// ---- Z references and settings -------------------------------------------------------------------

void InvalidateZReference() {
    Machine().zReferenceKnown = false;
}

int RequestZReference() {
    return 0;
}

int32_t GetXHomeOffsetSteps() {
    return RoundSteps(HomeOffsetInch, Resolution(0));
}

int32_t GetYHomeOffsetSteps() {
    return RoundSteps(HomeOffsetInch, Resolution(1));
}

int32_t GetZHomeOffsetSteps() {
    // Z has no fixed offset; FindLimitZPlus lowers it by zClearanceSteps instead.
    return 0;
}

double GetZClearanceHeight() {
    const double h = GetMotionSettings().zClearanceInch;
    // Accepts either sign: -0.5 gives 0.5 and 0.3 stays 0.3, while 0, -0.01 and the unset mark
    // give the default 0.6. The unset mark needs its own test because it also lies below -0.02.
    return h != UnsetLength && h <= -0.02 ? -h : (h > 0 ? h : 0.6);
}

namespace {

// Only heights of -0.02 or lower count as set; the unset mark is lower still and is refused
// explicitly. On false, inch keeps its old value.
bool SetHeight(double v, double& inch) {
    if (v == UnsetLength || v > -0.02)
        return false;
    inch = v;
    return true;
}

} // namespace

bool GetFixedZReference(double& inch) {
    return SetHeight(GetMachineApiSettings().fixedZReferenceInch, inch);
}

bool GetCameraFocusHeight(double& inch) {
    return SetHeight(GetMachineApiSettings().cameraFocusHeightInch, inch);
}

bool GetSecondFocusHeight(double& inch) {
    return SetHeight(GetMachineApiSettings().secondFocusHeightInch, inch);
}

int32_t ToolSensorTargetZ(double offsetInch) {
    int32_t xs, ys, zs;
    double rx, ry, rz;
    GetMachineTravelSteps(xs, ys, zs, rx, ry, rz);
    // 0 means that no target can be computed, so callers check the reference before they use the
    // result, as FindLimitZ does.
    if (!IsSetupBlockLoaded() || !Machine().zReferenceKnown)
        return 0;
    rz = Resolution(2);
    // At 2000 steps per inch, with clearance 1000, reference 4000, offset 0 and a travel of 8000,
    // this gives 1000 + 4000 + 35 - 8000 = -2965.
    return GetMotionParameters().zClearanceSteps + Machine().zReferenceSteps + RoundSteps(0.0175, rz) +
           RoundSteps(offsetInch, rz) - zs;
}

// ---- position registers --------------------------------------------------------------------------

bool SetPositionX(int32_t x) {
    HomingScope scope;
    const bool r = SetRegister(x, 1);
    // The servo is enabled whether or not the register was accepted; r reports only the register.
    EnableServoX();
    return r;
}

bool SetPositionY(int32_t y) {
    HomingScope scope;
    const bool r = SetRegister(y, 2);
    EnableServoY();
    return r;
}

bool SetPositionA(int32_t a) {
    HomingScope scope;
    return SetRegister(a, 8);
}

bool SetHomeZ0(int32_t z, bool invalidate) {
    HomingScope scope;
    const int32_t cur = GetMachinePosition().z;
    MachineDebugf("SetHomeZ0 dZ = %i (%i - %i)\n", cur - z, cur, z);
    PollMachineStatus();
    // FixedZPlus passes false, because FindLimitZPlus stores a fresh reference itself once Z has
    // been lowered.
    if (invalidate)
        InvalidateZReference();
    const bool r = SetRegister(z, 4);
    PollMachineStatus();
    return r;
}

bool PosXYZ(int32_t x, int32_t y, int32_t z) {
    HomingScope scope;
    PollMachineStatus();
    InvalidateZReference();
    MachineCommand c = MachineCommand::At(CmdSetPositions, x, y, z, 0);
    // Sets X, Y and Z in one command; the 0 given for A is masked out. The Z reference was dropped
    // above, since it belongs to the old register value.
    c.mask = 7;
    const int32_t r = MachineCommand::Execute(c);
    MachineLogPrintf("PosXYZ Ack = %i", r);
    PollMachineStatus();
    return r != 0;
}

// ---- the search engine ---------------------------------------------------------------------------

bool LimitSearch(int32_t dX, int32_t dY, int32_t dZ, int32_t fastRate, int32_t slowRate, bool useZSensor,
                 bool abortOnStop, bool singleMove) {
    // Works in two phases: approach until a searched switch answers, then small steps the other
    // way until it releases. True means the switch was touched and is free again, with the machine
    // standing just off its edge. slowRate is used only in the upward search.
    MachineState& m = Machine();
    if (m.emStop)
        return false;
    QueueCommandCode(3);
    SettleAndPollStatus();
    // The search looks at the switch in its own direction; another switch the machine stands on
    // (a corner) does not end it.
    const uint8_t searched = SearchedSwitches(dX, dY, dZ, useZSensor);
    // Reads the last status, so each call needs a poll after the move before it.
    const auto released = [&] { return (ActiveInputs() & searched) == 0; };
    // The approach goes at most the search distance: a switch that never answers ends the search
    // there instead of driving on.
    const MachinePosition start = GetMachinePosition();
    // The largest distance on a single axis since the start, widened to 64 bits so that the
    // difference of two positions cannot overflow.
    const auto travelled = [&] {
        const MachinePosition p = GetMachinePosition();
        return std::max({std::llabs(int64_t(p.x) - start.x), std::llabs(int64_t(p.y) - start.y),
                         std::llabs(int64_t(p.z) - start.z)});
    };
    const int64_t searchDistance = std::max({std::llabs(dX), std::llabs(dY), std::llabs(dZ)});
    // If the machine already stands on the searched switch, the approach is skipped and only the
    // release phase runs. A move that ended early without touching is issued again.
    while (released()) {
        if (travelled() >= searchDistance)
            return false;
        // A stop asked for while the search got ready (its waits pump the window) ends it too.
        if (abortOnStop && IsStopRequested())
            return false;
        MoveLinear(dX, dY, dZ, fastRate, abortOnStop, false);
        PollMachineStatus();
        if (!released())
            break;
        RunDeferredMachineActions(3);
        PollMachineStatus();
        if (m.emStop || (abortOnStop && IsStopRequested()))
            return false;
        if (singleMove)
            return false; // the one move ended without touching
    }
    if (!IsLinkIdle())
        SyncAndPoll();
    // Direction of the release steps, opposite to the search; an axis that was not searched stays
    // at 0.
    const int sx = dX > 0 ? -1 : dX < 0 ? 1 : 0, sy = dY > 0 ? -1 : dY < 0 ? 1 : 0;
    const int sz = dZ > 0 ? -1 : dZ < 0 ? 1 : 0;
    const int32_t stepX = ReleaseStep(0.0002, Resolution(0)), stepY = ReleaseStep(0.0002, Resolution(1));
    const int32_t stepZ = ReleaseStep(dZ > 0 ? 0.0004 : 0.0008, Resolution(2));
    const uint32_t startMs = platform::SystemTickMs();
    // The upward search finds the edge a second time: down in steps of four until the switch
    // releases, then up in single steps at the slow rate until it answers. At 10000 steps per inch
    // stepZ is 4, so each step down is 16 and the 751 tries cover about 1.2 inches.
    if (dZ > 0) {
        SetLimitSwitchMode(4, 0);
        SleepMs(2);
        for (int i = 0; i < 751 && !released(); ++i) {
            MoveLinear(0, 0, -4 * stepZ, fastRate, false, false);
            SleepMs(5);
            SyncAndPoll();
            if (m.emStop)
                return false;
        }
        SleepMs(10);
        for (int i = 0; i < 101 && released(); ++i) {
            MoveLinear(0, 0, stepZ, slowRate, false, false);
            SleepMs(5);
            SyncAndPoll();
        }
        NormalSwitchMode();
        m.limitOverrideActive = false;
        if (m.emStop)
            return false;
        SleepMs(20);
    }
    if (useZSensor)
        SetLimitSwitchMode(4, InputZPlus);
    // The loop count bounds the release, so a switch that stays active ends in false below instead
    // of an endless creep.
    for (int i = 0; i < 1001 && !released(); ++i) {
        MoveLinear(sx * stepX, sy * stepY, sz * stepZ, fastRate, false, false);
        SyncAndPoll();
        if (m.emStop)
            return false;
    }
    if (useZSensor)
        NormalSwitchMode();
    PollMachineStatus();
    MachineDebugf("HardHome=%i ms\n", int(platform::SystemTickMs() - startMs));
    SettleAndPollStatus();
    return released();
}

// ---- homing --------------------------------------------------------------------------------------

bool FindLimitX() {
    return FindLimitAxis(0);
}

bool FindLimitY() {
    return FindLimitAxis(1);
}

bool FindLimitsXY() {
    bool squareness;
    {
        LinkLockGuard g;
        squareness = Link().encoder.square.on;
    }
    if (squareness) {
        const bool y = FindLimitY();
        // The second search stands on the left of && so that it runs even when the first one
        // failed. The flag decides only the order: Y before X when it is on. The link lock is
        // already released here, as homing takes long.
        return FindLimitX() && y;
    }
    const bool x = FindLimitX();
    return FindLimitY() && x;
}

bool FindLimitZPlus(bool abortOnStop) {
    MachineState& m = Machine();
    HomingScope scope;
    // Kept because the reference is overwritten below, while the shift needs the difference
    // between old and new.
    const int32_t oldReference = m.zReferenceSteps;
    const bool hadReference = m.zReferenceKnown;
    m.zPlusFound = false;
    m.limitOverrideActive = true;
    SleepMs(10);
    const MotionParameters p = GetMotionParameters();
    // Searches at most 5 inches upwards.
    const bool found = LimitSearch(0, 0, RoundSteps(5, Resolution(2)), p.zPlusFastRate, p.zSlowRate, false,
                                   abortOnStop, false);
    m.zPlusFound = found;
    SleepMs(10);
    NormalSwitchMode();
    if (!found)
        return false;
    WaitMachineIdle();
    SleepMs(10);
    int32_t atSwitch = 0;
    if (!FixedZPlus(&atSwitch))
        return false;
    ClearWorkOffset(2);
    // The register's new value: the status readout may not have caught up with it yet, and a stale
    // Z here put the upper Z limit (focus scan, nozzle changer) below the whole working range.
    m.zPlusSwitchSteps = atSwitch;
    m.zPlusSwitchKnown = true;
    const double inch = atSwitch / Resolution(2);
    auto& mm = GetMachineHooks().isDisplayMm;
    if (mm && mm())
        TtyPrintf("LS Z+: %.3fmm/%.4f\"\r\n", inch * 25.4, inch);
    else
        TtyPrintf("LS Z+: %.5f\"\r\n", inch);
    const bool lowered = LowerZBy(p.zClearanceSteps);
    SetLimitSwitchMode(4, 0);
    SleepMs(10);
    NormalSwitchMode();
    SleepMs(10);
    // The reference is the height after lowering by the clearance, not that of the switch.
    m.zReferenceSteps = GetMachinePosition().z;
    m.zReferenceKnown = true;
    if (hadReference) {
        // Everything measured against the old reference moves along: 3500 before and 3520 now adds
        // 20 steps to the surface. The shift also moves zPlusSwitchSteps, which already holds the
        // new register value, so it is put back afterwards.
        ShiftZReferences(m.zReferenceSteps - oldReference);
        m.zPlusSwitchSteps = atSwitch;
    }
    if (lowered)
        m.zPlusFound = true;
    return lowered;
}

bool FindLimitZPlusWithRetries() {
    // Up to three searches; the sync marker and the wait let queued moves finish before each one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QueueSyncMarker(10);
        WaitMachineIdle();
        if (FindLimitZPlus())
            return true;
        SleepMs(20);
    }
    return false;
}

bool LowerZBy(int32_t steps) {
    WaitMachineIdle();
    PollMachineStatus();
    WaitMachineIdle();
    // The move starts near the Z+ switch, so it runs in the override mode; the normal mode returns
    // even when the target was missed.
    SetLimitSwitchMode(4, 0);
    const int32_t target = GetMachinePosition().z - steps;
    SleepMs(20);
    const int32_t rate = int32_t(std::min(Resolution(2) * 4, double(wire::MaxRate)));
    const bool reached = MoveZTo(target, rate, 20);
    NormalSwitchMode();
    return reached;
}

bool RaiseZTo(int32_t target) {
    WaitMachineIdle();
    PollMachineStatus();
    // Never lowers Z. False therefore means either already high enough or not reached, which a
    // caller cannot tell apart.
    if (GetMachinePosition().z >= target)
        return false;
    return MoveZTo(target, GetMotionParameters().backOffRate, 20);
}

bool RaiseZToSafeHeight(bool force) {
    WaitMachineIdle();
    PollMachineStatus();
    const MotionParameters p = GetMotionParameters();
    // With force the move is made even from above, which lowers Z to the safe height.
    if (GetMachinePosition().z >= p.zSafeHeightSteps && !force)
        return false;
    return MoveZTo(p.zSafeHeightSteps, p.backOffRate, 20);
}

bool MoveZToReference() {
    MachineState& m = Machine();
    WaitMachineIdle();
    PollMachineStatus();
    if (!m.zReferenceKnown)
        FindLimitZPlusWithRetries();
    return MoveZTo(m.zReferenceSteps, GetMotionParameters().backOffRate, 210);
}

bool FindLimitZ(bool abortOnStop) {
    MachineState& m = Machine();
    // Refuses to start while an input of the ready mask is active.
    if (!ReadyReleased())
        return false;
    HomingScope scope;
    SettleAndPollStatus();
    m.limitOverrideActive = true;
    SetLimitSwitchMode(4, InputZMinus);
    SleepMs(1);
    const MotionParameters p = GetMotionParameters();
    int32_t distance = -RoundSteps(5, Resolution(2));
    // With a known reference and a tool length sensor, the descent ends at the sensor's target
    // height instead of 5 inches down: target -2965 from Z 1000 makes the distance -3965.
    if (m.zReferenceKnown && HasToolLengthSensor())
        distance = ToolSensorTargetZ(0) - GetMachinePosition().z;
    // The last argument allows one move only: if the sensor has not answered by its end, the
    // search fails instead of pressing on.
    const bool found = LimitSearch(0, 0, distance, p.zFastRate, p.zSlowRate, true, abortOnStop, true);
    m.limitOverrideActive = false;
    NormalSwitchMode();
    SleepMs(10);
    NormalSwitchMode();
    if (found) {
        WaitMachineIdle();
        const bool measuring = CtrlHeld();
        ClearWorkOffset(2);
        PrintSwitchPosition("Z", GetMachinePosition().z, Resolution(2), measuring);
        m.surfaceZSteps = GetMachinePosition().z;
        // Runs the hook with no shift; the surface is then read again in case the hook changed it.
        ShiftZReferences(0);
        m.surfaceZSteps = GetMachinePosition().z;
        SetLimitSwitchMode(4, 0);
        SleepMs(10);
        if (auto& retract = GetMachineHooks().retractZIgnoringStop)
            retract();
        SleepMs(10);
        NormalSwitchMode();
        m.limitOverrideActive = false;
    }
    SettleAndPollStatus();
    return found;
}

bool HomeZ(bool abortOnStop) {
    auto& h = GetMachineHooks();
    // The offset move is made only in machine mode 0 and with the hook present; the flag is kept
    // so that the move back matches the move out.
    const bool camera = h.machineModeWord && h.machineModeWord() == 0 && h.cameraOffsetMove;
    if (camera)
        h.cameraOffsetMove(true);
    const int32_t oldZ = GetMachinePosition().z;
    const bool found = FindLimitZ(abortOnStop);
    // The retract can leave Z above its starting height; Z then returns to where it was, with X
    // and Y as they are now.
    if (GetMachinePosition().z > oldZ) {
        QueueSyncMarker(10);
        WaitMachineIdle();
        const MachinePosition p = GetMachinePosition();
        MoveLinear(p.x, p.y, oldZ, GetMotionParameters().axisRate[2], false, true);
    }
    if (camera)
        h.cameraOffsetMove(false);
    return found;
}

// ---- freeing the machine from its switches -------------------------------------------------------

bool MoveOffLimitSwitches() {
    MachineState& m = Machine();
    // State 16 is the one this function treats as free of the switches; the tests below wait for
    // it too.
    if (GetMachineReadyState() == 16)
        return true;
    SetLimitSwitchMode(4, 0);
    m.limitOverrideActive = true;
    const MachinePosition pos = GetMachinePosition();
    const double rx = Resolution(0), ry = Resolution(1);
    const int32_t hx = -(GetXHomeOffsetSteps() / 4), hy = -(GetYHomeOffsetSteps() / 4);
    const LinkConfig desk = GetLinkConfig();
    const double halfX = desk.deskWidthInch * rx / 2, halfY = desk.deskHeightInch * ry / 2;
    int d;
    // First guess of the way out, from the position alone: past zero in both axes go minus in
    // both, beyond the minus side go plus. The index refers to stepX and stepY below. The active
    // switches override the guess when they give a known pattern.
    if (pos.x > 0 && pos.y > 0)
        d = 5;
    else if (pos.x < hx)
        d = pos.y < hy ? 4 : (pos.y > halfY ? 7 : 0);
    else if (pos.y < hy)
        d = pos.x > halfX ? 6 : 2;
    else
        d = (pos.x < 0 && pos.y < 0) ? 4 : 0;
    const uint8_t active = ActiveInputs();
    // Packs the four switches into a key; the Y+ bit is inverted, so 8 means not active. X- alone
    // is 1 + 8 = 9, which selects direction 0 (+X); X+ with Y+ is 4, which selects 5 (-X, -Y). No
    // switch at all gives 8, which is not listed, and the guess stays.
    const int k = ((active & InputXMinus) ? 1 : 0) + ((active & InputYMinus) ? 2 : 0) +
                  ((active & InputXPlus) ? 4 : 0) + ((active & InputYPlus) ? 0 : 8);
    static constexpr int keys[] = {0, 1, 2, 4, 9, 10, 11, 12, 13, 14};
    static constexpr int dirs[] = {3, 7, 2, 5, 0, 2, 4, 1, 0, 6};
    for (size_t i = 0; i < std::size(keys); ++i)
        if (keys[i] == k)
            d = dirs[i];
    static constexpr int stepX[] = {1, -1, 0, 0, 1, -1, -1, 1};
    static constexpr int stepY[] = {0, 0, 1, -1, 1, -1, 1, -1};
    const int32_t slowRate = GetMotionParameters().xySlowRate;
    // When the run thread owns the link, its deferred actions are run instead of pumping a window
    // message.
    const auto pump = [&] {
        PollMachineStatus();
        if (m.runThreadOwnsLink)
            RunDeferredMachineActions(3);
        else
            PumpOneMessage();
    };
    bool freed = GetMachineReadyState() == 16;
    for (int round = 1; round <= 3 && !freed && !m.emStop; ++round) {
        // Round 1 pushes 0.3 inch at a time. The test below keeps three pushes within one inch:
        // 900 steps pass at 1000 steps per inch, while the 1800 of round 2 end the loop.
        const int32_t step = int32_t(std::pow(2.0, round) * 0.15 * rx);
        if (3 * step > rx)
            break;
        // An active Z+ switch is left first, with up to three steps down, before X and Y are
        // tried.
        if (ActiveInputs() & InputZPlus)
            for (int i = 0; i < 3 && (ActiveInputs() & InputZPlus) && !m.emStop; ++i) {
                MoveLinear(0, 0, -step, slowRate, false, false);
                pump();
            }
        freed = GetMachineReadyState() == 16;
        for (int n = 0; n < 8 && !freed && !m.emStop; ++n) {
            // Tries all eight directions, beginning with the best guess and wrapping around.
            const int dir = (d + n) % 8;
            for (int i = 0; i < 3; ++i) {
                MoveLinear(stepX[dir] * step, stepY[dir] * step, 0, slowRate, false, false);
                pump();
                if (GetMachineReadyState() == 16 || m.emStop)
                    break;
            }
            freed = GetMachineReadyState() == 16;
            // Undoes the three pushes, so the next direction starts from the same place.
            if (!freed && !m.emStop)
                MoveLinear(-stepX[dir] * 3 * step, -stepY[dir] * 3 * step, 0, slowRate, false, false);
        }
    }
    NormalSwitchMode();
    m.limitOverrideActive = false;
    PollMachineStatus();
    return GetMachineReadyState() == 16;
}

// Only finds the switch: unlike X/Y homing it makes no back-off to the home offset and sets no
// register.
bool FindLimitAt(int32_t dX, int32_t dY) {
    HomingScope scope;
    QueueCommandCode(3);
    MoveOffLimitSwitches();
    QueueCommandCode(3);
    const MotionParameters p = GetMotionParameters();
    return LimitSearch(dX, dY, 0, p.xyFastRate, p.xySlowRate, false, false, false);
}

namespace {
// The result of the raise is ignored, because it is also false when Z is already high enough.
bool FindLimitDirection(bool raiseZ, int32_t dX, int32_t dY) {
    if (raiseZ)
        RaiseZToSafeHeight(false);
    return FindLimitAt(dX, dY);
}
} // namespace

bool FindLimitXMinus(bool raiseZ) {
    return FindLimitDirection(raiseZ, -RoundSteps(20, Resolution(0)), 0);
}

bool FindLimitXPlus(bool raiseZ) {
    return FindLimitDirection(raiseZ, RoundSteps(20, Resolution(0)), 0);
}

bool FindLimitYMinus(bool raiseZ) {
    return FindLimitDirection(raiseZ, 0, -RoundSteps(20, Resolution(1)));
}

bool FindLimitYPlus(bool raiseZ) {
    return FindLimitDirection(raiseZ, 0, RoundSteps(20, Resolution(1)));
}

// ---- reports -------------------------------------------------------------------------------------

uint8_t GetActiveSwitchBits() {
    return ActiveInputs();
}

namespace {
std::string FormatActiveSwitches(uint8_t inputs) {
    std::string list;
    const auto add = [&](uint8_t bit, const char* text) {
        // Takes the raw input byte, where a cleared bit is an active switch.
        if (!(inputs & bit))
            list += text;
    };
    add(InputXMinus, "X- ");
    add(InputXPlus, "X+ ");
    add(InputYMinus, "Y- ");
    add(InputYPlus, "Y+ ");
    add(InputZMinus, "Z- ");
    add(InputZPlus, "Z+ ");
    return list;
}

bool ProgramRunning() {
    auto& running = GetLinkHooks().isProgramRunning;
    return running && running();
}
} // namespace

uint8_t ReportLimitInputs() {
    if (IsControllerOffline())
        return 15;
    // Taken before a possible stop, so the caller gets the state that led to it.
    const uint8_t ready = GetMachineReadyState();
    const uint8_t inputs = GetControllerStatus().inputs;
    const bool active = (inputs & wire::ReadyInputMask) != wire::ReadyInputMask;
    if (active)
        MachineDebugf("inputs=%X\r\n", inputs);
    const bool running = ProgramRunning();
    // The stop comes only while a program runs, with the check enabled and no stop already in
    // force; otherwise the state is just returned.
    if (!running || !active || !GetMachineApiSettings().checkLimitSwitches || IsEmStop())
        return ready;
    TtyPrintf(" EmStop (%s%s%s)!\n", "", " LS: ", FormatActiveSwitches(inputs).c_str());
    DoEmStop(true);
    return ready;
}

std::string TrippedLimitSwitches() {
    // The Z- input is the nozzle's contact sensor, not a limit.
    std::string list = FormatActiveSwitches(uint8_t(GetControllerStatus().inputs | ~wire::ReadyInputMask));
    while (!list.empty() && list.back() == ' ')
        list.pop_back();
    return list;
}

std::string PolledLimitSwitches() {
    // When the run thread owns the link, this caller does not poll and reports from the last
    // status.
    if (!Machine().runThreadOwnsLink)
        PollMachineStatus();
    return TrippedLimitSwitches();
}

void EmStopWithReport() {
    if (IsControllerOffline())
        return;
    // The text is printed only for the first stop, but DoEmStop runs each time the controller is
    // online.
    if (!IsEmStop()) {
        const uint8_t inputs = GetControllerStatus().inputs;
        if ((inputs & wire::ReadyInputMask) != wire::ReadyInputMask)
            TtyPrintf("\n EmStop (%s%s%s)!\n", "", " LS: ", FormatActiveSwitches(inputs).c_str());
        else
            TtyPrintf("\n EmStop (%s%s%s)!\n", "", "", "");
    }
    DoEmStop(true);
}

void EmStopAxisReport(int axis, uint8_t flags, uint8_t extra) {
    DoEmStop(true);
    std::string text;
    // Axes 0 to 2 are X, Y and Z, 3 is A, 4 is B; a negative axis would read before the string.
    // Axis 3 with flags 0x04 and extra 0x01 gives "A;R-Servo;Ia;". The stop was issued first, so
    // building the text cannot delay it.
    text += char(axis <= 2 ? "XYZ"[axis] : 'A' + (axis - 3));
    text += ";";
    if (extra & 0x01)
        text += "R-Servo;";
    if (flags & 0x20)
        text += "Servo;";
    if (flags & 0x04)
        text += "Ia;";
    if (flags & 0x08)
        text += "Ib;";
    TtyPrintf(" EmStop ( %s )!\n", text.c_str());
}
