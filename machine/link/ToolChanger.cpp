/*
 * Moves the machine for tool changes and keeps the tool holder table, the status line and the
 * fault texts that go with them. Every checked move rests on MoveAndVerify, which compares the
 * position in steps afterwards and gives up on a stop request; the Z retract and the stack
 * measurement are built on it. Slot 0 of the table stands for the spindle and slots from 1 up for
 * the holders, while currentSlot links the tool in the spindle to its holder. Message boxes and
 * popups go through hooks.
 */
#include "machine/link/ToolChanger.h"

#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/MachineSpeeds.h"
#include "platform/Clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Guards the status text and operation together, so neither changes while the other is being
// replaced.
std::mutex StatusLock;
std::string StatusText;
int StatusOperation = 0;

double IrOffsetX = 0.188, IrOffsetY = -2.087;
std::atomic<bool> StackValid{false};
std::atomic<double> StackHeight{0.0};

bool SquarenessOn() {
    LinkLockGuard g;
    return Link().encoder.square.on;
}

// Rounds to the nearest step, with halves going up: at 10 steps per inch, 0.25 inch gives 3 and
// -0.25 gives -2.
int32_t Steps(double inch, int axis) {
    return int32_t(std::floor(inch * GetMotionSettings().resolution[axis] + 0.5));
}

int Box(const std::string& text, const std::string& caption, int buttons, int flags) {
    auto& box = GetToolChangerHooks().messageBox;
    // Without a hook the answer is 1, which RemoveToolAndMeasureStack takes as the confirmation.
    return box ? box(text, caption, buttons, flags) : 1;
}

} // namespace

// Each axis must match exactly, or within one step when squareness correction is on. An error of
// (1, 0, -1) passes only with the correction on.
bool PositionReached(int32_t dx, int32_t dy, int32_t dz, bool squarenessOn) {
    const int32_t tolerance = squarenessOn ? 1 : 0;
    return std::abs(dx) <= tolerance && std::abs(dy) <= tolerance && std::abs(dz) <= tolerance;
}

// Returns true without moving when the machine already stands at the target. Otherwise it moves,
// waits and compares; a stop request makes the result false even if the target was reached.
bool MoveAndVerify(int32_t x, int32_t y, int32_t z, int32_t rate, int settleMs) {
    if (IsStopRequested())
        return false;
    WaitMotionSettled(2500);
    MachinePosition p = GetMachinePosition();
    if (p.x == x && p.y == y && p.z == z)
        return true;
    MoveAbsolute(x, y, z, rate, false);
    if (IsStopRequested())
        return false;
    WaitMachineIdle();
    p = GetMachinePosition();
    // A mismatch may only mean that the axes have not settled, so the position is read again after
    // a wait, and only this second look allows the one-step tolerance. A settleMs of 0 or less
    // means 50 ms.
    if (p.x != x || p.y != y || p.z != z) {
        WaitMotionSettled(2500);
        platform::SleepMs(uint32_t(settleMs > 0 ? settleMs : 50));
        p = GetMachinePosition();
        if (!PositionReached(p.x - x, p.y - y, p.z - z, SquarenessOn()))
            return false;
    }
    return !IsStopRequested();
}

bool MoveAndVerifyWithRetry(int32_t x, int32_t y, int32_t z, int32_t rate, int settleMs) {
    if (MoveAndVerify(x, y, z, rate, settleMs))
        return true;
    // One more attempt, but none after a stop request.
    return !IsStopRequested() && MoveAndVerify(x, y, z, rate, settleMs);
}

// Raises Z to the known reference while X and Y stay where they are, asking for the reference once
// if it is unknown. The moves' own results do not decide the outcome: the final Z must equal the
// reference exactly.
bool RetractZToReference() {
    MachineState& m = Machine();
    if (!m.zReferenceKnown) {
        RequestZReference();
        if (!m.zReferenceKnown)
            return false;
    }
    const int32_t ref = m.zReferenceSteps;
    const int32_t rate = GetMotionParameters().zPlusFastRate;
    MachinePosition p = GetMachinePosition();
    if (!MoveAndVerify(p.x, p.y, ref, rate, 0) && !IsStopRequested())
        MoveAndVerify(p.x, p.y, ref, rate, 0);
    return GetMachinePosition().z == ref;
}

bool RetractZIgnoringStop() {
    MachineState& m = Machine();
    // An emergency stop is not set aside; only the ordinary stop request is.
    if (IsEmStop())
        return false;
    // MoveAndVerify refuses to move while a stop is requested, so the request is taken out for the
    // length of the retract.
    const bool saved = m.stopRequested.exchange(false);
    const bool result = RetractZToReference();
    // A stop asked for meanwhile stays; otherwise the one set aside comes back.
    if (!m.stopRequested)
        m.stopRequested = saved;
    return result;
}

