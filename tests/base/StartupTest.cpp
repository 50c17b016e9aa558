/*
 * Covers small start-up helpers: version tests, the program version text, system error text, timer
 * clamping, instance names and the floating-point reset. Most checks feed fixed values to a
 * function and compare the result, so they do not depend on each other. The suffix and
 * floating-point tests change process-wide state and put it back before they end.
 */
#include "base/Startup.h"
#include "base/FloatingPoint.h"
#include "base/SingleInstance.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cstring>

namespace {

TEST(OsVersion, TestsFollowTheVersionTable) {
    // The fields are platform, major, minor and build, so this one reads as 4.10 build 2222 on
    // platform 1.
    const OsVersionRecord win98{1, 4, 10, 2222};
    const OsVersionRecord nt4{2, 4, 0, 1381};
    const OsVersionRecord xp{2, 5, 1, 2600};
    const OsVersionRecord srv2003{2, 5, 2, 3790};
    const OsVersionRecord win7{2, 6, 1, 7601};
    const OsVersionRecord win81{2, 6, 3, 9600};
    const OsVersionRecord win10{2, 10, 0, 19045};
    // Windows 10 and 11 both report 10.0, so only the build separates them: 19045 is below the
    // limit, 22000 reaches it.
    const OsVersionRecord win11{2, 10, 0, 22000};
    EXPECT_TRUE(IsWin9x(win98));
    EXPECT_FALSE(IsXPOrLater(win98));
    EXPECT_TRUE(IsPreWin2000NT(nt4));
    EXPECT_TRUE(IsWinXP(xp));
    EXPECT_TRUE(IsXPOrLater(xp));
    EXPECT_TRUE(IsPreVistaNT(xp));
    EXPECT_TRUE(IsWinServer2003(srv2003));
    EXPECT_FALSE(IsVistaOrLater(srv2003));
    EXPECT_TRUE(IsWin7OrLater(win7));
    EXPECT_FALSE(IsWin8OrLater(win7));
    EXPECT_TRUE(IsWin81OrLater(win81));
    EXPECT_FALSE(IsWin10OrLater(win81));
    EXPECT_TRUE(IsWin10OrLater(win10));
    EXPECT_FALSE(IsWin11OrLater(win10));
    EXPECT_TRUE(IsWin11OrLater(win11));
    // The running system answers as a current NT system.
    EXPECT_EQ(GetPlatformId(), PlatformNT);
    EXPECT_FALSE(IsWin9x());
    EXPECT_TRUE(IsVistaOrLater());
    EXPECT_TRUE(IsWin11OrLater());
}

TEST(VersionText, IsTheBuildVersionWithTheSuffix) {
    const std::string text = GetProgramVersionText();
    // The suffix has 7 characters. A shorter text would make size() - 7 wrap around and substr
    // throw, so this has to stop the test.
    ASSERT_GT(text.size(), 7u);
    EXPECT_EQ(text.substr(text.size() - 7), ".K60x64");
    EXPECT_LE(text.size(), 63u);
    EXPECT_EQ(GetProgramVersionText(), GetProgramVersionText());
}

TEST(SystemError, TextIsCutToTheBufferAndUnknownCodesSaySo) {
    char buffer[64];
    EXPECT_TRUE(FormatSystemError(ENOENT, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "No such file or directory");
    char tiny[6];
    // The filler would expose a missing terminator. Six bytes hold five characters, "No su", and
    // the final null.
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_TRUE(FormatSystemError(ENOENT, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "No su");
    // False does not mean an empty buffer: a fallback text with the code in hexadecimal is still
    // written.
    EXPECT_FALSE(FormatSystemError(0x7FFF1234, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Unknown error 7FFF1234");
    EXPECT_FALSE(FormatSystemError(ENOENT, buffer, 0));
}

TEST(TimerResolution, ClampTable) {
    // Zero passes through unchanged, and other values are held between 500 and 10000. The -5
    // arrives as 4294967291, so it ends at the upper limit.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},       {1, 500},       {200, 500},     {499, 500},     {500, 500},
        {1000, 1000}, {10000, 10000}, {10001, 10000}, {20000, 10000}, {static_cast<uint32_t>(-5), 10000}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ClampTimerResolution(in), out) << in;
}

TEST(InstanceName, FollowsTheNameRules) {
    EXPECT_EQ(MakeInstanceMutexName(""), "VkPNP");
    EXPECT_EQ(MakeInstanceMutexName("AB-12"), "VkPNP_AB_12");
    EXPECT_EQ(MakeInstanceMutexName("1F2E3D"), "VkPNP_1F2E3D");
    // The slash and the tilde become underscores, but brackets stay.
    EXPECT_EQ(MakeInstanceMutexName("a/b[c]~"), "VkPNP_a_b[c]_");
    EXPECT_TRUE(IsInstanceCheckOff("NULL"));
    EXPECT_TRUE(IsInstanceCheckOff("null_2"));
    EXPECT_TRUE(IsInstanceCheckOff("NuLLx"));
    // The check is off for suffixes that begin with "null" in any case; three letters or a later
    // match are not enough.
    EXPECT_FALSE(IsInstanceCheckOff("NUL"));
    EXPECT_FALSE(IsInstanceCheckOff("xNULL"));
}

TEST(InstanceName, SuffixFromText) {
    ResetSingleInstanceForTest();
    EXPECT_TRUE(SetMutexSuffixFromText("run -mutex:Shop_2 now"));
    EXPECT_EQ(GetMutexSuffix(), "Shop_2");
    // A text without the marker also clears the suffix stored by the call before.
    EXPECT_FALSE(SetMutexSuffixFromText("no marker"));
    EXPECT_EQ(GetMutexSuffix(), "");
    // The marker is found in any case, and 100 characters are cut to 62.
    EXPECT_TRUE(SetMutexSuffixFromText("-MUTEX:" + std::string(100, 'A')));
    EXPECT_EQ(GetMutexSuffix().size(), 62u);
    ResetSingleInstanceForTest();
}

TEST(FloatingPoint, ResetRestoresNearestAndClearsFlags) {
    // Starts from a non-default rounding mode and raised flags, since a fresh state would pass
    // even if the reset did nothing.
    std::fesetround(FE_UPWARD);
    std::feraiseexcept(FE_INEXACT | FE_DIVBYZERO);
    ResetFloatingPointMode();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

} // namespace
