// The desk view's popup in machine mode: the fiducial registration on two points, the thumbtacks,
// the automatic registration, the four-point desk calibration and the machine commands (servos,
// soft limits, focus, calibrations), with the item states computed as the popup opens; the speed
// menu; and the registration's drawings over the desk (thumbtacks, guide circle, seen holes).
#include "forms/TFormFilterPNP.h"
#include "forms/TFormSquareFix.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "pnp/MountStates.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/NumericHelpers.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/MachineStatus.h"
#include "machine/link/NozzleChanger.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/Registration.h"
#include "mainwindow/RegistrationOverlay.h"
#include "mainwindow/TFormMarkers.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "project/Markers.h"
#include "project/PointTransform.h"
#include "project/ProjectFacade.h"
#include "vision/AfrWorker.h"
#include "vision/AutoFocus.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraSlots.h"
#include "vision/FootprintOverlay.h"
#include "vision/HoleDetectorWorker.h"

#include "ui_TFormCNC.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace {

// The result is read as UTF-8, which is why the degree signs in the texts passed here are written
// as two bytes.
QString Tr(const char* id, const char* text) {
    return QString::fromStdString(TranslateText(id, text));
}

// The answer goes to ShiftBoard and RotateBoard when the registration moves the board. An empty
// project gives false.
bool AnyObjectSelected() {
    for (const ProjectObject* o : ProjectObjectList)
        if (o->selected)
            return true;
    return false;
}

// The projection handed to the overlay drawing functions. Adding a half and taking the floor
// rounds halves upwards on both sides of zero: -2.5 becomes -2, where lround would give -3.
ScreenPoint DeskToViewRounded(double x, double y) {
    const ViewPoint v = DeskToView(LiveViewState, x, y);
    return {static_cast<int32_t>(std::floor(v.x + 0.5)), static_cast<int32_t>(std::floor(v.y + 0.5))};
}

// An object may have no document, and a document may have no drill data, so both are tested before
// the object counts.
bool ProjectHasDrillHoles() {
    for (ProjectObject* o : ProjectObjectList)
        if (o->visible && o->document && o->document->Drill() != nullptr)
            return true;
    return false;
}

} // namespace

