// The main window's camera side: "Camera ON/OFF" with the camera window in the video panel, the
// camera panel's buttons and their states, the camera switch buttons, the camera settings form and
// its steps, the material area, and the machine-panel services the camera window moves with.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "forms/TFormCameraSettings.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraSlots.h"
#include "vision/ImageBuffer.h"
#include "vision/MaterialArea.h"
#include "vision/VisionHost.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QMessageBox>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <cmath>

namespace {

// Edge-mode threshold parameter of the detection: Otsu 0, Triangle 1.
void PublishVisionSwitches(const CameraSwitches& s) {
    // A change in the switch record reaches the vision flags only through this copy, so a handler
    // that changes one of these switches has to end here, directly or by way of
    // UpdateEdgeModeButtons.
    VisionHostFlags& f = VisionFlags();
    f.greenFilter = s.GreenFilter;
    f.backgroundRemover = s.BackgroundRemover;
    f.debugDrawFlags = static_cast<uint32_t>(s.DebugViewFlags);
    f.detectObjects = s.DetectObjectsDisplay;
    f.edgeThreshold = s.EdgeMode == 2 ? 1.0 : 0.0;
}

std::string MaterialAreaPath() {
    return GetDataPath("Default.MA");
}

} // namespace

// Meant to run once per window: a second run would connect the handlers twice and wrap the desk's
// drawLayers around itself, drawing the outline twice.
void TFormCNC::ConnectCameraHandlers() {
    const auto click = [this](QAbstractButton* b, auto handler) {
        connect(b, &QAbstractButton::clicked, this, handler);
    };
    click(ui->TntSpeedButtonVideoMode, [this] { TntSpeedButtonVideoModeClick(); });
    click(ui->TntSpeedButtonViewCameraMode, [this] { TntSpeedButtonViewCameraModeClick(); });
    click(ui->TntSpeedButtonCAM0, [this] { TntSpeedButtonCAMClick(0); });
    click(ui->TntSpeedButtonCAM1, [this] { TntSpeedButtonCAMClick(1); });
    click(ui->TntSpeedButtonRotateVideo, [this] { TntSpeedButtonRotateVideoClick(); });
    const auto debugFlags = [this] {
        // The mask is rebuilt from all three buttons at each click, so it cannot drift from what
        // is shown. The first and third down with the second up give 1 + 4 = 5.
        Switches().DebugViewFlags = (ui->TntSpeedButtonDebugOCV1->isChecked() ? 1 : 0) |
                                    (ui->TntSpeedButtonDebugOCV2->isChecked() ? 2 : 0) |
                                    (ui->TntSpeedButtonDebugOCV3->isChecked() ? 4 : 0);
        PublishVisionSwitches(Switches());
    };
    for (QToolButton* b :
         {ui->TntSpeedButtonDebugOCV1, ui->TntSpeedButtonDebugOCV2, ui->TntSpeedButtonDebugOCV3})
        click(b, debugFlags);
    click(ui->TntSpeedButtonDebugPCT, [this] {
        Switches().DetectObjectsDisplay = ui->TntSpeedButtonDebugPCT->isChecked();
        PublishVisionSwitches(Switches());
    });
    click(ui->TntSpeedButtonDisplayComponent, [this] {
        Switches().ShowComponentBody = ui->TntSpeedButtonDisplayComponent->isChecked();
        UpdateComponentDisplayButtons();
    });
    click(ui->TntSpeedButtonDisplayComponentSide, [this] {
        // The side is flipped in the record, not read from the button. The refresh then sets the
        // button from the record and forces the side back when only one image exists.
        Switches().ShowBottomSide = !Switches().ShowBottomSide;
        UpdateComponentDisplayButtons();
    });
    connect(ui->TrackBarTransperancy, &QSlider::valueChanged, this, [this](int position) {
        Switches().ComponentTransparency =
            TransparencyFromSlider(position, ui->TrackBarTransperancy->maximum());
        CameraView().componentAlpha = Switches().ComponentTransparency;
    });
    click(ui->TntSpeedButtonGreenFilter, [this] {
        Switches().GreenFilter = ui->TntSpeedButtonGreenFilter->isChecked();
        PublishVisionSwitches(Switches());
    });
    click(ui->TntSpeedButtonApplyUndistortions, [this] {
        SetCameraUndistortion(Cameras.activeSlot, ui->TntSpeedButtonApplyUndistortions->isChecked());
    });
    click(ui->TntSpeedButtonEdgeOTSU, [this] {
        // No publishing call is needed here: the refresh releases the other edge button and
        // publishes the switches itself.
        Switches().EdgeMode = 1;
        UpdateEdgeModeButtons();
    });
    click(ui->TntSpeedButtonEdgeTRIANGLE, [this] {
        Switches().EdgeMode = 2;
        UpdateEdgeModeButtons();
    });
    click(ui->TntSpeedButtonBGR, [this] {
        Switches().BackgroundRemover = ui->TntSpeedButtonBGR->isChecked();
        PublishVisionSwitches(Switches());
    });
    connect(ui->TrackBarLightOn, &QSlider::valueChanged, this, [](int position) {
        // The clamped value is kept for the camera active at this moment, even with no machine
        // connected; only the command to the controller depends on the connection.
        const int32_t light = ClampLightLevel(position);
        (IsBottomCameraActive() ? Switches().BottomLightLevel : Switches().TopLightLevel) = light;
        if (IsMachineConnected())
            SetLightLevel(light);
        StoreLightInTopProfile();
    });
    click(ui->TntSpeedButtonSetZeroA, [this] {
        // A must not be renumbered under a move, a program or a job that still counts on the old
        // value, so the click is then ignored.
        if (Machine().busy || IsProgramRunning() || IsMachineOrJobBusy())
            return;
        SetPositionA(0);
        ShowPopupMessage(13002, 1300, QStringLiteral("  A = %1  ").arg(0.0, 0, 'f', 4));
    });
    // A button that is not checkable reports isChecked() as false whatever is clicked, and the
    // handler above could then never switch the remover on.
    ui->TntSpeedButtonBGR->setCheckable(true);
    UpdateEdgeModeButtons();
    UpdateCameraButtons();
    PublishVisionSwitches(Switches());
    // The video panel takes about half the width beside the desk while shown.
    ui->SplitterVideo->setStretchFactor(0, 1);
    ui->SplitterVideo->setStretchFactor(1, 1);
    connect(Timer1, &QTimer::timeout, this, &TFormCNC::CameraTimerTick);
    connect(ui->CameraAngleCorrection1, &QAction::triggered, this, [this] { ShowCameraSettingsForm(); });
    connect(ui->AddPointCameraPosition2, &QAction::triggered, this,
            [this] { AddMaterialAreaPointAtCamera(); });
    connect(ui->AddPointMousePosition1, &QAction::triggered, this, [this] {
        const QPoint at = ui->BoardView->mapFromGlobal(QCursor::pos());
        // The view may be turned on the screen, so the mouse point goes through the rotation frame
        // for the view's present size before it becomes a desk coordinate.
        const RotationFrame r =
            MakeRotationFrame(ScreenRotationMode, ui->BoardView->width(), ui->BoardView->height());
        const DeskPoint d =
            ClientToDesk(LiveViewState, Frame(), r, ViewPoint{double(at.x()), double(at.y())});
        AddMaterialAreaPointAt(d.x, d.y);
    });
    connect(ui->ClearAllPoints1, &QAction::triggered, this, [this] { ClearMaterialArea(); });
    // The outline goes onto the desk after the layers, with whatever was drawn there before.
    ui->BoardView->drawLayers = [this, layers = ui->BoardView->drawLayers] {
        // The captured handler is the one installed before this and may be empty; without the call
        // the layers themselves would no longer be drawn.
        if (layers)
            layers();
        // The area is looked up at each drawing, so an added or cleared point shows with the next
        // repaint and nothing has to be installed again.
        if (DrawCanvas != nullptr && MaterialArea.count > 0)
            DrawMaterialAreaOutline(
                *DrawCanvas, MaterialArea,
                [](double x, double y, void*, int32_t* px, int32_t* py) {
                    // Adding 0.5 and taking the floor rounds the same way on both sides of zero:
                    // 2.5 becomes 3 and -2.5 becomes -2. A plain cast cuts towards zero and would
                    // shift outline points by a pixel as the view is panned across the origin.
                    const ViewPoint v = DeskToView(LiveViewState, x, y);
                    *px = static_cast<int32_t>(std::floor(v.x + 0.5));
                    *py = static_cast<int32_t>(std::floor(v.y + 0.5));
                },
                nullptr);
    };
    ui->BoardView->paintOver = [this](QPainter& painter, const QRect& clip) {
        PaintCameraPicture(painter, clip);
    };
    LoadMaterialArea(MaterialArea, MaterialAreaPath());
    MaterialArea.drawn = MaterialArea.count > 0;
}

