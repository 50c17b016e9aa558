// The nozzle changer on the main window: the nozzle menu on the PNP set-up panel, the holder table
// loaded at start and saved at close, the holder geometry and soft-limit zones of every set-up
// block read, the changer's popups and refreshes, and the nozzle calibration button.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "board/DeskGlobals.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormNozzles.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/NozzleMenu.h"
#include "pnp/NozzleCalibration.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "project/MainSettings.h"

#include <QApplication>
#include <QMenu>
#include <QToolButton>

namespace {

// The spindle's nozzle as last seen; a change of nozzle invalidates the runout measured for it.
struct SpindleSeen {
    int state = -2;
    int holder = -1;
    std::string name;
} LastSpindle;

void ForgetCalibrationOnNozzleChange() {
    const NozzleHolderRecord r = NozzleRecord(0);
    if (LastSpindle.state != -2 &&
        (r.state != LastSpindle.state || r.holder != LastSpindle.holder || r.name != LastSpindle.name))
        ResetNozzleCalibration();
    LastSpindle = {r.state, r.holder, r.name};
}

} // namespace

void ApplySetupBlockNozzleHolders(const MachineSetupBlock& block) {
    AdoptNozzleGeometry(block);
    const auto* at = block.bytes.data() + SetupField::ToolHolders;
    HolderGeometry = ParseNozzleHolderGeometry(std::span<const uint8_t>(at, 52));
    RebuildNozzleHolderPositions();
    double x = 0, y = 0;
    const bool cameraKnown = SecondCameraPosition(block, x, y);
    LoadSoftLimitZones(true, cameraKnown, x, y);
}

void TFormCNC::InstallNozzleChanger() {
    NozzleChangerHooks& h = GetNozzleChangerHooks();
    h.popup = [this](int icon, int ms, const std::string& text) {
        ShowPopupMessage(icon, ms, QString::fromStdString(text));
    };
    h.beep = [] { QApplication::beep(); };
    h.refreshPanel = [this] {
        ForgetCalibrationOnNozzleChange();
        if (FormFilterPNP != nullptr)
            FormFilterPNP->InvalidateNozzleInfo();
        ++refreshRequests_;
    };
    h.isMachineHomed = [] { return Machine().homed.load(); };
    h.pnpRate = [] { return FeedToRate(GetPnpMoveSpeed(), ResolutionX()); };
    LoadNozzleHolders(iniPath_);
    ForgetCalibrationOnNozzleChange();

    // "Nozzle Menu" on the set-up panel; the same menu is its context menu.
    auto* button = new QToolButton(ui->PanelModeSetupPNP);
    button->setObjectName(QStringLiteral("TntSpeedButtonSelectJuki"));
    button->setText(QStringLiteral("Nozzle Menu"));
    button->setAutoRaise(true);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->LayoutPanelModeSetupPNP->addWidget(button);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenuJukiSelector"));
    NozzleMenuActions actions;
    actions.pick = [](int holder) { PickNozzle(holder); };
    actions.setup = [this] {
        ShowNozzlesDialog(this);
        UpdateMachineButtons();
    };
    actions.returnNozzle = [] { ReturnNozzle(); };
    actions.checkAll = [] { CheckAllNozzleHolders(); };
    connect(menu, &QMenu::aboutToShow, this,
            [menu, actions] { FillNozzleMenu(menu, IsEmStop(), Machine().homed.load(), actions); });
    const auto open = [this, button, menu] {
        const QPoint corner(button->x(), button->y() + button->height());
        menu->popup(ui->PanelModeSetupPNP->mapToGlobal(corner));
    };
    connect(button, &QToolButton::clicked, this, open);
    connect(button, &QWidget::customContextMenuRequested, this, open);

    connect(ui->TntSpeedButtonJukiCalibrateTopCamera, &QToolButton::clicked, this, [this] {
        RunNozzleCalibration();
        UpdateControlStates(false);
    });
    Pnp().speechOn = [] { return CurrentSettings.Text2Speech; };
    if (FormFilterPNP != nullptr) {
        FormFilterPNP->machineSpeedMode = [] { return GetSpeedMode(); };
        FormFilterPNP->setMachineSpeedMode = [](int mode) { SetMachineSpeedMode(mode); };
    }
}

void TFormCNC::RemoveNozzleChanger() {
    GetNozzleChangerHooks() = NozzleChangerHooks{};
}

void TFormCNC::CheckNozzleHoldersAfterHoming() {
    // Not while dispensing, nor when the emergency stop came back during the homing.
    if (!autoHolderCheck_ || DispensingModeActive != 0 || IsEmStop() || !IsNozzleTableUsable())
        return;
    if (WaitServoInPosition())
        CheckAllNozzleHolders();
}
