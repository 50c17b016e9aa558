// The wizard's calibration by test dots as a run on the simulated machine: where its test area
// lies when it is started again after a Stop, the refusal of an area the head cannot reach, a limit
// switch met during a run, and Stop in each phase of a calibration.
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/DispenserSetupFixture.h"
#include "tests/mainwindow/MachinePageDriver.h"
#include "tests/mainwindow/ProgramEditorDriver.h"
#include "tests/mainwindow/RunControlSweep.h"

#include "base/ui/TtyConsole.h"
#include "gcode/run/ProgramRun.h"
#include "mainwindow/GcodeCommands.h"

#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace dispenser_test;

void MouseClick(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

class CalibrationRun : public DispenserSetupRun {
protected:
    // The demo open in a dispenser view of its top paste layer, machine mode, homed, the camera
    // over free desk right of the board; the wizard open at N1.2.
    void OpenWizard(TFormCNC& form, double cameraX, double cameraY) {
        ASSERT_TRUE(form.LoadProject(VK_BUILD_DIR "/data/demo/Demo.PNJ", false, false));
        ASSERT_NO_FATAL_FAILURE(Prepare(form));
        ASSERT_TRUE(CameraTo(cameraX, cameraY));
        ASSERT_NO_FATAL_FAILURE(ClickOnItsPage(form, "TntSpeedButtonSetStencilTop"));
        ASSERT_NO_FATAL_FAILURE(ClickOnItsPage(form, "TntSpeedButtonDispenserSetup2"));
        wizard_ = DispenserSetupWindow();
        ASSERT_NE(wizard_, nullptr);
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonNext));
        ASSERT_EQ(DispenserSetup.step, 1);
        console_ = form.Console();
        ASSERT_NE(console_, nullptr);
    }
    void ClickEnabled(QAbstractButton* b) {
        ASSERT_TRUE(PumpEventsUntil([&] { return b->isVisible() && b->isEnabled(); }, 20000))
            << b->objectName().toStdString();
        MouseClick(b);
    }
    // What the console said since `from`.
    std::string SaidSince(size_t from) {
        console_->DrainAll();
        const std::string_view t = console_->Buffer().Text();
        // The buffer keeps its lines apart by NULs.
        std::string said(t.substr(std::min(from, t.size())));
        std::replace(said.begin(), said.end(), '\0', '\n');
        return said;
    }
    size_t SaidNow() {
        console_->DrainAll();
        return console_->Buffer().Text().size();
    }
    bool CalibrationOver() {
        return wizard_->busy == 0 && !DispenserTestProgramRunning && !IsProgramRunning() && SimIdle();
    }
    // Where the machine stood as a Stop's click reached the button and as its handler returned, the
    // dots on the desk at the click, and the head's path through the calibration.
    struct StoppedDots {
        sim::SimSnapshot atStop, handled;
        size_t dotsAtStop = 0;
        std::vector<sim::SimPathSample> path;
    };
    // A calibration from the camera point (3, 1) whose dots go at the machine's own pace, so that
    // each part of a dot lasts some of the window's events; `stop` clicked once `reached` holds.
    // The console says that Stop ended it.
    void CalibrateAndStopInTheDots(QAbstractButton* stop, const std::function<bool()>& reached,
                                   StoppedDots& out) {
        const auto& sim = machine_.controller;
        ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }));
        ASSERT_TRUE(CameraTo(3.0, 1.0));
        ResetDispenserTools();
        const size_t from = SaidNow();
        ActOnceWhen ownPace([] { return IsProgramRunning(); }, [&] { sim->SetRealTime(true, 1.0); });
        ActOnceWhen stopAt(reached, [&] {
            const QMetaObject::Connection at = QObject::connect(stop, &QAbstractButton::released, [&] {
                out.atStop = sim->Snapshot();
                out.dotsAtStop = sim->PasteDots().size();
            });
            MouseClick(stop);
            out.handled = sim->Snapshot();
            QObject::disconnect(at);
            // The Stop is handled: what follows goes at the usual twentyfold.
            sim->SetRealTime(true, 20.0);
        });
        sim->RecordPath(true);
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
        ASSERT_TRUE(PumpUntil([&] { return stopAt.Done() && CalibrationOver(); }, 240000));
        sim->SetRealTime(true, 20.0);
        out.path = sim->Path();
        sim->RecordPath(false);
        ASSERT_GT(out.atStop.clockMs, 0u) << "the click did not reach the Stop";
        EXPECT_TRUE(PumpUntil([&] {
            return SaidSince(from).find("Calibration by test dots - stopped by Stop") != std::string::npos;
        })) << SaidSince(from);
    }
    // A closed limit switch of X or Y on the simulated machine.
    bool SwitchClosed() { return (machine_.controller->Snapshot().inputs & 0x0F) != 0x0F; }

    TFormDispenserSetup* wizard_ = nullptr;
    TtyConsole* console_ = nullptr;
};

// How far the head goes braking from the rate the wizard moves it at, in inch of the axis that
// moves farthest: the machine's rate and acceleration count that axis's steps.
double TravelBrake(const sim::SimSnapshot& s) {
    const double rate = MachineMaximumXYZRate();
    return rate * rate / (2 * std::max(s.accelXY, 1.0)) / ResolutionX();
}

