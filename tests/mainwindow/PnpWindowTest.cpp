// The pick-and-place job on the offscreen window and the simulated machine: the PNP panels and the
// readiness checklist in machine mode, the main timer driving the runs to their end, the stop
// button, and mount states that autosave the project.
#include "tests/base/FakeOpener.h"
#include "tests/formats/TestFiles.h"
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "base/TaggedRecordStream.h"
#include "base/WorkPaths.h"
#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "pnp/MountStates.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/SetupBlockParameters.h"
#include "project/MainSettings.h"
#include "project/ProjectFacade.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

class PnpWindow : public ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        PnpRun = PnpRunState{};
        PnpMode = -1;
        ResetMachineOperations();
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        PnpRun = PnpRunState{};
        PnpMode = -1;
        ResetMachineOperations();
        ProjectWindowTest::TearDown();
    }
    static void EnterMachineMode(TFormCNC& form) {
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
    }
    static QString Checklist(TFormCNC& form) { return Find<QLabel>(form, "TntLabelWarnings")->text(); }
};

TEST_F(PnpWindow, MachineModeShowsTheModePanelAndTheChecklist) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    const bool demo = fs::exists(DemoProject);
    if (demo) {
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    }
    QWidget* panels[] = {Find(form, "PanelModeSetupPNP"), Find(form, "PanelModeFreeStylePNP"),
                         Find(form, "PanelModeReelTypePNP"), Find(form, "PanelModeManualPNP")};
    const auto shownPanel = [&] {
        int shown = -1;
        for (int i = 0; i < 4; ++i)
            if (!panels[i]->isHidden())
                shown = shown == -1 ? i : 99;
        return shown;
    };
    QWidget* warnings = Find(form, "PanelWarnings");
    EXPECT_TRUE(warnings->isHidden()) << "no checklist outside machine mode";

    EnterMachineMode(form);
    EXPECT_EQ(PnpMode, 0) << "machine mode starts in set-up";
    EXPECT_EQ(shownPanel(), 0);
    const char* modeButtons[] = {"TntSpeedButtonModeSetupPNP", "TntSpeedButtonModeFreeStylePNP",
                                 "TntSpeedButtonModeReelTypePNP", "TntSpeedButtonModeManualPNP"};
    for (int mode : {1, 3, 2, 0, 1}) {
        ClickWhenEnabled(form, modeButtons[mode]);
        EXPECT_EQ(PnpMode, mode);
        EXPECT_EQ(shownPanel(), mode);
        EXPECT_EQ(form.ReelTypeDrawing(), mode == 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Find<QAbstractButton>(form, modeButtons[i])->isChecked(), i == mode) << modeButtons[i];
    }

    // A fresh connection stands in emergency stop, unhomed, without cameras.
    ASSERT_TRUE(PumpUntil([&] { return !warnings->isHidden(); }));
    EXPECT_TRUE(Checklist(form).startsWith("Needed for a run:\n1. Release the 'Emergency Stop' button!\n"
                                           "2. Home the machine!\n3. Turn On the cameras!\n"))
        << Checklist(form).toStdString();
    // The warning sign blinks: drawn, then not, in its place; nothing beside it moves.
    QWidget* sign = Find(form, "ImageWarnings");
    QWidget* checklist = Find(form, "TntLabelWarnings");
    const QRect signPlace = sign->geometry(), checklistPlace = checklist->geometry();
    ASSERT_TRUE(PumpUntil([&] { return !form.WarningSignLit(); }));
    const QImage unlit = sign->grab().toImage();
    ASSERT_TRUE(PumpUntil([&] { return form.WarningSignLit(); }));
    EXPECT_NE(sign->grab().toImage(), unlit) << "the lit sign is drawn, the unlit one not";
    EXPECT_FALSE(sign->isHidden());
    EXPECT_EQ(sign->geometry(), signPlace);
    EXPECT_EQ(checklist->geometry(), checklistPlace);

    // Released (homing declined), the remaining lines are numbered from 1.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
    SetMachineBoxAnswerer(nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        return Checklist(form).startsWith("Needed for a run:\n1. Home the machine!\n2. Turn On");
    })) << Checklist(form).toStdString();
    auto* tabs = Find<QTabWidget>(form, "PageControlCNC");
    tabs->setCurrentWidget(Find(form, "TabPnp"));
    Pump(100);
    const QImage shot = form.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(VK_BUILD_DIR "/pnp_machine_mode.png")));

    auto* start = Find<QAbstractButton>(form, "TntSpeedButtonFreeStylePNP");
    EXPECT_FALSE(start->isEnabled()) << "the nozzle is not calibrated";
    if (demo) {
        // Calibrated, with a designator chosen: the button offers the homing the run needs, then
        // starts the run, and the timer drives it to its end.
        JCPS.valid = true;
        ASSERT_TRUE(form.FormFilterPNP->FindDesignator("R1"));
        // The machine may be busy with a status exchange for a moment: wait for it to be free.
        ASSERT_TRUE(PumpUntil([&] {
            form.UpdateControlStates(false);
            return start->isEnabled();
        }));
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) {
            for (int i = 0; i < 3; ++i)
                if (QPushButton* b = box.Button(i); b != nullptr && !b->isHidden()) {
                    b->click();
                    return;
                }
        });
        start->click();
        ASSERT_TRUE(PumpUntil([] { return PnpRun.FreeStyleRun.Step == 0; }));
        SetMachineBoxAnswerer(nullptr);
        EXPECT_TRUE(Machine().homed.load());
        EXPECT_TRUE(form.LastPopup().startsWith(" Free Style Pick&Place END !") &&
                    form.LastPopup().contains("Placed: "))
            << form.LastPopup().toStdString();
        EXPECT_FALSE(IsMachineOperationActive());
        EXPECT_FALSE(start->isChecked());
        JCPS = NozzleRunout{};
    }

    ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
    ASSERT_FALSE(form.MachineMode());
    EXPECT_EQ(shownPanel(), -1);
    EXPECT_TRUE(warnings->isHidden());
    form.SetNoPrompt(true);
    form.close();
}

