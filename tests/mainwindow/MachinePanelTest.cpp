// The machine panel on the offscreen window and the simulated machine: an operator's session by
// synthetic input, the link faults and their recovery, the machine menus with their refusals, and
// the machine message box's buttons and keys.
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/PumpEvents.h"
#include "tests/mainwindow/SimWindowFixture.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/ui/TtyConsole.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimChanger.h"
#include "machine/sim/SimUsbBackend.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/MachinePanelLogic.h"
#include "platform/Clock.h"

#include "machine/link/LinkHooks.h"
#include "machine/link/MachineStatus.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "pnp/PnpRuns.h"
#include "project/MainSettings.h"
#include "project/ProjectFacade.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

constexpr double TimeScale = 20.0;

class MachinePanel : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        MachineState& m = Machine();
        m.paused = false;
        m.runThreadOwnsLink = false;
        m.busy = false;
        m.storedResultCode = 0;
        m.homingCounter = 0;
        m.stopRequested = false;
        machine_.controller->SetRealTime(true, TimeScale);
        // The tool-length sensor touches three inches below the top.
        machine_.controller->SetSurfaceZ(-30000);
        boxes_.clear();
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                              platform::MsgButtons, platform::MsgIcon) {
            boxes_.push_back(caption + "|" + text);
            return answer_ ? answer_(text) : platform::MsgNo;
        });
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        platform::SetMessageBoxHandler(nullptr);
        Machine().runThreadOwnsLink = false;
        SimWindowTest::TearDown();
    }

    sim::SimSnapshot Sim() { return machine_.controller->Snapshot(); }
    QAbstractButton* Button(TFormCNC& form, const char* name) {
        auto* b = form.findChild<QAbstractButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    bool SimIdle() {
        const auto s = Sim();
        return !s.moving && s.queuedItems == 0 && IsMotionFifoEmpty();
    }
    // The readouts show the simulator's positions less the work zeros.
    void ExpectReadoutsAgree(TFormCNC& form, const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        const auto zero = form.WorkZero();
        auto* x = form.findChild<QLabel*>("LabelX");
        auto* y = form.findChild<QLabel*>("LabelY");
        auto* z = form.findChild<QLabel*>("LabelZ");
        std::string want[3];
        const bool agree = PumpUntil([&] {
            const auto s = Sim();
            for (int i = 0; i < 3; ++i)
                want[i] = FormatAxisReadout(i == 0   ? s.x
                                            : i == 1 ? s.y
                                                     : s.z,
                                            zero[size_t(i)], 10000.0, false);
            return x->text().toStdString() == want[0] && y->text().toStdString() == want[1] &&
                   z->text().toStdString() == want[2];
        });
        EXPECT_TRUE(agree) << x->text().toStdString() << " " << y->text().toStdString() << " "
                           << z->text().toStdString() << " want " << want[0] << " " << want[1] << " "
                           << want[2];
    }
    // A machine button is enabled by the window's timer once the machine is ready for it; an
    // operator waits for that, and so does the test.
    void ClickWhenEnabled(TFormCNC& form, const char* name) {
        QAbstractButton* b = Button(form, name);
        ASSERT_TRUE(PumpUntil([&] { return b->isEnabled(); })) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The mode button is disabled while the window's timer still sees the controller busy after a
    // move; an operator waits for it, and so does the test.
    void ClickModeButton(TFormCNC& form) {
        QAbstractButton* cnc = Button(form, "TntSpeedButtonCNCMachine");
        EXPECT_TRUE(PumpUntil([&] { return cnc->isEnabled(); }));
        cnc->click();
    }
    // Machine mode on, emergency stop released, homing declined.
    void EnterMachineMode(TFormCNC& form) {
        if (!form.MachineMode())
            ClickModeButton(form);
        ASSERT_TRUE(form.MachineMode())
            << ::testing::PrintToString(boxes_) << "connected " << IsControllerConnected() << " failed "
            << Link().linkFailed << " initialised " << Machine().initialised << " open " << Link().deviceOpen
            << " thread " << Link().threadRunning;
        auto* estop = Button(form, "TntSpeedButtonEmStop");
        // A reused connection is not stopped; a fresh one starts in emergency stop.
        if (!estop->isChecked())
            return;
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        estop->click();
        SetMachineBoxAnswerer(nullptr);
        ASSERT_FALSE(estop->isChecked());
        ASSERT_FALSE(IsEmStop());
    }
    void Jog(TFormCNC& form, const char* name) {
        // A jog pressed while the last one is still inside its wait is refused, as on the machine.
        auto* b = Button(form, name);
        ASSERT_TRUE(PumpUntil([&] { return !Machine().busy && b->isEnabled(); }))
            << name << " inputs " << int(GetControllerStatus().inputs) << " phys " << Sim().physical[2]
            << " idle " << ReadMachineStatus().idle;
        QTest::mousePress(b, Qt::LeftButton);
        Pump(30);
        QTest::mouseRelease(b, Qt::LeftButton);
    }

    // The console's text as it stands once the feed is drained.
    static std::string ConsoleText(TFormCNC& form) {
        TtyConsole* console = form.Console();
        if (console == nullptr)
            return {};
        console->DrainAll();
        return std::string(console->Buffer().Text());
    }

    std::vector<std::string> boxes_;
    std::function<int(const std::string&)> answer_;
};

TEST_F(MachinePanel, OperatorSessionKeepsReadoutsWithTheMachine) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    machine_.controller->SetPosition(30000, 20000, -5000, 0);
    // A fresh connection starts in emergency stop and the message panel says so.
    ClickModeButton(form);
    ASSERT_TRUE(form.MachineMode());
    auto* message = form.findChild<QLabel*>("TntLabelStatusMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("  Machine in \"Emergency Stop\" mode!  "));
    EXPECT_EQ(form.findChild<QWidget*>("PanelMessage")->property("image").toInt(), 3);
    EnterMachineMode(form);
    EXPECT_FALSE(message->isVisible());
    ExpectReadoutsAgree(form, "entered");

    ClickWhenEnabled(form, "TntSpeedButtonHomeX");
    ExpectReadoutsAgree(form, "home X");
    EXPECT_EQ(Sim().x, 0);
    ClickWhenEnabled(form, "TntSpeedButtonHomeY");
    ExpectReadoutsAgree(form, "home Y");
    EXPECT_EQ(Sim().y, 0);
    ClickWhenEnabled(form, "TntSpeedButtonHomeZ");
    ExpectReadoutsAgree(form, "home Z");
    EXPECT_TRUE(Machine().zReferenceKnown);
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/machine_panel_homed.png"));

    struct Preset {
        const char* button;
        int32_t steps; // at 10,000 steps per inch, inch display
    };
    const Preset presets[] = {
        {"TntSpeedButtonJogDistance1", 1},       {"TntSpeedButtonJogDistance10", 10},
        {"TntSpeedButtonJogDistance100", 100},   {"TntSpeedButtonJogDistance1000", 1000},
        {"TntSpeedButtonJogDistance5000", 5000}, {"TntSpeedButtonJogDistance10000", 10000}};
    struct Axis {
        const char* button;
        int axis;
        int sign;
    };
    // Z goes down first: the Z homing leaves the head retracted near the top of its travel.
    const Axis axes[] = {{"TntSpeedButtonJogX_Plus", 0, 1},   {"TntSpeedButtonJogY_Plus", 1, 1},
                         {"TntSpeedButtonJogZ_Minus", 2, -1}, {"TntSpeedButtonJogX_Minus", 0, -1},
                         {"TntSpeedButtonJogY_Minus", 1, -1}, {"TntSpeedButtonJogZ_Plus", 2, 1}};
    for (const Preset& p : presets) {
        QTest::mouseClick(Button(form, p.button), Qt::LeftButton);
        EXPECT_TRUE(Button(form, p.button)->isChecked()) << p.button;
        for (const Axis& a : axes) {
            SCOPED_TRACE(std::string(p.button) + " " + a.button);
            const auto before = Sim();
            const int32_t b[3] = {before.x, before.y, before.z};
            Jog(form, a.button);
            ASSERT_TRUE(PumpUntil([&] {
                const auto s = Sim();
                const int32_t now[3] = {s.x, s.y, s.z};
                return SimIdle() && now[a.axis] == b[a.axis] + a.sign * p.steps;
            })) << Sim().x
                << " " << Sim().y << " " << Sim().z;
            ExpectReadoutsAgree(form, a.button);
        }
    }
    EXPECT_EQ(form.findChild<QLineEdit*>("EditJogDistance")->text(), QStringLiteral("1.0000"));

    ClickWhenEnabled(form, "TntSpeedButtonSetX0");
    EXPECT_EQ(form.LastPopup(), QStringLiteral("  X = 0.0000  "));
    ClickWhenEnabled(form, "TntSpeedButtonSetY0");
    ClickWhenEnabled(form, "TntSpeedButtonSetZ0");
    EXPECT_EQ(form.WorkZero()[0], Sim().x);
    EXPECT_EQ(form.findChild<QLabel*>("LabelX")->text(), QStringLiteral("0.00000"));
    ExpectReadoutsAgree(form, "work zero");

    ASSERT_TRUE(MoveMachineTo(25000, 15000, Sim().z, 40000));
    ASSERT_TRUE(PumpUntil([&] { return Sim().x == 25000 && Sim().y == 15000 && SimIdle(); }));
    ExpectReadoutsAgree(form, "move to a point");

    ClickModeButton(form);
    EXPECT_FALSE(form.MachineMode());
    EXPECT_TRUE(SimIdle());
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, LinkFaultsStopTheMachineAndThePanelWorksAfterwards) {
    struct Fault {
        const char* name;
        std::function<void(sim::SimController&)> inject;
        std::string box;  // the fatal box text, empty for the reconnection question
        bool reachable;   // the controller can still take the stop at the fault
        bool onNextFrame; // the fault strikes the frame of the move queued after it
    };
    const Fault faults[] = {
        // Every attempt at a motion frame times out, the frame's and its three repeats. (A status
        // request that times out the same way is sent once more and gets through: the link rides
        // that out, so the fault is put on a frame the link must send.)
        {"write time-out", [](sim::SimController& c) { c.FailMotionWrites(4); }, "", true, true},
        {"corrupt reply", [](sim::SimController& c) { c.CorruptReplies(1, sim::ReplyFault::Short); },
         "Error #1003: USB communication error\n", true, false},
        {"disconnect", [](sim::SimController& c) { c.Disconnect(); }, "", false, false},
        {"firmware too old", [](sim::SimController& c) { c.SetFirmwareWord(0x1200); },
         "Error #1007: Firmware update fail!\n", true, false},
    };
    TFormCNC form;
    form.show();
    {
        // Read time-outs alone are the link's to ride out with fresh status requests: no message,
        // machine mode stays and the queued moves all arrive.
        EnterMachineMode(form);
        boxes_.clear();
        const int32_t x0 = Sim().x;
        ASSERT_TRUE(MoveMachineTo(x0 + 3000, Sim().y, Sim().z, 20000));
        machine_.controller->FailReads(12);
        ASSERT_TRUE(MoveMachineTo(x0 + 6000, Sim().y, Sim().z, 20000));
        EXPECT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == x0 + 6000; }));
        EXPECT_TRUE(boxes_.empty());
        EXPECT_TRUE(form.MachineMode());
        ExpectReadoutsAgree(form, "read time-outs");
        ClickModeButton(form);
    }
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        EnterMachineMode(form);
        boxes_.clear();
        // The operator answers No; a fatal box is read after the controller has its right firmware.
        answer_ = [this](const std::string&) {
            machine_.controller->SetFirmwareWord(0x1267);
            return platform::MsgNo;
        };
        // Each fault starts from the same place: the moves of the faults before ran as far as the
        // link let them (further on a loaded machine) and would bring the jog below to the limit
        // switch.
        ASSERT_TRUE(MoveMachineTo(10000, 10000, Sim().z, 40000));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == 10000 && Sim().y == 10000; }));
        machine_.controller->RecordMotion(true);
        // A long slow move is running and another is queued when the fault comes.
        ASSERT_TRUE(MoveMachineTo(Sim().x + 40000, Sim().y, Sim().z, 2000));
        if (f.onNextFrame) {
            // The first move's frame has gone out: the fault strikes the second's.
            ASSERT_TRUE(PumpUntil([&] { return Sim().moving; }));
            f.inject(*machine_.controller);
        }
        ASSERT_TRUE(MoveMachineTo(Sim().x + 40000, Sim().y + 30000, Sim().z, 2000));
        if (!f.onNextFrame)
            f.inject(*machine_.controller);
        ASSERT_TRUE(PumpUntil([&] { return !form.MachineMode(); })) << f.name;
        ASSERT_FALSE(boxes_.empty());
        if (f.box.empty())
            EXPECT_EQ(
                boxes_.front().rfind("VkPNP -> Error|USB connection with VkPNP controller had been lost!", 0),
                0u)
                << boxes_.front();
        else
            EXPECT_EQ(boxes_.back(), "VkPNP -> Fatal Error|" + f.box);
        EXPECT_TRUE(IsEmStop());
        // Undo the fault: the controller answers again.
        machine_.controller->Reconnect();
        machine_.controller->SetFirmwareWord(0x1267);
        Pump(100);
        const size_t sent = machine_.controller->Motion().size();
        const auto at = Sim();
        Pump(300);
        EXPECT_EQ(machine_.controller->Motion().size(), sent) << "motion sent after the fault";
        // A controller cut off from the link runs out what it holds until the link is back (the
        // fresh connection below stops it).
        if (f.reachable) {
            EXPECT_FALSE(Sim().moving);
            EXPECT_EQ(Sim().x, at.x);
        }
        machine_.controller->RecordMotion(false);

        // The rescan finds the controller again; the panel works: machine mode, release, one jog.
        ASSERT_TRUE(PumpUntil([&] { return Button(form, "TntSpeedButtonCNCMachine")->isEnabled(); }));
        EnterMachineMode(form);
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        const int32_t x0 = Sim().x, y0 = Sim().y;
        QTest::mouseClick(Button(form, "TntSpeedButtonJogDistance1000"), Qt::LeftButton);
        Jog(form, "TntSpeedButtonJogX_Plus");
        EXPECT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == x0 + 1000; }))
            << Sim().x - x0 << " (at " << Sim().x << ") moving " << Sim().moving << " paused " << Sim().paused
            << " queued " << Sim().queuedItems << " link status " << int(GetLinkStatusByte()) << " offline "
            << IsControllerOffline();
        EXPECT_EQ(Sim().y, y0) << "a queued move of before the fault ran";
        ExpectReadoutsAgree(form, f.name);
        ClickModeButton(form);
        ASSERT_FALSE(form.MachineMode());
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, LostLinkRecoversWhenTheControllerComesBack) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    int questions = 0;
    answer_ = [&](const std::string& text) {
        ++questions;
        // The operator plugs the cable back in before the second answer.
        if (text.rfind("The connection with VkPNP controller was lost!", 0) == 0)
            machine_.controller->Reconnect();
        return platform::MsgYes;
    };
    machine_.controller->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return form.LastPopup() == QStringLiteral(" VkPNP is ready! "); }));
    EXPECT_GE(questions, 1);
    EXPECT_TRUE(form.MachineMode());
    const int32_t z0 = Sim().z;
    QTest::mouseClick(Button(form, "TntSpeedButtonJogDistance100"), Qt::LeftButton);
    Jog(form, "TntSpeedButtonJogZ_Minus");
    EXPECT_TRUE(PumpUntil([&] { return SimIdle() && Sim().z == z0 - 100; }));
    ExpectReadoutsAgree(form, "after recovery");
    form.SetNoPrompt(true);
    form.close();
    EXPECT_FALSE(form.MachineMode());
}