void MoveYToToolChangeZone() {
    if (IsStopRequested())
        return;
    // Z goes up before Y travels. The position is read after that, so the Y move keeps the raised
    // Z.
    RetractZToReference();
    if (IsStopRequested())
        return;
    const MachinePosition p = GetMachinePosition();
    // A positive Y is left alone; from zero or below, Y goes to +0.1 inch.
    if (p.y > 0)
        return;
    MoveAbsolute(p.x, Steps(0.1, 1), p.z, GetMotionParameters().axisRate[0], false);
}

// ---- status line -------------------------------------------------------------------------------------

void SetToolChangeStatus(int operation, int holder) {
    static const struct {
        int code;
        const char* name;
    } names[] = {{AtcGetTool, "Get Tool"},           {AtcPlaceTool, "Place Tool"},
                 {AtcReturnTool, "Return Tool"},     {AtcCheckTool, "Check Tool"},
                 {AtcCheckSpindle, "Check Spindle"}, {AtcManualChange, "Manual Tool Change"},
                 {AtcGoHome, "Go to Home Position"}, {AtcCheckHolder, "Check Tool Holder"}};
    std::string text;
    int stored = operation;
    // A name is looked up only when the second byte of the operation is zero. The low byte is
    // ignored in the match but kept in the stored value. Get Tool with holder 3 gives "(Get Tool
    // TH03)"; an operation of 0 clears the text.
    if (operation != 0 && (operation & 0xFF00) == 0) {
        for (const auto& n : names)
            if ((operation & ~0xFF) == n.code) {
                char buffer[96];
                if (holder > 0)
                    std::snprintf(buffer, sizeof buffer, "(%s TH%02i)", n.name, holder);
                else
                    std::snprintf(buffer, sizeof buffer, "(%s)", n.name);
                text = buffer;
                // A return is stored as a place operation with the same low byte, so
                // ToolChangeOperation reports placing while the text says "Return Tool".
                if (n.code == AtcReturnTool)
                    stored = AtcPlaceTool | (operation & 0xFF);
            }
    }
    {
        std::lock_guard g(StatusLock);
        StatusText = text;
        StatusOperation = stored;
    }
    // Called after the lock is released, so a panel update can call ToolChangeStatusText, which
    // takes the same lock.
    MarkMachinePanel();
}

std::string ToolChangeStatusText() {
    std::lock_guard g(StatusLock);
    return StatusText;
}

int ToolChangeOperation() {
    std::lock_guard g(StatusLock);
    return StatusOperation;
}

// ---- faults ----------------------------------------------------------------------------------------

std::string ToolChangeFaultText(int code) {
    static const char* const texts[] = {"Low AIR pressure",
                                        "Empty tool holder",
                                        "Empty tool holder with ring inside",
                                        "Moving problem (Internal error)",
                                        "KX4938 problem (Internal error)",
                                        "AIR control problem ((Internal error)",
                                        "Tool holder check problem (Internal error)",
                                        "Tool holder not empty",
                                        "Empty tool holder with ring inside (check the holder)",
                                        "Tool holder not empty (check the holder)",
                                        "Tool holder is empty (check the holder)",
                                        "Empty tool holder with ring inside (check the holder)",
                                        "No tool detected in the collet",
                                        "Tool detected in the collet"};
    // Codes count from 1: code 4, which RemoveToolAndMeasureStack reports, is the moving problem.
    // Any other code gives an empty text.
    return code >= 1 && code <= 14 ? texts[code - 1] : "";
}

ToolChangerHooks& GetToolChangerHooks() {
    static ToolChangerHooks hooks;
    return hooks;
}

int ShowToolChangeFault(int code, const std::string& detail, int buttons, int flags) {
    // An unknown code shows no box and answers 7, so that result does not prove that the user was
    // asked.
    if (code < 1 || code > 14)
        return 7;
    return Box(ToolChangeFaultText(code) + "\r\n" + detail, "VkPNP -> Change Tool! (ATC)", buttons,
               flags | 0x80);
}

// The caller owns the flag and must reset it to be warned again. It is also set when the run
// thread owns the link and no box was shown.
void WarnLowAirPressure(int& warned) {
    if (warned)
        return;
    if (!Machine().runThreadOwnsLink)
        Box("Low AIR pressure", "VkPNP -> Warning (ATC)", 64, 128);
    warned = 1;
}

// ---- holder table ----------------------------------------------------------------------------------

AtcToolHolderTable& AtcTable() {
    static AtcToolHolderTable table;
    return table;
}

