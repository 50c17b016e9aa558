// The reel-type run end to end on the offscreen window and the simulated machine: the demo project
// open, machine mode homed, a reel strip laid under the camera with a part in each of its pockets,
// the run started with "Visualisation" off and driven by the main timer. The simulator's parts are
// then checked against the project's component positions: each placed part lies on its component,
// turned by the component's rotation from the pocket's angle, and the mount marks agree.
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/DesignatorOutOfReach.h"
#include "tests/mainwindow/DeskPopupDriver.h"
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/ObjectsPanelDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/RunWatch.h"

#include "base/ui/TtyConsole.h"
#include "board/DeskGlobals.h"
#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"
#include "pnp/ReelType.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
constexpr double kMmInch = 1 / 25.4;

// A designator of the panel's list with its project position (machine inch) and rotation.
struct Target {
    std::string designator;
    double x = 0, y = 0, rotation = 0;
    int32_t state = 0;
};

// The angle difference folded into (-180, 180].
double AngleDiff(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180)
        d += 360;
    else if (d > 180)
        d -= 360;
    return d;
}

// Suction at the nozzle as the simulated controller has it: outputs 1 and 2 both on.
bool SuctionOn(const sim::SimSnapshot& s) {
    return s.auxOutputs[0] != 0 && s.auxOutputs[2] != 0;
}

// How often the console holds the text.
int InConsole(TFormCNC& form, const std::string& text) {
    form.Console()->DrainAll();
    const std::string_view all = form.Console()->Buffer().Text();
    int n = 0;
    for (size_t at = all.find(text); at != std::string_view::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Acts once the machine has stood held for half a second after Pause was clicked.
class ActOnceHeld : public ActOnceWhen {
public:
    ActOnceHeld(const ClickOnceWhen& pauseClick, std::function<void()> act)
        : ActOnceWhen(
              [&pauseClick, since = std::make_shared<uint32_t>(0)] {
                  if (!pauseClick.Clicked() || !Machine().paused)
                      return false;
                  if (*since == 0)
                      *since = platform::SystemTickMs();
                  return platform::SystemTickMs() - *since > 500;
              },
              std::move(act)) {}
};

class ReelRun : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
        PnpRun = PnpRunState{};
        PnpMode = -1;
        // The panel's side and the side shown go together: the run finds its components on the
        // side shown.
        PnpSide = 'T';
        ViewSide = 'T';
        DirectMode = false;
        ResetMachineOperations();
        // Every machine box (an error of the run) is recorded and answered with its first button.
        SetMachineBoxAnswerer([this](TFormMsgBoxNC& box) {
            machineBoxes_.push_back(box.windowTitle().toStdString());
            for (int i = 0; i < 3; ++i)
                if (QPushButton* b = box.Button(i); b != nullptr && !b->isHidden()) {
                    b->click();
                    return;
                }
        });
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        PnpRun = PnpRunState{};
        PnpMode = -1;
        DirectMode = false;
        JCPS = NozzleRunout{};
        ResetMachineOperations();
        ProjectWindowTest::TearDown();
    }
    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Opens the demo, enters machine mode, homes (which finds the Z reference), brings the camera
    // to (x, y) inch and switches to the reel-type mode: the strip lies under the camera.
    void Prepare(TFormCNC& form, double cameraX, double cameraY) {
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_NE(form.FormFilterPNP, nullptr);
        machine_.controller->SetRealTime(true, 20.0);
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
        // A fresh connection stands in emergency stop; released without homing.
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
        SetMachineBoxAnswerer([this](TFormMsgBoxNC& box) {
            machineBoxes_.push_back(box.windowTitle().toStdString());
            box.Button(0)->click();
        });
        ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
        machineBoxes_.clear();

        const auto p = ::GetMachinePosition();
        const int32_t tx = int32_t(std::lround(cameraX * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround(cameraY * ResolutionY())) - CameraOffsetStepsY;
        ASSERT_TRUE(MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate()));

        // The built-in type in the settings folder, selected in the combo box.
        ReelType type = DefaultReelType();
        ASSERT_TRUE(SaveReelType(type));
        CurrentSettings.ReelTypeName = type.Name;
        form.ReloadReelTypeBox();
        ASSERT_EQ(Find<QComboBox>(form, "ComboBoxReelType")->currentText().toStdString(), type.Name);
        ClickWhenEnabled(form, "TntSpeedButtonModeReelTypePNP");
        ASSERT_EQ(PnpMode, 2);
        ASSERT_NE(form.CurrentReelStrip(), nullptr);
        ASSERT_TRUE(form.CurrentReelStrip()->HasPockets());
        // A calibrated nozzle without runout; "Visualisation" off.
        JCPS = NozzleRunout{};
        JCPS.valid = true;
        Find<QCheckBox>(form, "TntCheckBoxPreviewMode1")->setChecked(false);
        ASSERT_TRUE(DirectMode);
    }

    // A part in each of the first n free pockets, turned to the strip's angle.
    void FillPockets(int n) {
        for (int k = 0; k < n; ++k) {
            double x = 0, y = 0, angle = 0;
            ASSERT_GE(Pnp().getFreePocket(k, x, y, angle), 0) << k;
            sim::SimPartSpec spec;
            spec.xInch = x;
            spec.yInch = y;
            spec.angleDeg = angle * 180 / M_PI;
            pocketAngleDeg_ = spec.angleDeg;
            machine_.controller->AddPart(spec);
        }
    }

    // The designators of the panel's current group with their project positions and states.
    static std::vector<Target> Targets(TFormFilterPNP& panel) {
        std::vector<Target> out;
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        for (int i = 0; i < list->count(); ++i) {
            DesignatorItem item;
            ComponentRecord r{};
            int32_t flags = 0;
            EXPECT_TRUE(ParseDesignatorItem(list->item(i)->text().toStdString(), item));
            EXPECT_TRUE(FindItemComponent(item, r, flags, nullptr)) << item.designator;
            const bool ref = (flags & 0x30) == 0x30;
            out.push_back({item.designator, ref ? r.refX : r.midX, ref ? r.refY : r.midY, r.rotation,
                           panel.StateOfItem(i)});
        }
        return out;
    }

    // Every placed part lies on one of the targets, once each, and a target is marked mounted
    // exactly when a part lies on it. Returns the number of placed parts. With strays, a part
    // released or held away from every target (an interrupted cycle) is counted there instead.
    int CheckPlacements(const std::vector<Target>& targets, int* strays = nullptr) {
        std::map<std::string, int> onComponent;
        int placed = 0;
        for (const sim::SimPart& part : machine_.controller->Parts()) {
            const bool held = part.state != sim::SimPartState::OnDesk;
            if (part.timesPlaced == 0 && !held)
                continue;
            double nearest = 1e9;
            for (const Target& t : targets)
                nearest = std::min(nearest, std::hypot(part.xInch - t.x, part.yInch - t.y));
            if (strays != nullptr && (held || nearest > 2 * kMmInch)) {
                ++*strays;
                continue;
            }
            EXPECT_FALSE(held) << "part " << part.id << " left on the nozzle";
            ++placed;
            EXPECT_EQ(part.timesPlaced, 1) << "part " << part.id;
            const Target* best = nullptr;
            double bestD = 1e9;
            for (const Target& t : targets) {
                const double d = std::hypot(part.xInch - t.x, part.yInch - t.y);
                if (d < bestD) {
                    bestD = d;
                    best = &t;
                }
            }
            if (best == nullptr) {
                ADD_FAILURE() << "no component";
                continue;
            }
            EXPECT_LT(bestD, 0.05 * kMmInch)
                << best->designator << " part " << part.id << " at (" << part.xInch << ", " << part.yInch
                << "), component (" << best->x << ", " << best->y << ")";
            // A pocket holds its part at the strip's angle; the component turns from there by its
            // machine angle, which counts clockwise seen from above.
            EXPECT_NEAR(AngleDiff(part.angleDeg, pocketAngleDeg_ - best->rotation), 0, 0.5)
                << best->designator << " part angle " << part.angleDeg << ", rotation " << best->rotation;
            ++onComponent[best->designator];
        }
        for (const Target& t : targets) {
            const int n = onComponent.count(t.designator) ? onComponent[t.designator] : 0;
            EXPECT_LE(n, 1) << t.designator << " placed more than once";
            EXPECT_EQ(t.state == kMountMounted, n == 1) << t.designator << " state " << t.state;
        }
        return placed;
    }

    // "Visualisation" ticked: the camera goes over each pocket and each component first.
    static void TurnVisualisationOn(TFormCNC& form) {
        auto* preview = Find<QCheckBox>(form, "TntCheckBoxPreviewMode1");
        QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(6, preview->height() / 2));
        ASSERT_TRUE(preview->isChecked());
        ASSERT_FALSE(DirectMode);
    }

    // Starts the reel-type run with the button, the nozzle at whatever angle the last run left it.
    void Start(TFormCNC& form) {
        form.UpdateControlStates(false);
        ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    }

    // True between two cycles once n parts were placed: the nozzle is empty and the next
    // designator focused.
    static bool BetweenCycles(int n) {
        const auto& r = PnpRun.ReelRun;
        return r.PlacedCount >= n && !r.InStep && (r.Step == 107 || r.Step == 2 || r.Step == 102);
    }

    // The designator's group focused at its first row, its parts in the first pockets, and the
    // run started.
    void StartGroup(TFormCNC& form, const char* designator) {
        TFormFilterPNP& panel = *form.FormFilterPNP;
        ASSERT_TRUE(panel.FindDesignator(designator));
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        list->setCurrentRow(0);
        FillPockets(list->count());
        if (HasFatalFailure())
            return;
        Start(form);
    }

    // The designator's group run from its first row to its end.
    void RunGroupToEnd(TFormCNC& form, const char* designator) {
        StartGroup(form, designator);
        if (!HasFatalFailure())
            WaitForEnd();
    }

    // The main timer drives the run to its end.
    void WaitForEnd() {
        ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    }

    // One run a group in this order, each from where the last left the nozzle: after each, every
    // part placed so far lies on its component at its angle, and the run ended clean.
    void RunGroups(TFormCNC& form, std::initializer_list<const char*> designators,
                   std::vector<Target>& placed) {
        TFormFilterPNP& panel = *form.FormFilterPNP;
        for (const char* designator : designators) {
            SCOPED_TRACE(designator);
            StartGroup(form, designator);
            if (HasFatalFailure())
                return;
            WaitForEnd();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(panel.FindDesignator(designator));
            for (const Target& t : Targets(panel))
                placed.push_back(t);
            ASSERT_EQ(CheckPlacements(placed), int(placed.size()));
            EXPECT_TRUE(form.LastPopup().endsWith(QStringLiteral(" - done")))
                << form.LastPopup().toStdString();
            EXPECT_EQ(machine_.controller->HeldPart(), -1);
            EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
            EXPECT_FALSE(IsMachineOperationActive());
        }
    }

    std::vector<std::string> machineBoxes_;
    double pocketAngleDeg_ = 0;
};

} // namespace

