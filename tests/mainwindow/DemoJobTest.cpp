// The demo board's whole pick-and-place job on the offscreen window and the simulated machine, as
// an operator runs it: the nozzle (bent on the simulator) calibrated with "Nozzle Calibration" on
// the test component, then a reel strip per group laid on the desk, taught with the camera and run
// with "Run Reel Type Pick&&Place", the top side and then the bottom side. Where the parts landed
// is taken from the simulator and compared with the placement file read here, not with the
// program's records.
#include "tests/mainwindow/DemoJobFixture.h"

#include "machine/link/MachineApi.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "pnp/MountStates.h"
#include "pnp/PnpRunState.h"
#include "project/ProjectFile.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <cmath>
#include <map>
#include <set>

// The test component of the --simulate desk lies where the top camera reaches it; with the camera
// on, the checklist asks for the nozzle calibration, and "Nozzle Calibration" over the test
// component, on the default top camera (29 micrometre pixel), measures the bent nozzle and clears
// the checklist's item.
TEST_F(DemoJob, TheNozzleIsCalibratedOnTheTestComponent) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    EXPECT_NE(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos)
        << Find<QLabel>(form, "TntLabelWarnings")->text().toStdString();
    CameraTo(sim::kDeskTestPartX, sim::kDeskTestPartY);
    if (HasFatalFailure())
        return;
    const auto p = ::GetMachinePosition();
    EXPECT_NEAR((p.x + CameraOffsetStepsX) / ResolutionX(), sim::kDeskTestPartX, 0.001);
    EXPECT_NEAR((p.y + CameraOffsetStepsY) / ResolutionY(), sim::kDeskTestPartY, 0.001);
    ASSERT_EQ(Cameras.slot[0].profiles[0].resolutionX, 866.0f) << "the default top camera";
    const int popups = form.PopupsShown();
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    // The turning centre found to within a pixel of the true one.
    const double phase = sim::kDeskNozzleRunoutPhaseDeg * M_PI / 180;
    EXPECT_NEAR(JCPS.Ox, -sim::kDeskNozzleRunoutInch * std::cos(phase), 0.03 * kMm);
    EXPECT_NEAR(JCPS.Oy, -sim::kDeskNozzleRunoutInch * std::sin(phase), 0.03 * kMm);
    EXPECT_EQ(form.PopupsShown() - popups, 2) << "one report per pass";
    EXPECT_TRUE(form.LastPopup().contains("[Pass 2 of 2]")) << form.LastPopup().toStdString();
    form.UpdateControlStates(false);
    EXPECT_EQ(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos);
    form.SetNoPrompt(true);
    form.close();
}

// The whole demo job: every group of the top side, then the bottom side, from one reel; each
// part lands on its place from the placement file within 0.05 mm and 0.5 degrees, once.
TEST_F(DemoJob, TheDemoBoardIsPlacedFromTheReel) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    EnterReelMode(form);
    if (HasFatalFailure())
        return;
    for (const char side : {'T', 'B'}) {
        ChooseSide(form, side);
        PlaceSide(form, side);
        if (HasFatalFailure())
            return;
    }
    ExpectJobPlaced();
    form.SetNoPrompt(true);
    form.close();
}

