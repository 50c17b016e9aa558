/*
 * Runs the dispenser's set-up: a wizard window that finds the desk surface with the needle,
 * dispenses test dots, measures them with the camera and corrects tool diameters and the needle
 * offset, plus a small dialog that sets the offset by hand. A calibration runs in two halves:
 * CalibrationClick checks the area, finds the surface and starts a test program, and
 * FinishTestProgram goes on once that run has ended. The busy count spans both halves, so
 * increments and BusyDown calls must stay paired across them. Between moves the work asks Halted,
 * which gathers the reasons to stop.
 */
#include "mainwindow/DispenserSetup.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/OutputText.h"
#include "base/StopFlag.h"
#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/WindowHelpers.h"
#include "board/ViewState.h"
#include "forms/TFormProcess.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/LimitSwitches.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineStatus.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/ToolChanger.h"
#include "machine/link/TravelReach.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/Registration.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Wakeups.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"
#include "pnp/PnpMotion.h"
#include "project/MainSettings.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/CentredHole.h"
#include "vision/FrameDeadline.h"
#include "vision/HoleDetectorWorker.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

// Set by RunTestProgram before the run starts and cleared by FinishTestProgram. While it is set
// the wizard's timer leaves the dispenser output alone.
std::atomic<bool> DispenserTestProgramRunning{false};
// Zero-based tool of the selected needle for the single test dot; the menu and the button show it
// plus one, so 2 reads T3.
int32_t FineCalibrationTool = 0;

namespace {

// A guarded pointer: the window deletes itself on close, and this then reads null instead of
// dangling. Code that pumps messages has to test it again afterwards.
QPointer<TFormDispenserSetup> Wizard;
// Null also means that no closing notice is wanted: CloseNeedleOffset clears it before it closes
// the dialog, and the dialog's closeEvent looks at it.
QPointer<TFormNeedleOffset> OffsetDialog;
bool AutoNext = false;

// Codes of the events the wizard handles in FormCommand. The offset dialog sends 4 and 5 as plain
// numbers, so FineCalibration and OffsetClosed must keep these values.
enum FormCommandCode {
    MoveToTestDots = 1,
    NeedleChanged = 2,
    RowCommitted = 3,
    FineCalibration = 4,
    OffsetClosed = 5,
    CameraOnAtStart = 7
};

void PostMain(int sub, intptr_t arg) {
    platform::PostMainMessage(UM_MAIN_COMMAND, sub, arg);
}

// The camera view on or off, later on the main window.
void PostCameraView(bool on) {
    // MainForm is also the timer's context object, so Qt drops the call if that object is
    // destroyed first. The test inside covers the pointer having been cleared by the time the call
    // runs.
    if (MainForm != nullptr)
        QTimer::singleShot(0, MainForm, [on] {
            if (MainForm != nullptr)
                MainForm->ShowCameraView(on);
        });
}

// The camera centred on the dot under it, in two steps, later on the main window.
void PostCentreOnDot() {
    if (MainForm != nullptr)
        QTimer::singleShot(0, MainForm, [] {
            if (MainForm != nullptr)
                MoveToHoleCenter(*MainForm);
        });
}

// The main window brings the camera into its desk view, after what was posted before.
void PostScrollCameraIntoView() {
    if (MainForm != nullptr)
        QTimer::singleShot(0, MainForm, [] { ScrollMachineIntoViewIfOpen(true); });
}

void RefreshView() {
    platform::PostMainMessage(UM_REFRESH_VIEW, 0, 0);
}

// The vision store's objects and update count are cleared: what it finds next was seen after this.
void ForgetDetectedObjects() {
    if (TheVisionStore != nullptr)
        TheVisionStore->UpdateObjects(nullptr);
}

// Read under the store's lock. Without a store the count stays 0, so a wait for it to rise ends by
// time or by a halt.
int32_t DetectionUpdates() {
    VisionStore* store = TheVisionStore;
    if (store == nullptr)
        return 0;
    VisionStoreLock lock(*store);
    return store->updateCount;
}

int32_t Steps(double inch, double resolution) {
    return static_cast<int32_t>(std::floor(inch * resolution + 0.5));
}

QToolButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint = {}) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    b->setAutoRaise(false);
    return b;
}

} // namespace

// Inches from the spindle to the point the camera looks at: spindle position plus this offset is
// the camera point. It is worked out anew at each call, so 2500 steps at 1000 per inch give 2.5,
// and a changed resolution is followed.
double CameraOffsetInchX() {
    return CameraOffsetStepsX / ResolutionX();
}

double CameraOffsetInchY() {
    return CameraOffsetStepsY / ResolutionY();
}

// Null while no wizard exists; a wizard hidden by a run is still returned.
TFormDispenserSetup* DispenserSetupWindow() {
    return Wizard.data();
}

// ---- the wizard window ----------------------------------------------------------------------------

