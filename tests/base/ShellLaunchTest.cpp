/*
 * Launches targets through a fake opener that records the arguments it was started with, and
 * writes the desktop registration into a temporary data folder. The fixture owns the fake opener
 * and counts beeps through a hook, so a test can launch, wait for the recorded call and then look
 * at both. Waiting matters because a successful launch may return before the opener has run. The
 * registration tests need no fixture: they compare the escaped command line and search the written
 * files.
 */
#include "base/ShellLaunch.h"
#include "base/Memory.h"
#include "tests/base/FakeOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ShellLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static, so this lambda captures nothing and still reaches it.
        SetBeepHook([] { ++beeps; });
        beeps = 0;
    }
    void TearDown() override { SetBeepHook(nullptr); }

    FakeOpener opener_;
    static inline int beeps = 0;
};

TEST_F(ShellLaunchTest, TargetsGoToXdgOpenAsOneArgument) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/board notes.pdf", "/tmp/board notes.pdf"},
        {"C:\\a\\readme", "C:\\a\\readme"},
        {"tool.exe -x", "tool.exe -x"},
        {"SETUP.EXE", "SETUP.EXE"},
        {"http://example.com/a?b=1&c=$(id)`id`", "http://example.com/a?b=1&c=$(id)`id`"},
        {"HTTPS://example.com/\"quoted\" \"%1\"", "HTTPS://example.com/\"quoted\" \"%1\""},
        {"a;b|c>d", "a;b|c>d"},
        {"-rf", "./-rf"}, // never read as an option of the opener
    };
    for (const auto& [target, expected] : cases) {
        ASSERT_TRUE(LaunchByAssociation(target.c_str())) << target;
        // A size of 2 shows that nothing was split at spaces or shell characters: "tool.exe -x"
        // arrives as one argument after the opener's name.
        const std::vector<std::string> args = opener_.WaitForCall();
        ASSERT_EQ(args.size(), 2u) << target;
        EXPECT_EQ(args[0], "xdg-open");
        EXPECT_EQ(args[1], expected);
    }
    // A wrongly started program would leave its mark with a delay, so the negative check below has
    // to wait a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opener_.SomethingWasExecuted());
    EXPECT_EQ(beeps, 0);
}

TEST_F(ShellLaunchTest, OpenerInheritsNoDescriptorOfOurs) {
    const int fd = ::open("/dev/null", O_RDONLY); // no close-on-exec, like a careless library
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec clear on the copy, so a child would keep this descriptor unless
    // the launcher closes it.
    ASSERT_EQ(::dup2(fd, FakeOpener::InheritableFd), FakeOpener::InheritableFd);
    ::close(fd);
    ASSERT_TRUE(LaunchByAssociation("/tmp/x.pdf"));
    // The call must have been recorded before the inheritance result means anything.
    EXPECT_EQ(opener_.WaitForCall().size(), 2u);
    ::close(FakeOpener::InheritableFd);
    EXPECT_FALSE(opener_.DescriptorWasInherited());
}

TEST_F(ShellLaunchTest, MissingOpenerBeepsAndFails) {
    opener_.HideOpener();
    EXPECT_FALSE(LaunchByAssociation("/tmp/x.pdf"));
    EXPECT_EQ(beeps, 1);
    // Empty and null targets fail silently: the count stays at the 1 from the missing opener.
    EXPECT_FALSE(LaunchByAssociation(""));
    EXPECT_FALSE(LaunchByAssociation(nullptr));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(OpenerCommandFor("").empty());
}

TEST(ProjectFileTypeTest, ExecLineQuotesTheProgram) {
    EXPECT_EQ(DesktopExecLineFor("/opt/VkPNP/bin/VkPNP12"), "\"/opt/VkPNP/bin/VkPNP12\" open=%f");
    EXPECT_EQ(DesktopExecLineFor("/home/a b/$x`y\"z\\/100%/VkPNP12"),
              "\"/home/a b/\\$x\\`y\\\"z\\\\/100%%/VkPNP12\" open=%f");
}

TEST(ProjectFileTypeTest, RegistersMimeTypeAndDesktopEntryForTheUser) {
    const fs::path home = fs::temp_directory_path() / ("vkpnp-xdg-" + std::to_string(::getpid()));
    fs::remove_all(home);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied now, because setenv may invalidate the pointer that getenv returned.
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.string().c_str(), 1);

    ASSERT_TRUE(RegisterProjectFileType(false));
    const std::string mime = ReadFile(home / "mime" / "packages" / ProjectMimePackageFile);
    EXPECT_NE(mime.find("type=\"application/x-vkpnp-project\""), std::string::npos);
    EXPECT_NE(mime.find("pattern=\"*.pnj\""), std::string::npos);
    const std::string desktop = ReadFile(home / "applications" / ProjectDesktopFile);
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(desktop.find("\nMimeType=application/x-vkpnp-project;\n"), std::string::npos);
    EXPECT_NE(desktop.find(" open=%f\n"), std::string::npos);
    // Written again over the old files.
    EXPECT_TRUE(RegisterProjectFileType(false));

    if (old)
        setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
}

} // namespace
