/*
 * Keeps the shared state of the pick-and-place runs and decides whether a run may start, how its
 * end is worded and how speeds and delays scale. CheckPnpStart and PnpChecklist judge the same
 * readiness record: the first answers with one obstacle, the second gathers those that apply, and
 * the text functions number them. Machine operations are counted, so each BeginMachineOperation
 * needs its EndMachineOperation before the machine counts as idle.
 */
#include "pnp/PnpRunState.h"
#include "pnp/PnpChecklistGroups.h"

#include "base/Language.h"

#include <cmath>
#include <string>
#include <string_view>

PnpRunState PnpRun;
int32_t PnpMode = -1;
bool DirectMode = false;
bool CalibrationRunning = false;
bool TwoStageDescent = false;
int32_t PnpControlRefreshRequests = 0;
PnpMotionParameters PnpMotion;
int32_t SpeedLevel = 2;

namespace {

int32_t MachineOperations = 0;

// SpeedLevel is a plain global, so it is clamped at each use: 0 counts as 1 and 7 as 3.
int32_t Level() {
    return SpeedLevel < 1 ? 1 : SpeedLevel > 3 ? 3 : SpeedLevel;
}

// One checklist line with its running number. The text may come from a user's table, so it is
// never used as a format: its "%i" is replaced.
void AddLine(std::string& text, int32_t& n, const PnpChecklistItem& item) {
    std::string line = TranslateText(item.id, item.english);
    // n holds the lines already written, so the number shown is n + 1. A text without the mark is
    // added as it is and still uses up a number.
    const size_t at = line.find("%i");
    if (at != std::string::npos)
        line.replace(at, 2, std::to_string(n + 1));
    ++n;
    if (!text.empty())
        text += "\r\n";
    text += line;
}

bool IsMachineStop(RunEndCause c) {
    return c == RunEndCause::EmergencyStop || c == RunEndCause::LimitSwitch;
}

} // namespace

// The first cause stays, except that a machine stop replaces one that is not: Stopped and then
// EmergencyStop ends as EmergencyStop, while the reverse order changes nothing. Between two
// machine stops the earlier one is kept.
void RunEnd::Note(RunEndCause c, std::string text) {
    if (cause != RunEndCause::None && !(IsMachineStop(c) && !IsMachineStop(cause)))
        return;
    cause = c;
    detail = std::move(text);
}

// An end with no cause noted reads as done. A fault names the place in front of its detail; the
// stops name it at the end, as in "stopped by the limit switch X at R1".
std::string RunEndText(const RunEnd& end) {
    std::string text;
    switch (end.cause) {
    case RunEndCause::None:
    case RunEndCause::Done:
        return "done";
    case RunEndCause::Stopped:
        text = "stopped by " + end.detail;
        break;
    case RunEndCause::EmergencyStop:
        text = "stopped by EMERGENCY STOP";
        break;
    case RunEndCause::LimitSwitch:
        text = "stopped by the limit switch " + end.detail;
        break;
    case RunEndCause::Fault:
        return end.at.empty() ? end.detail : "ended at " + end.at + ": " + end.detail;
    }
    if (!end.at.empty())
        text += " at " + end.at;
    return text;
}

// A counter rather than a flag, so operations can nest.
void BeginMachineOperation() {
    ++MachineOperations;
    ++PnpControlRefreshRequests;
}

// Returns the count before the decrement: 1 means the last open operation has just ended, 0 that
// none was open. The count never goes below 0 here, and a refresh is requested whenever it is 0
// afterwards.
int32_t EndMachineOperation() {
    const int32_t old = MachineOperations;
    if (MachineOperations > 0)
        --MachineOperations;
    if (MachineOperations == 0)
        ++PnpControlRefreshRequests;
    return old;
}

bool IsMachineOperationActive() {
    return MachineOperations != 0;
}

void ResetMachineOperations() {
    MachineOperations = 0;
}

double FastFeedFactor() {
    return CalibrationRunning ? 1.0 : double(Level());
}

// Levels 1, 2 and 3 give 1.0, 1.5 and 2.0, a gentler rise than FastFeedFactor; calibration holds
// both at 1.0.
double SlowFeedFactor() {
    return CalibrationRunning ? 1.0 : (Level() - 1) * 0.5 + 1.0;
}