// File > Exit in CNC mode does what it says: the machine stops, CNC mode is left on the way and the
// window closes. A run is not cut off: while one is on Exit quits nothing and says why.
TEST_F(MachinePanel, FileExitInMachineModeLeavesItAndQuitsOrSaysWhyNot) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    EnterMachineMode(form);
    auto* bar = form.findChild<QMenuBar*>(QStringLiteral("MainMenuBar"));
    auto* file = form.findChild<QMenu*>(QStringLiteral("MenuFile"));
    auto* exit = form.findChild<QAction*>(QStringLiteral("ExitVkCNC1"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(exit, nullptr);
    const auto chooseExit = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        ASSERT_TRUE(PumpUntil([&] { return file->isVisible(); }));
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(exit).center());
        Pump(100);
    };

    // A paused run: Exit leaves it as it is and says why.
    ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
    QString text = QStringLiteral("G21 G90\nG0 Z2\nG0 X5 Y5\nF300\n");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("G1 X%1 Y%2\n").arg(5 + 20 * (i % 2)).arg(5 + i / 40);
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(text);
    // "Run from Cursor" from the editor's popup, as the right click opens it.
    QTimer::singleShot(300, &form, [&form] {
        QMenu* menu = form.TntPopupMenuMemoG;
        auto* run = menu->findChild<QAction*>(QStringLiteral("RunfromLine1"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(run).center());
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 memo->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(memo->viewport(), &rightClick);
    ASSERT_TRUE(PumpUntil([] { return IsProgramRunning() && RunFlags().lastExecutedLine > 5; }));
    ClickWhenEnabled(form, "TntSpeedButtonPause");
    ASSERT_TRUE(PumpUntil([&] { return Machine().paused && Sim().paused; }));
    ASSERT_NO_FATAL_FAILURE(chooseExit());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.MachineMode());
    EXPECT_TRUE(IsProgramRunning());
    EXPECT_EQ(form.LastPopup().trimmed(),
              QStringLiteral("Exit did not quit: a program run is on: stop it first."));

    // Stopped: Exit leaves CNC mode with the machine standing and closes the window.
    ClickWhenEnabled(form, "TntSpeedButtonGStop");
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load() && !IsProgramRunning(); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    ASSERT_NO_FATAL_FAILURE(chooseExit());
    EXPECT_TRUE(PumpUntil([&] { return !form.isVisible(); }));
    EXPECT_FALSE(form.MachineMode());
    EXPECT_TRUE(SimIdle());
    EXPECT_FALSE(TFormCNC::LastCloseSteps().empty());
}

// The project named on the command line opens after the first paint, the link starts after it;
// neither, nor a round trip through machine mode, changes the project: closing asks nothing.
TEST_F(MachinePanel, ProjectOpenedAtStartIsUnchangedThroughTheLinkStartAndMachineMode) {
    const std::string demo = VK_BUILD_DIR "/data/demo/Demo.PNJ";
    if (!std::filesystem::exists(demo))
        GTEST_SKIP() << "the demo project is not built";
    HandOverCommandLine("open=\"" + demo + "\"", false);
    {
        TFormCNC form;
        form.show();
        ASSERT_TRUE(PumpUntil([] { return CountProjectObjects() > 0 && IsMachineConnected(); }));
        // The link's first statuses and the window's timer ticks after them.
        const uint32_t serial = GetStatusSerial();
        ASSERT_TRUE(PumpUntil([serial] { return GetStatusSerial() > serial + 20; }));
        EXPECT_FALSE(IsProjectChanged());
        EnterMachineMode(form);
        ClickModeButton(form);
        ASSERT_FALSE(form.MachineMode());
        EXPECT_FALSE(IsProjectChanged());
        boxes_.clear();
        form.close();
        EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
        EXPECT_FALSE(form.isVisible());
    }
    ProjectFileToOpen.clear();
    ProjectFileToOpenExists = false;
    ClearProjectObjects();
}

TEST_F(MachinePanel, LinkEventsThatAreNotForTheWindow) {
    TFormCNC form;
    EnterMachineMode(form);
    // A command-level code: nothing shown, the link untouched.
    form.OnLinkEvent(248, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(form.MachineMode());
    // Newer firmware: the version it names, the machine mode left.
    form.OnLinkEvent(1004, 0x1268);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("Current version is 1.2.2.104 (expected 1.2.2.103)!"), std::string::npos);
    EXPECT_FALSE(form.MachineMode());
    // While the window closes, only the log hears of it.
    boxes_.clear();
    MainFormClosing = 1;
    form.OnLinkEvent(1001, 0);
    EXPECT_TRUE(boxes_.empty());
    MainFormClosing = 0;
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, MenuCommandsAndTheirRefusalsWhileAJobRuns) {
    TFormCNC form;
    form.show();
    machine_.controller->SetPosition(20000, 15000, -3000, 0);
    EnterMachineMode(form);
    auto action = [&](const char* name) {
        auto* a = form.findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    };
    // While the program-run lock holds the machine nothing moves and no zero changes.
    Machine().runThreadOwnsLink = true;
    const auto before = Sim();
    for (const char* name : {"HomeX1", "HomeY1", "HomeXY1", "HomeZ1", "SetX0", "SetY0", "SetZ0", "SetA0"})
        action(name)->trigger();
    QTest::mouseClick(Button(form, "TntSpeedButtonPark"), Qt::LeftButton);
    Pump(200);
    EXPECT_EQ(Sim().x, before.x);
    EXPECT_EQ(Sim().y, before.y);
    EXPECT_EQ(Sim().z, before.z);
    EXPECT_EQ(form.WorkZero(), (std::array<int32_t, 3>{0, 0, 0}));
    Machine().runThreadOwnsLink = false;

    action("HomeX1")->trigger();
    ExpectReadoutsAgree(form, "menu home X");
    EXPECT_EQ(Sim().x, 0);
    action("HomeY1")->trigger();
    EXPECT_EQ(Sim().y, 0);
    action("HomeZ1")->trigger();
    EXPECT_TRUE(Machine().zReferenceKnown);
    machine_.controller->SetPosition(20000, 15000, Sim().z, 0);
    action("HomeXY1")->trigger();
    ExpectReadoutsAgree(form, "menu home XY");
    EXPECT_EQ(Sim().x, 0);
    EXPECT_EQ(Sim().y, 0);
    EXPECT_TRUE(Machine().homed);

    MoveMachineTo(5000, 6000, Sim().z, 40000);
    // The zeros take the position the program has read back, which follows the simulator.
    ASSERT_TRUE(PumpUntil([&] {
        return SimIdle() && Sim().x == 5000 && MachinePosition().x == 5000 && MachinePosition().y == 6000 &&
               MachinePosition().z == Sim().z;
    }));
    action("SetX0")->trigger();
    EXPECT_EQ(form.LastPopup(), QStringLiteral("  X = 0.0000  "));
    action("SetY0")->trigger();
    action("SetZ0")->trigger();
    EXPECT_EQ(form.WorkZero(), (std::array<int32_t, 3>{5000, 6000, Sim().z}));
    ExpectReadoutsAgree(form, "menu zeros");
    action("Resetcoordinatesystem1")->trigger();
    EXPECT_EQ(form.WorkZero(), (std::array<int32_t, 3>{0, 0, 0}));

    action("SetA0")->trigger();
    EXPECT_EQ(form.LastPopup(), QStringLiteral("  A = 0.0000  "));

    auto* park = Button(form, "TntSpeedButtonPark");
    ASSERT_TRUE(PumpUntil([&] { return park->isEnabled() && !Machine().busy; }))
        << "ready " << int(GetMachineReadyState()) << " inputs " << int(GetControllerStatus().inputs);
    QTest::mouseClick(park, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == 0 && Sim().y == 0; }))
        << Sim().x << " " << Sim().y << " " << Sim().z;

    // The emergency-stop item stops the machine and the button shows it.
    action("EmStop1")->trigger();
    EXPECT_TRUE(IsEmStop());
    EXPECT_TRUE(Button(form, "TntSpeedButtonEmStop")->isChecked());
    EXPECT_TRUE(PumpUntil([&] { return Sim().emergencyStop; }));

    // Reinitialize: the position is kept as the last one and the next connection initialises the
    // controller again.
    action("Reinitializemachine1")->trigger();
    EXPECT_FALSE(Machine().connected);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, MachineCommandsOutsideCncModeAreRefusedWithAMessage) {
    TFormCNC form;
    form.show();
    ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
    ASSERT_FALSE(form.MachineMode());
    machine_.controller->SetPosition(20000, 15000, -3000, 0);
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(QStringLiteral("G21\nG0 X10 Y10\nG0 X20 Y10\nG0 X20 Y20\nM2\n"));
    QTextCursor caret = memo->textCursor();
    caret.setPosition(memo->document()->findBlockByNumber(2).position());
    memo->setTextCursor(caret);
    form.TntPopupMenuMemoGPopup();
    struct Case {
        const char* command;
        std::function<void()> invoke;
    };
    const Case cases[] = {
        {"Home XY", [&] { form.HomeXY(); }},
        {"Home X", [&] { form.HomeX(); }},
        {"Home Y", [&] { form.HomeY(); }},
        {"Home Z", [&] { form.DoHomeZ(); }},
        {"Run from Cursor", [&] { form.RunfromLine1Click(); }},
        {"Run to Cursor", [&] { form.RuntoCursor1Click(); }},
        {"Run", [&] { form.RunProgram(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        boxes_.clear();
        c.invoke();
        Pump(100);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], "VkPNP -> Warning!|\"" + std::string(c.command) +
                                 "\" moves the machine: switch on \"CNC Mode\" first.");
        EXPECT_FALSE(IsProgramRunning());
        const auto s = Sim();
        EXPECT_EQ(s.x, 20000);
        EXPECT_EQ(s.y, 15000);
        EXPECT_EQ(s.z, -3000);
        EXPECT_FALSE(s.emergencyStop);
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, ARunFollowedInTheEditorIsStoppedWhilePausedAndTheToolLifted) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    EnterMachineMode(form);
    // Homed: the program's Z is height above the desk's zero.
    auto* home = Button(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] { return home->isEnabled(); }));
    QTest::mouseClick(home, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
    // Millimetres, the spindle on, down into the work and a long zig-zag there.
    QString text = QStringLiteral("G21 G90\nG0 Z2\nM3 S12000\nG0 X5 Y5\nG1 Z-0.5 F60\nF300\n");
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("G1 X%1 Y%2\n").arg(5 + 20 * (i % 2)).arg(5 + i / 40);
    text += QStringLiteral("G0 Z2\nM5\nM2\n");
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    auto* spindle = form.findChild<QLabel*>(QStringLiteral("LabelSpindle"));
    ASSERT_NE(memo, nullptr);
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(spindle, nullptr);
    EXPECT_EQ(spindle->text(), QStringLiteral("Spindle: off"));
    memo->setPlainText(text);
    QTextCursor caret = memo->textCursor();
    caret.setPosition(0);
    memo->setTextCursor(caret);
    form.TntPopupMenuMemoGPopup();
    form.RunfromLine1Click();
    ASSERT_TRUE(IsProgramRunning());

    // The bar follows the executed line, the editor's caret the first line not yet finished.
    const auto caretOnResumeLine = [&] {
        return memo->textCursor().position() ==
               memo->document()->findBlockByNumber(RunFlags().resumeLine).position();
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return RunFlags().lastExecutedLine > 20 && progress->value() > 0 && caretOnResumeLine(); },
        20000))
        << RunFlags().lastExecutedLine << " " << progress->value();
    EXPECT_EQ(progress->value(), RunProgressPercent(RunFlags().lastExecutedLine, RunFlags().lineCount));
    EXPECT_EQ(memo->textCursor().anchor(), 0);
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect().center()));
    EXPECT_FALSE(form.findChild<QWidget*>(QStringLiteral("PanelGcode"))->isEnabled());
    EXPECT_TRUE(PumpUntil([&] { return spindle->text() == QStringLiteral("Spindle: on (CW)"); }));

    // Paused in the work: Stop in the Motion group stops the run.
    ASSERT_LT(Sim().z, 0);
    auto* pause = Button(form, "TntSpeedButtonPause");
    auto* stop = Button(form, "TntSpeedButtonGStop");
    ASSERT_TRUE(pause->isEnabled());
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return Machine().paused && Sim().paused; }));
    ASSERT_TRUE(PumpUntil([&] { return stop->isEnabled(); })) << "Stop stays greyed out while paused";
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load(); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    const auto s = Sim();
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(IsEmStop());
    EXPECT_EQ(s.z, GetMotionParameters().zSafeHeightSteps) << "the tool is lifted out of the work";
    // A stopped run keeps the share it got to.
    EXPECT_FALSE(RunFlags().completed);
    EXPECT_LT(progress->value(), 100);
    // Stopped, the program's spindle is off; the caret stands where the run is taken up again, and
    // the console says where it stopped.
    EXPECT_TRUE(PumpUntil([&] { return spindle->text() == QStringLiteral("Spindle: off"); }));
    EXPECT_TRUE(
        PumpUntil([&] { return form.findChild<QWidget*>(QStringLiteral("PanelGcode"))->isEnabled(); }));
    const int32_t resume = RunFlags().resumeLine;
    EXPECT_EQ(resume, RunFlags().lastExecutedLine + 1);
    EXPECT_TRUE(PumpUntil(caretOnResumeLine)) << resume;
    TtyConsole* console = form.Console();
    ASSERT_NE(console, nullptr);
    const std::string said = "PROGRAM STOP at line " + std::to_string(resume + 1) + ": " +
                             memo->document()->findBlockByNumber(resume).text().toStdString();
    EXPECT_TRUE(PumpUntil([&] {
        console->DrainAll();
        return console->Buffer().Text().find(said) != std::string_view::npos;
    })) << said
        << "\n"
        << console->Buffer().Text().substr(console->Buffer().Text().size() -
                                           std::min<size_t>(console->Buffer().Text().size(), 300));
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/machine_panel_stopped_run.png"));

    // The program edited above the stop: the last executed line follows its line, and "Goto Last
    // Executed Line" puts the caret where the run is taken up again.
    const QString resumeText = memo->document()->findBlockByNumber(resume).text();
    const int32_t executed = RunFlags().lastExecutedLine;
    const auto gotoMark = [&] {
        form.GotoLastExecutedLine1Click();
        form.TntPopupMenuMemoGPopup();
        return memo->document()->findBlock(memo->textCursor().position()).blockNumber();
    };
    QTextCursor edit(memo->document()->findBlockByNumber(1));
    edit.select(QTextCursor::BlockUnderCursor);
    edit.removeSelectedText(); // line 1 with the break before it
    EXPECT_EQ(gotoMark(), resume - 1);
    EXPECT_EQ(form.CaretLine(), resume - 1);
    EXPECT_EQ(memo->document()->findBlockByNumber(form.CaretLine()).text(), resumeText);
    edit.setPosition(0);
    edit.insertText(QStringLiteral("G17\nG94\n"));
    EXPECT_EQ(gotoMark(), resume + 1);
    EXPECT_EQ(memo->document()->findBlockByNumber(form.CaretLine()).text(), resumeText);
    // The executed line itself edited: no line is offered, and the console says so.
    QTextCursor marked(memo->document()->findBlockByNumber(executed + 1));
    marked.movePosition(QTextCursor::EndOfBlock);
    marked.insertText(QStringLiteral(" F200"));
    EXPECT_EQ(RunFlags().lastExecutedLine, 0);
    form.TntPopupMenuMemoGPopup();
    EXPECT_FALSE(
        form.TntPopupMenuMemoG->findChild<QAction*>(QStringLiteral("GotoLastExecutedLine1"))->isEnabled());
    const std::string word =
        "Line " + std::to_string(executed + 2) + ", the last line the run executed, was edited";
    EXPECT_TRUE(PumpUntil([&] { return ConsoleText(form).find(word) != std::string::npos; })) << word;
    form.SetNoPrompt(true);
    form.close();
}