// The distance from b to a as the machine's rate counts it, on the axis that moves farthest.
double AlongFarthestAxis(const sim::SimSnapshot& a, const sim::SimSnapshot& b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)) / ResolutionX();
}

// Where test dot k of the needle's eight tools goes from the camera point (x0, y0): three rows,
// 3 mm apart, the first 3 mm right of the point.
sim::SimPasteDot PatternDot(double x0, double y0, size_t k) {
    sim::SimPasteDot d;
    d.xInch = x0 + kTestDotSpacing * double(k % 8 + 1);
    d.yInch = y0 + kTestDotSpacing * double(k / 8);
    return d;
}

TEST_F(CalibrationRun, ACalibrationStartedAgainAfterAStopLaysItsDotsOnTheSameArea) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    auto* stop = Find<QAbstractButton>(form, "TntSpeedButtonGStop");
    auto* emStop = Find<QAbstractButton>(form, "TntSpeedButtonEmStop");
    const auto& sim = machine_.controller;
    // Stopped by the top Stop while it lays its dots: the head stays where the needle was.
    const size_t from = SaidNow();
    {
        ClickOnceWhen stopAt(stop, [&] { return sim->PasteDots().size() >= 4 && stop->isEnabled(); });
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
        ASSERT_TRUE(PumpUntil([&] { return stopAt.Clicked() && CalibrationOver(); }, 240000));
    }
    const std::vector<sim::SimPasteDot> first = sim->PasteDots();
    ASSERT_GE(first.size(), 4u);
    ASSERT_LT(first.size(), 24u);
    EXPECT_TRUE(PumpUntil([&] {
        return SaidSince(from).find("Calibration by test dots - stopped by Stop") != std::string::npos;
    })) << SaidSince(from);
    // Started again: it meets no switch (one that does is ended by EMERGENCY STOP here) and lays
    // all its dots where the first one began, from the camera point N1.1 was left at.
    bool tripped = false;
    ActOnceWhen watch([&] { return SwitchClosed(); },
                      [&] {
                          tripped = true;
                          MouseClick(emStop);
                      });
    ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
    ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }, 240000));
    EXPECT_FALSE(tripped);
    const std::vector<sim::SimPasteDot> all = sim->PasteDots();
    ASSERT_EQ(all.size(), first.size() + 24);
    const auto travel = MachineXYTravel();
    ASSERT_TRUE(travel);
    for (size_t k = 0; k < 24; ++k) {
        const sim::SimPasteDot& dot = all[first.size() + k];
        const sim::SimPasteDot want = PatternDot(3.0, 1.0, k);
        EXPECT_LT(std::hypot(dot.xInch - want.xInch, dot.yInch - want.yInch), 0.01)
            << "dot " << k << " at " << dot.xInch << ", " << dot.yInch;
        // The needle over it and the camera measuring it stood inside the travel.
        for (const double sx : {dot.xInch + NeedleToSpindleX.load(), dot.xInch - CameraOffsetInchX()})
            EXPECT_TRUE(sx >= 0 && sx * travel->resX <= travel->xSteps) << "dot " << k;
        for (const double sy : {dot.yInch + NeedleToSpindleY.load(), dot.yInch - CameraOffsetInchY()})
            EXPECT_TRUE(sy >= 0 && sy * travel->resY <= travel->ySteps) << "dot " << k;
    }
    for (int t = 0; t < 8; ++t)
        EXPECT_GT(DispenserToolTable[size_t(t)].diameter, 0) << "T" << t + 1;
    form.SetNoPrompt(true);
    form.close();
}

// Each of the wizard's shown controls: its name, whether it is enabled, its tooltip.
std::vector<std::string> WizardControls(const QWidget& wizard) {
    std::vector<std::string> controls;
    for (const QAbstractButton* b : wizard.findChildren<QAbstractButton*>())
        if (b->isVisible())
            controls.push_back(b->objectName().toStdString() + (b->isEnabled() ? " black " : " grey ") +
                               b->toolTip().toStdString());
    return controls;
}

