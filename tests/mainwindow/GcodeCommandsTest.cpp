// The G-code editor's commands on the main window and the simulated machine: run to the caret
// line, the dispenser's run entry, the compile report and Save As.
#include "tests/mainwindow/SimWindowFixture.h"

#include "base/ShellLaunch.h"
#include "base/Startup.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "project/MainSettings.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class GcodeCommands : public SimWindowTest {
protected:
    void TearDown() override {
        JoinProgramRunThread();
        SimWindowTest::TearDown();
    }
    static void PutCaretOnLine(QPlainTextEdit* memo, int line) {
        QTextCursor c = memo->textCursor();
        c.setPosition(memo->document()->findBlockByNumber(line).position() + 1);
        memo->setTextCursor(c);
    }
};

TEST_F(GcodeCommands, RunGcodeTextWithoutAMainWindowRunsNothingAndSaysSo) {
    EXPECT_FALSE(RunGcodeText("G20 G0 X0.1\n"));
    EXPECT_FALSE(DispenserRunActive);
    EXPECT_FALSE(IsProgramRunning());
}

TEST_F(GcodeCommands, RunToCursorStopsAfterTheCaretLineAndDispenserRunsOneAtATime) {
    TFormCNC form;
    // The machine panel connects the machine API; here the test does.
    ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
    ASSERT_EQ(ConnectMachine(false), 1);
    // Programs run in CNC mode only; the mode button is enabled once the window's timer sees the link.
    form.show();
    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    ASSERT_TRUE(PumpUntil([&] { return cnc->isEnabled(); }));
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(QStringLiteral("G20 G90 G0 X0.1\nG0 X0.2\nG0 X0.3\nG0 X0.4\n"));
    PutCaretOnLine(memo, 1);
    form.TntPopupMenuMemoGPopup();
    EXPECT_EQ(form.CaretLine(), 1);
    // The machine is not homed yet: the run's homing offer is taken.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
    form.RuntoCursor1Click();
    SetMachineBoxAnswerer(nullptr);
    ASSERT_TRUE(Machine().homed.load());
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load(); }));
    ASSERT_TRUE(PumpUntil([] { return GetMachinePosition().x == 2000; }));
    platform::SleepMs(100);
    EXPECT_EQ(GetMachinePosition().x, 2000) << "line 2 must not run";
    ASSERT_NE(form.EditorProgram(), nullptr);
    const auto records = form.EditorProgram()->Records->Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const CanonRecord& r) { return r.Op == CanonTraverse; }),
              4);

    // The dispenser's entry: a second start while the first runs is refused.
    ASSERT_TRUE(RunGcodeText("G20 G90 G4 P0.5\nG0 X0.5\n"));
    EXPECT_FALSE(RunGcodeText("G20 G0 X0.6\n"));
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load() && !DispenserRunActive; }));
    EXPECT_TRUE(PumpUntil([] { return GetMachinePosition().x == 5000; }));
    form.SetNoPrompt(true);
    EXPECT_TRUE(form.close()); // leaves machine mode on the way
    EXPECT_FALSE(form.MachineMode());
}

TEST_F(GcodeCommands, CompileReportsRunTimeAndAnEmptyEditorReportsNothing) {
    TFormCNC form;
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    memo->setPlainText(QString());
    form.CompileGcode1Click();
    ASSERT_NE(form.EditorProgram(), nullptr);
    EXPECT_EQ(form.EditorProgram()->Records->Count(), 0);
    EXPECT_TRUE(form.LastRunTimeReport().isEmpty());

    memo->setPlainText(QStringLiteral("G20 G90\nF10\nG0 X1\nG1 Z-0.1\nG1 X2\nM2\n"));
    CurrentSettings.UnitsMm = 1;
    form.CompileGcode1Click();
    const QString report = form.LastRunTimeReport();
    EXPECT_TRUE(report.startsWith("Run time: ")) << report.toStdString();
    EXPECT_TRUE(report.contains("Tool paths: 25.400 mm (#1)")) << report.toStdString();
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(GcodeCommands, GotoLastExecutedLineSelectsUpToTheNextLine) {
    TFormCNC form;
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    memo->setPlainText(QStringLiteral("G20\nG0 X1\nG0 X2"));
    RunFlags().lastExecutedLine = 1;
    form.GotoLastExecutedLine1Click();
    EXPECT_EQ(memo->textCursor().selectionStart(), 0);
    EXPECT_EQ(memo->textCursor().selectionEnd(), 10); // the start of line 2
    // The last line executed is the editor's last: nothing changes.
    memo->moveCursor(QTextCursor::End);
    RunFlags().lastExecutedLine = 2;
    form.GotoLastExecutedLine1Click();
    EXPECT_FALSE(memo->textCursor().hasSelection());
    RunFlags().lastExecutedLine = 0;
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(GcodeCommands, SaveAsWritesTheTextAndOpensTheFileAsOneArgument) {
    TFormCNC form;
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    memo->setPlainText(QStringLiteral("G20\nG0 X1\n"));
    const std::string folder = env_->Root() / "gsave"; // removed with the private user folder
    std::filesystem::create_directories(folder);
    const std::string name = folder + "/a \"b\"; touch x $(id).G";
    std::vector<std::string> opened;
    const auto keepChooser = ChooseGcodeSaveFile;
    const auto keepOpener = OpenSavedGcodeProgram;
    ChooseGcodeSaveFile = [&](const std::string&) { return name; };
    OpenSavedGcodeProgram = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    form.SaveAs1Click();
    ChooseGcodeSaveFile = keepChooser;
    OpenSavedGcodeProgram = keepOpener;
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "G20\nG0 X1\n");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], name);
    // The opener gets the name as one argument of its own, never inside a command line.
    const std::vector<std::string> argv = OpenerCommandFor(name);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.back(), name);
    EXPECT_EQ(CurrentSettings.OpenPathG, folder + "/");
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
