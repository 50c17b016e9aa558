/*
 * Numbers the serial ports from 1 and probes them, taking the list from a replaceable source or,
 * without one, from the platform. Listing, look-up and probing all go through ComPortEntries,
 * which asks for a new list on each call. A number therefore holds only as long as the set of
 * ports stays the same.
 */
#include "base/ComPorts.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "platform/Clock.h"

#include <cerrno>
#include <mutex>

namespace {

std::mutex SourceLock;
std::function<std::vector<platform::SerialPortEntry>()> Source;

} // namespace

void SetComPortSource(std::function<std::vector<platform::SerialPortEntry>()> source) {
    std::lock_guard g(SourceLock);
    Source = std::move(source);
}

std::vector<platform::SerialPortEntry> ComPortEntries() {
    std::function<std::vector<platform::SerialPortEntry>()> source;
    {
        // Only the copy is made under the lock; the source runs after its release, so it may be
        // slow or call SetComPortSource without a deadlock.
        std::lock_guard g(SourceLock);
        source = Source;
    }
    return source ? source() : platform::ListSerialPorts();
}

bool ComPortEntry(int n, platform::SerialPortEntry& entry) {
    const auto ports = ComPortEntries();
    // Testing n < 1 first keeps a negative number from turning into a huge size_t.
    if (n < 1 || size_t(n) > ports.size())
        return false;
    entry = ports[size_t(n) - 1];
    return true;
}

bool ListComPorts(std::string& list, int& count) {
    list.clear();
    count = int(ComPortEntries().size());
    for (int n = 1; n <= count; ++n)
        list += (n == 1 ? "" : "\n") + std::to_string(n);
    return count > 0;
}

bool ListComPortsDetailed(std::string& list, int& count) {
    return ListComPorts(list, count);
}

// An opened port falls to the default and also yields 0, so callers must tell success by
// ProbeComPort's return value.
int ComPortErrorCode(const platform::PortProbe& probe) {
    switch (probe.result) {
    case platform::PortProbeResult::InUse:
        return ComPortInUse;
    case platform::PortProbeResult::Denied:
        return ComPortAccessDenied;
    case platform::PortProbeResult::Faulty:
        return probe.sysErrno == ETIMEDOUT ? ComPortTimeout : ComPortNotFunctioning;
    default:
        return ComPortNotFound;
    }
}

bool ProbeComPort(int n, int& error, uint32_t waitMs, platform::PortProbe* probe) {
    error = ComPortNotFound;
    platform::SerialPortEntry entry;
    platform::PortProbe p;
    if (ComPortEntry(n, entry))
        p = platform::ProbeSerialPort(entry.devicePath, waitMs);
    if (probe)
        *probe = p;
    error = ComPortErrorCode(p);
    return p.result == platform::PortProbeResult::Opened;
}

void CheckComPorts() {
    BeginWaitCursor();
    const uint32_t start = platform::SystemTickMs();
    std::string list;
    int count = 0;
    if (ListComPorts(list, count))
        for (int n = 1; n <= count; ++n) {
            int error = 0;
            if (ProbeComPort(n, error, 500))
                LogPrintf("port %i ok\n", n);
        }
    // Unsigned subtraction gives the right duration even when the tick counter wraps in between.
    LogPrintf("check ports time: %i ms\n", int(platform::SystemTickMs() - start));
    EndWaitCursor();
}