// The checklist lists what the job at hand needs: the job loaded last, not the pages in front.
// With the demo's placement list the whole list; with a program typed into the editor milling,
// which waits for neither camera nor nozzle, however the tabs are then clicked.
TEST_F(PnpWindow, ChecklistFollowsTheJobLoadedNotThePageInFront) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    form.resize(1366, 768);
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    EnterMachineMode(form);
    auto* console = Find<QTabWidget>(form, "PageControlConsole");
    auto* pages = Find<QTabWidget>(form, "PageControlCNC");
    QTabBar* pageTabs = form.findChild<QTabBar*>(QStringLiteral("TabBarCNC"));
    ASSERT_NE(pageTabs, nullptr);
    // A click on the tab of the page, as the operator chooses it.
    const auto clickTab = [&](const char* page) {
        QWidget* widget = Find(form, page);
        const bool consolePage = console->indexOf(widget) >= 0;
        QTabBar* bar = consolePage ? console->tabBar() : pageTabs;
        const int index = consolePage ? console->indexOf(widget) : pages->indexOf(widget);
        ASSERT_GE(index, 0) << page;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        ASSERT_EQ((consolePage ? console : pages)->currentWidget(), widget) << page;
    };
    const QString placing =
        "Needed for a run:\n1. Release the 'Emergency Stop' button!\n2. Home the machine!\n"
        "3. Turn On the cameras!\n4. Calibrate the nozzle!";
    const QString milling =
        "Needed for a run:\n1. Release the 'Emergency Stop' button!\n2. Home the machine!";
    const char* tabOrders[][3] = {{"PanelGcode", "TabMachine", "PanelTTY"},
                                  {"TabPnp", "PanelTTY", "PanelGcode"}};
    const auto sameWhateverTheTabs = [&](const QString& expected, bool advice) {
        for (const auto& order : tabOrders)
            for (const char* page : order) {
                clickTab(page);
                EXPECT_TRUE(PumpUntil([&] { return Checklist(form).startsWith(expected); }, 300))
                    << page << "\n"
                    << Checklist(form).toStdString();
                EXPECT_EQ(Checklist(form).startsWith(placing), expected == placing) << page;
                EXPECT_EQ(Checklist(form).contains("Advice"), advice) << page;
            }
    };
    sameWhateverTheTabs(placing, true);

    // A program typed into the editor: milling from now on, also with the console in front, where
    // a run's "EM-STOP at line ..." is read.
    clickTab("PanelGcode");
    auto* memo = Find<QPlainTextEdit>(form, "MemoG");
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClicks(memo, QStringLiteral("G0 X1 Y1"));
    sameWhateverTheTabs(milling, false);

    ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(PnpWindow, TimerDrivesTheRunsToTheirEndAndTheStopButtonStopsThem) {
    TFormCNC form;
    form.show();
    EnterMachineMode(form);

    // A single-step run at its last step, one component placed in ten seconds.
    const auto start = platform::SystemTickMs() - 10000;
    PnpRun.SingleStepRun.StartTick = start;
    PnpRun.SingleStepRun.Placed = true;
    BeginMachineOperation();
    PnpRun.SingleStepRun.Step = 8;
    ASSERT_TRUE(PumpUntil([] { return PnpRun.SingleStepRun.Step == 0; }));
    EXPECT_TRUE(form.LastPopup().startsWith(" Pick&Place END !  Placed: 1 - "))
        << form.LastPopup().toStdString();
    EXPECT_FALSE(IsMachineOperationActive());
    // One component in ten seconds plus however long the run's end took to come round.
    const double tookSeconds = double(platform::SystemTickMs() - start) / 1000;
    const QString rate = form.StatusPanelText(10);
    EXPECT_TRUE(rate.endsWith(" cph")) << rate.toStdString();
    EXPECT_LE(rate.section(' ', 0, 0).toInt(), 361);
    EXPECT_GE(rate.section(' ', 0, 0).toInt(), int(3600 / tookSeconds) - 1) << tookSeconds;
    EXPECT_GE(form.CameraAreaCacheResets(), 1);

    // A free-style run inside a long step: the stop button asks it to stop, the timer leaves it.
    PnpRun.FreeStyleRun.StartZ = GetMachinePosition().z;
    PnpRun.FreeStyleRun.Step = 4;
    PnpRun.FreeStyleRun.InStep = true;
    BeginMachineOperation();
    form.UpdateControlStates(false);
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
    ASSERT_FALSE(stop->isHidden());
    ASSERT_TRUE(stop->isEnabled());
    stop->click();
    EXPECT_TRUE(PnpRun.FreeStyleRun.StopRequested);
    Pump(200);
    EXPECT_EQ(PnpRun.FreeStyleRun.Step, 4);
    // The step returns; the next tick ends the run.
    PnpRun.FreeStyleRun.InStep = false;
    ASSERT_TRUE(PumpUntil([] { return PnpRun.FreeStyleRun.Step == 0; }));
    EXPECT_TRUE(form.LastPopup().startsWith(" Free Style Pick&Place END !  Placed: 0 - stopped by "))
        << form.LastPopup().toStdString();
    EXPECT_EQ(form.StatusPanelText(10), "") << "nothing placed, no rate";
    EXPECT_FALSE(IsMachineOperationActive());
    form.UpdateControlStates(false);
    EXPECT_FALSE(stop->isEnabled());

    // Command 20 without a start asks the free-style run to stop.
    PnpRun.FreeStyleRun.Step = 3;
    PnpRun.FreeStyleRun.InStep = true;
    ASSERT_TRUE(PostMainFormMessage(UM_MAIN_COMMAND, 20, 0));
    ASSERT_TRUE(PumpUntil([] { return PnpRun.FreeStyleRun.StopRequested; }));
    PnpRun = PnpRunState{};
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(PnpWindow, MountStateChangeMarksTheProjectChangedAndAutosavesIt) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    const std::string autosave = GetAutoSavePath("VkPNP.PNJ");
    ASSERT_FALSE(autosave.empty());
    {
        TFormCNC form;
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_FALSE(IsProjectChanged());
        ASSERT_FALSE(fs::exists(autosave));
        ASSERT_TRUE(form.FormFilterPNP->FindDesignator("R3"));
        ASSERT_TRUE(form.FormFilterPNP->SetDesignatorStates(kMountMounted));
        EXPECT_TRUE(IsProjectChanged());
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(autosave); }));
        // The autosave is no project the operator opened: the recent list keeps to those.
        const auto& recent = form.RecentProjects();
        EXPECT_EQ(std::find(recent.begin(), recent.end(), autosave), recent.end());
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    TFormCNC form;
    ASSERT_TRUE(form.LoadProject(autosave, false, false));
    EXPECT_NE(MountStateText().find(",S{M},L{T},D{R3},"), std::string::npos) << MountStateText();
    form.SetNoPrompt(true);
    form.close();
}