// ---- camera window ------------------------------------------------------------------------------

bool TFormCNC::OpenCameraWindow(bool on) {
    // The result tells whether the request was carried out, not whether a window is open: closing
    // returns true as well. The click handler therefore combines it with the button's own state.
    if (!on) {
        ui->PanelVideoArea->hide();
        CloseVideoWindow();
        return true;
    }
    if (VideoWindow)
        return true;
    auto* window = new TFormVideo(ui->PanelVideo, this);
    ui->LayoutPanelVideo->addWidget(window);
    // Cameras that are already running are left alone. The second test catches a start that
    // brought up no camera; the panel and the new window are then taken away again, so no empty
    // camera window stays behind.
    if (!HasActiveCamera())
        window->StartCameras();
    if (!HasActiveCamera()) {
        ui->PanelVideoArea->hide();
        CloseVideoWindow();
        return false;
    }
    window->show();
    ShowCameraView(true);
    return true;
}

void TFormCNC::TntSpeedButtonVideoModeClick() {
    // A click that arrives while an earlier one is still being handled is dropped, so opening and
    // closing cannot run inside each other.
    if (videoModeBusy_)
        return;
    videoModeBusy_ = true;
    BeginWaitCursor();
    // On needs both a successful call and a pressed button. Switching off gives true and false,
    // thus off; a failed start gives false, and the next line releases the button the operator has
    // just pressed.
    const bool on = OpenCameraWindow(ui->TntSpeedButtonVideoMode->isChecked()) &&
                    ui->TntSpeedButtonVideoMode->isChecked();
    ui->TntSpeedButtonVideoMode->setChecked(on);
    ui->PanelVideoControls->setVisible(VideoWindow != nullptr);
    if (!VideoWindow)
        ShowCameraView(false);
    EndWaitCursor();
    // A window that is open after the click starts on the top camera, slot 0.
    if (VideoWindow)
        VideoWindow->TrySelectCamera(0, false, kNoPosition);
    videoModeBusy_ = false;
    // The last material answer and the selected top profile belong to the former camera session.
    // Both are reset so that the timer's next check does not build on them.
    materialCheck_ = MaterialCheck{};
    SelectedTopProfile = -1;
    UpdateCameraButtons();
    UpdateControlStates(false);
}

