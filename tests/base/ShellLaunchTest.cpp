#include "base/ShellLaunch.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A fake xdg-open first on PATH that records its arguments, NUL-separated, one file per call.
class ShellLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vkpnp-shell-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "log");
        WriteScript(root_ / "bin" / "xdg-open",
                    "printf '%s\\0' \"$0\" \"$@\" > \"" + (root_ / "log").string() + "/call.tmp\"\nmv \"" +
                        (root_ / "log").string() + "/call.tmp\" \"" + (root_ / "log").string() + "/call\"\n");
        // Would leave a mark if anything ever ran a target as a program.
        WriteScript(root_ / "bin" / "tool.exe", "touch \"" + (root_ / "log").string() + "/EXECUTED\"\n");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
        SetBeepHook([] { ++beeps; });
        beeps = 0;
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        SetBeepHook(nullptr);
        fs::remove_all(root_);
    }

    // The argument vector of the next recorded call (without argv[0]'s folder).
    std::vector<std::string> WaitForCall() {
        const fs::path call = root_ / "log" / "call";
        for (int i = 0; i < 500 && !fs::exists(call); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> args;
        std::string all = ReadFile(call);
        fs::remove(call);
        size_t start = 0;
        for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(all.substr(start, nul - start));
        if (!args.empty())
            args[0] = fs::path(args[0]).filename().string();
        return args;
    }

    fs::path root_;
    std::string oldPath_;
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
        const std::vector<std::string> args = WaitForCall();
        ASSERT_EQ(args.size(), 2u) << target;
        EXPECT_EQ(args[0], "xdg-open");
        EXPECT_EQ(args[1], expected);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root_ / "log" / "EXECUTED"));
    EXPECT_EQ(beeps, 0);
}

TEST_F(ShellLaunchTest, MissingOpenerBeepsAndFails) {
    setenv("PATH", (root_ / "log").string().c_str(), 1);
    EXPECT_FALSE(LaunchByAssociation("/tmp/x.pdf"));
    EXPECT_EQ(beeps, 1);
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
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.string().c_str(), 1);

    ASSERT_TRUE(RegisterProjectFileType(false));
    const std::string mime = ReadFile(home / "mime" / "packages" / ProjectMimePackageFile);
    EXPECT_NE(mime.find("type=\"application/x-vkpnp-project\""), std::string::npos);
    EXPECT_NE(mime.find("pattern=\"*.pnj\""), std::string::npos);
    const std::string desktop = ReadFile(home / "applications" / ProjectDesktopFile);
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