TFormDispenserSetup::TFormDispenserSetup(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FormDispenserSetup"));
    // Closing destroys the window, and the next ShowDispenserSetup builds a new one. RunClick
    // therefore hides the window instead of closing it, which keeps its state over the run.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Dispenser Setup"));
    setWindowOpacity(224 / 255.0);
    setMinimumSize(550, 420);
    resize(599, 391);
    // Paired with the call in the destructor, so the detector's set-up mode lasts as long as the
    // window object, hidden or not.
    SetHoleDetectorDispenserSetup(true);
    ++DispenserSettingsChangeCounter;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* control = new QWidget(this);
    control->setObjectName(QStringLiteral("PanelControl"));
    control->setFixedHeight(41);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    TntSpeedButtonDispenserControl = Button(control, "TntSpeedButtonDispenserControl", QStringLiteral("On"),
                                            QStringLiteral("Dispenser On/Off"));
    TntSpeedButtonDispenserOffsetSetup =
        Button(control, "TntSpeedButtonDispenserOffsetSetup", QStringLiteral("\u2295"),
               QStringLiteral("Dispenser offset setup"));
    TntSpeedButtonCalibration = Button(control, "TntSpeedButtonCalibration", QStringLiteral("Calibration"));
    TntSpeedButtonStop = Button(control, "TntSpeedButtonStop", QStringLiteral("Stop"));
    TntSpeedButtonHomeZ = Button(control, "TntSpeedButtonHomeZ", QStringLiteral("Dispenser Home Z"));
    TntSpeedButtonHomeZ->hide();
    TntSpeedButtonProcess = Button(control, "TntSpeedButtonProcess", QStringLiteral("Process"));
    TntSpeedButtonRun = Button(control, "TntSpeedButtonRun", QStringLiteral("Run (G0)"));
    TntSpeedButtonDispenserReset = Button(control, "TntSpeedButtonDispenserReset", QStringLiteral("\u21ba"),
                                          QStringLiteral("Reset settings"));
    for (QToolButton* b :
         {TntSpeedButtonDispenserControl, TntSpeedButtonDispenserOffsetSetup, TntSpeedButtonCalibration,
          TntSpeedButtonStop, TntSpeedButtonHomeZ, TntSpeedButtonProcess})
        row->addWidget(b);
    // Added apart from the loop to get the stretch factor: Run takes the width the other buttons
    // leave.
    row->addWidget(TntSpeedButtonRun, 1);
    TntSpeedButtonRun->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(TntSpeedButtonDispenserReset);
    outer->addWidget(control);

    FrameDispenser1 = new TFrameDispenser(this);
    // The frame asks for the unit through this callback instead of keeping a copy, and Timer1Timer
    // has it check its captions, so a unit changed while the window is open is followed.
    FrameDispenser1->SetUnitSource([] { return CurrentSettings.UnitsMm == 1; });
    outer->addWidget(FrameDispenser1, 1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelWizard"));
    panel->setFixedHeight(74);
    auto* wizardBox = new QVBoxLayout(panel);
    wizardBox->setContentsMargins(2, 2, 2, 2);
    wizardBox->setSpacing(1);
    auto* wizardRow = new QHBoxLayout;
    TntSpeedButtonPrev = Button(panel, "TntSpeedButtonPrev", QStringLiteral("Prev"));
    TntSpeedButtonNext = Button(panel, "TntSpeedButtonNext", QStringLiteral("Next"));
    TntLabelWizard = new QLabel(panel);
    TntLabelWizard->setObjectName(QStringLiteral("TntLabelWizard"));
    TntLabelWizard->setAlignment(Qt::AlignCenter);
    TntLabelWizard->setWordWrap(true);
    QFont f = TntLabelWizard->font();
    f.setPointSize(9);
    TntLabelWizard->setFont(f);
    TntLabelWizard->setStyleSheet(QStringLiteral("color: blue"));
    wizardRow->addWidget(TntSpeedButtonPrev);
    wizardRow->addWidget(TntLabelWizard, 1);
    wizardRow->addWidget(TntSpeedButtonNext);
    wizardBox->addLayout(wizardRow, 1);
    ProgressBarProgress = new QProgressBar(panel);
    ProgressBarProgress->setObjectName(QStringLiteral("ProgressBarProgress"));
    ProgressBarProgress->setFixedHeight(8);
    ProgressBarProgress->setTextVisible(false);
    ProgressBarProgress->hide();
    wizardBox->addWidget(ProgressBarProgress);
    outer->addWidget(panel);
    TntCheckBoxAutoNext = new QCheckBox(QStringLiteral("Auto Next Exec"), this);
    TntCheckBoxAutoNext->setObjectName(QStringLiteral("TntCheckBoxAutoNext"));
    TntCheckBoxAutoNext->hide();
    TntCheckBoxAutoNext->setEnabled(false);
    TntCheckBoxAutoNext->setChecked(AutoNext);

    TntPopupMenuReset = new QMenu(this);
    TntPopupMenuReset->setObjectName(QStringLiteral("TntPopupMenuReset"));
    QAction* resetCurrent = TntPopupMenuReset->addAction(QStringLiteral("Reset current needle"));
    resetCurrent->setObjectName(QStringLiteral("Resetcurrentneedlessettings1"));
    QAction* resetAll = TntPopupMenuReset->addAction(QStringLiteral("Reset all needles"));
    resetAll->setObjectName(QStringLiteral("Resetallneedles1"));
    connect(resetCurrent, &QAction::triggered, this, &TFormDispenserSetup::ResetCurrentNeedle);
    connect(resetAll, &QAction::triggered, this, &TFormDispenserSetup::ResetAllNeedles);

    // The output is tied to press and release, not to a click: the dispenser runs just as long as
    // the button is held.
    connect(TntSpeedButtonDispenserControl, &QToolButton::pressed, this, [] { SetDispenserOutput(1); });
    connect(TntSpeedButtonDispenserControl, &QToolButton::released, this, [] { SetDispenserOutput(0); });
    connect(TntSpeedButtonDispenserOffsetSetup, &QToolButton::clicked, this, [this] {
        if (busy == 0) {
            ShowNeedleOffset();
            UpdateButtons(true);
        }
    });
    connect(TntSpeedButtonCalibration, &QToolButton::clicked, this, &TFormDispenserSetup::CalibrationClick);
    connect(TntSpeedButtonStop, &QToolButton::clicked, this, &TFormDispenserSetup::StopClick);
    connect(TntSpeedButtonProcess, &QToolButton::clicked, this, &TFormDispenserSetup::ProcessClick);
    connect(TntSpeedButtonRun, &QToolButton::clicked, this, &TFormDispenserSetup::RunClick);
    connect(TntSpeedButtonHomeZ, &QToolButton::clicked, this, &TFormDispenserSetup::HomeZClick);
    connect(TntSpeedButtonDispenserReset, &QToolButton::clicked, this, [this] {
        TntPopupMenuReset->popup(
            TntSpeedButtonDispenserReset->mapToGlobal(QPoint(0, TntSpeedButtonDispenserReset->height())));
    });
    connect(TntSpeedButtonNext, &QToolButton::clicked, this, [this] {
        // Leaving N1.1: where the camera stands is the test area of the calibrations that follow.
        if (DispenserSetup.step == 0) {
            const struct MachinePosition p = GetMachinePosition();
            // Before homing the machine's coordinates do not fix a place on the desk, so the point
            // is not marked as known; TestAreaCorner then takes the camera point when a
            // calibration starts.
            DispenserSetup.testAreaKnown = Machine().homed;
            // Camera point in inches: the spindle at 10000 steps with an offset of 2500 at 1000
            // steps per inch gives 12.5.
            DispenserSetup.testAreaX = (p.x + CameraOffsetStepsX) / ResolutionX();
            DispenserSetup.testAreaY = (p.y + CameraOffsetStepsY) / ResolutionY();
        }
        // Cleared before the step changes, so that the finished work of this step does not count
        // for the next one.
        DispenserSetup.stepDone = false;
        GoToStep(DispenserSetup.step + 1);
    });
    connect(TntSpeedButtonPrev, &QToolButton::clicked, this, [this] {
        DispenserSetup.stepDone = false;
        GoToStep(DispenserSetup.step - 1);
    });

    TranslateForm(this);
    ApplyFormAppearance(this);
    RestoreFormPlacement(this, "Dispenser window", false);
    FrameDispenser1->SetOwnerWindow(this);
    UpdateNeedlePosition(CameraOffsetInchX(), CameraOffsetInchY());
    DispenserTestProgramRunning = false;
    calibration.dots.clear();
    SyncNeedle();
    wizard.calibrationsDone = 0;
    SetEnabledState(true);
    // DispenserSetup outlives the window. When a surface was already found, a reopened wizard goes
    // back to the needle it was working on.
    if (DispenserSetup.surfaceKnown)
        FrameDispenser1->SelectNeedle(DispenserSetup.wizardNeedle);
    UpdateWizardText();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TFormDispenserSetup::Timer1Timer);
    Timer1->start();
    // Posted, not called: the camera is switched on from the event loop, after the constructor has
    // returned.
    QApplication::postEvent(this, new FormCommandEvent(CameraOnAtStart, 0));
}

TFormDispenserSetup::~TFormDispenserSetup() {
    SetHoleDetectorDispenserSetup(false);
    VisionFlags().dispenserDotDetection = false;
    // The dialog is a child and would go with the QWidget base anyway. Deleting it here does so
    // while its owner is still a whole wizard object. A plain delete sends no close event, so no
    // OffsetClosed is posted to the dying window.
    if (OffsetDialog)
        delete OffsetDialog.data();
}

// Holds the wizard's controls back during work that must not be interleaved, apart from the busy
// count. FindSurface and ProcessDispenserProgram switch it off and on again around their work.
void TFormDispenserSetup::SetEnabledState(bool on) {
    enabled_ = on;
    UpdateWizardText();
}

// Takes back one increment of busy. The floor at 0 keeps a call without a matching increment from
// driving the count negative, which would make the tests for zero fail.
void TFormDispenserSetup::BusyDown() {
    busy = std::max(0, busy - 1);
}

// One answer for the four reasons to stop: emergency stop, pause, the wizard's Stop and a limit
// switch met. The switch goes on counting after it has opened again, until CalibrationClick clears
// its name.
bool TFormDispenserSetup::Halted() const {
    return IsEmStop() || IsPaused() || stopRequested || !limitSwitch_.empty();
}

// Keeps the name of the first switch found. Once there is one the switches are not polled again,
// so the message at the end names the switch that ended the work.
bool TFormDispenserSetup::MetLimitSwitch() {
    if (!limitSwitch_.empty())
        return true;
    limitSwitch_ = PolledLimitSwitches();
    return !limitSwitch_.empty();
}

// Relative move in steps that waits for the machine before and after. It returns false when
// halted, when the run thread owns the link, when a switch was met or when the move was refused.
// Most callers drop the result and ask Halted next, which sees a met switch as well.
bool TFormDispenserSetup::GuardedMove(int32_t dx, int32_t dy, int32_t dz) {
    WaitMachineIdle();
    // Asked after the wait, so that a Stop or a pause that came during it still prevents the move.
    if (Halted() || Machine().runThreadOwnsLink)
        return false;
    const int32_t r = MoveRelative(dx, dy, dz, 0, MachineMaximumXYZRate(), true);
    WaitMachineIdle();
    // A switch met on the way stopped the head short of where the work goes on from.
    if ((dx != 0 || dy != 0) && MetLimitSwitch())
        return false;
    return r >= 0;
}

// The place to come back to. FinishTestProgram returns here after the run, and
// DispenseSingleTestDot works out its dot from it.
void TFormDispenserSetup::SavePosition() {
    const struct MachinePosition p = GetMachinePosition();
    saved_ = Saved{p.x, p.y, p.z};
}

// Brings the wizard in line with the needle selected in the frame. Recorded dots belong to one
// needle, so they are dropped when it changes and survive repeated calls for the same one. Needles
// count from 0 and show from 1: needle 0 reads "Needle #1".
void TFormDispenserSetup::SyncNeedle() {
    const int32_t n = FrameDispenser1->Needle();
    if (n != wizard.frameNeedle)
        calibration.dots.clear();
    wizard.frameNeedle = n;
    if (n != captionNeedle_) {
        captionNeedle_ = n;
        setWindowTitle(QString::fromStdString(FormatText("Dispenser Setup (Needle #%i)", n + 1)));
    }
}