// A test area the needle or the camera cannot reach whole is refused at the click: nothing moves,
// the console says which area and what to do, and the wizard stays as it was before the click, so
// that its advice (Prev back to N1.1) can be followed.
TEST_F(CalibrationRun, ATestAreaOutsideTheTravelIsRefusedBeforeAnyMove) {
    const struct {
        const char* where;
        double x, y;
        const char* limit;
    } cases[] = {
        {"the left edge: the needle's first dots", 0.15, 1.0, "X-"},
        {"the back: the needle over the camera point", 4.0, 7.5, "Y+"},
        {"the right edge: the camera over the last dots", 9.0, 3.0, "X+"},
    };
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    machine_.controller->RecordMotion(true);
    // The simulated machine's travel from home, and the offset its camera draws from.
    const std::vector<uint8_t> block = machine_.controller->SetupBlock();
    const double travelX = wire::GetF32(&block[SetupField::TravelX]);
    const double travelY = wire::GetF32(&block[SetupField::TravelY]);
    const double cameraX = Cameras.slot[0].offsetX, cameraY = Cameras.slot[0].offsetY;
    const auto inside = [&](double x, double y) { return x >= 0 && x <= travelX && y >= 0 && y <= travelY; };
    auto* previous = wizard_->TntSpeedButtonPrev;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Which of the three reaches fails on the simulated machine: the needle over the camera
        // point, the needle over a dot, the camera over a dot.
        bool needlePoint = inside(c.x + NeedleToSpindleX.load(), c.y + NeedleToSpindleY.load());
        bool needleDots = true, cameraDots = true;
        for (size_t k = 0; k < 24; ++k) {
            const sim::SimPasteDot d = PatternDot(c.x, c.y, k);
            needleDots =
                needleDots && inside(d.xInch + NeedleToSpindleX.load(), d.yInch + NeedleToSpindleY.load());
            cameraDots = cameraDots && inside(d.xInch - cameraX, d.yInch - cameraY);
        }
        if (&c == &cases[2])
            ASSERT_TRUE(needlePoint && needleDots && !cameraDots) << "only the camera's reach fails";
        else
            ASSERT_FALSE(needlePoint && needleDots) << "the needle's reach fails";
        // Back to N1.1, the camera over the point, Next.
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(previous));
        ASSERT_EQ(DispenserSetup.step, 0);
        ASSERT_TRUE(CameraTo(c.x, c.y));
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonNext));
        ASSERT_EQ(DispenserSetup.step, 1);
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
        const auto before = machine_.controller->Snapshot();
        const size_t moves = machine_.controller->Motion().size();
        const size_t from = SaidNow();
        ASSERT_TRUE(PumpUntil([&] { return wizard_->TntSpeedButtonCalibration->isEnabled(); }, 20000));
        const std::vector<std::string> controls = WizardControls(*wizard_);
        const bool viewShown = form.CameraViewShown();
        MouseClick(wizard_->TntSpeedButtonCalibration);
        ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }, 60000));
        // The refusal came within the click: the wizard is as it was at once, and stays so.
        EXPECT_EQ(WizardControls(*wizard_), controls);
        EXPECT_FALSE(DispenserWizardWorking());
        // And after what the click posted to the main window.
        bool posted = false;
        QTimer::singleShot(0, &form, [&] { posted = true; });
        ASSERT_TRUE(PumpUntil([&] { return posted; }));
        EXPECT_EQ(WizardControls(*wizard_), controls);
        EXPECT_EQ(form.CameraViewShown(), viewShown);
        const auto after = machine_.controller->Snapshot();
        EXPECT_EQ(machine_.controller->Motion().size(), moves);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.z, before.z);
        EXPECT_TRUE(machine_.controller->PasteDots().empty());
        const std::string said = SaidSince(from);
        EXPECT_NE(said.find("\"Calibration\" did not move: the test area X "), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("past the ") + c.limit + " limit"), std::string::npos) << said;
        EXPECT_NE(said.find("Go back to N1.1"), std::string::npos) << said;
        EXPECT_FALSE(DispenserSetup.surfaceKnown);
    }
    form.SetNoPrompt(true);
    form.close();
}

// The set-up says the machine travels 12.5 in on X and 12 in on Y; its X+ switch closes at
// 11.35 in, its Y+ switch at 9.95 in. A calibration whose head meets one ends there at once, in the
// approach to its surface, in its dots and in its measuring, and says which switch.
TEST_F(CalibrationRun, ACalibrationThatMeetsALimitSwitchEndsAtOnceNamingIt) {
    const struct {
        const char* phase;
        double x, y;
        const char* name;
        uint8_t bit;
    } cases[] = {
        {"the needle going over the camera point", 4.0, 7.5, "Y+", 0x08},
        {"the camera going over the dots", 9.2, 3.0, "X+", 0x04},
        // The test program's switch stops the controller as an emergency stop: the last case.
        {"the needle laying its dots", 4.0, 7.2, "Y+", 0x08},
    };
    std::vector<uint8_t> block = BlockWithDispenser(-0.324f, 2.672f, 1);
    wire::PutF32(&block[SetupField::TravelX], 12.5f);
    wire::PutF32(&block[SetupField::TravelY], 12.0f);
    machine_.controller->SetSetupBlock(block);
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonPrev));
        ASSERT_TRUE(CameraTo(c.x, c.y));
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonNext));
        const size_t from = SaidNow();
        const size_t dots = machine_.controller->PasteDots().size();
        // Where the head stood when the switch closed, and the first event after.
        sim::SimSnapshot atSwitch;
        bool closed = false;
        ActOnceWhen watch([&] { return (machine_.controller->Snapshot().inputs & c.bit) == 0; },
                          [&] {
                              closed = true;
                              atSwitch = machine_.controller->Snapshot();
                          });
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
        ASSERT_TRUE(PumpUntil([&] { return closed && CalibrationOver(); }, 240000)) << SaidSince(from);
        const auto s = machine_.controller->Snapshot();
        // The head was driven no further: it stands on the switch.
        EXPECT_EQ(s.inputs & c.bit, 0);
        EXPECT_LT(std::hypot(s.x - atSwitch.x, s.y - atSwitch.y), 0.02 * ResolutionX());
        EXPECT_EQ(Machine().homingCounter, 0);
        EXPECT_FALSE(DispenserSetup.stepDone);
        const std::string said = SaidSince(from);
        EXPECT_TRUE(PumpUntil([&] {
            return SaidSince(from).find(
                       std::string("Calibration by test dots - stopped by the limit switch ") + c.name) !=
                   std::string::npos;
        })) << said;
        if (std::string(c.phase).find("camera point") != std::string::npos)
            EXPECT_EQ(machine_.controller->PasteDots().size(), dots);
        if (&c == &cases[std::size(cases) - 1])
            break;
        // Off the switch again for the next case.
        ASSERT_FALSE(IsEmStop());
        ASSERT_TRUE(MoveOffLimitSwitches());
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !SwitchClosed(); }));
    }
    form.SetNoPrompt(true);
    form.close();
}

