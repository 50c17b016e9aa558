// While a run goes on, every control of the main window is clicked once (see RunControlSweep.h):
// the demo's reel-type run with a part on the nozzle, and a homing. Afterwards the run ends as it
// would have without the clicks, as the simulator has it: the parts on their places, the homing at
// its home. And the desk's right click during a reel-type run, as an operator tried it.
#include "tests/mainwindow/RunControlSweep.h"
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/RunWatch.h"

#include "board/ProjectObject.h"
#include "pnp/PickPlace.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

using run_sweep::Expect;
using run_sweep::Row;

// A watch's act that destroys the object whose event it came in (a sweep's click that closes a
// window, the owner of a timer) leaves the event undelivered instead of sent to freed memory.
TEST(ActOnceWhen, AnActThatDestroysTheEventsReceiverEndsItsDelivery) {
    EnsureTestApplication();
    class Receiver : public QObject {
    public:
        bool event(QEvent* e) override {
            ++events;
            return QObject::event(e);
        }
        int events = 0;
    };
    auto receiver = std::make_unique<Receiver>();
    bool acted = false;
    {
        ActOnceWhen watch([] { return true; },
                          [&] {
                              acted = true;
                              receiver.reset();
                          });
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(receiver.get(), &e);
    }
    EXPECT_TRUE(acted);
    EXPECT_EQ(receiver, nullptr);
}

class RunControlSweep : public DemoJob {
protected:
    // The current row of the component panel's group and designator lists.
    // The demo in the reel-type mode, the group of a designator chosen and its pockets filled.
    void PrepareReelGroup(TFormCNC& form, const char* designator) {
        Prepare(form, false);
        if (HasFatalFailure())
            return;
        JCPS = NozzleRunout{};
        JCPS.valid = true;
        EnterReelMode(form);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(form.FormFilterPNP->FindDesignator(designator));
        FillPockets(form);
    }

    // The reel-type run started with its button and followed to its end (ended by an emergency
    // stop when it does not end).
    void RunToItsEnd(TFormCNC& form) {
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
    }

    // A part in each pocket the chosen group takes, at the strip's angle; each noted with its
    // designator.
    void FillPockets(TFormCNC& form) {
        auto* list = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator");
        list->setCurrentRow(0);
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
    }

    // Where the objects lie on the desk, shown or not.
    static std::string BoardPlace() {
        std::string places;
        for (const ProjectObject* o : ProjectObjectList)
            places += std::to_string(o->GetPlotX()) + " " + std::to_string(o->GetPlotY()) + "; ";
        return places;
    }

    // The run ended as it would have alone: every part of the group on its own place, none on the
    // nozzle.
    void ExpectGroupPlaced(TFormCNC& form) {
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
    }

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
    PrepareReelGroup(form, "C4");
    if (HasFatalFailure())
        return;
    const auto probe = [&] {
        return run_sweep::MachineProbe(form) + ", run " + std::to_string(PnpRun.ReelRun.Step > 0) + ", " +
               PanelSelection(form) + ", vacuum " + std::to_string(IsVacuumOn()) + ", part on the nozzle " +
               std::to_string(machine_.controller->HeldPart()) + ", mode " + std::to_string(PnpMode) +
               ", camera " + std::to_string(VideoWindow != nullptr) + ", strip " +
               std::to_string(form.CurrentReelStrip() != nullptr) + ", board at " + BoardPlace() +
               ", registration mode " + std::to_string(form.FiducialRegistrationMode());
    };
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey},
                                                          {"TntSpeedButtonReeltypePNP", Expect::Grey},
                                                          {"TntSpeedButtonSpareOut2", Expect::Grey},
                                                          {"TntSpeedButtonSaveAsProject", Expect::Grey}}));
    ActOnceWhen carrying([this] { return PnpRun.ReelRun.InStep && machine_.controller->HeldPart() != -1; },
                         [&] { sweep.SweepAll(); });
    RunToItsEnd(form);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(carrying.Done());
    EXPECT_GT(sweep.Clicked(), 20);
    // It reached the desk's context menu, the camera picture's keys and the window's shortcuts.
    for (const char* control : {"desk/MoveToCameraPosition1", "desk/FiducialRegistrationMode1",
                                "key:desk:Ctrl+Z", "key:camera:Ctrl+H", "key:camera:Ctrl+Space"})
        EXPECT_TRUE(sweep.Met(control)) << control;
    // The run went on as if nothing was clicked: every part of the group on its place, none left
    // on the nozzle.
    ExpectGroupPlaced(form);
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

