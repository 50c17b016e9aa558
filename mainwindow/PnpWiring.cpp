// The pick-and-place job on the main window: the PNP mode buttons and panels, the run buttons and
// their stop, the readiness checklist with its blinking sign, the placement rate, and the hooks
// through which the runs (pnp/) reach the window. The runs themselves are headless.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include <QTimer>

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/ShellLaunch.h"
#include "base/TaggedRecordStream.h"
#include "base/WorkPaths.h"
#include "base/ui/WindowHelpers.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "forms/TFormFilterPNP.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/MainWindowServices.h"
#include "platform/Clock.h"
#include "pnp/BomReport.h"
#include "pnp/ComponentSeek.h"
#include "pnp/MountStates.h"
#include "pnp/PnpChecklistGroups.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "pnp/ReelStrip.h"
#include "pnp/SetupBlockParameters.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"
#include "vision/AutoFocus.h"
#include "vision/CameraConfig.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <cmath>
#include <filesystem>

namespace {

constexpr uint32_t kReelStripColour = 0x0000FF; // red (0x00BBGGRR)

// Half of the 333 ms blink setting, rounded up to whole ticks.
constexpr int64_t kWarningBlinkMs = 334;

// The warning sign blinks by being painted or not, in its place: hiding and showing it laid the
// whole window out again (the word-wrapped checklist beside it too) at every blink.
class SignBlink : public QObject {
public:
    SignBlink(QWidget* sign, const bool& lit) : QObject(sign), lit_(lit) {
        // Filled with the window colour that is behind it anyway, the sign is opaque: a blink
        // repaints the sign alone instead of every panel under it as well.
        sign->setAutoFillBackground(true);
        sign->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !lit_)
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    const bool& lit_;
};

// VCL captions write a literal '&' as "&&"; labels and the status bar show it once.
QString Shown(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

} // namespace

void TFormCNC::ConnectPnpHandlers() {
    ConnectPnpPanelCommands();
    new SignBlink(ui->ImageWarnings, warningSignLit_);
    const auto mode = [this](QToolButton* button, int pnpMode) {
        connect(button, &QToolButton::clicked, this, [this, pnpMode] {
            SetPnpMode(pnpMode);
            if (pnpMode == 2)
                ShowCameraView(false);
            UpdateControlStates(false);
        });
    };
    mode(ui->TntSpeedButtonModeSetupPNP, 0);
    mode(ui->TntSpeedButtonModeFreeStylePNP, 1);
    mode(ui->TntSpeedButtonModeReelTypePNP, 2);
    mode(ui->TntSpeedButtonModeManualPNP, 3);
    const auto run = [this](QToolButton* button, PnpRunKind kind) {
        connect(button, &QToolButton::clicked, this, [kind] { StartOrStopRun(kind); });
    };
    run(ui->TntSpeedButtonFreeStylePNP, PnpRunKind::FreeStyle);
    run(ui->TntSpeedButtonSingleStepPNP, PnpRunKind::SingleStep);
    run(ui->TntSpeedButtonReeltypePNP, PnpRunKind::ReelType);
    connect(ui->TntSpeedButtonStopOperation, &QToolButton::clicked, this, [this] {
        StopFirstRunningRun("Stop P&P");
        UpdateControlStates(false);
    });
    // Greyed, the menu says in the status bar when it is offered.
    ui->MenuExportBOM->menuAction()->setStatusTip(
        QStringLiteral("Export BOM: offered while a shown placement list holds components"));
    connect(ui->ExportBOMAllComponents1, &QAction::triggered, this, [this] { ExportBom(0); });
    connect(ui->ExportBOMTopComponents1, &QAction::triggered, this, [this] { ExportBom('T'); });
    connect(ui->ExportBOMBottomComponents1, &QAction::triggered, this, [this] { ExportBom('B'); });
    connect(ui->ExportBOMIncludeDesignators1, &QAction::triggered, this, [this] {
        CurrentSettings.ExportDesignators = !CurrentSettings.ExportDesignators;
        UpdateControlStates(false);
    });
    // "Visualisation": with it off the runs move the nozzle directly and skip their waits.
    for (QCheckBox* box : {ui->TntCheckBoxPreviewMode1, ui->TntCheckBoxPreviewMode2}) {
        box->setChecked(!DirectMode);
        connect(box, &QCheckBox::toggled, this, [this](bool on) {
            DirectMode = !on;
            for (QCheckBox* other : {ui->TntCheckBoxPreviewMode1, ui->TntCheckBoxPreviewMode2}) {
                const QSignalBlocker block(other);
                other->setChecked(on);
            }
        });
    }
    // "Use Bottom Camera": each pick is centred over the bottom camera and the place corrected.
    for (QCheckBox* box : {ui->TntCheckBoxUseBottomCamera1, ui->TntCheckBoxUseBottomCamera2})
        connect(box, &QCheckBox::clicked, this, [this](bool on) {
            Switches().UseBottomCamera = on;
            UpdateBottomCameraCheckBoxes();
        });
    UpdateBottomCameraCheckBoxes();
    ui->TntCheckBoxDrawReelTypeDetails->setEnabled(reelTypeDrawing_);
    ui->ComboBoxReelType->setEnabled(reelTypeDrawing_);
    DropListBelow(*ui->ComboBoxReelType);
    connect(ui->ComboBoxReelType, &QComboBox::currentIndexChanged, this, [this] {
        if (reelTypeDrawing_) {
            SelectReelType();
            // The strip's buttons show with the strip.
            UpdateControlStates(false);
        }
    });
    connect(ui->TntCheckBoxDrawReelTypeDetails, &QCheckBox::toggled, this,
            [this] { ui->BoardView->InvalidateDesk(); });
    OnReelTypeDrawing = [this](bool on) {
        if (on)
            SelectReelType();
        else
            reelStrip_.reset();
    };
    // The desk is composed afresh on each repaint, so the strip is XORed onto it once.
    ui->BoardView->drawLayers = [this] {
        if (machineMode_ && reelTypeDrawing_)
            DrawReelStrip(kReelStripColour);
    };
    // A group or a designator clicked: the run buttons follow at once.
    FormFilterPNP->onSelectionChanged = [this] { UpdateControlStates(false); };
    // A click on a row the list had already selected changes no selection: the run buttons follow
    // it too.
    for (const char* list : {"ListBoxCommentFootPrint", "ListBoxDesignator"})
        if (auto* view = FormFilterPNP->findChild<QAbstractItemView*>(QLatin1String(list)))
            connect(view, &QAbstractItemView::clicked, this, [this] { UpdateControlStates(false); });
    FormFilterPNP->onSideChanged = [](char side) {
        PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::ShowBoardSide), side);
    };
    // Mount states are part of the project: a change marks it changed and autosaves it.
    FormFilterPNP->onStatesChanged = [] {
        SetProjectChanged(true);
        PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::AutoSaveProject), 0);
    };
}

