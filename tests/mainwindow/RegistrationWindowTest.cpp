// A registration result on the main window: applied once under its token, a stale one ignored,
// and a project without objects keeping it as the board alignment the program run uses.
#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"

#include "gcode/run/ProgramRun.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "vision/AfrWorker.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(RegistrationWindow, ResultAppliedOnceAndStaleTokensIgnored) {
    std::optional<TempUserEnv> env;
    env.emplace();
    EnsureTestApplication();
    {
        TFormCNC form;
        form.SetMachineMode(true, true);
        MainRegistration().alignment.Reset();
        MainRegistration().askFinePass = [] { return false; };
        AfrOutcome o;
        o.offsetX = 0.01;
        o.offsetY = 0.02;
        o.quality = 80;
        o.matched = 5;
        const int64_t token = StoreAfrResult(o);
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
        form.SetMachineMode(false, true);
        form.SetNoPrompt(true);
        form.close();
    }
    MainRegistration().askFinePass = nullptr;
    MainRegistration().alignment.Reset();
    env.reset();
}

} // namespace
