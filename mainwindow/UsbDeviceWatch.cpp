/*
 * Turns USB events from udev into a callback, and finds a controller's device node by its ids in
 * sysfs. The constructor builds context, monitor and socket notifier in that order; a readable
 * socket then leads to ReadEvents, which hands each action and path on. Without udev, or when a
 * step fails, monitor_ stays null and no callback comes, so the owner has to poll.
 */
#include "mainwindow/UsbDeviceWatch.h"

#include "base/Language.h"
#include "base/Memory.h"

#include <QSocketNotifier>

#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef VK_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace {

std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

UsbDeviceWatch::UsbDeviceWatch(std::function<void(const std::string&, const std::string&)> onChange,
                               QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
#ifdef VK_HAVE_LIBUDEV
    udev_ = udev_new();
    if (udev_ != nullptr)
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // A monitor that cannot filter or receive is dropped and nulled, so a non-null monitor_ means
    // that events arrive. The context stays for the destructor.
    if (monitor_ != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    if (monitor_ != nullptr) {
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
    }
#endif
    if (monitor_ == nullptr)
        LogPrintf("USB: no device monitor, looking for the controller once a second\r\n");
}

UsbDeviceWatch::~UsbDeviceWatch() {
    // The notifier goes first, while the descriptor it watches is still open; releasing the
    // monitor closes it.
    delete notifier_;
#ifdef VK_HAVE_LIBUDEV
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
#endif
}

void UsbDeviceWatch::ReadEvents() {
#ifdef VK_HAVE_LIBUDEV
    // One activation can stand for several queued events, so the loop reads until none is left.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* path = udev_device_get_devpath(device);
        // Both pointers belong to the device, so they are copied before its release; a null
        // becomes an empty string.
        const std::string a = action ? action : "";
        const std::string p = path ? path : "";
        udev_device_unref(device);
        LogPrintf("USB %s %s\r\n", a.c_str(), p.c_str());
        if (onChange_)
            onChange_(a, p);
    }
#endif
}

std::optional<std::string> FindUsbDeviceNode(const std::string& sysfsRoot, uint16_t vendorId,
                                             uint16_t productId) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path devices = fs::path(sysfsRoot) / "bus" / "usb" / "devices";
    // With ec, a folder that cannot be opened gives an empty loop and nullopt instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(devices, ec)) {
        const fs::path d = entry.path();
        unsigned vid = 0, pid = 0;
        // Ids are hexadecimal text, "00ff" reading as 255. An entry without id files yields an
        // empty line and is skipped.
        if (std::sscanf(ReadLine(d / "idVendor").c_str(), "%x", &vid) != 1 ||
            std::sscanf(ReadLine(d / "idProduct").c_str(), "%x", &pid) != 1 || vid != vendorId ||
            pid != productId)
            continue;
        int bus = 0, dev = 0;
        if (std::sscanf(ReadLine(d / "busnum").c_str(), "%d", &bus) != 1 ||
            std::sscanf(ReadLine(d / "devnum").c_str(), "%d", &dev) != 1)
            continue;
        char node[64];
        // Bus 1, device 7 gives /dev/bus/usb/001/007.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, dev);
        return std::string(node);
    }
    return std::nullopt;
}

std::string DeviceNodeAccessHelp(const std::string& node, const std::string& rulesFile) {
    std::string text =
        TranslateText("[S554]", " %s device drivers failed to install! \r\n Please, try to start %s "
                                "with 'Run as Administrator' option!");
    // The inserted name holds no "%s", so the loop ends however many placeholders a translation
    // has.
    for (size_t p = text.find("%s"); p != std::string::npos; p = text.find("%s", p))
        text.replace(p, 2, "VkPNP");
    text += "\r\n\r\n The controller " + node + " cannot be opened by this user. The udev rule " + rulesFile +
            " grants access; install it as root:\r\n sudo install -m 644 " + rulesFile +
            " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
    return text;
}