void TFormCNC::InstallPnpHooks() {
    PnpHost& h = Pnp();
    h.machineMode = [this] { return machineMode_; };
    h.requestRepaint = [this] { ui->BoardView->InvalidateDesk(); };
    h.updateControlStates = [this] { UpdateControlStates(false); };
    h.showPlacementRate = [this](int32_t) { ShowPlacementRate(false); };
    h.resetCameraAreaCache = [this] { ResetCameraAreaCache(); };
    h.popup = [this](const std::string& text, int icon, int ms) { ShowPopupMessage(icon, ms, Shown(text)); };
    h.messageBox = [this](const std::string& text, const std::string& caption, int style) {
        return ShowMachineMessageBox(this, Shown(text), QString::fromStdString(caption), style, 0);
    };
    h.confirmRunStart = [this](const std::string& run) {
        if (!ConfirmRunStart(run.c_str()))
            return false;
        lastJob_ = MachineJob::Placing;
        return true;
    };
    h.showCameraView = [this](bool on) { ShowCameraView(on); };
    h.cameraWindowOpen = [] { return VideoWindow != nullptr; };
    h.useBottomCamera = [] { return Switches().UseBottomCamera; };
    h.activateCamera = [](int camera, bool move, int32_t z) {
        if (!VideoWindow)
            return false;
        VideoWindow->TrySelectCamera(camera, move, z);
        return Cameras.activeSlot == (camera & 1);
    };
    h.moveToSafeZ = [] { return MoveToSafeZ(); };
    h.setCheckComponentDimensions = [](bool on) { CurrentSettings.CheckComponentDimensions = on; };
    h.setFirstPocketReached = [this](bool on) { firstPocketReached_ = on; };
    // The link thread reads the block; its values are taken over on this thread.
    GetSetupBlockHooks().blockRead = &PostSetupBlockPnpParameters;
    h.panelExists = [this] { return FormFilterPNP != nullptr; };
    h.prepareSelectedComponent = [this](bool centre) {
        return FormFilterPNP != nullptr && FormFilterPNP->PrepareSelectedComponent(centre);
    };
    h.setSelectedState = [this](int32_t state) {
        return FormFilterPNP != nullptr && FormFilterPNP->SetSelectedState(state);
    };
    h.selectNextNotMounted = [this] {
        return FormFilterPNP != nullptr && FormFilterPNP->SelectNextNotMounted();
    };
    h.focusedDesignator = [this] {
        if (FormFilterPNP == nullptr)
            return std::string();
        const std::string item = FormFilterPNP->FocusedItemText();
        return item.substr(0, item.find(' '));
    };
    h.moveToLastComponent = [this] {
        return FormFilterPNP != nullptr && FormFilterPNP->MoveToLastComponent();
    };
    h.runItems = [this](bool focusedOnly) {
        return FormFilterPNP != nullptr ? FormFilterPNP->RunItemTexts(focusedOnly)
                                        : std::vector<std::string>{};
    };
    h.unitsMm = [] { return CurrentSettings.UnitsMm == 1; };
    h.refreshPnpSelection = [this] {
        if (FormFilterPNP != nullptr)
            FormFilterPNP->ApplyDesignatorSelection();
    };
    h.getFreePocket = [this](int32_t k, double& x, double& y, double& angle) {
        return reelStrip_ ? reelStrip_->GetFreePocket(k, x, y, angle) : -1;
    };
    h.markPocketFull = [this](int32_t i) {
        if (!reelStrip_ || !reelStrip_->MarkPocketUsed(i, false))
            return false;
        ui->BoardView->InvalidateDesk();
        return true;
    };
    h.markPocketUsed = [this](int32_t i) {
        if (!reelStrip_ || !reelStrip_->MarkPocketUsed(i))
            return false;
        // The emptied pocket loses its number on the desk.
        ui->BoardView->InvalidateDesk();
        return true;
    };
    h.machiningWindowCount = [] {
        const MachiningWindows* w = CurrentMachiningWindows();
        return w != nullptr ? w->Count() : 0;
    };
    h.insideMachiningWindows = [](double x, double y) {
        const MachiningWindows* w = CurrentMachiningWindows();
        return w == nullptr || w->Contains(x, y);
    };
    // The top camera's focus height of the machine parameters.
    h.topCameraFocusZ = [] {
        int32_t z = 0;
        return GetTopCameraFocusZ(&z) ? z : kPositionNotSet;
    };
    h.moveZToTopCameraFocus = [] { return MoveZToTopCameraFocus(GetPnpMoveSpeed()); };
    InstallBottomCalibrationHooks();
}

