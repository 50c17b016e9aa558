#include "base/ProcessEnv.h"
#include "base/Settings.h"
#include "platform/Ini.h"
#include "tests/base/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(ProcessEnvTest, ParseVersionNumberNeedsExactlyFourParts) {
    struct Case {
        const char* text;
        uint32_t expected;
    } const cases[] = {
        {"version 1.2.3.4", 510150004u},
        {"1.2.3", 0},
        {"no digits", 0},
        {"", 0},
        {"v0.0.0.7 beta", 7},
        {"1.2.3.4.5", 510150004u}, // reads four parts, the rest is ignored
        {"10.0.0.0", static_cast<uint32_t>(5000000000ull % 4294967296ull)}, // wraps
        {"1.2..3.4", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersionNumber(c.text), c.expected) << c.text;
    EXPECT_EQ(ParseVersionNumber(nullptr), 0u);
}

TEST(ProcessEnvTest, FormatVersionWordSplitsTheBitFields) {
    EXPECT_EQ(FormatVersionWord(0x4A05), "2.1.2.005");
    EXPECT_EQ(FormatVersionWord(0x0000), "1.0.0.000");
    EXPECT_EQ(FormatVersionWord(0xFFFF), "4.7.7.255");
}

TEST(ProcessEnvTest, FixedAnswers) {
    EXPECT_STREQ(GetSpaceText(), " ");
    EXPECT_TRUE(IsWindows64Bit());
    EXPECT_FALSE(IsToolChangeParkingEnabled());
    EXPECT_EQ(GetToolChangeZoneOffset(), 0.0);
    EXPECT_EQ(GetToolChangeZoneOffsetSteps(), 0);
    EXPECT_EQ(IsUserAdministrator(), ::geteuid() == 0);
}

// Global because the hook is a plain function without a capture; the test changes the value
// between calls.
std::atomic<int32_t> g_spindleState{-1};
int32_t ReadSpindleState() {
    return g_spindleState.load();
}

TEST(ProcessEnvTest, NozzleInSpindleOnlyWhenTheRecordSaysSo) {
    // Without a hook the answer is no, and with one just state 1 counts as yes; -1, 0 and 2 do
    // not.
    SetNozzleInSpindleHook(nullptr);
    EXPECT_FALSE(IsNozzleInSpindle());
    SetNozzleInSpindleHook(&ReadSpindleState);
    for (const int32_t state : {-1, 0, 1, 2}) {
        g_spindleState = state;
        EXPECT_EQ(IsNozzleInSpindle(), state == 1) << state;
    }
    SetNozzleInSpindleHook(nullptr);
}

// Call counts shared by the recording hooks. Assigning an empty value resets the counts and also
// puts saverPresent back to true.
struct PowerLog {
    int sleepHolds = 0;
    int sleepReleases = 0;
    bool lastDisplay = false;
    int saverHolds = 0;
    int saverReleases = 0;
    bool saverPresent = true;
} g_power;

PowerHooks RecordingHooks() {
    PowerHooks hooks;
    hooks.inhibitSleep = [](bool display) {
        ++g_power.sleepHolds;
        g_power.lastDisplay = display;
        return true;
    };
    hooks.releaseSleep = [] { ++g_power.sleepReleases; };
    hooks.inhibitScreenSaver = [] {
        ++g_power.saverHolds;
        return g_power.saverPresent;
    };
    hooks.releaseScreenSaver = [] { ++g_power.saverReleases; };
    return hooks;
}

TEST(ProcessEnvTest, KeepAwakeIsRequestedOnceAndReleasedOnce) {
    g_power = {};
    SetPowerHooks(RecordingHooks());
    DisplayOn = false;
    KeepSystemAwake();
    // The second request finds the hold already taken and must not reach the hook again. Releasing
    // works the same way, so the calls do not nest: one release ends two requests.
    KeepSystemAwake();
    EXPECT_TRUE(IsKeepingSystemAwake());
    EXPECT_EQ(g_power.sleepHolds, 1);
    EXPECT_FALSE(g_power.lastDisplay);
    AllowSystemSleep();
    AllowSystemSleep();
    EXPECT_FALSE(IsKeepingSystemAwake());
    EXPECT_EQ(g_power.sleepReleases, 1);

    // The display flag is read when the hold is taken, so the setting has to be changed before the
    // request.
    DisplayOn = true;
    KeepSystemAwake();
    EXPECT_TRUE(g_power.lastDisplay);
    AllowSystemSleep();
    SetPowerHooks({});
}