void TFormCNC::TntSpeedButtonViewCameraModeClick() {
    // The flag is read again after the call, because the desk needs repainting only when the
    // camera view has really gone.
    ShowCameraView(!cameraViewShown_);
    if (!cameraViewShown_)
        ui->BoardView->InvalidateDesk();
}

void TFormCNC::TntSpeedButtonCAMClick(int slot) {
    // The same guard as for the video button: a second click during a running switch is ignored
    // instead of starting another switch inside it.
    if (cameraSwitchBusy_)
        return;
    cameraSwitchBusy_ = true;
    if (VideoWindow)
        VideoWindow->TrySelectCamera(slot, true, kNoPosition);
    cameraSwitchBusy_ = false;
    // The buttons are set from the slot that is active now, not from the one clicked, so a switch
    // that did not happen puts them back.
    UpdateCameraButtons();
}

void TFormCNC::TntSpeedButtonRotateVideoClick() {
    // With the desk in view, or outside machine mode, the same button turns the desk instead of
    // the camera picture.
    if (!cameraViewShown_ || !machineMode_) {
        RotateScreen1Click();
        return;
    }
    CameraViewState& v = CameraView();
    // The rotation counts quarter turns and wraps from 3 to 0; 3 is shown as 270 degrees. The
    // setting is updated along with it so both hold the same value.
    v.screenRotation = (v.screenRotation + 1) % 4;
    CurrentSettings.VideoScreenRotation = v.screenRotation;
    ShowPopupMessage(13001, 500,
                     QString::asprintf(" Screen Orientation: %3i° ", v.screenRotation.load() * 90));
    if (VideoWindow)
        VideoWindow->PaintVideoView();
}

