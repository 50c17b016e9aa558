// Registration on the simulated machine through the main window: the demo board lies shifted and
// turned on the simulated desk while the project shows it square. The desk popup's fiducial
// commands (two points) and the automatic registration ("Execute AFR" with its fine pass) must
// bring the project's holes onto the board's; Stop ends a scan; a project without objects keeps
// the correction as the board alignment that moves a program onto the turned board.
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/DeskPopupDriver.h"
#include "tests/mainwindow/ObjectsPanelDriver.h"
#include "tests/mainwindow/ProjectWindowFixture.h"
#include "tests/mainwindow/RunControlSweep.h"
#include "tests/mainwindow/RunWatch.h"

#include "base/ui/TtyConsole.h"
#include "board/DrawLayer.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/link/TravelReach.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/MachinePanelLogic.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "project/MainSettings.h"
#include "project/Markers.h"
#include "vision/AfrWorker.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraSlots.h"
#include "vision/CameraView.h"
#include "vision/HoleDetectorWorker.h"
#include "vision/SimBoardPose.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
constexpr double kMm = 1 / 25.4;

class RegistrationRun : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
        SetSimulatedMachineRequested(true);
        CameraView().zoom = 1.0;
        CameraView().screenRotation = 0;
        MainRegistration().alignment.Reset();
        MainRegistration().fiducial = FiducialState{};
        MainRegistration().askFinePass = [] { return true; };
    }
    void TearDown() override {
        ClearSimBoardPose();
        MainRegistration().askFinePass = nullptr;
        MainRegistration().alignment.Reset();
        SetMachineBoxAnswerer(nullptr);
        SetSimulatedMachineRequested(false);
        ProjectWindowTest::TearDown();
    }
    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Machine mode homed (or with the homing declined), the camera window open, the desk zoomed in;
    // with a project, the demo.
    void Prepare(TFormCNC& form, bool project, bool home = true) {
        form.resize(1440, 900);
        form.show();
        if (project) {
            ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        }
        machine_.controller->SetRealTime(true, 20.0);
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
        ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        if (home) {
            ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
            ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
            ASSERT_TRUE(MoveRelativeAndWait(0, 0, -2000, 0, MachineMaximumRate()));
        }
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(VideoWindow);
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
    }

    // "Execute AFR" from the desk popup at (x, y), answered Yes to the fine pass; its end.
    void ExecuteAfr(TFormCNC& form, double x, double y) {
        RunDeskPopupItem(form, DeskClientPoint(form, x, y), "ExecuteAFR");
        ASSERT_TRUE(PumpUntil(
            [&] {
                return !IsAfrBusy() && (form.LastPopup().startsWith("Fine Auto Fiducial Registration (") ||
                                        form.LastPopup().contains("Failed"));
            },
            600000))
            << form.LastPopup().toStdString();
    }

    // The board laid shifted and turned about the middle of the project's holes (given), with the
    // camera over that middle, which goes to (cx, cy).
    void LayBoardTurnedUnderTheCamera(TFormCNC& form, const std::vector<ProjectHole>& holes, double& cx,
                                      double& cy) {
        ASSERT_NO_FATAL_FAILURE(MiddleOf(holes, cx, cy));
        LayBoard(form, {1.8 * kMm, 1.2 * kMm, -1.4, cx, cy});
        ASSERT_TRUE(CameraTo(cx, cy));
    }

    // The board left where the simulator draws it, as the project shows it (no pose: its picture
    // follows the project), with the camera over the middle of the project's holes (cx, cy).
    void BoardWhereTheProjectLies(TFormCNC& form, const std::vector<ProjectHole>& holes, double& cx,
                                  double& cy) {
        ASSERT_NO_FATAL_FAILURE(MiddleOf(holes, cx, cy));
        Pump(1000);
        form.SetFiducialRegistrationMode(true);
        Pump(300);
        ASSERT_TRUE(form.FiducialRegistrationMode());
        RefreshSimBoardPicture(true);
        DrawSimBoardPicture();
        pose_ = {};
        ASSERT_TRUE(CameraTo(cx, cy));
    }

    static void MiddleOf(const std::vector<ProjectHole>& holes, double& cx, double& cy) {
        ASSERT_GE(holes.size(), 4u);
        cx = cy = 0;
        for (const ProjectHole& h : holes) {
            cx += h.x / holes.size();
            cy += h.y / holes.size();
        }
    }

    // The board shown as the registration sees it, then laid on the desk under the pose.
    void LayBoard(TFormCNC& form, const SimBoardPose& pose) {
        // The camera window's start shows the camera view, which ends the registration mode: let
        // it settle first.
        Pump(1000);
        form.SetFiducialRegistrationMode(true);
        Pump(300);
        ASSERT_TRUE(form.FiducialRegistrationMode());
        RefreshSimBoardPicture(true);
        SetSimBoardPose(pose);
        pose_ = pose;
    }

    // The board laid about its first hole, the camera beside that hole, away from every hole: an
    // area scan from there runs until it is stopped.
    void CameraBesideTheFirstHole(TFormCNC& form, ProjectHole& first) {
        const std::vector<ProjectHole> holes = CollectProjectHoles(0);
        ASSERT_FALSE(holes.empty());
        first = holes[0];
        LayBoard(form, {1.0 * kMm, 0.5 * kMm, 0.8, first.x, first.y});
        ASSERT_TRUE(CameraTo(first.x + 0.3, first.y + 0.3));
    }

    // The view following the camera stands still, and so does the machine, before a point is taken
    // from the view.
    void WaitViewStill(TFormCNC& form) {
        int32_t scrollX = -1, scrollY = -1, still = 0;
        ASSERT_TRUE(PumpUntil([&] {
            form.UpdateControlStates(false);
            still = LiveViewState.ScrollX == scrollX && LiveViewState.ScrollY == scrollY ? still + 1 : 0;
            scrollX = LiveViewState.ScrollX;
            scrollY = LiveViewState.ScrollY;
            return SimIdle() && still > 20;
        }));
    }
    // Pressed by a click unless it is down already.
    void PressChaseButton(TFormCNC& form, const char* name) {
        if (!Find<QAbstractButton>(form, name)->isChecked())
            ClickWhenEnabled(form, name);
        ASSERT_TRUE(Find<QAbstractButton>(form, name)->isChecked()) << name;
    }

    bool CameraTo(double x, double y) {
        const struct MachinePosition p = GetMachinePosition();
        const int32_t tx = int32_t(std::lround(x * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround(y * ResolutionY())) - CameraOffsetStepsY;
        return MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate());
    }

    // Inch of one client pixel at the current zoom.
    static double PixelInch() { return 1.0 / (LiveViewState.RasterDpi * LiveViewState.ScaleX); }

    // The largest distance of a project hole from the board's real hole.
    double WorstHoleError(const std::vector<ProjectHole>& original) {
        const std::vector<ProjectHole> now = CollectProjectHoles(0);
        EXPECT_EQ(now.size(), original.size());
        double worst = 0;
        for (size_t i = 0; i < std::min(now.size(), original.size()); ++i) {
            double rx = 0, ry = 0;
            PoseBoardPoint(pose_, original[i].x, original[i].y, &rx, &ry);
            worst = std::max(worst, std::hypot(now[i].x - rx, now[i].y - ry));
        }
        return worst;
    }

    static std::pair<size_t, size_t> FarthestPair(const std::vector<ProjectHole>& holes) {
        size_t a = 0, b = 1;
        for (size_t i = 0; i < holes.size(); ++i) {
            for (size_t j = i + 1; j < holes.size(); ++j) {
                if (std::hypot(holes[i].x - holes[j].x, holes[i].y - holes[j].y) >
                    std::hypot(holes[a].x - holes[b].x, holes[a].y - holes[b].y)) {
                    a = i;
                    b = j;
                }
            }
        }
        return {a, b};
    }

    SimBoardPose pose_;
};

