// Finding and opening the controller on a simulated bus, the controller report, and the location
// lookup on a fake sysfs tree.
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/sim/SimUsbBackend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Describes a device that the search accepts. The tests change one property at a time, so a
// refusal can be put down to that property.
sim::SimDeviceSpec ControllerSpec(std::shared_ptr<sim::SimController> controller) {
    sim::SimDeviceSpec s;
    s.vendorId = ControllerIds::VendorId;
    s.productId = ControllerIds::ProductId;
    s.manufacturer = ControllerIds::Manufacturer;
    s.product = ControllerIds::Product;
    s.serial = "X1";
    s.controller = std::move(controller);
    return s;
}

// Puts a simulated bus in place of the real USB backend. Devices are added in the order the search
// meets them.
class Discovery : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimUsbBackend> bus = std::make_shared<sim::SimUsbBackend>();
    void SetUp() override {
        SetUsbBackend(bus);
        // The link state is shared, so the status left by an earlier test is cleared under its
        // lock.
        LinkLockGuard g;
        Link().status = wire::ControllerStatus{};
    }
    void TearDown() override {
        // The device is closed while the backend that opened it is still set. Only then is the
        // backend dropped.
        CloseControllerDevice();
        SetUsbBackend(nullptr);
        GetLinkHooks() = LinkHooks{};
    }
};

} // namespace

TEST_F(Discovery, OtherModelIsSkippedAndTheSearchGoesOn) {
    auto other = ControllerSpec(std::make_shared<sim::SimController>());
    other.product = "VkPNP";
    bus->AddDevice(other);
    auto unreadable = ControllerSpec(std::make_shared<sim::SimController>());
    unreadable.stringsUnreadable = true;
    bus->AddDevice(unreadable);
    auto right = std::make_shared<sim::SimController>();
    bus->AddDevice(ControllerSpec(right));
    ASSERT_TRUE(OpenControllerDevice());
    // Keys count from 0 in the order of adding, so 2 is the third device, the only one that fits.
    EXPECT_EQ(Link().deviceRecord.backendKey, 2u);
    EXPECT_EQ(bus->OpenHandles(), 1) << "the skipped devices were closed";
}

TEST_F(Discovery, DeviceWithoutStringsIsAccepted) {
    auto bare = ControllerSpec(std::make_shared<sim::SimController>());
    // Empty strings are not the same as unreadable ones: the search accepts this device, but
    // skipped the unreadable one in the test before.
    bare.manufacturer = bare.product = bare.serial = "";
    bus->AddDevice(bare);
    EXPECT_TRUE(OpenControllerDevice());
    std::string report;
    // The result is false, yet the report is still filled with the firmware line, which does not
    // depend on the strings.
    EXPECT_FALSE(FormatControllerInfo(report)) << "no string could be read";
    EXPECT_NE(report.find("VkPNP-V2 firmware: v1.2.2.103\r\n"), std::string::npos);
}

TEST_F(Discovery, FailsWithoutDriverVersionOrMatchingIds) {
    auto wrongIds = ControllerSpec(std::make_shared<sim::SimController>());
    wrongIds.productId = uint16_t(wrongIds.productId + 1);
    bus->AddDevice(wrongIds);
    EXPECT_FALSE(OpenControllerDevice());
    bus->AddDevice(ControllerSpec(std::make_shared<sim::SimController>()));
    // The bus now holds a fitting device, so the missing driver version alone makes the open fail.
    // The last open, with the version back, confirms it.
    bus->SetDriverVersionAvailable(false);
    EXPECT_FALSE(OpenControllerDevice());
    bus->SetDriverVersionAvailable(true);
    EXPECT_TRUE(OpenControllerDevice());
}