// The LED1206 group's reel-type run, and with its part just lifted a right click on the desk:
// "Fiducial Registration Mode" ticked, a right click again and "Move To Camera Position (Fiducial
// Point 1)". Both entries are grey saying why, the objects stay where they lie and the run sets
// each part on its own place (the simulator's parts), not beside the moved board or into a switch.
TEST_F(RunControlSweep, DeskPopupLeavesTheRunsObjectsWhereTheyLie) {
    TFormCNC form;
    PrepareReelGroup(form, "D2");
    if (HasFatalFailure())
        return;
    const std::string board = BoardPlace();
    struct Chosen {
        bool shown = false, enabled = false;
        QString tip;
    };
    // The desk's popup opened by a right click a third into the view, and an entry clicked.
    const auto choose = [&form](const char* entry) {
        Chosen c;
        DeskView* view = form.BoardView();
        const QPoint at(view->width() / 3, view->height() / 3);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &event);
        QMenu* menu = form.TntPopupMenuCNC2;
        c.shown = PumpUntil([&] { return menu->isVisible(); }, 10000);
        QAction* a = menu->findChild<QAction*>(QString::fromLatin1(entry));
        if (!c.shown || a == nullptr)
            return c;
        c.enabled = a->isEnabled();
        c.tip = a->toolTip();
        const QPoint place = menu->actionGeometry(a).center();
        QTest::mouseMove(menu, place);
        QTest::mouseClick(menu, Qt::LeftButton, {}, place);
        QCoreApplication::processEvents();
        menu->close();
        return c;
    };
    Chosen mode, move;
    ActOnceWhen carrying([this] { return PnpRun.ReelRun.InStep && machine_.controller->HeldPart() != -1; },
                         [&] {
                             mode = choose("FiducialRegistrationMode1");
                             move = choose("MoveToCameraPosition1");
                         });
    RunToItsEnd(form);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(carrying.Done());
    ASSERT_TRUE(mode.shown);
    EXPECT_FALSE(mode.enabled);
    EXPECT_TRUE(mode.tip.contains(QStringLiteral("Greyed: "))) << mode.tip.toStdString();
    EXPECT_FALSE(form.FiducialRegistrationMode());
    ASSERT_TRUE(move.shown);
    EXPECT_FALSE(move.enabled);
    EXPECT_TRUE(move.tip.contains(QStringLiteral("Greyed: "))) << move.tip.toStdString();
    EXPECT_EQ(BoardPlace(), board);
    EXPECT_FALSE(form.LastPopup().startsWith(QStringLiteral("All objects are moved")));
    ExpectGroupPlaced(form);
    form.SetNoPrompt(true);
    form.close();
}

// The desk's popup opened at rest, and a homing started from its button while the popup stays
// open: "Fiducial Registration Mode", offered as the popup opened, is refused as it is clicked
// and turns grey saying why; the homing ends at its home.
TEST_F(RunControlSweep, AnEntryOfferedAsItsMenuOpenedIsRefusedOnceAHomingHoldsTheMachine) {
    TFormCNC form;
    Prepare(form, false);
    if (HasFatalFailure())
        return;
    auto* home = Find<QAbstractButton>(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] {
        form.UpdateMachineButtons();
        return home->isEnabled() && SimIdle();
    }));
    DeskView* view = form.BoardView();
    const QPoint at(view->width() / 3, view->height() / 3);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &event);
    QMenu* menu = form.TntPopupMenuCNC2;
    ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
    QAction* mode = menu->findChild<QAction*>(QStringLiteral("FiducialRegistrationMode1"));
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(mode->isEnabled()) << "offered at rest";
    bool enabledAfter = true;
    QString tip;
    ActOnceWhen homing([this] { return Machine().homingCounter > 0 && !SimIdle(); },
                       [&] {
                           const QPoint place = menu->actionGeometry(mode).center();
                           QTest::mouseMove(menu, place);
                           QTest::mouseClick(menu, Qt::LeftButton, {}, place);
                           enabledAfter = mode->isEnabled();
                           tip = mode->toolTip();
                           menu->close();
                       });
    QTest::mouseClick(home, Qt::LeftButton, {}, home->rect().center());
    ASSERT_TRUE(PumpUntil(
        [&] {
            form.UpdateMachineButtons();
            return homing.Done() && home->isEnabled() && SimIdle();
        },
        300000));
    EXPECT_FALSE(form.FiducialRegistrationMode());
    EXPECT_FALSE(enabledAfter);
    EXPECT_TRUE(tip.contains(QStringLiteral("Greyed: "))) << tip.toStdString();
    EXPECT_TRUE(Machine().homed.load());
    form.SetNoPrompt(true);
    form.close();
}
