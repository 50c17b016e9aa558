// The demo milling road on the simulated machine: the demo project carries its isolation program
// as a G-code layer over the copper, keeps it through save and open, and the program runs from
// the editor to its end position in machine mode.
#include "tests/mainwindow/ProgramEditorDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/PumpEvents.h"
#include "tests/mainwindow/RunControlSweep.h"
#include "tests/mainwindow/RunWatch.h"

#include "board/LayerAttachments.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/sim/SimController.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "project/ProjectFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
const std::string DemoProgram = VK_SOURCE_DIR "/data/demo/Demo-isolation.nc";

ProjectObject* GcodeLayer() {
    for (ProjectObject* o : ProjectObjectList)
        if (o->kind == kLayerGcode && o->document && o->document->Gcode() != nullptr)
            return o;
    return nullptr;
}

// Desk dots where the G-code layer draws a program point (mm): its records hold Y mirrored about
// the desk height.
QPointF ProgramPointDots(const ProjectObject& g, double xMm, double yMm) {
    const double dpi = LiveViewState.RasterDpi;
    const PlotContext& plot = *g.document->primaryPlot;
    const double yMirrored = LiveViewState.DeskHeight - yMm / 25.4;
    return {g.x + plot.shiftX + xMm / 25.4 * dpi, g.y + plot.shiftY + yMirrored * dpi};
}