TEST_F(ReelRun, DirectRunsPlaceTheGroupsFromTheStripOnTheirComponents) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    // Every group of the top side, one run each: the 20 parts, among them the group of two
    // 22p capacitors and parts turned by 90 degrees. Each run starts at the strip's first pocket
    // again: the pockets are filled before it. All parts have one body size.
    std::vector<Target> placed;
    RunGroups(form,
              {"C4", "D1", "U2", "U1", "Q1", "Y1", "J1", "J2", "D2", "R1", "R2", "R3", "R4", "R5", "R6", "C1",
               "C2", "C3", "C6"},
              placed);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(placed.size(), 20u);
    form.SetNoPrompt(true);
    form.close();
}

namespace {
// Visualisation on (the camera over each pocket first) or off.
class ReelRunAngles : public ReelRun, public ::testing::WithParamInterface<bool> {};
} // namespace

// One session, one run a group, the parts turned 90, 90, 0 and 90 degrees: each goes down at its
// own angle, whatever angle the part before left the nozzle at.
TEST_P(ReelRunAngles, EachPartGoesDownAtItsOwnAngleWhateverTheNozzleHeld) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    if (GetParam())
        ASSERT_NO_FATAL_FAILURE(TurnVisualisationOn(form));
    std::vector<Target> placed;
    RunGroups(form, {"D2", "D1", "R5", "U2"}, placed);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(placed.size(), 4u);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}

