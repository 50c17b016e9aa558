// The nozzle calibration's bottom-camera step: the component is held over the bottom camera while
// the operator sets the camera up in its calibration form, whose Save keeps the profile.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/MessagePumps.h"
#include "forms/TFormBottomCameraCalibration.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "mainwindow/FormVideo.h"
#include "platform/Messages.h"
#include "pnp/ComponentSeek.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraSlots.h"
#include "vision/VisionStore.h"

#include <QPointer>

bool TFormCNC::RunBottomCameraCalibration() {
    if (!PickComponent(true))
        return false;
    if (FormFilterPNP != nullptr)
        FormFilterPNP->ClearDesignatorSelection();
    if (!VideoWindow)
        return false;
    VideoWindow->TrySelectCamera(1, true, kPositionNotSet);
    if (!VideoWindow)
        return false;
    WaitServoInPosition();
    // Only a Save in this form counts.
    bottomProfileSaved_ = false;
    // Beside the machine panel's buttons, below the main tool bar.
    const QPoint at(ui->PanelCNC->mapToGlobal(QPoint(ui->PanelCNC->width(), 0)).x() + 8,
                    ui->PanelMainTop->mapToGlobal(QPoint(0, 0)).y() + 72);
    if (!ShowBottomCameraCalibrationForm(this, at.x(), at.y()))
        return false;
    while (IsBottomCameraCalibrationFormOpen() && machineMode_ && !IsEmStop())
        DelayWithMessages(20);
    WaitServoInPosition();
    return bottomProfileSaved_;
}

bool TFormCNC::SaveBottomCameraCalibration() {
    if (!machineMode_ || !SaveBottomCameraProfileClick())
        return false;
    bottomProfileSaved_ = true;
    return true;
}

void TFormCNC::InstallBottomCalibrationHooks() {
    Pnp().runBottomCameraCalibration = [this] { return RunBottomCameraCalibration(); };
    BottomCalibrationHost& h = BottomCalibrationHooks();
    // The main window's own operations (homing, moves of its commands) lock the form's buttons;
    // the nozzle calibration that opened it does not.
    h.operationInProgress = [this] { return machineOperation_ > 0 || Machine().homingCounter > 0; };
    h.seekComponentInView = [] { StartComponentSearch(); };
    h.saveDefaultBottomCameraProfile = [this] { return SaveBottomCameraCalibration(); };
    h.postMainCommand = [](int command) { platform::PostMainMessage(UM_MAIN_COMMAND, command, 0); };
    h.statusInputBit6 = [] { return (GetControllerStatus().inputs & 0x40) != 0; };
    h.objectAtFrameCentre = [] {
        VisionStore* store = TheVisionStore;
        DetectedObject found{};
        return VideoWindow && store != nullptr &&
               store->FindObjectNearPoint(ActiveFrameWidth * 0.5, ActiveFrameHeight * 0.5, 0, 0, &found, 0.5);
    };
}

void TFormCNC::RemoveBottomCalibrationHooks() {
    BottomCalibrationHost& h = BottomCalibrationHooks();
    h.operationInProgress = nullptr;
    h.saveDefaultBottomCameraProfile = nullptr;
}
