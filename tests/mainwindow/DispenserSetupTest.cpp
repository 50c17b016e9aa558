// The dispenser set-up wizard on the simulated machine and camera: the calibration by test dots
// finds the surface, dispenses a pattern of dots whose needle stands 0.5 mm off the offset the
// program believes, measures them with the top camera and corrects the offset; a paste layer
// dispensed from the wizard; the desk view kept on the machine; the needle offset dialog's tracking
// and its closing without Save.
#include "tests/mainwindow/DispenserSetupFixture.h"
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/ProgramEditorDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/RunControlSweep.h"

#include "base/KeyedArray.h"
#include "base/StopFlag.h"
#include "base/Text.h"
#include "base/ui/TtyConsole.h"
#include "board/DrawLayer.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"
#include "pnp/PnpMotion.h"
#include "project/LayerImport.h"
#include "vision/CameraConfig.h"
#include "vision/CameraView.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

using namespace dispenser_test;

// Where the camera looks, in the desk view's client pixels.
ViewPoint CameraInView(TFormCNC& form) {
    const struct MachinePosition p = GetMachinePosition();
    DeskView* view = form.BoardView();
    const RotationFrame r = MakeRotationFrame(ScreenRotationMode, view->width(), view->height());
    return DeskToClient(LiveViewState, r, (p.x + CameraOffsetStepsX) / ResolutionX(),
                        (p.y + CameraOffsetStepsY) / ResolutionY());
}

bool Inside(TFormCNC& form, ViewPoint c) {
    DeskView* view = form.BoardView();
    return c.x > 10 && c.x < view->width() - 10 && c.y > 10 && c.y < view->height() - 10;
}

TEST_F(DispenserSetupRun, CalibrationByTestDotsMeasuresTheNeedleOffsetAndTheDots) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    // The needle really sits 0.5 mm further in +X and 0.3 mm in -Y than the program believes.
    const double trueX = -0.324 + 0.5 * kMm, trueY = 2.672 - 0.3 * kMm;
    machine_.controller->SetNeedleOffset(trueX, trueY);
    // All eight tools of the needle: the smallest dots are some nine camera pixels across.

    // The button shows in a dispenser view of a stencil layer; the set-up it opens is this.
    DispensingModeActive = 1;
    ASSERT_TRUE(ShowDispenserSetup(&form));
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonNext->isEnabled(); }));
    wizard->TntSpeedButtonNext->click();
    ASSERT_EQ(DispenserSetup.step, 1);
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonCalibration->isEnabled(); }, 20000))
        << "readiness " << UpdateDispenserReadiness();
    wizard->TntSpeedButtonCalibration->click();
    ASSERT_TRUE(DispenserSetup.surfaceKnown);
    ASSERT_TRUE(PumpUntil([&] { return !DispenserTestProgramRunning && wizard->busy == 0; }, 240000));

    // An offset left uncorrected would be 0.58 mm off.
    EXPECT_NEAR(NeedleToSpindleX.load(), trueX, 0.05 * kMm);
    EXPECT_NEAR(NeedleToSpindleY.load(), trueY, 0.05 * kMm);
    // Each tool's diameter against the simulator's dots of that tool: nine tenths of the dot the
    // camera sees are kept.
    const std::vector<sim::SimPasteDot> paste = machine_.controller->PasteDots();
    ASSERT_EQ(paste.size(), 24u);
    for (int t = 0; t < 8; ++t) {
        double sum = 0;
        for (int r = 0; r < 3; ++r)
            sum += paste[size_t(r * 8 + t)].diameterInch;
        const double expected = 0.9 * sum / 3;
        // Dots of ten pixels and less: within a pixel's width.
        const double pixel = 0.9 / 866;
        EXPECT_NEAR(DispenserToolTable[size_t(t)].diameter, expected, std::max(0.05 * expected, pixel))
            << "T" << t + 1;
        EXPECT_TRUE(DispenserToolTable[size_t(t)].enabled) << "T" << t + 1;
    }
    EXPECT_TRUE(DispenserSetup.stepDone);
}

