/*
 * Emulates a USB bus in memory so that the controller link can run without hardware. Busses lists
 * the connected devices, each record carrying its index in devices_ as backendKey, and Open turns
 * such a record into a handle that passes bulk transfers and resets to the device's simulated
 * controller. The backend's lock_ guards the device list, the driver flag and the handle count,
 * while an open handle works on its own copy of the spec. MakeSimulatedMachine builds a bus with
 * one controller, and UseSimulatedMachine also installs it as the link's backend.
 */
#include "machine/sim/SimUsbBackend.h"

#include "machine/link/ControllerIds.h"
#include "machine/link/WireProtocol.h"

#include <cerrno>
#include <cstdio>

namespace sim {

namespace {

// String indexes given out in the device records. 0 stays free because Busses uses it for a string
// the device does not have.
constexpr uint8_t ManufacturerIndex = 1, ProductIndex = 2, SerialIndex = 3;

// Shares ownership of the bus, so the destructor can still call HandleClosed when the other owners
// have let it go. The spec is copied once at opening, but its controller is shared, so unplugging
// it shows in Present at the next call.
class SimDeviceHandle final : public UsbDeviceHandle {
public:
    SimDeviceHandle(std::shared_ptr<SimUsbBackend> bus, uint32_t key) : bus_(std::move(bus)), key_(key) {
        spec_ = bus_->Spec(key_);
    }
    ~SimDeviceHandle() override { bus_->HandleClosed(); }

    int GetStringSimple(int index, std::string& out) override {
        if (!Present())
            return -ENODEV;
        if (spec_.stringsUnreadable)
            return -EPIPE;
        const std::string* s = index == ManufacturerIndex ? &spec_.manufacturer
                               : index == ProductIndex    ? &spec_.product
                               : index == SerialIndex     ? &spec_.serial
                                                          : nullptr;
        // An unknown index, 0 included, fails in the same way as an empty string.
        if (!s || s->empty())
            return -EPIPE;
        out = *s;
        return int(s->size());
    }
    int SetConfiguration(int c) override { return Present() ? (c == 1 ? 0 : -EINVAL) : -ENODEV; }
    int ClaimInterface(int i) override { return Present() ? (i == 0 ? 0 : -EINVAL) : -ENODEV; }
    int ReleaseInterface(int) override { return Present() ? 0 : -ENODEV; }
    int SetAltInterface(int a) override { return Present() ? (a == 0 ? 0 : -EINVAL) : -ENODEV; }
    int BulkWrite(int ep, const uint8_t* bytes, int size, int) override {
        // A device without a controller reports the timeout at once, before the endpoint is even
        // checked.
        if (!spec_.controller)
            return -ETIMEDOUT;
        if (ep != wire::OutEndpoint)
            return -EINVAL;
        return spec_.controller->BulkWrite(bytes, size);
    }
    int BulkRead(int ep, uint8_t* bytes, int size, int) override {
        if (!spec_.controller)
            return -ETIMEDOUT;
        if (ep != wire::InEndpoint)
            return -EINVAL;
        return spec_.controller->BulkRead(bytes, size);
    }
    // The controller is reset first and its presence checked afterwards, so the result tells the
    // state after the reset.
    int ResetEndpoint(unsigned) override {
        if (spec_.controller)
            spec_.controller->ResetEndpoint();
        return Present() ? 0 : -ENODEV;
    }
    int Reset() override {
        if (spec_.controller)
            spec_.controller->ResetDevice();
        return Present() ? 0 : -ENODEV;
    }

private:
    // A device without a controller counts as plugged in: it can be opened and configured, though
    // its bulk transfers time out.
    bool Present() const { return !spec_.controller || spec_.controller->IsConnected(); }

