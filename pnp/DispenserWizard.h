#pragma once
// The steps of the dispenser set-up wizard, one needle at a time: 0 camera over the test area,
// 1 calibration and parameters, 2 process, 3 run. What Next, Prev and the reset commands do to the
// shared set-up state (DispenserSetup), which buttons are usable, and what a finished run marks.
// The window (forms/) shows it. UI thread.
#include <cstdint>
#include <string>

struct DispenserWizard {
    int32_t frameNeedle = 0; // the needle the tool list shows
    bool afterRun = false;   // the window was hidden by Run (G0)
    int32_t calibrationsDone = 0;

    // "N%i.%i: " and the step's text.
    std::string Text() const;
    bool NextAllowed();
    bool PrevAllowed() const;
    // A step outside 0..3 moves to the next or the previous needle at step 0; returns the needle
    // the tool list should show now (-1: no change).
    int32_t GoToStep(int32_t target);
    int32_t Next();
    int32_t Prev();
    // The current needle and all later ones back to the defaults; a new surface is needed.
    void ResetCurrentNeedle();
    void ResetAllNeedles();
    // On showing the window after a run that went to its end: the slots the run dispensed, and the
    // table entries they came from, are processed; the wizard goes on to the next step (from step 3
    // the next needle). After a stopped run nothing changes.
    int32_t ShowAfterRun(bool runCompleted);
    // A usable tool of the wizard needle (enabled, not processed, diameter within limits).
    bool NeedleUsable() const;
};

// The enabled state of the wizard's buttons.
struct DispenserWizardButtons {
    bool offsetSetup = false, homeZ = false, calibration = false, toolList = false, on = false;
    bool process = false, run = false, reset = false, stop = false;
};
struct DispenserWizardInputs {
    bool windowEnabled = true, busy = false, paused = false, emergencyStop = false, ready = true;
    bool needleOffsetOpen = false, cameraRunning = false, progressShown = false, programText = false;
};
DispenserWizardButtons WizardButtons(const DispenserWizard& w, const DispenserWizardInputs& in);

enum class WizardControl { OffsetSetup, HomeZ, Calibration, ToolList, On, Process, Run, Reset, Stop };
// Why the control is grey in these inputs, as the operator reads it on the control; empty when it
// is not grey.
std::string WizardGreyReason(const DispenserWizard& w, const DispenserWizardInputs& in, WizardControl c);