// Searches from the highest holder down, so with matches in 3 and 7 the answer is 7. The type must
// be equal and the size within a tolerance, using altSize when the type has that bit; matchName
// also demands the same variant and name. 0 means that nothing was found.
int FindSlotForTool(const AtcTool& tool, bool matchName) {
    AtcToolHolderTable& t = AtcTable();
    const int count = std::clamp(t.slotCount, 0, 24);
    for (int s = count; s >= 1; --s) {
        const AtcToolSlot& slot = t.toolSlots[size_t(s)];
        if (slot.state != AtcSlotHoldsTool || slot.toolType != tool.toolType)
            continue;
        const bool alt = (tool.toolType & AtcAltSizeBit) != 0;
        const bool size = alt ? std::fabs(slot.altSize - tool.altSize) <= 0.00005
                              : std::fabs(slot.size - tool.size) <= 0.0001;
        if (!size)
            continue;
        if (matchName && (slot.toolVariant != tool.toolVariant || slot.toolName != tool.toolName))
            continue;
        return s;
    }
    // With no match, the current holder is offered if it is empty. A nonzero result therefore does
    // not prove that the slot holds the tool; its state tells.
    if (t.currentSlot >= 1 && t.currentSlot <= t.slotCount && t.currentSlot <= 24 &&
        t.toolSlots[size_t(t.currentSlot)].state == AtcSlotEmpty)
        return t.currentSlot;
    return 0;
}

int FindSlotForToolAnyName(const AtcTool& tool) {
    const int named = FindSlotForTool(tool, true);
    // The name is dropped only when the first search returned 0, which includes its fallback to
    // the empty current holder.
    return named ? named : FindSlotForTool(tool, false);
}

bool IsSameTool(const AtcTool& a, const AtcTool& b, bool strict) {
    if (a.toolType != b.toolType)
        return false;
    // The types are equal at this point, so the bit of one tool decides for both which size is
    // compared.
    const bool alt = (a.toolType & AtcAltSizeBit) != 0;
    if (std::fabs(alt ? a.altSize - b.altSize : a.size - b.size) > 0.000021)
        return false;
    if (!strict)
        return false;
    for (int i = 0; i < 3; ++i)
        if (a.extra[i] != b.extra[i])
            return false;
    return a.toolVariant == b.toolVariant && a.toolName == b.toolName;
}

void ClearSlot(int slot) {
    // Slot 0, the spindle, may be cleared too. currentSlot is not touched here.
    if (slot < 0 || slot > 24)
        return;
    AtcTable().toolSlots[size_t(slot)] = AtcToolSlot{};
}

// State 0 empties the spindle and forgets the current holder. State 1 marks a tool in the spindle
// and, if no holder was known, sets currentSlot to -1: a tool of unknown origin. Other values do
// nothing.
void SetSpindleSlotState(int state) {
    AtcToolHolderTable& t = AtcTable();
    if (state == 0) {
        t.toolSlots[0].state = AtcSlotEmpty;
        if (t.currentSlot != 0) {
            t.currentSlot = 0;
            MarkMachinePanel();
        }
    } else if (state == 1) {
        t.toolSlots[0].state = AtcSlotHoldsTool;
        if (t.currentSlot == 0)
            t.currentSlot = -1;
    }
}

int CurrentSlotIfValid() {
    const AtcToolHolderTable& t = AtcTable();
    // Turns the unknown-origin mark -1, and any number beyond the table, into 0.
    return t.currentSlot >= 1 && t.currentSlot <= t.slotCount ? t.currentSlot : 0;
}

// Lays a straight line through the positions of holders 2 and 12, in inches. Holder 7 is half-way,
// at X 6.50585 and Y 2.80205; holder 1 is extrapolated to X 0.50507.
void AtcHolderPosition(int n, double& x, double& y) {
    constexpr double X2 = 1.5052, Y2 = 2.8044, X12 = 11.5065, Y12 = 2.7997;
    x = X2 + (X12 - X2) * (n - 2) / 10.0;
    y = Y2 + (Y12 - Y2) * (n - 2) / 10.0;
}

void AtcToolChangePoint(int n, double& x, double& y) {
    AtcHolderPosition(n, x, y);
    // With the initial offsets, holder 2 gives X 1.5052 - 0.188 = 1.3172 and Y 2.8044 - 4.0 +
    // 2.087 = 0.8914.
    x -= IrOffsetX;
    y = y - 4.0 - IrOffsetY;
}

void SetAtcIrOffsets(double x, double y) {
    // Zero means "keep the present value" for each axis on its own, so an offset of exactly zero
    // cannot be set here.
    if (x != 0)
        IrOffsetX = x;
    if (y != 0)
        IrOffsetY = y;
}

// Compares squared distances in steps, which needs no square root; a tie counts as nearer the last
// holder. An unusable slot count answers true.
bool IsNearerFirstHolder() {
    const AtcToolHolderTable& t = AtcTable();
    if (t.slotCount < 1 || t.slotCount > 24)
        return true;
    const MachinePosition p = GetMachinePosition();
    const auto distance = [&](int n) {
        double x = 0, y = 0;
        AtcHolderPosition(n, x, y);
        const double dx = p.x - double(Steps(x, 0)), dy = p.y - double(Steps(y - 4.0, 1));
        return dx * dx + dy * dy;
    };
    return distance(1) < distance(t.slotCount);
}

