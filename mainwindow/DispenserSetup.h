#pragma once
// The dispenser set-up wizard window and the needle offset dialog: thin windows over the wizard's
// steps (pnp/DispenserWizard), the tool list (forms/TFrameDispenser) and the test-dot calibration
// (pnp/DispenserCalibration). The machine moves, the test programs and the camera measurements run
// here on the UI thread with message-pumping waits.
#include "forms/TFrameDispenser.h"
#include "pnp/DispenserCalibration.h"
#include "pnp/DispenserWizard.h"

#include <QWidget>

#include <atomic>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class TFormNeedleOffset;

// Set while a test program of the wizard runs; the end of a run goes to the wizard then.
extern std::atomic<bool> DispenserTestProgramRunning;
// The fine-calibration tool (0..7) of the needle offset dialog.
extern int32_t FineCalibrationTool;

class TFormDispenserSetup : public QWidget {
    Q_OBJECT
public:
    explicit TFormDispenserSetup(QWidget* owner);
    ~TFormDispenserSetup() override;

    QToolButton* TntSpeedButtonDispenserControl = nullptr;
    QToolButton* TntSpeedButtonDispenserOffsetSetup = nullptr;
    QToolButton* TntSpeedButtonCalibration = nullptr;
    QToolButton* TntSpeedButtonStop = nullptr;
    QToolButton* TntSpeedButtonHomeZ = nullptr;
    QToolButton* TntSpeedButtonProcess = nullptr;
    QToolButton* TntSpeedButtonRun = nullptr;
    QToolButton* TntSpeedButtonDispenserReset = nullptr;
    QToolButton* TntSpeedButtonPrev = nullptr;
    QToolButton* TntSpeedButtonNext = nullptr;
    QMenu* TntPopupMenuReset = nullptr;
    QLabel* TntLabelWizard = nullptr;
    QProgressBar* ProgressBarProgress = nullptr;
    QCheckBox* TntCheckBoxAutoNext = nullptr;
    TFrameDispenser* FrameDispenser1 = nullptr;
    QTimer* Timer1 = nullptr;

    DispenserWizard wizard;
    DispenserCalibration calibration;
    int busy = 0;
    bool stopRequested = false;

    // The needle finds the surface where the camera looks, or under the camera point `at`.
    bool FindSurface(bool returnToStart, const DispenserPoint* at = nullptr);
    bool DispenseTestPattern();
    bool DispenseSingleTestDot();
    void FinishTestProgram();
    bool MeasureTestDots();
    bool MeasurePass(double* length);
    int MeasureTestDot(int32_t index);
    bool MeasureDot(double x, double y, int32_t index);
    bool ProcessDispenserProgram();
    void SyncNeedle();
    void UpdateWizardText();
    void UpdateButtons(bool force);
    void GoToStep(int32_t target);
    void ShowNeedleOffset();
    bool CloseNeedleOffset();
    TFormNeedleOffset* NeedleOffset() const;

    void CalibrationClick();
    // Ends what the window does with the machine in every phase: the surface search, the test
    // program (as the main window's Stop does), the measuring.
    void StopClick();
    void ProcessClick();
    void RunClick();
    void HomeZClick();
    void ResetCurrentNeedle();
    void ResetAllNeedles();
    void FormCommand(int wParam, intptr_t lParam);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Timer1Timer();
    void SetEnabledState(bool on);
    void BusyDown();
    bool Halted() const; // E-stop, pause, Stop or a limit switch met
    // A limit switch closed after a move of the head: noted, and the work ends.
    bool MetLimitSwitch();
    // The camera point the calibration's test area starts from, and whether it may be worked.
    std::optional<DispenserPoint> TestAreaCorner();
    // The console's line on a calibration that ended before it measured its dots.
    void SayCalibrationEnded();
    void RefreshMainStop();
    bool GuardedMove(int32_t dx, int32_t dy, int32_t dz);
    void SavePosition();
    void PrepareProgress();
    void MeasureTool(int32_t k);
    bool RunTestProgram(bool written);

    bool enabled_ = true;
    bool calibrating_ = false; // from Calibration's click until the dots are measured or it ends
    std::string limitSwitch_;  // the switches a move of this window's work closed
    int32_t captionNeedle_ = -3;
    int lastEmStop_ = -3, lastPause_ = -3, lastReady_ = -3, lastSwitch_ = -3, lastBusy_ = -3,
        lastMainRun_ = -3;
    bool progressVisible_ = false;
    struct Saved {
        int32_t x, y, z;
    };
    std::optional<Saved> saved_;
    int32_t progressMax_ = 0;
    int32_t progressPos_ = 0;
};

// Needle to camera offset: one dot dispensed where the camera is, the camera centred on it, the
// offset shown live while the operator jogs; Save keeps it.
class TFormNeedleOffset : public QWidget {
    Q_OBJECT
public:
    explicit TFormNeedleOffset(TFormDispenserSetup* owner);
    ~TFormNeedleOffset() override;
    void StartTracking();
    void SetTool(int32_t tool);
    void ShowValues();
    void Timer1Timer();
    void SaveClick();

    QLabel* TntLabelX = nullptr;
    QLabel* TntLabelY = nullptr;
    QLineEdit* EditX = nullptr;
    QLineEdit* EditY = nullptr;
    QToolButton* TntSpeedButtonFineCalibration = nullptr;
    QToolButton* TntSpeedButtonSave = nullptr;
    QMenu* TntPopupMenuTool = nullptr;
    QTimer* Timer1 = nullptr;
    double shownX = 0, shownY = 0;
    bool tracking = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateLabels();
    TFormDispenserSetup* owner_;
    double cameraX_ = 0, cameraY_ = 0;
    double startX_ = 0, startY_ = 0;
    NeedleCameraReadout atOpening_;
    bool saved_ = false;
    int unitShown_ = -1;
};

// The wizard on the main window: opens (or shows) the one window; closing waits up to 2 s for it to
// finish what it does and resets every tool; the end of a test program's run goes to the window.
bool ShowDispenserSetup(QWidget* owner);
bool CloseDispenserSetup();
void ContinueDispenserSetupStep();
// The service-lights state computed now (0 idle or waiting, 1 working, 2 emergency stop): the
// wizard's buttons wait for 0.
int UpdateDispenserReadiness();
// The wizard works the machine (a surface search, a calibration, a test program, a measuring): the
// main window's Stop ends it through the wizard's own Stop.
bool DispenserWizardWorking();
void StopDispenserWizardWork();
TFormDispenserSetup* DispenserSetupWindow();
// The dispenser section of the controller's set-up block.
struct MachineSetupBlock;
struct DispenserSetupRecord {
    float needleToSpindleX = 0, needleToSpindleY = 0; // inch
    uint32_t flags = 0;                               // bit 0: a dispenser is fitted
};
DispenserSetupRecord DispenserRecordOf(const MachineSetupBlock& block);
// Takes the record of a block read: with a dispenser fitted its needle-to-spindle offset and the
// needle-to-camera readout, else the dispenser counts as absent; the main window's controls are
// refreshed. Returns whether a dispenser is present. UI thread (the block arrives through the main
// timer).
bool ApplyDispenserSetupBlock(const DispenserSetupRecord& record);
// The dispenser is offered where the machine's set-up block reports one, or the settings say so.
bool DispenserOffered();
// The top camera's offset from the spindle, inch.
double CameraOffsetInchX();
double CameraOffsetInchY();