INSTANTIATE_TEST_SUITE_P(Visualisation, ReelRunAngles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(ReelRun, AStoppedRunKeepsItsPlacementsAndAStartAgainPlacesTheRest) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    // "Stop P&&P" once the first of the two 22p capacitors is placed. The click comes from an
    // event filter: the state between two cycles can end in the same pass of the event loop that
    // began it, where a loop that looks between passes would miss it.
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
    ClickOnceWhen stopBetweenCycles(stop, [] { return BetweenCycles(1); });
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(list->count(), 2);
    ASSERT_TRUE(PumpUntil([&] { return stopBetweenCycles.Clicked() || PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(stopBetweenCycles.Clicked()) << "the run ended before a stop between its cycles";
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    std::vector<Target> targets = Targets(panel);
    EXPECT_EQ(CheckPlacements(targets), 1);
    EXPECT_EQ(machine_.controller->HeldPart(), -1);
    ASSERT_EQ(list->currentRow(), 1) << "the next designator stays focused";

    // The run marked the pocket it emptied: the next run starts at the next full one.
    double x = 0, y = 0, angle = 0;
    ASSERT_EQ(form.CurrentReelStrip()->GetFreePocket(0, x, y, angle), 1);
    EXPECT_TRUE(form.CurrentReelStrip()->Pockets()[0].used);
    Start(form);
    if (HasFatalFailure())
        return;
    WaitForEnd();
    targets = Targets(panel);
    EXPECT_EQ(CheckPlacements(targets), 2);
    EXPECT_EQ(form.CurrentReelStrip()->GetFreePocket(0, x, y, angle), 2);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    EXPECT_FALSE(IsMachineOperationActive());
    form.SetNoPrompt(true);
    form.close();
}

namespace {

// An emergency stop while the second part is on the nozzle ends the run: the first part stays
// placed and marked, the second component is not marked.
class ReelRunEmergencyStop : public ReelRun {
protected:
    void StopMidCycle(const std::function<void()>& emergencyStop) {
        TFormCNC form;
        Prepare(form, 1.0, 3.0);
        if (HasFatalFailure())
            return;
        TFormFilterPNP& panel = *form.FormFilterPNP;
        StartGroup(form, "C4");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PumpUntil(
            [&] { return PnpRun.ReelRun.PlacedCount >= 1 && machine_.controller->HeldPart() != -1; },
            120000));
        emergencyStop();
        ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        ASSERT_TRUE(panel.FindDesignator("C4"));
        int strays = 0;
        EXPECT_EQ(CheckPlacements(Targets(panel), &strays), 1);
        EXPECT_EQ(strays, 1) << "the part of the interrupted cycle";
        // The console says where that part is and what the vacuum does, as the machine has it.
        const bool held = machine_.controller->HeldPart() != -1;
        const bool suction = SuctionOn(machine_.controller->Snapshot());
        EXPECT_EQ(held, suction);
        EXPECT_EQ(InConsole(form, suction
                                      ? "Not placed: the part lifted from pocket 2 is still on the nozzle at "
                                      : "Not placed: the part lifted from pocket 2 is let go at "),
                  1);
        EXPECT_EQ(InConsole(form, suction ? " - Vacuum is on" : " - Vacuum is off"), 1);
        EXPECT_FALSE(IsMachineOperationActive());
        form.SetNoPrompt(true);
        form.close();
    }
};

} // namespace

namespace {

// The run of the 22p group (C4, C5) stopped while the nozzle is over the strip picking C4, by a
// control of the strip at the top, after Pause or not: Stop and Stop P&P let the pick end and place
// the part it lifted on C4, counted, and the end line names C5, the first designator not placed;
// an emergency stop ends it at once with nothing placed. A Pause clicked afterwards moves nothing.
class ReelRunStoppedWhilePicking : public ReelRun {
protected:
    void StopWhilePicking(const char* control, bool pauseFirst, const std::string& end, int placed) {
        TFormCNC form;
        Prepare(form, 1.0, 3.0);
        if (HasFatalFailure())
            return;
        TFormFilterPNP& panel = *form.FormFilterPNP;
        auto* pause = Find<QAbstractButton>(form, "TntSpeedButtonPause");
        auto* stop = Find<QAbstractButton>(form, control);
        const auto picking = [] { return PnpRun.ReelRun.Step == 103 && PnpRun.ReelRun.InStep; };
        ClickOnceWhen pauseClick(pause, [&] { return pauseFirst && picking(); });
        uint32_t heldSince = 0;
        ClickOnceWhen stopClick(stop, [&] {
            if (!pauseFirst)
                return picking();
            if (!pauseClick.Clicked() || !Machine().paused)
                return false;
            if (heldSince == 0)
                heldSince = platform::SystemTickMs();
            return platform::SystemTickMs() - heldSince > 500;
        });
        StartGroup(form, "C4");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PumpUntil([&] { return stopClick.Clicked() || PnpRun.ReelRun.Step == 0; }, 120000));
        ASSERT_TRUE(stopClick.Clicked()) << "the run ended before the nozzle was over the strip";
        const bool ended = PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
        if (!ended) {
            // Held for good: let the machine go so that the window can close.
            DoEmStop(true);
            PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
        }
        ASSERT_TRUE(ended) << "the run goes on after " << control;
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
        EXPECT_TRUE(form.LastPopup().startsWith(" Reel Type Pick&Place END !"))
            << form.LastPopup().toStdString();
        EXPECT_TRUE(form.LastPopup().endsWith(QString::fromStdString(end))) << form.LastPopup().toStdString();
        ASSERT_TRUE(panel.FindDesignator("C4"));
        int strays = 0;
        EXPECT_EQ(CheckPlacements(Targets(panel), &strays), placed);
        EXPECT_LE(strays, placed == 0 ? 1 : 0) << "the part picked from the first pocket";
        EXPECT_FALSE(IsMachineOperationActive());
        if (IsEmStop())
            return;
        EXPECT_EQ(machine_.controller->HeldPart(), -1) << "the part in hand is put down";
        // Nothing is left to stop, and Pause (down and up again) holds and resumes nothing.
        form.UpdateMachineButtons();
        auto* gstop = Find<QAbstractButton>(form, "TntSpeedButtonGStop");
        EXPECT_FALSE(gstop->isEnabled());
        EXPECT_TRUE(gstop->toolTip().contains("Greyed: ")) << gstop->toolTip().toStdString();
        EXPECT_FALSE(pause->isChecked());
        EXPECT_FALSE(Machine().paused);
        const auto before = machine_.controller->Snapshot();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(pause->isEnabled());
            QTest::mouseClick(pause, Qt::LeftButton, {}, pause->rect().center());
            Pump(1000);
        }
        const auto after = machine_.controller->Snapshot();
        EXPECT_FALSE(after.moving);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.z, before.z);
        EXPECT_EQ(PnpRun.ReelRun.Step, 0);
        EXPECT_EQ(CheckPlacements(Targets(panel), &strays), placed);
        form.SetNoPrompt(true);
        form.close();
    }
};

} // namespace

// While the run picks, and again while Pause holds it, every shown button of the window acts or is
// grey saying why: the run's own button (whose click would not reach the held machine), CNC Mode
// and the toolbar's Save As (clicked, it opens no dialog) are grey, Stop P&P acts and ends the run.
TEST_F(ReelRun, ControlsDuringTheRunActOrSayWhyTheyAreGrey) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    struct Look {
        bool own = true, cnc = true, stopPnp = false, saveAs = true, dialog = false;
        std::string ownTip, cncTip, saveAsTip;
        std::vector<std::string> silent;
    };
    std::vector<Look> looks;
    auto* own = Find<QAbstractButton>(form, "TntSpeedButtonReeltypePNP");
    auto* cnc = Find<QAbstractButton>(form, "TntSpeedButtonCNCMachine");
    auto* stopPnp = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
    auto* pause = Find<QAbstractButton>(form, "TntSpeedButtonPause");
    auto* saveAs = Find<QAbstractButton>(form, "TntSpeedButtonSaveAsProject");
    const auto look = [&] {
        form.UpdateControlStates(false);
        form.UpdateMachineButtons();
        looks.push_back({own->isEnabled(), cnc->isEnabled(), stopPnp->isEnabled(), saveAs->isEnabled(), false,
                         own->toolTip().toStdString(), cnc->toolTip().toStdString(),
                         saveAs->toolTip().toStdString(), SilentGreyButtons(form)});
        // The toolbar's Save As clicked: a dialog it opens is noted and closed.
        Look& l = looks.back();
        QTimer::singleShot(200, [&l] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                l.dialog = true;
                dialog->close();
            }
        });
        QTest::mouseClick(saveAs, Qt::LeftButton, {}, saveAs->rect().center());
    };
    ActOnceWhen picking([] { return PnpRun.ReelRun.Step == 103 && PnpRun.ReelRun.InStep; }, look);
    ClickOnceWhen pauseClick(pause, [&] { return picking.Done(); });
    ActOnceHeld held(pauseClick, look);
    ClickOnceWhen stopClick(stopPnp, [&] { return held.Done(); });
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    const bool stopped = PumpUntil([&] { return stopClick.Clicked() || PnpRun.ReelRun.Step == 0; }, 120000) &&
                         PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
    if (!stopped) {
        DoEmStop(true);
        PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
    }
    ASSERT_TRUE(stopped);
    ASSERT_EQ(looks.size(), 2u);
    for (const Look& l : looks) {
        SCOPED_TRACE(&l == &looks[0] ? "picking" : "held");
        EXPECT_FALSE(l.own);
        EXPECT_NE(l.ownTip.find("Greyed: this run is on"), std::string::npos) << l.ownTip;
        EXPECT_FALSE(l.cnc);
        EXPECT_NE(l.cncTip.find("Greyed: a run is on"), std::string::npos) << l.cncTip;
        EXPECT_TRUE(l.stopPnp);
        EXPECT_FALSE(l.saveAs);
        EXPECT_NE(l.saveAsTip.find("Greyed: a placing run is on: stop it first"), std::string::npos)
            << l.saveAsTip;
        EXPECT_FALSE(l.dialog);
        EXPECT_EQ(l.silent, std::vector<std::string>{});
    }
    // The part in hand is placed before the run ends: the line names the next one.
    EXPECT_TRUE(form.LastPopup().endsWith(QStringLiteral("Placed: 1 - stopped by Stop P&P at C5")))
        << form.LastPopup().toStdString();
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ReelRunStoppedWhilePicking, ByStopAfterPause) {
    StopWhilePicking("TntSpeedButtonGStop", true, "Placed: 1 - stopped by Stop at C5", 1);
}