TEST_F(RegistrationRun, TwoFiducialPointsFromTheDeskPopupRegisterTheTurnedBoard) {
    TFormCNC form;
    Prepare(form, true);
    const std::vector<ProjectHole> holes = CollectProjectHoles(0);
    ASSERT_GE(holes.size(), 4u);
    // Two holes far apart as the fiducials.
    const auto [a, b] = FarthestPair(holes);
    const double cx = (holes[a].x + holes[b].x) / 2, cy = (holes[a].y + holes[b].y) / 2;
    LayBoard(form, {1.6 * kMm, -1.1 * kMm, 1.2, cx, cy});
    form.ShowZoomPercent(2000, true);

    // A right click on the desk opens the popup in machine mode.
    DeskView* view = form.BoardView();
    const QPoint centre(view->width() / 2, view->height() / 2);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, centre, view->mapToGlobal(centre));
    QApplication::sendEvent(view, &menuEvent);
    ASSERT_TRUE(PumpUntil([&] { return form.TntPopupMenuCNC2->isVisible(); }));
    form.TntPopupMenuCNC2->close();

    // Fiducial 1: the camera on the real hole, the popup on the project's.
    double rx = 0, ry = 0;
    PoseBoardPoint(pose_, holes[a].x, holes[a].y, &rx, &ry);
    ASSERT_TRUE(CameraTo(rx, ry));
    RunDeskPopupItem(form, DeskClientPoint(form, holes[a].x, holes[a].y), "MoveToCameraPosition1");
    EXPECT_EQ(MainRegistration().fiducial.state, 1);
    EXPECT_TRUE(form.LastPopup().startsWith("All objects are moved")) << form.LastPopup().toStdString();
    // Fiducial 2 and the guide circle through the project's second hole first.
    const std::vector<ProjectHole> moved = CollectProjectHoles(0);
    PoseBoardPoint(pose_, holes[b].x, holes[b].y, &rx, &ry);
    ASSERT_TRUE(CameraTo(rx, ry));
    form.TntPopupMenuCNC2Popup(DeskClientPoint(form, moved[b].x, moved[b].y));
    form.Showpossiblefiducialpoint2positions1Click();
    // A thumbtack at the camera over fiducial 2; the desk with the guide circle and the tack.
    const size_t tacks = Markers().Items().size();
    RunDeskPopupItem(form, DeskClientPoint(form, rx, ry), "addthumbtackcameraposition1");
    EXPECT_EQ(Markers().Items().size(), tacks + 1);
    form.TntPopupMenuCNC2Popup(DeskClientPoint(form, moved[b].x, moved[b].y));
    form.ShowZoomPercent(300, true);
    form.BoardView()->UpdatePicture();
    EXPECT_TRUE(form.GuideLineShown());
    fs::create_directories(VK_BUILD_DIR "/screens");
    form.grab().save(QStringLiteral(VK_BUILD_DIR "/screens/registration_desk.png"));
    form.ShowZoomPercent(2000, true);
    RunDeskPopupItem(form, DeskClientPoint(form, moved[b].x, moved[b].y),
                     "RotateToCameraPositionFudicalPoint21");
    EXPECT_EQ(MainRegistration().fiducial.state, 2);
    EXPECT_TRUE(form.LastPopup().startsWith("All  objects are rotated on 1."))
        << form.LastPopup().toStdString();
    EXPECT_LT(WorstHoleError(holes), 3 * PixelInch() + 0.0005) << PixelInch();

    // A side change starts the fiducials again.
    MainRegistration().fiducial.TakeSide(true);
    EXPECT_EQ(MainRegistration().fiducial.state, 0);
    form.TntPopupMenuCNC2Popup(DeskClientPoint(form, rx, ry));
    EXPECT_FALSE(
        form.TntPopupMenuCNC2->findChild<QAction*>("RotateToCameraPositionFudicalPoint21")->isEnabled());

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