void TFormCNC::RemovePnpHooks() {
    // The hooks hold this window; the defaults stand in once it is gone.
    Pnp() = PnpHost{};
    GetSetupBlockHooks().blockRead = nullptr;
    RemoveBottomCalibrationHooks();
}

namespace {

// Each run only when active and not inside a step: a step waits on the machine and pumps
// messages, so a nested tick arrives while it runs. A run that goes on takes its next step as soon
// as the window's loop comes round, not at the next tick: the machine would stand until then.
void ServePnpRunSteps(QObject* window) {
    if (!ServeRunSteps())
        return;
    auto* soon = window->findChild<QTimer*>(QStringLiteral("RunStepTimer"), Qt::FindDirectChildrenOnly);
    if (soon == nullptr) {
        soon = new QTimer(window);
        soon->setObjectName(QStringLiteral("RunStepTimer"));
        soon->setSingleShot(true);
        soon->setInterval(0);
        QObject::connect(soon, &QTimer::timeout, window, [window] { ServePnpRunSteps(window); });
    }
    if (!soon->isActive())
        soon->start();
}

} // namespace

void TFormCNC::PnpTimerTick() {
    if (MachineSetupBlock block; ApplyPendingSetupBlockPnpParameters(&block)) {
        ApplySetupBlockNozzleHolders(block);
        ApplyDispenserSetupBlock(DispenserRecordOf(block));
        ApplySetupBlockCameraAngles(block);
    }
    ServePnpRunSteps(this);
    // What changed of the objects during a placing run reaches the component panel after it.
    if (pnpPanelRefreshHeld_ && !IsAnyPnpRunActive()) {
        pnpPanelRefreshHeld_ = false;
        RefreshPnpPanel();
    }
    if (PnpControlRefreshRequests != 0) {
        PnpControlRefreshRequests = 0;
        ++refreshRequests_;
    }
    if (machineMode_ && !ui->PanelWarnings->isHidden() && platform::SteadyMs() >= warningsBlinkMs_) {
        warningSignLit_ = !warningSignLit_;
        ui->ImageWarnings->update();
        warningsBlinkMs_ = platform::SteadyMs() + kWarningBlinkMs;
    }
}