// Stop, the top one and the wizard's own, in each phase of a calibration: enabled there, it ends
// the calibration at once, nothing more is dispensed or measured, and the console says so.
TEST_F(CalibrationRun, StopEndsACalibrationInEachPhase) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    const auto& sim = machine_.controller;
    struct Phase {
        const char* name;
        std::function<bool(const sim::SimSnapshot& start, size_t dots)> reached;
        // The machine's clock against the wall's: the approach lasts a few of the window's events
        // at the usual twentyfold.
        double timeScale = 20.0;
        // Stopped on its way to the camera point, the head stays short of it.
        bool shortOfPoint = false;
    };
    // Where the needle stands over the test area's corner, the camera point of N1.1.
    const double targetX = (3.0 + NeedleToSpindleX.load()) * ResolutionX();
    const double targetY = (1.0 + NeedleToSpindleY.load()) * ResolutionY();
    const auto fromTarget = [&](const sim::SimSnapshot& a) {
        return std::hypot(a.x - targetX, a.y - targetY) / ResolutionX();
    };
    const auto movedFrom = [](const sim::SimSnapshot& a, const sim::SimSnapshot& b) {
        return std::hypot(a.x - b.x, a.y - b.y) / ResolutionX();
    };
    // How far short of the camera point a head on its way there stops, braking from its travel rate
    // at a.
    const auto shortAfterBrake = [&](const sim::SimSnapshot& a) {
        sim::SimSnapshot target = a;
        target.x = int32_t(std::lround(targetX));
        target.y = int32_t(std::lround(targetY));
        const double along = AlongFarthestAxis(a, target);
        return along > 0 ? fromTarget(a) * (1 - TravelBrake(a) / along) : 0.0;
    };
    const std::vector<Phase> phases = {
        {"the search for the Z+ switch",
         [&](const sim::SimSnapshot& start, size_t) {
             return Machine().homingCounter > 0 && movedFrom(sim->Snapshot(), start) < 0.01;
         }},
        {"the needle going over the camera point",
         [&](const sim::SimSnapshot& start, size_t) {
             const auto s = sim->Snapshot();
             return s.moving && Machine().homingCounter == 0 && movedFrom(s, start) > 0.3 &&
                    shortAfterBrake(s) > 1.0;
         },
         1.0, true},
        {"the descent to the surface",
         [&](const sim::SimSnapshot& start, size_t) {
             const auto s = sim->Snapshot();
             return Machine().homingCounter > 0 && fromTarget(s) < 0.01 && s.moving &&
                    s.z < start.z - int32_t(0.3 * ResolutionZ()) && s.z > int32_t(0.1 * ResolutionZ());
         },
         2.0},
        {"the search for the surface",
         [&](const sim::SimSnapshot&, size_t) {
             return Machine().homingCounter > 0 && fromTarget(sim->Snapshot()) < 0.01 && !IsProgramRunning();
         }},
        {"the dots", [&](const sim::SimSnapshot&,
                         size_t dots) { return IsProgramRunning() && sim->PasteDots().size() >= dots + 2; }},
        {"the measuring",
         [&](const sim::SimSnapshot&, size_t) {
             return wizard_->ProgressBarProgress->isVisible() && !IsProgramRunning() &&
                    wizard_->ProgressBarProgress->value() >= 2;
         }},
    };
    const std::vector<std::pair<const char*, QAbstractButton*>> stops = {
        {"the top Stop", Find<QAbstractButton>(form, "TntSpeedButtonGStop")},
        {"the wizard's Stop", wizard_->TntSpeedButtonStop},
    };
    for (const auto& [stopName, stop] : stops)
        for (const Phase& phase : phases)
            // A click whose press and release were painted on a loaded machine may reach the button
            // only after the head came near the camera point: the phase is tried again then.
            for (int attempt = 1;; ++attempt) {
                SCOPED_TRACE(std::string(stopName) + " in " + phase.name + ", attempt " +
                             std::to_string(attempt));
                ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }));
                // The camera over the test area, the needle away from it.
                ASSERT_TRUE(CameraTo(3.0, 1.0));
                ResetDispenserTools();
                sim->SetRealTime(true, phase.timeScale);
                const auto start = sim->Snapshot();
                const size_t dots = sim->PasteDots().size();
                const size_t from = SaidNow();
                bool enabled = false, clicked = false;
                sim::SimSnapshot atStop, handled;
                size_t dotsAtStop = 0, movesAtStop = 0;
                ActOnceWhen stopAt([&] { return phase.reached(start, dots); },
                                   [&] {
                                       clicked = true;
                                       enabled = stop->isEnabled();
                                       // Where the machine stood as the click reached the button: the
                                       // press and release are painted first, which on a loaded machine
                                       // takes as long as the head needs for the margin below.
                                       const QMetaObject::Connection at =
                                           QObject::connect(stop, &QAbstractButton::released, [&] {
                                               atStop = sim->Snapshot();
                                               dotsAtStop = sim->PasteDots().size();
                                               movesAtStop = sim->Motion().size();
                                           });
                                       MouseClick(stop);
                                       handled = sim->Snapshot();
                                       QObject::disconnect(at);
                                   });
                // The lowest the needle went after the click: a search for the surface goes down to it.
                // The height it went over to the camera point at: the travel height. Whether the Z+
                // switch closed after the click.
                int32_t lowest = start.z;
                std::optional<int32_t> travelZ;
                bool zPlusAfter = false;
                ActOnceWhen lowestAfter(
                    [&] {
                        const auto s = sim->Snapshot();
                        if (clicked) {
                            lowest = std::min(lowest, s.z);
                            zPlusAfter = zPlusAfter || (s.inputs & 0x40) == 0;
                        } else if (!travelZ && s.moving && Machine().homingCounter == 0 &&
                                   !IsProgramRunning() && movedFrom(s, start) > 0.05) {
                            travelZ = s.z;
                        }
                        return false;
                    },
                    [] {});
                sim->RecordMotion(true);
                ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
                ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }, 240000));
                sim->SetRealTime(true, 20.0);
                const std::vector<sim::SimMotionRecord> moves = sim->Motion();
                sim->RecordMotion(false);
                ASSERT_TRUE(clicked);
                // The click reached the button, and the Stop the machine, where braking at once the
                // head stays 0.3 in short of the point: nearer, it comes there braking at once.
                const auto end = sim->Snapshot();
                sim::SimSnapshot braked = end; // where the machine's last deceleration to rest began
                braked.x = end.stopStart[0];
                braked.y = end.stopStart[1];
                if (phase.shortOfPoint && std::min(shortAfterBrake(atStop), shortAfterBrake(braked)) < 0.3) {
                    ASSERT_LT(attempt, 5) << "the click never reached the button and the machine where the "
                                             "head could stop 0.3 in short of the point";
                    continue;
                }
                // Stopped before its search for the surface, the needle did not go down to it.
                if (&phase < &phases[2])
                    EXPECT_GT(lowest, int32_t(0.2 * ResolutionZ())) << "the needle went down to Z " << lowest;
                EXPECT_TRUE(enabled) << stop->toolTip().toStdString();
                // Ended there, nothing more laid or measured: a head still moving braked on its way
                // from the click to where the click's handler returned, and went no further than that
                // brake takes it (short of the camera point on the way there).
                const double brake =
                    end.stopSpeed * end.stopSpeed / (2 * std::max(end.accelXY, 1.0)) / ResolutionX();
                const bool brakedInClick = movedFrom(braked, atStop) <= movedFrom(handled, atStop) + 0.01 &&
                                           fromTarget(braked) <= fromTarget(atStop) + 0.01;
                EXPECT_TRUE(movedFrom(end, atStop) < 0.3 ||
                            (brakedInClick && AlongFarthestAxis(end, braked) <= brake + 0.01))
                    << "the head went on " << movedFrom(end, atStop) << " in, braking "
                    << movedFrom(braked, atStop) << " in after the click, " << movedFrom(handled, atStop)
                    << " in on when the click returned; braking takes " << brake << " in";
                EXPECT_GT(fromTarget(end), phase.shortOfPoint ? 0.3 : -1.0)
                    << "braking " << movedFrom(braked, atStop) << " in after the click";
                EXPECT_LE(sim->PasteDots().size(), dotsAtStop + 1);
                // Nothing the machine took after the click sends the needle down: no search, dot or
                // descent begins after a Stop.
                for (size_t k = std::min(movesAtStop, moves.size()); k < moves.size(); ++k)
                    EXPECT_FALSE(moves[k].command == wire::SubLine && moves[k].target[2] < atStop.z)
                        << "sent down to Z " << moves[k].target[2] << " from " << atStop.z
                        << " after the click";
                for (int t = 0; t < 8; ++t)
                    EXPECT_EQ(DispenserToolTable[size_t(t)].diameter, 0) << "T" << t + 1;
                EXPECT_EQ(Machine().homingCounter, 0);
                // A search ends at the Stop, and the needle is left at the height it travels at, off
                // the desk: not where the Stop found it.
                EXPECT_FALSE(zPlusAfter) << "the search for the Z+ switch went on to it";
                if (travelZ)
                    EXPECT_GE(end.z, *travelZ - int32_t(0.01 * ResolutionZ()))
                        << "travelled at Z " << *travelZ;
                else
                    EXPECT_GE(end.z, atStop.z);
                EXPECT_TRUE(PumpUntil([&] {
                    return SaidSince(from).find("Calibration by test dots - stopped by Stop") !=
                           std::string::npos;
                })) << SaidSince(from);
                break;
            }
    form.SetNoPrompt(true);
    form.close();
}