// The scan, the main pass and the fine pass over the demo board: every project hole ends on the
// board's own and the board's turn is taken over. The fiducial holes lie clear of copper: one that a
// trace crossed was measured off-centre yet within the fine pass's window, and pulled the fit.
// Ctrl + right-click on the desk with a chase button down moves the camera (Camera) or the
// spindle (Chase) over the clicked point at once; without one the machine stays where it is.
TEST_F(RegistrationRun, CtrlRightClickChasesTheCameraOrTheSpindleToTheDeskPoint) {
    struct Case {
        const char* button; // the chase button pressed, or none
        bool cameraOver;    // the camera ends over the point, else the spindle
    };
    const Case cases[] = {
        {"TntSpeedButtonChaseCamera", true}, {"TntSpeedButtonChaseMouse", false}, {nullptr, false}};
    TFormCNC form;
    Prepare(form, false);
    if (HasFatalFailure())
        return;
    form.ShowZoomPercent(400, true);
    DeskView* view = form.BoardView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button != nullptr ? c.button : "no chase");
        for (const char* name : {"TntSpeedButtonChaseCamera", "TntSpeedButtonChaseMouse"})
            Find<QAbstractButton>(form, name)
                ->setChecked(c.button != nullptr && std::string(name) == c.button);
        ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
        // A point of the view's middle, away from where the machine stands, taken on the desk as the
        // view lies when the click reaches it: the view following the camera may still scroll.
        const QPoint at(view->width() / 2 + 40, view->height() / 2 - 30);
        const auto deskAt = [&] {
            return ClientToDesk(LiveViewState, view->deskFrame(),
                                MakeRotationFrame(ScreenRotationMode, view->width(), view->height()),
                                {double(at.x()), double(at.y())});
        };
        DeskPoint target = deskAt();
        const auto chase = view->chaseClick;
        view->chaseClick = [&](const DeskPoint& point) {
            target = deskAt();
            return chase(point);
        };
        const QString shown = form.LastPopup();
        // Where the machine itself stands, before and after.
        const sim::SimSnapshot before = machine_.controller->Snapshot();
        QTest::mouseClick(view, Qt::RightButton, Qt::ControlModifier, at);
        view->chaseClick = chase;
        sim::SimSnapshot p = before;
        int stopped = 0;
        ASSERT_TRUE(PumpUntil([&] {
            const sim::SimSnapshot now = machine_.controller->Snapshot();
            stopped = now.x == p.x && now.y == p.y ? stopped + 1 : 0;
            p = now;
            return !now.moving && now.queuedItems == 0 && stopped > 20;
        }));
        // A click the chase did not carry out says why.
        const std::string said =
            form.LastPopup() != shown ? form.LastPopup().toStdString() : std::string("nothing said");
        if (c.button == nullptr) {
            EXPECT_EQ(p.x, before.x) << said;
            EXPECT_EQ(p.y, before.y) << said;
            continue;
        }
        const int32_t offX = c.cameraOver ? CameraOffsetStepsX : 0,
                      offY = c.cameraOver ? CameraOffsetStepsY : 0;
        EXPECT_LE(std::abs(p.x + offX - target.xSteps), 2) << said;
        EXPECT_LE(std::abs(p.y + offY - target.ySteps), 2) << said;
        // The next case starts away from the point.
        ASSERT_TRUE(MoveRelativeAndWait(-20000, 15000, 0, 0, MachineMaximumRate()));
    }
    // During a machine operation (its waits take the window's clicks) the click moves nothing and
    // says why.
    ASSERT_NO_FATAL_FAILURE(PressChaseButton(form, "TntSpeedButtonChaseCamera"));
    ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
    const sim::SimSnapshot held = machine_.controller->Snapshot();
    BeginMachineOperation();
    QTest::mouseClick(view, Qt::RightButton, Qt::ControlModifier,
                      QPoint(view->width() / 2 + 40, view->height() / 2 - 30));
    EndMachineOperation();
    EXPECT_EQ(form.LastPopup().trimmed().toStdString(),
              "\"Chase camera\" did not move: the machine is busy: wait until it stands");
    const sim::SimSnapshot after = machine_.controller->Snapshot();
    EXPECT_TRUE(!after.moving && after.queuedItems == 0 && after.x == held.x && after.y == held.y);
    // One chase mode at a time, from the buttons or the menu.
    auto* spindle = Find<QAbstractButton>(form, "TntSpeedButtonChaseMouse");
    auto* camera = Find<QAbstractButton>(form, "TntSpeedButtonChaseCamera");
    ClickWhenEnabled(form, "TntSpeedButtonChaseCamera");
    ClickWhenEnabled(form, "TntSpeedButtonChaseMouse");
    EXPECT_TRUE(spindle->isChecked());
    EXPECT_FALSE(camera->isChecked());
    form.findChild<QAction*>("ChasemouseCameramode1")->trigger();
    EXPECT_TRUE(camera->isChecked());
    EXPECT_FALSE(spindle->isChecked());
    form.SetNoPrompt(true);
    form.close();
}

