/*
 * Finds the controller on the USB, opens and closes it for the shared link state, and reads device
 * locations from sysfs. Opening first drops the old device, then walks the backend's buses until
 * one device passes the id, string and configuration checks. The open device and its record live
 * in LinkState and are changed here under deviceMutex. The location functions are separate from
 * that: they list the sysfs folder afresh on each call and format what they find in the Windows
 * style that the parsing and matching helpers expect.
 */
#include "machine/link/UsbDiscovery.h"

#include "base/Memory.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "platform/Clock.h"
#include "platform/Wakeups.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using platform::SleepMs;

namespace {

// Guards SysfsRoot; readers take a copy through GetSysfsRoot, so the lock is not held while the
// folder is walked.
std::mutex SysfsLock;
std::string SysfsRoot = "/sys/bus/usb/devices";

std::string GetSysfsRoot() {
    std::lock_guard g(SysfsLock);
    return SysfsRoot;
}

// The caller must hold deviceMutex. The interface is released while the handle still exists, and
// deviceOpen is cleared before the waiters are woken, so that they see the closed state. The pause
// and the camera window hook run only when a device was really open, and still under the caller's
// lock.
void ForgetDevice(LinkState& s) {
    if (!s.device)
        return;
    s.device->ReleaseInterface(0);
    s.device.reset();
    s.deviceOpen = false;
    platform::WakeWaiters();
    SleepMs(50);
    if (auto& close = GetLinkHooks().closeCameraWindow)
        close();
}

// A string the device declares must be readable, and equal the expected text when one is given.
bool StringMatches(UsbDeviceHandle& h, uint8_t index, const char* expected) {
    if (index == 0)
        return true;
    std::string text;
    if (h.GetStringSimple(index, text) < 0)
        return false;
    return !expected || text == expected;
}

// Returns the first line without trailing white space; a file that is absent or unreadable gives
// an empty string, which callers treat as "attribute not there".
std::string ReadSysfsText(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// The cast to unsigned char is needed because toupper is undefined for negative char values.
bool ContainsNoCase(const std::string& text, const std::string& pattern) {
    auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// One USB device of sysfs with the properties the Windows lookup read from the device registry.
struct SysfsDevice {
    std::string hardwareId; // "USB\VID_xxxx&PID_xxxx"
    std::string location;   // "Port_#0003.Hub_#0002"
    uint32_t locationNumber = 0;
    std::string friendlyName;
};

// A root that cannot be opened gives an empty list, since the error code overload does not throw
// on opening.
std::vector<SysfsDevice> ListSysfsDevices() {
    std::vector<SysfsDevice> result;
    std::error_code ec;
    const fs::path root = GetSysfsRoot();
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        // Devices are "<bus>-<port>[.<port>...]"; interfaces carry a ':' and root hubs are "usbN".
        if (name.find(':') != std::string::npos || name.find('-') == std::string::npos)
            continue;
        const std::string vid = ReadSysfsText(entry.path() / "idVendor");
        const std::string pid = ReadSysfsText(entry.path() / "idProduct");
        // An entry without both ids cannot be matched by hardware id, so it is left out.
        if (vid.empty() || pid.empty())
            continue;
        SysfsDevice d;
        char buf[64];
        std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X",
                      unsigned(std::strtoul(vid.c_str(), nullptr, 16)),
                      unsigned(std::strtoul(pid.c_str(), nullptr, 16)));
        d.hardwareId = buf;
        // The last '.' or '-' separates the port from its parent. For "1-2.3" the port is 3 and
        // the parent is the hub device "1-2"; for "1-2" the port is 2 and the parent is the root
        // hub "usb1". The hub number is the parent's devnum.
        const size_t cut = name.find_last_of(".-");
        const int port = std::atoi(name.c_str() + cut + 1);
        const std::string parent =
            name[cut] == '.' ? name.substr(0, cut) : "usb" + name.substr(0, name.find('-'));
        const int hub = std::atoi(ReadSysfsText(root / parent / "devnum").c_str());
        std::snprintf(buf, sizeof buf, "Port_#%04d.Hub_#%04d", port, hub);
        d.location = buf;
        const uint32_t bus = uint32_t(std::atoi(ReadSysfsText(entry.path() / "busnum").c_str()));
        const uint32_t devnum = uint32_t(std::atoi(ReadSysfsText(entry.path() / "devnum").c_str()));
        // Bus 1 with device number 5 gives 0x10005, the form FindFriendlyNameByLocation compares
        // with.
        d.locationNumber = (bus << 16) | devnum;
        const std::string manufacturer = ReadSysfsText(entry.path() / "manufacturer");
        const std::string product = ReadSysfsText(entry.path() / "product");
        // Joins both strings with a space, or takes the one that exists; with neither the name
        // stays empty.
        d.friendlyName = manufacturer.empty() ? product
                         : product.empty()    ? manufacturer
                                              : manufacturer + " " + product;
        result.push_back(std::move(d));
    }
    return result;
}

} // namespace