// A Stop while the needle plunges to its next dot ends the plunge where the click found it: the
// machine is braking before the click's handler returns, the needle goes no lower than the Z axis's
// deceleration takes it from there, never lower again once at rest, rises to the height the dots are
// travelled at, and that dot is never laid. At the machine's own pace, so that the plunge lasts some
// of the window's events.
TEST_F(CalibrationRun, AStopInThePlungeToADotEndsThePlungeWhereItIs) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    const auto& sim = machine_.controller;
    const std::pair<const char*, QAbstractButton*> stops[] = {
        {"the wizard's Stop", wizard_->TntSpeedButtonStop},
        {"the top Stop", Find<QAbstractButton>(form, "TntSpeedButtonGStop")},
    };
    for (const auto& [stopName, stop] : stops) {
        SCOPED_TRACE(stopName);
        const size_t dots = sim->PasteDots().size();
        // Down at a dot after the first from the travel height (surface + 0.5 in) to its dispensing
        // height, the head still over the dot, more than 0.15 in of the plunge left.
        std::optional<sim::SimSnapshot> before;
        const auto plunging = [&] {
            if (!IsProgramRunning() || sim->PasteDots().size() <= dots)
                return false;
            const auto s = sim->Snapshot();
            const bool down = before && s.moving && !s.dispenserOn && s.x == before->x && s.y == before->y &&
                              s.z < before->z;
            before = s;
            const double aboveSurface = s.z / ResolutionZ() - DispenserSetup.surfaceZ;
            return down && aboveSurface > 0.15 && aboveSurface < 0.4;
        };
        StoppedDots run;
        ASSERT_NO_FATAL_FAILURE(CalibrateAndStopInTheDots(stop, plunging, run));
        const auto& [atStop, handled, dotsAtStop, path] = run;
        const auto end = sim->Snapshot();
        // The brake the Stop began: after the click, before its handler returned.
        const int32_t brakeZ = end.stopStart[2];
        EXPECT_LE(brakeZ, atStop.z);
        EXPECT_GE(brakeZ, handled.z) << "the machine was still plunging when the Stop's click returned";
        // From there the needle goes down no further than the Z axis's deceleration takes it.
        const double brakeSteps = end.stopSpeed * end.stopSpeed / (2 * std::max(end.accelZ, 1.0));
        const auto afterClick = std::find_if(
            path.begin(), path.end(), [&](const auto& p) { return p.clockMs > double(atStop.clockMs); });
        ASSERT_NE(afterClick, path.end());
        const auto lowestAt =
            std::min_element(afterClick, path.end(), [](const auto& a, const auto& b) { return a.z < b.z; });
        EXPECT_GE(lowestAt->z, brakeZ - int32_t(std::ceil(brakeSteps)) - 2)
            << "the plunge went on " << (brakeZ - lowestAt->z) / ResolutionZ()
            << " in after its brake began, "
            << "braking takes " << brakeSteps / ResolutionZ() << " in";
        // At rest it goes only up, to the height the dots are travelled at.
        for (auto p = lowestAt; p != path.end(); ++p)
            ASSERT_GE(p->z, (p == lowestAt ? p : p - 1)->z) << "down again at clock " << p->clockMs;
        EXPECT_GE(end.z / ResolutionZ(), DispenserSetup.surfaceZ + 0.5 - 0.01);
        EXPECT_EQ(std::hypot(end.x - atStop.x, end.y - atStop.y), 0);
        EXPECT_EQ(sim->PasteDots().size(), dotsAtStop);
        EXPECT_FALSE(end.dispenserOn);
    }
    form.SetNoPrompt(true);
    form.close();
}