// The 75 ms are added after the division and so do not shrink with speed: 400 ms at level 2 give
// 266.67 + 75, truncated to 341.
int32_t ScaledPumpDelay(int32_t baseMs) {
    return int32_t(std::trunc(baseMs / SlowFeedFactor() + 75.0));
}

double GetPnpMoveSpeed() {
    return PnpMotion.BaseTraverseSpeed * Level();
}

// 120 inches per minute at 10000 steps per inch give 20000 steps per second. The negated test also
// turns NaN into 0, and the cap is applied before the conversion because an int32_t cannot hold
// every double.
int32_t FeedToRate(double feedIpm, double stepsPerInch) {
    const double rate = std::trunc(feedIpm * stepsPerInch / 60.0);
    if (!(rate > 0))
        return 0;
    return rate > 240000.0 ? 240000 : int32_t(rate);
}

// Takes off a single turn: 30000 becomes 4400, but 60000 is still 34400. That is enough for the
// difference of two positions within 0..25599, which is always shorter than a turn.
int32_t WrapDeltaA(int32_t dA) {
    if (dA >= kStepsPerTurnA)
        return dA - kStepsPerTurnA;
    if (dA <= -kStepsPerTurnA)
        return dA + kStepsPerTurnA;
    return dA;
}

// The remainder keeps the sign of a, so a negative one is lifted by a turn: -100 becomes 25500,
// and -25600 gives 0.
int32_t NormalizedA(int32_t a) {
    const int32_t m = a % kStepsPerTurnA;
    return m < 0 ? m + kStepsPerTurnA : m;
}

// The state has to equal 1 exactly, so a component with the 0x40 mark, such as 0x41, does not
// pass.
bool CanRunComponent(const PnpReadiness& r) {
    return r.nozzleCalibrated && r.focusedDesignator && r.selectedDesignators == 1 && r.focusedState == 1;
}

// The order of the tests chooses the message, since only the first obstacle is given.
PnpStartDecision CheckPnpStart(PnpRunKind kind, const PnpReadiness& r) {
    PnpStartDecision d;
    const auto refuse = [&](const char* why) {
        d.refusal = why;
        return d;
    };
    if (r.machineOperationActive)
        return refuse("a machine operation is under way");
    // Ahead of the panel, strip and nozzle tests, so that those cannot keep the button from
    // stopping an active reel run.
    if (kind == PnpRunKind::ReelType && r.runActive) {
        d.allowed = true; // the button stops the active run
        return d;
    }
    if (!r.panelExists)
        return refuse("the component panel is not open");
    if (kind == PnpRunKind::ReelType && !r.reelTypeMode)
        return refuse("choose the Reel-type mode");
    if (kind == PnpRunKind::ReelType && !r.reelFullPocket)
        return refuse("no full pocket on the reel strip: choose the reel type, then Set 1");
    if (kind == PnpRunKind::ReelType && !r.reelStripTaught)
        return refuse("the strip is not taught: bring the camera over its first part and click Set 1");
    if (!r.nozzleCalibrated)
        return refuse("the nozzle is not calibrated");
    if (!r.focusedDesignator || r.selectedDesignators != 1)
        return refuse("select exactly one designator");
    // The mark is tested before the plain states: 0x42 is refused for its place, not as mounted.
    if ((r.focusedState & 0x40) != 0)
        return refuse("the component lies outside every machining window");
    if (r.focusedState == 2)
        return refuse("the component is already mounted");
    if (r.focusedState == 3)
        return refuse("the component is disabled");
    if (r.focusedState != 1)
        return refuse("the component's list is not shown");
    d.allowed = true;
    return d;
}

// A work mode other than 0 wins over everything, then the last job; the component count matters
// only without either. Twelve components with a last job of Milling still give Milling.
MachineJob JobAtHand(const MachineJobSigns& s) {
    if (s.workMode != 0)
        return MachineJob::Dispensing;
    if (s.lastJob)
        return *s.lastJob;
    return s.components > 0 ? MachineJob::Placing : MachineJob::Milling;
}