// A board's top paste layer, the road of the first needle on the simulator: calibration,
// Process and Run (G0) from the wizard put one paste dot on every dot of the layout; opened again,
// the wizard counts the needle's tools as dispensed and goes on with the second needle.
TEST_F(DispenserSetupRun, APasteLayerIsDispensedFromTheWizard) {
    const std::filesystem::path paste =
        std::filesystem::path(VK_CORPUS_DIR) / "gerber/tracespace/core/core.GTP";
    if (!std::filesystem::exists(paste))
        GTEST_SKIP() << "corpus paste layer absent";
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    const double trueX = -0.324 + 0.5 * kMm, trueY = 2.672 - 0.3 * kMm;
    machine_.controller->SetNeedleOffset(trueX, trueY);
    LayerImportSet set;
    set.stencilTop = paste.string();
    LayerImportResult imported;
    ASSERT_TRUE(ImportLayerSet(set, imported, {}));
    ASSERT_EQ(imported.created.size(), 1u);
    ProjectObject* layer = imported.created[0];
    ASSERT_TRUE(layer->IsStencilLayer());
    form.SetWorkMode(1, 'T');
    // The test dots go on free desk to the right of the board.
    WorldRect bounds;
    ASSERT_TRUE(layer->GetBounds(bounds));
    ASSERT_TRUE(CameraTo(bounds.x2 / LiveViewState.RasterDpi + 0.5, 3.0));

    ClickWhenEnabled(form, "TntSpeedButtonDispenserSetup2");
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonNext->isEnabled(); }));
    wizard->TntSpeedButtonNext->click();
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonCalibration->isEnabled(); }, 20000));
    wizard->TntSpeedButtonCalibration->click();
    ASSERT_TRUE(PumpUntil([&] { return !DispenserTestProgramRunning && wizard->busy == 0; }, 240000));
    ASSERT_TRUE(wizard->TntSpeedButtonNext->isEnabled());
    wizard->TntSpeedButtonNext->click();
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonProcess->isEnabled(); }));
    wizard->TntSpeedButtonProcess->click();
    ASSERT_FALSE(GetDispenserProgramText().empty());
    wizard->TntSpeedButtonNext->click();
    ASSERT_EQ(DispenserSetup.step, 3);

    // The layout's dots in machine inch, before the run marks the tools.
    layer->Refresh();
    PlotContext& plot = *layer->document->primaryPlot;
    KeyedArray points(uint32_t(sizeof(DispenserProgramPoint)), 1, 100);
    for (int32_t k = 0; k < kDispenserToolCount; ++k)
        if (DispenserWorkList[size_t(k)].enabled && plot.dispenserDots[size_t(k)])
            CollectDispenserPoints(plot, false, points, k);
    ASSERT_GT(points.Count(), 20);
    // The table entries the work list dispenses; a near-duplicate's slot is off and its entry stays
    // to be dispensed.
    std::array<bool, 8> dispensed{};
    for (const DispenserTool& slot : DispenserWorkList)
        if (slot.enabled && slot.index >= 0 && slot.index < 8)
            dispensed[size_t(slot.index)] = true;
    ASSERT_TRUE(std::find(dispensed.begin(), dispensed.end(), true) != dispensed.end());
    const size_t testDots = machine_.controller->PasteDots().size();

    // The wizard's Run starts the main window's run by that run's rules as the click comes, not by
    // the main Run button's state at its last refresh, which a loaded machine's state timer may
    // not have made yet: one click, with that button still grey from before.
    auto* mainRun = Find<QAbstractButton>(form, "TntSpeedButtonRunG0");
    const auto started = [] { return IsProgramRunning() || DispenserRunActive; };
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonRun->isEnabled(); }));
    mainRun->setEnabled(false);
    const uint64_t runStart = machine_.controller->Snapshot().clockMs;
    wizard->TntSpeedButtonRun->click();
    ASSERT_TRUE(PumpUntil(started, 20000));
    EXPECT_FALSE(wizard->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !IsProgramRunning() && !DispenserRunActive && SimIdle(); }, 600000));
    // The run-time estimate the run showed, against the machine's clock over the run.
    const double ran = double(machine_.controller->Snapshot().clockMs - runStart) / 1000.0;
    const QString estimate = form.RunTimeReportText();
    const qsizetype open = estimate.indexOf('(');
    const double estimated =
        estimate.mid(open + 1, estimate.indexOf(QStringLiteral("s)")) - open - 1).toDouble();
    EXPECT_NEAR(estimated, ran, 0.2 * ran) << estimate.toStdString();
    const std::vector<sim::SimPasteDot> dots = machine_.controller->PasteDots();
    EXPECT_EQ(dots.size(), testDots + size_t(points.Count()));
    for (int32_t i = 0; i < points.Count(); ++i) {
        DispenserProgramPoint p;
        ASSERT_TRUE(points.GetAt(i, &p));
        int32_t near = 0;
        for (size_t d = testDots; d < dots.size(); ++d)
            near += std::hypot(dots[d].xInch - p.x, dots[d].yInch - p.y) < 0.1 * kMm ? 1 : 0;
        EXPECT_EQ(near, 1) << p.x << ", " << p.y;
    }

    ClickWhenEnabled(form, "TntSpeedButtonDispenserSetup2");
    ASSERT_EQ(DispenserSetupWindow(), wizard);
    EXPECT_EQ(DispenserSetup.wizardNeedle, 1);
    EXPECT_EQ(DispenserSetup.step, 0);
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(DispenserToolTable[size_t(t)].processed != 0, dispensed[size_t(t)]) << "T" << t + 1;
}