TEST_F(ReelRunStoppedWhilePicking, ByStop) {
    StopWhilePicking("TntSpeedButtonGStop", false, "Placed: 1 - stopped by Stop at C5", 1);
}

TEST_F(ReelRunStoppedWhilePicking, ByStopPnpAfterPause) {
    StopWhilePicking("TntSpeedButtonStopOperation", true, "Placed: 1 - stopped by Stop P&P at C5", 1);
}

// Not a vision failure: no "Component not detected!" box, and the end line names the stop.
TEST_F(ReelRunStoppedWhilePicking, ByEmergencyStop) {
    StopWhilePicking("TntSpeedButtonEmStop", false, "Placed: 0 - stopped by EMERGENCY STOP at C4", 0);
}

TEST_F(ReelRunEmergencyStop, FromTheInput) {
    StopMidCycle([this] { machine_.controller->SetEmergencyStopInput(true); });
}

TEST_F(ReelRunEmergencyStop, FromTheProgram) {
    StopMidCycle([] { DoEmStop(true); });
}

namespace {

// Brings the top camera over a desk point (inch).
void MoveCameraTo(double x, double y) {
    const auto p = ::GetMachinePosition();
    const int32_t tx = int32_t(std::lround(x * ResolutionX())) - CameraOffsetStepsX;
    const int32_t ty = int32_t(std::lround(y * ResolutionY())) - CameraOffsetStepsY;
    ASSERT_TRUE(MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate()));
}

} // namespace

// While the run carries a part, and again while Pause holds it with a part on the nozzle, the
// Machine tab's Vacuum is grey saying why and a click on it lets go of nothing; Pick & Place >
// ReelType Setup, which could delete the reel type the run picks from, is grey too and a click on
// it opens nothing. Resumed, the run places what it counts, as the simulator has it.
TEST_F(ReelRun, TheVacuumAndTheReelTypesStayTheRunsWhileItIsOn) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    auto* vacuum = Find<QAbstractButton>(form, "TntSpeedButtonSpareOut2");
    ShowItsPage(form, vacuum);
    if (HasFatalFailure())
        return;
    auto* bar = form.findChild<QMenuBar*>(QStringLiteral("MainMenuBar"));
    auto* menu = form.findChild<QMenu*>(QStringLiteral("MenuPnp"));
    auto* setup = form.findChild<QAction*>(QStringLiteral("ReelTypeSetup1"));
    ASSERT_TRUE(bar != nullptr && menu != nullptr && setup != nullptr);
    auto* pause = Find<QAbstractButton>(form, "TntSpeedButtonPause");
    const std::string reelType = Find<QComboBox>(form, "ComboBoxReelType")->currentText().toStdString();

    struct Look {
        bool vacuum = true, setup = true, stillHeld = false, dialog = false;
        std::string vacuumTip, setupTip;
    };
    std::vector<Look> looks;
    const auto carrying = [this] { return PnpRun.ReelRun.InStep && machine_.controller->HeldPart() != -1; };
    const auto tryControls = [&] {
        Look l;
        const int32_t held = machine_.controller->HeldPart();
        l.vacuum = vacuum->isEnabled();
        l.vacuumTip = vacuum->toolTip().toStdString();
        QTest::mouseClick(vacuum, Qt::LeftButton, {}, vacuum->rect().center());
        // Pick & Place opened in the menu bar and ReelType Setup clicked; a dialog it opens is
        // noted and closed.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        PumpEventsUntil([&] { return menu->isVisible(); });
        l.setup = setup->isEnabled();
        l.setupTip = setup->toolTip().toStdString();
        QTimer::singleShot(200, [&l] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                l.dialog = true;
                dialog->close();
            }
        });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(setup).center());
        if (menu->isVisible())
            QTest::keyClick(menu, Qt::Key_Escape);
        l.stillHeld = held != -1 && machine_.controller->HeldPart() == held;
        looks.push_back(l);
    };
    ActOnceWhen first(carrying, tryControls);
    ClickOnceWhen pauseClick(pause,
                             [&] { return first.Done() && PnpRun.ReelRun.PlacedCount >= 1 && carrying(); });
    ActOnceHeld whileHeld(pauseClick, tryControls);
    ClickOnceWhen resume(pause, [&] { return whileHeld.Done(); });
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    const bool ended = PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000);
    if (!ended) {
        DoEmStop(true);
        PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    ASSERT_TRUE(resume.Clicked());
    ASSERT_EQ(looks.size(), 2u);
    for (const Look& l : looks) {
        SCOPED_TRACE(&l == &looks[0] ? "carrying" : "held");
        EXPECT_FALSE(l.vacuum);
        EXPECT_NE(l.vacuumTip.find("Greyed: a placing run"), std::string::npos) << l.vacuumTip;
        EXPECT_TRUE(l.stillHeld) << "the click let go of the part";
        EXPECT_FALSE(l.setup);
        EXPECT_NE(l.setupTip.find("Greyed: "), std::string::npos) << l.setupTip;
        EXPECT_FALSE(l.dialog);
    }
    EXPECT_TRUE(form.LastPopup().endsWith(QStringLiteral("Placed: 2 - done")))
        << form.LastPopup().toStdString();
    ASSERT_TRUE(form.FormFilterPNP->FindDesignator("C4"));
    EXPECT_EQ(CheckPlacements(Targets(*form.FormFilterPNP)), 2);
    EXPECT_EQ(Find<QComboBox>(form, "ComboBoxReelType")->currentText().toStdString(), reelType);
    EXPECT_NE(form.CurrentReelStrip(), nullptr);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}

// A real strip lies at an angle the program does not know: the operator teaches its first pocket
// and a later one with the camera, and every pocket of the taught strip lies on the real one.
// "1-st Component Setup" then brings the camera over the first pocket.
TEST_F(ReelRun, TeachingTheStripWithTheCamera) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    ReelStrip& strip = *form.CurrentReelStrip();
    const double pitch = strip.Type().P1 * kMmInch;
    const double x0 = 1.3, y0 = 2.8, angle = (-90 + 12) * M_PI / 180;
    const auto real = [&](int k) {
        return std::pair{x0 + k * pitch * std::cos(angle), y0 + k * pitch * std::sin(angle)};
    };

    auto [fx, fy] = real(0);
    MoveCameraTo(fx, fy);
    ClickOnItsPage(form, "TntSpeedButtonSet1Component");
    const int32_t laidOut = strip.Type().n;
    ClickOnItsPage(form, "TntSpeedButtonSetnComponent");
    EXPECT_EQ(strip.Type().n, laidOut) << "the first pocket is no last pocket";
    // "Set n" on the tenth pocket: the strip ends there, ten pockets long.
    auto [lx, ly] = real(9);
    MoveCameraTo(lx, ly);
    ClickOnItsPage(form, "TntSpeedButtonSetnComponent");
    const int n = strip.Type().n;
    ASSERT_EQ(n, 10);
    for (int k = 0; k < n; ++k) {
        double x = 0, y = 0;
        ASSERT_TRUE(strip.GetPocketPosition(k, x, y)) << k;
        const auto [rx, ry] = real(k);
        EXPECT_LT(std::hypot(x - rx, y - ry) * 25.4, 0.05) << "pocket " << k;
    }

    MoveCameraTo(2.0, 2.0);
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    EXPECT_TRUE(form.FirstPocketReached());
    const auto p = ::GetMachinePosition();
    EXPECT_LE(std::abs(p.x + CameraOffsetStepsX - std::lround(fx * ResolutionX())), 5);
    EXPECT_LE(std::abs(p.y + CameraOffsetStepsY - std::lround(fy * ResolutionY())), 5);
    EXPECT_FALSE(IsMachineOperationActive());
    form.SetNoPrompt(true);
    form.close();
}