// "Set 'unmounted' status of all components" is offered once a component carries a mark, in and
// out of machine mode, so that the next board can start; it clears the marks.
TEST_F(PnpWindow, UnmountAllIsOfferedOnceAComponentIsMarked) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    TFormCNC form;
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    auto* item = form.findChild<QAction*>("ResetAllComponentsState1");
    ASSERT_NE(item, nullptr);
    // The states a menu holding the item takes as it opens.
    const auto offered = [item] {
        for (QObject* o : item->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(o))
                emit menu->aboutToShow();
        return item->isEnabled();
    };
    EXPECT_FALSE(offered()) << "nothing marked";
    for (const bool machine : {false, true}) {
        SCOPED_TRACE(machine ? "machine mode" : "outside machine mode");
        if (machine)
            EnterMachineMode(form);
        ASSERT_TRUE(form.FormFilterPNP->FindDesignator("R3"));
        ASSERT_TRUE(form.FormFilterPNP->SetDesignatorStates(kMountMounted));
        ASSERT_TRUE(HasComponentMarks());
        EXPECT_TRUE(offered());
        // The question is answered Yes.
        QString answer;
        SetMachineBoxAnswerer([&answer](TFormMsgBoxNC& box) {
            answer = box.Button(0)->text();
            box.Button(0)->click();
        });
        item->trigger();
        EXPECT_EQ(answer, QStringLiteral("Yes"));
        EXPECT_FALSE(HasComponentMarks());
        EXPECT_FALSE(offered());
    }
    form.SetNoPrompt(true);
    form.close();
}

