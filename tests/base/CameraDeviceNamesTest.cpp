/*
 * Builds a small copy of the sysfs video tree in a temporary folder and checks which names and
 * instance texts are derived from it. AddCamera lays down one device, PathOf asks for that node's
 * device path and widens it, and GetCameraDeviceName is then given the same root, so that it looks
 * in the made-up tree and not in the machine's own. The number in a made-up name follows the
 * global CameraCount, so each tree test has to start from a known count. The helper tests at the
 * end work on text alone and need no tree.
 */
#include "base/CameraDeviceNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A sysfs-like tree: class/video4linux/<node> with its name and a device link to the USB
// interface folder, whose parent holds the USB attributes.
class SysfsTree : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        // The process id keeps parallel test processes apart, the test name keeps the tests of one
        // process apart.
        root = fs::temp_directory_path() / ("vk-sysfs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown. Its leftovers under a reused process id
        // would make the creation of the device links fail.
        fs::remove_all(root);
        fs::create_directories(root / "class/video4linux");
        // The made-up name is numbered one above this count: 0 leads to "Video Camera #1".
        CameraCount = 0;
    }
    void TearDown() override { fs::remove_all(root); }

    static void Write(const fs::path& file, const std::string& text) {
        // An ofstream does not create folders, and it would fail here without a word.
        fs::create_directories(file.parent_path());
        // Sysfs attributes end in a line feed too, so the reader has to strip it: the expected
        // names have none.
        std::ofstream(file) << text << "\n";
    }

    // A camera on USB port `port` (the folder name doubles as instance when there is no serial).
    void AddCamera(const std::string& node, const std::string& port, const std::string& vid,
                   const std::string& pid, const std::string& name, const std::string& product,
                   const std::string& serial = {}) {
        const fs::path usb = root / "devices/pci0000:00/usb1" / port;
        // Port "1-1" gives the folder "1-1:1.0". The vendor, product and serial files lie one
        // level above it, so the reader has to climb from the device link to its parent.
        const fs::path iface = usb / (port + ":1.0");
        Write(usb / "idVendor", vid);
        Write(usb / "idProduct", pid);
        // An empty product, serial or name leaves its file out altogether, so the fallbacks are
        // tried on absent files and not on blank ones.
        if (!product.empty())
            Write(usb / "product", product);
        if (!serial.empty())
            Write(usb / "serial", serial);
        Write(iface / "bInterfaceNumber", "00");
        const fs::path dir = root / "class/video4linux" / node;
        // Needed even for a camera without a name, as the link below is made inside this folder.
        fs::create_directories(dir);
        if (!name.empty())
            Write(dir / "name", name);
        fs::create_directory_symlink(iface, dir / "device");
    }

    std::u16string PathOf(const std::string& node, bool pnpPrefix = false) {
        // Widening byte by byte is right for ASCII only, so the node and port names have to stay
        // ASCII.
        const std::string p =
            (pnpPrefix ? "@device:pnp:" : "") + SynthesiseVideoDevicePath(root.string(), node);
        return std::u16string(p.begin(), p.end());
    }
};