// Every run that drives the machine asks for a homed machine first: on one that is not (a fresh
// connection, an emergency stop) it offers the homing and does not start without it; in emergency
// stop it offers nothing. Homed by the offer, the run goes on.
TEST_F(MachinePanel, RunsStartOnlyOnAHomedMachineAndOfferTheHoming) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form); // the homing declined
    ASSERT_FALSE(Machine().homed.load());
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(QStringLiteral("G20 G90\nG0 X0.3 Y0.2\nG0 X0.4 Y0.2\n"));
    QTextCursor caret = memo->textCursor();
    caret.setPosition(0);
    memo->setTextCursor(caret);
    form.TntPopupMenuMemoGPopup();
    QStringList asked;
    int answer = 1; // No
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        asked.push_back(box.Text());
        box.Button(answer)->click();
    });
    struct Start {
        const char* run;
        std::function<void()> start;
    };
    const Start starts[] = {
        {"Run", [&] { form.RunProgram(); }},
        {"Run from Cursor", [&] { form.RunfromLine1Click(); }},
        {"Run to Cursor", [&] { form.RuntoCursor1Click(); }},
        {"Dispense", [] { EXPECT_FALSE(RunGcodeText("G20 G90\nG0 X0.1\n")); }},
        {"Run free-style", [] { StartOrStopRun(PnpRunKind::FreeStyle); }},
        {"Single step", [] { StartOrStopRun(PnpRunKind::SingleStep); }},
        {"Run reel-type", [] { StartOrStopRun(PnpRunKind::ReelType); }},
    };
    const auto before = Sim();
    for (const Start& s : starts) {
        SCOPED_TRACE(s.run);
        asked.clear();
        s.start();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.front().startsWith(QStringLiteral("\"%1\" needs a homed machine.").arg(s.run)))
            << asked.front().toStdString();
        EXPECT_TRUE(asked.front().contains(QStringLiteral("not Homed!"))) << asked.front().toStdString();
        const std::string refusal = RunStartRefusalText(s.run, RunStartBlock::NotHomed);
        EXPECT_EQ(form.LastPopup().trimmed().toStdString(), refusal);
        EXPECT_TRUE(PumpUntil([&] { return ConsoleText(form).find(refusal) != std::string::npos; }));
        EXPECT_FALSE(IsProgramRunning());
        EXPECT_FALSE(DispenserRunActive);
        EXPECT_FALSE(IsAnyPnpRunActive());
    }
    platform::SleepMs(100);
    EXPECT_TRUE(SimIdle());
    EXPECT_EQ(Sim().x, before.x);
    EXPECT_EQ(Sim().y, before.y);
    EXPECT_FALSE(Machine().homed.load());

    // In emergency stop the machine cannot home: the start is refused without the offer.
    auto* estop = Button(form, "TntSpeedButtonEmStop");
    ClickWhenEnabled(form, "TntSpeedButtonEmStop");
    ASSERT_TRUE(IsEmStop());
    asked.clear();
    form.RunfromLine1Click();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(form.LastPopup().trimmed().toStdString(),
              RunStartRefusalText("Run from Cursor", RunStartBlock::EmergencyStop));
    EXPECT_FALSE(IsProgramRunning());
    estop->click(); // released; the homing declined
    ASSERT_FALSE(IsEmStop());

    // Yes: the machine homes, then the run starts.
    answer = 0;
    asked.clear();
    form.RunfromLine1Click();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(Machine().homed.load());
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load() && !IsProgramRunning(); }));
    EXPECT_TRUE(RunFlags().completed.load());
    EXPECT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == 4000 && Sim().y == 2000; }));
    // Homed, nothing is asked.
    asked.clear();
    form.RunfromLine1Click();
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load() && !IsProgramRunning(); }));
    SetMachineBoxAnswerer(nullptr);
    form.SetNoPrompt(true);
    form.close();
}

