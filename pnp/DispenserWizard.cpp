/*
 * Leads the operator through four set-up steps per needle and decides which controls may be used
 * at each point. The place reached is kept in the shared DispenserSetup, while frameNeedle holds
 * the needle whose tools are listed. Next, Prev, the resets and ShowAfterRun change the step
 * through GoToStep, which returns the needle to list, or -1 for no change. WizardButtons derives
 * the enabled flags from that state and the caller's inputs, and WizardGreyReason starts from
 * those flags, so that a reason is given just for a grey control.
 */
#include "pnp/DispenserWizard.h"

#include "base/Language.h"
#include "pnp/DispenserTools.h"

#include <cstdio>

namespace {

struct StepText {
    const char* key;
    const char* english;
};
constexpr StepText kSteps[4] = {
    {"[S800]", "Move the camera to the dispenser test area ~ (1\" x 0.5\").\r\n"
               "Click on \"Next\" button when you are ready!"},
    {"[S801]", "Adjust the dispensing parameters (duration, distance, distance+).\r\n"
               "Click on \"Calibration\" button to start calibration procedure.\r\n"
               "Check the detected diameters and disable the unwanted dots.\r\n"
               "Click on \"Next\" button when you are ready!"},
    {"[S802]", "Click on \"Process\" button to generate the dispensing program.\r\n"
               "You may check the generated dispensing program!\r\n"
               "Click on \"Next\" button when you are ready!"},
    {"[S803]", "Click on \"Run (G0)\" button to start dispensing program with the current needle.\r\n"
               "Important: If you are planning to use additional (small) needles,\r\n"
               "you have to repeat the procedure pressing the \"Dispenser Setup\" button!"},
};

} // namespace

std::string DispenserWizard::Text() const {
    const DispenserSetupState& s = DispenserSetup;
    char head[32];
    // Both numbers are shown from 1: wizardNeedle 1 at step 2 reads "N2.3: ". Two int32_t values
    // of full length still fit into the 32 bytes.
    std::snprintf(head, sizeof head, "N%i.%i: ", s.wizardNeedle + 1, s.step + 1);
    const std::string body = s.step >= 0 && s.step <= 3
                                 ? TranslateText(kSteps[s.step].key, kSteps[s.step].english)
                                 : std::string("undefined");
    return (std::string(head) + body).substr(0, 8192);
}

bool DispenserWizard::NeedleUsable() const {
    const int32_t n = DispenserSetup.wizardNeedle;
    return NeedleHasUsableTool(n, NeedleMaxDiameter(n));
}

bool DispenserWizard::NextAllowed() {
    DispenserSetupState& s = DispenserSetup;
    // Steps 1 to 3 need a known surface and the wizard's needle in the tool list. When either is
    // lacking stepDone is cleared as well, so that work finished earlier does not open Next once
    // both hold again.
    if (s.step >= 1 && s.step <= 3 && (!s.surfaceKnown || s.wizardNeedle != frameNeedle)) {
        s.stepDone = false;
        return false;
    }
    switch (s.step) {
    case 0:
        return true;
    case 1:
        return NeedleUsable() || s.stepDone;
    case 2:
        return true;
    case 3:
        return s.stepDone;
    default:
        return false;
    }
}

bool DispenserWizard::PrevAllowed() const {
    return DispenserSetup.wizardNeedle > 0 || DispenserSetup.step > 0;
}

// Going past either end changes the needle and lands on step 0 both ways: from needle 0, target 4
// gives needle 1 at step 0; from needle 2, target -1 gives needle 1 at step 0, not at its step 3.
// Needle 7 is the last, so target 4 is refused there and the state stays as it was.
int32_t DispenserWizard::GoToStep(int32_t target) {
    DispenserSetupState& s = DispenserSetup;
    if (target >= 4 && s.wizardNeedle <= 6) {
        ++s.wizardNeedle;
        target = 0;
    } else if (target < 0 && s.wizardNeedle > 0) {
        --s.wizardNeedle;
        target = 0;
    } else if (target < 0 || target > 3) {
        return -1;
    } else {
        s.step = target;
        s.stepDone = false;
        return -1;
    }
    s.step = target;
    s.stepDone = false;
    // Without a known surface the list stays on the old needle. frameNeedle then differs from
    // wizardNeedle, which NextAllowed and WizardButtons test.
    if (!s.surfaceKnown)
        return -1;
    frameNeedle = s.wizardNeedle;
    return frameNeedle;
}

int32_t DispenserWizard::Next() {
    // Cleared before the call because GoToStep leaves it alone when it refuses: on needle 7 at
    // step 3 the step stays, but NextAllowed is false until stepDone is set again.
    DispenserSetup.stepDone = false;
    return GoToStep(DispenserSetup.step + 1);
}

int32_t DispenserWizard::Prev() {
    DispenserSetup.stepDone = false;
    return GoToStep(DispenserSetup.step - 1);
}

void DispenserWizard::ResetCurrentNeedle() {
    DispenserSetup.surfaceKnown = false;
    ResetDispenserToolsFrom(frameNeedle * kDispenserToolsPerNeedle);
    DispenserSetup.step = 0;
    // Target 0 is within range, so this sets the step and clears stepDone without moving either
    // needle number.
    GoToStep(0);
    // A later ShowAfterRun then returns at once and does not mark the tools just reset as
    // processed.
    afterRun = false;
    ++DispenserSettingsChangeCounter;
}

