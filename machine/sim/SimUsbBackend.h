#pragma once
// A USB bus with simulated devices behind the link's backend interface. By default it holds one
// simulated controller with the controller's ids and strings; tests add further devices (another
// model, a device without strings) to exercise discovery.
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimController.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct SimDeviceSpec {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Empty: the device declares no such string.
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool stringsUnreadable = false;            // declares strings but reading them fails
    std::shared_ptr<SimController> controller; // null: a device that never answers
};

class SimUsbBackend final : public UsbBackend, public std::enable_shared_from_this<SimUsbBackend> {
public:
    // An empty bus; see MakeSimulatedMachine for the usual one.
    SimUsbBackend() = default;

    void AddDevice(const SimDeviceSpec& spec);
    void SetDriverVersionAvailable(bool available);
    int OpenHandles() const;

    void SetDebug(int) override {}
    void Init() override {}
    int FindBusses() override { return 1; }
    int FindDevices() override;
    std::vector<UsbBusRecord> Busses() override;
    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRecord& device) override;
    bool GetDriverVersion(UsbDriverVersion& out) override;

    // Used by the handles.
    SimDeviceSpec Spec(uint32_t key) const;
    void HandleClosed();

private:
    mutable std::mutex lock_;
    std::vector<SimDeviceSpec> devices_;
    bool driverVersion_ = true;
    int openHandles_ = 0;
};

// A bus with one simulated controller (ids from the settings defaults, the controller's strings).
struct SimulatedMachine {
    std::shared_ptr<SimUsbBackend> backend;
    std::shared_ptr<SimController> controller;
};
SimulatedMachine MakeSimulatedMachine(SimConfig config = {});

// Start-up with --simulate: a simulated machine on real time becomes the link's USB backend.
SimulatedMachine UseSimulatedMachine(SimConfig config = {});
// The controller of the last UseSimulatedMachine while its owner keeps it (the simulated cameras
// look at its desk); null otherwise.
std::shared_ptr<SimController> InstalledSimController();

} // namespace sim