// A jog into a limit switch stops there; the console names the switch and the jog that moves off
// it, and that jog does.
TEST_F(MachinePanel, JogIntoALimitSwitchSaysWhichAndHowToMoveOff) {
    TFormCNC form;
    form.show();
    machine_.controller->SetPosition(113000, 20000, -5000, 0);
    EnterMachineMode(form);
    ClickWhenEnabled(form, "TntSpeedButtonJogDistance10000");
    Jog(form, "TntSpeedButtonJogX_Plus");
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && (GetControllerStatus().inputs & 0x04) == 0; }));
    const std::string said = "Limit switch X+ closed: jog X- to move off it.";
    EXPECT_TRUE(PumpUntil([&] { return ConsoleText(form).find(said) != std::string::npos; }))
        << ConsoleText(form).substr(ConsoleText(form).size() -
                                    std::min<size_t>(ConsoleText(form).size(), 300));
    form.UpdateControlStates(false);
    EXPECT_FALSE(Button(form, "TntSpeedButtonJogX_Plus")->isEnabled());
    const int32_t at = Sim().x;
    Jog(form, "TntSpeedButtonJogX_Minus");
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x < at; }));
    EXPECT_TRUE(PumpUntil([] { return (GetControllerStatus().inputs & 0x04) != 0; }));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, HomeZOfferHomesAtTheFirstPointOrCancelsTheStart) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    EditSetupBlock([](MachineSetupBlock& b) { b.bytes[SetupField::OptionB] |= 0x18; });
    QString asked;
    int answer = 0;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        asked = box.Text();
        box.Button(answer)->click();
    });
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    const auto runEnded = [&] {
        return PumpUntil([] { return RunFlags().finished.load() && !IsProgramRunning(); });
    };

    // The Run button's command (the button itself belongs to the dispenser's view).
    // Yes: Z is homed over the program's first point with X and Y both off zero (the first two
    // moves stay on an axis), then the program runs.
    memo->setPlainText(QStringLiteral("G20 G90\nG0 X0 Y0\nG0 X0.5 Y0\nG0 X1.2 Y0.8\nG0 X1.3 Y0.9\n"));
    form.RunProgram();
    EXPECT_EQ(asked, QStringLiteral("Would you like to 'Home Z' the machine at (X1.20000, Y0.80000)?"));
    EXPECT_TRUE(Machine().zReferenceKnown);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(Sim().x, 13000);
    EXPECT_EQ(Sim().y, 9000);
    // A run that went through its last line shows it on the bar.
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return progress->value() == 100; })) << progress->value();

    // A Z homing that cannot find its switch cancels the start: nothing of the program runs.
    machine_.controller->SetSwitchMissing(6, true);
    machine_.controller->SetSwitchMissing(4, true);
    Machine().zReferenceKnown = false;
    memo->setPlainText(QStringLiteral("G20 G90\nG0 X0.2 Y0.3\nG0 X0.7 Y0.7\n"));
    EXPECT_EQ(progress->value(), 0) << "a new program has not run";
    asked.clear();
    form.RunProgram();
    EXPECT_FALSE(asked.isEmpty());
    platform::SleepMs(200);
    EXPECT_FALSE(IsProgramRunning());
    EXPECT_EQ(Sim().x, 2000);
    EXPECT_EQ(Sim().y, 3000);
    machine_.controller->SetSwitchMissing(6, false);
    machine_.controller->SetSwitchMissing(4, false);

    // No: the program runs and the offer is not made again.
    answer = 1;
    asked.clear();
    form.RunProgram();
    EXPECT_FALSE(asked.isEmpty());
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(Sim().x, 7000);
    asked.clear();
    form.RunProgram();
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_TRUE(runEnded());
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, NewDeskSizeOffersToSaveAChangedProjectBeforeClearingIt) {
    TFormCNC form;
    struct Case {
        int answer;
        bool keptChanged; // the project is still there, unsaved
    };
    // Yes saves first (the save is cancelled here, so the project stays); Cancel keeps it; No clears.
    const Case cases[] = {{platform::MsgYes, true}, {platform::MsgCancel, true}, {platform::MsgNo, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        if (CountProjectObjects() == 0) {
            ASSERT_TRUE(form.ImportLayerFiles({std::string(VK_SOURCE_DIR) + "/data/demo/Demo.GTL"}));
        }
        SetProjectChanged(true);
        boxes_.clear();
        answer_ = [&](const std::string&) {
            // The operator cancels the file dialog that Yes opens.
            QTimer::singleShot(100, [] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            return c.answer;
        };
        form.ApplyDeskSize(12.0, 10.0, 2.5, 10000, 10000, 10000, false);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_NE(boxes_[0].find("The current project was changed!"), std::string::npos);
        EXPECT_EQ(IsProjectChanged(), c.keptChanged);
        EXPECT_EQ(CountProjectObjects() > 0, c.keptChanged);
        EXPECT_DOUBLE_EQ(ReadIniDouble(GetMainIniPath(), "Settings", "DeskWidth[in]", 0), 12.0);
    }
    // Only the Z travel changed: nothing is cleared and nothing asked.
    ASSERT_TRUE(form.ImportLayerFiles({std::string(VK_SOURCE_DIR) + "/data/demo/Demo.GTL"}));
    SetProjectChanged(true);
    boxes_.clear();
    form.ApplyDeskSize(12.0, 10.0, 3.0, 10000, 10000, 10000, true);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(IsProjectChanged());
    EXPECT_EQ(form.LastPopup(), QStringLiteral("Desktop size: 12.0000\" x 10.0000\" * !"));
    SetProjectChanged(false);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, ServiceCodeIsASettingAndNeverShown) {
    // The code lives in "SV7SetupCode"; the service mode follows it and the console never shows it.
    WriteMainIniInt("Settings", "SV7SetupCode", 271828);
    WriteMainIniInt("Settings", "SV7Setup", 271828);
    {
        TFormCNC form;
        EXPECT_TRUE(CurrentSettings.ServiceMode);
        EnterMachineMode(form);
        TtyConsole* console = form.Console();
        ASSERT_NE(console, nullptr);
        console->DrainAll();
        EXPECT_NE(console->Buffer().Text().find("CNC mode on"), std::string_view::npos);
        EXPECT_EQ(console->Buffer().Text().find("271828"), std::string_view::npos);
        form.SetNoPrompt(true);
        form.close();
    }
    WriteMainIniInt("Settings", "SV7Setup", 642079);
    TFormCNC form;
    EXPECT_FALSE(CurrentSettings.ServiceMode) << "the built-in default no longer opens it";
    form.SetNoPrompt(true);
    form.close();
}

// ---- the machine message box ----------------------------------------------------------------------

class MachineBox : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        saved_ = GetMachineMessageBoxHooks();
        GetMachineMessageBoxHooks() = MachineMessageBoxHooks{};
        GetMachineMessageBoxHooks().emergencyStop = [this] { ++stops_; };
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        GetMachineMessageBoxHooks() = saved_;
    }
    MachineMessageBoxHooks saved_;
    int stops_ = 0;
};

