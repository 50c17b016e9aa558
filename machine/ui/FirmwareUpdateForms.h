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

class TFormFirmwareUpdate : public QDialog {
    Q_OBJECT
public:
    TFormFirmwareUpdate(QWidget* owner, uint16_t currentVersion);
    ~TFormFirmwareUpdate() override;
    void SetFirmwareUpdateStep(int step);
    void CompleteFirmwareUpdateForm(bool failed);

public slots:
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::unique_ptr<Ui::TFormFirmwareUpdate> ui;
    QTimer* timer_ = nullptr;
};

class TFormVkPNPFirmwareUpdate : public QDialog {
    Q_OBJECT
public:
    TFormVkPNPFirmwareUpdate(QWidget* owner, uint16_t currentVersion);
    ~TFormVkPNPFirmwareUpdate() override;
    void SetControllerUpdateStep(int step);
    void CompleteControllerUpdate(bool failed);

public slots:
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::unique_ptr<Ui::TFormVkPNPFirmwareUpdate> ui;
    QTimer* timer_ = nullptr;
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
