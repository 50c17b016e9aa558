// Loose parts placed by the free-style and single-step runs on the offscreen window and the
// simulated machine: a part laid on the desk by hand, the camera brought near it, its designator
// clicked in the component panel and the run's button clicked. Where each part went down is taken
// from the simulator and compared with the demo's placement file, not with the program's records.
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/DesignatorOutOfReach.h"

#include "base/ui/TtyConsole.h"

#include <QTest>

namespace {

enum class Run { FreeStyle, SingleStep };

// One run of the session: its kind, the designator its group starts at, the angles (counter-
// clockwise from the desk's X, seen from above) the loose parts of its group lie at, and whether
// Stop P&P is clicked once its first part is on the nozzle.
struct Step {
    Run run;
    const char* designator;
    std::vector<double> laidDeg;
    bool stopWhenHeld = false;
};

class LoosePartRun : public DemoJob {
protected:
    // A mouse click at the widget's place once it is enabled.
    static void ClickButton(QAbstractButton* b) {
        ASSERT_TRUE(PumpUntil([&] { return b->isEnabled(); })) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }

    // The designators of the focused group from the focused one on, as the run takes them.
    static std::vector<std::string> FromFocused(TFormCNC& form) {
        auto* list = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator");
        std::vector<std::string> out;
        for (int i = std::max(list->currentRow(), 0); i < list->count(); ++i)
            out.push_back(list->item(i)->text().section(' ', 0, 0).toStdString());
        return out;
    }

    // The session's runs in order, each group's loose parts laid at a spot of their own, the
    // camera brought a little beside the first part; a single step is clicked once a part. After
    // each run every part placed so far lies on its own place at its angle.
    void PlaceInOneSession(TFormCNC& form, const std::vector<Step>& steps) {
        std::map<std::string, Placement> rows;
        for (const Placement& p : DemoPlacements())
            rows[p.designator] = p;
        const BoardFrame board = BoardOnDesk('T');
        ASSERT_LT(board.worstHole, 0.01 * kMm);
        const double turn = std::atan2(board.sin, board.cos) * 180 / M_PI;
        auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
        std::map<int32_t, std::string> placedFrom;
        for (size_t s = 0; s < steps.size(); ++s) {
            const Step& step = steps[s];
            SCOPED_TRACE(step.designator);
            ClickDesignator(form, step.designator);
            if (HasFatalFailure())
                return;
            const std::vector<std::string> designators = FromFocused(form);
            ASSERT_EQ(designators.size(), step.laidDeg.size());
            // Free desk below the board, 6 mm between the parts of a group.
            std::vector<int32_t> laid;
            for (size_t k = 0; k < step.laidDeg.size(); ++k) {
                sim::SimPartSpec spec;
                spec.xInch = 1.0 + 0.9 * double(s) + 6 * kMm * double(k);
                spec.yInch = 6.5;
                spec.angleDeg = step.laidDeg[k];
                laid.push_back(machine_.controller->AddPart(spec));
            }
            const auto partAt = [&](int32_t id) {
                for (const sim::SimPart& p : machine_.controller->Parts())
                    if (p.id == id)
                        return p;
                return sim::SimPart{};
            };
            for (size_t k = 0; k < laid.size(); ++k) {
                // The hand brings the camera near the part, not onto it.
                const sim::SimPart first = partAt(laid[k]);
                CameraTo(first.xInch + 0.3 * kMm, first.yInch - 0.2 * kMm);
                if (HasFatalFailure())
                    return;
                ClickOnceWhen stopWhenHeld(
                    stop, [&] { return step.stopWhenHeld && machine_.controller->HeldPart() != -1; });
                form.UpdateControlStates(false);
                ClickButton(Find<QAbstractButton>(form, step.run == Run::FreeStyle
                                                            ? "TntSpeedButtonFreeStylePNP"
                                                            : "TntSpeedButtonSingleStepPNP"));
                ASSERT_TRUE(PumpUntil([] { return !IsAnyPnpRunActive(); }, 300000));
                ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
                EXPECT_EQ(stopWhenHeld.Clicked(), step.stopWhenHeld);
                // A stop with a part in hand places it and counts it; the group's next part stays.
                const size_t placedNow =
                    step.run == Run::SingleStep || step.stopWhenHeld ? 1 : laid.size() - k;
                for (size_t j = k; j < k + placedNow; ++j)
                    placedFrom[laid[j]] = designators[j];
                const std::string end = form.LastPopup().toStdString();
                EXPECT_NE(end.find("Placed: " + std::to_string(placedNow) + " - "), std::string::npos) << end;
                // One line, as every run's end line: on the console and in the status bar.
                EXPECT_EQ(end.find_first_of("\r\n"), std::string::npos) << end;
                EXPECT_NE(end.find(step.stopWhenHeld ? " - stopped by Stop P&P" : " - done"),
                          std::string::npos)
                    << end;
                EXPECT_EQ(machine_.controller->HeldPart(), -1);
                EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
                k += placedNow - 1;
                if (step.stopWhenHeld)
                    break;
            }
            // Each part placed so far on its place, at the file's rotation with the board's turn.
            for (const auto& [id, designator] : placedFrom) {
                const sim::SimPart p = partAt(id);
                const Placement& f = rows.at(designator);
                double x = 0, y = 0;
                board.Place(f.xMm * kMm, f.yMm * kMm, &x, &y);
                EXPECT_EQ(p.timesPlaced, 1) << designator;
                EXPECT_NEAR(p.xInch, x, 0.1 * kMm) << designator;
                EXPECT_NEAR(p.yInch, y, 0.1 * kMm) << designator;
                EXPECT_NEAR(AngleDiff(p.angleDeg, f.rotation + turn, 180), 0, 0.5)
                    << designator << " lies at " << p.angleDeg << ", its place at " << f.rotation + turn;
            }
        }
    }
};

} // namespace

