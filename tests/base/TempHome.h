#pragma once
// Points HOME and XDG_DATA_HOME at a temporary folder for one test, so the settings and work
// folders resolve there, and puts both variables and the resolved paths back afterwards.
#include "base/Settings.h"
#include "tests/base/TempFolder.h"

#include <cstdlib>
#include <optional>
#include <string>

class TempHome {
public:
    TempHome() : savedHome_(Get("HOME")), savedData_(Get("XDG_DATA_HOME")) {
        setenv("HOME", folder_.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "share").c_str(), 1);
        ResetSettingsPathsForTest();
    }
    ~TempHome() {
        Restore("HOME", savedHome_);
        Restore("XDG_DATA_HOME", savedData_);
        ResetSettingsPathsForTest();
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return folder_.Path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }
    // The per-user data folder under this home.
    std::string DataFolder() const { return folder_ / "share/VkPNP"; }

private:
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    TempFolder folder_;
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedData_;
};