TEST_F(Discovery, ControllerReport) {
    bus->AddDevice(ControllerSpec(std::make_shared<sim::SimController>()));
    GetLinkHooks().machineModelName = [] { return std::string("VK-2"); };
    // The revision is printed with two digits, so 3 becomes R03.
    GetLinkHooks().parameterBlockRevision = [] { return 3; };
    ASSERT_TRUE(OpenControllerDevice());
    std::string report;
    EXPECT_TRUE(FormatControllerInfo(report));
    EXPECT_EQ(report, "Model Name: VK-2\r\nProduct: VkPNP-V2\r\nS/N: X1\r\n"
                      "VkPNP-V2 firmware: v1.2.2.103\r\nVkPNP-V2 revision: R03\r\n");
    CloseControllerDevice();
    // Emptied first to show that a closed device adds nothing to the report.
    report.clear();
    EXPECT_FALSE(FormatControllerInfo(report));
    EXPECT_TRUE(report.empty());
    uint8_t bytes[64] = {6, 0x83};
    EXPECT_EQ(UsbWriteFrame(bytes, 6, -1, false), -1) << "no device open";
    EXPECT_EQ(UsbReadFrame(bytes, 64, -1), -1);
}

TEST(LocationText, ParseNumbers) {
    int n = -1;
    // The label is found anywhere in the text and in any letter case, and the zeros in front of
    // the number are dropped.
    EXPECT_TRUE(ParseLocationNumber("Port_#0003.Hub_#0002", "hub_#", n));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(ParseLocationNumber("Port_#0003.Hub_#0002", "PORT_#", n));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(ParseLocationNumber("", "Hub_#", n));
    EXPECT_FALSE(ParseLocationNumber("Port_#0003", "Hub_#", n));
}

TEST(LocationSysfs, FindsPortAndHubOfADevice) {
    // The process id keeps two runs at the same time from sharing a folder.
    const fs::path root = fs::temp_directory_path() / ("vk-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Writes the attribute files of one device, each ending in a line break as in the real sysfs.
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the lookup reads them.
    const auto device = [&](const std::string& name, const char* vid, const char* pid, int bus, int devnum) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "idVendor") << vid << "\n";
        std::ofstream(root / name / "idProduct") << pid << "\n";
        std::ofstream(root / name / "busnum") << bus << "\n";
        std::ofstream(root / name / "devnum") << devnum << "\n";
    };
    device("usb1", "1d6b", "0002", 1, 1);
    device("1-2", "05e3", "0610", 1, 4); // a hub on port 2 of the root hub
    // The name gives the place: bus 1, port 2 of the root hub, then port 3 of the hub there. The
    // expected hub number 4 is the devnum of that parent, 1-2.
    device("1-2.3", "f055", "7c75", 1, 9);
    std::ofstream(root / "1-2.3" / "manufacturer") << "KORVANE\n";
    std::ofstream(root / "1-2.3" / "product") << "VkPNP-V2\n";
    fs::create_directories(root / "1-2.3:1.0"); // an interface, not a device
    SetSysfsUsbRoot(root.string());

    int port = -1, hub = -1;
    // A -1 in the last two arguments accepts any port and any hub. Other values narrow the search,
    // as hub 7 does below.
    EXPECT_TRUE(FindUsbDeviceLocation(0xF055, 0x7C75, port, hub, -1, -1));
    EXPECT_EQ(port, 3);
    EXPECT_EQ(hub, 4);
    EXPECT_FALSE(FindUsbDeviceLocation(0xF055, 0x7C75, port, hub, -1, 7)) << "on another hub";
    EXPECT_FALSE(FindUsbDeviceLocation(0x1234, 0x5678, port, hub, -1, -1));
    port = hub = -1;
    EXPECT_TRUE(FindUsbDeviceLocation(0x05E3, 0x0610, port, hub, 2, -1));
    EXPECT_EQ(hub, 1) << "the root hub's device number";

    std::string name;
    // The location packs the bus number above bit 16 and the device number below it. The name
    // joins the manufacturer and product files with a space.
    EXPECT_TRUE(FindFriendlyNameByLocation((1u << 16) | 9u, name));
    EXPECT_EQ(name, "KORVANE VkPNP-V2");
    EXPECT_FALSE(FindFriendlyNameByLocation(12345, name));

    // A missing folder has to give a plain false, not an exception. The usual root is then set
    // again because the setting outlives this test.
    SetSysfsUsbRoot(root.string() + "-missing");
    EXPECT_FALSE(FindUsbDeviceLocation(0xF055, 0x7C75, port, hub, -1, -1));
    SetSysfsUsbRoot("/sys/bus/usb/devices");
    fs::remove_all(root);
}