// Builds the popup and the speed menu and connects their commands. The object names given here are
// the keys by which TntPopupMenuCNC2Popup later finds the entries, so a name must be changed in
// both places. Call it once: a second call would double the connections and wrap the desk's
// drawLayers again, drawing the overlays twice.
void TFormCNC::BuildDeskPopup() {
    auto* m = new QMenu(this);
    m->setObjectName(QStringLiteral("TntPopupMenuCNC2"));
    TntPopupMenuCNC2 = m;
    // Returns the action so that the caller can make it checkable or give it a key. The window is
    // the connection's context, so a lambda handler is dropped together with the window.
    const auto item = [this](QMenu* menu, const char* name, const QString& text, auto handler) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // The name goes to the submenu's action as well as to the menu, because the popup's states are
    // applied by searching for QAction objects; without it "Special1" would not be found.
    const auto sub = [](QMenu* menu, const char* name, const QString& title) {
        QMenu* s = menu->addMenu(title);
        s->setObjectName(QString::fromLatin1(name));
        s->menuAction()->setObjectName(QString::fromLatin1(name));
        return s;
    };

    item(m, "MoveToCameraPosition1", QStringLiteral("Move To Camera Position (Fiducial Point 1)"),
         &TFormCNC::MoveToCameraPosition1Click);
    item(m, "RotateToCameraPositionFudicalPoint21",
         QStringLiteral("Rotate To Camera Position (Fiducial Point 2)"),
         &TFormCNC::RotateToCameraPositionFudicalPoint21Click);
    item(m, "Showpossiblefiducialpoint2positions1",
         QStringLiteral("Show Possible Fiducial point 2 positions"),
         &TFormCNC::Showpossiblefiducialpoint2positions1Click);
    // The new mode is derived from registrationMode_ and not from the entry's check mark, which is
    // rewritten as the popup opens. The registration button uses the same expression, so both stay
    // in step.
    item(m, "FiducialRegistrationMode1", QStringLiteral("Fiducial Registration Mode"), [this] {
        SetFiducialRegistrationMode(!registrationMode_);
    })->setCheckable(true);
    QMenu* afr = sub(m, "AutomaticFiducialRegistration1", QStringLiteral("Automatic Fiducial Registration"));
    item(afr, "ExecuteAFR", QStringLiteral("Execute AFR"), [this] { AfrMenuCommand(2, 0); });
    item(afr, "AssistedAFR", QStringLiteral("Assisted AFR"), &TFormCNC::AssistedAFRClick)->setCheckable(true);
    QMenu* fine = sub(afr, "ExecuteFineAFR", QStringLiteral("Fine AFR"));
    // The fine passes share command 3 and differ in the parameter, 0 to 3; the plain pass is
    // command 2 and the assisted one command 1.
    item(fine, "ExecuteFineAFR_Low", QStringLiteral("Fast"), [this] { AfrMenuCommand(3, 0); });
    item(fine, "ExecuteFineAFR_Normal", QStringLiteral("Normal"), [this] { AfrMenuCommand(3, 1); });
    item(fine, "ExecuteFineAFR_High", QStringLiteral("Precision"), [this] { AfrMenuCommand(3, 2); });
    item(fine, "ExecuteFineAFR_All", QStringLiteral("All Holes"), [this] { AfrMenuCommand(3, 3); });
    item(afr, "AutoHoleDetector2", QStringLiteral("Auto Hole Detector"), [] {
        if (VideoWindow != nullptr)
            ToggleAutoHoleDetector();
    });
    item(m, "Resetcoordinatesystem1", QStringLiteral("Reset coordinate system"),
         &TFormCNC::Resetcoordinatesystem1Click);
    m->addSeparator();
    QMenu* tacks = sub(m, "RegistrationpinsThumbtacks2", QStringLiteral("Registration pins && Thumbtacks"));
    item(tacks, "addthumbtackcameraposition1", QStringLiteral("Add Thumbtack (camera position)"),
         &TFormCNC::addthumbtackcameraposition1Click);
    item(tacks, "AddTumbtackspindleposition1", QStringLiteral("Add Thumbtack (spindle position)"),
         &TFormCNC::AddTumbtackspindleposition1Click);
    item(tacks, "AddTumbtackmouseposition1", QStringLiteral("Add Thumbtack (mouse position)"),
         &TFormCNC::AddTumbtackmouseposition1Click);
    item(tacks, "Edittacks1", QStringLiteral("Edit Registration pins && Thumbtacks"),
         &TFormCNC::Edittacks1Click);
    m->addSeparator();
    // This entry sets the pin at the point where the popup opened. The same key is also bound
    // window-wide in ConnectDeskCommands, where it goes through SetFirstPinByKey and takes the
    // mouse position instead.
    item(m, "Set1stPin1", Tr("[S625]", "Set 1st Pin"), [this] {
        SetFirstPinAtPopupPoint();
    })->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    item(m, "Reset1stPin1", Tr("[S632]", "Reset 1st Pin"), [] {
        if (TheFootprintOverlay)
            TheFootprintOverlay->ClearFirstPin();
    });
    item(m, "GotoCameraFocusPosition1", QStringLiteral("Go to focus position (Z) of the camera"),
         &TFormCNC::GotoCameraFocusPosition1Click);
    item(m, "HomeZandAutoFocus1", QStringLiteral("'Home Z' and 'Auto Focus'"),
         &TFormCNC::HomeZandAutoFocus1Click);
    item(m, "CalibrateCameraAngle1", QStringLiteral("Camera Angle Correction"), [this] {
        ShowCameraSettingsForm();
        UpdateControlStates(false);
    });
    item(m, "AutoNozzleHoldersCheck1", QStringLiteral("Auto Nozzle Holders Check"), [this] {
        autoHolderCheck_ = !autoHolderCheck_;
    })->setCheckable(true);
    item(m, "MenuItemVideoMode", QStringLiteral("Camera"), [this] {
        TntSpeedButtonVideoModeClick();
    })->setCheckable(true);
    m->addSeparator();
    // The direction of the switch comes from the machine's status at the click, not from the check
    // mark, which dates from the popup's opening.
    item(m, "DisableServoX1", QStringLiteral("Servo X"), [] {
        if (ReadMachineStatus().servoX)
            DisableServoX();
        else
            EnableServoX();
    })->setCheckable(true);
    item(m, "DisableServoY1", QStringLiteral("Servo Y"), [] {
        if (ReadMachineStatus().servoY)
            DisableServoY();
        else
            EnableServoY();
    })->setCheckable(true);
    QMenu* special = sub(m, "Special1", QStringLiteral("Special"));
    item(special, "DisableSoftwareLimits2", QStringLiteral("Disable Software Limits"),
         &TFormCNC::DisableSoftwareLimits2Click)
        ->setCheckable(true);
    item(special, "SquarenessCalibration2", QStringLiteral("SquarenessCalibration"),
         [this] { ShowSquarenessCalibration(this); });
    QMenu* four = sub(special, "P1", QStringLiteral("4 points calinration"));
    item(four, "Add4PointsCalibration1", QStringLiteral("Add Point"), &TFormCNC::Add4PointsCalibration1Click);
    item(four, "Clear4PointsCalibration1", QStringLiteral("Clear"), [] { Clear4PointsCalibration(); });
    // The caption keeps its %i here; TntPopupMenuCNC2Popup fills in the present turn at each
    // opening.
    item(m, "RotateScreenCCW901", Tr("[S624]", "Rotate Screen CCW 90\xC2\xB0 [%i\xC2\xB0]"),
         [] { PostMainFormMessage(UM_MAIN_COMMAND, 38, 0); });
    m->addSeparator();
    // RefreshUndoItems renews the other menus' undo entries but not this pair, whose captions are
    // set in TntPopupMenuCNC2Popup.
    item(m, "Undo3", QStringLiteral("Undo"), [this] {
        ui->BoardView->Editor().undo.Undo();
        RefreshUndoItems();
    });
    item(m, "Redo3", QStringLiteral("Redo"), [this] {
        ui->BoardView->Editor().undo.Redo();
        RefreshUndoItems();
    });

    ui->BoardView->chaseClick = [this](const DeskPoint& at) { return ChaseToDeskPoint(at); };
    // One chase mode at a time; the menu items press the buttons.
    const std::pair<QAbstractButton*, QAction*> chase[] = {
        {ui->TntSpeedButtonChaseMouse, ui->ChasemouseSpindlemode1},
        {ui->TntSpeedButtonChaseCamera, ui->ChasemouseCameramode1}};
    // Index 1 - i is the other button. Unchecking it fires its own toggled signal with false,
    // which the test ignores, so the two handlers do not chase each other. Both buttons may be
    // off.
    for (int i = 0; i < 2; ++i) {
        QAbstractButton* other = chase[1 - i].first;
        connect(chase[i].first, &QAbstractButton::toggled, this, [other](bool on) {
            if (on)
                other->setChecked(false);
        });
        connect(chase[i].second, &QAction::triggered, chase[i].first, &QAbstractButton::setChecked);
    }
    // A right click with Ctrl held while a chase button is down opens no popup. Otherwise the
    // states are computed before the menu is shown, since the same call stores the point that the
    // entries' handlers use.
    connect(ui->BoardView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const bool chase =
            (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) &&
            (ui->TntSpeedButtonChaseCamera->isChecked() || ui->TntSpeedButtonChaseMouse->isChecked());
        if (machineMode_ && !IsProgramRunning() && !chase) {
            TntPopupMenuCNC2Popup(at);
            TntPopupMenuCNC2->popup(ui->BoardView->mapToGlobal(at));
        }
    });
    // The objects menu's two thumbtack items.
    connect(ui->EditRegistrationpinsThumbtacks1, &QAction::triggered, this, &TFormCNC::Edittacks1Click);
    // The objects menu stores no desk point of its own, so its corner on the screen serves as the
    // click. TntPopupMenuCNC2Popup is called to store that point for the thumbtack handler; the
    // machine popup itself is not shown.
    connect(ui->AddThumbtack1, &QAction::triggered, this, [this] {
        const QPoint at = ui->BoardView->mapFromGlobal(TntPopupMenuObjects->pos());
        TntPopupMenuCNC2Popup(at);
        AddTumbtackmouseposition1Click();
    });

    connect(ui->TntSpeedButtonFiducialRegistration, &QAbstractButton::clicked, this,
            [this] { SetFiducialRegistrationMode(!registrationMode_); });
    connect(ui->ResetAllComponentsState1, &QAction::triggered, this, [this] {
        if (ShowMachineMessageBox(
                this, Tr("[S630]", "Are you sure you want to clear all mounted/disabled components data?"),
                QStringLiteral("VkPNP -> Warning!"), 36, 0) != MachineBoxYes)
            return;
        // Reached after a Yes; other answers leave the mount states alone. The filter form may not
        // exist yet, hence the test below.
        ClearAllMountStates();
        if (FormFilterPNP != nullptr)
            FormFilterPNP->RefreshStates();
    });

    // The machine speed menu.
    TntPopupMenuMachineSpeed = new QMenu(this);
    TntPopupMenuMachineSpeed->setObjectName(QStringLiteral("TntPopupMenuMachineSpeed"));
    const char* const speeds[] = {"Slow Speed", "Normal Speed", "Fast Speed"};
    const char* const speedNames[] = {"SlowSpeed1", "NormalSpeed1", "FastSpeed1"};
    for (int i = 0; i < 3; ++i)
        item(TntPopupMenuMachineSpeed, speedNames[i], QString::fromLatin1(speeds[i]), [this, i] {
            SetMachineSpeed(i + 1);
        })->setCheckable(true);
    // The marks are taken from the speed in force as the menu opens. Clicking a checkable entry
    // flips its mark even when SetMachineSpeed ignores the click, and this puts it right.
    connect(TntPopupMenuMachineSpeed, &QMenu::aboutToShow, this, [this] {
        const QList<QAction*> items = TntPopupMenuMachineSpeed->actions();
        // An entry's position is its speed mode minus one, so a separator or another entry placed
        // among the three would shift the marks.
        for (int i = 0; i < items.size(); ++i)
            items[i]->setChecked(GetSpeedMode() == i + 1);
    });

    // Thumbtacks are shown unless the user hides them; the marker list redraws through the desk.
    ui->Showthumbtags1->setChecked(true);
    connect(ui->Showthumbtags1, &QAction::toggled, this, [this] { ui->BoardView->InvalidateDesk(); });
    // The marks are painted as part of the desk, so there is no separate erasing: a changed list
    // just asks for a new desk picture.
    Markers().eraseOverlay = nullptr;
    Markers().drawOverlay = [this] { ui->BoardView->InvalidateDesk(); };
    // The previous drawLayers is copied into the capture before the member is overwritten. It runs
    // first, which puts the registration's drawings on top of the layers drawn before.
    ui->BoardView->drawLayers = [this, layers = ui->BoardView->drawLayers] {
        if (layers)
            layers();
        DrawRegistrationOverlays();
    };
}