class DemoMilling : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
    }
    void TearDown() override {
        if (!env_)
            return;
        JoinProgramRunThread();
        ProjectWindowTest::TearDown();
    }
    static std::string DemoProgramText() {
        std::ifstream in(DemoProgram, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The machine at the isolation program's end point (X 0, Y 0, Z 5 mm), in machine steps.
    void ExpectAtTheProgramsEnd() {
        const MotionSettings m = GetMotionSettings();
        const auto steps = [](double mm, double resolution) {
            return int32_t(std::floor(mm / 25.4 * resolution + 0.5));
        };
        const sim::SimSnapshot s = machine_.controller->Snapshot();
        EXPECT_EQ(s.x, steps(0, m.resolution[0]));
        EXPECT_EQ(s.y, steps(0, m.resolution[1]));
        EXPECT_EQ(s.z, steps(5, m.resolution[2]));
    }
    // The window shown with the demo open, connected to the simulated machine.
    void OpenDemoConnected(TFormCNC& form, QSize size) {
        form.setWindowState(Qt::WindowNoState);
        form.resize(size);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_TRUE(PumpEventsUntil([] { return IsMachineConnected(); }));
        ASSERT_EQ(ConnectMachine(false), 1);
    }
    // The demo open, machine mode entered and homed by clicks, the program pasted into the Program
    // tab with the caret at its start; the editor.
    QPlainTextEdit* HomedWithProgram(TFormCNC& form, const std::string& text) {
        OpenDemoConnected(form, QSize(1366, 768));
        if (HasFatalFailure())
            return nullptr;
        machine_.controller->SetRealTime(true, 25.0);
        auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
        auto* home = form.findChild<QAbstractButton*>("TntSpeedButtonHomeXY");
        EXPECT_NE(cnc, nullptr);
        EXPECT_NE(home, nullptr);
        if (cnc == nullptr || home == nullptr)
            return nullptr;
        QTest::mouseClick(cnc, Qt::LeftButton);
        EXPECT_TRUE(form.MachineMode());
        EXPECT_TRUE(PumpEventsUntil([&] { return home->isEnabled(); }));
        QTest::mouseClick(home, Qt::LeftButton);
        EXPECT_TRUE(
            PumpEventsUntil([this] { return !machine_.controller->Snapshot().moving && Machine().homed; }));
        QPlainTextEdit* memo = ShowProgramTab(form);
        if (memo == nullptr)
            return nullptr;
        PasteIntoEditor(memo, QString::fromStdString(text));
        QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        return memo;
    }
};

TEST_F(DemoMilling, TheProgramLiesOnTheBoardZeroAndSurvivesSaveAndOpen) {
    QPointF drawnBefore;
    double xBefore = 0, yBefore = 0;
    const std::string saved = (env_->Root() / "Again.PNJ").string();
    {
        TFormCNC form;
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        EXPECT_EQ(CountProjectObjects(), 11); // the layers, the program and the placement list
        ProjectObject* g = GcodeLayer();
        ASSERT_NE(g, nullptr);
        EXPECT_GT(g->document->Gcode()->RecordCount(), 1000);
        EXPECT_EQ(g->fileName.substr(g->fileName.size() - 17), "Demo-isolation.nc");
        // The program's zero is drawn on the board files' zero: the copper's, which its drawing
        // moves on by the route tool width.
        ProjectObject* copper = nullptr;
        for (ProjectObject* o : ProjectObjectList)
            if (o->kind == kLayerGerber && o->side == 0 && copper == nullptr)
                copper = o;
        ASSERT_NE(copper, nullptr);
        const QPointF zero = ProgramPointDots(*g, 0, 0);
        const double tool = LiveViewState.RouteToolDots;
        EXPECT_NEAR(zero.x(), copper->x + copper->document->primaryPlot->shiftX + tool, 0.5);
        EXPECT_NEAR(zero.y(), copper->y + copper->document->primaryPlot->shiftY + tool, 0.5);
        // The board's zero is the desk's zero, where the machine's X home is drawn.
        EXPECT_NEAR(zero.x(), 0, 0.5);
        drawnBefore = ProgramPointDots(*g, 10, 20);
        xBefore = g->x;
        yBefore = g->y;
        ASSERT_TRUE(SaveProjectFile(saved, false));
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    TFormCNC form;
    ASSERT_TRUE(form.LoadProject(saved, false, false));
    ProjectObject* g = GcodeLayer();
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->document->Gcode()->RecordCount(), 1000);
    EXPECT_DOUBLE_EQ(g->x, xBefore);
    EXPECT_DOUBLE_EQ(g->y, yBefore);
    const QPointF drawnAfter = ProgramPointDots(*g, 10, 20);
    EXPECT_NEAR(drawnAfter.x(), drawnBefore.x(), 0.5);
    EXPECT_NEAR(drawnAfter.y(), drawnBefore.y(), 0.5);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(DemoMilling, IsolationProgramRunsToItsEndInMachineMode) {
    const std::string text = DemoProgramText();
    ASSERT_FALSE(text.empty());
    TFormCNC form;
    OpenDemoConnected(form, QSize(1440, 900));
    if (HasFatalFailure())
        return;
    ASSERT_NE(GcodeLayer(), nullptr);
    // About four minutes of machining in a few seconds.
    machine_.controller->SetRealTime(true, 25.0);

    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    ASSERT_NE(cnc, nullptr);
    cnc->click();
    ASSERT_TRUE(form.MachineMode());
    // "Home XY" also finds the Z reference on the Z+ switch: the program's Z is then height above
    // the desk's zero.
    auto* home = form.findChild<QAbstractButton*>("TntSpeedButtonHomeXY");
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return home->isEnabled(); }));
    home->click();
    ASSERT_TRUE(PumpEventsUntil([this] { return !machine_.controller->Snapshot().moving; }));
    ASSERT_TRUE(Machine().homed.load());
    ASSERT_TRUE(Machine().zReferenceKnown.load());
    const MotionSettings m = GetMotionSettings();

    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(QString::fromStdString(text));
    // "Run G0" runs the dispenser's programs only; a milling program runs from the editor's menu,
    // "Run from Cursor" with the caret on the first line: the whole program, nothing simulated.
    QTextCursor caret = memo->textCursor();
    caret.setPosition(0);
    memo->setTextCursor(caret);
    form.TntPopupMenuMemoGPopup();
    auto* runFrom = form.findChild<QAction*>(QStringLiteral("RunfromLine1"));
    ASSERT_NE(runFrom, nullptr);
    ASSERT_TRUE(runFrom->isEnabled());
    runFrom->trigger();
    ASSERT_TRUE(RunFlags().started.load());

    // Mid-run: the readouts move while the tool works along the path.
    auto* labelX = form.findChild<QLabel*>("LabelX");
    ASSERT_NE(labelX, nullptr);
    QStringList seen;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            if (seen.isEmpty() || seen.back() != labelX->text())
                seen << labelX->text();
            return RunFlags().lastExecutedLine.load() > 600 || RunFlags().finished.load();
        },
        20000));
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/demo_milling_screenshot.png"));
    EXPECT_GE(seen.size(), 3) << seen.join(' ').toStdString();
    // The tool is over the board: within the program's X extent, in machine steps from home.
    const GcodeExtents& e = GcodeLayer()->document->Gcode()->Extents();
    const int32_t midX = machine_.controller->Snapshot().x;
    EXPECT_GT(midX, 0);
    EXPECT_GE(midX, int32_t(e.minX * m.resolution[0]) - 1);
    EXPECT_LE(midX, int32_t(e.maxX * m.resolution[0]) + 1);

    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().finished.load(); })) << RunFlags().lastExecutedLine;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const sim::SimSnapshot s = machine_.controller->Snapshot();
            return !s.moving && s.queuedItems == 0;
        },
        5000));

    // The run applies no placement of its own here: the program's end point in machine steps.
    ExpectAtTheProgramsEnd();
    EXPECT_FALSE(machine_.controller->Snapshot().emergencyStop);
    EXPECT_FALSE(IsEmStop());
    EXPECT_GT(RunFlags().lastExecutedLine.load(), 1500);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    // What the operator sees once the window has caught up with the idle machine.
    auto* stop = form.findChild<QAbstractButton*>("TntSpeedButtonGStop");
    auto* jog = form.findChild<QAbstractButton*>("TntSpeedButtonJogX_Plus");
    EXPECT_TRUE(PumpEventsUntil([&] { return !stop->isEnabled() && jog->isEnabled(); }))
        << "stop " << stop->isEnabled() << " jog " << jog->isEnabled();
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/demo_milling_end_screenshot.png"));

    form.SetNoPrompt(true);
    EXPECT_TRUE(form.close()); // leaves machine mode on the way
    EXPECT_FALSE(form.MachineMode());
}