void SetSysfsUsbRoot(const std::string& root) {
    std::lock_guard g(SysfsLock);
    SysfsRoot = root;
}

// The version is filled in before the search, so it can change even when null is returned; the
// record is written only for the device that is returned.
std::unique_ptr<UsbDeviceHandle> FindAndOpenUsbDevice(const char* product, UsbDriverVersion& version,
                                                      UsbDeviceRecord& record) {
    const LinkConfig cfg = GetLinkConfig();
    auto backend = GetUsbBackend();
    if (!backend)
        return nullptr;
    // The order matters: the library is initialised, then the buses and then their devices are
    // scanned, and only after that does Busses() have a current list to give.
    backend->SetDebug(0);
    backend->Init();
    backend->FindBusses();
    backend->FindDevices();
    if (!backend->GetDriverVersion(version))
        return nullptr;
    for (const UsbBusRecord& bus : backend->Busses()) {
        for (const UsbDeviceRecord& d : bus.devices) {
            if (d.vendorId != cfg.vendorId || d.productId != cfg.productId)
                continue;
            // The handle belongs to this pass of the loop, so each later "continue" destroys it
            // before the next device is tried.
            auto h = backend->Open(d);
            if (!h)
                continue;
            if (!StringMatches(*h, d.manufacturerIndex, ControllerIds::Manufacturer) ||
                !StringMatches(*h, d.productIndex, product) || !StringMatches(*h, d.serialIndex, nullptr))
                continue;
            // Each step is a synchronous request that has completed when it returns: no pause
            // between them.
            const int r = h->SetConfiguration(1);
            LogPrintf("  usb_set_configuration %i\r\n", r);
            // The configuration comes first, then the claim, then the alternate setting, which
            // libusb 0.1 accepts only on a claimed interface. A failure at any step moves on to
            // the next device.
            if (r < 0 || h->ClaimInterface(0) < 0 || h->SetAltInterface(0) < 0)
                continue;
            record = d;
            return h;
        }
    }
    return nullptr;
}

// The reopen counter is raised before waiting for deviceMutex and lowered on the single way out,
// so it covers the wait as well as the search. The old device is dropped first; if the search
// fails, the link stays closed. An early return added here would have to lower the counter too.
bool OpenControllerDevice() {
    LinkState& s = Link();
    ++s.reopenCounter;
    std::lock_guard dev(s.deviceMutex);
    ForgetDevice(s);
    // Kept in a local so that a failed search leaves the previous deviceRecord as it was.
    UsbDeviceRecord record;
    auto h = FindAndOpenUsbDevice(ControllerIds::Product, s.driverVersion, record);
    const bool opened = h != nullptr;
    if (opened) {
        s.device = std::move(h);
        s.deviceRecord = record;
        s.haveDeviceRecord = true;
        s.deviceOpen = true;
    }
    LowerReopenCounter();
    return opened;
}

// Returns true also when no device was open.
bool CloseControllerDevice() {
    LinkState& s = Link();
    std::lock_guard dev(s.deviceMutex);
    ForgetDevice(s);
    return true;
}

// Holds deviceMutex throughout, so the handle cannot be replaced between the string requests.
// Without a device it returns false and leaves the text untouched; later on, false only means that
// no USB string could be read, and the text has been extended all the same.
bool FormatControllerInfo(std::string& text) {
    LinkState& s = Link();
    auto& hooks = GetLinkHooks();
    std::lock_guard dev(s.deviceMutex);
    if (!s.device || !s.haveDeviceRecord)
        return false;
    char line[160];
    const std::string model = hooks.machineModelName ? hooks.machineModelName() : std::string();
    std::snprintf(line, sizeof line, "Model Name: %s\r\n", model.c_str());
    text += line;
    std::string value;
    // The manufacturer string is not printed; reading it only counts towards the result.
    bool anyString = false;
    if (s.deviceRecord.manufacturerIndex)
        anyString |= s.device->GetStringSimple(s.deviceRecord.manufacturerIndex, value) >= 0;
    if (s.deviceRecord.productIndex) {
        const bool ok = s.device->GetStringSimple(s.deviceRecord.productIndex, value) >= 0;
        anyString |= ok;
        text += "Product: " + (ok ? value : std::string("unknown")) + "\r\n";
    }
    if (s.deviceRecord.serialIndex) {
        const bool ok = s.device->GetStringSimple(s.deviceRecord.serialIndex, value) >= 0;
        anyString |= ok;
        text += "S/N: " + (ok ? value : std::string("unknown")) + "\r\n";
    }
    std::snprintf(line, sizeof line, "VkPNP-V2 firmware: v%i.%i.%i.%03i\r\n", 1, 2, 2, 103);
    text += line;
    uint32_t timeMs;
    uint8_t flags;
    {
        // The link lock is taken inside deviceMutex and only for copying two values, so no USB
        // request or formatting happens under it. Code that needs both locks should keep this
        // order.
        LinkLockGuard g;
        timeMs = s.status.timeMs;
        flags = s.status.flags;
    }
    if (timeMs != 0) {
        // A time of 3661000 ms prints as "1h01:01"; from 86400 seconds on days are split off, so
        // 90061000 ms prints as "1d01h01:01".
        const uint32_t sec = timeMs / 1000;
        if (sec < 86400)
            std::snprintf(line, sizeof line, "VkPNP-V2 time: %uh%02u:%02u\r\n", sec / 3600, sec / 60 % 60,
                          sec % 60);
        else
            std::snprintf(line, sizeof line, "VkPNP-V2 time: %ud%02uh%02u:%02u\r\n", sec / 86400,
                          sec / 3600 % 24, sec / 60 % 60, sec % 60);
        text += line;
    }
    if (flags != 0) {
        text += "VkPNP-V2 status: ";
        if (flags & wire::FlagSec)
            text += "SEC;";
        if (flags & wire::FlagKa)
            text += "KA;";
        if (flags & wire::FlagFp)
            text += "FP;";
        text += "\r\n";
    }
    const int revision = hooks.parameterBlockRevision ? hooks.parameterBlockRevision() : 0;
    if (revision > 0) {
        std::snprintf(line, sizeof line, "VkPNP-V2 revision: R%02i\r\n", revision);
        text += line;
    }
    return anyString;
}