// The full refresh of the window: besides the text it sets Next and Prev with their reasons and,
// through UpdateButtons(true), the other controls. Calls elsewhere rely on that to bring greyed
// buttons back.
void TFormDispenserSetup::UpdateWizardText() {
    TntLabelWizard->setText(QString::fromStdString(wizard.Text()));
    // The steps stay while the wizard works the machine: its work ends in the step it began in.
    const bool working = busy > 0 || !enabled_;
    const std::string needle = std::to_string(DispenserSetup.wizardNeedle + 1);
    const bool next = wizard.NextAllowed(), prev = wizard.PrevAllowed();
    TntSpeedButtonNext->setEnabled(next && !working);
    TntSpeedButtonPrev->setEnabled(prev && !working);
    const char* const workingWhy = "the wizard works the machine: Stop ends it";
    // An enabled button gets an empty reason, and work in progress goes before unfinished work.
    // Needle 0 at step 2 reads "the work of N1.3 is not done yet", both numbers being shown plus
    // one.
    ShowGreyReason(*TntSpeedButtonNext, next && !working ? QString()
                                        : working
                                            ? QString::fromLatin1(workingWhy)
                                            : QString::fromStdString("the work of N" + needle + "." +
                                                                     std::to_string(DispenserSetup.step + 1) +
                                                                     " is not done yet"));
    ShowGreyReason(*TntSpeedButtonPrev, prev && !working ? QString()
                                        : working        ? QString::fromLatin1(workingWhy)
                                                         : QStringLiteral("this is the first step"));
    UpdateButtons(true);
}

// The wizard's rules may change the needle along with the step: a result of 0 or more is the
// needle to select in the frame, a negative one leaves the selection as it is.
void TFormDispenserSetup::GoToStep(int32_t target) {
    const int32_t needle = wizard.GoToStep(target);
    if (needle >= 0) {
        FrameDispenser1->SelectNeedle(needle);
        RefreshView();
    }
    UpdateWizardText();
}

// Gathers the state and lets WizardButtons decide; WizardGreyReason gets the same inputs, so that
// tooltip and grey state agree. Without force just Stop is updated. Asking for readiness also
// stores the service-lights state in the main window, whatever force says.
void TFormDispenserSetup::UpdateButtons(bool force) {
    const bool ready = UpdateDispenserReadiness() == 0;
    DispenserWizardInputs in;
    in.windowEnabled = enabled_;
    in.busy = busy > 0;
    in.paused = IsPaused();
    in.emergencyStop = IsEmStop();
    in.ready = ready;
    in.needleOffsetOpen = !OffsetDialog.isNull();
    in.cameraRunning = ActiveCapture.load() != nullptr;
    in.progressShown = IsProcessWindowVisible();
    in.programText = !GetDispenserProgramText().empty();
    const DispenserWizardButtons b = WizardButtons(wizard, in);
    // A grey control says why on its tooltip.
    const auto set = [&](QWidget* w, bool enabled, WizardControl c) {
        w->setEnabled(enabled);
        ShowGreyReason(*w, QString::fromStdString(WizardGreyReason(wizard, in, c)));
    };
    set(TntSpeedButtonStop, b.stop, WizardControl::Stop);
    if (!force)
        return;
    set(TntSpeedButtonDispenserOffsetSetup, b.offsetSetup, WizardControl::OffsetSetup);
    set(TntSpeedButtonHomeZ, b.homeZ, WizardControl::HomeZ);
    set(TntSpeedButtonCalibration, b.calibration, WizardControl::Calibration);
    set(FrameDispenser1, b.toolList, WizardControl::ToolList);
    set(TntSpeedButtonDispenserControl, b.on, WizardControl::On);
    set(TntSpeedButtonProcess, b.process, WizardControl::Process);
    // Its Run is the main window's: grey, saying why, while that one may not run.
    const std::optional<std::string> mainRefusal =
        b.run && MainForm != nullptr ? MainForm->CommandRefusal("TntSpeedButtonRunG0") : std::nullopt;
    set(TntSpeedButtonRun, b.run && !mainRefusal, WizardControl::Run);
    // Replaces the tooltip just set: the wizard's own rules allow the Run here, so they have no
    // reason to give for the main window's refusal.
    if (mainRefusal)
        ShowGreyReason(*TntSpeedButtonRun, QString::fromStdString(*mainRefusal));
    set(TntSpeedButtonDispenserReset, b.reset, WizardControl::Reset);
}

// Runs every 100 ms. It carries the machine's switch over to the dispenser output and refreshes
// the controls when something they depend on has changed, as the machine's state can change
// without any event reaching this window.
void TFormDispenserSetup::Timer1Timer() {
    if (isVisible() && !DispenserTestProgramRunning && busy == 0 && !IsProgramRunning()) {
        // Bit 4 of the active switches as 0 or 1: a value of 0x10 gives 1. While the wizard or a
        // program works this is skipped and lastSwitch_ keeps its old value, so a change made
        // meanwhile takes effect at the first idle tick.
        const int bit = (GetActiveSwitchBits() >> 4) & 1;
        if (bit != lastSwitch_) {
            // With -3 there is no earlier reading: the first one is recorded without touching the
            // output, so opening the window does not switch the dispenser. Later readings are 0 or
            // 1.
            if (lastSwitch_ != -3)
                SetDispenserOutput(bit);
            lastSwitch_ = bit;
        }
    }
    const int em = IsEmStop() ? 1 : 0, pause = IsPaused() ? 1 : 0;
    const int ready = UpdateDispenserReadiness();
    const int working = busy > 0 ? 1 : 0;
    // The Run follows the main window's rules as well, which change with the machine's state.
    const int mainRun =
        isVisible() && MainForm != nullptr && !MainForm->CommandRefusal("TntSpeedButtonRunG0");
    // Compared with the last tick so that texts and tooltips are not set ten times a second.
    if (em != lastEmStop_ || pause != lastPause_ || ready != lastReady_ || working != lastBusy_ ||
        mainRun != lastMainRun_) {
        lastEmStop_ = em;
        lastPause_ = pause;
        lastReady_ = ready;
        lastBusy_ = working;
        lastMainRun_ = mainRun;
        UpdateWizardText();
    }
    FrameDispenser1->UpdateUnitCaptions(false);
    const bool progress = IsProcessWindowVisible();
    // Kept apart from the comparison above: the process window may come and go while none of those
    // states changes.
    if (progress != progressVisible_) {
        progressVisible_ = progress;
        UpdateWizardText();
    }
}

// ---- surface and test dots ---------------------------------------------------------------------------