// "Export BOM" is offered while the shown lists hold components; it replaces the report in the work
// folder and hands it to the opener as one argument; with no components of a side nothing is
// written and nothing is opened.
TEST_F(PnpWindow, ExportBomWritesTheReportAndOpensIt) {
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    FakeOpener opener;
    TFormCNC form;
    auto* bomMenu = form.findChild<QMenu*>("MenuExportBOM");
    ASSERT_NE(bomMenu, nullptr);
    form.UpdateControlStates(false);
    EXPECT_FALSE(bomMenu->menuAction()->isEnabled()) << "no project";
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    form.UpdateControlStates(false);
    EXPECT_TRUE(bomMenu->menuAction()->isEnabled());
    CurrentSettings.ExportDesignators = false;
    form.findChild<QAction*>("ExportBOMIncludeDesignators1")->trigger();
    ASSERT_TRUE(CurrentSettings.ExportDesignators);
    const std::string top = form.ExportBom('T');
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(fs::path(top).filename(), "BOM Top.TXT");
    const std::vector<std::string> args = opener.WaitForCall();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], top);
    const std::string report = ReadWholeFile(top);
    EXPECT_EQ(report.rfind("Footprint", 0), 0u);
    EXPECT_NE(report.find(" # Designators\r\n"), std::string::npos);
    EXPECT_NE(report.find(" R3"), std::string::npos);
    // With every list hidden an old report is removed and none is opened.
    for (ProjectObject* o : ProjectObjectList)
        o->visible = 0;
    const std::string all = GetTempWorkPath("BOM All.TXT");
    ASSERT_TRUE(WriteFileBytes(all, "old", 3));
    EXPECT_TRUE(form.ExportBom(0).empty());
    EXPECT_FALSE(fs::exists(all));
    form.UpdateControlStates(false);
    EXPECT_FALSE(bomMenu->menuAction()->isEnabled()) << "every list hidden";
    form.findChild<QAction*>("ExportBOMIncludeDesignators1")->trigger();
    EXPECT_FALSE(CurrentSettings.ExportDesignators);
    form.SetNoPrompt(true);
    form.close();
}

