// Machine menu commands of the main window: A zero, park, the coordinate-system reset, deferred
// homing, the desk size taken from the machine's set-up block, and the Home-Z offer before a run.
// The machine API first: the window's MachinePosition() would hide its position type.
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"

#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Language.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MachineFacade.h"
#include "platform/MessageBox.h"
#include "project/ProjectFacade.h"

void TFormCNC::SetA0Click() {
    if (MachineHeld())
        return;
    SetPositionA(0);
    ShowPopupMessage(13002, 1300,
                     QString::fromStdString(CoordinatePopupText("A", GetMachinePosition().a,
                                                                AxisStepsPerInch(0), AxisStepsPerInch(1))));
}

void TFormCNC::TntSpeedButtonParkClick() {
    if (MachineHeld() || !ConfirmDeskMove("Park", 0, 0))
        return;
    ++machineOperation_;
    if (RaiseZToSafeHeight(true)) {
        const struct MachinePosition p = GetMachinePosition();
        MoveAbsolute(0, 0, p.z, 0, false);
    }
    --machineOperation_;
    UpdateMachineButtons();
    UpdatePositionReadouts(true);
}

void TFormCNC::Resetcoordinatesystem1Click() {
    // The board alignment and the fiducial points go; the work zeros go back to the machine's.
    MainRegistration().alignment.Reset();
    MainRegistration().fiducial.state = 0;
    workZero_ = {};
    UpdatePositionReadouts(true);
    ui->BoardView->InvalidateDesk();
}

void TFormCNC::OnDeferredHome(intptr_t which) {
    // Posted by the machine panel; outside machine mode nothing moves.
    if (IsEmStop() || !machineMode_)
        return;
    BeginWaitCursor();
    if (which == 0 || which == 3) {
        if (!MachineHeld()) {
            FindLimitX();
            SetSoftLimitsEnabled(true, true);
        }
    } else if (which == 1) {
        if (!MachineHeld()) {
            SetSoftLimitsEnabled(false, true);
            FindLimitY();
            SetSoftLimitsEnabled(true, true);
        }
    } else if (which == 2) {
        RunXYHomingSequence();
        UpdateControlStates(false);
    }
    if (which >= 0 && which <= 3) {
        DelayWithMessages(20);
        WaitMachineIdle();
    }
    UpdatePositionReadouts(true);
    EndWaitCursor();
}

void TFormCNC::OnFlashParamsLoaded(intptr_t wParam, intptr_t lParam) {
    int32_t xs = 0, ys = 0, zs = 0;
    double rx = 0, ry = 0, rz = 0;
    if (GetMachineTravelSteps(xs, ys, zs, rx, ry, rz) && rx > 0 && ry > 0 && rz > 0)
        ApplyDeskSize(xs / rx, ys / ry, zs / rz, rx, ry, rz, wParam == 0 && lParam == 1);
    UpdateControlStates(true);
}

void TFormCNC::ApplyDeskSize(double width, double height, double z, double rx, double ry, double rz,
                             bool infoOnly) {
    const std::string ini = GetMainIniPath();
    WriteIniDouble(ini, "Settings", "DeskWidth[in]", width);
    WriteIniDouble(ini, "Settings", "DeskHeight[in]", height);
    WriteIniDouble(ini, "Settings", "DeskZ[in]", z);
    WriteIniDouble(ini, "Settings", "MachineResX[spi]", rx);
    WriteIniDouble(ini, "Settings", "MachineResY[spi]", ry);
    WriteIniDouble(ini, "Settings", "MachineResZ[spi]", rz);
    CurrentSettings.MachineResX = rx;
    CurrentSettings.MachineResY = ry;
    CurrentSettings.MachineResZ = rz;
    UpdatePositionReadouts(true);
    const QString size = HasToolLengthSensor()
                             ? QString::asprintf("Desktop size: %.4f\" x %.4f\" x %.4f\"", width, height, z)
                             : QString::asprintf("Desktop size: %.4f\" x %.4f\"", width, height);
    if (infoOnly) {
        CurrentSettings.DeskZIn = z;
        ShowPopupMessage(13001, 2000, size + QStringLiteral(" * !"));
        return;
    }
    // A different desk clears the project; unsaved work is offered for saving first, and a
    // cancelled or failed save keeps it.
    bool clear = true;
    if (IsProjectChanged()) {
        const int answer = platform::ShowMessageBox(
            TranslateText("[S013]",
                          "The current project was changed!\r\n\r\nDo you want to save the project?"),
            "VkPNP -> Warning!", platform::MsgButtons::YesNoCancel, platform::MsgIcon::Question);
        if (answer == platform::MsgYes)
            clear = SaveProjectAsDialog();
        else if (answer != platform::MsgNo)
            clear = false;
    }
    if (clear) {
        ClearProject();
        SetProjectChanged(false);
    }
    LoadSettings();
    ComputeMotionParameters();
    ZoomToFit();
    if (machineMode_)
        ShowPopupMessage(13001, 2000, size + QStringLiteral(" !"));
}

bool TFormCNC::OfferHomeZAtProgramStart(bool haveFirstPoint, int32_t x, int32_t y, int& code) {
    code = 0;
    if (machineOperation_ > 0 || Machine().homingCounter > 0 || Machine().busy || homeZDeclined_)
        return false;
    if (!haveFirstPoint)
        return false;
    if (!Machine().runThreadOwnsLink && HasZHomeOption()) {
        const QString where = QString::fromStdString(
            HomeZOfferPosition(x, y, AxisStepsPerInch(0), AxisStepsPerInch(1), CurrentSettings.UnitsMm == 1));
        const QString text =
            QString::fromStdString(TranslateText("[S310]", "Would you like to 'Home Z' the machine at %s?"))
                .replace(QStringLiteral("%s"), where);
        const int answer = ShowMachineMessageBox(this, text, QStringLiteral("VkPNP -> Warning!"), 68, 0);
        if (answer == MachineBoxYes) {
            // Z is homed at the program's first point; any failure cancels the start.
            ++machineOperation_;
            bool ok = MoveZToReference();
            if (ok) {
                const struct MachinePosition p = GetMachinePosition();
                ok = MoveAbsolute(x, y, p.z, 0, false) != 0;
                const struct MachinePosition at = GetMachinePosition();
                ok = ok && at.x == x && at.y == y;
            }
            if (ok)
                ok = HomeZOverridingSwitch();
            --machineOperation_;
            if (!ok)
                code = 4;
        } else if (answer == MachineBoxNo) {
            homeZDeclined_ = true;
        } else {
            code = answer == MachineBoxEmergencyStop ? 4 : 0;
        }
    }
    UpdatePositionReadouts(true);
    return code == 0;
}