TEST_F(MachineBox, ButtonsAndKeysGiveTheTableOfAnswers) {
    struct Case {
        int type;
        Qt::Key key; // Qt::Key_unknown: click the button below
        int button;
        int result;
        const char* captions;
    };
    const Case cases[] = {
        {16, Qt::Key_Return, 0, 1, "OK"},
        {16, Qt::Key_Escape, 0, 1, "OK"},
        {32, Qt::Key_O, 0, 1, "OK"},
        {65, Qt::Key_C, 0, 2, "OK Cancel"},
        {65, Qt::Key_Escape, 0, 2, "OK Cancel"},
        {65, Qt::Key_unknown, 0, 1, "OK Cancel"},
        {35, Qt::Key_Y, 0, 6, "Yes No Cancel"},
        {35, Qt::Key_N, 0, 7, "Yes No Cancel"},
        {35, Qt::Key_Escape, 0, 2, "Yes No Cancel"},
        {35, Qt::Key_unknown, 2, 2, "Yes No Cancel"},
        {36, Qt::Key_N, 0, 7, "Yes No"},
        {36, Qt::Key_Space, 0, 6, "Yes No"},
        {36, Qt::Key_Escape, 0, 7, "Yes No"},
        {68, Qt::Key_unknown, 1, 7, "Yes No"},
        {48, Qt::Key_unknown, 0, 1, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " key " + std::to_string(c.key));
        QString captions;
        SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
            for (int i = 0; i < 3; ++i)
                if (!box.Button(i)->isHidden())
                    captions += (captions.isEmpty() ? "" : " ") + box.Button(i)->text();
            if (c.key == Qt::Key_unknown)
                box.Button(c.button)->click();
            else
                QTest::keyClick(&box, c.key);
        });
        EXPECT_EQ(ShowMachineMessageBox(nullptr, "Question?", "VkPNP -> Warning!", c.type, 0), c.result);
        EXPECT_EQ(captions.toStdString(), c.captions);
        EXPECT_EQ(OpenMachineMessageBoxCount(), 0);
        EXPECT_EQ(CurrentMachineMessageBox(), nullptr);
    }
}