// False means that no chase applies and the click is free for other uses; true means that it was
// dealt with, even if the machine was refused the move. A paused program does not rule out a
// chase, while a running one does.
bool TFormCNC::ChaseToDeskPoint(const DeskPoint& at) {
    const bool camera = ui->TntSpeedButtonChaseCamera->isChecked();
    if (!machineMode_ || IsAfrActive() || (IsProgramRunning() && !IsPaused()) ||
        !(camera || ui->TntSpeedButtonChaseMouse->isChecked()))
        return false;
    // The click is the operator's: one that cannot move the machine says why instead of vanishing.
    const std::string command = camera ? "Chase camera" : "Chase mouse";
    if (IsMachineOperationActive()) {
        RefuseMachineCommand("\"" + command + "\" did not move: the machine is busy: wait until it stands");
        return true;
    }
    const double resX = ResolutionX(), resY = ResolutionY();
    // For the camera the target is the spindle position that puts the camera over the point, so
    // its offset is taken off. The raw Y runs against the machine's Y, hence the opposite sign
    // there: on a desk 10 inches high, raw 4 is machine Y 6; a camera offset of 2 makes it raw 6,
    // spindle at 4, camera at 6.
    const double x = camera ? at.x - CameraOffsetStepsX / resX : at.x;
    const double yRaw = camera ? at.yRaw + CameraOffsetStepsY / resY : at.yRaw;
    const int32_t tx = InchToStepsX(x), ty = LiveViewState.DeskHeightSteps - InchToStepsY(yRaw);
    // A move that is not confirmed still counts as handled, and the motion in progress has not
    // been stopped at this point.
    if (!ConfirmDeskMove(command.c_str(), tx, ty))
        return true;
    // Stop, wait, then poll: the position read next has to be that of a standing machine, because
    // its Z and A go into the move as the values to keep.
    StopMotion();
    WaitMachineIdle();
    PollMachineStatus();
    // To the point itself: a relative move from a position read while the last move settles
    // would stop short.
    const struct MachinePosition p = ::GetMachinePosition();
    // Nothing is sent when the spindle already stands on the target.
    if ((tx != p.x || ty != p.y) && !MoveToAndWait(tx, ty, p.z, p.a, MachineMaximumRate())) {
        // A failed call alone is no reason for a message: the position is read again, and if the
        // target was reached after all the operator is told nothing. Otherwise the cause is named
        // in the order emergency stop, limit switch, move not taken.
        const struct MachinePosition q = ::GetMachinePosition();
        if (q.x != tx || q.y != ty)
            RefuseMachineCommand("\"" + command + "\" stopped short of the point: " +
                                 (IsEmStop() ? std::string("the machine is in emergency stop")
                                  : !PnpRun.LimitSwitch.empty()
                                      ? "the limit switch " + PnpRun.LimitSwitch + " is met"
                                      : "the machine did not take the move"));
    }
    UpdateControlStates(false);
    return true;
}