bool TFormDispenserSetup::FindSurface(bool returnToStart, const DispenserPoint* at) {
    // Taken before any movement, since the searches below move the head. A null `at` means the
    // point the camera looks at now.
    SavePosition();
    const Saved start = *saved_;
    // Cleared first, so that each way of ending early leaves it false. It is also the return
    // value.
    DispenserSetup.surfaceKnown = false;
    SetEnabledState(false);
    ++busy;
    bool ok = false;
    double z = 0;
    // The Z searches come before the sideways move, and the needle comes down again in HomeZ, once
    // it is over its point. Halted is asked between the steps because a Stop can arrive during any
    // of them.
    if (!Halted() && FindLimitZPlus(true) && !Halted() && RetractZToReference()) {
        // The needle over the camera point: where the camera looks now, or the point given.
        int32_t dx = Steps(NeedleToCamera.x, ResolutionX()), dy = Steps(NeedleToCamera.y, ResolutionY());
        // The spindle belongs at the desk point plus the needle's offset: for x 10.0, offset 1.5
        // and 1000 steps per inch that is 11500 steps, so from 8000 the move is 3500.
        if (at != nullptr) {
            const struct MachinePosition p = GetMachinePosition();
            dx = Steps(at->x + NeedleToSpindleX.load(), ResolutionX()) - p.x;
            dy = Steps(at->y + NeedleToSpindleY.load(), ResolutionY()) - p.y;
        }
        GuardedMove(dx, dy, 0);
        if (!Halted()) {
            // A Stop during the search flushes its one move: the search ends there, short of the
            // surface, and the halt below takes nothing of it. One asked while the search gets
            // ready (its waits pump the window) ends it before that move.
            ok = HomeZ(true);
            // HomeZ leaves the height it found in steps; from here on it is compared and kept in
            // inches.
            z = Machine().surfaceZSteps / ResolutionZ();
            LogPrintf("Z_Surface=%.3f, Rapid_Height_Z=%.3f\r\n", z,
                      Machine().zReferenceSteps / ResolutionZ());
            // A surface below the lowest accepted height is logged and counts as not found,
            // although the search itself succeeded.
            if (ok && z < kLowestDispenserSurface) {
                LogPrintf("%s", SurfaceProblemText(z).c_str());
                ok = false;
            }
        }
        // Up, across, then down: the needle travels at the reference height and goes down again
        // just over the starting point. The position is read again before the last move because
        // the retract has changed Z.
        if (returnToStart && !Halted()) {
            RetractZToReference();
            const struct MachinePosition p = GetMachinePosition();
            GuardedMove(start.x - p.x, start.y - p.y, 0);
            GuardedMove(0, 0, start.z - GetMachinePosition().z);
        }
    }
    // A Stop leaves the needle where it found it, maybe just over the desk: it goes up to the
    // height it travels at, as after a Stop in the dots. A switch or EMERGENCY STOP keeps it still.
    if (stopRequested && !IsEmStop() && limitSwitch_.empty() && Machine().zReferenceKnown &&
        GetMachinePosition().z < Machine().zReferenceSteps)
        RetractZIgnoringStop();
    // Takes back the increment made above; callers that go on to run a program add their own.
    BusyDown();
    if (!Halted() && ok) {
        // The height is stored together with the needle that touched the desk, because the steps
        // that follow belong to that needle.
        DispenserSetup.surfaceKnown = true;
        DispenserSetup.surfaceZ = z;
        DispenserSetup.wizardNeedle = wizard.frameNeedle;
    }
    SetEnabledState(true);
    return DispenserSetup.surfaceKnown;
}

void TFormDispenserSetup::CalibrationClick() {
    // One piece of work at a time: the window goes on handling clicks while the machine moves, so
    // a second click can arrive here.
    if (busy != 0)
        return;
    // A calibration that does not start (refused, or ended before its dots) leaves the camera view
    // as it found it.
    const bool viewShown = MainForm != nullptr && MainForm->CameraViewShown();
    // Set, not added, since it was 0. Both main-window and wizard controls read it, so it comes
    // before the refreshes below.
    busy = 1;
    calibrating_ = true;
    // A switch met in an earlier attempt would otherwise still count as a halt, and the new one
    // would end before its first move.
    limitSwitch_.clear();
    UpdateWizardText();
    RefreshMainStop();
    PostCameraView(true);
    // DispenseTestPattern fills the work list for the test dots. The former list is put back as
    // soon as it returns, when the program's text has already been written.
    const auto workList = DispenserWorkList;
    const bool started = DispenseTestPattern();
    DispenserWorkList = workList;
    if (started) {
        ScrollMachineIntoViewIfOpen(true);
        // A count above zero makes the next ProcessDispenserProgram rebuild both programs, as new
        // diameters change the dots.
        ++wizard.calibrationsDone;
    } else {
        PostCameraView(viewShown);
        SayCalibrationEnded();
        calibrating_ = false;
        stopRequested = false;
        Machine().stopRequested = false;
    }
    // Takes back the click's own increment. After a start the one from DispenseTestPattern
    // remains, 1 + 1 - 1 = 1, and keeps the wizard busy until FinishTestProgram.
    BusyDown();
    // The controls greyed at the click come back now: the timer only follows changes it sees, and
    // a refusal within the click leaves it none.
    UpdateWizardText();
    RefreshMainStop();
}

// The main window's Stop follows the wizard's work at once, not at its timer's next tick.
void TFormDispenserSetup::RefreshMainStop() {
    if (MainForm == nullptr)
        return;
    MainForm->UpdateControlStates(false);
    MainForm->UpdateMachineButtons();
}

// The cause is picked in a fixed order, the switch first. It must be called before stopRequested
// is cleared, or a Stop could no longer be named.
void TFormDispenserSetup::SayCalibrationEnded() {
    // A switch the head met stops the machine as an emergency stop does: the switch is named.
    std::string why;
    if (!limitSwitch_.empty())
        why = "the limit switch " + limitSwitch_;
    else if (IsEmStop())
        why = "EMERGENCY STOP";
    else if (stopRequested)
        why = "Stop";
    else if (IsPaused())
        why = "Pause";
    // Without a halt there is nothing to name: a calibration refused for its area has been
    // reported by TestAreaCorner.
    if (why.empty() || MainForm == nullptr)
        return;
    MainForm->ShowPopupMessage(
        13003, 5000,
        QString::fromStdString(" Calibration by test dots - stopped by " + why + ": nothing was measured "));
}

std::optional<DispenserPoint> TFormDispenserSetup::TestAreaCorner() {
    // Laid from the camera point N1.1 was left at; a window opened past N1.1 takes where the camera
    // looks now, and keeps it for the next calibration.
    if (!DispenserSetup.testAreaKnown) {
        const struct MachinePosition p = GetMachinePosition();
        DispenserSetup.testAreaX = (p.x + CameraOffsetStepsX) / ResolutionX();
        DispenserSetup.testAreaY = (p.y + CameraOffsetStepsY) / ResolutionY();
        DispenserSetup.testAreaKnown = true;
    }
    const DispenserPoint corner{DispenserSetup.testAreaX, DispenserSetup.testAreaY};
    // Needle and camera have different offsets from the spindle, so both must reach the pattern:
    // the needle to dispense it, the camera to measure it.
    const std::string refusal = TestAreaRefusal(TestPatternPoints(wizard.frameNeedle, corner.x, corner.y),
                                                corner, {NeedleToSpindleX.load(), NeedleToSpindleY.load()},
                                                {CameraOffsetInchX(), CameraOffsetInchY()}, MachineXYTravel(),
                                                CurrentSettings.UnitsMm == 1);
    if (refusal.empty())
        return corner;
    if (MainForm != nullptr)
        MainForm->RefuseMachineCommand(refusal);
    // No corner means that the calibration ends here, before the head has moved.
    return std::nullopt;
}

// Runs the written output text as the test program unless halted; the busy count is taken back
// when it does not start.
bool TFormDispenserSetup::RunTestProgram(bool written) {
    // A copy, because the output buffer is emptied below. The lower bound of 0 keeps a negative
    // length from turning into a huge size_t.
    const std::string text(OutputTextBuffer != nullptr ? OutputTextBuffer : "",
                           size_t(std::max(0, OutputTextLength)));
    bool started = false;
    if (written && !Halted()) {
        // Set before the start, so that the end of a very short program still finds it;
        // FinishTestProgram measures nothing without it.
        DispenserTestProgramRunning = true;
        started = RunGcodeText(text);
        if (!started)
            DispenserTestProgramRunning = false;
        else
            DelayWithMessages(100);
    }
    // The increment was made by the caller. After a successful start it is left standing for
    // FinishTestProgram to take back.
    if (!started)
        BusyDown();
    ClearOutputText();
    RefreshView();
    return started;
}

// First half of a calibration: area check, surface, pattern text, start. It returns once the
// program runs or has been refused; the measuring happens in FinishTestProgram.
bool TFormDispenserSetup::DispenseTestPattern() {
    // Asked before the area is checked: the homing it may offer makes the machine's places true.
    if (MainForm != nullptr && !MainForm->ConfirmRunStart("Calibration"))
        return false;
    // A Stop left from earlier work would make Halted true at once, so the flags are cleared
    // before the first check.
    stopRequested = false;
    Machine().stopRequested = false;
    GlobalStopFlag = false;
    calibration.ClearMeasured();
    FrameDispenser1->BuildWorkList(true);
    FrameDispenser1->HideEditors();
    ClearOutputText();
    calibration.dots.clear();
    SyncNeedle();
    // Refused before anything moves when the needle or the camera could not reach all of it.
    const std::optional<DispenserPoint> corner = TestAreaCorner();
    if (!corner)
        return false;
    SavePosition();
    // The head does not go back after the search, since the test program moves on from there.
    // FinishTestProgram returns it to the saved place.
    if (!FindSurface(false, &*corner))
        return false;
    // FindSurface has taken back its own increment; this one covers the run and outlives the
    // method.
    ++busy;
    SyncNeedle();
    const int32_t written = calibration.WritePattern(wizard.frameNeedle, corner->x, corner->y);
    return RunTestProgram(written > 0);
}

