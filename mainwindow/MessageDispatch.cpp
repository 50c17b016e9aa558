// The main window's private message map: each message and main sub-command handed to its handler,
// the firmware update's messages, and a second start's restore and open requests.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Memory.h"
#include "formats/Excellon.h"
#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "machine/ui/FirmwareUpdateForms.h"
#include "machine/ui/Splash.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/HandOver.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/Registration.h"
#include "platform/Messages.h"
#include "platform/qt/InstanceServer.h"
#include "pnp/PnpRuns.h"
#include "project/ProjectFacade.h"

#include <algorithm>
#include <filesystem>
#include <string>

bool TFormCNC::ServesHandOver() const {
    return instanceServer_->IsListening();
}

void TFormCNC::HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    const MessageKind kind = RouteMainMessage(message);
    lastKind_ = kind;
    switch (kind) {
    case MessageKind::RestoreWindow:
        OnRestoreWindow();
        break;
    case MessageKind::ImportGerberPnp:
        if (!machineMode_)
            ImportFromGerberBrowser();
        UpdateControlStates(true);
        break;
    case MessageKind::OpenProjectRequest:
        OnOpenProjectRequest(static_cast<uint32_t>(lParam));
        break;
    case MessageKind::LinkEvent:
        lightsRequest_ = true;
        OnLinkEvent(wParam, lParam);
        break;
    case MessageKind::JogStep:
        JogStep(static_cast<int>(wParam));
        break;
    case MessageKind::DeferredHome:
        OnDeferredHome(wParam);
        break;
    case MessageKind::VideoFrame:
        OnVideoFrame();
        break;
    case MessageKind::VideoError:
        HandleVideoError(wParam);
        break;
    case MessageKind::FwUpdateBegin:
    case MessageKind::V2FwUpdateBegin:
        // The modal window keeps taking the progress and end messages that follow.
        setEnabled(false);
        CloseSplash();
        if (kind == MessageKind::FwUpdateBegin)
            ShowFirmwareUpdateForm(this, static_cast<uint16_t>(lParam));
        else
            ShowControllerFirmwareUpdate(this, static_cast<uint16_t>(lParam));
        break;
    case MessageKind::FwUpdateProgress:
        SetStatusPanel(7, QStringLiteral("Firmware update %1%").arg(static_cast<int>(wParam)));
        SetFirmwareUpdateProgress(static_cast<int>(wParam));
        break;
    case MessageKind::V2FwUpdateProgress:
        SetControllerFirmwareUpdateProgress(static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case MessageKind::FwUpdateEnd:
        FinishFirmwareUpdateForm(wParam != platform::FwUpdateEndLinkBack);
        OnFirmwareUpdateEnd(wParam == platform::FwUpdateEndLinkBack);
        break;
    case MessageKind::V2FwUpdateEnd:
        // Both links post non-zero when the link came back: that is the update's success.
        FinishControllerFirmwareUpdate(wParam == 0);
        OnFirmwareUpdateEnd(wParam != 0);
        break;
    case MessageKind::SetupBlockRead:
        UpdatePositionReadouts(true);
        break;
    case MessageKind::FlashParamsLoaded:
        OnFlashParamsLoaded(wParam, lParam);
        break;
    case MessageKind::RefreshView:
        ui->BoardView->InvalidateDesk();
        break;
    case MessageKind::ClearStatusHint:
        ClearStatusHint();
        break;
    case MessageKind::UpdateMachineButtons:
        UpdateMachineButtons();
        break;
    case MessageKind::ServiceLights:
        ShowServiceLights(static_cast<int>(wParam));
        break;
    case MessageKind::MainCommand:
        OnMainCommand(wParam, lParam);
        break;
    case MessageKind::ProgramStarted:
        // The end of a run: a test program of the dispenser set-up goes on with its measurement.
        if (DispenserTestProgramRunning)
            ContinueDispenserSetupStep();
        break;
    case MessageKind::AfrExecute:
        OnAfrExecute(*this, wParam, lParam);
        break;
    case MessageKind::AfrCommand:
        OnAfrCommand(*this, static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case MessageKind::AfrResult:
        OnAfrFailed(*this, static_cast<int>(wParam), lParam == 1);
        break;
    case MessageKind::Autofocus:
        OnAutofocus(wParam);
        break;
    case MessageKind::EndSession:
        // What the session manager's request left unanswered is still asked: nothing the operator
        // made goes unasked. The first close in machine mode leaves it.
        if (wParam == 1) {
            close();
            if (machineMode_)
                close();
        }
        break;
    default:
        // Handlers of the camera, pick-and-place and machine-panel code take the rest as they come;
        // until then the message is taken without effect.
        break;
    }
}

void TFormCNC::OnFirmwareUpdateEnd(bool success) {
    LogPrintf("Firmware update %s\r\n", success ? "OK" : "FAILED");
    setEnabled(true);
    SetStatusPanel(7,
                   success ? QStringLiteral("Firmware updated") : QStringLiteral("Firmware update failed"));
    UpdateControlStates(true);
    UpdateMachineButtons();
}

void TFormCNC::OnMainCommand(intptr_t sub, intptr_t arg) {
    const MainCommandKind kind = RouteMainCommand(sub);
    lastCommand_ = kind;
    switch (kind) {
    case MainCommandKind::InvalidateView:
        ui->BoardView->InvalidateDesk();
        break;
    case MainCommandKind::ShowZoom:
        viewFit_ = FitKind::None;
        ShowZoomPercent(std::clamp<double>(static_cast<double>(arg), kZoomSteps[0],
                                           ClampMaxZoom(CurrentSettings.MaxZoom)),
                        false);
        break;
    case MainCommandKind::UpdateControlStates:
        UpdateControlStates(true);
        break;
    case MainCommandKind::RefreshPositionReadouts:
        UpdatePositionReadouts(true);
        break;
    case MainCommandKind::ReloadReelTypes:
        ReloadReelTypeBox();
        break;
    case MainCommandKind::OverTemperature:
        if (!ReadMachineStatus().emergencyStop)
            ui->TntSpeedButtonEmStop->click();
        break;
    case MainCommandKind::ResetPlacementCounter:
        SetStatusPanel(2, QString());
        break;
    case MainCommandKind::ProgramRunButtons: {
        const bool e = arg == 0;
        ui->TntSpeedButtonCAM0->setEnabled(e);
        ui->TntSpeedButtonCAM1->setEnabled(e);
        const bool free = e && !IsOccupied(GatherControlInputs());
        for (QWidget* w : {static_cast<QWidget*>(ui->TntSpeedButtonSetPCBTop),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetPCBBottom),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetStencilTop),
                           static_cast<QWidget*>(ui->TntSpeedButtonSetStencilBottom)})
            w->setEnabled(free);
        break;
    }
    case MainCommandKind::DeviceChange:
        OnDeviceArrival();
        break;
    case MainCommandKind::LeaveEmergencyStop:
        LeaveEmergencyStop();
        break;
    case MainCommandKind::RefreshObjectsAndPnpLists:
        RefreshObjectsAndPnpLists();
        break;
    case MainCommandKind::ShowBoardSide:
        ShowBoardSide(arg == 'T');
        break;
    case MainCommandKind::DriverInstallResult:
        OnDriverCheckResult(arg != 0);
        break;
    case MainCommandKind::FreeStyleStep:
        FreeStyleRunCommand(arg);
        break;
    case MainCommandKind::AutoSaveProject:
        AutoSaveProject("VkPNP");
        break;
    case MainCommandKind::RebuildDispenserAndPnpPanel:
    case MainCommandKind::RebuildDispenserPrograms:
    case MainCommandKind::ClearProgramMemo:
        OnDispenserCommand(kind);
        break;
    case MainCommandKind::LayoutAndNozzleStrip:
        if (FormFilterPNP != nullptr)
            FormFilterPNP->InvalidateNozzleInfo();
        break;
    case MainCommandKind::EmergencyStopForgetZ:
        lightsRequest_ = true;
        // The machine stopped by itself (its emergency-stop input): the program stops with it and
        // holds the stop after the input is let go, so that the machine, which may have lost its
        // position, moves again only after the operator's release, which offers the homing.
        if (arg != 0 && machineMode_ && !IsEmStop())
            ApplyEmStop(true);
        UpdateMachineButtons();
        break;
    default:
        OnCameraCommand(kind, arg);
        break;
    }
}

void TFormCNC::OnRestoreWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TFormCNC::OnOpenProjectRequest(uint32_t tick) {
    if (machineMode_) {
        MessageBeepDefault();
        // The request is dropped; its file would only pile up in the work folder.
        RemoveOpenRequestFile(tick);
        return;
    }
    PendingOpen.request = tick;
    const std::string fileName = ReadOpenRequestFile(GetOpenRequestFilePath(tick));
    if (fileName.empty())
        return;
    LogPrintf("Open request: \"%s\"\r\n", fileName.c_str());
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec))
        return;
    PendingOpen.path = fileName.substr(0, MaxProjectPathChars);
    PendingOpen.pending = true;
}

void TFormCNC::OpenPendingProject() {
    if (!PendingOpen.pending)
        return;
    platform::PostMainMessage(platform::UM_RESTORE_WINDOW, 0, 0);
    const std::string path = PendingOpen.path;
    // A project with objects takes the new one in as an import.
    if (TakeProjectFileToOpen(path))
        LoadProject(path, CountProjectObjects() > 0, false);
    PendingOpen.pending = false;
    RemoveOpenRequestFile(PendingOpen.request);
}
