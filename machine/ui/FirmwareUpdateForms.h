#pragma once
// The two firmware update progress windows: the controller's (begin, progress, end messages of the
// controller link) and the second controller family's. Each shows the version change, a progress
// bar and a blinking "Please Wait !", cannot be closed until the update has ended, and at the end
// shows a popup with the outcome over the main window.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;
namespace Ui {
class TFormFirmwareUpdate;
class TFormVkPNPFirmwareUpdate;
} // namespace Ui

// What the windows call around their modal run and for their outcome (the main window sets them).
struct FirmwareUpdateFormHooks {
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<void(int iconId, int timeMs, const std::u16string& text)> popup;
    std::function<void()> beep;
};
FirmwareUpdateFormHooks& GetFirmwareUpdateFormHooks();

// What the two windows share: the caption and icon, the step shown, the blinking wait label, the
// outcome popup, and no closing by the operator until the update has ended.
class FirmwareUpdateDialog : public QDialog {
    Q_OBJECT
public:
    // Where the functions below find the open window, and whether it may close yet.
    struct Slot {
        FirmwareUpdateDialog* form = nullptr;
        bool mayClose = false;
    };

    ~FirmwareUpdateDialog() override;
    // 0..100 the percentage, 101 the restart.
    void SetStep(int step);
    // Shows the outcome and closes the window.
    virtual void Complete(bool failed) = 0;

public slots:
    void Timer1Timer();

protected:
    FirmwareUpdateDialog(QWidget* owner, Slot& slot);
    // After setupUi: the widgets the shared behaviour works on.
    void Prepare(const QString& caption, QLabel* icon, QLabel* wait, QLabel* info, QProgressBar* bar,
                 const QString& restartText);
    void End(bool failed, int timeMs, const QString& text);
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    Slot& slot_;
    QTimer* timer_ = nullptr;
    QLabel* wait_ = nullptr;
    QLabel* info_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QString restartText_;
};

class TFormFirmwareUpdate : public FirmwareUpdateDialog {
    Q_OBJECT
public:
    TFormFirmwareUpdate(QWidget* owner, uint16_t currentVersion);
    ~TFormFirmwareUpdate() override;
    void Complete(bool failed) override;

private:
    std::unique_ptr<Ui::TFormFirmwareUpdate> ui;
};

class TFormVkPNPFirmwareUpdate : public FirmwareUpdateDialog {
    Q_OBJECT
public:
    TFormVkPNPFirmwareUpdate(QWidget* owner, uint16_t currentVersion);
    ~TFormVkPNPFirmwareUpdate() override;
    void Complete(bool failed) override;

private:
    std::unique_ptr<Ui::TFormVkPNPFirmwareUpdate> ui;
};

// The controller's window: shown modal to its owner; the call returns at once and the window
// closes itself when the update has finished.
bool ShowFirmwareUpdateForm(QWidget* owner, uint16_t currentVersion);
void SetFirmwareUpdateProgress(int step);
bool FinishFirmwareUpdateForm(bool failed);
TFormFirmwareUpdate* OpenFirmwareUpdateForm();

// The second family's window.
bool ShowControllerFirmwareUpdate(QWidget* owner, uint16_t currentVersion);
bool SetControllerFirmwareUpdateProgress(int step, int failed);
bool FinishControllerFirmwareUpdate(bool failed);
TFormVkPNPFirmwareUpdate* OpenControllerFirmwareUpdate();