// A point on the desk means nothing to a machine that does not know where it is: on one not homed
// (a fresh connection, an emergency stop released without homing) every move to a point asks for
// the homing as a run does and stays put without it; homed by the offer, the chase goes on.
TEST_F(RegistrationRun, MovesToAPointOnAMachineNotHomedOfferTheHomingFirst) {
    TFormCNC form;
    Prepare(form, false, false);
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(Machine().homed.load());
    form.ShowZoomPercent(400, true);
    DeskView* view = form.BoardView();
    QStringList asked;
    int answer = 1; // No
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        asked << box.Text();
        // Ctrl is up by now: the hand lets go of it to click the answer.
        QTest::keyRelease(&box, Qt::Key_Control);
        QTest::mouseClick(box.Button(answer), Qt::LeftButton);
    });
    const QPoint at(view->width() / 2 + 40, view->height() / 2 - 30);
    const auto chase = [&](const char* button) {
        PressChaseButton(form, button);
        QTest::mousePress(view, Qt::RightButton, Qt::ControlModifier, at);
        // The platform's menu event of that press, delivered once the press has returned.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->mapToGlobal(at), Qt::ControlModifier);
        QApplication::sendEvent(view, &menu);
        QTest::mouseRelease(view, Qt::RightButton, QGuiApplication::keyboardModifiers(), at);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu opened after the chase's click";
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    };
    struct Case {
        const char* command;
        std::function<void()> move;
    };
    const Case cases[] = {
        {"Chase camera", [&] { chase("TntSpeedButtonChaseCamera"); }},
        {"Chase mouse", [&] { chase("TntSpeedButtonChaseMouse"); }},
        {"Camera click",
         [&] {
             ASSERT_TRUE(VideoWindow);
             QTest::mouseClick(VideoWindow.data(), Qt::RightButton, Qt::ControlModifier,
                               QPoint(VideoWindow->width() / 4, VideoWindow->height() / 4));
         }},
        {"Park", [&] { ClickWhenEnabled(form, "TntSpeedButtonPark"); }},
    };
    const auto expectAskedAndStill = [&](const char* command, const struct MachinePosition& before) {
        ASSERT_EQ(asked.size(), 1) << asked.join('|').toStdString();
        EXPECT_TRUE(asked.front().startsWith(QStringLiteral("\"%1\" needs a homed machine.").arg(command)))
            << asked.front().toStdString();
        EXPECT_TRUE(asked.front().contains(QStringLiteral("not Homed!"))) << asked.front().toStdString();
        EXPECT_EQ(form.LastPopup().trimmed().toStdString(),
                  RunStartRefusalText(command, RunStartBlock::NotHomed));
        Pump(300);
        EXPECT_TRUE(SimIdle());
        EXPECT_EQ(GetMachinePosition().x, before.x);
        EXPECT_EQ(GetMachinePosition().y, before.y);
        EXPECT_FALSE(Machine().homed.load());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
        const struct MachinePosition before = GetMachinePosition();
        asked.clear();
        c.move();
        expectAskedAndStill(c.command, before);
    }

    // Yes: the machine homes, then the camera goes on to the point.
    ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
    const DeskPoint target =
        ClientToDesk(LiveViewState, view->deskFrame(),
                     MakeRotationFrame(ScreenRotationMode, view->width(), view->height()),
                     {double(at.x()), double(at.y())});
    answer = 0;
    asked.clear();
    chase("TntSpeedButtonChaseCamera");
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(Machine().homed.load());
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_LE(std::abs(GetMachinePosition().x + CameraOffsetStepsX - target.xSteps), 2);
    EXPECT_LE(std::abs(GetMachinePosition().y + CameraOffsetStepsY - target.ySteps), 2);

    // An emergency stop released without homing: Camera stays pressed, and its next click asks
    // again instead of moving.
    answer = 1;
    auto* estop = Find<QAbstractButton>(form, "TntSpeedButtonEmStop");
    QTest::mouseClick(estop, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return IsEmStop(); }));
    asked.clear();
    QTest::mouseClick(estop, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    EXPECT_EQ(asked.size(), 1) << "the release offers the homing";
    ASSERT_FALSE(Machine().homed.load());
    EXPECT_TRUE(Find<QAbstractButton>(form, "TntSpeedButtonChaseCamera")->isChecked());
    ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
    const struct MachinePosition stopped = GetMachinePosition();
    asked.clear();
    QTest::mouseClick(view, Qt::RightButton, Qt::ControlModifier, at + QPoint(-60, 40));
    expectAskedAndStill("Chase camera", stopped);
    SetMachineBoxAnswerer(nullptr);
    form.SetNoPrompt(true);
    form.close();
}