// Runs at the end of the desk's drawLayers and draws on DrawCanvas, so it does nothing when there
// is no canvas to draw on.
void TFormCNC::DrawRegistrationOverlays() {
    if (DrawCanvas == nullptr)
        return;
    if (ui->Showthumbtags1->isChecked())
        XorThumbtacks(*DrawCanvas, Markers().Items(), &DeskToViewRounded);
    const FiducialState& f = MainRegistration().fiducial;
    // Wanted is the request, shown is what the present state permits. Since this is worked out at
    // each drawing, the guide disappears once the registration leaves state 1 or the mode ends,
    // even if nobody withdrew the request.
    guideLineShown_ = guideLineWanted_ && machineMode_ && registrationMode_ && f.state == 1;
    if (guideLineShown_)
        XorFiducialGuideLine(*DrawCanvas, f.point1X, f.point1Y, guideX_, guideY_, &DeskToViewRounded);
    if (machineMode_ && IsAfrActive()) {
        // Held until the marks are drawn, so that code taking the same mutex cannot change the
        // list in the middle of the loop.
        std::lock_guard lock(AfrHoles().mutex);
        DrawAfrHoleMarks(*DrawCanvas, AfrHoles().holes, &DeskToViewRounded);
    }
}

// Hands the side being worked on to the registration and returns true for the bottom. The popup
// and the two fiducial commands call it before they read the registration, since the side may have
// changed since the last use.
bool TFormCNC::TakeFiducialSide() {
    const bool bottom = workSide_ == 'B';
    MainRegistration().fiducial.TakeSide(bottom);
    return bottom;
}