TEST_F(SysfsTree, NamesCamerasFromTheTree) {
    // The two blanks at the end must not reach the friendly name.
    AddCamera("video0", "1-1", "046d", "0825", "UVC Camera (046d:0825)  ", "Webcam C270");
    AddCamera("video2", "1-2", "046d", "0825", "UVC Camera (046d:0825)", "Webcam C270");
    // The serial is stored as "SN42" but expected as "sn42": the instance text is in lower case.
    AddCamera("video4", "1-3", "32e4", "9310", "", "USB Video Device ", "SN42");
    // Only the text after the semicolon is a name. The product is left empty so that it cannot
    // supply the same text.
    AddCamera("video6", "1-4", "abcd", "0001", "@oem12.inf,%usbvideo.devicedesc%;USB Video Device", "");
    AddCamera("video8", "1-5", "abcd", "0002", "", "");

    struct Case {
        std::string node;
        bool pnpPrefix;
        std::string name;
        std::string instance;
    } cases[] = {
        {"video0", false, "UVC Camera (046d:0825)", "vid_046d&pid_0825&mi_00#1-1#"},
        {"video0", true, "UVC Camera (046d:0825)", "vid_046d&pid_0825&mi_00#1-1#"},
        // Same model on another port: same name, another instance.
        {"video2", false, "UVC Camera (046d:0825)", "vid_046d&pid_0825&mi_00#1-2#"},
        // No node name: the USB product; the serial is the instance.
        {"video4", false, "USB Video Device", "vid_32e4&pid_9310&mi_00#sn42#"},
        {"video6", true, "USB Video Device", "vid_abcd&pid_0001&mi_00#1-4#"},
        // Nothing to name it by.
        {"video8", false, "Video Camera #1", "vid_abcd&pid_0002&mi_00#1-5#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        CameraDeviceName record;
        EXPECT_TRUE(GetCameraDeviceName(PathOf(c.node, c.pnpPrefix), &record, root.string()));
        EXPECT_EQ(record.friendlyName, c.name);
        // The instance text starts behind "usb#" and ends with the '#' before the brace, which
        // makes "vid_046d&pid_0825&mi_00#1-1#" for the first camera.
        EXPECT_EQ(record.instanceText, c.instance);
        EXPECT_FALSE(record.devicePath.empty());
    }
}

TEST_F(SysfsTree, RefusesPathsThatAreNotPresentUsbCameras) {
    // With one real camera present, a refusal cannot come from an empty tree.
    AddCamera("video0", "1-1", "046d", "0825", "Cam", "");
    // Starting from 2 shows that the made-up name follows the count: it has to be #3 below.
    CameraCount = 2;
    CameraDeviceName record;
    // Not on USB: false and no name.
    const std::u16string pci = u"@device:pnp:\\\\?\\pci#ven_1234#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    EXPECT_FALSE(GetCameraDeviceName(pci, &record, root.string()));
    EXPECT_TRUE(record.friendlyName.empty());
    // A USB camera that is not plugged in: the made-up name, false.
    const std::u16string gone =
        u"\\\\?\\usb#vid_1111&pid_2222&mi_00#9-9#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    EXPECT_FALSE(GetCameraDeviceName(gone, &record, root.string()));
    EXPECT_EQ(record.friendlyName, "Video Camera #3");
    // No brace: not a device path.
    EXPECT_FALSE(GetCameraDeviceName(u"\\\\?\\usb#vid_046d&pid_0825&mi_00#1-1", &record, root.string()));
}

TEST(CameraDeviceNameHelpers, PrefixMatchAndTextHelpers) {
    const std::u16string path = u"\\\\?\\usb#vid_046d&pid_0825&mi_00#1-1#{65e8773d}\\global";
    struct Case {
        std::string id;
        bool found;
    } cases[] = {
        {"vid_046d&pid_0825&mi_00", true}, {"VID_046D&PID_0825", true}, {"vid_046d&pid_0826", false},
        {"vid_46d&pid_825&mi_00", false}, // 14 characters before the second '&'
        {"vid_046d&pid_0825#x", true},
    };
    // Letter case does not matter, nor does what follows the product id: "vid_046d&pid_0825#x" is
    // found although the path goes on with "&mi_00".
    for (const Case& c : cases)
        EXPECT_EQ(DeviceIdPrefixFoundIn(c.id, path), c.found) << c.id;

    // The cut is at the first semicolon, so the second one stays in the text.
    std::string text = "a;b;c";
    EXPECT_TRUE(KeepTextAfterSemicolon(text));
    EXPECT_EQ(text, "b;c");
    std::string none = "abc";
    EXPECT_FALSE(KeepTextAfterSemicolon(none));
    EXPECT_EQ(none, "abc");

    std::string instance;
    EXPECT_TRUE(
        ExtractUsbInstanceText("@device:pnp:\\\\?\\USB#VID_046D&PID_0825&MI_00#6&2C0C#{6599}", &instance));
    // The letter case of the input is kept here, and an '&' inside the instance part does not end
    // it.
    EXPECT_EQ(instance, "VID_046D&PID_0825&MI_00#6&2C0C#");
    EXPECT_FALSE(ExtractUsbInstanceText("\\\\?\\usb#vid_046d#nobrace", &instance));

    EXPECT_TRUE(WideEqualsNarrow(u"abc", "abc"));
    EXPECT_FALSE(WideEqualsNarrow(u"abc", "abd"));
    // A text that is only the beginning of the other is not equal to it.
    EXPECT_FALSE(WideEqualsNarrow(u"ab", "abc"));
}

} // namespace