// ---- button states ------------------------------------------------------------------------------

void TFormCNC::UpdateCameraButtons() {
    const CameraSelectButtons b = UpdateCameraSelectButtons(HasActiveCamera(), VideoWindow != nullptr,
                                                            Cameras.activeSlot, Switches().DebugViewFlags);
    // setChecked() does not emit clicked(), so refreshing the buttons does not run their click
    // handlers and change the switches again.
    ui->TntSpeedButtonCAM0->setChecked(b.topDown);
    ui->TntSpeedButtonCAM1->setChecked(b.bottomDown);
    QToolButton* debug[3] = {ui->TntSpeedButtonDebugOCV1, ui->TntSpeedButtonDebugOCV2,
                             ui->TntSpeedButtonDebugOCV3};
    for (int i = 0; i < 3; ++i)
        debug[i]->setChecked(b.debugDown[i]);
    UpdateCameraFilterButtons();
    UpdateComponentDisplayButtons();
    UpdateBottomCameraCheckBoxes();
}

void TFormCNC::UpdateComponentDisplayButtons() {
    // An image counts only when its slot is filled and the buffer is marked valid. Slot 1 is
    // passed on as the top side and slot 2 as the bottom side.
    const auto valid = [](int slot) {
        const ImageBuffer* image = ComponentImages[static_cast<size_t>(slot)].get();
        return image != nullptr && image->valid != 0;
    };
    // The leading :: picks the free function; without it the member of the same name would be
    // found and the call would not compile. With only slot 2 valid it sets the side to bottom and
    // locks the side button, and the reason below is shown.
    const ComponentDisplayButtons b = ::UpdateComponentDisplayButtons(Switches(), valid(1), valid(2));
    ui->TntSpeedButtonDisplayComponent->setChecked(b.bodyDown);
    ui->TntSpeedButtonDisplayComponent->setEnabled(b.bodyEnabled);
    ui->TntSpeedButtonDisplayComponentSide->setChecked(b.sideDown);
    ui->TntSpeedButtonDisplayComponentSide->setEnabled(b.sideEnabled);
    ShowGreyReason(*ui->TntSpeedButtonDisplayComponent,
                   b.bodyEnabled ? QString() : QStringLiteral("no image of the component taken yet"));
    ShowGreyReason(*ui->TntSpeedButtonDisplayComponentSide,
                   b.sideEnabled ? QString()
                                 : QStringLiteral("an image of only one side of the component, or none"));
    ui->TrackBarTransperancy->setEnabled(b.transparencyEnabled);
}

void TFormCNC::UpdateCameraFilterButtons() {
    // The result depends on the active camera, the machine mode and the running operation, so this
    // has to run again after any of them changes; nothing here watches them.
    const CameraFilterButtons b = ::UpdateCameraFilterButtons(
        IsBottomCameraActive(), machineMode_, PnpMode, registrationMode_, false, IsMachineOperationActive());
    ui->TntSpeedButtonGreenFilter->setVisible(b.greenVisible);
    ui->TntSpeedButtonApplyUndistortions->setVisible(b.undistortVisible);
}

void TFormCNC::UpdateBottomCameraCheckBoxes() {
    const BottomCameraBoxes b = ::UpdateBottomCameraCheckBoxes(Switches());
    for (const char* name : {"TntCheckBoxUseBottomCamera1", "TntCheckBoxUseBottomCamera2"})
        if (auto* box = findChild<QCheckBox*>(QLatin1String(name))) {
            // The boxes are looked up by name and skipped when absent. Their signals are blocked
            // because setChecked() would otherwise report the refresh as a change made by the
            // operator.
            const QSignalBlocker block(box);
            box->setChecked(b.checked);
            box->setEnabled(b.enabled);
        }
}