// The wizard's Stop clicked in each part of a dot after the first: travelling to it, plunging,
// dispensing, rising. No dot is begun after the click: on the simulated machine the dispenser never
// opens again, the needle never goes down again from the height it travels at, and no dot is added
// to the desk but the one the dispenser was making. At the machine's own pace, so that each part
// lasts some of the window's events.
TEST_F(CalibrationRun, AStopAnywhereInTheDotsBeginsNoFurtherDot) {
    enum class Part { Travel, Plunge, Dispense, Rise };
    const struct {
        size_t dot;
        Part part;
        const char* name;
    } moments[] = {
        {1, Part::Travel, "travelling to dot 2"},
        {1, Part::Dispense, "dispensing dot 2"},
        {1, Part::Rise, "rising from dot 2"},
        {2, Part::Plunge, "plunging to dot 3"},
    };
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    const auto& sim = machine_.controller;
    auto* stop = wizard_->TntSpeedButtonStop;
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        const size_t dots = sim->PasteDots().size();
        std::optional<sim::SimSnapshot> before;
        const auto reached = [&] {
            if (!IsProgramRunning())
                return false;
            const auto s = sim->Snapshot();
            const size_t laid = sim->PasteDots().size() - dots;
            const double aboveSurface = s.z / ResolutionZ() - DispenserSetup.surfaceZ;
            const bool still = before && s.x == before->x && s.y == before->y;
            bool at = false;
            switch (m.part) {
            case Part::Travel:
                at = laid == m.dot && s.moving && before && !still && aboveSurface > 0.45;
                break;
            case Part::Plunge:
                at = laid == m.dot && s.moving && still && s.z < before->z && aboveSurface > 0.15 &&
                     aboveSurface < 0.4;
                break;
            case Part::Dispense:
                at = laid == m.dot && s.dispenserOn;
                break;
            case Part::Rise:
                at = laid == m.dot + 1 && s.moving && !s.dispenserOn && still && s.z > before->z &&
                     aboveSurface < 0.4;
                break;
            }
            before = s;
            return at;
        };
        StoppedDots run;
        ASSERT_NO_FATAL_FAILURE(CalibrateAndStopInTheDots(stop, reached, run));
        const auto& [atStop, handled, dotsAtStop, path] = run;
        // What the machine did after the click.
        int opened = 0, downs = 0;
        std::optional<sim::SimPathSample> last;
        const int32_t travelling = int32_t((DispenserSetup.surfaceZ + 0.45) * ResolutionZ());
        for (const sim::SimPathSample& p : path) {
            if (p.clockMs > double(atStop.clockMs) && last) {
                opened += p.dispenserOn && !last->dispenserOn ? 1 : 0;
                downs += p.z < travelling && last->z >= travelling ? 1 : 0;
            }
            last = p;
        }
        EXPECT_EQ(opened, 0) << "the dispenser opened again after the click";
        EXPECT_EQ(downs, 0) << "the needle went down again after the click";
        // The desk counts a dot once the dispenser closes: the one it was making at the click may
        // land as the Stop closes it, no other.
        EXPECT_LE(sim->PasteDots().size(), dotsAtStop + (atStop.dispenserOn ? 1 : 0))
            << dotsAtStop - dots << " dots laid at the click";
        EXPECT_FALSE(sim->Snapshot().dispenserOn);
    }
    form.SetNoPrompt(true);
    form.close();
}

