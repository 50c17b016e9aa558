// The machine panel of the main window: machine mode and its connection, the emergency stop, the
// jog pad with its distances, homing and work zeros, the message panel, and the controller link's
// fault events with their recovery.
// The machine API first: the window's MachinePosition() would hide its position type.
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"

#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Startup.h"
#include "base/ui/MessagePump.h"
#include "base/ui/TtyConsole.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/ToolChanger.h"
#include "machine/link/TravelReach.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/ui/FirmwareUpdateForms.h"
#include "machine/ui/MachineMessageBox.h"
#include "machine/ui/Splash.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/qt/MessageQueue.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpRuns.h"
#include "project/ProjectFacade.h"
#include "vision/AfrWorker.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr int JogPresetTags[6] = {1, 10, 100, 1000, 5000, 10000};
// How long a reopened controller has to send its first status: the link asks every few
// milliseconds, so only a controller that does not answer uses it up.
constexpr uint32_t kFreshStatusWaitMs = 3000;

QString Tr(const char* id, const char* text) {
    return QString::fromStdString(TranslateText(id, text));
}

double ResX() {
    return AxisStepsPerInch(0);
}
double ResY() {
    return AxisStepsPerInch(1);
}
double ResZ() {
    return AxisStepsPerInch(2);
}
double MeanRes() {
    return MeanXYResolution(ResX(), ResY());
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

void TFormCNC::ApplyMachineSettings() {
    const MainSettings& s = CurrentSettings;
    MotionSettings motion = GetMotionSettings();
    motion.resolution[0] = UsableMachineRes(s.MachineResX);
    motion.resolution[1] = UsableMachineRes(s.MachineResY);
    motion.resolution[2] = UsableMachineRes(s.MachineResZ);
    SetMotionSettings(motion);
    MachineApiSettings api = GetMachineApiSettings();
    api.fastHome = s.FastHome;
    api.checkLimitSwitches = s.CheckLS;
    SetMachineApiSettings(api);
    SetSpindleSettings(GetSpindleSettings());
    SetMachineLogEnabled(s.DumpTty);
    ComputeMotionParameters();
}

void TFormCNC::BuildMachinePanel() {
    // Machine waits pump the window's messages, so the timer and the buttons stay alive.
    if (GetMessagePumpHooks().dispatchPending == nullptr)
        InstallMessagePumpHooks();

    MachineHooks& mh = GetMachineHooks();
    QPointer<TFormCNC> self(this);
    mh.markPanelRefresh = [] { platform::PostMainMessage(UM_UPDATE_MACHINE_BUTTONS, 0, 0); };
    mh.showPopup = [self](int icon, int ms, const std::string& text) {
        const QString t = QString::fromStdString(text);
        QMetaObject::invokeMethod(
            qApp,
            [self, icon, ms, t] {
                if (self)
                    self->ShowPopupMessage(icon, ms, t);
            },
            Qt::QueuedConnection);
    };
    mh.isDisplayMm = [] { return CurrentSettings.UnitsMm == 1; };
    mh.isCtrlHeld = [] { return (QApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0; };
    mh.clearWorkOffset = [self](int axis) {
        if (self && axis >= 0 && axis < 3)
            self->workZero_[static_cast<size_t>(axis)] = 0;
    };
    mh.machineModeWord = [self] { return self && self->machineMode_ ? 1 : 0; };
    mh.retractZIgnoringStop = [] { RetractZIgnoringStop(); };
    mh.softLimitAllows = [](int32_t x, int32_t y) { return CheckSoftLimitZone(x, y); };
    ToolChangerHooks& th = GetToolChangerHooks();
    th.messageBox = [self](const std::string& text, const std::string& caption, int buttons, int flags) {
        return ShowMachineMessageBox(self, QString::fromStdString(text), QString::fromStdString(caption),
                                     buttons, flags);
    };
    th.popup = mh.showPopup;

    MachineMessageBoxHooks& bh = GetMachineMessageBoxHooks();
    bh.showEmergencyStop = [self] { return self && self->machineMode_ && !IsEmStop(); };
    bh.emergencyStop = [] { DoEmStop(true); };
    bh.machineButtonsChanged = [] { platform::PostMainMessage(UM_UPDATE_MACHINE_BUTTONS, 0, 0); };
    bh.beginModal = BeginModalDialog;
    bh.endModal = EndModalDialog;
    FirmwareUpdateFormHooks& fh = GetFirmwareUpdateFormHooks();
    fh.beginModal = BeginModalDialog;
    fh.endModal = EndModalDialog;

    // Homing, work zeros and jog distances sit under the jog pad.
    auto* panel = new QGroupBox(ui->TabMachine);
    panel->setObjectName(QStringLiteral("PanelManualControls"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(3);
    auto button = [&](const char* name, const QString& text, int row, int column) {
        auto* b = new QToolButton(panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(b, row, column);
        return b;
    };
    QToolButton* homeXY = button("TntSpeedButtonHomeXY", QStringLiteral("Home XY"), 0, 0);
    QToolButton* homeX = button("TntSpeedButtonHomeX", QStringLiteral("Home X"), 0, 1);
    QToolButton* homeY = button("TntSpeedButtonHomeY", QStringLiteral("Home Y"), 0, 2);
    QToolButton* homeZ = button("TntSpeedButtonHomeZ", QStringLiteral("Home Z"), 0, 3);
    QToolButton* setX0 = button("TntSpeedButtonSetX0", QStringLiteral("X=0"), 1, 1);
    QToolButton* setY0 = button("TntSpeedButtonSetY0", QStringLiteral("Y=0"), 1, 2);
    QToolButton* setZ0 = button("TntSpeedButtonSetZ0", QStringLiteral("Z=0"), 1, 3);
    static const char* const distanceNames[6] = {
        "TntSpeedButtonJogDistance1",    "TntSpeedButtonJogDistance10",   "TntSpeedButtonJogDistance100",
        "TntSpeedButtonJogDistance1000", "TntSpeedButtonJogDistance5000", "TntSpeedButtonJogDistance10000"};
    for (int i = 0; i < 6; ++i) {
        QToolButton* b = button(distanceNames[i], QString(), 2 + i / 3, i % 3 + 1);
        b->setCheckable(true);
        b->setProperty("tag", JogPresetTags[i]);
        jogDistanceButtons_[static_cast<size_t>(i)] = b;
        connect(b, &QToolButton::clicked, this, [this, i] {
            SetJogDistance(JogPresetSteps(JogPresetTags[i], CurrentSettings.UnitsMm == 1, MeanRes()), true);
        });
    }
    EditJogDistance = new QLineEdit(panel);
    EditJogDistance->setObjectName(QStringLiteral("EditJogDistance"));
    EditJogDistance->setReadOnly(true);
    EditJogDistance->setMaxLength(10);
    grid->addWidget(EditJogDistance, 2, 0);
    EditAngleStep = new QLineEdit(QStringLiteral("90\u00B0"), panel);
    EditAngleStep->setObjectName(QStringLiteral("EditAngleStep"));
    grid->addWidget(EditAngleStep, 3, 0);
    auto* tab = static_cast<QVBoxLayout*>(ui->TabMachine->layout());
    tab->insertWidget(tab->indexOf(ui->PanelJog) + 1, panel);

    connect(EditJogDistance, &QLineEdit::textChanged, this, [this] {
        jogDistanceInch_ =
            ParseJogDistance(EditJogDistance->text().toStdString(), CurrentSettings.UnitsMm == 1, MeanRes());
        UpdateJogDistanceButtons();
    });
    connect(homeXY, &QToolButton::clicked, this, [this] { HomeXY(); });
    connect(homeX, &QToolButton::clicked, this, [this] { HomeX(); });
    connect(homeY, &QToolButton::clicked, this, [this] { HomeY(); });
    connect(homeZ, &QToolButton::clicked, this, [this] { DoHomeZ(); });
    connect(setX0, &QToolButton::clicked, this, [this] { SetWorkZero(0); });
    connect(setY0, &QToolButton::clicked, this, [this] { SetWorkZero(1); });
    connect(setZ0, &QToolButton::clicked, this, [this] { SetWorkZero(2); });

    // Jog buttons: the press posts the step so that the button finishes its own handling first.
    const std::pair<QToolButton*, int> jogs[] = {
        {ui->TntSpeedButtonJogX_Minus, JogXMinus}, {ui->TntSpeedButtonJogX_Plus, JogXPlus},
        {ui->TntSpeedButtonJogY_Minus, JogYMinus}, {ui->TntSpeedButtonJogY_Plus, JogYPlus},
        {ui->TntSpeedButtonJogZ_Minus, JogZMinus}, {ui->TntSpeedButtonJogZ_Plus, JogZPlus},
        {ui->TntSpeedButtonJogA_Minus, JogAMinus}, {ui->TntSpeedButtonJogA_Plus, JogAPlus}};
    for (const auto& [b, code] : jogs) {
        const int c = code;
        connect(b, &QToolButton::pressed, this, [this, c] { PostJog(c); });
        connect(b, &QToolButton::released, this, [this] { JogRelease(); });
    }

    connect(ui->TntSpeedButtonEmStop, &QPushButton::clicked, this, [this] {
        // The button mirrors the state: a click inverts it.
        if (Machine().runThreadOwnsLink && IsEmStop()) {
            DelayWithMessages(100);
            Machine().runThreadOwnsLink = false;
        }
        ApplyEmStop(!IsEmStop());
    });
    connect(ui->EmStop1, &QAction::triggered, this, [this] {
        if (machineMode_ && ui->TntSpeedButtonEmStop->isEnabled())
            ui->TntSpeedButtonEmStop->click();
    });
    connect(ui->Stop1, &QAction::triggered, this, &TFormCNC::TntSpeedButtonGStopClick);
    // Whether the program's spindle turns, under the run buttons.
    LabelSpindle = new QLabel(QString::fromLatin1(SpindleStateText(0)), ui->PanelToolsCNC);
    LabelSpindle->setObjectName(QStringLiteral("LabelSpindle"));
    ui->LayoutToolsCNC->addWidget(LabelSpindle, ui->LayoutToolsCNC->rowCount(), 0, 1, 3);
    // "Vacuum ON/OFF": both vacuum outputs follow the button (a part held since a stopped run is
    // let go here).
    connect(ui->TntSpeedButtonSpareOut2, &QToolButton::clicked, this, [this](bool down) {
        if (machineMode_)
            SetVacuum(down);
        UpdateControlStates(false);
    });
    connect(ui->TntSpeedButtonPause, &QToolButton::clicked, this, [this] {
        const bool paused = Machine().paused;
        SetPause(!paused);
        const QSignalBlocker block(ui->TntSpeedButtonPause);
        ui->TntSpeedButtonPause->setChecked(machineMode_ && !paused);
        UpdateMachineButtons();
        UpdateMessagePanel();
    });
    connect(ui->HomeXY1, &QAction::triggered, this, [this] { HomeXY(); });
    connect(ui->HomeX1, &QAction::triggered, this, [this] { HomeX(); });
    connect(ui->HomeY1, &QAction::triggered, this, [this] { HomeY(); });
    connect(ui->HomeZ1, &QAction::triggered, this, [this] { DoHomeZ(); });
    connect(ui->SetX0, &QAction::triggered, this, [this] { SetWorkZero(0); });
    connect(ui->SetY0, &QAction::triggered, this, [this] { SetWorkZero(1); });
    connect(ui->SetZ0, &QAction::triggered, this, [this] { SetWorkZero(2); });
    connect(ui->SetA0, &QAction::triggered, this, &TFormCNC::SetA0Click);
    connect(ui->TntSpeedButtonPark, &QToolButton::clicked, this, &TFormCNC::TntSpeedButtonParkClick);

    auto* reinitialize = new QAction(QStringLiteral("Reinitialize machine"), this);
    reinitialize->setObjectName(QStringLiteral("Reinitializemachine1"));
    connect(reinitialize, &QAction::triggered, this, &TFormCNC::Reinitializemachine1Click);
    auto* resetCoordinates = new QAction(QStringLiteral("Reset coordinate system"), this);
    resetCoordinates->setObjectName(QStringLiteral("Resetcoordinatesystem1"));
    connect(resetCoordinates, &QAction::triggered, this, &TFormCNC::Resetcoordinatesystem1Click);
    ui->TntSpeedButtonCNCMachine->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* cncMenu = new QMenu(this);
    cncMenu->setObjectName(QStringLiteral("TntPopupMenuCNC"));
    cncMenu->addAction(reinitialize);
    cncMenu->addAction(resetCoordinates);
    connect(
        ui->TntSpeedButtonCNCMachine, &QWidget::customContextMenuRequested, this,
        [this, cncMenu](const QPoint& at) { cncMenu->popup(ui->TntSpeedButtonCNCMachine->mapToGlobal(at)); });

    // No hot-plug notification reaches the window: while the controller is away and the window is
    // not in machine mode, look for it once a second as a device arrival would.
    auto* rescan = new QTimer(this);
    rescan->setObjectName(QStringLiteral("TimerDeviceRescan"));
    rescan->setInterval(1000);
    connect(rescan, &QTimer::timeout, this, [this] {
        if (!machineMode_ && !closing_ && !connecting_ && !linkEventActive_ && !IsControllerConnected())
            platform::PostMainMessage(UM_MAIN_COMMAND, 17, 0);
    });
    rescan->start();

    UpdateJogDistanceCaptions();
}

void TFormCNC::OnDeviceArrival() {
    LogPrintf("MY_COMMAND_DEVICE_CHANGE_NOTIFICATION\r\n");
    if (!IsControllerConnected() && StartMachineLink()) {
        UpdateControlStates(true);
        if (IsControllerConnected())
            ShowPopupMessage(
                13002, 1000,
                Tr("[S555]", " %s is ready! ").replace(QStringLiteral("%s"), QStringLiteral("VkPNP")));
    }
    ++machineButtonRequests_;
}

void TFormCNC::ShowPopupMessage(int icon, int ms, const QString& text) {
    lastPopup_ = text;
    ++popupsShown_;
    const QString shown = text.trimmed();
    SetStatusPanel(7, shown);
    ConsoleLine(shown.toStdString());
    QTimer::singleShot(ms, this, [this, shown] {
        if (StatusPanelText(7) == shown)
            SetStatusPanel(7, QString());
    });
    (void)icon;
}

bool TFormCNC::MachineHeld() const {
    const MachineState& m = Machine();
    return machineOperation_ > 0 || m.homingCounter > 0 || m.runThreadOwnsLink || m.busy;
}

bool TFormCNC::RefusedOutsideMachineMode(const char* command) {
    if (machineMode_)
        return false;
    // Outside CNC mode the switches are not set for motion: a move would end on a switch in an
    // emergency stop that only the console reports.
    platform::ShowMessageBox(OutsideMachineModeText(command), "VkPNP -> Warning!", platform::MsgButtons::Ok,
                             platform::MsgIcon::Warning);
    return true;
}

bool TFormCNC::IsMachineOrJobBusy() const {
    if (!machineMode_)
        return false;
    const MachineState& m = Machine();
    const auto& running = GetLinkHooks().isProgramRunning;
    return machineOperation_ > 0 || m.homingCounter > 0 || m.busy || (running && running() && !m.paused) ||
           OpenMachineMessageBoxCount() > 0 || m.paused;
}

// ---- machine mode -------------------------------------------------------------------------------

void TFormCNC::TntSpeedButtonCNCMachineClick() {
    ToggleMachineMode();
    ui->PanelToolsCNC->setVisible(true);
    // The PNP panel of the mode last chosen (set-up the first time) shows in machine mode only.
    SetPnpMode(machineMode_ && PnpMode < 0 ? 0 : PnpMode);
    ShowPlacementRate(false);
    ConsoleLine(machineMode_ ? "CNC mode on" : "CNC mode off");
    UpdateControlStates(true);
    UpdateMachineButtons();
    lightsRequest_ = true;
}

bool TFormCNC::MachineModeExitAllowed() {
    const char* why = IsProgramRunning()             ? "a program run is on: stop it first"
                      : IsAnyPnpRunActive()          ? "a placing run is on: stop it first"
                      : MachineHeld() || IsAfrBusy() ? "the machine is busy: wait until it stands"
                                                     : nullptr;
    if (why == nullptr)
        return true;
    RefuseMachineCommand(std::string("Exit did not quit: ") + why + ".");
    return false;
}

bool TFormCNC::LeaveMachineModeToExit() {
    ui->TntSpeedButtonCNCMachine->setChecked(false);
    TntSpeedButtonCNCMachineClick();
    if (!machineMode_)
        return true;
    RefuseMachineCommand("Exit did not quit: CNC mode could not be left.");
    return false;
}

void TFormCNC::SetMachineMode(bool on, bool force) {
    if (machineMode_ == on && !force)
        return;
    machineMode_ = on;
    MachineModeActive = on ? 1 : 0;
    viewSideIndex_ = on ? -1 : GetViewSideComboIndex(viewSides_, viewSideOrder_);
    ui->PanelVkSTdrive->hide();
    ui->PanelNC_R->setVisible(on && DispenserOffered());
    ui->PanelToolsCNC->setEnabled(on);
    ui->PanelSafetyMotion->setEnabled(on);
    ui->PanelJog->setEnabled(on);
    if (ui->BoardView != nullptr)
        ui->BoardView->InvalidateDesk();
}

void TFormCNC::ToggleMachineMode() {
    // Leaving machine mode: the running pick-and-place run is asked to stop.
    if (machineMode_)
        StopFirstRunningRun("leaving CNC Mode");
    bool retry = false;
    SwitchMachineMode(retry);
    if (retry) {
        BeginWaitCursor();
        ui->TntSpeedButtonCNCMachine->setChecked(true);
        DelayWithMessages(1000);
        SwitchMachineMode(retry);
        EndWaitCursor();
    }
    UpdateMessagePanel();
    SetStatusPanel(7, QString());
    ui->PaintBoxServiceLights->setVisible(machineMode_);
}

bool TFormCNC::SwitchMachineMode(bool& retry) {
    retry = false;
    if (ui->TntSpeedButtonCNCMachine->isChecked()) {
        BeginWaitCursor();
        const uint32_t until = GetTicks2ms() + 2000;
        while (Link().firmwareUpdateRunning && static_cast<int32_t>(GetTicks2ms() - until) < 0)
            DelayWithMessages(50);
        connecting_ = true;
        // After a failed link the device is closed: open it again before connecting.
        if (!IsControllerConnected() || IsControllerOffline())
            StartMachineLink();
        const int32_t result = ConnectMachine(true);
        // Link events of the connection as it was before are taken (and ignored) while connecting.
        QCoreApplication::sendPostedEvents(messages_);
        EndWaitCursor();
        if (Link().firmwareUpdateRunning) {
            connecting_ = false;
            machineMode_ = true;
            CloseMachineConnection(true);
            SetMachineMode(false, false);
            retry = true;
            const QSignalBlocker block(ui->TntSpeedButtonCNCMachine);
            ui->TntSpeedButtonCNCMachine->setChecked(false);
            return false;
        }
        if (result == 0) {
            connecting_ = false;
            const QSignalBlocker block(ui->TntSpeedButtonCNCMachine);
            ui->TntSpeedButtonCNCMachine->setChecked(false);
            return false;
        }
        UpdateJogStepCaption();
        connecting_ = false;
        InitMachineModeUi(result != 2);
        UpdateControlStates(true);
        return true;
    }
    CloseMachineConnection(false);
    UpdateControlStates(true);
    return true;
}

void TFormCNC::InitMachineModeUi(bool freshConnection) {
    BeginWaitCursor();
    SetMachineMode(true, false);
    machineOperation_ = 0;
    if (freshConnection)
        DoEmStop(false);
    UpdateJogDistanceCaptions();
    ui->BoardView->InvalidateDesk();
    if (freshConnection) {
        Machine().paused = false;
        // Every fresh connection starts in emergency stop; the operator releases it and homes.
        ApplyEmStop(true);
        Machine().homed = false;
        console_->Clear();
    }
    ui->ProgressBarFIFO->setMaximum(200);
    ui->ProgressBarFIFO->setValue(0);
    UpdatePositionReadouts(true);
    ShowMachineInFittedView();
    EndWaitCursor();
}

void TFormCNC::CloseMachineConnection(bool emergencyStop) {
    if (!machineMode_)
        return;
    BeginWaitCursor();
    const bool moving = Machine().busy || machineOperation_ > 0 || Machine().homingCounter > 0;
    if (IsControllerConnected()) {
        FlushMotion();
        WaitMachineIdle();
        PollMachineStatus();
        DelayWithMessages(100);
        if (moving || emergencyStop)
            DoEmStop(true);
        DelayWithMessages(300);
    }
    DisconnectMachine(!emergencyStop);
    machineOperation_ = 0;
    UpdateMachineButtons();
    SetMachineMode(false, false);
    CloseMachineMessageBox(this);
    CloseAboutBox();
    UpdateMachineButtons();
    EndWaitCursor();
}

void TFormCNC::UpdateMessagePanel() {
    MessagePanelInputs in;
    in.machineMode = machineMode_;
    const MachineStatusView m = ReadMachineStatus();
    const MachineState& ms = Machine();
    in.emergencyStop = ms.emStop || m.emergencyStop;
    in.spindleFault = (m.flags & wire::FlagSpindleFailure) != 0;
    in.switchesNotReady = GetMachineReadyState() == 15;
    in.machineOperation = machineOperation_ > 0 || ms.homingCounter > 0;
    in.zHoming = false;
    in.paused = ms.paused || m.paused;
    in.cabinetOpen = (GetControllerStatus().outputFlags & wire::OutCabinetOpen) != 0;
    in.overTemperature = m.overTemperature;
    const MessagePanelContent c = BuildMessagePanel(in);
    if (!c.show) {
        ClearMessagePanel();
        return;
    }
    ShowStatusMessage(QString::fromStdString(c.text), static_cast<int32_t>(c.kinds));
}

// ---- emergency stop -----------------------------------------------------------------------------

void TFormCNC::ApplyEmStop(bool on) {
    LogPrintf("ReSetBack\r\n");
    if (!on) {
        // The operator's release: the API's stop flags go with it.
        Machine().emStop = false;
        Machine().stopRequested = false;
    }
    RequestEmStop(on);
    DelayWithMessages(60);
    if (!on)
        SetPause(false);
    {
        const QSignalBlocker block(ui->TntSpeedButtonEmStop);
        ui->TntSpeedButtonEmStop->setChecked(on);
    }
    UpdateControlStates(false);
    UpdateMessagePanel();
    if (on || Machine().homed)
        return;
    OfferHoming(QString());
    UpdateControlStates(false);
}

bool TFormCNC::OfferHoming(const QString& lead) {
    QString text = Tr("[S003]", "%s not Homed!\r\n\r\nWould you like to home the machine?")
                       .replace(QStringLiteral("%s"), QString::fromStdString(GetMachineModelName()));
    if (!lead.isEmpty())
        text = lead + QStringLiteral("\r\n\r\n") + text;
    if (GetControllerStatus().outputFlags & wire::OutCabinetOpen)
        text += QStringLiteral("\r\n\r\n") + Tr("[S311]", "Cabinet is open!");
    if (ShowMachineMessageBox(this, text, QStringLiteral("VkPNP -> Warning!"), 68, 0) != MachineBoxYes)
        return false;
    if (CurrentSettings.HomeZPlus)
        zPlusFound_ = false;
    HomeXY();
    CheckNozzleHoldersAfterHoming();
    return Machine().homed;
}

bool TFormCNC::ConfirmRunStart(const char* run) {
    const bool emergencyStop = IsEmStop() || ReadMachineStatus().emergencyStop;
    RunStartBlock block = CheckRunStart(emergencyStop, Machine().homed);
    // A machine that lost its home (an emergency stop, a fresh connection) works in the wrong
    // place: it is homed first or the run does not start.
    if (block == RunStartBlock::NotHomed &&
        OfferHoming(QStringLiteral("\"%1\" needs a homed machine.").arg(QString::fromLatin1(run))))
        block = CheckRunStart(IsEmStop(), Machine().homed);
    if (block == RunStartBlock::None)
        return true;
    RefuseMachineCommand(RunStartRefusalText(run, block));
    return false;
}

bool TFormCNC::ConfirmTravelReach(const char* command, int32_t x, int32_t y) {
    const std::string refusal =
        TravelReachRefusal(command, x, y, MachineXYTravel(), CurrentSettings.UnitsMm == 1);
    if (refusal.empty())
        return true;
    RefuseMachineCommand(refusal);
    return false;
}

bool TFormCNC::ConfirmDeskMove(const char* command, int32_t x, int32_t y) {
    // A desk point means nothing to a machine that does not know where it is.
    return ConfirmRunStart(command) && ConfirmTravelReach(command, x, y);
}

void TFormCNC::RefuseMachineCommand(const std::string& refusal) {
    // The popup writes the line to the console too.
    ShowPopupMessage(13001, 4000, QStringLiteral(" %1 ").arg(QString::fromStdString(refusal)));
    UpdateControlStates(false);
}

// ---- jog ----------------------------------------------------------------------------------------

void TFormCNC::PostJog(int code) {
    platform::PostMainMessage(UM_JOG_STEP, code, 0);
}

void TFormCNC::JogStep(int code) {
    if (!machineMode_ || machineOperation_ > 0 || Machine().homingCounter > 0)
        return;
    int32_t d[4] = {0, 0, 0, 0};
    if (code >= JogXMinus && code <= JogZPlus) {
        const int axis = (code - 1) / 2;
        const double res[3] = {ResX(), ResY(), ResZ()};
        const int32_t steps = InchToSteps(jogDistanceInch_, res[axis]);
        const uint8_t switches = GetControllerStatus().inputs;
        switch (DecideJogOverride(switches, code, jogOverride_)) {
        case OverrideStep::Override:
            SetLimitSwitchMode(4, JogSwitchBit(code));
            break;
        case OverrideStep::Release:
            SetLimitSwitchMode(1, 0);
            DelayWithMessages(20);
            break;
        case OverrideStep::None:
            break;
        }
        d[axis] = (code % 2 == 1) ? -steps : steps;
        DelayWithMessages(20);
    } else if (code == JogAMinus || code == JogAPlus) {
        const int32_t a = AngleStepsFromText(EditAngleStep->text().toStdString());
        d[3] = code == JogAMinus ? -a : a;
    } else {
        return;
    }
    MoveRelative(d[0], d[1], d[2], d[3], 0, true);
    UpdateMachineButtons();
}

void TFormCNC::JogRelease() {
    if (jogStopping_)
        return;
    jogStopping_ = true;
    if (ReleaseJogOverride(jogOverride_))
        SetLimitSwitchMode(1, 0);
    DelayWithMessages(20);
    jogStopping_ = false;
}

void TFormCNC::SetJogDistance(double steps, bool updateEdit) {
    if (steps < 0)
        return;
    const double mean = MeanRes();
    jogDistanceInch_ = std::max(steps, 1.0) / mean;
    if (updateEdit && EditJogDistance != nullptr) {
        const QSignalBlocker block(EditJogDistance);
        EditJogDistance->setText(
            QString::fromStdString(FormatJogDistance(jogDistanceInch_, CurrentSettings.UnitsMm == 1, mean)));
    }
    UpdateJogDistanceButtons();
}

void TFormCNC::UpdateJogDistanceButtons() {
    for (size_t i = 0; i < jogDistanceButtons_.size(); ++i)
        if (QToolButton* b = jogDistanceButtons_[i])
            b->setChecked(
                JogPresetDown(JogPresetTags[i], jogDistanceInch_, CurrentSettings.UnitsMm == 1, MeanRes()));
}

void TFormCNC::UpdateJogDistanceCaptions() {
    const bool mm = CurrentSettings.UnitsMm == 1;
    for (size_t i = 1; i < jogDistanceButtons_.size(); ++i)
        if (QToolButton* b = jogDistanceButtons_[i])
            b->setText(QString::fromLatin1(JogPresetCaption(JogPresetTags[i], mm)));
    UpdateJogStepCaption();
    SetJogDistance(MeanRes() * jogDistanceInch_, true);
}

void TFormCNC::UpdateJogStepCaption() {
    if (jogDistanceButtons_[0] != nullptr)
        jogDistanceButtons_[0]->setText(QString::fromStdString(JogStepCaption(MeanRes())));
}

// ---- homing and work zeros ----------------------------------------------------------------------

void TFormCNC::SayHomingEmStopped(const char* what, bool emStopBefore) {
    // The limit searches end quietly on an emergency stop: the operator hears why it stopped.
    if (!emStopBefore && IsEmStop())
        ShowPopupMessage(13003, 5000,
                         QString::fromLatin1(what) + QStringLiteral(" stopped by EMERGENCY STOP"));
}

bool TFormCNC::RunXYHomingSequence() {
    if (MachineHeld())
        return false;
    const bool emStopBefore = IsEmStop();
    ++machineOperation_;
    UpdateMessagePanel();
    // The controls grey at once, not at the next refresh: a zero set mid-search would move home.
    UpdateControlStates(false);
    auto settle = [] {
        DelayWithMessages(50);
        WaitMachineIdle();
        PollMachineStatus();
    };
    MoveOffLimitSwitches();
    SetSoftLimitsEnabled(false, true);
    if (CurrentSettings.HomeZPlus && !zPlusFound_)
        zPlusFound_ = FindLimitZPlusWithRetries();
    settle();
    SetSoftLimitsEnabled(false, true);
    settle();
    settle();
    const bool homed = FindLimitsXY();
    Machine().homed = homed;
    settle();
    SetSoftLimitsEnabled(true, true);
    settle();
    --machineOperation_;
    UpdateMessagePanel();
    SayHomingEmStopped("Home XY", emStopBefore);
    UpdateControlStates(false);
    return true;
}

bool TFormCNC::DeferHomeOnShift(int which) {
    // Shift in service mode: the homing is posted and runs after the click's own handling.
    if (!CurrentSettings.ServiceMode || !(QApplication::keyboardModifiers() & Qt::ShiftModifier))
        return false;
    platform::PostMainMessage(UM_DEFERRED_HOME, which, 0);
    return true;
}

bool TFormCNC::HomeXY() {
    if (RefusedOutsideMachineMode("Home XY") || DeferHomeOnShift(2))
        return false;
    const bool ok = RunXYHomingSequence();
    UpdatePositionReadouts(true);
    return ok;
}

bool TFormCNC::HomeSingleAxis(int which, bool (*findLimit)()) {
    if (RefusedOutsideMachineMode(which == 0 ? "Home X" : "Home Y") || DeferHomeOnShift(which) ||
        MachineHeld())
        return false;
    const bool emStopBefore = IsEmStop();
    ++machineOperation_;
    UpdateMessagePanel();
    // The controls grey at once, not at the next refresh: a zero set mid-search would move home.
    UpdateControlStates(false);
    const bool ok = findLimit();
    --machineOperation_;
    UpdateMessagePanel();
    SayHomingEmStopped(which == 0 ? "Home X" : "Home Y", emStopBefore);
    UpdatePositionReadouts(true);
    return ok;
}

bool TFormCNC::HomeX() {
    return HomeSingleAxis(0, &FindLimitX);
}

bool TFormCNC::HomeY() {
    return HomeSingleAxis(1, &FindLimitY);
}

bool TFormCNC::HomeZOverridingSwitch() {
    // Z homes with its switch bit (0x10) overridden; the normal switch mode follows.
    SetLimitSwitchMode(4, 0x10);
    const bool ok = HomeZ(false);
    SetLimitSwitchMode(1, 0);
    return ok;
}

bool TFormCNC::DoHomeZ() {
    if (RefusedOutsideMachineMode("Home Z"))
        return false;
    if (machineOperation_ > 0 || Machine().homingCounter > 0 || Machine().busy)
        return false;
    bool ok = false;
    if (!Machine().runThreadOwnsLink) {
        const bool emStopBefore = IsEmStop();
        ++machineOperation_;
        UpdateMessagePanel();
        // The controls grey at once, not at the next refresh: a zero set mid-search would move home.
        UpdateControlStates(false);
        ok = HomeZOverridingSwitch();
        --machineOperation_;
        SayHomingEmStopped("Home Z", emStopBefore);
    }
    UpdateMessagePanel();
    UpdatePositionReadouts(true);
    UpdateControlStates(true);
    return ok;
}

void TFormCNC::SetWorkZero(int axis) {
    if (MachineHeld() || axis < 0 || axis > 2)
        return;
    const MachinePositionGlobals& p = MachinePosition();
    const int32_t pos[3] = {p.x.load(), p.y.load(), p.z.load()};
    workZero_[static_cast<size_t>(axis)] = pos[axis];
    UpdatePositionReadouts(true);
    static const char* const names[3] = {"X", "Y", "Z"};
    ShowPopupMessage(13002, 1300,
                     QString::fromStdString(CoordinatePopupText(
                         names[axis], pos[axis] - workZero_[static_cast<size_t>(axis)], ResX(), ResY())));
}

// ---- link events --------------------------------------------------------------------------------

void TFormCNC::OnLinkEvent(intptr_t code, intptr_t value) {
    if (connecting_)
        return;
    if (MainFormClosing != 0) {
        LogPrintf("shutdown FE - ignored!\r\n");
        return;
    }
    if (code < LinkEventTimeout || linkEventActive_)
        return;
    linkEventActive_ = true;
    LogPrintf("Link event %i (%i)\r\n", static_cast<int>(code), static_cast<int>(value));
    const std::string text = LinkEventText(static_cast<int>(code), value);
    Machine().storedResultCode = 0;
    // The controller still holds its buffer: stop it while the device still takes a command, and
    // drop what waits here, so that nothing queued runs after the fault. (A lost link cannot take
    // it; its device is closed below and reopened with an empty buffer.)
    if (code != LinkEventTimeout) {
        Machine().emStop = true;
        ClearLinkBlockFlag();
        QueueEmergencyStop(1);
        if (IsControllerConnected())
            DelayWithMessages(150);
    }
    bool recovered = false;
    switch (code) {
    case LinkEventBadReply:
    case LinkEventNewerFirmware:
        Machine().connected = false;
        CloseControllerDevice();
        break;
    case LinkEventUpdateFailed:
        break;
    case LinkEventTimeout:
        Machine().connected = false;
        CloseControllerDevice();
        ReconnectionDialog(recovered);
        break;
    default:
        break;
    }
    if (!recovered) {
        // Nothing moves again before the operator has released the emergency stop.
        Machine().emStop = true;
        if (code == LinkEventTimeout && OpenControllerDevice()) {
            // The controller answers again after all: stop what it still holds, then let go.
            ClearLinkBlockFlag();
            QueueEmergencyStop(1);
            DelayWithMessages(150);
            CloseControllerDevice();
        }
        ClearLinkBlockFlag();
        CloseMachineMessageBox(this);
        if (code != LinkEventTimeout)
            platform::ShowMessageBox(text, "VkPNP -> Fatal Error", platform::MsgButtons::Ok,
                                     platform::MsgIcon::Error);
        if (ui->TntSpeedButtonCNCMachine->isChecked() || machineMode_) {
            BeginWaitCursor();
            ui->TntSpeedButtonCNCMachine->setChecked(false);
            CloseMachineConnection(true);
            TntSpeedButtonCNCMachineClick();
            EndWaitCursor();
        }
    }
    ++machineButtonRequests_;
    UpdateControlStates(true);
    UpdateMessagePanel();
    // Events posted while this one was handled are dropped, not queued (a modal box would have
    // taken them the same way): the handler has dealt with the link as it was.
    QCoreApplication::sendPostedEvents(messages_);
    linkEventActive_ = false;
}

void TFormCNC::ReconnectionDialog(bool& ok) {
    ok = false;
    if (platform::ShowMessageBox(
            Tr("[S156]", "USB connection with VkPNP controller had been lost!\nIf you want to "
                         "continue, re-establish the USB connection and press 'Yes'")
                .toStdString(),
            "VkPNP -> Error", platform::MsgButtons::YesNo, platform::MsgIcon::Error) != platform::MsgYes)
        return;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (OpenControllerDevice()) {
            Machine().storedResultCode = 0;
            Machine().connected = true;
            // The state byte of a status read from the reopened device: the one kept from before the
            // loss says nothing of the controller now (the link reads none until the flag is clear).
            const uint32_t seen = GetStatusSerial();
            ClearLinkBlockFlag();
            DelayWithMessagesUntil([seen] { return GetStatusSerial() != seen || IsControllerOffline(); },
                                   kFreshStatusWaitMs);
            if (GetLinkStatusByte() != wire::StateAcceptsMotion) {
                Machine().connected = false;
                platform::ShowMessageBox(
                    Tr("[S157]",
                       "The connection with the VkPNP controller had been \nre-establishe, but continuation "
                       "is impossible! \n(The controller had been re-initialized)")
                        .toStdString(),
                    "VkPNP -> Fatal Error", platform::MsgButtons::Ok, platform::MsgIcon::Error);
                return;
            }
            if (!IsControllerOffline()) {
                lightsRequest_ = true;
                if (Machine().paused)
                    ResumeMotion();
                ShowPopupMessage(13002, 800, Tr("[S550]", " VkPNP is ready! "));
            }
            ok = true;
            return;
        }
        const int answer = platform::ShowMessageBox(
            Tr("[S158]",
               "The connection with VkPNP controller was lost!\nIf you want next attempt - establish the USB "
               "connection and press 'Yes'")
                .toStdString(),
            "VkPNP -> Error", platform::MsgButtons::YesNo, platform::MsgIcon::Error);
        if (answer != platform::MsgYes)
            return;
    }
}

void TFormCNC::Reinitializemachine1Click() {
    const MachineState& m = Machine();
    if (m.initialised && !lastPositionSaved_ && m.connected) {
        MachinePositionGlobals& p = MachinePosition();
        savedPosition_.x = p.x;
        savedPosition_.y = p.y;
        savedPosition_.z = p.z;
        p.x = 0;
        p.y = 0;
        p.z = 0;
        lastPositionSaved_ = true;
    }
    Machine().connected = false;
}
