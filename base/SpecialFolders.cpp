/*
 * Turns a shell folder number into an absolute Linux path. GetSpecialFolderPath picks the source
 * by number: the user-dirs file, an XDG base folder, home itself or the root. It hands the path
 * out only when that folder exists or could be made. Nothing is cached, so a changed environment
 * or user-dirs file counts from the next call.
 */
#include "base/SpecialFolders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    // Reached when HOME is unset, empty or relative; the account database then names the folder.
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// A relative or empty variable counts as unset, so the result starts from an absolute folder.
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return HomeFolder() + "/" + fallbackUnderHome;
}

// A user folder of ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop" and the like).
std::string UserDir(const std::string& key, const char* fallbackName) {
    std::ifstream in(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + key + "_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        // The size test keeps a lone quote, which is both front and back, from being cut.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home /home/user, "$HOME/Desktop" loses its first five characters and becomes
        // /home/user/Desktop.
        if (value.rfind("$HOME", 0) == 0)
            value = HomeFolder() + value.substr(5);
        // An unusable value does not end the scan; a later line with the same key may still serve.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return HomeFolder() + "/" + fallbackName;
}

} // namespace

bool GetSpecialFolderPath(void* /*owner*/, std::string* path, int folder, bool create) {
    if (!path)
        return false;
    path->clear();
    // The flag may arrive inside the number: 0x8005 means SpecialFolderPersonal with create.
    create = create || (folder & SpecialFolderCreate);
    std::string result;
    switch (folder & ~SpecialFolderCreate) {
    case SpecialFolderDesktop:
    case SpecialFolderDesktopDirectory:
        result = UserDir("DESKTOP", "Desktop");
        break;
    case SpecialFolderPersonal:
    case SpecialFolderCommonDocuments:
        result = UserDir("DOCUMENTS", "Documents");
        break;
    case SpecialFolderPictures:
        result = UserDir("PICTURES", "Pictures");
        break;
    case SpecialFolderTemplates:
        result = UserDir("TEMPLATES", "Templates");
        break;
    case SpecialFolderAppData:
    case SpecialFolderLocalAppData:
    case SpecialFolderCommonAppData:
        result = XdgFolder("XDG_DATA_HOME", ".local/share");
        break;
    case SpecialFolderPrograms:
    case SpecialFolderStartMenu:
        result = XdgFolder("XDG_DATA_HOME", ".local/share") + "/applications";
        break;
    case SpecialFolderStartup:
        result = XdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart";
        break;
    case SpecialFolderFonts:
        result = XdgFolder("XDG_DATA_HOME", ".local/share") + "/fonts";
        break;
    case SpecialFolderProfile:
    case SpecialFolderRecent:
    case SpecialFolderSendTo:
        result = HomeFolder();
        break;
    case SpecialFolderDrives:
        result = "/";
        break;
    default:
        return false;
    }
    std::error_code error;
    // The existence test comes first because create_directories returns false for a folder that is
    // already there.
    if (!std::filesystem::is_directory(result, error) &&
        !(create && std::filesystem::create_directories(result, error)))
        return false;
    *path = result;
    return true;
}