TEST_F(MachineBox, CountdownHoldsOkBackAndEscAnswersAtOnce) {
    QStringList shown;
    bool enabledAtFirst = true;
    int openWhileShown = 0;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        openWhileShown = OpenMachineMessageBoxCount();
        enabledAtFirst = box.Button(0)->isEnabled();
        QTest::keyClick(&box, Qt::Key_Return); // does nothing yet
        PumpEventsFor(120);
        shown << box.Button(0)->text();
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    EXPECT_EQ(ShowMachineMessageBox(nullptr, "Wait", "VkPNP -> Warning!", 48, MachineBoxCountdown), 1);
    EXPECT_FALSE(enabledAtFirst);
    EXPECT_EQ(openWhileShown, 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("Wait ... 8s!"));
}

TEST_F(MachineBox, EmergencyStopButtonOnlyInMachineModeAndItStops) {
    bool machineMode = false;
    GetMachineMessageBoxHooks().showEmergencyStop = [&] { return machineMode; };
    int narrow = 0, wide = 0;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        EXPECT_FALSE(box.EmergencyStopShown());
        narrow = box.width();
        box.Button(1)->click();
    });
    EXPECT_EQ(ShowMachineMessageBox(nullptr, "Go on?", "VkPNP -> Warning!", 36, 0), 7);
    machineMode = true;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        EXPECT_TRUE(box.EmergencyStopShown());
        wide = box.width();
        // The button's caption is whole, in whatever font the system gives.
        const QPushButton* stop = box.Button(3);
        EXPECT_GE(stop->width(), stop->fontMetrics().horizontalAdvance(stop->text()) + 8);
        box.Button(3)->click();
    });
    EXPECT_EQ(ShowMachineMessageBox(nullptr, "Go on?", "VkPNP -> Warning!", 36, 0), MachineBoxEmergencyStop);
    EXPECT_EQ(stops_, 1);
    EXPECT_GE(wide - narrow, 105);
    // Closed from outside (the connection went): result 2.
    SetMachineBoxAnswerer([](TFormMsgBoxNC&) { CloseMachineMessageBox(nullptr); });
    EXPECT_EQ(ShowMachineMessageBox(nullptr, "Go on?", "VkPNP -> Warning!", 36, 0), 2);
}

// ---- panel arithmetic -------------------------------------------------------------------------------

TEST(MachinePanelLogic, JogDistancesAndTheirTexts) {
    EXPECT_EQ(FormatJogDistance(JogPresetSteps(100, false, 10000) / 10000, false, 10000), ".0100");
    EXPECT_EQ(FormatJogDistance(JogPresetSteps(100, true, 10000) / 10000, true, 10000), "0.100");
    EXPECT_EQ(JogStepCaption(25400), "1 \u03bcm");
    EXPECT_EQ(JogStepCaption(10000), "1step");
    EXPECT_DOUBLE_EQ(ParseJogDistance("5", false, 10000), 1.0);
    EXPECT_DOUBLE_EQ(ParseJogDistance("0", false, 10000), 1.0 / 10000);
    EXPECT_EQ(InchToSteps(0.1, 10000), 1000);
    EXPECT_EQ(InchToSteps(1e300, 10000), INT32_MIN);
    EXPECT_TRUE(JogPresetDown(1000, 0.1, false, 10000));
    EXPECT_FALSE(JogPresetDown(100, 0.1, false, 10000));
    EXPECT_EQ(AngleStepsFromText("90\u00B0"), 6400);
    // X+ while only X- is tripped overrides once; the next jog with no switch tripped releases it.
    JogOverride o;
    EXPECT_EQ(DecideJogOverride(0x5E, JogXPlus, o), OverrideStep::Override);
    EXPECT_EQ(DecideJogOverride(0x5E, JogXPlus, o), OverrideStep::None);
    EXPECT_EQ(DecideJogOverride(0x5F, JogXPlus, o), OverrideStep::Release);
    EXPECT_EQ(DecideJogOverride(0x5F, JogXPlus, o), OverrideStep::None);
}