// "Place Component" marks the selected component mounted only when the place succeeded.
TEST_F(ReelRun, PlaceComponentMarksMountedOnlyWhenPlaced) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    ASSERT_TRUE(panel.FindDesignator("R3"));
    const auto stateOfR3 = [&] {
        EXPECT_TRUE(panel.FindDesignator("R3"));
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        return panel.StateOfItem(list->currentRow());
    };
    // The camera over R3's place: a part set down there lies on R3.
    for (const Target& t : Targets(panel))
        if (t.designator == "R3")
            MoveCameraTo(t.x, t.y);
    ASSERT_TRUE(panel.FindDesignator("R3"));
    Machine().zReferenceKnown = false; // the place refuses without a Z reference
    EXPECT_FALSE(form.TntSpeedButtonPlaceComponentClick());
    EXPECT_EQ(stateOfR3(), kMountNotMounted);
    Machine().zReferenceKnown = true;
    EXPECT_TRUE(form.TntSpeedButtonPlaceComponentClick());
    EXPECT_EQ(stateOfR3(), kMountMounted);
    form.SetNoPrompt(true);
    form.close();
}

namespace {

// The texts of the row the group list shows at its top.
QString TopGroupRow(QTreeWidget* groups) {
    const QTreeWidgetItem* top = groups->itemAt(QPoint(4, 2));
    return top == nullptr ? QString() : top->text(0) + QLatin1Char('|') + top->text(1);
}

// The group list scrolled by clicks on its scroll bar's lower arrow until the current group is
// its top row, as a hand brings the group it runs to the top; the texts of that row. Empty when
// the list cannot scroll so.
QString ScrollCurrentGroupToTheTop(QTreeWidget* groups) {
    QScrollBar* bar = groups->verticalScrollBar();
    const QPoint arrow(bar->width() / 2, bar->height() - bar->width() / 2);
    for (int i = 0; i < groups->topLevelItemCount() &&
                    groups->itemAt(QPoint(4, 2)) != groups->currentItem() && bar->value() < bar->maximum();
         ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, arrow);
    return groups->itemAt(QPoint(4, 2)) == groups->currentItem() && bar->value() > 0 ? TopGroupRow(groups)
                                                                                     : QString();
}

// The name of the object that holds the placement list.
std::string PlacementListName() {
    for (ProjectObject* o : ProjectObjectList)
        if (ListOfObject(*o) != nullptr)
            return fs::path(o->fileName).filename().string();
    return {};
}

} // namespace

// A layer's tick box in the Objects panel clicked with the mouse while the nozzle goes down into the
// pocket: a copper layer's tick shows or hides the layer and nothing else; the placement list's
// tick stays, as the run places from it, and the console says so. Either way the group and the
// designator stay the run's, the group list stays scrolled as the hand left it before the start, its
// group at the top (the component panel is not built again under a run), and the run places the part it
// lifted on its designator, the nozzle empty and the suction off.
TEST_F(ReelRun, ALayerTickedDuringTheRunChangesOnlyWhatTheDeskShows) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
    ASSERT_TRUE(tree->isVisible());
    auto* groups = panel.findChild<QTreeWidget*>("ListBoxCommentFootPrint");
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    const struct {
        std::string layer;
        bool toggles;
        const char* designator;
    } cases[] = {{"Demo.GTL", true, "C6"}, {PlacementListName(), false, "C4"}};
    std::vector<Target> placed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        ProjectObject* object = nullptr;
        QTreeWidgetItem* row = ObjectRow(tree, c.layer, &object);
        ASSERT_TRUE(row != nullptr && object != nullptr);
        const int visible = object->visible;
        ASSERT_TRUE(panel.FindDesignator(c.designator));
        const QString group = groups->currentItem()->text(1);
        const std::string said = "the placement lists, whose ticks stay";
        const int saidBefore = InConsole(form, said);
        // The panel built again for what the last run held back, before the hand scrolls it.
        ASSERT_TRUE(PumpUntil([&] { return !form.pnpPanelRefreshHeld_; }));
        const QString scrolledTop = ScrollCurrentGroupToTheTop(groups);
        ASSERT_FALSE(scrolledTop.isEmpty()) << "the group list cannot bring the run's group to its top";
        QString topAfterTick;
        ActOnceWhen tick([] { return PnpRun.ReelRun.Step == 103 && PnpRun.ReelRun.InStep; },
                         [&] {
                             tree->scrollToItem(row);
                             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, TickBoxOf(tree, row));
                             topAfterTick = TopGroupRow(groups);
                         });
        StartGroup(form, c.designator);
        if (HasFatalFailure())
            return;
        WaitForEnd();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(tick.Done()) << "the run ended before its pick";
        EXPECT_EQ(topAfterTick.toStdString(), scrolledTop.toStdString());
        EXPECT_EQ(object->visible != visible, c.toggles);
        EXPECT_EQ(row->checkState(0) == Qt::Checked, object->visible != 0);
        EXPECT_EQ(InConsole(form, said) - saidBefore, c.toggles ? 0 : 1);
        // The group and its designators as the run left them, the last one placed.
        EXPECT_EQ(groups->currentItem()->text(1), group);
        ASSERT_TRUE(panel.FindDesignator(c.designator));
        for (const Target& t : Targets(panel))
            placed.push_back(t);
        EXPECT_EQ(CheckPlacements(placed), int(placed.size()));
        EXPECT_TRUE(form.LastPopup().endsWith(QStringLiteral(" - done"))) << form.LastPopup().toStdString();
        EXPECT_EQ(machine_.controller->HeldPart(), -1);
        EXPECT_FALSE(SuctionOn(machine_.controller->Snapshot()));
        EXPECT_GE(list->count(), 1);
    }
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}

// A run that cannot take the part it lifted to its designator (the designator's place not reached)
// puts it back into its pocket, at the angle it lay at, and the pocket counts as full again; the
// console says so before the end line.
TEST_F(ReelRun, APartTheRunCannotPlaceGoesBackIntoItsPocket) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    DesignatorOutOfReach unreachable([this] { return machine_.controller->HeldPart() != -1; });
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    WaitForEnd();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(unreachable.Done());
    EXPECT_TRUE(form.LastPopup().endsWith(
        QStringLiteral("Placed: 0 - ended at C4: the selected designator's component was not reached")))
        << form.LastPopup().toStdString();
    EXPECT_EQ(InConsole(form, "Not placed: the part lifted from pocket 1 is put back there"), 1);
    EXPECT_EQ(machine_.controller->HeldPart(), -1);
    EXPECT_FALSE(SuctionOn(machine_.controller->Snapshot()));
    double x = 0, y = 0, angle = 0;
    ASSERT_EQ(form.CurrentReelStrip()->GetFreePocket(0, x, y, angle), 0) << "the pocket is full again";
    const auto parts = machine_.controller->Parts();
    ASSERT_FALSE(parts.empty());
    const sim::SimPart& first = parts.front();
    EXPECT_EQ(first.state, sim::SimPartState::OnDesk);
    EXPECT_LT(std::hypot(first.xInch - x, first.yInch - y) * 25.4, 0.05);
    EXPECT_NEAR(AngleDiff(first.angleDeg, pocketAngleDeg_), 0, 0.5);
    form.SetNoPrompt(true);
    form.close();
}