void TFormCNC::UpdateEdgeModeButtons() {
    // The rule function may change the mode in the record, so publishing comes after it and the
    // detection gets the corrected mode.
    const EdgeModeButtons b = ::UpdateEdgeModeButtons(Switches());
    ui->TntSpeedButtonEdgeOTSU->setChecked(b.m1Down);
    ui->TntSpeedButtonEdgeTRIANGLE->setChecked(b.m2Down);
    PublishVisionSwitches(Switches());
}

CameraViewState::Settings TFormCNC::CameraViewSettingsNow() const {
    // The counterpart of ApplyCameraViewSettings: the pair returned here can be handed back later
    // to restore filter and edge mode.
    return {Switches().GreenFilter, Switches().EdgeMode};
}

void TFormCNC::ApplyCameraViewSettings(const CameraViewState::Settings& settings) {
    // Both switches are written before the edge refresh at the end, since that refresh publishes
    // the whole record, green filter included. Setting the button alone would not do it, as its
    // handler runs on clicks only.
    Switches().GreenFilter = settings.greenFilter;
    Switches().EdgeMode = settings.edgeMode;
    ui->TntSpeedButtonGreenFilter->setChecked(settings.greenFilter);
    UpdateEdgeModeButtons();
}

bool TFormCNC::ShowComponentBodyNow() const {
    // Hidden while the bottom camera watches a running job.
    const bool run = PnpRun.FreeStyleRun.Step > 0 || PnpRun.SingleStepRun.Step > 0 || PnpRun.ReelRun.Step > 0;
    return Switches().ShowComponentBody && !(IsBottomCameraActive() && run);
}

int TFormCNC::ComponentImageChoice() const {
    return Switches().ShowBottomSide ? 1 : 0;
}

// ---- machine-panel services for the camera window -----------------------------------------------

bool TFormCNC::MoveRelativeFromVideo(int32_t dx, int32_t dy, int32_t dz, int32_t da) {
    // Holds the increments of this move, not an absolute position.
    lastJogTarget_ = {dx, dy, dz, da};
    MoveRelative(dx, dy, dz, da, 0, true);
    UpdateMachineButtons();
    return true;
}

void TFormCNC::OverrideLimitsForJog(uint8_t mask) {
    const uint8_t s = GetControllerStatus().inputs;
    // Bits 5 and 7 are left out by 0x5F. The override needs at least one of the other bits clear
    // while all bits of the mask are set. With inputs 0x5E, mask 0x02 passes and mask 0x01 does
    // not; with 0x5F no mask passes and a standing override is ended.
    if ((s & 0x5F) != 0x5F && (s & mask) == mask) {
        jogOverride_.requested = true;
        // The mode command goes out once per override; repeated calls during the same jog find
        // modeChanged set and do not send it again.
        if (!jogOverride_.modeChanged) {
            SetLimitSwitchMode(4, mask);
            jogOverride_.modeChanged = true;
        }
    } else {
        EndJogLimitOverride();
    }
    DelayWithMessages(20);
}

void TFormCNC::EndJogLimitOverride() {
    // The normal mode is sent only when the release reports that it is due, so this may be called
    // without knowing whether an override is active. The short wait follows in either case and
    // lets messages be handled, so other handlers may run before it returns.
    if (ReleaseJogOverride(jogOverride_))
        SetLimitSwitchMode(1, 0);
    DelayWithMessages(20);
}

// ---- material area ------------------------------------------------------------------------------