// The number is left alone when the key is not found. A key with no digits behind it still returns
// true, with 0.
bool ParseLocationNumber(const std::string& text, const std::string& key, int& number) {
    if (text.empty() || key.empty())
        return false;
    auto it = std::search(text.begin(), text.end(), key.begin(), key.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (it == text.end())
        return false;
    const size_t at = size_t(it - text.begin()) + key.size();
    // Base 10 is stated because the numbers are padded with zeros: "Hub_#0010" must give 10, while
    // base 0 would read it as octal 8.
    number = int(std::strtol(text.c_str() + at, nullptr, 10));
    return true;
}

// Port and hub are overwritten by each device whose ids match, even if the wanted port or hub then
// does not fit and the result is false.
bool FindUsbDeviceLocation(uint16_t vendorId, uint16_t productId, int& port, int& hub, int wantedPort,
                           int wantedHub) {
    const fs::path root = GetSysfsRoot();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        // When the check itself reports no error, for instance because the path is a plain file,
        // ENOENT is logged instead of 0.
        LogPrintf("Error in SetupDiGetClassDevs: %X\r\n", unsigned(ec ? ec.value() : ENOENT));
        return false;
    }
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "USB\\VID_%04X&PID_%04X", vendorId, productId);
    bool result = false;
    for (const SysfsDevice& d : ListSysfsDevices()) {
        if (!ContainsNoCase(d.hardwareId, pattern))
            continue;
        LogPrintf("VID_PID=%s HUB=%s\r\n", d.hardwareId.c_str(), d.location.c_str());
        ParseLocationNumber(d.location, "Port_#", port);
        ParseLocationNumber(d.location, "Hub_#", hub);
        result = (wantedHub == -1 || wantedHub == hub) && (wantedPort == -1 || wantedPort == port);
    }
    return result;
}

// The name is untouched when nothing matches. Device numbers are given out anew when a device is
// plugged in again, so a location should be looked up while it is fresh.
bool FindFriendlyNameByLocation(uint32_t location, std::string& name) {
    for (const SysfsDevice& d : ListSysfsDevices()) {
        if (d.locationNumber == location) {
            name = d.friendlyName;
            return true;
        }
    }
    return false;
}

// Logs nothing about the two other devices when the controller itself is not found, since its hub
// is what they are searched by.
void LogControllerPortLocation() {
    const LinkConfig cfg = GetLinkConfig();
    int port = -1, hub = -1;
    if (!FindUsbDeviceLocation(cfg.vendorId, cfg.productId, port, hub, -1, -1))
        return;
    // The hub is saved because the next searches write their own matches into the same variable,
    // and the second search still needs the controller's hub.
    const int controllerHub = hub;
    if (FindUsbDeviceLocation(ControllerIds::AuxDevice1VendorId, ControllerIds::AuxDevice1ProductId, port,
                              hub, -1, controllerHub))
        LogPrintf("The 1 device is connected to port:%i, hub:%i\r\n", port, hub);
    else
        LogPrintf("Error finding port number for the first device.\r\n");
    if (FindUsbDeviceLocation(ControllerIds::AuxDevice2VendorId, ControllerIds::AuxDevice2ProductId, port,
                              hub, -1, controllerHub))
        LogPrintf("The 2 device is connected to port:%i, hub:%i\r\n", port, hub);
    else
        LogPrintf("Error finding port number for the second device.\r\n");
}