// Repaints on a change of the flag alone. A new guide point with the flag already on would
// therefore not show; the caller has to switch the guide off first.
void TFormCNC::SetGuideLine(bool shown) {
    if (guideLineWanted_ != shown) {
        guideLineWanted_ = shown;
        ui->BoardView->InvalidateDesk();
    }
}

// Stores the point in client and desk coordinates and brings the entries up to date for it. It
// must run before the popup shows and before a handler that reads popupX_ and popupYRaw_;
// AddThumbtack1 and SetFirstPinByKey call it for that without showing the menu.
void TFormCNC::TntPopupMenuCNC2Popup(QPoint client) {
    popupClient_ = client;
    const RotationFrame r =
        MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
    const DeskPoint d =
        ClientToDesk(LiveViewState, Frame(), r, ViewPoint{double(client.x()), double(client.y())});
    popupX_ = d.x;
    popupYRaw_ = d.yRaw;
    TakeFiducialSide();

    const ControlInputs c = GatherControlInputs();
    const FiducialState& f = MainRegistration().fiducial;
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    // The raw Y is measured from the opposite edge of the desk; the camera's and the fiducial's Y
    // need the height minus it.
    const double mouseY = LiveViewState.DeskHeight - popupYRaw_;
    const struct MachinePosition p = GetMachinePosition();
    const int32_t camStepsX = p.x + CameraOffsetStepsX, camStepsY = p.y + CameraOffsetStepsY;

    DeskPopupInputs in;
    in.machineMode = machineMode_;
    in.busy = machineMode_ && (c.operation || c.busy || c.homing || c.programRunning || c.freeStyleRun ||
                               c.reelTypeRun || c.singleStepRun);
    in.cameraOn = VideoWindow != nullptr && ActiveCapture.load() != nullptr;
    in.objectsExist = c.objects > 0;
    in.registrationMode = registrationMode_;
    in.serviceMode = CurrentSettings.ServiceMode;
    in.fiducialState = f.state;
    // Compared in whole steps, the finest the machine can tell apart: at 1000 steps per inch a
    // popup at 2.0004 inches rounds to 2000 and matches a camera standing on step 2000.
    in.cameraAtPopupPoint =
        camStepsX == static_cast<int32_t>(std::floor(popupX_ * MachineResolutionX + 0.5)) &&
        camStepsY == static_cast<int32_t>(std::floor(mouseY * MachineResolutionY + 0.5));
    // One axis differing by more than 0.00001 inch is enough; the tolerance absorbs rounding in
    // the conversion from steps.
    in.cameraAwayFromPoint1 = std::abs(camX - f.point1X) > 0.00001 || std::abs(camY - f.point1Y) > 0.00001;
    in.drillHolesVisible = ProjectHasDrillHoles();
    in.passRunning = IsAfrBusy();
    in.areaScanRunning = IsAreaScanRunning();
    in.alignmentFlags = MainRegistration().alignment.flags;
    in.bottomCameraActive = IsBottomCameraActive();
    in.footprintShown = IsFootprintOverlayShown();
    in.popupToCameraInch = std::hypot(popupX_ - camX, mouseY - camY);
    const DeskPopupStates s = ComputeDeskPopupStates(in);
    // Kept in members because the control rules take the popup's states and the known focus height
    // as inputs. Both must be stored before the inputs are gathered again below.
    deskPopup_ = s;
    int32_t focusZ = 0;
    cameraFocusKnown_ = GetTopCameraFocusZ(&focusZ);

    // For entries that must exist: a name that BuildDeskPopup did not give stops a debug build
    // here. The search goes through the submenus too.
    const auto act = [this](const char* name) {
        QAction* a = TntPopupMenuCNC2->findChild<QAction*>(QString::fromLatin1(name));
        Q_ASSERT(a != nullptr);
        return a;
    };
    // Which entries take clicks now: the control states' rules, with the reasons of the grey ones.
    ControlStates states;
    // Gathered anew instead of reusing c, which was filled before this opening's popup states and
    // focus height were stored and would give the entries the state of the previous opening.
    ComputeMachinePopupStates(GatherControlInputs(), states);
    for (const auto& [name, setting] : states.items) {
        // The rules may name controls that are not in this popup; those are passed over.
        QAction* a = TntPopupMenuCNC2->findChild<QAction*>(QString::fromStdString(name));
        if (a == nullptr)
            continue;
        // An invalid QVariant removes the dynamic property, so a mark left from an earlier opening
        // does not outlast the state it belonged to.
        a->setProperty("vkGatedGrey", QVariant());
        // A rule that says nothing about enabling leaves the entry as it is.
        if (setting.enabled)
            a->setEnabled(*setting.enabled);
        if (setting.greyReason)
            ShowGreyReason(*a, QString::fromStdString(*setting.greyReason));
    }
    act("Special1")->setVisible(s.specialVisible);
    act("DisableSoftwareLimits2")->setVisible(s.specialVisible);
    act("DisableSoftwareLimits2")->setChecked(s.specialVisible && softLimitsOff_);
    act("SquarenessCalibration2")->setVisible(s.specialVisible);
    act("DisableServoX1")->setChecked(CurrentSettings.DisableServoX);
    act("DisableServoY1")->setChecked(CurrentSettings.DisableServoY);
    act("MoveToCameraPosition1")->setVisible(true);
    act("RotateToCameraPositionFudicalPoint21")->setVisible(true);
    act("Showpossiblefiducialpoint2positions1")->setVisible(false);
    act("Showpossiblefiducialpoint2positions1")->setEnabled(false);
    act("FiducialRegistrationMode1")->setVisible(true);
    act("FiducialRegistrationMode1")->setChecked(s.registrationModeChecked);
    act("MenuItemVideoMode")->setChecked(in.cameraOn);
    const UndoManager& undo = ui->BoardView->Editor().undo;
    act("Undo3")->setVisible(true);
    act("Undo3")->setText(QString::fromStdString(undo.UndoCaption()));
    act("Redo3")->setVisible(true);
    act("Redo3")->setText(QString::fromStdString(undo.RedoCaption()));
    act("Resetcoordinatesystem1")->setVisible(s.resetCoordinatesVisible);
    // The registration's commands are reached here while the registration mode is on.
    act("AutomaticFiducialRegistration1")->setVisible(registrationMode_);
    act("AssistedAFR")->setChecked(s.assistedChecked);
    // With the bottom camera active the mark is hidden but the flag is kept, so it shows again at
    // the first opening with the top camera.
    act("AutoNozzleHoldersCheck1")->setChecked(autoHolderCheck_ && !in.bottomCameraActive);
    act("Set1stPin1")->setText(Tr("[S625]", "Set 1st Pin"));
    act("Reset1stPin1")->setText(Tr("[S632]", "Reset 1st Pin"));
    // The translated text is itself the format string and is passed as UTF-8, as asprintf expects.
    // Mode 3 gives 270 degrees.
    act("RotateScreenCCW901")
        ->setText(
            QString::asprintf(Tr("[S624]", "Rotate Screen CCW 90\xC2\xB0 [%i\xC2\xB0]").toUtf8().constData(),
                              ScreenRotationMode * 90));
}