// A paste run the set-up hands the window (dots at the travel height 0.501 inch, the needle open
// while it rises from 0.0126 to 0.0526 inch) stopped by Stop, running and paused: the console says
// where it stopped, and the needle is lifted off the fresh paste to the travel height.
TEST_F(DispenserSetupRun, StopEndsAPasteRunSayingWhereWithTheNeedleLifted) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    machine_.controller->SetDeskContact(false);
    std::string program = "G20 G90\r\nG0 Z0.501\r\n";
    for (int k = 0; k < 12; ++k)
        program += FormatText("G0 X%.2f Y3.0\r\nG0 Z0.0126\r\nU1\r\nG1 Z0.0526 F2.4\r\nU0\r\nG0 Z0.501\r\n",
                              3.0 + 0.1 * k);
    program += "M2\r\n";
    const int32_t travel = int32_t(std::lround(0.501 * ResolutionZ()));
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonGStop");
    auto* pause = Find<QAbstractButton>(form, "TntSpeedButtonPause");
    TtyConsole* console = form.Console();
    ASSERT_NE(console, nullptr);
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        console->DrainAll();
        const size_t before = console->Buffer().Text().size();
        ASSERT_TRUE(RunGcodeText(program));
        // The needle rising over its second dot or a later one.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto s = machine_.controller->Snapshot();
                return s.x > int32_t(3.05 * ResolutionX()) && s.z > int32_t(0.03 * ResolutionZ()) &&
                       s.z < int32_t(0.05 * ResolutionZ());
            },
            60000));
        if (paused) {
            QTest::mouseClick(pause, Qt::LeftButton, {}, pause->rect().center());
            ASSERT_TRUE(
                PumpUntil([&] { return Machine().paused && machine_.controller->Snapshot().paused; }));
        }
        ASSERT_TRUE(PumpUntil([&] { return stop->isEnabled(); }));
        QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
        ASSERT_TRUE(
            PumpUntil([&] { return !IsProgramRunning() && !DispenserRunActive && SimIdle(); }, 30000));
        const auto s = machine_.controller->Snapshot();
        EXPECT_EQ(s.z, travel);
        EXPECT_FALSE(s.dispenserOn);
        EXPECT_FALSE(s.paused);
        const auto since = [&] {
            console->DrainAll();
            const std::string_view t = console->Buffer().Text();
            return t.substr(std::min(before, t.size()));
        };
        EXPECT_TRUE(PumpUntil([&] {
            return since().find("PROGRAM STOP at line ") != std::string_view::npos;
        })) << since();
        if (Machine().paused)
            QTest::mouseClick(pause, Qt::LeftButton, {}, pause->rect().center());
    }
    form.SetNoPrompt(true);
    form.close();
}

// While a paste program runs from the editor, every control of the window is clicked once (see
// RunControlSweep.h): each acts without touching the run or is grey saying why, and the run lays
// every dot where the program has it and ends with the needle closed at the travel height.
TEST_F(DispenserSetupRun, EveryControlDuringAPasteRunActsOrSaysWhyItIsGrey) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    machine_.controller->SetDeskContact(false);
    constexpr int kDots = 40;
    std::string program = "G20 G90\r\nG0 Z0.501\r\n";
    for (int k = 0; k < kDots; ++k)
        program += FormatText("G0 X%.2f Y3.0\r\nG0 Z0.0126\r\nU1\r\nG1 Z0.0526 F2.4\r\nU0\r\nG0 Z0.501\r\n",
                              3.0 + 0.05 * k);
    program += "M2\r\n";
    QPlainTextEdit* memo = ShowProgramTab(form);
    ASSERT_NE(memo, nullptr);
    PasteIntoEditor(memo, QString::fromStdString(program));
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    const QString text = memo->toPlainText();
    const size_t dotsBefore = machine_.controller->PasteDots().size();
    // Slow enough that the run outlasts the sweep.
    machine_.controller->SetRealTime(true, 1.0);
    ChooseFromEditorPopup(memo, QStringLiteral("Run from Cursor"));
    ASSERT_TRUE(PumpUntil([] { return IsProgramRunning(); }));
    ASSERT_TRUE(PumpUntil([&] { return machine_.controller->PasteDots().size() > dotsBefore; }, 120000));
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", running " + std::to_string(IsProgramRunning()) +
               ", program " + std::to_string(memo->toPlainText() == text);
    };
    using run_sweep::Expect;
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey}}));
    sweep.SweepAll();
    EXPECT_TRUE(IsProgramRunning()) << "the run ended during the sweep";
    EXPECT_GT(sweep.Clicked(), 20);
    machine_.controller->SetRealTime(true, 20.0);
    ASSERT_TRUE(PumpUntil([&] { return !IsProgramRunning() && !DispenserRunActive && SimIdle(); }, 600000));
    const std::vector<sim::SimPasteDot> dots = machine_.controller->PasteDots();
    ASSERT_EQ(dots.size(), dotsBefore + kDots);
    // Each dot where the program has it from the first (the needle's offset from the head aside).
    const sim::SimPasteDot& first = dots[dotsBefore];
    for (int k = 1; k < kDots; ++k) {
        EXPECT_NEAR(dots[dotsBefore + size_t(k)].xInch - first.xInch, 0.05 * k, 0.001) << k;
        EXPECT_NEAR(dots[dotsBefore + size_t(k)].yInch - first.yInch, 0, 0.001) << k;
    }
    const auto s = machine_.controller->Snapshot();
    EXPECT_EQ(s.z, int32_t(std::lround(0.501 * ResolutionZ())));
    EXPECT_FALSE(s.dispenserOn);
    form.SetNoPrompt(true);
    form.close();
    EXPECT_SWEPT_CLEAN(sweep);
}

