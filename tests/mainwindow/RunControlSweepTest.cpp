// While a run goes on, every control of the main window is clicked once (see RunControlSweep.h):
// the demo's reel-type run with a part on the nozzle, and a homing. Afterwards the run ends as it
// would have without the clicks, as the simulator has it: the parts on their places, the homing at
// its home.
#include "tests/mainwindow/RunControlSweep.h"
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/RunWatch.h"

#include "pnp/PickPlace.h"

#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

using run_sweep::Expect;
using run_sweep::Row;

class RunControlSweep : public DemoJob {
protected:
    // The current row of the component panel's group and designator lists.
    std::string PanelSelection(TFormCNC& form) {
        auto* groups = form.FormFilterPNP->findChild<QTreeWidget*>("ListBoxCommentFootPrint");
        auto* list = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator");
        const QTreeWidgetItem* g = groups->currentItem();
        const QListWidgetItem* d = list->currentItem();
        return "group " + (g ? g->text(0).toStdString() : std::string("-")) + ", designator " +
               (d ? d->text().section(' ', 0, 0).toStdString() : std::string("-"));
    }
};

} // namespace

// A reel-type run of the 10u group, swept while its part hangs on the nozzle: the Save As button
// and the layers' tick boxes are listed pending.
TEST_F(RunControlSweep, WhileAReelTypeRunCarriesAPart) {
    TFormCNC form;
    Prepare(form, false);
    if (HasFatalFailure())
        return;
    JCPS = NozzleRunout{};
    JCPS.valid = true;
    EnterReelMode(form);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    ASSERT_TRUE(panel.FindDesignator("C4"));
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    list->setCurrentRow(0);
    // A part in each pocket the group takes, at the strip's angle.
    for (int k = 0; k < list->count(); ++k) {
        double x = 0, y = 0, angle = 0;
        ASSERT_GE(Pnp().getFreePocket(k, x, y, angle), 0) << k;
        sim::SimPartSpec spec;
        spec.xInch = x;
        spec.yInch = y;
        spec.angleDeg = sim::kDeskReelAngleDeg;
        placedFrom_[machine_.controller->AddPart(spec)] =
            list->item(k)->text().section(' ', 0, 0).toStdString();
    }
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", run " + std::to_string(PnpRun.ReelRun.Step > 0) + ", " +
               PanelSelection(form) + ", vacuum " + std::to_string(IsVacuumOn()) + ", part on the nozzle " +
               std::to_string(machine_.controller->HeldPart()) + ", mode " + std::to_string(PnpMode) +
               ", camera " + std::to_string(VideoWindow != nullptr) + ", strip " +
               std::to_string(form.CurrentReelStrip() != nullptr);
    };
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey},
                                                          {"TntSpeedButtonReeltypePNP", Expect::Grey},
                                                          {"TntSpeedButtonSpareOut2", Expect::Grey},
                                                          {"TntSpeedButtonSaveAsProject", Expect::Grey}}));
    ActOnceWhen carrying([this] { return PnpRun.ReelRun.InStep && machine_.controller->HeldPart() != -1; },
                         [&] { sweep.SweepAll(); });
    auto* run = Find<QAbstractButton>(form, "TntSpeedButtonReeltypePNP");
    form.UpdateControlStates(false);
    ASSERT_TRUE(PumpUntil([&] { return run->isEnabled(); })) << run->toolTip().toStdString();
    QTest::mouseClick(run, Qt::LeftButton, {}, run->rect().center());
    const bool ended = PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 300000);
    if (!ended) {
        DoEmStop(true);
        PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 30000);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    ASSERT_TRUE(carrying.Done());
    EXPECT_GT(sweep.Clicked(), 20);
    // The run went on as if nothing was clicked: every part of the group on its place, none left
    // on the nozzle.
    EXPECT_TRUE(form.LastPopup().endsWith(
        QStringLiteral("Placed: %1 - done").arg(static_cast<int>(placedFrom_.size()))))
        << form.LastPopup().toStdString();
    EXPECT_EQ(machine_.controller->HeldPart(), -1);
    std::map<std::string, Placement> rows;
    for (const Placement& p : DemoPlacements())
        rows[p.designator] = p;
    std::map<int32_t, sim::SimPart> parts;
    for (const sim::SimPart& p : machine_.controller->Parts())
        parts[p.id] = p;
    ExpectPartsOnTheirPlaces(parts, rows);
    form.SetNoPrompt(true);
    form.close();
    EXPECT_SWEPT_CLEAN(sweep);
}

// A homing from Home XY, swept while it drives to its switches: it ends where a homing alone
// ends.
TEST_F(RunControlSweep, WhileTheMachineHomes) {
    TFormCNC form;
    Prepare(form, false);
    if (HasFatalFailure())
        return;
    // A homing has ended when Home XY takes clicks again: its last move (off the switches) done.
    auto* button = Find<QAbstractButton>(form, "TntSpeedButtonHomeXY");
    const auto homed = [&] {
        form.UpdateMachineButtons();
        return button->isEnabled() && SimIdle();
    };
    ASSERT_TRUE(PumpUntil(homed));
    // The homing alone first, from the same point and with the window as it is: where it ends is
    // where the swept one must end.
    CameraTo(2.0, 2.0);
    if (HasFatalFailure())
        return;
    {
        ActOnceWhen started([] { return Machine().homingCounter > 0; }, [] {});
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(PumpUntil([&] { return started.Done() && homed(); }, 300000));
    }
    const sim::SimSnapshot home = machine_.controller->Snapshot();
    CameraTo(2.0, 2.0);
    if (HasFatalFailure())
        return;
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", homing " + std::to_string(Machine().homingCounter > 0);
    };
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey}}));
    ActOnceWhen homing([this] { return Machine().homingCounter > 0 && !SimIdle(); },
                       [&] { sweep.SweepAll(); });
    ASSERT_TRUE(PumpUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(PumpUntil([&] { return homing.Done() && homed(); }, 300000));
    EXPECT_GT(sweep.Clicked(), 20);
    EXPECT_TRUE(Machine().homed.load());
    const sim::SimSnapshot now = machine_.controller->Snapshot();
    EXPECT_EQ(now.x, home.x);
    EXPECT_EQ(now.y, home.y);
    EXPECT_EQ(now.z, home.z);
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
    EXPECT_SWEPT_CLEAN(sweep);
}