// Switches the mode in one place for the popup entry and the button. Asking for the mode already
// in force returns early, so the selection, the view and the camera area cache are left untouched.
void TFormCNC::SetFiducialRegistrationMode(bool on) {
    if (on == registrationMode_)
        return;
    registrationMode_ = on;
    if (on) {
        ResetCameraAreaCache();
        LiveViewState.ViewMode = 0x12010;
    } else {
        // Leaving the mode drops what belongs to it, the selection and the request for the guide,
        // so that neither comes back when the mode is next switched on.
        ui->BoardView->Editor().ClearObjectSelection(true);
        guideLineWanted_ = false;
        LiveViewState.ViewMode = 0x10000;
    }
    // The objects are refreshed after ViewMode has changed, since they are given the view state
    // that holds it.
    for (ProjectObject* o : ProjectObjectList)
        o->Refresh(&LiveViewState);
    UpdateControlStates(false);
    ui->BoardView->InvalidateDesk();
    // Closes the full camera view on entering as well as on leaving, so that the desk comes into
    // sight.
    if (cameraViewShown_)
        ShowCameraView(false);
}

// Works with the point stored when the popup opened, not with the mouse's present place. The
// registration computes the shift, and the board is touched when it reports one to make.
void TFormCNC::MoveToCameraPosition1Click() {
    TakeFiducialSide();
    MainRegistrationState& reg = MainRegistration();
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    const double mouseY = LiveViewState.DeskHeight - popupYRaw_;
    const FiducialShift shift =
        MoveToCameraPosition(reg.fiducial, camX, camY, popupX_, mouseY, CountProjectObjects() > 0,
                             MachineResolutionX, MachineResolutionY);
    if (shift.move) {
        BeginWaitCursor();
        // The undo step is pushed while the objects still stand at their old places; after
        // ShiftBoard it would come too late to bring them back.
        ui->BoardView->Editor().undo.Push(14);
        ShiftBoard(shift.dX, shift.dY, AnyObjectSelected(), machineMode_);
        ShowPopupMessage(
            13001, 2000,
            QString::asprintf(Tr("[S551]", "All objects are moved (dX%.4f, dY%.4f)!").toUtf8().constData(),
                              shift.dX, shift.dY));
        SetKeepMachineInView(true);
        AutoSaveProject("VkPNP");
        ui->BoardView->InvalidateDesk();
        EndWaitCursor();
    }
    // Outside the test above: the guide goes away even when no shift was made.
    SetGuideLine(false);
}