// Board & camera: a part picked from the strip by hand and set down with Place. Set down away from
// the selected designator (on free desk) it marks nothing, and a run of the group afterwards places
// every part of it, the selected one too; set down at the designator's place (the camera brought
// there by a double click on it) it marks that designator mounted. The console says which.
TEST_F(ReelRun, BoardAndCameraPlaceMarksOnlyTheDesignatorItWentDownAt) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    const auto partOf = [this](int32_t id) {
        for (const sim::SimPart& p : machine_.controller->Parts())
            if (p.id == id)
                return p;
        return sim::SimPart{};
    };
    // At rest, and the link's reading of the position caught up: a move after the pick starts from
    // where the head stands.
    const auto settled = [this] {
        const auto sim = machine_.controller->Snapshot();
        const auto p = ::GetMachinePosition();
        return !IsMachineOperationActive() && !sim.moving && p.x == sim.x && p.y == sim.y;
    };
    const struct {
        const char* designator;
        bool atDesignator;
        const char* said;
    } cases[] = {{"C4", false, "C4 stays unmounted."},
                 {"R3", true, "Place: the nozzle went down 0.0 mm from R3's place: R3 is marked mounted."}};
    std::vector<Target> placed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.designator);
        ASSERT_TRUE(panel.FindDesignator(c.designator));
        const int row = list->currentRow();
        const std::vector<Target> group = Targets(panel);
        const Target target = group[size_t(row)];
        // The group's parts in the next pockets and one more, picked by hand from the last.
        const size_t partsBefore = machine_.controller->Parts().size();
        FillPockets(c.atDesignator ? 1 : int(group.size()) + 1);
        if (HasFatalFailure())
            return;
        const int32_t handPart = machine_.controller->Parts().back().id;
        const sim::SimPart inPocket = partOf(handPart);
        ASSERT_TRUE(PumpUntil(settled));
        MoveCameraTo(inPocket.xInch, inPocket.yInch);
        ASSERT_TRUE(PumpUntil(settled));
        ClickOnItsPage(form, "TntSpeedButtonPickComponent");
        ASSERT_TRUE(PumpUntil(settled));
        ASSERT_EQ(machine_.controller->HeldPart(), handPart);
        double x = 1.0, y = 6.5; // free desk below the board
        if (c.atDesignator) {
            // The panel is grey while the machine works: it turns black with the next tick.
            ASSERT_TRUE(PumpUntil([&] { return list->isEnabled(); }));
            const QRect at = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at.center());
            ASSERT_TRUE(PumpUntil(settled));
            x = target.x;
            y = target.y;
        } else {
            MoveCameraTo(x, y);
            ASSERT_TRUE(PumpUntil(settled));
        }
        const int saidBefore = InConsole(form, c.said);
        // No camera looked at the part at the pick: the line says what the verdict rests on.
        const char* basis =
            "Place: judged by the nozzle's point: the camera saw no part under it at the pick.";
        const int basisBefore = InConsole(form, basis);
        ClickOnItsPage(form, "TntSpeedButtonPlaceComponent");
        ASSERT_TRUE(PumpUntil([&] { return settled() && machine_.controller->HeldPart() == -1; }));
        const sim::SimPart down = partOf(handPart);
        EXPECT_LT(std::hypot(down.xInch - x, down.yInch - y) * 25.4, 0.05)
            << "at (" << down.xInch << ", " << down.yInch << ")";
        EXPECT_EQ(InConsole(form, c.said) - saidBefore, 1);
        EXPECT_EQ(InConsole(form, basis) - basisBefore, 1);
        ASSERT_TRUE(panel.FindDesignator(c.designator));
        EXPECT_EQ(panel.StateOfItem(list->currentRow()), c.atDesignator ? kMountMounted : kMountNotMounted);
        if (c.atDesignator) {
            placed.push_back(Targets(panel)[size_t(row)]);
            continue;
        }
        // The run of the group from its first designator: every one placed from the strip.
        list->setCurrentRow(0);
        Start(form);
        WaitForEnd();
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(form.LastPopup().endsWith(
            QString::fromStdString("Placed: " + std::to_string(group.size()) + " - done")))
            << form.LastPopup().toStdString();
        ASSERT_TRUE(panel.FindDesignator(c.designator));
        for (const Target& t : Targets(panel))
            placed.push_back(t);
        int strays = 0;
        EXPECT_EQ(CheckPlacements(placed, &strays), int(placed.size()));
        EXPECT_EQ(strays, 1) << "the part set down on free desk";
        EXPECT_EQ(machine_.controller->Parts().size(), partsBefore + group.size() + 1);
    }
    int strays = 0;
    EXPECT_EQ(CheckPlacements(placed, &strays), int(placed.size()));
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}

namespace {
// The simulated machine with its plus switch of one axis (0 X, 1 Y) at the given steps, well
// inside the travel its set-up claims.
template <int Axis, int32_t At> class ReelRunPlusSwitchAt : public ReelRun {
protected:
    sim::SimConfig MachineConfig() const override {
        sim::SimConfig c;
        c.travelMax[Axis] = At;
        return c;
    }
};

// The X+ switch at 2.7 in: the camera over the strip at (1, 3) keeps the spindle short of it, the
// camera brought over C4 ("Visualisation" on) takes it past.
class ReelRunLimitSwitch : public ReelRunPlusSwitchAt<0, 27000> {};
} // namespace

// A run whose head meets a limit switch carrying its part ends there at once: the head stays on
// the switch, the part on the nozzle with the vacuum on, and the console names the switch and says
// where the part is.
TEST_F(ReelRunLimitSwitch, ARunThatMeetsALimitSwitchEndsThereNamingIt) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(TurnVisualisationOn(form));
    const auto& sim = machine_.controller;
    ASSERT_NE(sim->Snapshot().inputs & 0x04, 0);
    // Where the head stood when the switch closed.
    sim::SimSnapshot atSwitch;
    bool closed = false;
    ActOnceWhen watch([&] { return (sim->Snapshot().inputs & 0x04) == 0; },
                      [&] {
                          closed = true;
                          atSwitch = sim->Snapshot();
                      });
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    WaitForEnd();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(closed);
    const sim::SimSnapshot s = sim->Snapshot();
    EXPECT_EQ(s.inputs & 0x04, 0) << "the head left the switch";
    EXPECT_LT(std::hypot(s.x - atSwitch.x, s.y - atSwitch.y) / ResolutionX(), 0.02);
    EXPECT_NE(sim->HeldPart(), -1);
    EXPECT_TRUE(SuctionOn(s));
    for (const sim::SimPart& part : sim->Parts())
        EXPECT_EQ(part.timesPlaced, 0) << "part " << part.id;
    EXPECT_TRUE(form.LastPopup().endsWith(QStringLiteral("Placed: 0 - stopped by the limit switch X+ at C4")))
        << form.LastPopup().toStdString();
    EXPECT_EQ(InConsole(form, "stopped by the limit switch X+ at C4"), 1);
    EXPECT_EQ(InConsole(form, "Not placed: the part lifted from pocket 1 is still on the nozzle at "), 1);
    EXPECT_EQ(InConsole(form, " - Vacuum is on: it holds the part"), 1);
    EXPECT_FALSE(IsMachineOperationActive());
    form.SetNoPrompt(true);
    form.close();
}

