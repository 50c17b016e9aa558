/*
 * Resolves folder numbers to paths inside a temporary home and checks which of them get created.
 * The fixture writes a user-dirs file, saves three environment variables and points HOME at the
 * temporary folder. Lookups then take their answer from that file, from the XDG variables or from
 * default names below HOME. The environment is shared by the whole process, so teardown has to put
 * it back.
 */
#include "base/SpecialFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fake home with its own XDG variables; the old values come back afterwards.
class SpecialFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("vkpnp-home-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / ".config");
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // lookup reads it. One entry uses $HOME and the other an absolute path, which covers both
        // forms.
        std::ofstream(home_ / ".config" / "user-dirs.dirs")
            << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            << "XDG_DOCUMENTS_DIR=\"" << (home_ / "Docs").string() << "\"\n";
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied before setenv can invalidate it, and the flag keeps an unset
            // variable apart from an empty one.
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
        setenv("HOME", home_.c_str(), 1);
        // With these unset, the lookups must fall back to .config and .local/share below HOME.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        for (const Saved& s : saved_)
            s.set ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
        fs::remove_all(home_);
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
    fs::path home_;
};

TEST_F(SpecialFoldersTest, FoldersFollowTheUserDirsAndXdgVariables) {
    const std::string home = home_.string();
    struct Case {
        int folder;
        std::string expected;
    } const cases[] = {
        {SpecialFolderDesktop, home + "/Schreibtisch"},
        {SpecialFolderDesktopDirectory, home + "/Schreibtisch"},
        {SpecialFolderPersonal, home + "/Docs"},
        {SpecialFolderCommonDocuments, home + "/Docs"},
        {SpecialFolderPictures, home + "/Pictures"}, // no entry: the usual name
        {SpecialFolderAppData, home + "/.local/share"},
        {SpecialFolderCommonAppData, home + "/.local/share"},
        {SpecialFolderStartup, home + "/.config/autostart"},
        {SpecialFolderProfile, home},
        {SpecialFolderDrives, "/"},
    };
    for (const Case& c : cases) {
        // The old text proves that the result replaces the string instead of being appended.
        std::string path = "old";
        ASSERT_TRUE(GetSpecialFolderPath(nullptr, &path, c.folder, true)) << c.folder;
        EXPECT_EQ(path, c.expected) << c.folder;
        // Most of these folders did not exist before; the true argument asked for their creation.
        EXPECT_TRUE(fs::is_directory(path)) << c.folder;
    }
}

TEST_F(SpecialFoldersTest, MissingFolderOnlyWithCreate) {
    std::string path = "old";
    EXPECT_FALSE(GetSpecialFolderPath(nullptr, &path, SpecialFolderTemplates, false));
    // A failed lookup clears the output, so the caller cannot go on with the previous path.
    EXPECT_TRUE(path.empty());
    // The create flag inside the folder number works like the last argument, which is false here.
    EXPECT_TRUE(GetSpecialFolderPath(nullptr, &path, SpecialFolderTemplates | SpecialFolderCreate, false));
    EXPECT_EQ(path, home_.string() + "/Templates");
    // Succeeds without any create request, since the previous call made the folder.
    EXPECT_TRUE(GetSpecialFolderPath(nullptr, &path, SpecialFolderTemplates, false));

    // A set variable replaces the default: the result is home/data, not home/.local/share.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    EXPECT_TRUE(GetSpecialFolderPath(nullptr, &path, SpecialFolderLocalAppData, true));
    EXPECT_EQ(path, (home_ / "data").string());

    EXPECT_FALSE(GetSpecialFolderPath(nullptr, &path, 0x7777, true)); // unknown number
    EXPECT_FALSE(GetSpecialFolderPath(nullptr, nullptr, SpecialFolderProfile, false));
}

} // namespace
