/*
 * Construction makes a fresh folder under /tmp and points four environment variables into it;
 * destruction puts the old values back and deletes the folder. ResetSettingsPathsForTest follows
 * the change in both directions. The environment belongs to the whole process, so child processes
 * started meanwhile inherit the private folders, and overlapping objects must end in reverse
 * order.
 */
#pragma once
// A private HOME with its XDG folders for one test, so settings, the data folder, the instance
// lock and the debug-log channel are the test's own. The previous environment comes back after.
#include "base/Settings.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

class TempUserEnv {
public:
    TempUserEnv() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/vkenv-XXXXXX";
        root_ = mkdtemp(pattern);
        for (size_t i = 0; i < Vars.size(); ++i) {
            const char* old = std::getenv(Vars[i].name);
            // Keeps "not set" apart from "set but empty", so the destructor can unset the variable
            // instead of leaving an empty one.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            std::filesystem::create_directories(root_ / Vars[i].sub);
            setenv(Vars[i].name, (root_ / Vars[i].sub).c_str(), 1);
        }
        // The XDG rules want the runtime folder open to its owner only; the loop above has just
        // created it.
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        ResetSettingsPathsForTest();
    }
    ~TempUserEnv() {
        for (size_t i = 0; i < Vars.size(); ++i) {
            if (saved_[i])
                setenv(Vars[i].name, saved_[i]->c_str(), 1);
            else
                unsetenv(Vars[i].name);
        }
        // The overload with an error code does not throw on a file system error, which a
        // destructor must not let out.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        ResetSettingsPathsForTest();
    }
    // A copy would restore the environment and delete the folder a second time.
    TempUserEnv(const TempUserEnv&) = delete;
    TempUserEnv& operator=(const TempUserEnv&) = delete;

    const std::filesystem::path& Root() const { return root_; }

private:
    struct Var {
        const char* name;
        const char* sub;
    };
    static constexpr std::array<Var, 4> Vars = {{{"HOME", "home"},
                                                 {"XDG_DATA_HOME", "data"},
                                                 {"XDG_CONFIG_HOME", "config"},
                                                 {"XDG_RUNTIME_DIR", "run"}}};
    std::filesystem::path root_;
    std::array<std::optional<std::string>, 4> saved_;
};