TEST(MachinePanelLogic, MessagePanelAndLinkTexts) {
    MessagePanelInputs in;
    in.machineMode = true;
    in.emergencyStop = true;
    MessagePanelContent c = BuildMessagePanel(in);
    EXPECT_TRUE(c.show);
    EXPECT_EQ(c.text, "  Machine in \"Emergency Stop\" mode!  ");
    EXPECT_EQ(c.image, 3);
    in = {};
    in.machineMode = true;
    in.spindleFault = true;
    in.cabinetOpen = true;
    c = BuildMessagePanel(in);
    EXPECT_EQ(c.text, "  Spindle Fail!  \n  Please, check the spindle!  \n\nCabinet is open!");
    EXPECT_EQ(c.image, 0);
    in = {};
    in.machineMode = true;
    in.machineOperation = true;
    in.paused = true;
    c = BuildMessagePanel(in);
    EXPECT_EQ(c.text, "  Home in progress ...  \n\n  Machine in \"Pause\" mode!  ");
    in.machineMode = false;
    EXPECT_FALSE(BuildMessagePanel(in).show);
    EXPECT_EQ(LinkEventText(1005, 2), "Error #1008: Controller restart fail!\n");
    EXPECT_EQ(FirmwareVersionText(0x1268), "1.2.2.104");
    EXPECT_EQ(CoordinatePopupText("Z", 5000, 10000, 10000), "  Z = 0.5000  ");
}

} // namespace

namespace {

// The message panel over the desk: a click takes it away until another message comes; outside
// machine mode it stays hidden; the icon follows the kind's flag bits.
TEST_F(MachinePanel, MessagePanelIconsAndClose) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    auto* panel = form.findChild<QWidget*>("PanelMessage");
    struct Case {
        int32_t kind;
        int image;
    };
    const Case cases[] = {{static_cast<int32_t>(0x80000000u), 0},
                          {0x40000000, 1},
                          {0x20000000, 2},
                          {0x10000000, 3},
                          {0x70000000, 1},
                          {0, -1}};
    for (const Case& c : cases) {
        form.ShowStatusMessage(QStringLiteral("text"), c.kind);
        EXPECT_TRUE(panel->isVisible()) << c.kind;
        EXPECT_EQ(panel->property("image").toInt(), c.image) << c.kind;
    }
    form.ShowStatusMessage(QStringLiteral("first"), 0x20000);
    ASSERT_TRUE(form.IsMessagePanelVisible());
    QTest::mouseClick(form.findChild<QWidget*>("ImageMessageClose"), Qt::LeftButton);
    EXPECT_FALSE(form.IsMessagePanelVisible());
    form.ShowStatusMessage(QStringLiteral("first again"), 0x20000);
    EXPECT_FALSE(form.IsMessagePanelVisible()) << "the same kind stays closed";
    form.ShowStatusMessage(QStringLiteral("second"), 0x40000);
    EXPECT_TRUE(form.IsMessagePanelVisible());
    QTest::mouseClick(form.findChild<QWidget*>("TntLabelStatusMessage"), Qt::LeftButton);
    EXPECT_FALSE(form.IsMessagePanelVisible());
    form.ClearMessagePanel();
    EXPECT_EQ(form.MessagePanelKinds(), 0u);
    ClickModeButton(form);
    ASSERT_FALSE(form.MachineMode());
    form.ShowStatusMessage(QStringLiteral("board editor"), 0x10000000);
    EXPECT_FALSE(form.IsMessagePanelVisible());
    form.SetNoPrompt(true);
    form.close();
}

// A device change while the controller is connected only logs: no popup, the link untouched.
TEST_F(MachinePanel, DeviceChangeWhileConnectedOnlyLogs) {
    TFormCNC form;
    form.show();
    ASSERT_TRUE(PumpUntil([] { return IsControllerConnected(); }));
    const int before = form.PopupsShown();
    for (int i = 0; i < 2; ++i) {
        platform::PostMainMessage(UM_MAIN_COMMAND, 3, 0);
        platform::PostMainMessage(UM_MAIN_COMMAND, 17, 0);
        ASSERT_TRUE(PumpUntil([&] { return form.LastMainCommand() == MainCommandKind::DeviceChange; }));
    }
    EXPECT_EQ(form.PopupsShown(), before);
    EXPECT_TRUE(IsControllerConnected());
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

namespace {

// Sub-command 9 takes the machine out of the emergency stop and releases the pause.
TEST_F(MachinePanel, LeaveEmergencyStopReleasesStopAndPause) {
    TFormCNC form;
    form.show();
    ClickModeButton(form);
    ASSERT_TRUE(form.MachineMode());
    ASSERT_TRUE(PumpUntil([] { return IsEmStop(); })) << "a fresh connection starts in emergency stop";
    EXPECT_TRUE(form.LeaveEmergencyStop());
    EXPECT_FALSE(IsEmStop());
    EXPECT_FALSE(Machine().paused);
    EXPECT_FALSE(form.LeaveEmergencyStop()) << "nothing to leave";
    form.SetNoPrompt(true);
    form.close();
}

// The machine's own emergency-stop input stops the program with it: the stop holds after the input
// is let go (the controller still stopped, the homing and the Z reference forgotten, the button
// down), and the operator's release offers the homing, after which the machine is ready again.
TEST_F(MachinePanel, EmergencyStopInputHoldsUntilTheOperatorReleasesIt) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed.load(); }));
    auto* estop = Button(form, "TntSpeedButtonEmStop");
    ASSERT_FALSE(estop->isChecked());
    // A run up to a line left the program's spindle on; the emergency stop stops it.
    RunFlags().spindleOp = int32_t(CanonSpindleClockwise);
    auto* spindle = form.findChild<QLabel*>(QStringLiteral("LabelSpindle"));
    ASSERT_NE(spindle, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return spindle->text() == QStringLiteral("Spindle: on (CW)"); }));
    machine_.controller->SetEmergencyStopInput(true);
    ASSERT_TRUE(PumpUntil([&] { return IsEmStop() && estop->isChecked(); }));
    EXPECT_TRUE(PumpUntil([&] { return spindle->text() == QStringLiteral("Spindle: off"); }));
    machine_.controller->SetEmergencyStopInput(false);
    Pump(300);
    EXPECT_TRUE(IsEmStop());
    EXPECT_TRUE(Sim().emergencyStop) << "the machine stays stopped";
    EXPECT_TRUE(estop->isChecked());
    EXPECT_FALSE(Machine().homed.load());
    EXPECT_FALSE(Machine().zReferenceKnown.load());
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); }); // home: Yes
    estop->click();
    SetMachineBoxAnswerer(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !IsEmStop() && SimIdle() && Machine().homed.load(); }));
    EXPECT_FALSE(Sim().emergencyStop);
    EXPECT_FALSE(estop->isChecked());
    EXPECT_EQ(spindle->text(), QStringLiteral("Spindle: off")) << "released, it stays off";
    form.SetNoPrompt(true);
    form.close();
}

// "Vacuum ON/OFF" switches both vacuum outputs and shows them, so that a second click lets go.
TEST_F(MachinePanel, VacuumButtonSwitchesBothOutputsOverAndShowsThem) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    auto* vacuum = Button(form, "TntSpeedButtonSpareOut2");
    const auto outputs = [&] { return std::pair{int(Sim().auxOutputs[0]), int(Sim().auxOutputs[2])}; };
    for (const bool on : {true, false, true, false}) {
        SCOPED_TRACE(on);
        ClickWhenEnabled(form, "TntSpeedButtonSpareOut2");
        const int want = on ? 1 : 0;
        EXPECT_TRUE(PumpUntil([&] { return outputs() == std::pair{want, want}; }));
        form.UpdateControlStates(false);
        EXPECT_EQ(vacuum->isChecked(), on);
    }
    form.SetNoPrompt(true);
    form.close();
}

