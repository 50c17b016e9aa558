// The desk view following the machine: the spindle, the dispenser's needle while it dispenses, or
// the camera when asked to centre it.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineInView.h"
#include "mainwindow/MainWindowServices.h"
#include "platform/Clock.h"
#include "pnp/DispenserTools.h"
#include "vision/CameraConfig.h"

#include <QAbstractButton>

bool TFormCNC::ScrollMachineIntoView(bool centre) {
    const DeskFrame d = Frame();
    if (d.machineResX <= 0 || d.machineResY <= 0)
        return false;
    const struct MachinePosition p = GetMachinePosition();
    MachineInViewInputs in;
    in.centre = centre;
    in.chaseCamera = ui->TntSpeedButtonChaseCamera->isChecked();
    in.needleTracking = DispenserPresent.load() && (DispensingModeActive == 1 || DispensingModeActive == 2);
    in.needleRunning = DispenserRunActive || (IsProgramRunning() && !IsPaused());
    in.cameraRectValid = cameraMarker_.valid;
    in.spindleX = trace_.Count() > 0 ? trace_.Last().x : p.x;
    in.spindleY = trace_.Count() > 0 ? trace_.Last().y : p.y;
    in.cameraX = double(p.x) + CameraOffsetStepsX;
    in.cameraY = double(p.y) + CameraOffsetStepsY;
    in.needleOffsetX = NeedleToSpindleX.load();
    in.needleOffsetY = NeedleToSpindleY.load();
    in.resolutionX = d.machineResX;
    in.resolutionY = d.machineResY;
    const MachineInViewTarget t = ChooseMachineInViewTarget(in);
    if (!ScrollDeskPointIntoView(t.x / d.machineResX, t.y / d.machineResY, t.toCentre))
        return false;
    TrackCameraView(p.x, p.y);
    return true;
}

bool TFormCNC::ScrollDeskPointIntoView(double x, double y, bool toCentre) {
    DeskView* view = ui->BoardView;
    const RotationFrame r = MakeRotationFrame(ScreenRotationMode, view->width(), view->height());
    const ViewPoint at = DeskToClient(LiveViewState, r, x, y);
    const ScrollDelta s = ScrollToBringIntoView(at, view->width(), view->height(), toCentre);
    if (s.dx == 0 && s.dy == 0)
        return false;
    const int32_t scrollX = LiveViewState.ScrollX, scrollY = LiveViewState.ScrollY;
    // A pan by (dx, dy) moves the content by (-dx, -dy).
    ScrollByPixels(LiveViewState, ScreenRotationMode, view->width(), view->height(), -s.dx, -s.dy);
    if (scrollX == LiveViewState.ScrollX && scrollY == LiveViewState.ScrollY)
        return false;
    view->InvalidateDesk();
    UpdateSpindleMarker();
    return true;
}

void TFormCNC::SetKeepMachineInView(bool on) {
    keepInView_ = on;
    keepInViewDueMs_ = 0;
    ui->TntSpeedButtonCameraInView->setChecked(on);
    ui->ScrollinView1->setChecked(on);
}

void TFormCNC::KeepMachineInViewTick() {
    if (!keepInView_)
        return;
    const int64_t now = platform::SteadyMs();
    if (now < keepInViewDueMs_)
        return;
    keepInViewDueMs_ = now + (ScrollMachineIntoView(false) ? 400 : 200);
}

void TFormCNC::WireMachineInView() {
    // The button centres the camera at once, and the timer keeps the machine in view after it.
    connect(ui->TntSpeedButtonCameraInView, &QAbstractButton::clicked, this, [this] {
        SetKeepMachineInView(true);
        ScrollMachineIntoView(true);
    });
}

void TFormCNC::StoreServiceLightsState(int state) {
    // The next timer pass posts again only when its state differs from this one.
    postedLights_ = state;
    ShowServiceLights(state);
}

void TFormCNC::ShowServiceLights(int state) {
    if (state == serviceLights_)
        return;
    serviceLights_ = state;
    static const char* const styles[] = {"background:#4caf50", "background:#ffb300", "background:#e53935"};
    if (state >= 0 && state <= 2)
        ui->PaintBoxServiceLights->setStyleSheet(QString::fromLatin1(styles[state]));
}

bool ScrollMachineIntoViewIfOpen(bool centre) {
    return MainForm != nullptr && MainForm->ScrollMachineIntoView(centre);
}
