#pragma once
// Finding the machine's port: the walk over the serial ports that the auto-detect dialog runs from
// its timer (headless here, the dialog only shows it), the dialog itself, and the small message
// that the machine was not found.
#include "base/ComPorts.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTimer;
class TtyConsole;
namespace Ui {
class TFormAutoDetect;
class TFormMachinePortMsg;
} // namespace Ui

// The port number of the machine link (initially 1).
int& MachinePortNumber();
// Set while a probe connects the machine: the link events of that attempt are not the user's.
bool IsConnectInProgress();

struct AutoDetectHooks {
    std::function<bool()> isMachineInitialised;
    std::function<void()> disconnectMachine;
    // Connects the machine through the port now in MachinePortNumber; true when it answered.
    std::function<bool(const platform::SerialPortEntry& port)> connectMachine;
    std::function<std::string()> machineModelName;
    std::function<void()> beginModal;
    std::function<void()> endModal;
};
// The defaults use the controller link: a port is the machine's only when its USB device has the
// controller's ids and the link connects.
AutoDetectHooks& GetAutoDetectHooks();

class AutoDetectWalk {
public:
    using Print = std::function<void(const std::string& text)>;
    // Disconnects a connected machine and prints the port list.
    void Start(const Print& print);
    // One timer round at tick (ms). False once nothing is left to do.
    bool Tick(const Print& print, uint32_t nowMs);
    int Progress() const { return progress_; }
    int FoundPort() const { return found_; }
    bool CloseDue(uint32_t nowMs) const { return closeAt_ != 0 && int32_t(nowMs - closeAt_) >= 0; }
    bool HasList() const { return listed_; }

    static constexpr uint32_t ProbeHoldMs = 200;
    static constexpr uint32_t CloseDelayMs = 500;

private:
    std::vector<platform::SerialPortEntry> ports_;
    bool listed_ = false;
    size_t next_ = 0;
    int found_ = 0;
    uint32_t closeAt_ = 0;
    int progress_ = 0;
    bool running_ = true;
};

class TFormAutoDetect : public QDialog {
    Q_OBJECT
public:
    explicit TFormAutoDetect(QWidget* owner);
    ~TFormAutoDetect() override;
    int FoundPort() const { return walk_.FoundPort(); }
    TtyConsole* Console() const { return console_; }

public slots:
    void Timer1Timer();
    void TntSpeedButtonCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Print(const std::string& text);
    std::unique_ptr<Ui::TFormAutoDetect> ui;
    TtyConsole* console_ = nullptr;
    QTimer* timer_ = nullptr;
    AutoDetectWalk walk_;
    bool inTimer_ = false;
};

class TFormMachinePortMsg : public QDialog {
    Q_OBJECT
public:
    explicit TFormMachinePortMsg(QWidget* owner);
    ~TFormMachinePortMsg() override;
    bool PortFound() const { return portFound_; }

public slots:
    void TntSpeedButtonOKClick();
    void TntSpeedButtonAutoDetectClick();

private:
    std::unique_ptr<Ui::TFormMachinePortMsg> ui;
    bool portFound_ = false;
};

// Shows the auto-detect dialog modally; true with port set when a port was found.
bool ShowAutoDetect(QWidget* owner, int& port);
// Shows the "not found" message modally; its port-found flag.
bool ShowMachinePortMessage(QWidget* owner, bool& flag);
