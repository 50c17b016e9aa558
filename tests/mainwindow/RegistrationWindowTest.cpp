// A registration result on the main window: applied once under its token, a stale one ignored,
// and a project without objects keeping it as the board alignment the program run uses.
#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"

#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "vision/AfrWorker.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A result that shifts the board by (0.01, 0.02) in, stored under its token.
int64_t StoreShiftResult() {
    AfrOutcome o;
    o.offsetX = 0.01;
    o.offsetY = 0.02;
    o.quality = 80;
    o.matched = 5;
    return StoreAfrResult(o);
}

// The window in machine mode with no alignment and no fine pass asked for, and no emergency stop
// an earlier case of the process left on (one drops the result); the shift result's token.
int64_t ReadyForAShiftResult(TFormCNC& form) {
    form.SetMachineMode(true, true);
    Machine().emStop = false;
    MainRegistration().alignment.Reset();
    MainRegistration().askFinePass = [] { return false; };
    return StoreShiftResult();
}

void CloseWindow(TFormCNC& form) {
    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

TEST(RegistrationWindow, ResultAppliedOnceAndStaleTokensIgnored) {
    std::optional<TempUserEnv> env;
    env.emplace();
    EnsureTestApplication();
    {
        TFormCNC form;
        const int64_t token = ReadyForAShiftResult(form);
        OnAfrExecute(form, token - 1, 3);
        EXPECT_TRUE(form.LastPopup().isEmpty()) << "an older token is stale";
        OnAfrExecute(form, token, 3);
        EXPECT_TRUE(form.LastPopup().contains("dX0.01000, dY-0.02000")) << form.LastPopup().toStdString();
        EXPECT_EQ(AfrCurrentResult().token, 0);
        // No objects: the shift went into the board alignment, and the run places programs by it.
        EXPECT_EQ(MainRegistration().alignment.flags, 1);
        ASSERT_TRUE(GetProgramRunHooks().placement);
        const GcodePlacement p = GetProgramRunHooks().placement();
        EXPECT_TRUE(p.enabled);
        CloseWindow(form);
    }
    MainRegistration().askFinePass = nullptr;
    MainRegistration().alignment.Reset();
    env.reset();
}

// A result the worker handed over just before an emergency stop, reaching the window after it: the
// stop ended the run, so nothing moves, the alignment stays and the window names the stop.
TEST(RegistrationWindow, AResultReachingTheWindowAfterAnEmergencyStopIsNotApplied) {
    std::optional<TempUserEnv> env;
    env.emplace();
    EnsureTestApplication();
    const struct {
        int kind;
        const char* said;
    } cases[] = {{3, "Auto Fiducial Registration stopped by EMERGENCY STOP"},
                 {2, "Fine Auto Fiducial Registration stopped by EMERGENCY STOP"}};
    for (const auto& c : cases) {
        TFormCNC form;
        const int64_t token = ReadyForAShiftResult(form);
        Machine().emStop = true;
        OnAfrExecute(form, token, c.kind);
        Machine().emStop = false;
        EXPECT_EQ(form.LastPopup().toStdString(), c.said) << "kind " << c.kind;
        EXPECT_EQ(MainRegistration().alignment.flags, 0) << "kind " << c.kind;
        EXPECT_EQ(AfrCurrentResult().token, 0) << "kind " << c.kind;
        CloseWindow(form);
    }
    MainRegistration().askFinePass = nullptr;
    MainRegistration().alignment.Reset();
    env.reset();
}

} // namespace