namespace {

// Where a pick stands when EMERGENCY STOP is clicked: going down with the vacuum ready, down with
// the suction on (the pump's wait), or lifting its part.
enum class PickPhase { GoingDown, Taken, Lifting };

// EMERGENCY STOP clicked in the pick itself, the reel-type run's pick from its first pocket or the
// hand's Pick over that pocket: afterwards the console says where the part is (left in its pocket,
// on the nozzle, or let go, and what the vacuum does) as the simulated machine has it, and no
// "Component not detected!" box comes.
class ReelRunEmergencyStopInThePick : public ReelRun {
protected:
    void StopInThePick(bool hand, PickPhase phase) {
        TFormCNC form;
        Prepare(form, 1.0, 3.0);
        if (HasFatalFailure())
            return;
        const auto& sim = machine_.controller;
        // The pick at twice the real speed, not twenty times: each of its phases lasts long enough
        // for a click on a loaded machine to land in it.
        sim->SetRealTime(true, 2.0);
        // The nozzle's height where it took the part.
        int32_t bottomZ = 0;
        ActOnceWhen taken([&] { return sim->HeldPart() != -1; }, [&] { bottomZ = sim->Snapshot().z; });
        const int32_t lifted = int32_t(std::lround(0.1 * kMmInch * ResolutionZ()));
        const auto picking = [&] {
            return hand ? IsMachineOperationActive() : PnpRun.ReelRun.Step == 103 && PnpRun.ReelRun.InStep;
        };
        ClickOnceWhen stop(Find<QAbstractButton>(form, "TntSpeedButtonEmStop"), [&] {
            if (!picking())
                return false;
            const sim::SimSnapshot s = sim->Snapshot();
            switch (phase) {
            case PickPhase::GoingDown:
                return s.auxOutputs[2] != 0 && s.auxOutputs[0] == 0 && s.moving;
            case PickPhase::Taken:
                return s.heldPart != -1 && !s.moving;
            case PickPhase::Lifting:
                return taken.Done() && s.heldPart != -1 && s.z > bottomZ + lifted;
            }
            return false;
        });
        if (hand) {
            FillPockets(1);
            if (HasFatalFailure())
                return;
            const sim::SimPart inPocket = machine_.controller->Parts().front();
            MoveCameraTo(inPocket.xInch, inPocket.yInch);
            ClickOnItsPage(form, "TntSpeedButtonPickComponent");
            ASSERT_TRUE(PumpUntil([&] { return stop.Clicked() && !IsMachineOperationActive(); }));
        } else {
            RunGroupToEnd(form, "C4");
            if (HasFatalFailure())
                return;
        }
        ASSERT_TRUE(stop.Clicked());
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        ASSERT_TRUE(IsEmStop());
        EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();

        // The part of the first pocket, as the machine has it now.
        const sim::SimPart part = machine_.controller->Parts().front();
        double pocketX = 0, pocketY = 0, angle = 0;
        ASSERT_GE(Pnp().getFreePocket(0, pocketX, pocketY, angle), 0);
        const bool held = sim->HeldPart() == part.id;
        const bool suction = SuctionOn(sim->Snapshot());
        const bool inPocket =
            !held && std::hypot(part.xInch - pocketX, part.yInch - pocketY) < 0.05 * kMmInch;
        ASSERT_EQ(InConsole(form, "EMERGENCY STOP in the pick: "), 1);
        form.Console()->DrainAll();
        const std::string all(form.Console()->Buffer().Text());
        const size_t at = all.find("EMERGENCY STOP in the pick: ");
        const std::string line = all.substr(at, all.find_first_of(std::string("\r\n\0", 3), at) - at);
        // The place of the pick: the pocket a run took it from, the point of the hand's pick.
        const std::string pocket = hand ? " X " : " pocket 1";
        if (!part.everPicked) {
            EXPECT_EQ(phase, PickPhase::GoingDown);
            EXPECT_NE(line.find("the nozzle took nothing"), std::string::npos) << line;
            EXPECT_NE(line.find("the part is left "), std::string::npos) << line;
            EXPECT_NE(line.find(pocket), std::string::npos) << line;
        } else if (held) {
            EXPECT_TRUE(suction);
            EXPECT_NE(line.find("the part is on the nozzle"), std::string::npos) << line;
            EXPECT_NE(line.find(" - Vacuum is on: it holds the part"), std::string::npos) << line;
        } else {
            EXPECT_FALSE(suction);
            EXPECT_TRUE(inPocket) << "let go at (" << part.xInch << ", " << part.yInch << ")";
            EXPECT_NE(line.find("the part is let go"), std::string::npos) << line;
            EXPECT_NE(line.find(pocket), std::string::npos) << line;
            EXPECT_NE(line.find(" - Vacuum is off"), std::string::npos) << line;
        }
        if (part.everPicked && phase == PickPhase::Lifting) {
            // The height said is the nozzle's above where it took the part.
            const std::string above = " mm above";
            const size_t mm = line.find(above);
            ASSERT_NE(mm, std::string::npos) << line;
            const double said = std::atof(line.c_str() + line.rfind(' ', mm - 1) + 1);
            EXPECT_NEAR(said, (sim->Snapshot().z - bottomZ) / ResolutionZ() * 25.4, 0.1) << line;
        }
        form.SetNoPrompt(true);
        form.close();
    }
};

} // namespace

TEST_F(ReelRunEmergencyStopInThePick, OfTheRunGoingDown) {
    StopInThePick(false, PickPhase::GoingDown);
}

TEST_F(ReelRunEmergencyStopInThePick, OfTheRunWithThePartTaken) {
    StopInThePick(false, PickPhase::Taken);
}

TEST_F(ReelRunEmergencyStopInThePick, OfTheRunLiftingThePart) {
    StopInThePick(false, PickPhase::Lifting);
}

TEST_F(ReelRunEmergencyStopInThePick, OfTheHandsPickLiftingThePart) {
    StopInThePick(true, PickPhase::Lifting);
}

namespace {

// The simulated machine's Y+ switch at 3.05 in: the first pocket of the strip under the camera at
// (1, 3) lies short of it for the camera and the nozzle, the second (0.157 in further) past it.
class ReelRunSwitchAtPocket : public ReelRunPlusSwitchAt<1, 30500>,
                              public ::testing::WithParamInterface<bool> {};
} // namespace

// A switch the head meets on its way to a pocket ends the run there, though no step looks at that
// move's result: the first part is placed, the second pick is never tried, nothing is let go and
// no pick is blamed. With "Visualisation" on the camera goes over the pocket first, off the nozzle
// goes straight there.
TEST_P(ReelRunSwitchAtPocket, EndsTheRunNamingTheSwitch) {
    TFormCNC form;
    Prepare(form, 1.0, 3.0);
    if (HasFatalFailure())
        return;
    if (GetParam())
        ASSERT_NO_FATAL_FAILURE(TurnVisualisationOn(form));
    const auto& sim = machine_.controller;
    ASSERT_NE(sim->Snapshot().inputs & 0x08, 0) << "the head starts on the Y+ switch";
    StartGroup(form, "C4");
    if (HasFatalFailure())
        return;
    WaitForEnd();
    if (HasFatalFailure())
        return;
    const sim::SimSnapshot s = sim->Snapshot();
    EXPECT_EQ(s.inputs & 0x08, 0) << "the head left the switch";
    EXPECT_EQ(sim->HeldPart(), -1);
    EXPECT_FALSE(SuctionOn(s));
    TFormFilterPNP& panel = *form.FormFilterPNP;
    ASSERT_TRUE(panel.FindDesignator("C4"));
    const std::vector<Target> group = Targets(panel);
    ASSERT_GE(group.size(), 2u);
    int strays = 0;
    EXPECT_EQ(CheckPlacements(group, &strays), 1);
    EXPECT_EQ(strays, 0);
    const QString end =
        QString::fromStdString("Placed: 1 - stopped by the limit switch Y+ at " + group[1].designator);
    EXPECT_TRUE(form.LastPopup().endsWith(end)) << form.LastPopup().toStdString();
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    EXPECT_FALSE(IsMachineOperationActive());
    form.SetNoPrompt(true);
    form.close();
}

