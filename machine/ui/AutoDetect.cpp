/*
 * Searches the serial ports for the machine and shows the search in a dialog. A 50 ms timer drives
 * AutoDetectWalk, which probes one port per round and writes its progress through the dialog's
 * Print; Print runs the event loop, so the timer handler guards itself against re-entry.
 * Connecting, disconnecting and the modal notices go through the replaceable hooks of
 * GetAutoDetectHooks. The walk leaves MachinePortNumber as it was, and a found port travels back
 * through FoundPort and ShowAutoDetect to the caller, who decides whether to store it.
 */
#include "machine/ui/AutoDetect.h"

#include "base/Language.h"
#include "base/MessagePumps.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/TtyConsole.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "platform/Clock.h"

#include "ui_TFormAutoDetect.h"
#include "ui_TFormMachinePortMsg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QStyle>
#include <QTimer>

#include <atomic>

namespace {

// Atomic, so IsConnectInProgress can be asked from another thread without a lock.
std::atomic<bool> ConnectInProgress{false};

// Handles pending events for at most ms milliseconds and returns earlier when none are left. Timer
// and button handlers can run inside this call.
void Pump(uint32_t ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, int(ms));
}

} // namespace

int& MachinePortNumber() {
    static int port = 1;
    return port;
}

bool IsConnectInProgress() {
    return ConnectInProgress;
}

// Built with the defaults on the first call and then shared by reference, so a caller can replace
// single hooks. beginModal and endModal start out empty, which is why hooks are tested before they
// are called.
AutoDetectHooks& GetAutoDetectHooks() {
    static AutoDetectHooks hooks = [] {
        AutoDetectHooks h;
        h.isMachineInitialised = [] { return IsControllerConnected(); };
        h.disconnectMachine = [] { DisconnectMachine(false); };
        h.connectMachine = [](const platform::SerialPortEntry& port) {
            uint16_t vendor = 0, product = 0;
            const LinkConfig link = GetLinkConfig();
            // The controller is reached over its USB interface: a port is the machine's only when
            // it belongs to that device and the link then connects.
            return platform::SerialPortUsbIds(port, vendor, product) && vendor == link.vendorId &&
                   product == link.productId && ConnectMachine(false) != 0;
        };
        h.machineModelName = [] { return GetMachineModelName(); };
        return h;
    }();
    return hooks;
}

// ---- the walk ----------------------------------------------------------------------------------------

void AutoDetectWalk::Start(const Print& print) {
    AutoDetectHooks& h = GetAutoDetectHooks();
    if (h.isMachineInitialised && h.isMachineInitialised()) {
        print("Shut-down COM" + std::to_string(MachinePortNumber()) + " ... ");
        if (h.disconnectMachine)
            h.disconnectMachine();
        print("OK\n");
    }
    ports_ = ComPortEntries();
    listed_ = !ports_.empty();
    if (listed_) {
        print("COM ports:\n");
        // Each entry carries its device name, so lines are broken before they pass 32 characters
        // rather than after: the console is about that wide.
        std::string line;
        for (size_t i = 0; i < ports_.size(); ++i) {
            // The COM number is the position in the list, counted from 1, not a number taken from
            // the device name.
            const std::string entry = "COM" + std::to_string(i + 1) + " (" + ports_[i].name + ")";
            // The 2 stands for the ", " separator. With 14-character entries such as "COM1
            // (ttyUSB0)", two fit (14 + 2 + 14 = 30) and the third starts a new line (30 + 2 + 14
            // = 46). A single longer entry is printed unbroken.
            if (!line.empty() && line.size() + 2 + entry.size() > 32) {
                print(line + ",\n");
                line.clear();
            } else if (!line.empty()) {
                line += ", ";
            }
            line += entry;
        }
        print(line + "\n");
    }
    next_ = 0;
}

// Probes at most one port per call, so the dialog stays responsive between ports. The round after
// the last port only ends the walk and reports the failure. Once a port is found, closeAt_ is set,
// no further port is probed and the result is false from then on.
bool AutoDetectWalk::Tick(const Print& print, uint32_t nowMs) {
    if (!listed_) {
        progress_ = 100;
        return false;
    }
    if (closeAt_ == 0 && running_) {
        AutoDetectHooks& h = GetAutoDetectHooks();
        if (next_ < ports_.size()) {
            const int n = int(next_) + 1;
            const platform::SerialPortEntry& port = ports_[next_];
            BeginWaitCursor();
            print("COM" + std::to_string(n) + " ... ");
            const platform::PortProbe probe = platform::ProbeSerialPort(port.devicePath, ProbeHoldMs);
            switch (probe.result) {
            case platform::PortProbeResult::Opened: {
                platform::SleepMs(ProbeHoldMs);
                // The connect hook reads the port under test from MachinePortNumber, so it is set
                // for the attempt and put back below whether or not the machine answered.
                const int kept = MachinePortNumber();
                MachinePortNumber() = n;
                ConnectInProgress = true;
                const bool connected = h.connectMachine && h.connectMachine(port);
                if (connected) {
                    found_ = n;
                    print("FOUND\n");
                    // The trial connection is dropped while ConnectInProgress is still set, so the
                    // events of this disconnect also count as the probe's.
                    if (h.disconnectMachine)
                        h.disconnectMachine();
                    // nowMs was taken at the start of the round, so the time spent on probing and
                    // connecting counts towards the delay.
                    closeAt_ = nowMs + CloseDelayMs;
                    // 0 means that no close is planned, so a sum that wraps to exactly 0 is moved
                    // to 1. This happens for nowMs 4294966796, for example, where adding 500 gives
                    // 2^32.
                    if (closeAt_ == 0)
                        closeAt_ = 1;
                } else {
                    print("NOT FOUND\n");
                }
                // The probe is over: link events are the user's again.
                ConnectInProgress = false;
                MachinePortNumber() = kept;
                break;
            }
            case platform::PortProbeResult::Gone:
                print("FAIL\n");
                break;
            case platform::PortProbeResult::InUse:
                print("IN USE\n");
                break;
            default:
                print("ERR: " + platform::PortProbeText(probe) + "\n");
                break;
            }
            EndWaitCursor();
            ++next_;
        } else {
            running_ = false;
            if (!found_)
                print("\nMachine not found!\n\n");
        }
        // The list is not empty here, since listed_ was checked above. With three ports the bar
        // goes 33, 66, 100; a machine found on the first leaves it at 33.
        progress_ = int(next_ * 100 / ports_.size());
    }
    return running_ && closeAt_ == 0;
}

