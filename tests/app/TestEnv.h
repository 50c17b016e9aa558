#pragma once
// A private HOME with its XDG folders for one test, so settings, the data folder, the instance
// lock and the debug-log channel are the test's own.
#include "base/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class TempUserEnv {
public:
    TempUserEnv() {
        char pattern[] = "/tmp/vkapp-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* sub : {"home", "data", "config", "run"})
            std::filesystem::create_directories(root_ / sub);
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        Set("HOME", "home");
        Set("XDG_DATA_HOME", "data");
        Set("XDG_CONFIG_HOME", "config");
        Set("XDG_RUNTIME_DIR", "run");
        ResetSettingsPathsForTest();
    }
    ~TempUserEnv() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        ResetSettingsPathsForTest();
    }
    TempUserEnv(const TempUserEnv&) = delete;
    TempUserEnv& operator=(const TempUserEnv&) = delete;

    const std::filesystem::path& Root() const { return root_; }

private:
    void Set(const char* name, const char* sub) { setenv(name, (root_ / sub).c_str(), 1); }
    std::filesystem::path root_;
};