// One session of free-style and single-step runs, the parts turned 90, 90, 0 and 90 degrees and
// then a group of two at 0, each lying on the desk at an angle of its own: each goes down at its
// own angle whatever angle the part before, or a Stop with a part in hand, left the nozzle at.
TEST_F(LoosePartRun, EachPartGoesDownAtItsOwnAngleWhateverTheNozzleHeld) {
    TFormCNC form;
    PrepareLoose(form);
    if (HasFatalFailure())
        return;
    PlaceInOneSession(form, {
                                {Run::FreeStyle, "D2", {0}},
                                {Run::FreeStyle, "D1", {0}, true},
                                {Run::SingleStep, "R5", {0}},
                                {Run::SingleStep, "U2", {90}},
                                {Run::FreeStyle, "C4", {90, 25}},
                            });
    form.SetNoPrompt(true);
    form.close();
}

// A free-style run that cannot take the part it lifted to its designator (the designator's place
// not reached) sets the part down again where it lay, at the angle it lay at, and says so; the
// nozzle is empty and the suction off.
TEST_F(LoosePartRun, APartTheRunCannotPlaceGoesBackWhereItLay) {
    TFormCNC form;
    PrepareLoose(form);
    if (HasFatalFailure())
        return;
    ClickDesignator(form, "D2");
    if (HasFatalFailure())
        return;
    sim::SimPartSpec spec;
    spec.xInch = 1.0;
    spec.yInch = 6.5;
    spec.angleDeg = 30;
    const int32_t id = machine_.controller->AddPart(spec);
    CameraTo(spec.xInch + 0.3 * kMm, spec.yInch - 0.2 * kMm);
    if (HasFatalFailure())
        return;
    DesignatorOutOfReach unreachable([this] { return machine_.controller->HeldPart() != -1; });
    form.UpdateControlStates(false);
    ClickButton(Find<QAbstractButton>(form, "TntSpeedButtonFreeStylePNP"));
    ASSERT_TRUE(PumpUntil([] { return !IsAnyPnpRunActive(); }, 300000));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    ASSERT_TRUE(unreachable.Done());
    const std::string end = form.LastPopup().toStdString();
    EXPECT_NE(end.find("Placed: 0 - ended at D2: the selected designator's component was not reached"),
              std::string::npos)
        << end;
    form.Console()->DrainAll();
    const std::string console(form.Console()->Buffer().Text());
    EXPECT_NE(console.find("Not placed: the part lifted at X "), std::string::npos);
    EXPECT_NE(console.find(" in is put back there"), std::string::npos);
    const auto snapshot = machine_.controller->Snapshot();
    EXPECT_EQ(snapshot.heldPart, -1);
    EXPECT_FALSE(snapshot.auxOutputs[0] != 0 && snapshot.auxOutputs[2] != 0);
    for (const sim::SimPart& p : machine_.controller->Parts())
        if (p.id == id) {
            EXPECT_EQ(p.state, sim::SimPartState::OnDesk);
            EXPECT_NEAR(p.xInch, spec.xInch, 0.05 * kMm);
            EXPECT_NEAR(p.yInch, spec.yInch, 0.05 * kMm);
            EXPECT_NEAR(AngleDiff(p.angleDeg, spec.angleDeg, 180), 0, 0.5);
        }
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}
