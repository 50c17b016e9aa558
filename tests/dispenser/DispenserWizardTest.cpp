// The wizard's steps: Next and Prev, the needle change at the ends, the resets, the marks after a
// run and the buttons.
#include "pnp/DispenserWizard.h"
#include "pnp/DispenserTools.h"

#include <gtest/gtest.h>

namespace {

// Drives the wizard without its window, through calls to DispenserWizard and checks on the shared
// DispenserSetup. Step, current needle, surface state and the done mark live in that global, while
// the wizard object keeps frameNeedle and afterRun. Next and Prev move through steps 0 to 3 of a
// needle and across to its neighbours, and WizardButtons derives the enabled buttons from this
// state and the machine inputs. Tests set the globals directly to reach a situation, so the
// fixture clears them before and after each one.
class DispenserWizardSteps : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDispenserTools();
        DispenserSetup = {};
    }
    void TearDown() override {
        ResetDispenserTools();
        DispenserSetup = {};
    }
    // Gives the needle's first tool a diameter, which is how the table tells a calibrated tool
    // from an unused one.
    static void Calibrated(int needle, double diameter) {
        DispenserToolTable[size_t(needle * 8)].diameter = diameter;
    }
};

TEST_F(DispenserWizardSteps, NextAndPrevWalkTheStepsAndTheNeedles) {
    DispenserWizard w;
    DispenserSetup.surfaceKnown = true;
    Calibrated(0, 0.03);
    struct Row {
        const char* action; // "next", "prev", "done"
        int32_t step, needle;
        bool nextAllowed, prevAllowed;
    };
    // The rows form one continuous walk, so each starts from the state the previous one left. Step
    // 3 refuses Next until the step is marked done. Going back from step 0 of needle 1 lands on
    // step 0 of needle 0, not on its last step, and a further Prev changes nothing.
    const Row rows[] = {
        {"", 0, 0, true, false},     {"next", 1, 0, true, true}, {"next", 2, 0, true, true},
        {"next", 3, 0, false, true}, {"done", 3, 0, true, true}, {"next", 0, 1, true, true},
        {"next", 1, 1, false, true}, {"prev", 0, 1, true, true}, {"prev", 0, 0, true, false},
        {"prev", 0, 0, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.action) + " to " + std::to_string(r.step));
        if (std::string(r.action) == "next")
            w.Next();
        else if (std::string(r.action) == "prev")
            w.Prev();
        else if (std::string(r.action) == "done")
            DispenserSetup.stepDone = true;
        EXPECT_EQ(DispenserSetup.step, r.step);
        EXPECT_EQ(DispenserSetup.wizardNeedle, r.needle);
        // The needle kept in the wizard object has to follow the one in the shared setup.
        EXPECT_EQ(w.frameNeedle, r.needle);
        EXPECT_EQ(w.NextAllowed(), r.nextAllowed);
        EXPECT_EQ(w.PrevAllowed(), r.prevAllowed);
    }
    // The text counts from 1, so needle 0 at step 0 reads N1.1.
    EXPECT_EQ(w.Text().substr(0, 7), "N1.1: M");
    // Without a measured surface, steps 1 to 3 do not go on.
    DispenserSetup.step = 2;
    DispenserSetup.surfaceKnown = false;
    EXPECT_FALSE(w.NextAllowed());
}

TEST_F(DispenserWizardSteps, ResettingNeedleTwoResetsTheLaterNeedlesAndNeedsANewSurface) {
    for (int i = 0; i < 64; ++i) {
        DispenserToolTable[size_t(i)].diameter = 0.05;
        DispenserToolTable[size_t(i)].margin = 50;
    }
    DispenserWizard w;
    // Both needle numbers are set, as they would agree after normal stepping.
    w.frameNeedle = 2;
    DispenserSetup.wizardNeedle = 2;
    DispenserSetup.surfaceKnown = true;
    DispenserSetup.step = 1;
    // The counter is a shared global that may already be above 0, so only its growth is compared.
    // The whole reset counts as one change.
    const int32_t changes = DispenserSettingsChangeCounter;
    w.ResetCurrentNeedle();
    EXPECT_FALSE(DispenserSetup.surfaceKnown);
    EXPECT_EQ(DispenserSetup.step, 0);
    EXPECT_EQ(DispenserSettingsChangeCounter, changes + 1);
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        // Needle 2 starts at entry 2 * 8 = 16. Entries below that keep their values; the others
        // return to no diameter and a 20 percent margin.
        EXPECT_EQ(DispenserToolTable[size_t(i)].diameter, i < 16 ? 0.05 : 0.0);
        EXPECT_EQ(DispenserToolTable[size_t(i)].margin, i < 16 ? 50.0 : 20.0);
    }
    w.Next();
    EXPECT_EQ(DispenserSetup.step, 1);
    // Step 1 can be entered again but not left, because the reset also dropped the measured
    // surface.
    EXPECT_FALSE(w.NextAllowed());
}

TEST_F(DispenserWizardSteps, AfterARunTheDispensedToolsAreProcessedAndTheNextNeedleFollows) {
    DispenserWizard w;
    DispenserSetup.surfaceKnown = true;
    DispenserToolTable[0].diameter = 0.03;
    DispenserToolTable[1].diameter = 0.05; // sorted before T1 in the work list
    for (int t = 2; t < 8; ++t)
        DispenserToolTable[size_t(t)].enabled = 0;
    // The marks after a run rely on this list. Its slot order differs from the table order, with
    // entry 1 in slot 0, so slots must be traced back to their entries.
    BuildDispenserWorkList(0, false, kDispenserAlgorithmBasic);
    DispenserSetup.step = 3;
    w.afterRun = true;
    EXPECT_EQ(w.ShowAfterRun(true), 1);
    EXPECT_TRUE(DispenserToolTable[0].processed);
    EXPECT_TRUE(DispenserToolTable[1].processed);
    // Entry 2 was disabled and never entered the list, so it stays unmarked.
    EXPECT_FALSE(DispenserToolTable[2].processed);
    // Marking the tools also moves the wizard on to the first step of the next needle.
    EXPECT_EQ(DispenserSetup.wizardNeedle, 1);
    EXPECT_EQ(DispenserSetup.step, 0);
    EXPECT_EQ(w.ShowAfterRun(true), -1); // only once
}

TEST_F(DispenserWizardSteps, ButtonsFollowTheStepAndTheMachine) {
    DispenserWizard w;
    DispenserSetup.surfaceKnown = true;
    DispenserWizardInputs in;
    in.cameraRunning = true;
    in.programText = true;
    DispenserSetup.step = 1;
    DispenserWizardButtons b = WizardButtons(w, in);
    EXPECT_TRUE(b.calibration && b.offsetSetup && b.toolList && b.reset && b.on);
    EXPECT_FALSE(b.process || b.run || b.stop);
    DispenserSetup.step = 3;
    // The buttons are a snapshot returned by value and must be worked out again after every change
    // of step or input.
    b = WizardButtons(w, in);
    EXPECT_TRUE(b.run && b.process);
    EXPECT_FALSE(b.toolList || b.calibration || b.offsetSetup);
    // A busy machine leaves Stop available and takes away Run, Process and Reset, even at step 3.
    in.busy = true;
    b = WizardButtons(w, in);
    EXPECT_TRUE(b.stop);
    EXPECT_FALSE(b.run || b.process || b.reset);
}

} // namespace