// After a run has ended, each line clicked takes the keys typed next, not the line the run executed
// last, and the caret stays there while the window goes on.
void ExpectTypedWhereClicked(QPlainTextEdit* memo, std::initializer_list<int> lines) {
    for (const int line : lines) {
        SCOPED_TRACE(line);
        const QString before = memo->document()->findBlockByNumber(line).text();
        ClickEditorLine(memo, line);
        PumpEventsFor(300);
        QTest::keyClick(memo, Qt::Key_Home);
        QTest::keyClicks(memo, QStringLiteral("; "));
        EXPECT_EQ(memo->document()->findBlockByNumber(line).text(), QStringLiteral("; ") + before);
        EXPECT_EQ(memo->textCursor().blockNumber(), line);
    }
}

// "G1 X24.438" made "G1 X44.438" from the start of the line: four steps right, Delete, "4".
void TypeFourForTheTwo(QPlainTextEdit* memo) {
    QTest::keyClick(memo, Qt::Key_Home);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(memo, Qt::Key_Right);
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_4);
}

// A run paused in the work, a line two ahead of it typed into: the editor holds the program the
// run cuts and says why, the run goes on to its end on that text, and the editor takes edits again
// once it has ended.
TEST_F(DemoMilling, APausedRunHoldsTheProgramItCutsAndSaysSo) {
    const std::string text = DemoProgramText();
    ASSERT_FALSE(text.empty());
    TFormCNC form;
    QPlainTextEdit* memo = nullptr;
    ASSERT_NO_FATAL_FAILURE(memo = HomedWithProgram(form, text));
    ASSERT_NE(memo, nullptr);
    const QString program = memo->toPlainText();
    ASSERT_GT(memo->blockCount(), 1000);
    ChooseFromEditorPopup(memo, QStringLiteral("Run from Cursor"));
    ASSERT_TRUE(RunFlags().started.load());

    // Paused on the plunge of line 47 (index 46).
    auto* pause = form.findChild<QAbstractButton*>("TntSpeedButtonPause");
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().lastExecutedLine.load() >= 46; }, 20000));
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(
        PumpEventsUntil([this] { return Machine().paused && machine_.controller->Snapshot().paused; }));
    ASSERT_TRUE(IsProgramRunning());
    ASSERT_TRUE(PumpEventsUntil([&] { return memo->isEnabled() && memo->isVisibleTo(&form); }));
    // The first cut line two or more ahead of the one executed.
    int ahead = RunFlags().lastExecutedLine.load() + 2;
    while (ahead < memo->blockCount() &&
           !memo->document()->findBlockByNumber(ahead).text().startsWith(QStringLiteral("G1 X")))
        ++ahead;
    ASSERT_LT(ahead, memo->blockCount());

    ClickEditorLine(memo, ahead);
    TypeFourForTheTwo(memo);
    EXPECT_EQ(memo->toPlainText(), program) << "the editor shows what the run cuts";
    const QString said = QStringLiteral("The program is running: it cannot be edited until the run ends");
    EXPECT_TRUE(form.StatusPanelText(7).startsWith(said)) << form.StatusPanelText(7).toStdString();
    // CNC Mode is grey while the run is held, and says why; so is every other grey button.
    form.UpdateControlStates(false);
    form.UpdateMachineButtons();
    auto* cnc = form.findChild<QAbstractButton*>("TntSpeedButtonCNCMachine");
    EXPECT_FALSE(cnc->isEnabled());
    EXPECT_TRUE(cnc->toolTip().contains("Greyed: a run is on: stop it first"))
        << cnc->toolTip().toStdString();
    EXPECT_EQ(SilentGreyButtons(form), std::vector<std::string>{});

    // Resumed, the run cuts the text shown to its end.
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().finished.load(); }, 300000))
        << RunFlags().lastExecutedLine;
    EXPECT_TRUE(RunFlags().completed.load());
    EXPECT_TRUE(messages_.empty()) << messages_.front();

    // Ended, the editor is let go: a click on a line and a key put the text on that line, not on
    // the line the run executed last, and the caret stays there while the window goes on.
    EXPECT_TRUE(PumpEventsUntil([&] { return memo->isEnabled() && !memo->isReadOnly(); }));
    ExpectTypedWhereClicked(memo, {ahead, 3, RunFlags().lastExecutedLine.load() - 1});
    form.SetNoPrompt(true);
    EXPECT_TRUE(form.close()); // leaving machine mode on the way
}