// Every control shown while a calibration runs, clicked once before its dots and once while they
// are laid: it acts without touching the calibration, or is grey and says why. The calibration
// then lays and measures all its dots.
TEST_F(CalibrationRun, EveryControlShownDuringACalibrationActsBesideItOrSaysWhyItIsGrey) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    const auto& sim = machine_.controller;
    const auto start = sim->Snapshot();
    const auto calibrating = [&] {
        return wizard_->busy > 0 && !IsEmStop() && !Machine().paused && !wizard_->stopRequested &&
               form.MachineMode() && DispenserSetupWindow() == wizard_ && DispenserSetup.step == 1;
    };
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", calibrating " + std::to_string(calibrating());
    };
    const struct {
        const char* phase;
        std::function<bool()> reached;
    } phases[] = {
        {"before the dots",
         [&] {
             const auto s = sim->Snapshot();
             return s.moving && Machine().homingCounter == 0 && !IsProgramRunning() &&
                    std::hypot(s.x - start.x, s.y - start.y) / ResolutionX() > 0.3;
         }},
        {"while the dots are laid", [&] { return IsProgramRunning() && sim->PasteDots().size() >= 2; }},
    };
    using run_sweep::Expect;
    std::vector<std::unique_ptr<run_sweep::Sweeper>> sweeps;
    std::vector<std::unique_ptr<ActOnceWhen>> watches;
    for (size_t k = 0; k < std::size(phases); ++k) {
        // The wizard's own Stop ends the calibration by design, tested on its own.
        sweeps.push_back(std::make_unique<run_sweep::Sweeper>(
            form, probe, run_sweep::WithStopControls({{"TntSpeedButtonStop", Expect::Own}})));
        // At a quarter of the machine's own pace the calibration outlasts the sweep, on a loaded
        // machine too, where each click takes seconds.
        watches.push_back(std::make_unique<ActOnceWhen>(phases[k].reached, [&, k] {
            sim->SetRealTime(true, 0.25);
            sweeps[k]->SweepWindow(*wizard_);
            sweeps[k]->SweepAll();
            sim->SetRealTime(true, 20.0);
        }));
    }
    ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
    ASSERT_TRUE(PumpUntil([&] { return CalibrationOver(); }, 300000));
    for (size_t k = 0; k < std::size(phases); ++k) {
        SCOPED_TRACE(phases[k].phase);
        EXPECT_TRUE(watches[k]->Done());
        EXPECT_GT(sweeps[k]->Clicked(), 0);
        EXPECT_SWEPT_CLEAN(*sweeps[k]);
    }
    EXPECT_EQ(sim->PasteDots().size(), 24u);
    for (int t = 0; t < 8; ++t)
        EXPECT_GT(DispenserToolTable[size_t(t)].diameter, 0) << "T" << t + 1;
    form.SetNoPrompt(true);
    form.close();
}

