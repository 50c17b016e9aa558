#pragma once
// The program's own modal box for machine questions and faults: an "Emergency Stop" button beside
// the answers while in machine mode, a count of open boxes the machine side reads as "waiting for
// the operator", and an optional countdown that holds the confirmation back.
#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

// Results: the answer buttons' codes, and the emergency-stop button.
inline constexpr int MachineBoxOk = 1;
inline constexpr int MachineBoxCancel = 2;
inline constexpr int MachineBoxYes = 6;
inline constexpr int MachineBoxNo = 7;
inline constexpr int MachineBoxEmergencyStop = 0x40000000;
// Flag bit of the countdown on the first button.
inline constexpr int MachineBoxCountdown = 0x40;
inline constexpr int MachineBoxCountdownMs = 7000;

struct MachineBoxButton {
    std::string caption;
    int result = 0;
};
// The buttons of a type's button set (bits 0-3); an unknown set shows none.
std::vector<MachineBoxButton> MachineBoxButtons(int type);
// What a key does in a box: the index (0..2) of the answer button it clicks, -2 for "close with
// result 2", -1 for nothing. enabled[i] tells whether answer button i is enabled.
int MachineBoxKeyAction(int type, int qtKey, const bool enabled[3]);

// What the box needs from the main window; unset members answer false / do nothing.
struct MachineMessageBoxHooks {
    // Machine mode on and no emergency stop: the emergency-stop panel is shown.
    std::function<bool()> showEmergencyStop;
    // Sends the emergency stop (after the box has closed).
    std::function<void()> emergencyStop;
    // The machine-buttons-changed request.
    std::function<void()> machineButtonsChanged;
    std::function<void()> beginModal;
    std::function<void()> endModal;
};
MachineMessageBoxHooks& GetMachineMessageBoxHooks();

class TFormMsgBoxNC : public QDialog {
    Q_OBJECT
public:
    TFormMsgBoxNC(QWidget* owner, const QString& text, const QString& caption, int type, int flags);
    ~TFormMsgBoxNC() override;

    int Result() const { return result_; }
    int Type() const { return type_; }
    QPushButton* Button(int index) const; // 0..2 the answers, 3 the emergency stop
    bool EmergencyStopShown() const;
    QString Text() const;

    void TntSpeedButton1Click();
    void TntSpeedButton2Click();
    void TntSpeedButton3Click();
    void TntSpeedButtonEmStopClick();
    void Timer1Timer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void ClickAnswer(int index);
    void LayOut();

    int type_ = 0;
    int flags_ = 0;
    int result_ = MachineBoxCancel;
    bool firstShow_ = true;
    bool counted_ = false;
    uint32_t deadline_ = 0; // 2 ms ticks
    int lastShown_ = -1;
    QLabel* TextMsg = nullptr;
    QLabel* ImageIcon = nullptr;
    QWidget* TntPanelB = nullptr;
    QWidget* TntPanelR = nullptr;
    QPushButton* answers_[3] = {nullptr, nullptr, nullptr};
    QPushButton* TntSpeedButtonEmStop = nullptr;
    QTimer* Timer1 = nullptr;
};

// Shows the box modally and returns its result; an emergency-stop answer has sent the stop first.
int ShowMachineMessageBox(QWidget* owner, const QString& text, const QString& caption, int type, int flags,
                          void* reserved = nullptr);
// Closes the open box when its owner is the given window (its result stays, normally 2).
void CloseMachineMessageBox(QWidget* owner);
TFormMsgBoxNC* CurrentMachineMessageBox();
int OpenMachineMessageBoxCount();

// Tests and scripted runs: called with every box once its modal loop runs; it answers by clicking
// or by keys. Returns the previous answerer.
using MachineBoxAnswerer = std::function<void(TFormMsgBoxNC& box)>;
MachineBoxAnswerer SetMachineBoxAnswerer(MachineBoxAnswerer answerer);