// A point the head cannot reach (the machine's travel, with the camera's offset for the camera) is
// refused before the move starts, naming the axis and the limit; the machine stays where it is and
// no limit switch closes.
TEST_F(RegistrationRun, ChaseToAPointOffTheTravelIsRefusedNamingTheLimit) {
    TFormCNC form;
    Prepare(form, false);
    if (HasFatalFailure())
        return;
    const std::optional<XYTravel> travel = MachineXYTravel();
    ASSERT_TRUE(travel.has_value());
    // The whole desk in the view, the travel's ends with it.
    ClickWhenEnabled(form, "TntSpeedButtonPanToFit");
    DeskView* view = form.BoardView();
    const double res = ResolutionX(), endX = travel->xSteps / travel->resX,
                 midY = travel->ySteps / travel->resY / 2;
    struct Case {
        const char* button;
        const char* command;
        double headX;      // where the head would go (inch)
        const char* limit; // the limit named
    };
    const Case cases[] = {
        {"TntSpeedButtonChaseCamera", "Chase camera", -0.3, "past the X- limit at 0.0000 in"},
        {"TntSpeedButtonChaseMouse", "Chase mouse", -0.3, "past the X- limit at 0.0000 in"},
        {"TntSpeedButtonChaseMouse", "Chase mouse", endX + 0.2, "past the X+ limit at 11.3000 in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.limit);
        const bool camera = std::string(c.button) == "TntSpeedButtonChaseCamera";
        ASSERT_NO_FATAL_FAILURE(PressChaseButton(form, c.button));
        ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
        const double deskX = c.headX + (camera ? CameraOffsetStepsX / res : 0.0),
                     deskY = midY + (camera ? CameraOffsetStepsY / res : 0.0);
        // A point outside the view: the wheel turned towards the operator at the nearest edge
        // zooms out a step about the mouse and brings the point nearer.
        QPoint at = DeskClientPoint(form, deskX, deskY);
        for (int notch = 0; notch < 8 && !view->rect().contains(at); ++notch) {
            const QPointF edge(std::clamp(at.x(), 1, view->width() - 2),
                               std::clamp(at.y(), 1, view->height() - 2));
            QWheelEvent wheel(edge, view->mapToGlobal(edge), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
            at = DeskClientPoint(form, deskX, deskY);
        }
        // Still outside at the widest zoom: the desk dragged towards the middle with the left button
        // (beside the camera picture the desk view is narrow: a few pulls).
        for (int drag = 0; drag < 16 && !view->rect().adjusted(4, 4, -4, -4).contains(at); ++drag) {
            const QPoint mid = view->rect().center();
            const QPoint by(std::clamp(mid.x() - at.x(), -mid.x() + 8, mid.x() - 8),
                            std::clamp(mid.y() - at.y(), -mid.y() + 8, mid.y() - 8));
            QTest::mousePress(view, Qt::LeftButton, {}, mid);
            QTest::mouseMove(view, mid + by / 2);
            QTest::mouseMove(view, mid + by);
            QTest::mouseRelease(view, Qt::LeftButton, {}, mid + by);
            ASSERT_NO_FATAL_FAILURE(WaitViewStill(form));
            at = DeskClientPoint(form, deskX, deskY);
        }
        ASSERT_TRUE(view->rect().contains(at))
            << at.x() << "," << at.y() << " in " << view->width() << "x" << view->height();
        const struct MachinePosition before = GetMachinePosition();
        QTest::mouseClick(view, Qt::RightButton, Qt::ControlModifier, at);
        const std::string said = form.LastPopup().trimmed().toStdString();
        EXPECT_EQ(said.rfind("\"" + std::string(c.command) + "\" did not move: the head would go to X ", 0),
                  0u)
            << said;
        EXPECT_NE(said.find(c.limit), std::string::npos) << said;
        // Said once on the console.
        if (TtyConsole* console = form.Console()) {
            console->DrainAll();
            const std::string text(console->Buffer().Text());
            const size_t first = text.find(said);
            EXPECT_NE(first, std::string::npos);
            EXPECT_EQ(text.find(said, first + 1), std::string::npos) << "the refusal stands twice";
        }
        Pump(300);
        EXPECT_TRUE(SimIdle());
        EXPECT_EQ(GetMachinePosition().x, before.x);
        EXPECT_EQ(GetMachinePosition().y, before.y);
        EXPECT_EQ(GetMachineReadyState(), 16) << "no limit switch closed";
        EXPECT_FALSE(IsEmStop());
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(RegistrationRun, ExecuteAfrWithItsFinePassPutsTheHolesOnTheBoard) {
    TFormCNC form;
    Prepare(form, true);
    const std::vector<ProjectHole> holes = CollectProjectHoles(0);
    double cx = 0, cy = 0;
    ASSERT_NO_FATAL_FAILURE(LayBoardTurnedUnderTheCamera(form, holes, cx, cy));
    // "Execute AFR", answered Yes to the fine pass; its repeat when below 50 %.
    ASSERT_NO_FATAL_FAILURE(ExecuteAfr(form, cx, cy));
    EXPECT_FALSE(form.LastPopup().contains("Failed")) << form.LastPopup().toStdString();
    EXPECT_LT(WorstHoleError(holes), 0.05 * kMm) << form.LastPopup().toStdString();
    // The turn, from the two holes farthest apart.
    const std::vector<ProjectHole> now = CollectProjectHoles(0);
    ASSERT_EQ(now.size(), holes.size());
    const auto [a, b] = FarthestPair(holes);
    double ax = 0, ay = 0, bx = 0, by = 0;
    PoseBoardPoint(pose_, holes[a].x, holes[a].y, &ax, &ay);
    PoseBoardPoint(pose_, holes[b].x, holes[b].y, &bx, &by);
    const double turn = std::atan2(now[b].y - now[a].y, now[b].x - now[a].x) - std::atan2(by - ay, bx - ax);
    EXPECT_LT(std::abs(turn) * 180 / M_PI, 0.05);

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

// While "Execute AFR" scans, every control of the window is clicked once (see RunControlSweep.h):
// each acts without touching the scan or is grey saying why, and the holes still come onto the
// board.
TEST_F(RegistrationRun, EveryControlDuringExecuteAfrActsOrSaysWhyItIsGrey) {
    TFormCNC form;
    Prepare(form, true);
    const std::vector<ProjectHole> holes = CollectProjectHoles(0);
    double cx = 0, cy = 0;
    ASSERT_NO_FATAL_FAILURE(LayBoardTurnedUnderTheCamera(form, holes, cx, cy));
    // The scan holds the machine at each hole it finds and lets it go again: its own progress.
    const auto probe = [&] {
        return run_sweep::MachineProbe(form, false) + ", scanning " + std::to_string(IsAfrBusy()) +
               ", camera " + std::to_string(VideoWindow != nullptr);
    };
    using run_sweep::Expect;
    run_sweep::Sweeper sweep(form, probe,
                             run_sweep::WithStopControls({{"TntSpeedButtonCNCMachine", Expect::Grey}}));
    ActOnceWhen scanning([this] { return IsAfrBusy() && !SimIdle(); }, [&] { sweep.SweepAll(); });
    ASSERT_NO_FATAL_FAILURE(ExecuteAfr(form, cx, cy));
    ASSERT_TRUE(scanning.Done());
    EXPECT_GT(sweep.Clicked(), 20);
    EXPECT_FALSE(form.LastPopup().contains("Failed")) << form.LastPopup().toStdString();
    EXPECT_LT(WorstHoleError(holes), 0.05 * kMm) << form.LastPopup().toStdString();
    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
    EXPECT_SWEPT_CLEAN(sweep);
}

// While "Execute AFR" runs (its swept scan, its result shown, its fine pass), the Objects panel's
// ticks of the drill layer and of the top side's root are switched, by a click on the tick box or
// by Space on the row made current by a click: each shows or hides the layers on the desk. The run
// registers by the holes it took at its start, and the board on the simulated desk keeps its
// holes: every one ends under the project's hole, and the fine pass's result is shown. On a board
// laid turned, and on one the simulator draws where the project lies (its picture follows the
// project, not the ticks made during the run).
class LayerTickDuringAfr : public RegistrationRun, public testing::WithParamInterface<bool> {};

TEST_P(LayerTickDuringAfr, ChangesOnlyWhatTheDeskShows) {
    const bool turned = GetParam();
    TFormCNC form;
    Prepare(form, true);
    const std::vector<ProjectHole> holes = CollectProjectHoles(0);
    double cx = 0, cy = 0;
    if (turned)
        ASSERT_NO_FATAL_FAILURE(LayBoardTurnedUnderTheCamera(form, holes, cx, cy));
    else
        ASSERT_NO_FATAL_FAILURE(BoardWhereTheProjectLies(form, holes, cx, cy));
    const std::vector<ProjectHole> board = SimBoardPictureHoles();
    ASSERT_EQ(board.size(), holes.size()) << "the board on the desk shows the project's holes";
    auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
    ProjectObject* drill = nullptr;
    QTreeWidgetItem* drillRow = ObjectRow(tree, "Demo.DRL", &drill);
    ASSERT_TRUE(drillRow != nullptr && drill != nullptr);
    ProjectObject* copper = nullptr;
    QTreeWidgetItem* copperRow = ObjectRow(tree, "Demo.GTL", &copper);
    ASSERT_TRUE(copperRow != nullptr);
    QTreeWidgetItem* topRoot = tree->topLevelItem(0);
    ASSERT_EQ(topRoot->text(0), QStringLiteral("Top Layer"));

    enum class Moment { Scan, ResultShown, FinePass };
    // A root's tick, mixed or clear, ticks its layers (the stencil layers aside) and a ticked one
    // clears them; the root then shows its layers' mix.
    const struct Step {
        Moment moment;
        QTreeWidgetItem* row;
        bool space;      // Space on the current row, else a click on its tick box
        bool drillShown; // after the step
    } steps[] = {
        {Moment::Scan, drillRow, false, false},   {Moment::Scan, topRoot, true, true},
        {Moment::Scan, topRoot, false, false},    {Moment::ResultShown, copperRow, true, false},
        {Moment::FinePass, drillRow, true, true}, {Moment::FinePass, topRoot, false, true},
    };
    const auto mainResultShown = [&] {
        return form.LastPopup().startsWith(QStringLiteral("Auto Fiducial Registration ("));
    };
    const auto at = [&](Moment m) {
        switch (m) {
        case Moment::Scan:
            // Moving or held at a hole it found: a scan that matches early is short, and its
            // moves are bursts a poll can miss.
            return IsAfrBusy() && !mainResultShown();
        case Moment::ResultShown:
            return mainResultShown();
        case Moment::FinePass:
            // Moving or resting at a hole to centre on it: its moves between holes are short
            // bursts that a loaded machine's event loop can miss.
            return IsAfrBusy() && mainResultShown();
        }
        return false;
    };
    // Each step once the camera went on 0.1 in from where the last one acted.
    size_t next = 0;
    struct MachinePosition last {};
    const auto movedOn = [&] {
        const struct MachinePosition p = GetMachinePosition();
        return next == 0 || std::hypot((p.x - last.x) / ResolutionX(), (p.y - last.y) / ResolutionY()) > 0.1;
    };
    std::vector<std::string> shownAfter;
    std::function<void()> arm;
    std::unique_ptr<ActOnceWhen> watch;
    arm = [&] {
        if (next == std::size(steps))
            return;
        const Step& step = steps[next];
        watch = std::make_unique<ActOnceWhen>(
            [&, step] { return at(step.moment) && movedOn(); },
            [&, step] {
                tree->scrollToItem(step.row);
                if (step.space)
                    SpaceOnRow(tree, step.row);
                else
                    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, TickBoxOf(tree, step.row));
                shownAfter.push_back(std::to_string(drill->visible != 0) +
                                     (drillRow->checkState(0) == Qt::Checked ? " ticked" : " unticked"));
                last = GetMachinePosition();
                ++next;
                // Armed anew outside this watch's own call.
                QTimer::singleShot(0, &form, [&] { arm(); });
            });
    };
    arm();
    ASSERT_NO_FATAL_FAILURE(ExecuteAfr(form, cx, cy));
    EXPECT_EQ(next, std::size(steps)) << "the run ended before its last tick";
    for (size_t i = 0; i < shownAfter.size(); ++i)
        EXPECT_EQ(shownAfter[i], steps[i].drillShown ? "1 ticked" : "0 unticked") << "tick " << i;
    EXPECT_TRUE(form.LastPopup().startsWith(QStringLiteral("Fine Auto Fiducial Registration (")))
        << form.LastPopup().toStdString();
    // The board's own holes, each under the project's hole it was drawn from.
    EXPECT_LT(WorstHoleError(board), 0.05 * kMm) << form.LastPopup().toStdString();
    EXPECT_FALSE(IsEmStop());
    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

INSTANTIATE_TEST_SUITE_P(RegistrationRun, LayerTickDuringAfr, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BoardLaidTurned" : "BoardWhereTheProjectLies");
                         });

// An emergency stop while "Execute AFR" scans is the operator's stop, not a registration that
// failed: the console and the status bar say so.
TEST_F(RegistrationRun, AnEmergencyStopDuringExecuteAfrIsNamedNotAFailure) {
    TFormCNC form;
    Prepare(form, true);
    ProjectHole hole;
    ASSERT_NO_FATAL_FAILURE(CameraBesideTheFirstHole(form, hole));
    ClickOnceWhen stop(Find<QAbstractButton>(form, "TntSpeedButtonEmStop"),
                       [this] { return IsAfrBusy() && !SimIdle(); });
    RunDeskPopupItem(form, DeskClientPoint(form, hole.x, hole.y), "ExecuteAFR");
    const QString said = QStringLiteral("Auto Fiducial Registration stopped by EMERGENCY STOP");
    ASSERT_TRUE(PumpUntil(
        [&] {
            return stop.Clicked() && !IsAfrBusy() && form.LastPopup().contains("Auto Fiducial Registration");
        },
        120000))
        << form.LastPopup().toStdString();
    ASSERT_TRUE(IsEmStop());
    EXPECT_EQ(form.LastPopup(), said);
    EXPECT_EQ(form.StatusPanelText(7), said);
    form.Console()->DrainAll();
    const std::string_view console = form.Console()->Buffer().Text();
    EXPECT_NE(console.find(said.toStdString()), std::string_view::npos);
    EXPECT_EQ(console.find("Failed"), std::string_view::npos);

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(RegistrationRun, StopEndsAnAssistedScan) {
    TFormCNC form;
    Prepare(form, true);
    ProjectHole hole;
    ASSERT_NO_FATAL_FAILURE(CameraBesideTheFirstHole(form, hole));
    RunDeskPopupItem(form, DeskClientPoint(form, hole.x, hole.y), "AssistedAFR");
    ASSERT_TRUE(PumpUntil([] { return IsAreaScanRunning() || IsAfrActive(); }));
    // A second "Assisted AFR" while it scans stops the camera automation.
    RunDeskPopupItem(form, DeskClientPoint(form, hole.x, hole.y), "AssistedAFR");
    ASSERT_TRUE(PumpUntil([] { return !IsAreaScanRunning() && !IsAfrBusy(); }));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

// The camera window's hole and registration commands reach the main window's registration: the
// detector's holes are labelled, Ctrl+H centres the camera on the hole beside it, Ctrl+T (service
// mode) starts an area scan that holds the window busy, and closing the window stops the scan and
// the detector.
TEST_F(RegistrationRun, CameraWindowCommandsReachTheRegistration) {
    RegistrationSettings() = HoleRegistrationSettings{};
    TFormCNC form;
    Prepare(form, true);
    // The usable hole sizes follow the field of view of the camera the window started.
    const HoleRegistrationSettings& limits = RegistrationSettings();
    EXPECT_NEAR(limits.fieldOfViewX, ActiveFrameWidth.load() * StepsPerPixelX / ResolutionX(), 1e-9);
    EXPECT_NEAR(limits.maxHoleDiameter, 0.95 * std::min(limits.fieldOfViewX, limits.fieldOfViewY), 1e-9);
    const std::vector<ProjectHole> holes = CollectProjectHoles(0);
    // The fiducial hole at (20, 27) mm, clear of the copper.
    const auto fiducial = std::find_if(holes.begin(), holes.end(), [](const ProjectHole& h) {
        return std::hypot(h.x - 20 * kMm, h.y - 27 * kMm) < 1e-4 && std::abs(h.diameter - 1.5 * kMm) < 1e-4;
    });
    ASSERT_NE(fiducial, holes.end());
    const double fx = fiducial->x, fy = fiducial->y;
    ASSERT_TRUE(CameraTo(fx + 0.4 * kMm, fy - 0.3 * kMm));
    CameraProcedureHooks& camera = CameraProcedures();
    EXPECT_FALSE(camera.holeDetectorEnabled());
    HoleLabels labels;
    EXPECT_FALSE(camera.detectedHoles(&labels)) << "no labels without the detector";

    ToggleAutoHoleDetector();
    ASSERT_TRUE(camera.holeDetectorEnabled());
    const auto labelled = [&] {
        if (!camera.detectedHoles(&labels))
            return false;
        return std::any_of(labels.holes.begin(), labels.holes.end(), [&](const HoleLabelSource& h) {
            return std::hypot(h.x - fx, h.machineY - fy) < 0.05 * kMm &&
                   std::abs(2 * h.radius - 1.5 * kMm) < 0.05 * kMm;
        });
    };
    ASSERT_TRUE(PumpUntil(labelled));
    EXPECT_NEAR(labels.centreX, fx + 0.4 * kMm, 1e-3);
    EXPECT_NEAR(labels.centreY, fy - 0.3 * kMm, 1e-3);
    EXPECT_GT(labels.halfWidth, 0.0);
    EXPECT_GT(labels.pixelsPerInchX, 0.0);
    ASSERT_TRUE(camera.hasCentredHole());

    TFormVideo* video = VideoWindow;
    ASSERT_NE(video, nullptr);
    QTest::keyClick(video, Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    const struct MachinePosition p = GetMachinePosition();
    EXPECT_NEAR((p.x + CameraOffsetStepsX) / ResolutionX(), fx, 0.03 * kMm);
    EXPECT_NEAR((p.y + CameraOffsetStepsY) / ResolutionY(), fy, 0.03 * kMm);

    // The area scan runs inside the command's handler: the close comes from a timer while it runs.
    const bool service = CurrentSettings.ServiceMode;
    CurrentSettings.ServiceMode = true;
    bool sawBusy = false;
    QTimer closer;
    closer.setInterval(100);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!sawBusy && CameraProcedures().registrationBusy() && IsAreaScanRunning()) {
            sawBusy = true;
            CloseVideoWindow();
        }
    });
    closer.start();
    QTest::keyClick(video, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return sawBusy && !IsAfrBusy() && !IsAreaScanRunning(); }));
    closer.stop();
    CurrentSettings.ServiceMode = service;
    EXPECT_FALSE(IsHoleDetectorEnabled());
    EXPECT_FALSE(IsAfrActive());
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(RegistrationRun, WithoutObjectsTheProgramFollowsTheTurnedBoard) {
    TFormCNC form;
    Prepare(form, false);
    ASSERT_EQ(CountProjectObjects(), 0);
    // Two program points as fiducials; the board under a pose about the first.
    const double f1x = 1.0, f1y = 1.0, f2x = 2.5, f2y = 1.6;
    pose_ = {1.5 * kMm, -0.7 * kMm, 1.1, f1x, f1y};
    form.SetFiducialRegistrationMode(true);
    form.ShowZoomPercent(2000, true);
    double rx = 0, ry = 0;
    PoseBoardPoint(pose_, f1x, f1y, &rx, &ry);
    ASSERT_TRUE(CameraTo(rx, ry));
    form.TntPopupMenuCNC2Popup(DeskClientPoint(form, f1x, f1y));
    form.MoveToCameraPosition1Click();
    // The second point is picked where the shift put it.
    const double sx = rx - f1x, sy = ry - f1y;
    PoseBoardPoint(pose_, f2x, f2y, &rx, &ry);
    ASSERT_TRUE(CameraTo(rx, ry));
    form.TntPopupMenuCNC2Popup(DeskClientPoint(form, f2x + sx, f2y + sy));
    form.RotateToCameraPositionFudicalPoint21Click();
    EXPECT_EQ(MainRegistration().alignment.flags, 3);
    // Every program point lands on the board's point, as the run places it.
    ASSERT_TRUE(GetProgramRunHooks().placement);
    const GcodePlacement p = GetProgramRunHooks().placement();
    ASSERT_TRUE(p.enabled);
    for (const auto& [x, y] : {std::pair{f1x, f1y}, {f2x, f2y}, {0.5, 2.0}, {3.0, 0.4}}) {
        double ex = 0, ey = 0;
        PoseBoardPoint(pose_, x, y, &ex, &ey);
        const double px = p.c * (x - p.ox) + p.s * (y - p.oy) + p.tx;
        const double py = p.c * (y - p.oy) - p.s * (x - p.ox) + p.ty;
        EXPECT_NEAR(px, ex, 3 * PixelInch() + 0.0005) << x << "," << y;
        EXPECT_NEAR(py, ey, 3 * PixelInch() + 0.0005) << x << "," << y;
    }
    // The start of the demo milling program and a move to a board point, run from the editor: the
    // tool ends over the turned board's point.
    std::ifstream in(VK_SOURCE_DIR "/data/demo/Demo-isolation.nc");
    std::string program, line;
    for (int n = 0; n < 200 && std::getline(in, line); ++n)
        program += line + "\n";
    ASSERT_FALSE(program.empty());
    program += "G0 Z2.000\nG0 X30.000 Y20.000\nM5\nM30\n";
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoG"));
    ASSERT_NE(memo, nullptr);
    memo->setPlainText(QString::fromStdString(program));
    QTextCursor caret = memo->textCursor();
    caret.setPosition(0);
    memo->setTextCursor(caret);
    form.TntPopupMenuMemoGPopup();
    auto* runFrom = form.findChild<QAction*>(QStringLiteral("RunfromLine1"));
    ASSERT_NE(runFrom, nullptr);
    ASSERT_TRUE(runFrom->isEnabled());
    runFrom->trigger();
    ASSERT_TRUE(PumpUntil([] { return RunFlags().finished.load(); }));
    ASSERT_TRUE(PumpUntil([&] {
        const sim::SimSnapshot s = machine_.controller->Snapshot();
        return !s.moving && s.queuedItems == 0;
    }));
    PoseBoardPoint(pose_, 30 * kMm, 20 * kMm, &rx, &ry);
    const sim::SimSnapshot end = machine_.controller->Snapshot();
    EXPECT_NEAR(end.x / ResolutionX(), rx, 3 * PixelInch() + 0.0005);
    EXPECT_NEAR(end.y / ResolutionY(), ry, 3 * PixelInch() + 0.0005);

    // "Reset coordinate system" from the popup drops it.
    RunDeskPopupItem(form, DeskClientPoint(form, f1x, f1y), "Resetcoordinatesystem1");
    EXPECT_EQ(MainRegistration().alignment.flags, 0);

    form.SetMachineMode(false, true);
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