// Every way a program run starts, on the demo's top paste layer: the calibration's test dots (the
// dispensing of a written program), the Motion group's Run, Run from Cursor and Run to Cursor of the
// editor's popup and the wizard's Run (G0). The paste programs are short enough to be queued whole
// long before the machine has run them. A Stop with the needle open over a dot, running or paused,
// ends each the same way: the controller gets no move of the program after it, only the lift
// straight up to the highest height the run's moves went to; the needle ends closed there, no dot
// is begun after it, and the console says where the run stopped: in the editor's programs, a line
// of the dot the needle stood over.
TEST_F(DispenserSetupRun, EveryStopOfEveryProgramRunLiftsTheNeedleAndSaysWhere) {
    TFormCNC form;
    ASSERT_TRUE(form.LoadProject(VK_BUILD_DIR "/data/demo/Demo.PNJ", false, false));
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    machine_.controller->RecordMotion(true);
    // A needle measured before: its tools have diameters, so the wizard may go on past step 1.
    for (int t = 0; t < 8; ++t) {
        DispenserToolTable[size_t(t)].enabled = 1;
        DispenserToolTable[size_t(t)].diameter = 0.012 + 0.002 * t;
    }
    ASSERT_NO_FATAL_FAILURE(ClickOnItsPage(form, "TntSpeedButtonSetStencilTop"));
    ASSERT_NO_FATAL_FAILURE(ClickOnItsPage(form, "TntSpeedButtonDispenserSetup2"));
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    const auto click = [](QAbstractButton* b) {
        ASSERT_TRUE(PumpEventsUntil([&] { return b->isVisible() && b->isEnabled(); }, 20000))
            << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    };
    // Step 1: the test dots, which find the surface first.
    ASSERT_NO_FATAL_FAILURE(click(wizard->TntSpeedButtonNext));
    ASSERT_EQ(DispenserSetup.step, 1);
    QPlainTextEdit* memo = ShowProgramTab(form);
    ASSERT_NE(memo, nullptr);
    // The wizard's Process for the runs of the editor's program, done once the test dots are.
    const auto toStep3 = [&] {
        if (DispenserSetup.step >= 3)
            return;
        ASSERT_NO_FATAL_FAILURE(click(wizard->TntSpeedButtonNext));
        ASSERT_NO_FATAL_FAILURE(click(wizard->TntSpeedButtonProcess));
        ASSERT_TRUE(PumpUntil([&] { return memo->document()->blockCount() > 100; }));
        ASSERT_NO_FATAL_FAILURE(click(wizard->TntSpeedButtonNext));
        ASSERT_EQ(DispenserSetup.step, 3);
    };
    const auto editorRun = [&](int line, const char* item) {
        ASSERT_NO_FATAL_FAILURE(toStep3());
        // The editor is given back once the window has seen the last run end.
        ASSERT_TRUE(PumpUntil([&] { return memo->isEnabled() && !memo->isReadOnly(); }));
        ASSERT_NO_FATAL_FAILURE(ClickEditorLine(memo, line < 0 ? memo->document()->blockCount() - 1 : line));
        ChooseFromEditorPopup(memo, QString::fromLatin1(item));
    };
    struct Case {
        const char* path;
        std::function<void()> start;
        bool editorProgram; // the run is of the text in the Program tab
    };
    const std::vector<Case> cases = {
        {"the calibration's test dots", [&] { click(wizard->TntSpeedButtonCalibration); }, false},
        {"the Motion group's Run",
         [&] {
             toStep3();
             ClickOnItsPage(form, "TntSpeedButtonRunG0");
         },
         true},
        {"Run from Cursor", [&] { editorRun(30, "Run from Cursor"); }, true},
        {"Run to Cursor", [&] { editorRun(-1, "Run to Cursor"); }, true},
        {"the wizard's Run (G0)",
         [&] {
             // Its Run hides the wizard: the Dispenser button shows it again, at the same step when
             // the run was stopped.
             if (!wizard->isVisible()) {
                 ClickOnItsPage(form, "TntSpeedButtonDispenserSetup2");
                 ASSERT_TRUE(PumpUntil([&] { return wizard->isVisible(); }));
                 // A stopped run dispensed only some of its dots: no tool is done.
                 ASSERT_EQ(DispenserSetup.step, 3);
                 for (int t = 0; t < 8; ++t)
                     EXPECT_FALSE(DispenserToolTable[size_t(t)].processed) << "T" << t + 1;
             }
             toStep3();
             click(wizard->TntSpeedButtonRun);
         },
         true},
    };
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonGStop");
    auto* pause = Find<QAbstractButton>(form, "TntSpeedButtonPause");
    TtyConsole* console = form.Console();
    ASSERT_NE(console, nullptr);
    // The Home Z offer of a run: No.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    const int32_t safe = GetMotionParameters().zSafeHeightSteps;
    for (const Case& c : cases)
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (paused ? ", paused" : ", running"));
            ASSERT_TRUE(PumpUntil([&] { return !IsProgramRunning() && SimIdle() && wizard->busy == 0; }));
            console->DrainAll();
            const size_t said = console->Buffer().Text().size();
            const size_t dots = machine_.controller->PasteDots().size();
            // A run of the editor's program moves only for its lines, from its first move to its
            // start (a run that begins at the cursor lifts the needle first): counted from before the
            // click, as a loaded machine may have made those moves by the time the run is seen.
            size_t received = machine_.controller->Motion().size();
            ASSERT_NO_FATAL_FAILURE(c.start());
            ASSERT_TRUE(PumpUntil([] { return IsProgramRunning(); }));
            // The calibration searches for the surface before its program: that has come to rest
            // by the time the program runs.
            if (!c.editorProgram)
                received = machine_.controller->Motion().size();
            // The needle open over a dot, after at least one dot of this run.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return IsProgramRunning() && machine_.controller->Snapshot().dispenserOn &&
                           machine_.controller->PasteDots().size() > dots;
                },
                120000));
            if (paused) {
                QTest::mouseClick(pause, Qt::LeftButton, {}, pause->rect().center());
                ASSERT_TRUE(
                    PumpUntil([&] { return Machine().paused && machine_.controller->Snapshot().paused; }));
            }
            ASSERT_TRUE(stop->isEnabled());
            QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
            // The click has asked the stop of the run (the controller's queue dropped): what the
            // controller receives from now on comes after it, and the dots it made until then came
            // before (on a loaded machine the drop may reach it a dot or two after the press).
            const size_t dotsAtStop = machine_.controller->PasteDots().size();
            const std::vector<sim::SimMotionRecord> before = machine_.controller->Motion();
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return !IsProgramRunning() && !DispenserRunActive && !DispenserTestProgramRunning &&
                           wizard->busy == 0 && SimIdle();
                },
                60000));
            const auto s = machine_.controller->Snapshot();
            // The highest the run's moves went before the Stop (its rapid moves' height).
            int32_t travel = safe;
            for (size_t k = received; k < before.size(); ++k)
                if (before[k].command == wire::SubLine)
                    travel = std::max(travel, before[k].target[2]);
            EXPECT_EQ(s.z, travel);
            EXPECT_FALSE(s.dispenserOn);
            EXPECT_FALSE(s.paused);
            // The dot open at the Stop ends; none is begun after it.
            EXPECT_LE(machine_.controller->PasteDots().size(), dotsAtStop + 1);
            const std::vector<sim::SimMotionRecord> all = machine_.controller->Motion();
            for (size_t k = before.size(); k < all.size(); ++k) {
                const sim::SimMotionRecord& m = all[k];
                if (m.command != wire::SubLine && m.command != wire::SubArc)
                    continue;
                EXPECT_TRUE(m.target[0] == s.x && m.target[1] == s.y && m.target[2] == travel)
                    << "a move after the Stop to X" << m.target[0] << " Y" << m.target[1] << " Z"
                    << m.target[2] << ", the needle stopped at X" << s.x << " Y" << s.y;
            }
            std::string_view message;
            EXPECT_TRUE(PumpUntil([&] {
                console->DrainAll();
                const std::string_view t = console->Buffer().Text();
                const size_t at = t.find("PROGRAM STOP at line ", std::min(said, t.size()));
                if (at != std::string_view::npos)
                    message = t.substr(at, t.find('\0', at) - at);
                return at != std::string_view::npos;
            })) << console->Buffer().Text().substr(said);
            // The line named is the first the machine did not finish: the needle stands on its
            // way, from where the lines before it go to (a move not begun) to where it goes (one
            // done but not yet reported). A loaded machine may be anywhere on that way by the
            // time the click arrives; a line named before or after it is not.
            int line = 0;
            if (c.editorProgram &&
                std::sscanf(std::string(message).c_str(), "PROGRAM STOP at line %d", &line) == 1) {
                const QTextDocument* doc = memo->document();
                ASSERT_TRUE(line >= 1 && line <= doc->blockCount()) << message;
                const auto placeOf = [&](int k, double& x, double& y) {
                    const QString text = doc->findBlockByNumber(k).text();
                    const qsizetype px = text.indexOf(QLatin1Char('X')), py = text.indexOf(QLatin1Char('Y'));
                    if (px < 0 || py < px)
                        return false;
                    x = text.mid(px + 1, py - px - 1).trimmed().toDouble();
                    y = text.mid(py + 1).section(QLatin1Char(' '), 0, 0).toDouble();
                    return true;
                };
                double fromX = -1, fromY = -1;
                for (int k = line - 2; k >= 0 && !placeOf(k, fromX, fromY); --k) {
                }
                ASSERT_GE(fromX, 0) << message;
                double toX = fromX, toY = fromY;
                placeOf(line - 1, toX, toY);
                const double x = s.x / ResolutionX(), y = s.y / ResolutionY();
                const double dx = toX - fromX, dy = toY - fromY, length2 = dx * dx + dy * dy;
                const double t =
                    length2 > 0 ? std::clamp(((x - fromX) * dx + (y - fromY) * dy) / length2, 0.0, 1.0) : 0.0;
                EXPECT_LT(std::hypot(x - (fromX + t * dx), y - (fromY + t * dy)), 0.001)
                    << message << "the needle stopped at X" << x << " Y" << y << ", the line's way from X"
                    << fromX << " Y" << fromY << " to X" << toX << " Y" << toY;
            }
            if (Machine().paused)
                QTest::mouseClick(pause, Qt::LeftButton, {}, pause->rect().center());
        }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(DispenserSetupRun, InViewKeepsTheMachineInTheDeskViewUntilTheOperatorTakesTheView) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    form.ShowZoomPercent(2000, true);
    DeskView* view = form.BoardView();
    const auto spindleInView = [&] {
        const struct MachinePosition p = GetMachinePosition();
        const RotationFrame r = MakeRotationFrame(ScreenRotationMode, view->width(), view->height());
        return Inside(form, DeskToClient(LiveViewState, r, p.x / ResolutionX(), p.y / ResolutionY()));
    };
    const auto scrollAway = [&](const auto& shown) {
        for (int i = 0; i < 20 && shown(); ++i)
            ScrollByPixels(LiveViewState, ScreenRotationMode, view->width(), view->height(), 400, 400);
        return !shown();
    };
    ASSERT_TRUE(scrollAway([&] { return Inside(form, CameraInView(form)); }));
    auto* inView = Find<QToolButton>(form, "TntSpeedButtonCameraInView");
    ASSERT_TRUE(PumpUntil([&] { return inView->isEnabled(); }));
    inView->click();
    // The camera comes to the centre at once; the request stays.
    EXPECT_TRUE(Inside(form, CameraInView(form)));
    EXPECT_TRUE(form.KeepMachineInView());
    EXPECT_TRUE(inView->isChecked());
    // The view scrolled away or the machine moved an inch: the timer scrolls after the spindle.
    ASSERT_TRUE(scrollAway(spindleInView));
    ASSERT_TRUE(PumpUntil(spindleInView));
    ASSERT_TRUE(
        MoveRelativeAndWait(-int32_t(std::lround(1.0 * ResolutionX())), 0, 0, 0, MachineMaximumRate()));
    ASSERT_TRUE(PumpUntil(spindleInView));
    // A press on the desk ends the request, and the button shows it.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_FALSE(form.KeepMachineInView());
    EXPECT_FALSE(inView->isChecked());
    form.UpdateControlStates(true);
    EXPECT_FALSE(inView->isChecked());
    // An arrow key scrolls the desk away from the machine: that ends it as well; other keys not.
    const struct {
        Qt::Key key;
        bool ends;
    } keys[] = {{Qt::Key_Left, true}, {Qt::Key_Right, true},   {Qt::Key_Up, true},
                {Qt::Key_Down, true}, {Qt::Key_Escape, false}, {Qt::Key_Space, false}};
    for (const auto& k : keys) {
        inView->click();
        ASSERT_TRUE(form.KeepMachineInView());
        QTest::keyClick(view, k.key);
        EXPECT_EQ(form.KeepMachineInView(), !k.ends) << QKeySequence(k.key).toString().toStdString();
        EXPECT_EQ(inView->isChecked(), !k.ends) << QKeySequence(k.key).toString().toStdString();
    }
}