// EMERGENCY STOP before the dots names the calibration it stopped. Released without homing, the
// machine is homed at the next Calibration (Yes to the question); the camera then stands off the
// desk's left edge over no test area N1.1 could keep, and the calibration is refused after the
// homing, before any move of its own.
TEST_F(CalibrationRun, EmergencyStopNamesTheCalibrationAndAfterHomingAnAreaOffTheDeskIsRefused) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    const auto& sim = machine_.controller;
    auto* emStop = Find<QAbstractButton>(form, "TntSpeedButtonEmStop");
    const auto start = sim->Snapshot();
    size_t from = SaidNow();
    {
        // Clicked while the head travels to the test area: before any dot (the camera's travel to
        // measure them moves it too), with the machine's clock slowed so that the travel lasts
        // some of the window's events on a loaded machine as well.
        sim->SetRealTime(true, 2.0);
        ClickOnceWhen stopAt(emStop, [&] {
            const auto s = sim->Snapshot();
            return s.moving && Machine().homingCounter == 0 && !IsProgramRunning() &&
                   !DispenserTestProgramRunning && sim->PasteDots().empty() &&
                   std::hypot(s.x - start.x, s.y - start.y) / ResolutionX() > 0.3;
        });
        ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
        ASSERT_TRUE(PumpUntil([&] { return stopAt.Clicked() && CalibrationOver(); }, 240000));
        sim->SetRealTime(true, 20.0);
    }
    EXPECT_TRUE(sim->Snapshot().emergencyStop);
    EXPECT_TRUE(sim->PasteDots().empty());
    EXPECT_EQ(Machine().homingCounter, 0);
    EXPECT_TRUE(PumpUntil([&] {
        return SaidSince(from).find("Calibration by test dots - stopped by EMERGENCY STOP") !=
               std::string::npos;
    })) << SaidSince(from);

    // Released, No to the homing question; N1.1 left again on the machine that lost its home.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    MouseClick(emStop);
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    ASSERT_FALSE(Machine().homed);
    ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonPrev));
    ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonNext));
    ASSERT_EQ(DispenserSetup.step, 1);
    // Yes to the homing question Calibration asks.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
    machine_.controller->RecordMotion(true);
    from = SaidNow();
    ASSERT_NO_FATAL_FAILURE(ClickEnabled(wizard_->TntSpeedButtonCalibration));
    ASSERT_TRUE(PumpUntil([&] { return CalibrationOver() && Machine().homed; }, 120000));
    const size_t homed = sim->Motion().size();
    const auto atHome = sim->Snapshot();
    Pump(500);
    EXPECT_EQ(sim->Motion().size(), homed);
    EXPECT_LT(std::hypot(atHome.x, atHome.y) / ResolutionX(), 0.01) << "the head is at home";
    EXPECT_TRUE(sim->PasteDots().empty());
    const std::string said = SaidSince(from);
    EXPECT_NE(said.find("\"Calibration\" did not move: the test area X -"), std::string::npos) << said;
    EXPECT_NE(said.find("past the X- limit"), std::string::npos) << said;
    form.SetNoPrompt(true);
    form.close();
}

// A program run, and a paste run (the Motion group's Run in the paste view), whose head meets a
// switch end there at once: the head stays on it, the lines after it never run, and the console
// names the switch. The set-up says the X travel is 12.5 in; the X+ switch closes at 11.35 in.
TEST_F(CalibrationRun, AProgramRunThatMeetsALimitSwitchEndsAtOnceNamingIt) {
    std::vector<uint8_t> block = BlockWithDispenser(-0.324f, 2.672f, 1);
    wire::PutF32(&block[SetupField::TravelX], 12.5f);
    machine_.controller->SetSetupBlock(block);
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(OpenWizard(form, 3.0, 1.0));
    wizard_->close();
    ASSERT_TRUE(PumpUntil([] { return DispenserSetupWindow() == nullptr; }));
    QPlainTextEdit* memo = ShowProgramTab(form);
    ASSERT_NE(memo, nullptr);
    PasteIntoEditor(memo, QStringLiteral("G20 G90\nG0 X11.8 Y3.0\nG0 X10.0 Y3.0\nG0 X10.0 Y4.0\nM2\n"));
    // The Home Z offer of a run: No.
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    const struct {
        const char* run;
        std::function<void()> start;
    } runs[] = {
        {"Run from Cursor",
         [&] {
             ClickEditorLine(memo, 0);
             ChooseFromEditorPopup(memo, QStringLiteral("Run from Cursor"));
         }},
        {"the Motion group's Run", [&] { ClickOnItsPage(form, "TntSpeedButtonRunG0"); }},
    };
    auto* emStop = Find<QAbstractButton>(form, "TntSpeedButtonEmStop");
    for (const auto& r : runs) {
        SCOPED_TRACE(r.run);
        ASSERT_TRUE(CameraTo(6.0, 3.0));
        ASSERT_TRUE(PumpUntil([&] { return memo->isEnabled() && !IsProgramRunning() && SimIdle(); }));
        const size_t from = SaidNow();
        ASSERT_NO_FATAL_FAILURE(r.start());
        ASSERT_TRUE(PumpUntil([&] { return (machine_.controller->Snapshot().inputs & 0x04) == 0; }, 60000));
        const auto atSwitch = machine_.controller->Snapshot();
        ASSERT_TRUE(PumpUntil([&] { return !IsProgramRunning() && SimIdle(); }, 30000)) << SaidSince(from);
        const auto s = machine_.controller->Snapshot();
        EXPECT_EQ(s.inputs & 0x04, 0);
        EXPECT_LT(std::hypot(s.x - atSwitch.x, s.y - atSwitch.y) / ResolutionX(), 0.02);
        EXPECT_FALSE(RunFlags().completed);
        EXPECT_TRUE(PumpUntil([&] { return SaidSince(from).find("LS: X+") != std::string::npos; }))
            << SaidSince(from);
        // Released (No to the homing question), off the switch, homed for the next run.
        if (IsEmStop()) {
            SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
            MouseClick(emStop);
            ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        }
        ASSERT_TRUE(MoveOffLimitSwitches());
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && !SwitchClosed(); }, 60000));
    }
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
