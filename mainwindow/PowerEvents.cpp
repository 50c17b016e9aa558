// The main window and the outside world: suspends and the end of the session through logind and
// the session manager, USB device changes, and the start-up check of the controller's device node.
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/ui/SleepGuard.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "mainwindow/CloseQuery.h"
#include "mainwindow/UsbDeviceWatch.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "project/MainSettings.h"
#include "ui_TFormCNC.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
const char* const kRulesFile = "60-vkpnp.rules";
} // namespace

bool TFormCNC::IsMachineBusyForSession() {
    if (!machineMode_)
        return true;
    bool busy = IsProgramRunning() || Machine().busy;
    if (!busy) {
        lastBusyLevel_ = GetControllerBusyLevel();
        busy = lastBusyLevel_ >= 2;
    }
    busy = busy || Machine().homingCounter > 0 || machineOperation_ > 0;
    return !busy;
}

void TFormCNC::UpdateSleepInhibitor() {
    if (sleepGuard_ == nullptr)
        return;
    const bool want = WantSleepBlock(!IsMachineBusyForSession(), CurrentSettings.EnableSystemSleep);
    if (want != sleepGuard_->IsBlocked())
        sleepGuard_->SetBlocked(want);
}

void TFormCNC::OnPowerSuspend() {
    if (!machineMode_ || Machine().paused)
        return;
    {
        const QSignalBlocker block(ui->TntSpeedButtonPause);
        ui->TntSpeedButtonPause->setChecked(true);
    }
    SetPause(true);
    DelayWithMessages(100);
    UpdateMachineButtons();
    UpdateMessagePanel();
}

bool TFormCNC::OnQueryEndSession() {
    return IsMachineBusyForSession() || CurrentSettings.EnableSystemRestart;
}

void TFormCNC::AnswerSessionEnd(QSessionManager& manager) {
    const bool busy = !OnQueryEndSession();
    if (!busy && !CloseQuestionsDue())
        return;
    if (!manager.allowsInteraction())
        return;
    if (busy) {
        LogPrintf("End of session refused: the machine is busy\r\n");
        manager.cancel();
    } else {
        // The close's questions while the operator can still answer them; Cancel keeps the session.
        const CloseQueryOutcome out = AskCloseQuestions();
        if (!out.allowClose)
            manager.cancel();
        else if (out.programAsked)
            // Answered: the close at the session's end does not ask again.
            ui->MemoG->document()->setModified(false);
    }
    manager.release();
}

void TFormCNC::StartPowerAndDeviceWatch() {
    sleepGuard_ = new SleepGuard([this] { OnPowerSuspend(); }, this);
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) { AnswerSessionEnd(manager); });
    // The simulated controller is plugged in and out without the kernel seeing it: the window
    // keeps looking for it once a second.
    if (SimulatedMachineRequested())
        return;
    // Hot-plug events answer at once; the once-a-second look stays for a controller the kernel
    // does not announce (a stand-in backend, a missed event).
    usbWatch_ = new UsbDeviceWatch(
        [](const std::string&, const std::string&) { platform::PostMainMessage(UM_MAIN_COMMAND, 17, 0); },
        this);
}

void TFormCNC::EnsureDriverInfInstalled() {
    if (ReadMainIniInt("Settings", "inf_installed6", 0) != 0)
        return;
    const LinkConfig config = GetLinkConfig();
    const std::optional<std::string> node = FindUsbDeviceNode("/sys", config.vendorId, config.productId);
    // Nothing to check until the controller is plugged in once.
    if (!node)
        return;
    const int fd = ::open(node->c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    else
        LogPrintf("Controller node %s does not open\r\n", node->c_str());
    WriteMainIniInt("Settings", "inf_installed6", fd >= 0 ? 1 : 0);
    if (fd < 0)
        platform::PostMainMessage(UM_MAIN_COMMAND, 18, 0);
}

void TFormCNC::OnDriverCheckResult(bool ok) {
    if (ok)
        return;
    const LinkConfig config = GetLinkConfig();
    const std::string node = FindUsbDeviceNode("/sys", config.vendorId, config.productId).value_or("");
    ShowPopupMessage(13000, 3000,
                     QString::fromStdString(DeviceNodeAccessHelp(node, GetProgramPath(kRulesFile))));
}
