#pragma once
// The serial ports of the computer and an exclusive probe of one. Ports are the tty entries of
// sysfs that have a device: ttyS with a UART behind it, ttyUSB and ttyACM. A probe opens the device
// without making it the controlling terminal, takes an advisory lock and exclusive mode, holds it
// for a while and lets it go.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SerialPortEntry {
    std::string name;       // "ttyUSB0"
    std::string devicePath; // "/dev/ttyUSB0"
    std::string sysfsPath;  // "/sys/class/tty/ttyUSB0"
};

// Sorted by name, numbers in names compared as numbers (ttyS2 before ttyS10).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& sysfsClassTty = "/sys/class/tty",
                                             const std::string& devFolder = "/dev");

enum class PortProbeResult {
    Opened,
    InUse,  // another process holds it (lock or exclusive mode)
    Denied, // no permission (EACCES, EPERM)
    Faulty, // the device answers with an error (EIO and others)
    Gone,   // no such device
};
struct PortProbe {
    PortProbeResult result = PortProbeResult::Gone;
    int sysErrno = 0;
};
PortProbe ProbeSerialPort(const std::string& devicePath, uint32_t holdMs);
// The text a user reads for a failed probe: strerror, with the dialout hint for Denied.
std::string PortProbeText(const PortProbe& probe);

// The USB ids of the device a tty entry belongs to; false when it is not on the USB.
bool SerialPortUsbIds(const SerialPortEntry& port, uint16_t& vendorId, uint16_t& productId);

} // namespace platform