TEST_F(DispenserSetupRun, NeedleOffsetDialogTracksAJogAndForgetsItWithoutSave) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    // Zoomed in, with the camera scrolled out of the desk view.
    form.ShowZoomPercent(2000, true);
    DeskView* view = form.BoardView();
    for (int i = 0; i < 20 && Inside(form, CameraInView(form)); ++i)
        ScrollByPixels(LiveViewState, ScreenRotationMode, view->width(), view->height(), 400, 400);
    ASSERT_FALSE(Inside(form, CameraInView(form)));
    // The button shows in a dispenser view of a stencil layer; the set-up it opens is this.
    DispensingModeActive = 1;
    ASSERT_TRUE(ShowDispenserSetup(&form));
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    // The wizard brings the camera into the desk view.
    ASSERT_TRUE(PumpUntil([&] { return Inside(form, CameraInView(form)); }));
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonDispenserOffsetSetup->isEnabled(); }, 20000));
    wizard->TntSpeedButtonDispenserOffsetSetup->click();
    TFormNeedleOffset* dialog = wizard->NeedleOffset();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(wizard->TntSpeedButtonDispenserOffsetSetup->isEnabled());
    const NeedleCameraReadout opening = NeedleToCamera;
    const double spindleX = NeedleToSpindleX.load();
    dialog->StartTracking();
    // 0.2 in to the left raises the shown X offset by 0.2 in.
    ASSERT_TRUE(
        MoveRelativeAndWait(-int32_t(std::lround(0.2 * ResolutionX())), 0, 0, 0, MachineMaximumRate()));
    ASSERT_TRUE(PumpUntil([&] { return std::fabs(dialog->shownX - (opening.x + 0.2)) < 1e-4; }));
    EXPECT_NEAR(dialog->shownY, opening.y, 1e-4);
    EXPECT_EQ(dialog->EditX->text().toStdString(), FormatText("%.4f", opening.x + 0.2));
    dialog->close();
    EXPECT_EQ(NeedleToCamera.x, opening.x);
    EXPECT_EQ(NeedleToSpindleX.load(), spindleX);
    ASSERT_TRUE(PumpUntil([&] { return wizard->NeedleOffset() == nullptr; }));
}

