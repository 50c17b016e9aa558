// The USB backend on libusb 0.1.
#include "base/LockedValue.h"
#include "machine/link/ControllerIds.h"
#include "machine/link/UsbBackend.h"

#include <cstdio>
#include <usb.h>

namespace {

// Reaches USB devices through libusb and hands out one backend that the whole process shares.
// Busses walks the library's lists into plain records and keeps the matching device pointers in
// devices_; Open turns a record back into a pointer by its key and wraps the opened handle.
// FindBusses and FindDevices fill the lists that Busses reads, so Init and both of them come
// first. GetUsbBackend creates the libusb backend on first use if SetUsbBackend has stored none.
LockedValue<std::shared_ptr<UsbBackend>> CurrentBackend;

// Owns the open handle and closes it on destruction. Open passes only non-null handles. Results go
// back as libusb gives them, negative on failure.
class LibUsbHandle final : public UsbDeviceHandle {
public:
    explicit LibUsbHandle(usb_dev_handle* h) : h_(h) {}
    ~LibUsbHandle() override { usb_close(h_); }
    int GetStringSimple(int index, std::string& out) override {
        char buf[256] = {};
        const int r = usb_get_string_simple(h_, index, buf, sizeof buf);
        // On a negative result out keeps its old text. The length is capped at 255, so a result of
        // 256 would still leave out the buffer's last byte.
        if (r >= 0)
            out.assign(buf, size_t(r) < sizeof buf ? size_t(r) : sizeof buf - 1);
        return r;
    }
    int SetConfiguration(int c) override { return usb_set_configuration(h_, c); }
    int ClaimInterface(int i) override { return usb_claim_interface(h_, i); }
    int ReleaseInterface(int i) override { return usb_release_interface(h_, i); }
    int SetAltInterface(int a) override { return usb_set_altinterface(h_, a); }
    int BulkWrite(int ep, const uint8_t* bytes, int size, int timeoutMs) override {
        return usb_bulk_write(h_, ep, reinterpret_cast<const char*>(bytes), size, timeoutMs);
    }
    int BulkRead(int ep, uint8_t* bytes, int size, int timeoutMs) override {
        return usb_bulk_read(h_, ep, reinterpret_cast<char*>(bytes), size, timeoutMs);
    }
    int ResetEndpoint(unsigned ep) override { return usb_resetep(h_, ep); }
    int Reset() override { return usb_reset(h_); }

private:
    usb_dev_handle* h_;
};

class LibUsbBackend final : public UsbBackend {
public:
    void SetDebug(int level) override { usb_set_debug(level); }
    void Init() override { usb_init(); }
    int FindBusses() override { return usb_find_busses(); }
    int FindDevices() override { return usb_find_devices(); }

    std::vector<UsbBusRecord> Busses() override {
        std::vector<UsbBusRecord> result;
        // Keys restart at 0 with each call, so records from an earlier call may then open another
        // device or none.
        devices_.clear();
        for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            UsbBusRecord b;
            b.name = bus->dirname;
            for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
                UsbDeviceRecord d;
                d.busName = bus->dirname;
                d.deviceName = dev->filename;
                d.vendorId = dev->descriptor.idVendor;
                d.productId = dev->descriptor.idProduct;
                d.manufacturerIndex = dev->descriptor.iManufacturer;
                d.productIndex = dev->descriptor.iProduct;
                d.serialIndex = dev->descriptor.iSerialNumber;
                // The key is the index the pointer is about to get, counted across buses: with two
                // devices on the first bus and one on the second, the keys are 0, 1 and 2.
                d.backendKey = uint32_t(devices_.size());
                devices_.push_back(dev);
                b.devices.push_back(d);
            }
            result.push_back(std::move(b));
        }
        return result;
    }

    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRecord& device) override {
        // Also catches any key used before Busses has filled the list.
        if (device.backendKey >= devices_.size())
            return nullptr;
        usb_dev_handle* h = usb_open(devices_[device.backendKey]);
        if (!h)
            return nullptr;
        return std::make_unique<LibUsbHandle>(h);
    }

    // Fills both versions from the same constants without asking the library, so it succeeds with
    // no device attached.
    bool GetDriverVersion(UsbDriverVersion& out) override {
        out.dll[0] = out.driver[0] = ControllerIds::DriverVersionMajor;
        out.dll[1] = out.driver[1] = ControllerIds::DriverVersionMinor;
        out.dll[2] = out.driver[2] = ControllerIds::DriverVersionMicro;
        out.dll[3] = out.driver[3] = ControllerIds::DriverVersionNano;
        return true;
    }

private:
    std::vector<struct usb_device*> devices_;
};

} // namespace

// Callers that already hold the previous backend keep it alive and go on using it. Storing null
// makes the next GetUsbBackend create a libusb backend.
void SetUsbBackend(std::shared_ptr<UsbBackend> backend) {
    CurrentBackend.Set(std::move(backend));
}

std::shared_ptr<UsbBackend> GetUsbBackend() {
    return CurrentBackend.With([](std::shared_ptr<UsbBackend>& b) {
        if (!b)
            b = MakeLibUsbBackend(); // the board, unless start-up chose the simulator
        return b;
    });
}

std::shared_ptr<UsbBackend> MakeLibUsbBackend() {
    return std::make_shared<LibUsbBackend>();
}
