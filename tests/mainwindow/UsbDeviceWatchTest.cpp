// The controller's device node found under a sysfs tree, and the help shown when it does not open.
#include "mainwindow/UsbDeviceWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a small sysfs-like tree in the temp folder and checks which device FindUsbDeviceNode
// picks from it, then checks the wording of the access help. Each Device call adds one device
// folder, so the lookup test grows the tree step by step and asks again. SetUp only clears the
// root, so the first lookup meets no tree.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vk-sysfs-" + std::to_string(getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void Device(const std::string& name, const char* vid, const char* pid, const char* bus, const char* dev) {
        const fs::path d = root_ / "bus" / "usb" / "devices" / name;
        fs::create_directories(d);
        std::ofstream(d / "idVendor") << vid << "\n";
        std::ofstream(d / "idProduct") << pid << "\n";
        // A null bus leaves busnum out, which makes an incomplete device.
        if (bus)
            std::ofstream(d / "busnum") << bus << "\n";
        std::ofstream(d / "devnum") << dev << "\n";
    }
    fs::path root_;
};

TEST_F(FakeSysfs, NodeOfTheControllerOnly) {
    EXPECT_EQ(FindUsbDeviceNode(root_.string(), 0xF055, 0x7C75), std::nullopt) << "no sysfs at all";
    Device("1-1", "1d6b", "0002", "1", "1");
    Device("1-2", "f055", "7c76", "1", "4");
    Device("1-3", "f055", "7c75", nullptr, "5"); // no bus number: skipped
    EXPECT_EQ(FindUsbDeviceNode(root_.string(), 0xF055, 0x7C75), std::nullopt);
    Device("3-1.2", "f055", "7c75", "3", "17");
    // Bus 3 and device 17 are padded to three digits each, giving 003/017.
    EXPECT_EQ(FindUsbDeviceNode(root_.string(), 0xF055, 0x7C75), "/dev/bus/usb/003/017");
}

TEST(DeviceNodeHelp, NamesTheNodeTheRuleAndTheRootCommand) {
    const std::string text =
        DeviceNodeAccessHelp("/dev/bus/usb/003/017", "/usr/share/VkPNP/data/60-vkpnp.rules");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(text.rfind(" VkPNP device drivers failed to install!", 0), 0u) << text;
    EXPECT_NE(text.find("/dev/bus/usb/003/017"), std::string::npos);
    EXPECT_NE(text.find("sudo install -m 644 /usr/share/VkPNP/data/60-vkpnp.rules /etc/udev/rules.d/"),
              std::string::npos);
}

} // namespace
