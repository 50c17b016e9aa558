#pragma once
// The USB calls the controller link makes, in the shape of the libusb 0.1 interface: a bus walk,
// opening a device, configuration, interface claim, bulk transfers, endpoint and device reset and
// string descriptors. LibUsbBackend answers them from libusb; the simulated controller (machine/sim)
// answers them from its own devices. Results follow libusb 0.1: >= 0 success, negative errno.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct UsbDeviceRecord {
    std::string busName;    // "001"
    std::string deviceName; // "004"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t manufacturerIndex = 0; // 0 = the device has no such string
    uint8_t productIndex = 0;
    uint8_t serialIndex = 0;
    uint32_t backendKey = 0; // identifies the device inside its backend
};

struct UsbBusRecord {
    std::string name;
    std::vector<UsbDeviceRecord> devices;
};

struct UsbDriverVersion {
    int dll[4] = {0, 0, 0, 0};
    int driver[4] = {0, 0, 0, 0};
};

class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    virtual int GetStringSimple(int index, std::string& out) = 0;
    virtual int SetConfiguration(int configuration) = 0;
    virtual int ClaimInterface(int interface) = 0;
    virtual int ReleaseInterface(int interface) = 0;
    virtual int SetAltInterface(int alternate) = 0;
    virtual int BulkWrite(int endpoint, const uint8_t* bytes, int size, int timeoutMs) = 0;
    virtual int BulkRead(int endpoint, uint8_t* bytes, int size, int timeoutMs) = 0;
    virtual int ResetEndpoint(unsigned endpoint) = 0;
    virtual int Reset() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual void SetDebug(int level) = 0;
    virtual void Init() = 0;
    virtual int FindBusses() = 0;
    virtual int FindDevices() = 0;
    virtual std::vector<UsbBusRecord> Busses() = 0;
    virtual std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRecord& device) = 0;
    // The Windows build of the library reports its driver version; on Linux a stand-in is given.
    virtual bool GetDriverVersion(UsbDriverVersion& out) = 0;
};

// The backend the link uses; chosen once at start-up (libusb, or the simulator with --simulate).
// Without a choice the link uses libusb; null resets to that default.
void SetUsbBackend(std::shared_ptr<UsbBackend> backend);
std::shared_ptr<UsbBackend> GetUsbBackend();

// libusb 0.1 (Debian's libusb-dev).
std::shared_ptr<UsbBackend> MakeLibUsbBackend();
