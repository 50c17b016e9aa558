/*
 * Checks the folder and user lookups against what Linux itself reports: the /proc/self/exe link,
 * the environment and the effective user id. Environment variables are changed through a scope
 * guard, so the next test finds them as they were. The shipped-data override outlives a scope and
 * has to be dropped by hand.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one scope and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied at once, since the pointer from getenv may no longer be valid after setenv or
        // unsetenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        // Unset and set-to-empty both leave old_ empty; this flag tells the destructor which of
        // the two to restore.
        had_ = std::getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as string literals do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(FoldersTest, ProgramFolderHoldsTheRunningExecutable) {
    const std::string folder = platform::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::read_symlink("/proc/self/exe")));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").parent_path().string(), folder);
}

// An XDG_DATA_HOME that is unset, empty or not absolute is passed over: "relative" still gives
// /home/u/.local/share/VkPNP.
TEST(FoldersTest, UserDataFolderFollowsXdgRules) {
    const struct {
        const char* home;
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"/home/u", "/data/xdg", "/data/xdg/VkPNP"},
        {"/home/u", nullptr, "/home/u/.local/share/VkPNP"},
        {"/home/u", "", "/home/u/.local/share/VkPNP"},
        {"/home/u", "relative", "/home/u/.local/share/VkPNP"},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(platform::UserDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(FoldersTest, HomeFallsBackToThePasswordDatabase) {
    ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(platform::HomeFolder().empty());
}

TEST(FoldersTest, ShippedDataOfTheBuildTreeIsTheSourceDataFolder) {
    // Tests run from the build tree, so the source tree's data/ is found through CMakeCache.txt.
    if (!std::filesystem::is_directory(VK_SOURCE_DIR "/data"))
        GTEST_SKIP() << "no data folder in the source tree";
    const std::string shipped = platform::ShippedDataFolder();
    EXPECT_EQ(std::filesystem::weakly_canonical(shipped),
              std::filesystem::weakly_canonical(VK_SOURCE_DIR "/data"));
    platform::SetShippedDataFolderForTest("/elsewhere");
    EXPECT_EQ(platform::ShippedDataFolder(), "/elsewhere");
    // Without this, later tests in the same process would still get /elsewhere.
    platform::SetShippedDataFolderForTest({});
    EXPECT_EQ(platform::ShippedDataFolder(), shipped);
}

TEST(FoldersTest, AdministratorMeansEffectiveUserZero) {
    // Comparing with geteuid lets the test hold for root and for ordinary users alike.
    EXPECT_EQ(platform::IsAdministrator(), geteuid() == 0);
    EXPECT_FALSE(platform::UserName().empty());
}

} // namespace