INSTANTIATE_TEST_SUITE_P(Visualisation, ReelRunSwitchAtPocket, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

namespace {
// What a reel-type run is started over.
enum class Unfit {
    PlaceOutsideTheTravel,  // the layers moved 1 in down by the desk's popup: the group's places past Y-
    PocketOutsideTheTravel, // the strip at X -0.5 in: the camera reaches it, the nozzle not
    PartOnTheNozzle,        // a part picked by hand and still held
    HeadOnASwitch,          // the head moved onto the X+ switch
};

class ReelRunRefused : public ReelRunPlusSwitchAt<0, 27000>, public ::testing::WithParamInterface<Unfit> {
protected:
    // The desk's registration entries take the simulated cameras.
    void SetUp() override {
        ReelRunPlusSwitchAt<0, 27000>::SetUp();
        SetSimulatedMachineRequested(GetParam() == Unfit::PlaceOutsideTheTravel);
    }
    void TearDown() override {
        SetSimulatedMachineRequested(false);
        ReelRunPlusSwitchAt<0, 27000>::TearDown();
    }
};
} // namespace

// A run whose head would leave the travel, carry off a part it holds or start on a limit switch
// does not move at all: the machine, its parts, its nozzle and its vacuum stay as they were and
// the console says why, naming the first place or pocket out of reach.
TEST_P(ReelRunRefused, BeforeItsFirstMoveSayingWhy) {
    const Unfit unfit = GetParam();
    TFormCNC form;
    Prepare(form, unfit == Unfit::PocketOutsideTheTravel ? -0.5 : 1.0, 3.0);
    if (HasFatalFailure())
        return;
    const auto& sim = machine_.controller;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    ASSERT_TRUE(panel.FindDesignator("C3"));
    const size_t groupSize = Targets(panel).size();
    FillPockets(int(groupSize) + 1);
    if (HasFatalFailure())
        return;
    const char* said = "";
    switch (unfit) {
    case Unfit::PlaceOutsideTheTravel: {
        // The desk point 1 in above the camera's goes under the camera: every layer 1 in down.
        const double placeY = Targets(panel)[0].y;
        // The registration takes the camera window, whose start shows the camera view.
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(PumpUntil([] { return VideoWindow != nullptr && ActiveCapture.load() != nullptr; }));
        RunDeskPopupItem(form, DeskClientPoint(form, 1.0, 3.0), "FiducialRegistrationMode1");
        ASSERT_TRUE(PumpUntil([&] { return form.FiducialRegistrationMode(); }));
        RunDeskPopupItem(form, DeskClientPoint(form, 1.0, 4.0), "MoveToCameraPosition1");
        ASSERT_TRUE(panel.FindDesignator("C3"));
        const Target moved = Targets(panel)[size_t(list->currentRow())];
        ASSERT_NEAR(moved.y, placeY - 1.0, 0.01);
        ASSERT_LT(std::lround(moved.y * ResolutionY()) - CameraOffsetStepsY, 0) << "the camera reaches it";
        // Said once the move is done, without waiting for a run.
        const char* note = "of the placement list lie outside the machine's travel, the first: ";
        EXPECT_TRUE(PumpUntil([&] { return InConsole(form, note) == 1; }));
        // Without "Visualisation" the head itself goes over the place first.
        said = "past the Y- limit at 0.0000 in for the head over it";
        break;
    }
    case Unfit::PocketOutsideTheTravel:
        said = "\"Run reel-type\" did not start: pocket 1 at X -0.500, Y 3.000 in lies past the X- limit at "
               "0.0000 in for the nozzle over it (the head would go to X -0.5000 in): nothing picked.";
        break;
    case Unfit::PartOnTheNozzle: {
        const sim::SimPart last = sim->Parts().back();
        MoveCameraTo(last.xInch, last.yInch);
        ClickOnItsPage(form, "TntSpeedButtonPickComponent");
        ASSERT_TRUE(PumpUntil(
            [&] { return !IsMachineOperationActive() && SimIdle() && sim->HeldPart() == last.id; }));
        said =
            "\"Run reel-type\" did not start: a part is on the nozzle: let it go with Vacuum over free desk "
            "first.";
        break;
    }
    case Unfit::HeadOnASwitch:
        // Short of its 0.2 in: the switch stops the head.
        MoveRelativeAndWait(2000, 0, 0, 0, MachineMaximumRate());
        ASSERT_EQ(sim->Snapshot().inputs & 0x04, 0) << "the X+ switch closed";
        said =
            "\"Run reel-type\" did not start: the head stands on the limit switch X+: jog it off the switch "
            "first.";
        break;
    }
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(panel.FindDesignator("C3"));
    list->setCurrentRow(0);
    ASSERT_TRUE(PumpUntil([&] { return !IsMachineOperationActive() && SimIdle(); }));
    const sim::SimSnapshot before = sim->Snapshot();
    const std::vector<sim::SimPart> partsBefore = sim->Parts();
    const int32_t heldBefore = sim->HeldPart();
    form.UpdateControlStates(false);
    ClickOnItsPage(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([&] { return form.LastPopup().contains(QStringLiteral("did not start")); }))
        << form.LastPopup().toStdString();
    EXPECT_TRUE(form.LastPopup().contains(QString::fromLatin1(said))) << form.LastPopup().toStdString();
    EXPECT_EQ(InConsole(form, said), 1);
    EXPECT_EQ(PnpRun.ReelRun.Step, 0);
    const sim::SimSnapshot after = sim->Snapshot();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.z, before.z);
    EXPECT_EQ(sim->HeldPart(), heldBefore);
    EXPECT_EQ(SuctionOn(after), SuctionOn(before));
    const std::vector<sim::SimPart> parts = sim->Parts();
    ASSERT_EQ(parts.size(), partsBefore.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].state, partsBefore[i].state) << "part " << parts[i].id;
        EXPECT_EQ(parts[i].xInch, partsBefore[i].xInch) << "part " << parts[i].id;
        EXPECT_EQ(parts[i].yInch, partsBefore[i].yInch) << "part " << parts[i].id;
        EXPECT_EQ(parts[i].timesPlaced, 0) << "part " << parts[i].id;
    }
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}

namespace {
std::string UnfitName(const ::testing::TestParamInfo<Unfit>& info) {
    static const char* const names[] = {"PlaceOutsideTheTravel", "PocketOutsideTheTravel", "PartOnTheNozzle",
                                        "HeadOnASwitch"};
    return names[int(info.param)];
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Unfit, ReelRunRefused,
                         ::testing::Values(Unfit::PlaceOutsideTheTravel, Unfit::PocketOutsideTheTravel,
                                           Unfit::PartOnTheNozzle, Unfit::HeadOnASwitch),
                         UnfitName);