void TFormCNC::RotateToCameraPositionFudicalPoint21Click() {
    TakeFiducialSide();
    MainRegistrationState& reg = MainRegistration();
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    const double mouseY = LiveViewState.DeskHeight - popupYRaw_;
    DeskGeometry desk;
    desk.dotsPerInch = LiveViewState.RasterDpi;
    desk.routeToolWidthDots = LiveViewState.RouteToolDots;
    desk.deskExtentYDots = LiveViewState.DeskHeightDots;
    desk.centralLineC = DeskYReference;
    desk.bottomMargin = DeskMarginBottom;
    desk.topMargin = DeskMarginTop;
    // The turn is worked out in desk dots, so the geometry above carries the resolution, height
    // and margins along with the two points. As with the shift, nothing turns until the result
    // says so.
    const FiducialTurn turn =
        RotateToCameraPosition(reg.fiducial, camX, camY, popupX_, mouseY, CountProjectObjects() > 0,
                               MachineResolutionX, MachineResolutionY, desk);
    if (turn.turn) {
        BeginWaitCursor();
        ui->BoardView->Editor().undo.Push(15);
        RotateBoard(turn.angle, turn.centreXDots, turn.centreYDots, AnyObjectSelected(), machineMode_);
        // RotateBoard takes the angle in radians and the message shows degrees: 0.01 is reported
        // as 0.5730.
        ShowPopupMessage(
            13001, 2000,
            QString::asprintf(Tr("[S552]", "All  objects are rotated on %.4f\xC2\xB0!").toUtf8().constData(),
                              turn.angle * 180 / std::numbers::pi));
        SetKeepMachineInView(true);
        AutoSaveProject("VkPNP");
        ui->BoardView->InvalidateDesk();
        EndWaitCursor();
    }
    SetGuideLine(false);
}

void TFormCNC::Showpossiblefiducialpoint2positions1Click() {
    // Switched off first so that SetGuideLine sees a change afterwards and repaints the guide at
    // its new point.
    SetGuideLine(false);
    const FiducialState& f = MainRegistration().fiducial;
    if (f.state != 1)
        return;
    guideX_ = popupX_;
    guideY_ = LiveViewState.DeskHeight - popupYRaw_;
    // A point closer than 0.0001 inch to the first fiducial gives no usable distance between the
    // two, so no guide is shown for it, nor while a rubber band is being drawn.
    SetGuideLine(std::hypot(guideX_ - f.point1X, guideY_ - f.point1Y) > 0.0001 && machineMode_ &&
                 registrationMode_ && !ui->BoardView->RubberBandActive());
}

// The machine position is the spindle's; adding the offset in steps gives the place under the
// camera.
void TFormCNC::addthumbtackcameraposition1Click() {
    const struct MachinePosition p = GetMachinePosition();
    Markers().AddOrUpdate(ThumbtackAtSteps(p.x + CameraOffsetStepsX, p.y + CameraOffsetStepsY,
                                           MachineResolutionX, MachineResolutionY),
                          true);
}

void TFormCNC::AddTumbtackspindleposition1Click() {
    const struct MachinePosition p = GetMachinePosition();
    Markers().AddOrUpdate(ThumbtackAtSteps(p.x, p.y, MachineResolutionX, MachineResolutionY), true);
}

void TFormCNC::AddTumbtackmouseposition1Click() {
    const double xSteps = std::floor(popupX_ * MachineResolutionX + 0.5);
    // The mouse point is rounded to whole steps, so its thumbtack lies on the same grid as those
    // taken from the machine's position.
    const double ySteps = std::floor((LiveViewState.DeskHeight - popupYRaw_) * MachineResolutionY + 0.5);
    Markers().AddOrUpdate(ThumbtackAtSteps(xSteps, ySteps, MachineResolutionX, MachineResolutionY), true);
}

void TFormCNC::Edittacks1Click() {
    ShowMarkersDialog(this, CurrentSettings.UnitsMm, GetDeskCentralLineY());
    ui->BoardView->InvalidateDesk();
}