    std::shared_ptr<SimUsbBackend> bus_;
    uint32_t key_;
    SimDeviceSpec spec_;
};

} // namespace

void SimUsbBackend::AddDevice(const SimDeviceSpec& spec) {
    std::lock_guard g(lock_);
    devices_.push_back(spec);
}

void SimUsbBackend::SetDriverVersionAvailable(bool available) {
    std::lock_guard g(lock_);
    driverVersion_ = available;
}

int SimUsbBackend::OpenHandles() const {
    std::lock_guard g(lock_);
    return openHandles_;
}

// Counts unplugged devices too, which Busses leaves out.
int SimUsbBackend::FindDevices() {
    std::lock_guard g(lock_);
    return int(devices_.size());
}

std::vector<UsbBusRecord> SimUsbBackend::Busses() {
    std::lock_guard g(lock_);
    UsbBusRecord bus;
    bus.name = "001";
    // The index also runs over unplugged devices, so names and keys do not shift when one goes
    // away: with the first of two unplugged, the second is still "003" with key 1.
    for (size_t i = 0; i < devices_.size(); ++i) {
        const SimDeviceSpec& d = devices_[i];
        if (d.controller && !d.controller->IsConnected())
            continue; // unplugged
        UsbDeviceRecord r;
        r.busName = bus.name;
        char name[8];
        std::snprintf(name, sizeof name, "%03zu", i + 2);
        r.deviceName = name;
        r.vendorId = d.vendorId;
        r.productId = d.productId;
        r.manufacturerIndex = d.manufacturer.empty() ? 0 : ManufacturerIndex;
        r.productIndex = d.product.empty() ? 0 : ProductIndex;
        r.serialIndex = d.serial.empty() ? 0 : SerialIndex;
        r.backendKey = uint32_t(i);
        bus.devices.push_back(r);
    }
    return {bus};
}

std::unique_ptr<UsbDeviceHandle> SimUsbBackend::Open(const UsbDeviceRecord& device) {
    {
        std::lock_guard g(lock_);
        if (device.backendKey >= devices_.size())
            return nullptr;
        const auto& c = devices_[device.backendKey].controller;
        if (c && !c->IsConnected())
            return nullptr;
        // Balanced by HandleClosed, which the handle's destructor calls.
        ++openHandles_;
    }
    // The lock must be released by now: the handle's constructor calls Spec, which takes the same
    // non-recursive mutex. shared_from_this needs a backend owned by a shared_ptr.
    return std::make_unique<SimDeviceHandle>(shared_from_this(), device.backendKey);
}

bool SimUsbBackend::GetDriverVersion(UsbDriverVersion& out) {
    std::lock_guard g(lock_);
    if (!driverVersion_)
        return false;
    out.dll[0] = out.driver[0] = ControllerIds::DriverVersionMajor;
    out.dll[1] = out.driver[1] = ControllerIds::DriverVersionMinor;
    out.dll[2] = out.driver[2] = ControllerIds::DriverVersionMicro;
    out.dll[3] = out.driver[3] = ControllerIds::DriverVersionNano;
    return true;
}

// Returns a copy, so the handle can read it without the lock. Keys stay valid because devices are
// only ever appended; an unknown key gives a default spec without a controller.
SimDeviceSpec SimUsbBackend::Spec(uint32_t key) const {
    std::lock_guard g(lock_);
    return key < devices_.size() ? devices_[key] : SimDeviceSpec{};
}

void SimUsbBackend::HandleClosed() {
    std::lock_guard g(lock_);
    --openHandles_;
}

SimulatedMachine MakeSimulatedMachine(SimConfig config) {
    SimulatedMachine m;
    m.backend = std::make_shared<SimUsbBackend>();
    m.controller = std::make_shared<SimController>(config);
    SimDeviceSpec spec;
    spec.vendorId = ControllerIds::VendorId;
    spec.productId = ControllerIds::ProductId;
    spec.manufacturer = ControllerIds::Manufacturer;
    spec.product = ControllerIds::Product;
    spec.serial = ControllerIds::SimulatedSerial;
    spec.controller = m.controller;
    m.backend->AddDevice(spec);
    return m;
}

namespace {
std::mutex InstalledLock;
// Weak, so this entry does not itself keep the controller alive.
std::weak_ptr<SimController> Installed; // under InstalledLock
} // namespace

SimulatedMachine UseSimulatedMachine(SimConfig config) {
    SimulatedMachine m = MakeSimulatedMachine(config);
    // Set before the backend is installed, so the link cannot reach the controller through it
    // until it runs on real time.
    m.controller->SetRealTime(true);
    SetUsbBackend(m.backend);
    std::lock_guard g(InstalledLock);
    Installed = m.controller;
    return m;
}

std::shared_ptr<SimController> InstalledSimController() {
    std::lock_guard g(InstalledLock);
    return Installed.lock();
}

} // namespace sim