TEST(ProcessEnvTest, ScreenSaverFollowsTheSettingAndIsAlwaysRestored) {
    g_power = {};
    SetPowerHooks(RecordingHooks());
    ScreensaverOff = false;
    SuspendScreenSaver();
    EXPECT_EQ(g_power.saverHolds, 0);

    ScreensaverOff = true;
    SuspendScreenSaver();
    SuspendScreenSaver();
    EXPECT_EQ(g_power.saverHolds, 1);
    EXPECT_TRUE(IsScreenSaverSuspended());
    ScreensaverOff = false; // changed during the run: the hold still ends
    RestoreScreenSaver();
    RestoreScreenSaver();
    EXPECT_EQ(g_power.saverReleases, 1);

    // No screen saver on the desktop: nothing to restore.
    ScreensaverOff = true;
    // The hook now answers false, so no hold is recorded even though it was called. The later
    // restore must then leave the release count at 1.
    g_power.saverPresent = false;
    SuspendScreenSaver();
    EXPECT_FALSE(IsScreenSaverSuspended());
    RestoreScreenSaver();
    EXPECT_EQ(g_power.saverReleases, 1);
    SetPowerHooks({});
}

TEST(ProcessEnvTest, PowerCallsWithoutDesktopAreHarmless) {
    SetPowerHooks({});
    KeepSystemAwake();
    // Without hooks a sleep request still counts as held until it is released, whereas the screen
    // saver is not reported as suspended.
    EXPECT_TRUE(IsKeepingSystemAwake());
    AllowSystemSleep();
    EXPECT_FALSE(IsKeepingSystemAwake());
    SuspendScreenSaver();
    EXPECT_FALSE(IsScreenSaverSuspended());
    RestoreScreenSaver();
}

TEST(ProcessEnvTest, TaskCountLockSerialisesThreads) {
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                EnterTaskCountLock();
                // Entered twice, so it has to be left twice before another thread can get in. The
                // counter is a plain int: this lock alone keeps increments from being lost, and 4
                // threads times 10000 must give exactly 40000.
                EnterTaskCountLock(); // recursive like a critical section
                ++counter;
                LeaveTaskCountLock();
                LeaveTaskCountLock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    EnterViewBitmapLock();
    LeaveViewBitmapLock();
}

TEST(ProcessEnvTest, SlotTableStates) {
    EXPECT_TRUE(CreateSlotTable(5));
    // A freshly created table reports -2 and a freed one -1, so the state tells the two apart
    // without looking at the count.
    EXPECT_EQ(GetSlotTableState(), -2);
    EXPECT_EQ(GetSlotTableCount(), 5);
    FreeSlotTable();
    EXPECT_EQ(GetSlotTableState(), -1);
    EXPECT_EQ(GetSlotTableCount(), 0);
    EXPECT_FALSE(CreateSlotTable(-1));
}

TEST(ProcessEnvTest, SortArrayAndIds) {
    int values[] = {5, -2, 9, 0};
    // The qsort convention: negative, zero or positive. Subtracting is fine for these small values
    // but could overflow for ints far apart.
    SortArray(values, 4, sizeof(int), [](const void* a, const void* b) {
        return *static_cast<const int*>(a) - *static_cast<const int*>(b);
    });
    EXPECT_EQ(values[0], -2);
    EXPECT_EQ(values[3], 9);

    const uint32_t a = NewRandomId();
    const uint32_t b = NewRandomId();
    EXPECT_NE(a, b);
    // The highest and the lowest bit are set in both ids, so an id is odd and cannot be zero.
    EXPECT_EQ(a & 0x80000001u, 0x80000001u);
    EXPECT_EQ(b & 0x80000001u, 0x80000001u);
}

TEST(ProcessEnvTest, ComputerNameIsCappedAt30) {
    EXPECT_TRUE(ReadComputerName());
    const std::string name = GetComputerNameText();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 30u);
}

// Registry keys are sections of the main settings file: only an existing one is written, and the
// answer is what reads back.
TEST(ProcessEnvTest, RegistryStringIsWrittenIntoAnExistingKeyAndVerified) {
    TempHome home;
    EXPECT_FALSE(WriteRegistryStringVerified("HKCU", "Software\\VkPNP", "Path", "/opt/a"));
    EXPECT_FALSE(platform::IniHasKey(GetMainIniPath(), "HKCU\\Software\\VkPNP", "Path"))
        << "no key is created";
    // Writing another value creates the section named by root, backslash and subkey. From here on
    // the same write that failed above succeeds, and it finds the section whatever the letter
    // case.
    ASSERT_TRUE(WriteMainIniString("HKCU\\Software\\VkPNP", "Other", "1"));
    EXPECT_TRUE(WriteRegistryStringVerified("hkcu", "software\\vkpnp", "Path", "/opt/a"));
    std::string text;
    ReadMainIniString("HKCU\\Software\\VkPNP", "Path", text);
    EXPECT_EQ(text, "/opt/a");
    EXPECT_TRUE(WriteRegistryStringVerified("HKCU", "Software\\VkPNP", "Path", "/opt/a")); // unchanged
    EXPECT_TRUE(WriteRegistryStringVerified("HKCU", "Software\\VkPNP", "Empty", ""));
    // A null value is refused, while the empty string above is stored and counts as verified.
    EXPECT_FALSE(WriteRegistryStringVerified("HKCU", "Software\\VkPNP", "Path", nullptr));
    // A line break cannot be stored as it is, so it does not read back.
    EXPECT_FALSE(WriteRegistryStringVerified("HKCU", "Software\\VkPNP", "Path", "a\nb"));
}

} // namespace