// Commands from 2 up need the operator's confirmation; the assisted mode, command 1, passes
// without it. The start time is set before the message is posted, so that it is in place when the
// message is handled.
void TFormCNC::AfrMenuCommand(int command, int parameter) {
    // The passes drive the camera to the board's holes: points on the desk.
    if (command >= 2 && !ConfirmRunStart(command == 2 ? "Execute AFR" : "Fine AFR"))
        return;
    MainRegistration().startMs = platform::SteadyMs();
    PostMainFormMessage(kUmAfrCommand, command, parameter);
}

void TFormCNC::AssistedAFRClick() {
    // While an area scan runs, the entry works as its stop: the scan is aborted and no new command
    // is posted.
    if (IsAreaScanRunning()) {
        MainRegistration().startMs = platform::SteadyMs();
        AbortCameraAutomation();
        return;
    }
    AfrMenuCommand(1, 0);
}

void TFormCNC::Add4PointsCalibration1Click() {
    double camX = 0, camY = 0;
    GetCameraPositionInch(camX, camY);
    const std::string text =
        Add4PointsCalibration(camX, camY, popupX_, LiveViewState.DeskHeight - popupYRaw_);
    ConsoleLine(text);
}

// The limits can be switched off in machine mode with the service mode on. A call under other
// conditions does not toggle but puts them back in force, even if they were off before.
void TFormCNC::DisableSoftwareLimits2Click() {
    if (machineMode_ && CurrentSettings.ServiceMode) {
        softLimitsOff_ = !softLimitsOff_;
        ShowPopupMessage(13002, 3000,
                         QStringLiteral(" %1 software limits !")
                             .arg(softLimitsOff_ ? QStringLiteral("Disabled") : QStringLiteral("Enabled")));
    } else {
        softLimitsOff_ = false;
    }
    // Both calls follow from the one flag and run in either branch, which keeps the two settings
    // opposite to each other.
    SetSoftLimitsDisabled(softLimitsOff_);
    SetSoftLimitsEnabled(!softLimitsOff_, !softLimitsOff_);
}

void TFormCNC::HomeZandAutoFocus1Click() {
    HomeZAndAutoFocus();
}

// The height itself is not used here: GetTopCameraFocusZ is asked for its result, which tells
// whether there is a height to go to.
bool TFormCNC::CanGoToCameraFocusPosition(bool busy) const {
    int32_t z = 0;
    return machineMode_ && !busy && !IsEmStop() && GetTopCameraFocusZ(&z);
}

void TFormCNC::GotoCameraFocusPosition1Click() {
    // The state is gathered again at the click, because the machine may have started working since
    // the popup opened.
    const ControlInputs c = GatherControlInputs();
    if (CanGoToCameraFocusPosition(c.operation || c.busy || c.homing || c.programRunning))
        GotoCameraFocusPosition();
}

void TFormCNC::SetFirstPinAtPopupPoint() {
    UpdateFootprintOverlayAt(popupX_, popupYRaw_, true);
}

// The video window goes first if it has the focus or the cursor is over it; its answer is then
// final and the desk is not tried. False makes the caller beep.
bool TFormCNC::SetFirstPinByKey() {
    // A hidden widget keeps its geometry, so without the visibility test it could claim a cursor
    // that is over something else.
    const auto holdsCursor = [](const QWidget* w) {
        return w->isVisible() && w->rect().contains(w->mapFromGlobal(QCursor::pos()));
    };
    if (VideoWindow != nullptr && (VideoWindow->hasFocus() || holdsCursor(VideoWindow)))
        return VideoWindow->SetFirstPinByKey();
    if (!machineMode_ || !holdsCursor(ui->BoardView))
        return false;
    // The popup's point and its item's state, as a right click here would give them.
    TntPopupMenuCNC2Popup(ui->BoardView->mapFromGlobal(QCursor::pos()));
    // The entry was brought up to date by the call just before, so the key obeys the same rule as
    // a click on it.
    if (!TntPopupMenuCNC2->findChild<QAction*>(QStringLiteral("Set1stPin1"))->isEnabled())
        return false;
    SetFirstPinAtPopupPoint();
    return true;
}

// A request during a machine operation is dropped without a message; the speed menu shows the mode
// still in force when it next opens.
void TFormCNC::SetMachineSpeed(int mode) {
    if (!IsMachineOperationActive())
        SetMachineSpeedMode(mode);
}

// Takes machine steps. With the software limits switched off, positions outside deskLimits_ pass
// as well.
bool TFormCNC::InsideDeskLimits(int32_t xSteps, int32_t ySteps) const {
    return softLimitsOff_ || IsInsideSoftLimits(deskLimits_, xSteps, ySteps);
}
