/*
 * Owns the one USB handle of the second link, kept in a shared static state and guarded by a
 * mutex. Opening drops an earlier handle, searches for the device without the lock and stores the
 * result under it; closing drains pending input first. The failed flag is independent of the
 * handle and is changed only by its own two functions.
 */
#include "machine/link/SecondLink.h"

#include "base/Memory.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/link/WireProtocol.h"
#include "platform/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

struct SecondLinkState {
    std::mutex lock;
    std::unique_ptr<UsbDeviceHandle> device;
    UsbDeviceRecord record;
    UsbDriverVersion driverVersion;
    std::atomic<int> reopenCounter{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> closing{false};
};

SecondLinkState& State() {
    static SecondLinkState s;
    return s;
}

} // namespace

bool OpenSecondLinkDevice() {
    SecondLinkState& s = State();
    // Above zero while an open is running; a counter also covers overlapping calls.
    ++s.reopenCounter;
    // Called before the lock is taken, because it locks the same non-recursive mutex. It also sets
    // closing, which is why the flag is reset afterwards.
    CloseSecondLinkDevice();
    s.closing = false;
    UsbDeviceRecord record;
    UsbDriverVersion version;
    auto h = FindAndOpenUsbDevice(SecondLinkProduct, version, record);
    const bool opened = h != nullptr;
    if (opened) {
        LogPrintf("VkPNP Found!\n");
        std::lock_guard g(s.lock);
        s.device = std::move(h);
        s.record = record;
        s.driverVersion = version;
    }
    --s.reopenCounter;
    return opened;
}

bool CloseSecondLinkDevice() {
    SecondLinkState& s = State();
    s.closing = true;
    platform::SleepMs(30);
    {
        // Held through the reads, so IsSecondLinkDeviceOpen waits until the handle is gone.
        std::lock_guard g(s.lock);
        if (s.device) {
            // What the controller still has to say is read and dropped before the handle goes.
            for (int read = 1; read <= 9; ++read) {
                uint8_t buffer[wire::MaxTransfer];
                const int n = s.device->BulkRead(wire::InEndpoint, buffer, wire::MaxTransfer, 100);
                if (n <= 0)
                    break;
                LogPrintf("READ %i\n", read);
            }
            s.device->ReleaseInterface(0);
            s.device.reset();
        }
    }
    platform::SleepMs(50);
    return true;
}

void ClearSecondLinkFailure() {
    State().failed = false;
}

void MarkSecondLinkFailed() {
    State().failed = true;
}

bool IsSecondLinkDeviceOpen() {
    SecondLinkState& s = State();
    std::lock_guard g(s.lock);
    return s.device != nullptr;
}

bool IsSecondLinkIdle() {
    return State().failed || !IsSecondLinkDeviceOpen();
}

bool IsSecondLinkReady() {
    return true;
}

bool StopSecondLink() {
    // No worker thread runs in this program: stopping is closing the device.
    return CloseSecondLinkDevice();
}

void PostSecondLinkEvent(int code, intptr_t value) {
    // With no hook installed the event is dropped.
    if (auto& post = GetLinkHooks().postMainMessage)
        post(SecondLinkEventMessage, code, value);
}