// ---- manual tool removal -------------------------------------------------------------------------

namespace {

// Z down onto the tool sensor with the Z- input armed; the sensor flag afterwards.
bool MeasureOnSensor() {
    MachineState& m = Machine();
    BeginLimitOverride(16);
    platform::SleepMs(100);
    if (m.zPlusSwitchKnown && m.zReferenceKnown) {
        const MachinePosition p = GetMachinePosition();
        MoveAndVerifyWithRetry(p.x, p.y, ToolSensorTargetZ(0), GetMotionParameters().toolSensorRate, 0);
    }
    // The flag decides, not the result of the move. It is read once with the override still on
    // and, if clear, again after the override has ended.
    bool flag = GetControllerFlagBit7();
    platform::SleepMs(100);
    EndLimitOverride();
    if (!flag && !IsStopRequested())
        flag = GetControllerFlagBit7();
    return flag;
}

} // namespace

// Measures on the sensor without the tool, returns to the starting X and Y and measures again
// there; the difference in Z gives the stack height. fault is set only by a failed X/Y move, so a
// false result with fault unchanged can be a stop, a refused prompt or a failed reference search.
bool RemoveToolAndMeasureStack(int& fault) {
    MachineState& m = Machine();
    const MachinePosition start = GetMachinePosition();
    // A stop request left from earlier would make every checked move below fail at once.
    m.stopRequested = false;
    m.zReferenceKnown = false;
    // The reference is found again at the Z+ switch: the retract below needs one.
    if (!FindLimitZPlus() || !RetractZToReference())
        return false;
    const int32_t backOff = GetMotionParameters().backOffRate;
    const auto moveTo = [&](double xInch, double yInch) {
        const MachinePosition p = GetMachinePosition();
        if (MoveAndVerifyWithRetry(Steps(xInch, 0), Steps(yInch, 1), p.z, backOff, 0))
            return true;
        if (!IsStopRequested())
            fault = 4;
        return false;
    };
    if (!moveTo(-1.0, 4.95))
        return false;
    if (Box("Please, remove the tool!\r\n\r\nConfirm to continue!", "VkPNP -> Warning", 65, 128) != 1)
        return false;
    if (!moveTo(-0.85, 8.445))
        return false;
    const bool sensed = MeasureOnSensor();
    if (IsStopRequested())
        return false;
    // Noted before the retract, which would lose the height at which the first descent ended.
    const int32_t notedZ = GetMachinePosition().z;
    RetractZToReference();
    {
        const MachinePosition p = GetMachinePosition();
        if (!MoveAndVerifyWithRetry(start.x, start.y, p.z, backOff, 0)) {
            if (!IsStopRequested())
                fault = 4;
            return false;
        }
    }
    platform::SleepMs(100);
    // Judged only now, with the machine back at its starting X and Y and Z raised.
    if (!sensed) {
        Box("Tool detected in the collet!", "VkPNP -> Fault!", 64, 128);
        return false;
    }
    MeasureOnSensor();
    platform::SleepMs(100);
    // If the first descent ended at -5000 and the second at -5100 with 1000 steps per inch, the
    // height is 0.15 - 0.1 = 0.05 inch, shown as 50.0 mil / 1.270 mm.
    const double height = 0.15 - double(notedZ - GetMachinePosition().z) / GetMotionSettings().resolution[2];
    // The height is stored before the valid mark, so a thread that sees the mark finds a measured
    // value.
    StackHeight = height;
    StackValid = true;
    char text[96];
    std::snprintf(text, sizeof text, "New stack height: %.1f mil / %.3f mm", height * 1000.0, height * 25.4);
    if (auto& popup = GetToolChangerHooks().popup)
        popup(13001, 4000, text);
    // The measured height stays stored even if this last retract fails.
    return RetractZToReference();
}

bool StackHeightValid() {
    return StackValid;
}

double StackHeightInch() {
    return StackHeight;
}

// ---- placeholders ----------------------------------------------------------------------------------

int AtcGetToolOperation() {
    return 0;
}
int AtcPlaceToolOperation() {
    return 0;
}
int AtcReturnToolOperation() {
    return 0;
}
int AtcCheckToolOperation() {
    return 0;
}
bool AtcQueryReady(int& flag) {
    flag = 1;
    return true;
}
// On a stop request the flag keeps the caller's value, so it must be initialised before the call.
bool AtcQueryIdle(int& flag) {
    if (!IsStopRequested())
        flag = 1;
    return true;
}
void AtcResetStatus(int& flag) {
    SetToolChangeStatus(0, -1);
    flag = 0;
}