// ---- the dialog ---------------------------------------------------------------------------------------

TFormAutoDetect::TFormAutoDetect(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TFormAutoDetect>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    console_ = new TtyConsole(ui->PanelTTY, 64000);
    ui->PanelTTY->layout()->addWidget(console_);
    connect(ui->TntSpeedButtonCancel, &QToolButton::clicked, this,
            &TFormAutoDetect::TntSpeedButtonCancelClick);
    // The console and the timer must exist before the walk starts, because Start prints, Print
    // runs the event loop, and closeEvent uses timer_. The timer is started only afterwards, so no
    // round can begin while the port list is still being printed.
    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &TFormAutoDetect::Timer1Timer);
    walk_.Start([this](const std::string& text) { Print(text); });
    timer_->start();
}

TFormAutoDetect::~TFormAutoDetect() = default;

void TFormAutoDetect::Print(const std::string& text) {
    console_->PostText(text);
    console_->DrainAll();
    // Lets the window repaint between the blocking probes.
    Pump(10);
}

void TFormAutoDetect::Timer1Timer() {
    // A probe prints several times and each Print can deliver the next timeout, which would
    // otherwise start a second probe inside the first.
    if (inTimer_)
        return;
    inTimer_ = true;
    const uint32_t now = platform::SystemTickMs();
    if (walk_.CloseDue(now)) {
        timer_->stop();
        close();
    } else if (!walk_.Tick([this](const std::string& text) { Print(text); }, now) && !walk_.FoundPort()) {
        timer_->stop();
    }
    if (ui->ProgressBar1->value() != walk_.Progress())
        ui->ProgressBar1->setValue(walk_.Progress());
    inTimer_ = false;
}

void TFormAutoDetect::TntSpeedButtonCancelClick() {
    close();
}

void TFormAutoDetect::closeEvent(QCloseEvent* event) {
    // Keeps a closed dialog from probing further ports.
    timer_->stop();
    event->accept();
}

bool ShowAutoDetect(QWidget* owner, int& port) {
    AutoDetectHooks& h = GetAutoDetectHooks();
    if (h.beginModal)
        h.beginModal();
    TFormAutoDetect form(owner);
    form.exec();
    if (h.endModal)
        h.endModal();
    // Ports count from 1, so 0 means none was found and port stays unchanged. A port found before
    // the user closed the dialog still counts.
    if (form.FoundPort() < 1)
        return false;
    port = form.FoundPort();
    return true;
}

// ---- the message ------------------------------------------------------------------------------------

TFormMachinePortMsg::TFormMachinePortMsg(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TFormMachinePortMsg>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    setWindowTitle(QStringLiteral("VkPNP -> Error !"));
    AutoDetectHooks& h = GetAutoDetectHooks();
    const std::string model = h.machineModelName ? h.machineModelName() : std::string();
    ui->TntLabel1->setText(QString::fromStdString(model + " not found!"));
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    ui->Image1->setPixmap(warning.pixmap(32, 32));
    ui->Image2->setPixmap(warning.pixmap(32, 32));
    ui->TntSpeedButtonAutoDetect->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    PlayBeep(0x30);
    // The serial-port search is not offered: the machine is on the USB.
    ui->TntSpeedButtonAutoDetect->hide();
    connect(ui->TntSpeedButtonOK, &QToolButton::clicked, this, &TFormMachinePortMsg::TntSpeedButtonOKClick);
    connect(ui->TntSpeedButtonAutoDetect, &QToolButton::clicked, this,
            &TFormMachinePortMsg::TntSpeedButtonAutoDetectClick);
}

TFormMachinePortMsg::~TFormMachinePortMsg() = default;

void TFormMachinePortMsg::TntSpeedButtonOKClick() {
    close();
}

// Only here does a found port become the machine's port. When the search finds nothing, the
// message stays open.
void TFormMachinePortMsg::TntSpeedButtonAutoDetectClick() {
    int port = 0;
    if (ShowAutoDetect(this, port)) {
        MachinePortNumber() = port;
        portFound_ = true;
        close();
    }
}

bool ShowMachinePortMessage(QWidget* owner, bool& flag) {
    AutoDetectHooks& h = GetAutoDetectHooks();
    if (h.beginModal)
        h.beginModal();
    TFormMachinePortMsg form(owner);
    form.exec();
    if (h.endModal)
        h.endModal();
    flag = form.PortFound();
    return flag;
}