TEST_F(DispenserSetupRun, FineCalibrationDispensesOneDotWithTheChosenTool) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    DispensingModeActive = 1;
    ASSERT_TRUE(ShowDispenserSetup(&form));
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return wizard->TntSpeedButtonDispenserOffsetSetup->isEnabled(); }, 20000));
    wizard->TntSpeedButtonDispenserOffsetSetup->click();
    TFormNeedleOffset* dialog = wizard->NeedleOffset();
    ASSERT_NE(dialog, nullptr);
    // T2 from the button's menu.
    QAction* t2 = dialog->TntPopupMenuTool->findChild<QAction*>(QStringLiteral("T2"));
    ASSERT_NE(t2, nullptr);
    t2->trigger();
    EXPECT_EQ(dialog->TntSpeedButtonFineCalibration->text(), QStringLiteral("Fine Calibration (T2)"));
    dialog->TntSpeedButtonFineCalibration->click();
    ASSERT_TRUE(PumpUntil([&] { return !DispenserTestProgramRunning && wizard->busy == 0; }, 120000));
    // One dot, open for T2's time; the dialog then follows the jogs from where the run ended.
    const std::vector<sim::SimPasteDot> paste = machine_.controller->PasteDots();
    ASSERT_EQ(paste.size(), 1u);
    EXPECT_NEAR(paste[0].openSeconds, DispenserToolTable[1].duration, 0.05);
    EXPECT_TRUE(dialog->tracking);
    FineCalibrationTool = 0;
}