std::vector<PnpChecklistItem> PnpChecklist(const PnpReadiness& r) {
    std::vector<PnpChecklistItem> items;
    if (!r.machineMode)
        return items;
    const auto add = [&items](const char* id, const char* english, bool needed) {
        items.push_back({id, english, needed});
    };
    // Without these nothing is placed: the machine does not move, its coordinates are not known,
    // the calibration cannot look, nothing is held, or the run buttons refuse.
    if (r.emergencyStop)
        add("[S501]", "%i. Release the 'Emergency Stop' button!", true);
    if (!r.homed)
        add("[S502]", "%i. Home the machine!", true);
    // A milling program needs no camera, nozzle or component; the dispenser's calibration and
    // registration look through the camera.
    const bool placing = r.job == MachineJob::Placing;
    const bool looking = r.job != MachineJob::Milling;
    if (looking && !r.camerasOn)
        add("[S503]", "%i. Turn On the cameras!", true);
    if (placing) {
        // With a readable state, 0 asks for a nozzle, 1 and -1 add nothing, and other values
        // advise a look at the holders.
        if (r.nozzleReadable && r.nozzleState == 0)
            add("[S505]", "%i. Select a suitable Nozzle!", true);
        else if (r.nozzleReadable && r.nozzleState != -1 && r.nozzleState != 1)
            add("[S504]", "%i. Check the Nozzle holders!", false);
        if (!r.nozzleReadable)
            add("[S506]", "%i. Check the Nozzle holders!", false);
        if (!r.twoStageDescent)
            add("[S507]", "%i. Execute 'Home Z' && 'Auto Focus'!", false);
    }
    if (looking && r.projectHasObjects && !r.fiducialsRegistered)
        add("[S510]", "%i. Execute 'Fiducial Registration'!", false);
    if (!placing)
        return items;
    if (!r.nozzleCalibrated)
        add("[S508]", "%i. Calibrate the nozzle!", true);
    // The run takes the focused designator itself.
    if (r.panelExists && r.selectedDesignators == 0 && !CanRunComponent(r))
        add("[S509]", "%i. Select the first unmounted component!", false);
    return items;
}

// One run of numbers in checklist order, without headings.
std::string PnpWarnings(const PnpReadiness& r) {
    std::string text;
    int32_t n = 0;
    for (const PnpChecklistItem& item : PnpChecklist(r))
        AddLine(text, n, item);
    return text;
}

std::string PnpChecklistText(const PnpReadiness& r) {
    return PnpChecklistText(r, false);
}

std::string PnpChecklistText(const PnpReadiness& r, bool pasteRunOffered) {
    const std::vector<PnpChecklistItem> items = PnpChecklist(r);
    std::string text;
    int32_t n = 0;
    // Needed by every run, needed by a placing run only (apart only while a paste run is offered
    // too: a nozzle and its calibration), advice.
    enum class Group { Needed, Placing, Advice };
    const auto groupOf = [pasteRunOffered](const PnpChecklistItem& item) {
        if (!item.neededForRun)
            return Group::Advice;
        // Compared as string_view because == on two char pointers would compare addresses. The id
        // is used since the text can be translated.
        const bool placingOnly =
            std::string_view(item.id) == "[S505]" || std::string_view(item.id) == "[S508]";
        return placingOnly && pasteRunOffered ? Group::Placing : Group::Needed;
    };
    // n runs on through the groups, so two needed lines and one piece of advice are numbered 1, 2
    // and 3. Each part starts empty, which keeps AddLine from putting a break under the heading,
    // and a group without lines loses its heading.
    for (const Group group : {Group::Needed, Group::Placing, Group::Advice}) {
        std::string part;
        for (const PnpChecklistItem& item : items)
            if (groupOf(item) == group)
                AddLine(part, n, item);
        if (part.empty())
            continue;
        if (!text.empty())
            text += "\r\n";
        text += group == Group::Needed    ? "Needed for a run:\r\n"
                : group == Group::Placing ? "Needed for a placing run:\r\n"
                                          : "Advice (a run starts without):\r\n";
        text += part;
    }
    return text;
}