bool TFormCNC::CheckMaterialArea(int32_t xSteps, int32_t ySteps) {
    // The area is judged for the top camera only. With the bottom camera active the old answer is
    // dropped and detection is switched back on, or it would stay off after a switch made outside
    // the area.
    if (IsBottomCameraActive()) {
        materialCheck_ = MaterialCheck{};
        VisionFlags().detectionOff = false;
        return false;
    }
    // State is 1 for inside, 0 for outside and negative for no answer yet. A standing machine is
    // answered from here, which keeps the call cheap enough for the timer.
    if (xSteps == materialCheck_.x && ySteps == materialCheck_.y && materialCheck_.state >= 0)
        return materialCheck_.state == 1;
    materialCheck_.x = xSteps;
    materialCheck_.y = ySteps;
    // The camera's offset is added in steps before the division turns steps into desk units:
    // position 1000, offset 200 and resolution 400 give 3.
    const bool inside = MaterialAreaContains(MaterialArea, (xSteps + CameraOffsetStepsX) / MachineResolutionX,
                                             (ySteps + CameraOffsetStepsY) / MachineResolutionY);
    // Profile 0 serves inside and profile 1 outside, and detection is switched off outside. When
    // the profile is refused, state and detection stay as they were, and the change is tried again
    // once the machine has moved on.
    if (materialCheck_.state != (inside ? 1 : 0)) {
        // The new answer holds only when the top camera took the matching profile.
        if (CameraProcedures().selectTopCameraProfile(inside ? 0 : 1)) {
            VisionFlags().detectionOff = !inside;
            materialCheck_.state = inside ? 1 : 0;
        }
    }
    return inside;
}

bool TFormCNC::AddMaterialAreaPointAtCamera() {
    // A point may be taken while a program is paused, but not while it runs. The camera window
    // must be open, since the point is the one the camera looks at.
    if (!machineMode_ || Machine().busy || (IsProgramRunning() && !Machine().paused) || !VideoWindow)
        return false;
    const struct MachinePosition p = GetMachinePosition();
    // The same conversion as in CheckMaterialArea, so stored points and later positions are
    // compared in the same units.
    return AddMaterialAreaPointAt((p.x + CameraOffsetStepsX) / MachineResolutionX,
                                  (p.y + CameraOffsetStepsY) / MachineResolutionY);
}

bool TFormCNC::AddMaterialAreaPointAt(double x, double y) {
    if (!AddMaterialAreaPoint(MaterialArea, x, y))
        return false;
    // The area has changed although the machine may stand still; without this reset the check
    // would go on returning the answer for the old outline.
    materialCheck_ = MaterialCheck{};
    // A single point gives no line to draw, so the desk is repainted from the second point on.
    if (MaterialArea.count >= 2)
        ui->BoardView->InvalidateDesk();
    return true;
}

void TFormCNC::ClearMaterialArea() {
    const bool had = MaterialArea.count > 0;
    // Only the points are dropped; the drawn flag is carried over the reset. The cached answer
    // goes too, as it was worked out from the points just removed.
    const bool drawn = MaterialArea.drawn;
    MaterialArea = MaterialAreaRecord{};
    MaterialArea.drawn = drawn;
    materialCheck_ = MaterialCheck{};
    if (had)
        ui->BoardView->InvalidateDesk();
}

// ---- camera settings form -----------------------------------------------------------------------

bool TFormCNC::CanOpenCameraSettings() const {
    // Asked before the form opens and again by the form through canStay, so both follow one rule.
    return machineMode_ && VideoWindow != nullptr;
}

bool TFormCNC::ShowCameraSettingsForm() {
    if (!CanOpenCameraSettings())
        return false;
    // While a form is already there, no second one is made and the call still reports success.
    if (cameraSettings_ == nullptr) {
        TFormCameraSettings::Host host;
        host.canStay = [this] { return CanOpenCameraSettings(); };
        host.step = [](int step) {
            // The step is posted, not called directly, so it is handled after the form's own
            // button handler has returned. It comes back through OnCameraCommand to
            // CameraSettingsStep.
            PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::CameraAngleStep),
                                step);
        };
        // The active camera is looked up at each call, so the angle belongs to the camera in use
        // then and not to the one active when the form was opened.
        host.angle = [] { return CameraCorrectionAngle(IsBottomCameraActive() ? 1 : 0); };
        host.resolution = [](double* x, double* y) { return GetActiveProfileResolution(x, y); };
        host.saveToFlash = [this] { SaveCameraSettingsToFlash(); };
        auto* form = new TFormCameraSettings(this, IsBottomCameraActive(), std::move(host));
        form->setObjectName(QStringLiteral("FormCameraSettings"));
        cameraSettings_ = form;
        form->show();
    }
    return true;
}