// A run stopped by its Stop button leaves the editor to the operator in the same way: the caret it
// put after the executed line does not take the keys typed after a click elsewhere.
TEST_F(DemoMilling, AfterAStoppedRunTypedTextGoesWhereTheOperatorClicked) {
    const std::string text = DemoProgramText();
    ASSERT_FALSE(text.empty());
    TFormCNC form;
    QPlainTextEdit* memo = nullptr;
    ASSERT_NO_FATAL_FAILURE(memo = HomedWithProgram(form, text));
    ASSERT_NE(memo, nullptr);
    ChooseFromEditorPopup(memo, QStringLiteral("Run from Cursor"));
    ASSERT_TRUE(RunFlags().started.load());
    auto* stop = form.findChild<QAbstractButton*>("TntSpeedButtonGStop");
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().lastExecutedLine.load() >= 46; }, 20000));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().finished.load(); }));
    EXPECT_FALSE(RunFlags().completed.load());
    ASSERT_TRUE(PumpEventsUntil([&] { return memo->isEnabled() && !memo->isReadOnly(); }));
    const int last = RunFlags().lastExecutedLine.load();
    ExpectTypedWhereClicked(memo, {last + 20, 3, last - 1});
    form.SetNoPrompt(true);
    EXPECT_TRUE(form.close()); // leaving machine mode on the way
}

} // namespace

// While the isolation program runs, every control of the window is clicked once (see
// RunControlSweep.h): each acts without touching the run or is grey saying why, and the run cuts
// on to the program's end point.
TEST_F(DemoMilling, EveryControlDuringTheRunActsOrSaysWhyItIsGrey) {
    TFormCNC form;
    QPlainTextEdit* const memo = HomedWithProgram(form, DemoProgramText());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(memo != nullptr && memo->blockCount() > 1000);
    const QString program = memo->toPlainText();
    // Slow enough that the run outlasts the sweep.
    machine_.controller->SetRealTime(true, 1.0);
    ChooseFromEditorPopup(memo, QStringLiteral("Run from Cursor"));
    ASSERT_TRUE(RunFlags().started.load());
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().lastExecutedLine.load() >= 20; }, 60000));
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", running " + std::to_string(IsProgramRunning()) +
               ", ended " + std::to_string(RunFlags().finished.load()) + ", program " +
               std::to_string(memo->toPlainText() == program);
    };
    using run_sweep::Expect;
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey}}));
    sweep.SweepAll();
    // What the clicks said is their own (a printer the File menu could not install): the run's
    // messages are those that come after.
    messages_.clear();
    EXPECT_FALSE(RunFlags().finished.load()) << "the run ended during the sweep";
    EXPECT_GT(sweep.Clicked(), 20);
    machine_.controller->SetRealTime(true, 25.0);
    ASSERT_TRUE(PumpEventsUntil([] { return RunFlags().finished.load(); }, 300000))
        << RunFlags().lastExecutedLine;
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            const sim::SimSnapshot s = machine_.controller->Snapshot();
            return !s.moving && s.queuedItems == 0;
        },
        5000));
    EXPECT_TRUE(RunFlags().completed.load());
    // The program's end point, as a run without the clicks ends.
    ExpectAtTheProgramsEnd();
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    form.SetNoPrompt(true);
    form.close();
    EXPECT_SWEPT_CLEAN(sweep);
}