// The wizard puts its programs into the Program tab (here: "Reset all needles" forgets them and
// empties it) only after the question about an edited, unsaved program there: Cancel keeps it,
// Don't save lets it go, Save writes it to the chosen file first.
TEST_F(DispenserSetupRun, AnEditedProgramIsAskedAboutBeforeTheWizardReplacesIt) {
    const QString program = QStringLiteral("G21 G90\nG0 X5 Y5\nG1 Z-0.1 F60\nM2\n");
    const std::filesystem::path chosen = env_->Root() / "Kept.nc";
    struct ChooserBack {
        decltype(ChooseGcodeSaveFile) saved = ChooseGcodeSaveFile;
        ~ChooserBack() { ChooseGcodeSaveFile = saved; }
    } chooserBack;
    ChooseGcodeSaveFile = [&](const std::string&) { return chosen.string(); };
    std::vector<std::string> asked;
    int programAnswer = platform::MsgCancel;
    platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
            asked.push_back(text);
            return int(text.find("Program tab") != std::string::npos ? programAnswer : platform::MsgYes);
        });
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    QPlainTextEdit* memo = ShowProgramTab(form);
    ASSERT_NE(memo, nullptr);
    ClickWhenEnabled(form, "TntSpeedButtonDispenserSetup2");
    TFormDispenserSetup* wizard = DispenserSetupWindow();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return wizard->isVisible(); }));

    const struct {
        const char* name;
        int answer;
        bool replaced;
    } cases[] = {
        {"Cancel", platform::MsgCancel, false},
        {"Don't save", platform::MsgNo, true},
        {"Save", platform::MsgYes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(chosen);
        programAnswer = c.answer;
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Delete);
        PasteIntoEditor(memo, program);
        ASSERT_EQ(memo->toPlainText(), program);
        asked.clear();
        // The wizard's reset button, "Reset all needles" in its menu by the arrow keys, Return.
        QToolButton* reset = wizard->TntSpeedButtonDispenserReset;
        ASSERT_TRUE(PumpUntil([&] { return reset->isEnabled(); }));
        QTest::mouseClick(reset, Qt::LeftButton, {}, reset->rect().center());
        QMenu* menu = nullptr;
        ASSERT_TRUE(
            PumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        for (qsizetype i = 0; i <= menu->actions().size(); ++i) {
            if (menu->activeAction() != nullptr &&
                menu->activeAction()->text() == QStringLiteral("Reset all needles"))
                break;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        ASSERT_NE(menu->activeAction(), nullptr);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(PumpUntil(
            [&] { return asked.size() >= 2 || (c.replaced && memo->toPlainText().isEmpty()); }, 5000));
        Pump(50);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[1].find("The program in the Program tab was changed"), std::string::npos) << asked[1];
        EXPECT_EQ(memo->toPlainText(), c.replaced ? QString() : program);
        EXPECT_EQ(std::filesystem::exists(chosen), c.answer == platform::MsgYes);
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(DispenserSetupRun, TheSetupBlockSaysWhetherADispenserIsFitted) {
    machine_.controller->SetSetupBlock(BlockWithDispenser(0.25f, -1.5f, 1));
    NeedleToSpindleX = 0;
    NeedleToSpindleY = 0;
    DispenserPresent = false;
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
    // Machine mode reads the block.
    ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
    ASSERT_TRUE(form.MachineMode());
    ASSERT_TRUE(PumpUntil([] { return DispenserPresent.load() && NeedleToSpindleX.load() == 0.25; }));
    EXPECT_EQ(NeedleToSpindleY.load(), -1.5);
    EXPECT_DOUBLE_EQ(NeedleToCamera.x, CameraOffsetInchX() + 0.25);
    EXPECT_DOUBLE_EQ(NeedleToCamera.y, CameraOffsetInchY() - 1.5);
    // The readiness is the service lights' state at once, not at the next timer pass.
    ASSERT_TRUE(PumpUntil([] { return IsEmStop(); }));
    form.StoreServiceLightsState(0);
    EXPECT_EQ(UpdateDispenserReadiness(), 2);
    EXPECT_EQ(form.ServiceLightsState(), 2);
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop() && UpdateDispenserReadiness() == 0; }));
    EXPECT_EQ(form.ServiceLightsState(), 0);

    // Without the dispenser bit the machine has none, and the button opens nothing.
    const auto reread = [&](uint32_t flags) {
        machine_.controller->SetSetupBlock(BlockWithDispenser(0.25f, -1.5f, flags));
        ASSERT_TRUE(ReadSetupBlockFromController());
    };
    ASSERT_NO_FATAL_FAILURE(reread(0));
    ASSERT_TRUE(PumpUntil([] { return !DispenserPresent.load(); }));
    DispensingModeActive = 1;
    ClickWhenEnabled(form, "TntSpeedButtonDispenserSetup2");
    Pump(50);
    EXPECT_EQ(DispenserSetupWindow(), nullptr);
    // An erased section (all bits set, offsets not numbers) is no dispenser either.
    ASSERT_NO_FATAL_FAILURE(reread(1));
    ASSERT_TRUE(PumpUntil([] { return DispenserPresent.load(); }));
    {
        std::vector<uint8_t> erased = sim::DefaultSetupBlock();
        std::fill(erased.begin() + SetupField::Dispenser, erased.begin() + SetupField::Dispenser + 12,
                  uint8_t(0xFF));
        machine_.controller->SetSetupBlock(erased);
        ASSERT_TRUE(ReadSetupBlockFromController());
    }
    ASSERT_TRUE(PumpUntil([] { return !DispenserPresent.load(); }));
    EXPECT_EQ(NeedleToSpindleX.load(), 0.25);
    ASSERT_NO_FATAL_FAILURE(reread(1));
    ASSERT_TRUE(PumpUntil([] { return DispenserPresent.load(); }));
    ClickWhenEnabled(form, "TntSpeedButtonDispenserSetup2");
    EXPECT_NE(DispenserSetupWindow(), nullptr);
}

} // namespace
