// The G-code editor's commands on the main window and the simulated machine: run to the caret
// line, the dispenser's run entry, the compile report and Save As.
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/ProgramEditorDriver.h"
#include "tests/mainwindow/SimWindowFixture.h"

#include "base/ShellLaunch.h"
#include "base/Startup.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimController.h"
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
#include <QTest>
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

// A program whose moves would take the head past the travel (11.3 x 9.9 in, the simulated
// machine's set-up) is refused before it moves, as a controller's soft limits do, naming the first
// such line and the limit: by the editor's Run from Cursor and Run to Cursor (their ranges of
// lines) and the dispenser's entry. An arc counts with its sweep, not its
// end points; a program within the travel runs.
TEST_F(GcodeCommands, AProgramThatWouldLeaveTheTravelIsRefusedBeforeItMoves) {
    TFormCNC form;
    form.resize(1366, 768);
    form.show();
    ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
    machine_.controller->SetRealTime(true, 25.0);
    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    ASSERT_TRUE(PumpUntil([&] { return cnc->isEnabled(); }));
    QTest::mouseClick(cnc, Qt::LeftButton);
    ASSERT_TRUE(form.MachineMode());
    // A fresh connection stands in emergency stop; released without homing, then homed.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    ClickOnItsPage(form, "TntSpeedButtonEmStop");
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    SetMachineBoxAnswerer(nullptr);
    ClickOnItsPage(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([this] { return !machine_.controller->Snapshot().moving && Machine().homed; }));
    QPlainTextEdit* memo = ShowProgramTab(form);
    ASSERT_NE(memo, nullptr);

    const char* straight = "G20 G90\nG0 X1 Y1\nG0 X2\nG0 Y-0.3\n";
    const struct Case {
        const char* name;
        const char* program;
        const char* command;
        int caretLine;       // 0-based
        const char* refusal; // empty: the program runs to (x, y) in
        double x, y;
    } cases[] = {
        {"typed past X+", "G20 G90\nG0 X1\nG0 X13.5\nG0 X2\n", "Run from Cursor", 0,
         "\"Run from Cursor\" did not start: line 3 (G0 X13.5): the head would go to X 13.5000 in, past the "
         "X+ limit at "
         "11.3000 in of the machine's travel.",
         0, 0},
        {"from the cursor, a later line past Y-", straight, "Run from Cursor", 2,
         "\"Run from Cursor\" did not start: line 4 (G0 Y-0.3): the head would go to Y -0.3000 in, past the "
         "Y- limit at 0.0000 in of the machine's travel.",
         0, 0},
        {"to the cursor, short of that line", straight, "Run to Cursor", 2, "", 2, 1},
        {"a clockwise arc sweeping past X-", "G20 G90\nG0 X1 Y5\nG2 X1 Y8 J1.5 F10\n", "Run from Cursor", 0,
         "\"Run from Cursor\" did not start: line 3 (G2 X1 Y8 J1.5 F10): the head would go to X -0.5000 in, "
         "past "
         "the X- "
         "limit at 0.0000 in of the machine's travel.",
         0, 0},
        {"the same arc counter-clockwise", "G20 G90\nG0 X1 Y5\nG3 X1 Y8 J1.5 F10\n", "Run from Cursor", 0, "",
         1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor is held until the window sees the last run ended.
        ASSERT_TRUE(PumpUntil([&] { return !memo->isReadOnly(); }));
        QApplication::clipboard()->setText(QString::fromLatin1(c.program));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(memo->toPlainText(), QString::fromLatin1(c.program));
        ASSERT_NO_FATAL_FAILURE(ClickEditorLine(memo, c.caretLine));
        const sim::SimSnapshot before = machine_.controller->Snapshot();
        const bool finishedBefore = RunFlags().finished;
        ChooseFromEditorPopup(memo, QString::fromLatin1(c.command));
        if (*c.refusal != 0) {
            ASSERT_TRUE(PumpUntil([&] { return form.LastPopup().contains(QStringLiteral("did not start")); }))
                << form.LastPopup().toStdString();
            EXPECT_EQ(form.LastPopup().trimmed().toStdString(), c.refusal);
            EXPECT_FALSE(IsProgramRunning());
            EXPECT_EQ(RunFlags().finished.load(), finishedBefore);
            const sim::SimSnapshot after = machine_.controller->Snapshot();
            EXPECT_EQ(after.x, before.x);
            EXPECT_EQ(after.y, before.y);
            EXPECT_EQ(after.z, before.z);
            EXPECT_FALSE(after.emergencyStop);
            EXPECT_EQ(after.inputs & 0x0F, 0x0F) << "a limit switch closed";
            continue;
        }
        ASSERT_TRUE(PumpUntil(
            [&] { return RunFlags().finished.load() && !machine_.controller->Snapshot().moving; }, 60000));
        const sim::SimSnapshot after = machine_.controller->Snapshot();
        EXPECT_NEAR(after.x / 10000.0, c.x, 0.001);
        EXPECT_NEAR(after.y / 10000.0, c.y, 0.001);
        EXPECT_FALSE(after.emergencyStop);
        EXPECT_EQ(after.inputs & 0x0F, 0x0F) << "a limit switch closed";
    }
    // The dispenser's entry, from the machine at rest.
    const sim::SimSnapshot before = machine_.controller->Snapshot();
    EXPECT_FALSE(RunGcodeText("G20 G90\nG0 X0.5 Y12\n"));
    EXPECT_FALSE(DispenserRunActive);
    EXPECT_TRUE(
        form.LastPopup().startsWith(QStringLiteral(" \"Dispense\" did not start: line 2 (G0 X0.5 Y12)")))
        << form.LastPopup().toStdString();
    EXPECT_EQ(machine_.controller->Snapshot().y, before.y);
    form.SetNoPrompt(true);
    form.close();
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
