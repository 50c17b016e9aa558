// The main window on the simulated machine holds the sleep block while a job runs, against
// python3-dbusmock's login manager: a program of its own, as the process's system bus connection
// is made once.
#include "tests/base/dbus/LogindMock.h"
#include "tests/mainwindow/SimWindowFixture.h"

#include "gcode/run/ProgramRun.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/VkCNCu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

using logind_mock::InhibitorCount;

class SleepBlockWindow : public SimWindowTest {
protected:
    static void SetUpTestSuite() {
        if (!bus_.Start())
            return;
        EnsureTestApplication();
        ready_ = bus_.WaitReady();
    }
    static void TearDownTestSuite() { bus_.StopAll(); }
    void SetUp() override {
        if (!logind_mock::HaveDbusmock())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        ASSERT_TRUE(ready_) << "the private bus or the stand-in login manager did not start";
        SimWindowTest::SetUp();
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        SimWindowTest::TearDown();
    }
    static inline logind_mock::LogindBus bus_;
    static inline bool ready_ = false;
};

TEST_F(SleepBlockWindow, ARunningJobHoldsTheBlockUnlessSleepIsAllowed) {
    TFormCNC form;
    form.show();
    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    ASSERT_TRUE(PumpUntil([&] { return cnc->isEnabled(); }));
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    auto* estop = form.findChild<QAbstractButton*>("TntSpeedButtonEmStop");
    // A run needs a homed machine: the homing offer is taken (at the release or at the first run);
    // a Home Z offer before the run is declined.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) {
        box.Button(box.Text().contains(QStringLiteral("not Homed!")) ? 0 : 1)->click();
    });
    if (estop->isChecked())
        estop->click();
    ASSERT_FALSE(IsEmStop());
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    // Slow moves: the job runs for seconds.
    memo->setPlainText(QStringLiteral("G20 G90\nG1 X0.3 Y0 F6\nG1 X0 Y0 F6\n"));

    struct Case {
        bool enableSleep;
        int whileRunning;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.enableSleep ? "sleep allowed" : "sleep not allowed");
        CurrentSettings.EnableSystemSleep = c.enableSleep;
        ASSERT_TRUE(PumpUntil([] { return InhibitorCount() == 0; })) << "an idle machine holds no block";
        form.RunProgram();
        ASSERT_TRUE(PumpUntil([] { return IsProgramRunning(); }));
        if (c.whileRunning == 1) {
            EXPECT_TRUE(PumpUntil([] { return InhibitorCount() == 1 || !IsProgramRunning(); }));
            EXPECT_TRUE(IsProgramRunning()) << "the job ended before the block was seen";
        } else {
            // Nothing to wait for: sample the bus while the job runs.
            PumpUntil([] { return !IsProgramRunning(); }, 1500);
            EXPECT_EQ(InhibitorCount(), 0);
        }
        ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load() && !IsProgramRunning(); }));
        EXPECT_TRUE(PumpUntil([] { return InhibitorCount() == 0; })) << "the block outlived the job";
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
