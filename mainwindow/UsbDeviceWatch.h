#pragma once
// USB hot-plug for the main window: a libudev monitor on the "usb" subsystem read through a
// socket notifier; where there is none, the window looks for the controller once a second.
#include <QObject>

#include <functional>
#include <optional>
#include <string>

class QSocketNotifier;

class UsbDeviceWatch : public QObject {
public:
    // onChange runs on the UI thread after each USB device event (action, device path).
    UsbDeviceWatch(std::function<void(const std::string& action, const std::string& path)> onChange,
                   QObject* parent);
    ~UsbDeviceWatch() override;
    // True when the udev monitor runs.
    bool Monitoring() const { return monitor_ != nullptr; }

private:
    void ReadEvents();
    std::function<void(const std::string&, const std::string&)> onChange_;
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

// The controller's device node under a sysfs root ("/sys" on a live system): "/dev/bus/usb/BBB/DDD"
// of the first USB device with the ids; nullopt when none is plugged in.
std::optional<std::string> FindUsbDeviceNode(const std::string& sysfsRoot, uint16_t vendorId,
                                             uint16_t productId);
// The "[S554]" text for a controller whose node does not open, with the udev rule that grants
// access and the command (as root) that installs it.
std::string DeviceNodeAccessHelp(const std::string& node, const std::string& rulesFile);