// A set-up block the machine serves reaches the pick-and-place parameters on the window's thread,
// each value inside its range; a refused one keeps the value before.
TEST_F(PnpWindow, SetupBlockParametersFromTheMachine) {
    TFormCNC form;
    EnterMachineMode(form);
    const auto sim = sim::InstalledSimController();
    ASSERT_NE(sim, nullptr);
    PnpMotion = PnpMotionParameters{};
    MachineSetupBlock block;
    const std::vector<uint8_t> served = sim->SetupBlock();
    ASSERT_EQ(served.size(), block.bytes.size());
    std::copy(served.begin(), served.end(), block.bytes.begin());
    block.SetF32(SetupField::PickPlaceSpeeds + 0, 500.0f);  // pick fast down: taken
    block.SetF32(SetupField::PickPlaceSpeeds + 4, 1000.0f); // pick slow down: above 240, refused
    sim->SetSetupBlock({block.bytes.begin(), block.bytes.end()});
    ASSERT_TRUE(ReloadSetupBlock());
    ASSERT_TRUE(PumpUntil([] { return PnpMotion.BasePickSpeed == 500.0; }));
    EXPECT_EQ(PnpMotion.BasePickSpeedSlow, 20.0);
    PnpMotion = PnpMotionParameters{};
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

// "Use Bottom Camera": both boxes stay off and disabled until a bottom camera profile is saved;
// then a click on either sets the option of the runs and both boxes show it.
TEST_F(PnpWindow, UseBottomCameraBoxesFollowTheProfileAndSetTheOption) {
    TFormCNC form;
    Switches().BottomProfilePresent = false;
    Switches().UseBottomCamera = true;
    form.UpdateBottomCameraCheckBoxes();
    auto* first = Find<QCheckBox>(form, "TntCheckBoxUseBottomCamera1");
    auto* second = Find<QCheckBox>(form, "TntCheckBoxUseBottomCamera2");
    for (QCheckBox* box : {first, second}) {
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
    }
    EXPECT_FALSE(Pnp().useBottomCamera());

    Switches().BottomProfilePresent = true;
    form.UpdateBottomCameraCheckBoxes();
    ASSERT_TRUE(first->isEnabled());
    first->click();
    EXPECT_TRUE(Pnp().useBottomCamera());
    EXPECT_TRUE(second->isChecked());
    second->click();
    EXPECT_FALSE(Pnp().useBottomCamera());
    EXPECT_FALSE(first->isChecked());
    Switches() = CameraSwitches{};
    form.SetNoPrompt(true);
    form.close();
}

// "Preview" unticked by the operator stays unticked through the window's refreshes, and the runs go
// without their waits until it is ticked again; both boxes show the same.
TEST_F(PnpWindow, PreviewBoxesKeepTheOperatorsChoiceThroughRefreshes) {
    TFormCNC form;
    form.show();
    DirectMode = false;
    form.UpdateControlStates(false);
    auto* first = Find<QCheckBox>(form, "TntCheckBoxPreviewMode1");
    auto* second = Find<QCheckBox>(form, "TntCheckBoxPreviewMode2");
    ASSERT_TRUE(first->isChecked());
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "ticked again" : "unticked");
        first->click();
        form.UpdateControlStates(false);
        form.UpdateMachineButtons();
        EXPECT_EQ(first->isChecked(), preview);
        EXPECT_EQ(second->isChecked(), preview);
        EXPECT_EQ(DirectMode, !preview);
    }
    DirectMode = false;
    form.SetNoPrompt(true);
    form.close();
}

// A move that only a refresh of the window saw under way (the timer looked before it started and
// after it ended) still gives the controls back once it ends.
TEST_F(PnpWindow, ControlsComeBackAfterAMoveOnlyARefreshSaw) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    EnterMachineMode(form);
    if (HasFatalFailure())
        return;
    // Released without homing.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) {
        if (QPushButton* no = box.Button(1); no != nullptr && !no->isHidden())
            no->click();
        else
            box.Button(0)->click();
    });
    Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    auto* mode = Find<QAbstractButton>(form, "TntSpeedButtonModeSetupPNP");
    ASSERT_TRUE(PumpUntil([&] { return mode->isEnabled(); }));
    Pump(200);

    const auto p = ::GetMachinePosition();
    ASSERT_TRUE(MoveMachineTo(p.x + 2000, p.y, p.z, MachineMaximumRate()));
    form.UpdateControlStates(false);
    EXPECT_FALSE(mode->isEnabled()) << "the machine is busy";
    // The move ends while the window takes no events.
    // The idle state is read once: a status round may make the link busy again a moment later.
    bool settled = false;
    for (int i = 0; i < 6000 && !settled; ++i) {
        settled = IsLinkIdle() && !machine_.controller->Snapshot().moving;
        if (!settled)
            platform::SleepMs(10);
    }
    ASSERT_TRUE(settled);
    EXPECT_TRUE(PumpUntil([&] { return mode->isEnabled(); }));
    form.SetNoPrompt(true);
    form.close();
}