// The offset dialog's fine calibration: one dot, not measured by the wizard. The recorded dots are
// cleared, and this empty list later tells FinishTestProgram to start the dialog's tracking
// instead of a measurement.
bool TFormDispenserSetup::DispenseSingleTestDot() {
    if (MainForm != nullptr && !MainForm->ConfirmRunStart("Fine Calibration"))
        return false;
    stopRequested = false;
    GlobalStopFlag = false;
    ClearOutputText();
    calibration.dots.clear();
    SavePosition();
    if (!FindSurface(false))
        return false;
    // Worked out from the saved place, which FindSurface took before it moved, and not from where
    // the search left the head.
    const double x = saved_->x / ResolutionX() - NeedleToSpindleX.load();
    const double y = saved_->y / ResolutionY() - NeedleToSpindleY.load();
    ++busy;
    // Entry 0 carries the dot. The values set first stand when no tool from 0 to 7 is chosen;
    // otherwise the tool's table row replaces them.
    DispenserTool& slot = DispenserWorkList[0];
    slot.enabled = 1;
    slot.processed = 0;
    slot.duration = 0.2;
    slot.distance = 0.02;
    slot.distancePlus = 0;
    if (FineCalibrationTool >= 0 && FineCalibrationTool <= 7) {
        // A value still being typed in the frame is committed before the table is read, so that
        // the dot uses it.
        FrameDispenser1->CommitSelectedRow();
        FrameDispenser1->BuildWorkList(false);
        // The table holds eight tools per needle: needle 1 with T3 (tool 2) is entry 1 * 8 + 2 =
        // 10. The changes below go to the copy in the work list and leave the table as it is.
        DispenserWorkList[0] = DispenserToolTable[size_t(wizard.frameNeedle * 8 + FineCalibrationTool)];
        slot.enabled = 1;
        slot.processed = 0;
        slot.index = 0;
        slot.needle = 0;
        // Keeps the single dot within working limits whatever the table holds: a duration of 0
        // becomes 0.01 and one of 2.5 becomes 1.0.
        slot.duration = std::clamp(slot.duration, 0.01, 1.0);
        slot.distance = std::clamp(slot.distance, 0.005, 0.05);
        LogPrintf("T%i: %fs %f\n", FineCalibrationTool + 1, slot.duration, slot.distance);
    }
    PrepareNeedleDispense(0);
    WriteDispenserDot(x, y);
    return RunTestProgram(true);
}

// The maximum assumes that all passes are needed: 8 dots and 3 passes make 24. An accepted pass
// ends the measuring before that. The lower bound of 1 matters because Qt shows a range of 0 to 0
// as a moving busy bar.
void TFormDispenserSetup::PrepareProgress() {
    progressMax_ = calibration.PresentDots() * kMeasuringPasses;
    progressPos_ = 0;
    ProgressBarProgress->setRange(0, std::max(1, progressMax_));
    ProgressBarProgress->setValue(0);
    ProgressBarProgress->setVisible(progressMax_ > 0);
}

// Second half of a calibration, called after the run has ended. It goes back to the saved place,
// then either measures the recorded dots or, with none, starts the offset dialog's tracking. The
// clean-up at the end runs on all paths, since the window would otherwise stay busy and refuse to
// close.
void TFormDispenserSetup::FinishTestProgram() {
    // The run thread posts its end before it lets go of the link.
    while (IsProgramRunning() || DispenserRunActive)
        DelayWithMessages(10);
    // A test program ended by Stop left its dots unfinished: nothing is measured, the machine stays.
    bool measured = false;
    if (!Halted() && DispenserTestProgramRunning && saved_ && RunFlags().completed) {
        PrepareProgress();
        ++busy;
        if (RetractZToReference()) {
            // A copy, since the moves wait for the machine and the member could change meanwhile.
            const Saved s = *saved_;
            // First up, then across, then down to the saved height, so the needle does not cross
            // the fresh dots at dispensing height.
            const struct MachinePosition p = GetMachinePosition();
            GuardedMove(s.x - p.x, s.y - p.y, 0);
            GuardedMove(0, 0, s.z - GetMachinePosition().z);
            if (calibration.dots.empty()) {
                if (OffsetDialog)
                    OffsetDialog->StartTracking();
            } else {
                // False just when the measuring was halted. Dots that were looked for and not
                // accepted still count as measured here, so no "stopped by" message appears for
                // them.
                measured = MeasureTestDots() || !Halted();
                ScrollMachineIntoViewIfOpen(true);
                if (wizard.NeedleUsable())
                    DispenserSetup.stepDone = true;
                ProcessDispenserProgram();
            }
        }
        BusyDown();
    }
    if (calibrating_ && !measured) {
        // A switch closed in the program's moves stopped it as well.
        if (!RunFlags().completed)
            MetLimitSwitch();
        SayCalibrationEnded();
    }
    calibrating_ = false;
    DispenserTestProgramRunning = false;
    saved_.reset();
    // Takes back the increment that RunTestProgram left standing when the program started.
    BusyDown();
    SetEnabledState(true);
    ProgressBarProgress->hide();
    // Cleared after the message above has used them, so that the next work starts without an old
    // Stop.
    stopRequested = false;
    Machine().stopRequested = false;
    GlobalStopFlag = false;
    RefreshMainStop();
    UpdateWizardText();
    PostCameraView(false);
    if (OffsetDialog)
        PostCentreOnDot();
}

// Measures the pattern repeatedly until one pass needs a correction shorter than
// kAcceptedCorrection. Diameters and offset are written after such a pass and not otherwise; when
// none is accepted the settings stay as they were.
bool TFormDispenserSetup::MeasureTestDots() {
    ++busy;
    calibration.lastDx = calibration.lastDy = 0;
    progressPos_ = 0;
    double totalX = 0, totalY = 0;
    bool ok = false;
    for (int32_t pass = 0; pass < kMeasuringPasses; ++pass) {
        double length = 0;
        if (MeasurePass(&length)) {
            // The corrections add up over the passes: 0.010 and then 0.001 hand 0.011 to
            // CorrectNeedleOffset.
            totalX += calibration.lastDx;
            totalY += calibration.lastDy;
            if (length < kAcceptedCorrection)
                ok = true;
        }
        // Goes before an accepted pass: after an emergency stop nothing from this measurement is
        // kept.
        if (IsEmStop()) {
            ok = false;
            break;
        }
        if (ok)
            break;
    }
    BusyDown();
    if (!ok)
        return false;
    // If the needle was changed meanwhile, this drops the dots and takes over the new needle
    // number before the results are written under it.
    SyncNeedle();
    calibration.ApplyDiameters(wizard.frameNeedle);
    FrameDispenser1->BuildWorkList(false);
    FrameDispenser1->Repaint();
    CorrectNeedleOffset(totalX, totalY);
    UpdateNeedlePosition(CameraOffsetInchX(), CameraOffsetInchY());
    return true;
}

// Visits the present dots once. A dot that was not found does not end the pass; what was recorded
// decides through PassCorrection. A halt does end it, with no correction.
bool TFormDispenserSetup::MeasurePass(double* length) {
    for (size_t i = 0; i < calibration.dots.size(); ++i) {
        if (Halted())
            return false;
        if (!calibration.dots[i].present)
            continue;
        ProgressBarProgress->setVisible(progressPos_ < progressMax_);
        ProgressBarProgress->setValue(progressPos_++);
        MeasureTestDot(int32_t(i));
    }
    return calibration.PassCorrection(length);
}

// Returns 1 when the dot was visited, even if the camera found nothing there, and 0 when it was
// skipped. MeasureTool counts these results.
int TFormDispenserSetup::MeasureTestDot(int32_t index) {
    if (Halted() || index < 0 || index >= kMaxTestDots || calibration.dots.empty() ||
        index >= int32_t(calibration.dots.size()) || !calibration.dots[size_t(index)].present)
        return 0;
    const DispenserTestDot& dot = calibration.dots[size_t(index)];
    // Spindle target that puts the camera over the dot: a dot at 12.5 with a camera offset of 2.5
    // needs the spindle at 10.0. Both values are taken before the moves, during which the list of
    // dots may change.
    const double x = dot.x - CameraOffsetInchX(), y = dot.y - CameraOffsetInchY();
    ++busy;
    ScrollMachineIntoViewIfOpen(true);
    const struct MachinePosition p = GetMachinePosition();
    GuardedMove(Steps(x, ResolutionX()) - p.x, Steps(y, ResolutionY()) - p.y, 0);
    DelayWithMessages(30);
    ForgetDetectedObjects();
    MeasureDot(x, y, index);
    BusyDown();
    return 1;
}

