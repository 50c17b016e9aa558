/*
 * Finds serial ports by scanning sysfs, tests whether one can be opened, and reads the USB ids
 * behind it. A listed entry carries both paths the other functions need: the device path for the
 * probe, the sysfs path for the USB lookup. No state is kept between calls, so a listed port may
 * be gone when it is probed.
 */
#include "platform/SerialPorts.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Names with their digit runs compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Without leading zeros the longer run is the larger number: ttyS2 comes before ttyS10
            // because one digit is fewer than two. Nothing is converted, so a long run cannot
            // overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has ended; the one with less left sorts first. Equal names give false, as std::sort
    // requires.
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysfsClassTty, const std::string& devFolder) {
    std::vector<SerialPortEntry> ports;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const fs::directory_entry& e : fs::directory_iterator(sysfsClassTty, ec)) {
        const std::string name = e.path().filename().string();
        const bool uart = StartsWith(name, "ttyS");
        if (!uart && !StartsWith(name, "ttyUSB") && !StartsWith(name, "ttyACM"))
            continue;
        if (!fs::exists(e.path() / "device", ec))
            continue;
        // The kernel makes ttyS entries for every possible UART; type 0 means none is there.
        if (uart) {
            const std::string type = ReadFirstLine(e.path() / "type");
            if (type.empty() || std::strtol(type.c_str(), nullptr, 10) == 0)
                continue;
        }
        ports.push_back({name, devFolder + "/" + name, e.path().string()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return NaturalLess(a.name, b.name); });
    return ports;
}

PortProbe ProbeSerialPort(const std::string& devicePath, uint32_t holdMs) {
    PortProbe p;
    // O_NONBLOCK keeps the open from waiting for a carrier signal.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        p.sysErrno = errno;
        switch (errno) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            p.result = PortProbeResult::Gone;
            break;
        case EBUSY:
            p.result = PortProbeResult::InUse;
            break;
        case EACCES:
        case EPERM:
            p.result = PortProbeResult::Denied;
            break;
        default:
            p.result = PortProbeResult::Faulty;
            break;
        }
        return p;
    }
    // Programs that use a serial port lock it; exclusive mode keeps later openers out while we hold it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        p.sysErrno = errno;
        // EWOULDBLOCK means the lock is held through another open of the device; other errors
        // count as a fault.
        p.result = errno == EWOULDBLOCK ? PortProbeResult::InUse : PortProbeResult::Faulty;
        ::close(fd);
        return p;
    }
    // A refusal here does not fail the probe; it only skips the reset below.
    const bool exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    if (holdMs)
        SleepMs(holdMs);
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is taken back before
    // the close.
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    p.result = PortProbeResult::Opened;
    return p;
}

std::string PortProbeText(const PortProbe& probe) {
    std::string text = std::strerror(probe.sysErrno);
    if (probe.result == PortProbeResult::Denied)
        text += " (the user needs to be in the dialout group)";
    return text;
}

bool SerialPortUsbIds(const SerialPortEntry& port, uint16_t& vendorId, uint16_t& productId) {
    std::error_code ec;
    // Links are resolved first, so that the parent folders walked below are the real parent
    // devices.
    fs::path at = fs::canonical(fs::path(port.sysfsPath) / "device", ec);
    if (ec)
        return false;
    // The ids sit on the USB device, some levels above the tty, so the walk goes up until a folder
    // has both files. At the root it gives up and leaves the outputs untouched.
    for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
            // The files hold hexadecimal text without a prefix: "00ff" gives 255.
            vendorId = uint16_t(std::strtoul(ReadFirstLine(at / "idVendor").c_str(), nullptr, 16));
            productId = uint16_t(std::strtoul(ReadFirstLine(at / "idProduct").c_str(), nullptr, 16));
            return true;
        }
    }
    return false;
}

} // namespace platform
