/*
 * Collects facts about the machine and compares them with known values. The collector takes the
 * folders it reads as proc, etc and sys from its constructor, so most tests aim it at prepared
 * trees or missing paths, and one reads the real system. Collect fills public fields, which the
 * tests read afterwards. Adapter accessors are tried on an injected list, so their index checks do
 * not depend on the network of the test machine.
 */
#include "base/SystemInfo.h"
#include "base/Startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The name picks a prepared tree in the test data, whose three subfolders stand in for the
// system's own.
SysInfoRoots FakeRoots(const char* name) {
    const std::string root = std::string(VK_TEST_DATA_DIR) + "/base/" + name;
    return {root + "/proc", root + "/etc", root + "/sys"};
}

TEST(SystemInfoTest, CollectsFactsOfAFakeX86System) {
    CSysInfo info(FakeRoots("sysinfo"));
    // The result is 1 when the program's path was found; the trees without one give 0 although
    // other fields are filled.
    EXPECT_EQ(info.Collect(), 1);
    EXPECT_EQ(info.programFolder, "/opt/vkpnp/bin");
    EXPECT_EQ(info.processors, 3u);
    EXPECT_EQ(info.processorName, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(info.processorVendor, "GenuineIntel");
    EXPECT_EQ(info.processorIdentifier, "Intel64 Family 6 Model 158 Stepping 10");
    EXPECT_EQ(info.clockMHz, 3192u);  // the first processor's clock, rounded
    EXPECT_EQ(info.administrator, 1); // effective uid 0 in the fake status
    EXPECT_EQ(info.osName, "Debian GNU/Linux 12 (bookworm)");

    // Fixed answers of a current system.
    EXPECT_EQ(info.ntFlag, 1);
    EXPECT_EQ(info.platformId, 2u);
    EXPECT_EQ(info.majorVersion, 10u);
    EXPECT_EQ(info.servicePack, 0);
    EXPECT_EQ(info.browserVersion[0], 0);

    // The ull suffix keeps the product in 64 bits: 16000000 * 1024 is over 16 billion and would
    // overflow a 32-bit int.
    EXPECT_EQ(info.totalPhysical, 16000000ull * 1024);
    EXPECT_EQ(info.availPhysical, 4000000ull * 1024);
    EXPECT_EQ(info.totalPageFile, 17000000ull * 1024);
    EXPECT_EQ(info.availPageFile, 4500000ull * 1024);
    // 12000000 of 16000000 KB are in use, which makes 75 percent.
    EXPECT_EQ(info.memoryLoad, 75u);
    // Only the used part is compared, 204800 KB, so neither the total nor the free amount is
    // pinned to a fixed number.
    EXPECT_EQ(info.totalVirtual - info.availVirtual, 204800ull * 1024);
    EXPECT_EQ(info.GetWorkingSetKB(), 51200u);
    EXPECT_EQ(info.adaptersQueried, 1);
}

TEST(SystemInfoTest, LongProcessorNameIsLeftEmptyAndOtherSourcesServe) {
    CSysInfo info(FakeRoots("sysinfo-arm"));
    EXPECT_EQ(info.Collect(), 0); // no program path under the fake root
    EXPECT_TRUE(info.programFolder.empty());
    EXPECT_TRUE(info.processorName.empty());
    EXPECT_TRUE(info.processorVendor.empty());
    EXPECT_FALSE(info.processorIdentifier.empty()); // the machine name
    EXPECT_EQ(info.processors, 2u);
    EXPECT_EQ(info.clockMHz, 1500u); // cpufreq in kHz
    EXPECT_EQ(info.administrator, 0);
    EXPECT_EQ(info.osName, "Raspbian 11 (bullseye)");
    EXPECT_EQ(info.totalPhysical, 0u); // no meminfo: cleared values
    EXPECT_EQ(info.memoryLoad, 0u);
}

TEST(SystemInfoTest, MissingRootLeavesFieldsClearedAndNeverFails) {
    CSysInfo info(SysInfoRoots{"/nonexistent/proc", "/nonexistent/etc", "/nonexistent/sys"});
    // Missing files are no error for the caller beyond the 0: numbers stay cleared, and the system
    // name comes from a call that needs no file.
    EXPECT_EQ(info.Collect(), 0);
    EXPECT_EQ(info.processors, 0u);
    EXPECT_FALSE(info.osName.empty()); // uname still names the system
    EXPECT_EQ(info.GetWorkingSetKB(), 0u);
}

TEST(SystemInfoTest, RealSystemHasProgramUserAndProcessors) {
    CSysInfo info;
    EXPECT_EQ(info.Collect(), 1);
    EXPECT_FALSE(info.programFolder.empty());
    EXPECT_GE(info.processors, 1u);
    // The effective user id decides, so a program started by one user with root's rights counts as
    // administrator.
    EXPECT_EQ(info.administrator, ::geteuid() == 0 ? 1 : 0);
    EXPECT_FALSE(info.userName.empty());
    EXPECT_GT(info.totalPhysical, 0u);
    EXPECT_GT(info.GetWorkingSetKB(), 0u);
    EXPECT_GE(info.GetSecondsAlive(), 0);
    // The loop body may never run, because a machine or container with just a loopback interface
    // has no adapters to list.
    for (int32_t i = 0; i < info.adapterCount; ++i) {
        EXPECT_NE(info.GetAdapterName(i), nullptr);
        EXPECT_STRNE(info.GetAdapterName(i), "lo"); // loopback is not an adapter
        EXPECT_GE(info.GetAdapterAddressCount(i), 1);
    }
}

TEST(SystemInfoTest, OsReleaseNames) {
    // The pretty name wins over NAME, even when both are present.
    EXPECT_EQ(OsNameFromOsRelease("PRETTY_NAME=\"Fedora Linux 39\"\nNAME=Fedora\n"), "Fedora Linux 39");
    // Without a pretty name, NAME and VERSION are joined with a space. Single quotes are removed
    // like double ones, and the next case also resolves escaped quotes.
    EXPECT_EQ(OsNameFromOsRelease("NAME='Alpine'\nVERSION=3.19\n"), "Alpine 3.19");
    EXPECT_EQ(OsNameFromOsRelease("NAME=\"A \\\"quoted\\\" name\"\n"), "A \"quoted\" name");
    EXPECT_EQ(OsNameFromOsRelease("# nothing\n"), "");
}

TEST(SystemInfoTest, AdapterAccessorsCheckBothIndices) {
    CSysInfo info(FakeRoots("sysinfo"));
    // The third value is the interface index, which is separate from the position in the list:
    // wlan0 sits at position 1 and has index 3.
    info.SetAdaptersForTest({
        {"eth0", "eth0", 2, {{"192.168.1.20", "255.255.255.0"}, {"10.0.0.5", "255.0.0.0"}}},
        {"wlan0", "wlan0", 3, {{"0.0.0.0", "0.0.0.0"}}},
        {"gone0", "gone0", -1, {{"0.0.0.0", "0.0.0.0"}}},
    });
    EXPECT_EQ(info.adapterCount, 3);
    EXPECT_STREQ(info.GetAdapterAddress(0, 1), "10.0.0.5");
    EXPECT_STREQ(info.GetAdapterMask(0, 0), "255.255.255.0");
    EXPECT_EQ(info.GetAdapterIndex(1), 3);

    // Out of range: null, 0 or -1.
    EXPECT_EQ(info.GetAdapterName(3), nullptr);
    EXPECT_EQ(info.GetAdapterDescription(-1), nullptr);
    EXPECT_EQ(info.GetAdapterAddressCount(3), 0);
    // The first adapter has two addresses, so 2 is one past the last.
    EXPECT_EQ(info.GetAdapterAddress(0, 2), nullptr);
    EXPECT_EQ(info.GetAdapterMask(5, 0), nullptr);
    EXPECT_EQ(info.GetAdapterIndex(3), -1);

    // Starting at 7 shows that the zero speed below was written and not left over.
    uint32_t speed = 7, status = 7;
    EXPECT_EQ(info.GetAdapterSpeedAndStatus(0, &speed, &status), 1);
    EXPECT_EQ(speed, 1000000000u);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(info.GetAdapterSpeedAndStatus(1, &speed, &status), 1);
    // An unknown speed gives 0, yet the call still succeeds because the status could be read.
    EXPECT_EQ(speed, 0u); // link speed unknown
    EXPECT_EQ(status, 3u);
    // Position 2 exists in the list, but its interface index of -1 makes the query fail.
    EXPECT_EQ(info.GetAdapterSpeedAndStatus(2, &speed, &status), 0); // interface index -1
    EXPECT_EQ(info.GetAdapterSpeedAndStatus(3, &speed, &status), 0);
}

TEST(SystemInfoTest, FileVersionOnlyForTheProgramItself) {
    // The nines prove that a refused file sets the outputs to zero.
    int32_t v[4] = {9, 9, 9, 9};
    uint32_t size = 9;
    EXPECT_EQ(GetFileVersionNumbers("/bin/sh", &v[0], &v[1], &v[2], &v[3], &size), 0);
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetFileVersionNumbers(nullptr, &v[0], &v[1], &v[2], &v[3], &size), 0);

    // This link leads to the running program, the one file whose version can be answered.
    ASSERT_EQ(GetFileVersionNumbers("/proc/self/exe", &v[0], &v[1], &v[2], &v[3], &size), 1);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    // The four numbers joined by dots must be the start of the version text, so both answers come
    // out the same.
    EXPECT_EQ(std::string(GetProgramVersionText()).rfind(text, 0), 0u) << text;
    EXPECT_GT(size, 0u);
}

} // namespace