void DispenserWizard::ResetAllNeedles() {
    ResetDispenserToolsFrom(0);
    DispenserSetup.surfaceKnown = false;
    frameNeedle = 0;
    DispenserSetup.step = 0;
    GoToStep(0);
    afterRun = false;
    ++DispenserSettingsChangeCounter;
}

int32_t DispenserWizard::ShowAfterRun(bool runCompleted) {
    if (!afterRun)
        return -1;
    // Taken once: showing the window again after the same run neither marks tools nor moves on a
    // step.
    afterRun = false;
    // A stopped run left dots of its tools undispensed: the same step runs the program again.
    if (!runCompleted)
        return -1;
    for (DispenserTool& slot : DispenserWorkList) {
        // Enabled slots of earlier needles are marked too. GoToStep has to come after this loop,
        // as it may move frameNeedle on and so let the next needle's slots through this test.
        if (!slot.enabled || slot.needle > frameNeedle)
            continue;
        slot.processed = 1;
        // The slot names the table entry it came from, whatever place the sort gave it.
        if (slot.index >= 0 && slot.index < kDispenserToolCount)
            DispenserToolTable[size_t(slot.index)].processed = 1;
    }
    return GoToStep(DispenserSetup.step + 1);
}

DispenserWizardButtons WizardButtons(const DispenserWizard& w, const DispenserWizardInputs& in) {
    const DispenserSetupState& s = DispenserSetup;
    const bool notReady = !in.ready || in.busy;
    const bool usable = in.windowEnabled && !in.paused && !in.emergencyStop && !notReady;
    const bool sameNeedle = s.wizardNeedle == w.frameNeedle;
    DispenserWizardButtons b;
    b.stop = !in.windowEnabled || in.busy;
    b.offsetSetup = usable && s.step < 2 && !in.needleOffsetOpen;
    b.homeZ = s.step == 2 || (s.step == 0 && usable);
    b.calibration = usable && s.step == 1 && in.cameraRunning;
    b.toolList = s.step < 3 && usable;
    // The needle opened by hand would dispense into the wizard's own dots.
    b.on = in.windowEnabled && in.ready && !in.busy;
    b.process = usable && s.surfaceKnown && sameNeedle && s.step >= 2;
    b.run = usable && !in.progressShown && in.programText && s.surfaceKnown && sameNeedle && s.step == 3;
    b.reset = usable;
    return b;
}

std::string WizardGreyReason(const DispenserWizard& w, const DispenserWizardInputs& in, WizardControl c) {
    const DispenserWizardButtons b = WizardButtons(w, in);
    const DispenserSetupState& s = DispenserSetup;
    // Stands in the order of WizardControl, whose value is the index; a new control needs the same
    // place in both.
    const bool enabled[] = {b.offsetSetup, b.homeZ, b.calibration, b.toolList, b.on,
                            b.process,     b.run,   b.reset,       b.stop};
    if (enabled[size_t(c)])
        return {};
    if (c == WizardControl::Stop)
        return "the wizard does nothing with the machine to stop";
    if (in.busy || !in.windowEnabled)
        return "the wizard works the machine: Stop ends it";
    if (in.emergencyStop)
        return "EMERGENCY STOP is on";
    if (!in.ready)
        return "the machine is not ready (a homing, a run or a move goes on)";
    // On is left out because a pause does not grey it in WizardButtons.
    if (in.paused && c != WizardControl::On)
        return "the machine is paused";
    const std::string needle = std::to_string(s.wizardNeedle + 1);
    const bool sameNeedle = s.wizardNeedle == w.frameNeedle;
    // The common reasons are ruled out by now, so each case tests what is left of its condition in
    // WizardButtons and its last return needs no test. For Run with surface, needle, step and
    // program in order, only the progress window remains.
    switch (c) {
    case WizardControl::OffsetSetup:
        return in.needleOffsetOpen ? "the needle offset dialog is open"
                                   : "the needle offset is set at N" + needle + ".1 and N" + needle + ".2";
    case WizardControl::Calibration:
        if (s.step != 1)
            return "Calibration is the work of N" + needle + ".2";
        return "the camera is off: Video (Motion group) starts it";
    case WizardControl::ToolList:
        return "the tools are fixed at N" + needle + ".4: Prev to change them";
    case WizardControl::Process:
    case WizardControl::Run:
        if (!s.surfaceKnown)
            return "the surface is not known: Calibration at N" + needle + ".2 finds it";
        if (!sameNeedle)
            return "the tool list shows another needle than N" + needle;
        if (c == WizardControl::Process)
            return "Process is the work of N" + needle + ".3";
        if (s.step != 3)
            return "Run (G0) is the work of N" + needle + ".4";
        if (!in.programText)
            return "no program: Process at N" + needle + ".3 writes it";
        return "a progress window is open";
    // HomeZ at step 1 or 3 ends here; the reasons for On and Reset are used up by the tests above.
    default:
        return "not offered now";
    }
}