// Moves the camera over the dot, waits for fresh detections and records the hole nearest the
// centre. False means halted or not found.
bool TFormDispenserSetup::MeasureDot(double x, double y, int32_t index) {
    const int32_t tx = Steps(x, ResolutionX()), ty = Steps(y, ResolutionY());
    if (Halted())
        return false;
    MoveAbsolute(tx, ty, GetMachinePosition().z, MachineMaximumXYZRate(), false);
    WaitMachineIdle();
    // A switch that stopped the head short would leave the camera over another place, where a
    // neighbouring dot could be taken for this one.
    if (MetLimitSwitch() || Halted())
        return false;
    // The dot nearest the frame centre, from a frame taken after the camera stood still. The
    // first detection after forgetting may still be of a frame taken before, and its objects
    // would stay listed for a few frames: they are forgotten once more. Detection may take
    // longer than a frame on a loaded machine.
    const struct MachinePosition at = GetMachinePosition();
    // The wait's time is for a camera of normal speed; a slower one (a loaded machine) has until it
    // handed in a few frames, and every round asks the cameras for frames.
    const auto nextDetection = [&] {
        // Fresh means that the update count rises above the value read here; comparing the objects
        // would not do, as an unchanged view gives the same ones.
        const int32_t before = DetectionUpdates();
        const FrameDeadline end = StartCameraWait(10000, 4, MsToTicks(120000));
        while (DetectionUpdates() <= before) {
            if (Halted() || CameraWaitOver(end))
                return false;
            DelayWithMessages(10);
        }
        return true;
    };
    const auto find = [&](DetectedHole* hole) {
        // Lets the camera settle before the old objects are dropped.
        DelayWithMessages(250);
        ForgetDetectedObjects();
        if (!nextDetection())
            return false;
        ForgetDetectedObjects();
        // Both terms are in steps: the position reached plus the camera's offset is the desk point
        // at the frame's centre.
        return nextDetection() && FindCentredHole(at.x + CameraOffsetStepsX, at.y + CameraOffsetStepsY,
                                                  LiveViewState.DeskHeight, hole);
    };
    DetectedHole hole;
    // One more try for a dot missed the first time, since a single detection may fail; after a
    // halt the second try is left out.
    if (!find(&hole)) {
        if (Halted() || !find(&hole))
            return false;
    }
    calibration.Record(index, hole, hole.x, hole.machineY);
    return !IsEmStop();
}

// Measures the dots of one tool again and writes their mean diameter to the table. k indexes the
// whole table, not the tools of one needle, so needle 1 with T3 is 10. The needle offset is not
// touched.
void TFormDispenserSetup::MeasureTool(int32_t k) {
    if (busy != 0)
        return;
    busy = 1;
    int32_t visited = 0;
    for (size_t i = 0; i < calibration.dots.size(); ++i)
        if (calibration.dots[i].present && calibration.dots[i].tool == k)
            visited += MeasureTestDot(int32_t(i));
    // The range check protects the sums and the table. A count above 0 is required because without
    // a reading there is no mean to store.
    if (visited > 0 && k >= 0 && k < 64 && calibration.sums[size_t(k)].count > 0) {
        const double d = calibration.MeanDiameter(k);
        LogPrintf("[T%i] %f (%i)\n", k, d, calibration.sums[size_t(k)].count);
        FrameDispenser1->HideEditors();
        DispenserToolTable[size_t(k)].diameter = d;
        FrameDispenser1->BuildWorkList(false);
        FrameDispenser1->Repaint();
    }
    BusyDown();
    UpdateWizardText();
}

// ---- buttons ----------------------------------------------------------------------------------------

void TFormDispenserSetup::StopClick() {
    // Two flags for two readers: the wizard's own steps end through Halted, work outside the
    // window through the global flag. Both are set before the machine is told, so no further step
    // starts meanwhile.
    stopRequested = true;
    GlobalStopFlag = true;
    if (IsProgramRunning()) {
        // The test program stops as any program run: the needle lifted, the line named.
        StopProgramRun();
        platform::SleepMs(100);
    } else {
        // The surface search and the limit searches end at it too. The machine is told first:
        // the events pumped meanwhile may take long on a loaded machine.
        Machine().stopRequested = true;
        // Waiting code is woken after the flag is set, so that it finds the Stop when it looks.
        platform::WakeWaiters();
        FlushMotion();
        DelayWithMessages(10);
    }
    ProgressBarProgress->hide();
}

// Carries the tool table over into the board's dots and the programs: work list, then stencil
// layers, then program text. The order matters because each stage is built from the one before.
bool TFormDispenserSetup::ProcessDispenserProgram() {
    if (FrameDispenser1 == nullptr)
        return false;
    SetEnabledState(false);
    // Takes in a value still open in an editor; the list built next would miss it.
    FrameDispenser1->CommitSelectedRow();
    FrameDispenser1->BuildWorkList(false);
    for (int32_t k = 0; k < kDispenserToolCount; ++k) {
        const DispenserTool& t = DispenserWorkList[size_t(k)];
        LogPrintf("Dispenser[%i] %f %f %s %s\n", k, t.diameter, t.margin, t.enabled ? "ENABLED" : "DISABLED",
                  t.processed ? "PROCESSED" : "OK");
    }
    if (MainForm != nullptr)
        MainForm->RebuildDispenserStencils();
    // The programs are rebuilt just when a calibration or a table change is counted. Rebuilding
    // also replaces the program shown in the main window, so it is not done without need.
    if (wizard.calibrationsDone != 0 || FrameDispenser1->changesA != 0 || FrameDispenser1->changesB != 0) {
        if (MainForm != nullptr)
            MainForm->RebuildDispenserPrograms();
        wizard.calibrationsDone = 0;
    }
    FrameDispenser1->changesA = FrameDispenser1->changesB = 0;
    // The stencil rebuild shows the process window; this brings the wizard to the front again.
    raise();
    SetEnabledState(true);
    UpdateWizardText();
    RefreshView();
    return true;
}

void TFormDispenserSetup::ProcessClick() {
    ProcessDispenserProgram();
    // Steps count from 0: step 3 shows as N1.4 for the first needle, and processing is its work.
    if (DispenserSetup.step == 3)
        DispenserSetup.stepDone = true;
    UpdateWizardText();
}

void TFormDispenserSetup::RunClick() {
    if (GetDispenserProgramText().empty())
        return;
    GlobalStopFlag = false;
    // Uses the main window's Run, so that its checks and questions apply here too. The short wait
    // lets the click take effect before the state is read.
    TriggerRunButton();
    DelayWithMessages(10);
    // If the run was refused, the wizard stays open and unchanged.
    if (IsProgramRunning() || DispenserRunActive) {
        FrameDispenser1->HideEditors();
        FrameDispenser1->Repaint();
        DispenserSetup.stepDone = false;
        // Read by showEvent through ShowAfterRun when the window comes back; it must be set before
        // the window is hidden.
        wizard.afterRun = true;
        hide();
    }
}

void TFormDispenserSetup::HomeZClick() {
    if (busy != 0)
        return;
    FindSurface(true);
    if (DispenserSetup.step == 2)
        DispenserSetup.stepDone = true;
    UpdateWizardText();
}

void TFormDispenserSetup::ResetCurrentNeedle() {
    if (platform::ShowMessageBox("Do you really want to reset current needle's settings?",
                                 "VkPNP -> Dispenser", platform::MsgButtons::YesNo,
                                 platform::MsgIcon::Question) != platform::MsgYes)
        return;
    FrameDispenser1->HideEditors();
    wizard.ResetCurrentNeedle();
    // Clears the stored program texts, which were made with the old settings. It is posted, so it
    // takes effect after this method.
    PostMain(44, 0);
    FrameDispenser1->Repaint();
    SyncNeedle();
    UpdateWizardText();
    RefreshView();
}

void TFormDispenserSetup::ResetAllNeedles() {
    if (platform::ShowMessageBox("Do you really want to reset all needles?", "VkPNP -> Dispenser",
                                 platform::MsgButtons::YesNo,
                                 platform::MsgIcon::Question) != platform::MsgYes)
        return;
    FrameDispenser1->HideEditors();
    wizard.ResetAllNeedles();
    // After a full reset the work begins again at the first needle; SyncNeedle then brings number
    // and title in line.
    FrameDispenser1->SelectNeedle(0);
    FrameDispenser1->Repaint();
    PostMain(44, 0);
    SyncNeedle();
    UpdateWizardText();
    RefreshView();
}