void TFormCNC::CameraSettingsStep(intptr_t step) {
    // The step arrives as a posted message, and the mode or the window may have changed since it
    // was sent, so both are tested again.
    if (!machineMode_ || !VideoWindow)
        return;
    if (step == TFormCameraSettings::ZoomMinus || step == TFormCameraSettings::ZoomPlus) {
        AdjustActiveCameraResolution(step == TFormCameraSettings::ZoomPlus ? 0.5 : -0.5);
        return;
    }
    // Every step other than the two zoom steps ends here, and anything but CW turns
    // counter-clockwise.
    StepCameraCorrectionAngle(IsBottomCameraActive() ? 1 : 0, step == TFormCameraSettings::CW ? 1 : -1);
}

bool TFormCNC::SaveCameraSettingsToFlash() {
    const int bottom = IsBottomCameraActive() ? 1 : 0;
    double x = 0, y = 0;
    // The order matters: the resolution is read, angle and resolution are handed over as the
    // camera's calibration, and only then is the setup block written. A failure in the first two
    // returns before the flash is touched.
    if (!GetActiveProfileResolution(&x, &y))
        return false;
    if (!SetCameraCalibration(bottom, static_cast<float>(CameraCorrectionAngle(bottom)),
                              static_cast<float>(x), static_cast<float>(y)))
        return false;
    BeginWaitCursor();
    const bool ok = WriteSetupBlockToFlash(false);
    EndWaitCursor();
    // The settings form's callback discards the result, so this message is how the operator learns
    // of a failed write. With noPrompt_ set, only the return value tells.
    if (!ok && !noPrompt_)
        QMessageBox::critical(this, QStringLiteral("VkPNP -> Fatal Error"),
                              QStringLiteral("Write to flash error!"));
    return ok;
}

// ---- messages and timer -------------------------------------------------------------------------

void TFormCNC::OnCameraCommand(MainCommandKind kind, intptr_t arg) {
    // The meaning of arg depends on the kind: a step for CameraAngleStep, a request to move Z to
    // the focus when not zero for RestartCameraView, and a possible return to the desk when zero
    // for CameraLayout.
    switch (kind) {
    case MainCommandKind::CameraAngleStep:
        CameraSettingsStep(arg);
        break;
    case MainCommandKind::RotateVideo: {
        // The same quarter turn as the rotate button, but without the fallback to the desk and
        // without the popup.
        CameraViewState& v = CameraView();
        v.screenRotation = (v.screenRotation + 1) % 4;
        CurrentSettings.VideoScreenRotation = v.screenRotation;
        if (VideoWindow)
            VideoWindow->PaintVideoView();
        break;
    }
    case MainCommandKind::VideoScale:
        if (VideoWindow) {
            // The scales come first, because the repaint would otherwise still use the old ones.
            VideoWindow->RecomputeViewScales();
            VideoWindow->PaintVideoView();
        }
        break;
    case MainCommandKind::RestartCameraView:
        if (VideoWindow) {
            ShowCameraView(true);
            VideoWindow->RecomputeViewScales();
            if (arg != 0)
                Pnp().moveZToTopCameraFocus();
        }
        // Runs even without a camera window, since the buttons' visibility also depends on modes
        // that may have changed.
        UpdateCameraFilterButtons();
        break;
    case MainCommandKind::CameraLayout:
        // The camera view is left only when its window has gone while the view is still shown;
        // otherwise there would be nothing to fill it.
        if (arg == 0 && cameraViewShown_ && !VideoWindow)
            ShowCameraView(false);
        UpdateCameraButtons();
        break;
    default:
        break;
    }
}

void TFormCNC::CameraTimerTick() {
    // The position is read once so that the material check and the view tracking work on the same
    // point. The check needs machine mode and a camera window, while the tracking runs at every
    // tick.
    const struct MachinePosition p = GetMachinePosition();
    if (machineMode_ && VideoWindow)
        CheckMaterialArea(p.x, p.y);
    TrackCameraView(p.x, p.y);
}