std::string TFormCNC::ExportBom(char side) {
    if (FormFilterPNP == nullptr)
        return {};
    const std::string path = GetTempWorkPath(side == 'T'   ? "BOM Top.TXT"
                                             : side == 'B' ? "BOM Bottom.TXT"
                                                           : "BOM All.TXT");
    if (path.empty())
        return {};
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // No components: nothing is written, so no stale report is opened.
    if (!WriteFootprintReport(path, side, CurrentSettings.ExportDesignators))
        return {};
    LaunchByAssociation(path.c_str());
    return path;
}

void TFormCNC::SetPnpMode(int mode) {
    const int old = PnpMode;
    PnpMode = mode;
    if (mode >= 0 && mode <= 3) {
        bool reelDrawing = false;
        if (mode == 2) {
            for (int slot = 0; slot < kComponentImageSlots; ++slot) {
                ClearComponentSlot(slot);
                Pnp().showComponentSlot(slot, false);
            }
            reelDrawing = true;
        } else if (mode != 1 && Pnp().useBottomCamera()) {
            Pnp().activateCamera(0, false, kPositionNotSet);
        }
        if (reelDrawing != reelTypeDrawing_) {
            reelTypeDrawing_ = reelDrawing;
            ui->TntCheckBoxDrawReelTypeDetails->setEnabled(reelDrawing);
            ui->ComboBoxReelType->setEnabled(reelDrawing);
            if (OnReelTypeDrawing)
                OnReelTypeDrawing(reelDrawing);
            if (!reelDrawing)
                ui->BoardView->InvalidateDesk();
        }
    }
    if (mode != 0)
        registrationMode_ = false;
    if (old == 2 && mode != old)
        ui->BoardView->InvalidateDesk();
    QWidget* panels[] = {ui->PanelModeSetupPNP, ui->PanelModeFreeStylePNP, ui->PanelModeReelTypePNP,
                         ui->PanelModeManualPNP};
    for (int i = 0; i < 4; ++i)
        panels[i]->setVisible(machineMode_ && i == mode);
    if (FormFilterPNP != nullptr)
        FormFilterPNP->RefreshStates();
    PnpRun.PlacementRate = 0;
    ShowPlacementRate(false);
}

bool TFormCNC::SelectReelType() {
    const QString name = ui->ComboBoxReelType->currentText().left(127);
    if (ui->ComboBoxReelType->currentIndex() < 0 || name.isEmpty())
        return false;
    // The taught pockets of the strip go back to its type's file before another type replaces it.
    if (!CurrentSettings.ReelTypeName.empty() && reelStrip_ && reelStrip_->HasPockets()) {
        ReelType taught = reelStrip_->Type();
        SaveReelType(taught);
    }
    ReelType type;
    type.Name = name.toStdString();
    if (!LoadReelType(type))
        return false;
    if (!reelStrip_)
        reelStrip_ = std::make_unique<ReelStrip>();
    double x = 0, y = 0;
    GetCameraPositionInch(x, y);
    reelStrip_->Set(type, false, x, y, -M_PI / 2);
    // A strip laid afresh at the camera is no longer the one a Set 1 failed to teach.
    stripUntaught_ = false;
    reelTypeDrawing_ = true;
    ui->BoardView->InvalidateDesk();
    CurrentSettings.ReelTypeName = type.Name.substr(0, 126);
    return true;
}

void TFormCNC::DrawReelStrip(uint32_t colour) {
    if (reelStrip_ && DrawCanvas != nullptr)
        reelStrip_->Draw(*DrawCanvas, DeskStripView(LiveViewState), colour,
                         ui->TntCheckBoxDrawReelTypeDetails->isChecked(), -1);
}