void TFormDispenserSetup::FormCommand(int wParam, intptr_t lParam) {
    switch (wParam) {
    case MoveToTestDots:
        // lParam carries the index into the tool table.
        MeasureTool(int32_t(lParam));
        UpdateWizardText();
        break;
    case NeedleChanged:
        SyncNeedle();
        FrameDispenser1->BuildWorkList(false);
        UpdateWizardText();
        RefreshView();
        // Counted like a calibration, so that the next processing rebuilds the programs. The same
        // holds for the other commands that count here.
        ++wizard.calibrationsDone;
        break;
    case RowCommitted:
        DispenserSetup.stepDone = wizard.NeedleUsable();
        UpdateWizardText();
        ++wizard.calibrationsDone;
        break;
    case FineCalibration:
        // Covers the time up to the start of the program; DispenseSingleTestDot adds the increment
        // that lasts until the run's end.
        ++busy;
        ScrollMachineIntoViewIfOpen(true);
        DispenseSingleTestDot();
        BusyDown();
        ++wizard.calibrationsDone;
        break;
    case OffsetClosed:
        // Deletes the dialog the user has just closed, before the controls are refreshed, because
        // UpdateButtons looks at whether one is open.
        CloseNeedleOffset();
        BusyDown();
        SetEnabledState(true);
        ++wizard.calibrationsDone;
        UpdateButtons(false);
        break;
    case CameraOnAtStart:
        PostCameraView(true);
        PostScrollCameraIntoView();
        break;
    default:
        break;
    }
}

bool TFormDispenserSetup::event(QEvent* event) {
    // The event type is checked before the cast, which is valid for FormCommandEvent objects
    // alone.
    if (event->type() == static_cast<QEvent::Type>(UM_FORM_COMMAND)) {
        const auto* c = static_cast<FormCommandEvent*>(event);
        FormCommand(c->wParam, c->lParam);
        return true;
    }
    return QWidget::event(event);
}

void TFormDispenserSetup::closeEvent(QCloseEvent* event) {
    GlobalStopFlag = false;
    // While busy, methods of this object are still waiting further up the stack, and closing would
    // delete it under them. The user has to stop the work first.
    if (busy > 0) {
        event->ignore();
        return;
    }
    VisionFlags().dispenserDotDetection = false;
    SaveFormPlacement(this, "Dispenser window");
    DispenserTestProgramRunning = false;
    CloseNeedleOffset();
    stopRequested = false;
    GlobalStopFlag = false;
    event->accept();
}

void TFormDispenserSetup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Decides by whether the last run was completed where the wizard goes on; 0 or more is a
    // needle to select, a negative value changes nothing.
    const int32_t needle = wizard.ShowAfterRun(RunFlags().completed);
    if (needle >= 0)
        FrameDispenser1->SelectNeedle(needle);
    SyncNeedle();
    UpdateWizardText();
    // Dot detection runs while the window is shown; hideEvent, closeEvent and the destructor
    // switch it off.
    VisionFlags().dispenserDotDetection = true;
}

void TFormDispenserSetup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    VisionFlags().dispenserDotDetection = false;
}

void TFormDispenserSetup::ShowNeedleOffset() {
    // An open dialog is brought to the front and not replaced, so its tracking and unsaved values
    // are kept.
    if (!OffsetDialog)
        OffsetDialog = new TFormNeedleOffset(this);
    OffsetDialog->show();
    OffsetDialog->raise();
}

bool TFormDispenserSetup::CloseNeedleOffset() {
    if (!OffsetDialog)
        return false;
    TFormNeedleOffset* d = OffsetDialog.data();
    // Cleared before close(): the dialog's closeEvent posts OffsetClosed while this pointer is
    // set, which would lead back here.
    OffsetDialog.clear();
    d->close();
    // Deferred deletion: the dialog goes once control is back in the event loop, not in the middle
    // of handling one of its events.
    d->deleteLater();
    return true;
}

TFormNeedleOffset* TFormDispenserSetup::NeedleOffset() const {
    return OffsetDialog.data();
}

// ---- the needle offset dialog -------------------------------------------------------------------------