// The homing that follows a released emergency stop tests every nozzle holder when "Auto Nozzle
// Holders Check" is on; with it off the holders stay unknown.
// An emergency stop while a homing searches its switches ends it, and the console and the status
// bar say that the stop ended it: the machine is not homed.
TEST_F(MachinePanel, AnEmergencyStopDuringAHomingIsNamed) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    auto* estop = Button(form, "TntSpeedButtonEmStop");
    for (const auto& [button, home] :
         {std::pair{"TntSpeedButtonHomeXY", "Home XY"}, std::pair{"TntSpeedButtonHomeZ", "Home Z"}}) {
        SCOPED_TRACE(home);
        if (IsEmStop()) {
            SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); }); // homing: No
            estop->click();
            SetMachineBoxAnswerer(nullptr);
        }
        ASSERT_FALSE(IsEmStop());
        ClickOnceWhen stop(estop, [this] { return Machine().homingCounter > 0 && Sim().moving; });
        ClickWhenEnabled(form, button);
        ASSERT_TRUE(PumpUntil([&] { return stop.Clicked() && IsEmStop(); }));
        const std::string said = std::string(home) + " stopped by EMERGENCY STOP";
        EXPECT_TRUE(PumpUntil([&] { return ConsoleText(form).find(said) != std::string::npos; }))
            << ConsoleText(form).substr(ConsoleText(form).size() -
                                        std::min<size_t>(ConsoleText(form).size(), 300));
        EXPECT_EQ(form.StatusPanelText(7).toStdString(), said);
        EXPECT_FALSE(Machine().homed.load());
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(MachinePanel, HomingAfterAnEmergencyStopChecksTheNozzleHoldersWhenAsked) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);
    // Homed first: the simulated changer stands where the homed registers put it.
    ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed.load(); }));
    // Four holders, the second empty, laid out as the set-up block's holder record says.
    NozzleChangerGeometry g;
    g.magic = NozzleTableMagic;
    g.count = 4;
    g.firstX = g.lastX = 2.0f;
    g.firstY = 1.0f;
    g.lastY = 2.5f;
    g.testOffsetX = 0.3f;
    g.spindleTestX = 4.0f;
    g.spindleTestY = 1.0f;
    g.spindleTestZ = -0.5f;
    SetNozzleGeometry(g);
    SetNozzleHolderCountN(4);
    // The tests after this one find no changer.
    struct Forget {
        ~Forget() { SetNozzleGeometry({}); }
    } forget;
    sim::SimChangerSpec c;
    const bool full[] = {true, false, true, true};
    // The simulated machine runs 10000 steps per inch.
    for (int k = 0; k < 4; ++k)
        c.holders.push_back({20000, 10000 + 5000 * k, full[k]});
    c.irDx = 3000;
    c.padX = c.padY = -100000; // no pad under the spindle's test point: the spindle reads empty
    machine_.controller->SetChanger(c);
    const auto states = [] {
        std::vector<int> s;
        for (int i = 0; i <= 4; ++i)
            s.push_back(NozzleRecord(i).state);
        return s;
    };
    auto* option = form.findChild<QAction*>("AutoNozzleHoldersCheck1");
    ASSERT_NE(option, nullptr);
    auto* estop = Button(form, "TntSpeedButtonEmStop");
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "option on" : "option off");
        for (int i = 0; i <= 4; ++i)
            SetNozzleRecord(i, NozzleHolderRecord{});
        if (option->isChecked() != on)
            option->trigger();
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy && estop->isEnabled(); }));
        estop->click();
        ASSERT_TRUE(IsEmStop());
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); }); // home: Yes
        estop->click();
        SetMachineBoxAnswerer(nullptr);
        ASSERT_TRUE(PumpUntil([] { return Machine().homed.load(); }));
        EXPECT_EQ(states(), on ? (std::vector<int>{0, 1, 0, 1, 1}) : (std::vector<int>{-1, -1, -1, -1, -1}));
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

namespace {

// Sleep and the end of the session go ahead unless the machine is busy in machine mode; a suspend
// notice pauses a running machine once.
TEST_F(MachinePanel, PowerEventsFollowTheBusyRule) {
    TFormCNC form;
    form.show();
    EXPECT_TRUE(form.IsMachineBusyForSession()) << "outside machine mode";
    EnterMachineMode(form);
    ASSERT_TRUE(PumpUntil([&] { return form.IsMachineBusyForSession(); })) << "an idle machine";
    Machine().homingCounter = 1;
    EXPECT_FALSE(form.IsMachineBusyForSession());
    EXPECT_FALSE(form.OnQueryEndSession());
    CurrentSettings.EnableSystemRestart = true;
    EXPECT_TRUE(form.OnQueryEndSession());
    CurrentSettings.EnableSystemRestart = false;
    Machine().homingCounter = 0;

    ASSERT_FALSE(Machine().paused);
    form.OnPowerSuspend();
    EXPECT_TRUE(Machine().paused);
    EXPECT_TRUE(form.findChild<QAbstractButton*>("TntSpeedButtonPause")->isChecked());
    form.OnPowerSuspend(); // already paused: nothing changes
    EXPECT_TRUE(Machine().paused);
    SetPause(false);
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

namespace {

// Outside machine mode the controller is pulled out and plugged back in, before the operator
// answers the lost-link question (Yes) or after it (No): the look for the controller brings the
// link back with one popup, and machine mode works on it.
TEST_F(MachinePanel, ReplugOutsideMachineModeRestartsTheLink) {
    TFormCNC form;
    form.show();
    for (const int answer : {platform::MsgNo, platform::MsgYes}) {
        SCOPED_TRACE(answer == platform::MsgYes ? "plugged in before Yes" : "No, then plugged in");
        ASSERT_TRUE(PumpUntil([] { return IsControllerConnected(); }));
        ASSERT_FALSE(form.MachineMode());
        boxes_.clear();
        answer_ = [&](const std::string& text) {
            if (answer == platform::MsgYes && text.find("had been lost!") != std::string::npos)
                machine_.controller->Reconnect();
            return answer;
        };
        const int before = form.PopupsShown();
        machine_.controller->Disconnect();
        ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
        machine_.controller->Reconnect();
        ASSERT_TRUE(PumpUntil([&] { return form.PopupsShown() > before; }))
            << ::testing::PrintToString(boxes_);
        EXPECT_EQ(form.LastPopup(), QStringLiteral(" VkPNP is ready! "));
        EXPECT_TRUE(IsControllerConnected());
        // One popup: the look for the controller stops once it is there.
        Pump(1500);
        EXPECT_EQ(form.PopupsShown(), before + 1);
        EnterMachineMode(form);
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        const int32_t x0 = Sim().x;
        QTest::mouseClick(Button(form, "TntSpeedButtonJogDistance100"), Qt::LeftButton);
        Jog(form, "TntSpeedButtonJogX_Plus");
        EXPECT_TRUE(PumpUntil([&] { return SimIdle() && Sim().x == x0 + 100; })) << Sim().x - x0;
        ClickModeButton(form);
        ASSERT_FALSE(form.MachineMode());
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

// Hovered on the Machine page, Vacuum's tooltip says what the button does, not which output of the
// controller it drives.
TEST_F(MachinePanel, TheVacuumButtonsTooltipSaysWhatItDoes) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    EnterMachineMode(form);
    auto* vacuum = Button(form, "TntSpeedButtonSpareOut2");
    ASSERT_NO_FATAL_FAILURE(ShowItsPage(form, vacuum));
    ASSERT_TRUE(vacuum->isVisible());
    const QPoint at = vacuum->rect().center();
    QTest::mouseMove(vacuum, at);
    QHelpEvent hover(QEvent::ToolTip, at, vacuum->mapToGlobal(at));
    QApplication::sendEvent(vacuum, &hover);
    ASSERT_TRUE(PumpEventsUntil([] { return QToolTip::isVisible(); }, 5000));
    const std::string tip = QToolTip::text().toStdString();
    EXPECT_EQ(tip.rfind("Vacuum", 0), 0u) << tip;
    EXPECT_EQ(tip.find("output"), std::string::npos) << tip;
    QToolTip::hideText();
    form.SetNoPrompt(true);
    form.close();
}