void TFormCNC::GatherRunReadiness(ControlInputs& in) const {
    if (!in.componentPanel)
        return;
    // The test selects the focused designator when it can run, as a press of a run button would.
    PnpReadiness r = FormFilterPNP->Readiness(IsNozzleCalibrated());
    r.machineOperationActive = in.operation;
    r.reelTypeMode = PnpMode == 2;
    double x = 0, y = 0, angle = 0;
    r.reelFullPocket = reelStrip_ && reelStrip_->GetFreePocket(0, x, y, angle) >= 0;
    r.reelStripTaught = !stripUntaught_;
    r.runActive = in.reelTypeRun;
    in.canRunComponent = CanRunComponent(r);
    in.componentRunRefusal = CheckPnpStart(PnpRunKind::FreeStyle, r).refusal;
    in.reelRunRefusal = CheckPnpStart(PnpRunKind::ReelType, r).refusal;
}

void TFormCNC::UpdatePnpWarnings() {
    // More components shown than at the last look: a placement list was loaded or shown.
    const int32_t components = CountPnpComponents(0);
    if (components > shownComponents_)
        lastJob_ = MachineJob::Placing;
    shownComponents_ = components;
    PnpReadiness r;
    r.machineMode = machineMode_;
    bool pasteRunOffered = false;
    if (machineMode_) {
        MachineJobSigns job;
        job.workMode = workMode_;
        job.lastJob = lastJob_;
        job.components = components;
        r.job = JobAtHand(job);
        const MachineStatusView m = ReadMachineStatus();
        r.emergencyStop = m.emergencyStop || IsEmStop();
        r.homed = Machine().homed;
        r.camerasOn = Pnp().cameraWindowOpen();
        r.nozzleReadable = IsNozzleHolderGeometryValid() && NozzleHolderCount > 0;
        r.nozzleState = NozzleHolders[0].state;
        r.twoStageDescent = TwoStageDescent;
        r.projectHasObjects = CountProjectObjects() > 0;
        r.fiducialsRegistered = fiducialsRegistered_;
        r.nozzleCalibrated = IsNozzleCalibrated();
        if (DispenserOffered())
            for (const ProjectObject* o : ProjectObjectList)
                pasteRunOffered = pasteRunOffered || o->IsStencilLayer();
        r.panelExists = FormFilterPNP != nullptr && !ui->PanelFormFilterPNP->isHidden();
        if (r.panelExists) {
            r.selectedDesignators = FormFilterPNP->SelectedDesignatorCount();
            // The run test selects the focused designator when it can run.
            if (r.selectedDesignators == 0 && FormFilterPNP->CanRunFreeStyle(r.nozzleCalibrated))
                r.selectedDesignators = FormFilterPNP->SelectedDesignatorCount();
        }
    }
    const std::string text = PnpChecklistText(r, pasteRunOffered);
    FitChecklistBand();
    if (!text.empty()) {
        ui->TntLabelWarnings->setText(Shown(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        if (ui->PanelWarnings->isHidden()) {
            warningSignLit_ = true;
            ui->PanelWarnings->show();
            warningsBlinkMs_ = platform::SteadyMs() + kWarningBlinkMs;
        }
    } else if (!ui->PanelWarnings->isHidden()) {
        ui->PanelWarnings->hide();
    }
}

void TFormCNC::ShowPlacementRate(bool force) {
    const int32_t rate = PnpRun.PlacementRate;
    if (rate == shownPlacementRate_ && !force)
        return;
    SetStatusPanel(10, rate > 0 ? QStringLiteral("%1 cph").arg(rate) : QString());
    shownPlacementRate_ = rate;
}

void TFormCNC::ShowCameraView(bool on) {
    cameraViewShown_ = on;
    // The camera window sits in the video panel beside the desk while its view is shown.
    ui->PanelVideoArea->setVisible(on);
    if (on) {
        registrationMode_ = false;
        if (ui->SplitterVideo->sizes().value(0) == 0) {
            const int w = ui->SplitterVideo->width();
            ui->SplitterVideo->setSizes({w / 2, w - w / 2});
        }
    } else {
        ui->BoardView->InvalidateDesk();
    }
    UpdateControlStates(false);
}

void TFormCNC::ResetCameraAreaCache() {
    cameraArea_ = CameraAreaCache{};
    ++cameraAreaResets_;
}

bool TFormCNC::AutoSaveProject(const std::string& name) {
    if (CountProjectObjects() == 0)
        return false;
    const std::string path = GetAutoSavePath(name + ".PNJ");
    if (path.empty() || !SaveProjectTo(path, false))
        return false;
    // Until the window closes, the autosave is what a crash would leave: the next start offers it.
    WriteIniInt(iniPath_, kAutoSaveSection, kAutoSaveUnclosed, 1);
    return true;
}