TFormNeedleOffset::TFormNeedleOffset(TFormDispenserSetup* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(owner) {
    setObjectName(QStringLiteral("FormNeedleOffset"));
    setWindowTitle(QStringLiteral("Needle Offset Calibration"));
    resize(351, 90);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    auto* group = new QGroupBox(QStringLiteral(" Needle to Camera offset "), this);
    group->setObjectName(QStringLiteral("TntGroupBoxNeedle"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(4, 2, 4, 2);
    TntLabelX = new QLabel(QStringLiteral("offset X [in]:"), group);
    TntLabelX->setObjectName(QStringLiteral("TntLabelX"));
    TntLabelY = new QLabel(QStringLiteral("offset Y [in]:"), group);
    TntLabelY->setObjectName(QStringLiteral("TntLabelY"));
    EditX = new QLineEdit(QStringLiteral("0.0"), group);
    EditX->setObjectName(QStringLiteral("EditX"));
    EditY = new QLineEdit(QStringLiteral("0.0"), group);
    EditY->setObjectName(QStringLiteral("EditY"));
    for (QLineEdit* e : {EditX, EditY}) {
        e->setReadOnly(true);
        e->setMinimumWidth(80);
    }
    grid->addWidget(TntLabelX, 0, 0);
    grid->addWidget(EditX, 0, 1);
    grid->addWidget(TntLabelY, 1, 0);
    grid->addWidget(EditY, 1, 1);
    row->addWidget(group);
    TntSpeedButtonFineCalibration = Button(this, "TntSpeedButtonFineCalibration", QString());
    TntSpeedButtonFineCalibration->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    TntSpeedButtonFineCalibration->setContextMenuPolicy(Qt::CustomContextMenu);
    row->addWidget(TntSpeedButtonFineCalibration, 1);
    TntSpeedButtonSave = Button(this, "TntSpeedButtonSave", QStringLiteral("Save"));
    row->addWidget(TntSpeedButtonSave);
    TntPopupMenuTool = new QMenu(this);
    TntPopupMenuTool->setObjectName(QStringLiteral("TntPopupMenuTool"));
    for (int t = 0; t < 8; ++t) {
        QAction* a = TntPopupMenuTool->addAction(QStringLiteral("T%1").arg(t + 1));
        a->setObjectName(QStringLiteral("T%1").arg(t + 1));
        a->setCheckable(true);
        // t is captured by value, as the loop variable is gone when the menu is used.
        connect(a, &QAction::triggered, this, [this, t] { SetTool(t); });
    }
    connect(TntPopupMenuTool, &QMenu::aboutToShow, this, [this] {
        // Triggering a checkable action toggles its own mark, so the marks are set afresh at each
        // opening; tool 2 ticks T3 alone.
        const QList<QAction*> actions = TntPopupMenuTool->actions();
        for (int i = 0; i < actions.size(); ++i)
            actions[i]->setChecked(i == FineCalibrationTool);
    });
    connect(TntSpeedButtonFineCalibration, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                TntPopupMenuTool->popup(TntSpeedButtonFineCalibration->mapToGlobal(at));
            });
    connect(TntSpeedButtonFineCalibration, &QToolButton::clicked, this, [this] {
        // Disabled for the length of the request, whose surface search handles clicks as it waits.
        TntSpeedButtonFineCalibration->setEnabled(false);
        if (owner_ != nullptr) {
            // Code 4 is FineCalibration. sendEvent handles it at once and does not take ownership,
            // so the event may live on the stack; it returns when the dot's program has started or
            // been refused.
            FormCommandEvent request(4, 0);
            QApplication::sendEvent(owner_, &request);
        }
        TntSpeedButtonFineCalibration->setEnabled(true);
    });
    connect(TntSpeedButtonSave, &QToolButton::clicked, this, &TFormNeedleOffset::SaveClick);

    TranslateForm(this);
    ApplyFormAppearance(this);
    // The camera offset is fixed at opening, and SaveClick takes the needle's offset from it, so
    // both ends of the subtraction belong to the same set-up.
    cameraX_ = CameraOffsetInchX();
    cameraY_ = CameraOffsetInchY();
    const struct MachinePosition p = GetMachinePosition();
    startX_ = p.x / ResolutionX();
    startY_ = p.y / ResolutionY();
    shownX = NeedleToCamera.x;
    shownY = NeedleToCamera.y;
    // Kept so that closing without Save can put the former offset back.
    atOpening_ = NeedleToCamera;
    UpdateLabels();
    ScrollMachineIntoViewIfOpen(true);
    SetTool(FineCalibrationTool);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TFormNeedleOffset::Timer1Timer);
    Timer1->start();
}

TFormNeedleOffset::~TFormNeedleOffset() = default;

void TFormNeedleOffset::SetTool(int32_t tool) {
    FineCalibrationTool = std::clamp(tool, 0, 7);
    TntSpeedButtonFineCalibration->setText(QString::fromStdString(FormatText(
        "%s (T%i)", TranslateText("[54.002T]", "Fine Calibration").c_str(), FineCalibrationTool + 1)));
}

// The values are held in inches and converted just for display: 1.25 shows as "31.750 mm" or as
// "1.2500".
void TFormNeedleOffset::ShowValues() {
    const bool mm = CurrentSettings.UnitsMm == 1;
    const auto text = [mm](double v) {
        return QString::fromStdString(mm ? FormatText("%.3f mm", v * 25.4) : FormatText("%.4f", v));
    };
    EditX->setText(text(shownX));
    EditY->setText(text(shownY));
}

// Called at each timer tick, so it does nothing while the unit is unchanged. A change also
// rewrites the values, which would otherwise stand under the wrong unit.
void TFormNeedleOffset::UpdateLabels() {
    const int unit = CurrentSettings.UnitsMm == 1 ? 1 : 0;
    if (unit == unitShown_)
        return;
    unitShown_ = unit;
    TntLabelX->setText(QString::fromStdString(unit ? TranslateText("[S513]", "offset X [mm]:")
                                                   : TranslateText("[S511]", "offset X [in]:")));
    TntLabelY->setText(QString::fromStdString(unit ? TranslateText("[S514]", "offset Y [mm]:")
                                                   : TranslateText("[S512]", "offset Y [in]:")));
    ShowValues();
}

// Called when the head is back at its saved place after the single dot. That place is the zero
// from which the operator's moves are counted.
void TFormNeedleOffset::StartTracking() {
    tracking = true;
    const struct MachinePosition p = GetMachinePosition();
    startX_ = p.x / ResolutionX();
    startY_ = p.y / ResolutionY();
    ShowValues();
}

void TFormNeedleOffset::Timer1Timer() {
    if (tracking) {
        const struct MachinePosition p = GetMachinePosition();
        // The distance moved since tracking began is taken off the offset in force: start 10.00,
        // now 9.95, offset 2.50 give 2.55. NeedleToCamera itself is changed by Save, so the sum
        // does not build up from tick to tick.
        const double x = startX_ - p.x / ResolutionX() + NeedleToCamera.x;
        const double y = startY_ - p.y / ResolutionY() + NeedleToCamera.y;
        // Smaller differences do not show in four decimals, so the fields are left alone.
        if (std::fabs(x - shownX) > 0.00001 || std::fabs(y - shownY) > 0.00001) {
            shownX = x;
            shownY = y;
            ShowValues();
        }
    }
    UpdateLabels();
}

void TFormNeedleOffset::SaveClick() {
    NeedleToCamera.x = shownX;
    NeedleToCamera.y = shownY;
    // Needle to camera minus spindle to camera leaves needle to spindle: 2.55 - 1.00 = 1.55.
    NeedleToSpindleX = shownX - cameraX_;
    NeedleToSpindleY = shownY - cameraY_;
    UpdateNeedlePosition(cameraX_, cameraY_);
    ++DispenserSettingsChangeCounter;
    // Must come before close(), because closeEvent puts the old offset back while this is false.
    saved_ = true;
    close();
}

void TFormNeedleOffset::closeEvent(QCloseEvent* event) {
    if (!saved_)
        NeedleToCamera = atOpening_;
    if (IsHoleDetectorEnabled())
        HoleDetectorOff();
    // Code 5 is OffsetClosed. It is posted because its handler closes and deletes this dialog,
    // which must not happen inside the dialog's own close event.
    if (owner_ != nullptr && !OffsetDialog.isNull())
        QApplication::postEvent(owner_, new FormCommandEvent(5, 0));
    event->accept();
}

// ---- on the main window ------------------------------------------------------------------------------

bool ShowDispenserSetup(QWidget* owner) {
    GlobalStopFlag = false;
    // A wizard hidden by a run is shown again with its state, and its showEvent decides how it
    // goes on.
    if (!Wizard)
        Wizard = new TFormDispenserSetup(owner);
    Wizard->show();
    Wizard->raise();
    return !Wizard.isNull();
}

// Ends the set-up. False means that the wizard's work did not stop in time: the window then stays
// open and the dispenser tools are not reset.
bool CloseDispenserSetup() {
    DispenserSetup = {};
    if (Wizard) {
        Wizard->stopRequested = true;
        const uint32_t start = GetTicks2ms();
        // The unsigned difference stays right when the tick counter wraps. Wizard is tested on
        // each round because the messages handled in the wait may destroy the window.
        while (Wizard && Wizard->busy > 0 && GetTicks2ms() - start < 1000)
            DelayWithMessages(10);
        if (Wizard && Wizard->busy > 0)
            return false;
        if (Wizard) {
            TFormDispenserSetup* w = Wizard.data();
            w->close();
            Wizard.clear();
        }
    }
    // Reset once more: work that ended during the wait may have written to the record.
    DispenserSetup = {};
    ResetDispenserTools();
    return true;
}

// Three consecutive four-byte fields: X offset, Y offset 4 bytes on, flags 8 bytes on.
DispenserSetupRecord DispenserRecordOf(const MachineSetupBlock& block) {
    DispenserSetupRecord r;
    r.needleToSpindleX = block.F32(SetupField::Dispenser);
    r.needleToSpindleY = block.F32(SetupField::Dispenser + 4);
    r.flags = block.U32(SetupField::Dispenser + 8);
    return r;
}

// Takes the machine's record of its dispenser. Bit 0 of the flags says one is fitted, but an
// erased section has that bit set too, so the offsets must also be finite numbers. Without a
// usable record the dispenser counts as absent and the offsets keep their former values.
bool ApplyDispenserSetupBlock(const DispenserSetupRecord& record) {
    // An erased section reads as all bits set: its offsets are not numbers.
    const bool usable = std::isfinite(record.needleToSpindleX) && std::isfinite(record.needleToSpindleY);
    if ((record.flags & 1) != 0 && !usable)
        LogPrintf("Dispenser record ignored: offset %f, %f\n", double(record.needleToSpindleX),
                  double(record.needleToSpindleY));
    if ((record.flags & 1) != 0 && usable) {
        DispenserPresent = true;
        NeedleToSpindleX = double(record.needleToSpindleX);
        NeedleToSpindleY = double(record.needleToSpindleY);
        UpdateNeedlePosition(CameraOffsetInchX(), CameraOffsetInchY());
    } else {
        DispenserPresent = false;
    }
    if (MainForm != nullptr)
        MainForm->RequestControlStateRefresh();
    return DispenserPresent.load();
}

bool DispenserWizardWorking() {
    return Wizard && Wizard->busy > 0;
}

// For stops that come from outside the window; it goes the same way as the wizard's own Stop
// button and does nothing when no work is going on.
void StopDispenserWizardWork() {
    if (DispenserWizardWorking())
        Wizard->StopClick();
}

// Works out the service-lights state from the machine, the run and open messages. The wizard takes
// 0 as ready. Calling it is more than a query, since the result is stored in the main window as
// well.
int UpdateDispenserReadiness() {
    const bool machineMode = MainForm != nullptr && MainForm->MachineMode();
    ServiceLightInputs in;
    in.machineMode = machineMode;
    in.machineOperation = (MainForm != nullptr && MainForm->IsBusy()) || Machine().homingCounter > 0;
    in.programRunning = IsProgramRunning() || DispenserRunActive;
    in.programPaused = IsPaused();
    in.relativeMove = machineMode && !ReadMachineStatus().idle;
    in.emergencyStop = IsEmStop();
    in.cameraProcedure = IsCameraProcedureRunning();
    in.messageBoxOpen = OpenMachineMessageBoxCount() > 0;
    const int state = ComputeServiceLights(in);
    // Stored as the service-lights state; the main timer's next pass may change it again.
    if (MainForm != nullptr)
        MainForm->StoreServiceLightsState(state);
    return state;
}

// Passes the end of a run to the wizard, if there is one. FinishTestProgram checks for itself
// whether it was a completed test program.
void ContinueDispenserSetupStep() {
    if (Wizard)
        Wizard->FinishTestProgram();
}
