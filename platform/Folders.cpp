/*
 * Finds the program's folders from the process itself, the environment and the password database,
 * and tells which user runs it. Each call looks afresh; the only state kept is the override of the
 * shipped data folder, guarded by a mutex. The search for shipped data starts at the executable's
 * folder, tries the installed layout and then climbs to the root of a build tree. The program
 * folder falls back to a dot, while the other text lookups return an empty string that callers
 * must expect.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex shippedMutex;
std::string shippedOverride;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For example /usr/bin gives /usr, /usr gives / and a name without a slash gives an empty text.
// The root is its own parent, so a loop that climbs with this must stop there itself.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Home folder or login name of the effective user from the password database.
std::string PasswordEntryField(bool home) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const char* field = home ? found->pw_dir : found->pw_name;
    return field ? field : "";
}

// The source folder a CMake build tree was configured from, read from its CMakeCache.txt.
std::string SourceFolderOfBuildTree(const std::string& buildRoot) {
    std::ifstream cache(buildRoot + "/CMakeCache.txt");
    std::string line;
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(cache, line))
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return {};
}

} // namespace

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    // readlink adds no terminator, so the text is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return ".";
    return ParentOf(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return PasswordEntryField(true);
}

std::string UserDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/VkPNP";
    const std::string home = HomeFolder();
    // Without this test an unknown home would give a path at the file system root.
    if (home.empty())
        return {};
    return home + "/.local/share/VkPNP";
}

std::string ShippedDataFolder() {
    {
        std::lock_guard guard(shippedMutex);
        if (!shippedOverride.empty())
            return shippedOverride;
    }
    const std::string program = ProgramFolder();
    if (const std::string installed = ParentOf(program) + "/share/VkPNP/data"; IsFolder(installed))
        return installed;
    // Running from a build tree: walk up to its root and take data/ of the source tree.
    for (std::string folder = program; !folder.empty() && folder != "/"; folder = ParentOf(folder)) {
        struct stat st {};
        if (stat((folder + "/CMakeCache.txt").c_str(), &st) != 0)
            continue;
        const std::string source = SourceFolderOfBuildTree(folder);
        if (!source.empty() && IsFolder(source + "/data"))
            return source + "/data";
        // The nearest CMakeCache.txt decides; folders above it are not searched even when its
        // source tree has no data folder.
        break;
    }
    return {};
}

void SetShippedDataFolderForTest(const std::string& folder) {
    std::lock_guard guard(shippedMutex);
    shippedOverride = folder;
}

bool IsAdministrator() {
    return geteuid() == 0;
}

std::string UserName() {
    if (std::string name = PasswordEntryField(false); !name.empty())
        return name;
    if (const char* user = std::getenv("USER"); user)
        return user;
    return {};
}

} // namespace platform