// Pause and resume, "Stop P&&P" and the emergency stop in the middle of the job: nothing is placed
// twice, a component is marked mounted only when its part lies on it, a job started again places
// the rest, and the project saved afterwards holds the same mount states.
TEST_F(DemoJob, PauseStopAndEmergencyStopInTheMiddleOfTheJob) {
    TFormCNC form;
    Prepare(form);
    if (HasFatalFailure())
        return;
    CalibrateNozzle(form);
    if (HasFatalFailure())
        return;
    EnterReelMode(form);
    if (HasFatalFailure())
        return;
    TFormFilterPNP& panel = *form.FormFilterPNP;
    auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
    const auto held = [&] { return machine_.controller->HeldPart() != -1; };
    // Parts of the job: the calibration sets the test component down too.
    const auto placedCount = [&] {
        int n = 0;
        for (const sim::SimPart& p : machine_.controller->Parts())
            if (p.id != desk_.testPart)
                n += p.timesPlaced;
        return n;
    };

    // The two 22p capacitors: paused while the second part is carried, nothing moves or lands
    // until the pause ends, then the run finishes.
    ASSERT_TRUE(panel.FindDesignator("C4"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_);
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([&] { return PnpRun.ReelRun.PlacedCount >= 1 && held(); }, 120000))
        << "placed " << PnpRun.ReelRun.PlacedCount << ", step " << PnpRun.ReelRun.Step << ", the run said "
        << form.LastPopup().toStdString();
    Find<QAbstractButton>(form, "TntSpeedButtonPause")->click();
    // A move under way when the hold came stands part-way, still counted as under way.
    ASSERT_TRUE(PumpUntil([&] { return machine_.controller->Snapshot().paused; }));
    Pump(300);
    const int before = placedCount();
    const auto standing = machine_.controller->Snapshot();
    Pump(1500);
    EXPECT_EQ(placedCount(), before);
    EXPECT_EQ(machine_.controller->Snapshot().x, standing.x);
    EXPECT_EQ(machine_.controller->Snapshot().z, standing.z);
    EXPECT_NE(PnpRun.ReelRun.Step, 0) << "the run waits for the machine";
    Find<QAbstractButton>(form, "TntSpeedButtonPause")->click();
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 2);
    nextPocket_ = 2;

    // The bottom side's two 0R resistors: "Stop P&&P" once the first is placed; started again on
    // the reel's next full pocket, the run places the second.
    panel.findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(1);
    ASSERT_TRUE(panel.FindDesignator("R7"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    // Pressed as the operator does, while the run goes on: once the first part is placed and the
    // next designator selected (steps 7 and 2 with visualisation, 107 and 102 without).
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
    bool stopPressed = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        const auto& r = PnpRun.ReelRun;
        const bool nextSelected = r.Step == 7 || r.Step == 2 || r.Step == 107 || r.Step == 102;
        if (!stopPressed && r.PlacedCount >= 1 && nextSelected && stop->isEnabled()) {
            stop->click();
            stopPressed = true;
        }
    });
    stopper.start(5);
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_NE(PnpRun.ReelRun.Step, 0) << "the run started";
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    stopper.stop();
    EXPECT_TRUE(stopPressed);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 3);
    EXPECT_FALSE(held());
    EXPECT_EQ(list->currentRow(), 1) << "the next designator stays focused";
    nextPocket_ = 3;
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(placedCount(), 4);
    nextPocket_ = 4;

    // NE555 on the top side: an emergency stop while its part is carried ends the run with the
    // component not marked. Released and homed again, the vacuum switched off (the part drops),
    // the job started again from the next full pocket places it.
    panel.findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(0);
    ASSERT_TRUE(panel.FindDesignator("U1"));
    list->setCurrentRow(0);
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil(held, 120000));
    machine_.controller->SetEmergencyStopInput(true);
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    EXPECT_EQ(panel.StateOfItem(list->currentRow()), kMountNotMounted);
    // The program holds the stop after the input is let go, until the operator releases it.
    ASSERT_TRUE(PumpUntil([] { return IsEmStop(); }));
    machine_.controller->SetEmergencyStopInput(false);
    EXPECT_FALSE(Machine().homed);
    AnswerBoxes(0); // released and homed
    ClickWhenEnabled(form, "TntSpeedButtonEmStop");
    ASSERT_TRUE(PumpUntil(
        [&] { return !IsEmStop() && SimIdle() && Machine().homed && Machine().zReferenceKnown; }, 120000));
    if (held())
        ClickWhenEnabled(form, "TntSpeedButtonSpareOut2");
    ASSERT_TRUE(PumpUntil([&] { return !held(); }));
    nextPocket_ = 5;
    CameraTo(reelX_, reelY_ + nextPocket_ * pitch_);
    ASSERT_TRUE(form.SetComponent11Click());
    ClickWhenEnabled(form, "TntSpeedButtonReelTypeGoto1st");
    ClickWhenEnabled(form, "TntSpeedButtonReeltypePNP");
    ASSERT_TRUE(PumpUntil([] { return PnpRun.ReelRun.Step == 0; }, 120000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));

    // Each placed part lies on one component, once; the components so covered are the ones marked.
    std::map<std::string, Placement> rows;
    for (const Placement& p : DemoPlacements())
        rows[p.designator] = p;
    const std::set<std::string> expected = {"C4", "C5", "R7", "R8", "U1"};
    std::map<int32_t, sim::SimPart> parts;
    for (const sim::SimPart& p : machine_.controller->Parts())
        parts[p.id] = p;
    int placedParts = 0;
    for (const auto& [id, p] : parts)
        if (p.timesPlaced > 0 && id != desk_.testPart) {
            ++placedParts;
            EXPECT_EQ(p.timesPlaced, 1) << "part " << id;
        }
    EXPECT_EQ(placedParts, 5) << "the part dropped at the emergency stop was never placed";
    const std::string states = MountStateText();
    for (const auto& [designator, row] : rows) {
        const bool mounted = states.find(",S{M},L{" + std::string(1, row.side) + "},D{" + designator +
                                         "},") != std::string::npos;
        EXPECT_EQ(mounted, expected.count(designator) == 1) << designator;
    }
    const std::string saved = (env_->Root() / "Placed.PNJ").string();
    ASSERT_TRUE(SaveProjectFile(saved, false));
    form.SetNoPrompt(true);
    form.close();
    ClearProjectObjects();
    TFormCNC reopened;
    ASSERT_TRUE(reopened.LoadProject(saved, false, false));
    EXPECT_EQ(MountStateText(), states);
    reopened.SetNoPrompt(true);
    reopened.close();
}
