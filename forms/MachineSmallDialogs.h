/*
 * Window classes are paired with free functions that create, find and close the current instance,
 * so callers need not hold a pointer. The finder functions return null while no window exists.
 * Child widgets are kept as plain pointers because their Qt parent deletes them; what the widget
 * getters return is valid only as long as the window.
 */
#pragma once
// Four small machine windows reached only through their entry points: the cabinet door panel, the
// calibration-data progress bar, the tool penetration depth dialog of the depth-control head and
// the maintenance dialog.
#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

class TFormCabinet : public QWidget {
    Q_OBJECT
public:
    TFormCabinet();
    ~TFormCabinet() override;
    QToolButton* OpenButton() const { return SpeedButtonOpen; }
    // Read only when the lights are painted, so writing it does not by itself redraw them.
    uint32_t serviceLights = 0;

public slots:
    void SpeedButtonOpenClick();
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateCaption();
    QToolButton* SpeedButtonOpen = nullptr;
    QWidget* PaintBoxServiceLights = nullptr;
    QTimer* Timer1 = nullptr;
};
void ShowCabinet(bool show);
TFormCabinet* CabinetPanel();
// The cabinet-open request (0 or 1) and whether a panel lives.
uint8_t CabinetOpenRequest();
// Stays true after a close until the form is really destroyed, whereas the request drops to 0 at
// once.
bool CabinetPanelAlive();

class TFormCalDataProgress : public QWidget {
    Q_OBJECT
public:
    TFormCalDataProgress(QWidget* owner, const QString& caption);
    QProgressBar* Bar() const { return ProgressBar1; }
    bool cancel = false;

public slots:
    void TntSpeedButtonCancelClick() { cancel = true; }

private:
    QProgressBar* ProgressBar1 = nullptr;
};
TFormCalDataProgress* ShowCalDataProgress(QWidget* owner, const QString& caption);
// Does nothing while no progress window is up.
void SetCalDataProgress(int percent);
void CloseCalDataProgress();

class TFormDepthControlKX4938 : public QDialog {
    Q_OBJECT
public:
    TFormDepthControlKX4938(QWidget* owner, double depthMil, double maxErrorMil, double slowDown,
                            void* caller, const std::string& comment, bool metric);
    int Result() const { return result_; }
    // Gives the constructor's value until OK stores the edited one; the next two behave alike.
    double Depth() const { return depth_; }
    double MaxError() const { return maxError_; }
    double SlowDown() const { return slowDown_; }
    QComboBox* DepthBox() const { return ComboBoxDepth; }
    QToolButton* OkButton() const { return TntSpeedButtonOK; }
    QLabel* Warning() const { return TntLabelWrongSettings; }
    bool BlinkState() const { return blink_; }

public slots:
    void ComboBoxDepthChange();
    void Timer1Timer();
    void TntSpeedButtonOKClick();
    void TntSpeedButtonEmStopClick();

private:
    // The depth stays in mil whatever metric_ says; the flag affects just the label and the depth
    // text.
    double depth_, maxError_, slowDown_;
    void* caller_;
    bool metric_;
    // Starts as 2 so that closing the window without a button counts as a stop.
    int result_ = 2;
    // Starts true so that the warning shows before the first timer tick.
    bool blink_ = true;
    QComboBox* ComboBoxDepth = nullptr;
    QComboBox* ComboBoxNoChange = nullptr;
    QComboBox* ComboBoxPredict = nullptr;
    QToolButton* TntSpeedButtonOK = nullptr;
    QLabel* TntLabelWrongSettings = nullptr;
    QLabel* ImageWarning = nullptr;
    QTimer* Timer1 = nullptr;
};
// Shows the dialog modally; 1 (OK: the values written back) or 2 (stop or closed).
int ShowDepthControl(QWidget* owner, double& depthMil, double& maxErrorMil, double& slowDown, void*& caller,
                     const std::string& comment, bool metric);
// The dialog while ShowDepthControl runs (tests).
TFormDepthControlKX4938* DepthControlWindow();

class TFormMachineMaintenance : public QDialog {
    Q_OBJECT
public:
    explicit TFormMachineMaintenance(QWidget* owner);
    uint8_t result = 0;
    uint8_t freeOnClose = 0;
};
bool ShowMaintenance(QWidget* owner);
// May be called while ShowMaintenance is still in exec; without a dialog it does nothing.
void CloseMaintenance();
TFormMachineMaintenance* MaintenanceWindow();
