/*
 * Finds the program, data and work folders and the path of the main settings file, and reads and
 * writes INI values as text, integers or doubles. The results of the folder search are kept in
 * strings guarded by pathMutex, where an empty string means not resolved yet, so a failed attempt
 * is repeated on the next call. Calls for the "Settings" section go to the main INI functions,
 * which add the path from GetMainIniPath and call the functions for any INI file. Numbers pass
 * through the Format and Parse functions as text. pathMutex is not recursive, so code that holds
 * it must use the helpers that do not lock.
 */
#include "base/Settings.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "base/WorkPaths.h"
#include "platform/Folders.h"
#include "platform/Ini.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The presence of this file in the data folder also tells MigrateSettingsForUac that the first
// start is over.
constexpr const char* MainIniName = "VkPNP.INI";
// The data folder is always the per-user one (the mode the shared settings file records as
// "UAC"/"UAC" = 1), so the mode is no state of its own.
constexpr int PerUserDataMode = 1;

// Resolved once per process (until a test resets them).
std::mutex pathMutex;
// The first check replaces -1 with 0 or 1, and that answer is kept.
int installedUnderSystem = -1; // -1 unknown
std::string programFolder;
std::string dataFolder;
std::string workFolder;
std::string mainIniPath;

// The caller holds pathMutex. The reference points at the shared string, so it must not be used
// after the lock is released.
const std::string& ProgramFolder() {
    if (programFolder.empty())
        programFolder = platform::ProgramFolder();
    return programFolder;
}

// The text is cut to the length of the prefix before the search, so a match can only mean that
// both are equal: "/USR/bin" is cut to "/USR/" and matches "/usr/".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && FindTextNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// Creates the folder and its missing parents; the last level gets the given mode.
bool CreateFolderWithParents(const std::string& path, mode_t mode) {
    if (path.empty())
        return false;
    if (FolderExists(path))
        return true;
    // Climbs until it meets a folder that exists, then creates the levels on the way back. For
    // "/home/u/.local/share" with only "/home/u" present, ".local" is made first, with 0700, and
    // "share" gets the requested mode. A slash at position 0 means the parent is the root, which
    // needs no creation.
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolderWithParents(path.substr(0, slash), 0700))
        return false;
    // EEXIST is no failure, because another process may have created the folder since the check
    // above. As a plain file of that name gives the same error, the final FolderExists decides.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        LogPrintf("Error creating folder '%s'\r\n", path.c_str());
        return false;
    }
    return FolderExists(path);
}

// Data folder resolved on first use; caller holds pathMutex.
const std::string& DataFolderLocked() {
    if (dataFolder.empty()) {
        std::string folder;
        // Runs with pathMutex held, so SetupSharedDataFolder and all it calls must not lock it. On
        // failure dataFolder stays empty and the next call tries again.
        if (SetupSharedDataFolder(folder)) {
            dataFolder = folder;
            LogPrintf("Data path: \"%s\"\n", dataFolder.c_str());
        }
    }
    return dataFolder;
}

// Writes 13 pseudo-random probe bytes (none of them 0) next to the path and reads them back; the
// probe is deleted. A leftover probe (path ".WRTST") must go first. The bytes themselves go to a
// file of this probe's own (a unique part before ".WRTST"): instances started together probe
// their shared data folder at the same moment, and under one name each would take away or
// overwrite the other's probe and find the folder not writable.
bool ProbeWrite(const std::string& path) {
    constexpr std::string_view ending = ".WRTST";
    const std::string leftover = path + std::string(ending);
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link whose target is gone also counts as a
    // leftover.
    if (lstat(leftover.c_str(), &st) == 0 && !DeleteFileForced(leftover))
        return false;
    std::string probe = path + ".XXXXXX" + std::string(ending);
    // mkostemps replaces the six X in the buffer itself and creates the file, so probe then holds
    // the real name, such as "testtest.a1B2c3.WRTST". It needs the length of the ending (6) to
    // find the X before it.
    int fd = mkostemps(probe.data(), static_cast<int>(ending.size()), O_CLOEXEC);
    if (fd < 0)
        return false;
    std::random_device seed;
    std::minstd_rand random(seed());
    unsigned char bytes[13];
    // Setting the lowest bit makes each byte odd and so never 0: 0x40 becomes 0x41. The zeros that
    // back starts with can therefore never pass for data that was read.
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random() | 1);
    bool ok = write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write. Its result counts because some file systems report a write error only here.
    ok = (close(fd) == 0) && ok;
    if (ok) {
        unsigned char back[sizeof bytes] = {};
        // Opening the probe again by name also shows that the folder can be read. The size must be
        // exactly 13, so a truncated or extended file fails before its bytes are compared.
        fd = open(probe.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof bytes) &&
             read(fd, back, sizeof back) == static_cast<ssize_t>(sizeof back) &&
             std::equal(std::begin(bytes), std::end(bytes), std::begin(back));
        if (fd >= 0)
            close(fd);
    }
    // Reached after a failed write or comparison as well, so no probe is left behind on those
    // paths.
    DeleteFileForced(probe);
    return ok;
}

} // namespace

// ---- folders -----------------------------------------------------------------------------------

bool MigrateSettingsForUac() {
    std::string folder;
    if (!SetupSharedDataFolder(folder))
        return false;
    const std::string sharedIni = JoinPath(folder, MainIniName);
    // On later starts only the mode entry is written again; nothing is copied, and false tells the
    // caller so.
    if (FileExists(sharedIni)) {
        WriteIniInt(sharedIni, "UAC", "UAC", PerUserDataMode);
        return false;
    }
    LogPrintf("[Copy]\n");
    const std::string shipped = platform::ShippedDataFolder();
    if (!shipped.empty())
        for (const char* pattern : {"*.INI", "*.tbl", "*.mpf", "*.cpf", "*.gmc", "*.CGIC"})
            CopyFolderTree(shipped, pattern, folder, nullptr, false);
    // Written after the copy. Since the copy does not overwrite, an INI file created here first
    // would keep a shipped one of the same name out.
    WriteIniInt(sharedIni, "UAC", "UAC", PerUserDataMode);
    LogPrintf("[/Copy]\n");
    return true;
}

// The result is built as a new string while the lock is held, so no reference to the shared folder
// string leaves this function.
std::string GetProgramPath(std::string_view name) {
    std::lock_guard guard(pathMutex);
    return JoinPath(ProgramFolder(), name);
}

// The slash at the end of each prefix keeps "/usrlocal/x" from matching. It also means that "/usr"
// alone does not match, so a caller testing a folder has to append '/'.
bool IsPathUnderProgramFiles(std::string_view path) {
    return StartsWithNoCase(path, "/usr/") || StartsWithNoCase(path, "/opt/");
}

bool IsInstalledUnderProgramFiles() {
    std::lock_guard guard(pathMutex);
    if (installedUnderSystem < 0) {
        const std::string& folder = ProgramFolder();
        // The '/' lets a program folder that is itself "/opt" match. access is asked only when the
        // location test says no.
        installedUnderSystem = IsPathUnderProgramFiles(folder + "/") || access(folder.c_str(), W_OK) != 0;
    }
    return installedUnderSystem != 0;
}

// Takes pathMutex, so code that already holds it has to call DataFolderLocked instead.
std::string GetDataPath(std::string_view name) {
    std::lock_guard guard(pathMutex);
    const std::string& folder = DataFolderLocked();
    if (folder.empty())
        return {};
    return JoinPath(folder, name);
}

// Call this without holding pathMutex, because GetDataPath locks it. When neither the exact name
// nor a variant exists, the exact path is returned, so a caller can create the file there.
std::string GetSettingsFilePath(std::string_view fileName) {
    std::string path = GetDataPath(fileName);
    if (path.empty())
        return path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A file the user supplied may differ in letter case.
        if (std::string match = FindFileNoCase(GetDataPath(), fileName); !match.empty())
            path = match;
    }
    // stat is repeated because path may now name the match. Only the owner's write bit is added,
    // so mode 0444 becomes 0644, and anything but a regular file is left alone.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        chmod(path.c_str(), st.st_mode | S_IWUSR);
    // A string_view need not end in a zero byte, so its length is passed along.
    LogPrintf("\"%.*s\" path: \"%s\"\n", static_cast<int>(fileName.size()), fileName.data(), path.c_str());
    return path;
}

// The lock is dropped between the two blocks because GetSettingsFilePath locks it again and would
// otherwise deadlock. Two threads may thus resolve the path at the same time; the second emptiness
// check keeps the first result. An empty path is not stored, so a later call can still succeed.
std::string GetMainIniPath() {
    {
        std::lock_guard guard(pathMutex);
        if (!mainIniPath.empty())
            return mainIniPath;
    }
    const std::string path = GetSettingsFilePath(MainIniName);
    std::lock_guard guard(pathMutex);
    if (mainIniPath.empty() && !path.empty()) {
        mainIniPath = path;
        LogPrintf("MAIN INI path: \"%s\"\n", mainIniPath.c_str());
    }
    return mainIniPath;
}

bool GetWorkFolderPath(std::string& out, std::string_view name) {
    std::lock_guard guard(pathMutex);
    if (workFolder.empty())
        workFolder = DataFolderLocked();
    if (workFolder.empty())
        return false;
    out = JoinPath(workFolder, name);
    return true;
}

bool MakeWorkSubfolder(std::string& out, std::string_view name) {
    // When only CreateFolder fails, out already holds the new path although the result is false.
    return GetWorkFolderPath(out, name) && CreateFolder(out);
}

bool SetupSharedDataFolder(std::string& folder) {
    const std::string candidate = platform::UserDataFolder();
    // The order matters: the parents and the 0700 mode come from CreateFolderWithParents, while
    // IsFolderNotWritable would create a missing folder one level deep with 0777 less the umask.
    if (candidate.empty() || !CreateFolderWithParents(candidate, 0700) || IsFolderNotWritable(candidate))
        return false;
    folder = candidate;
    return true;
}

bool IsFolderNotWritable(std::string_view folder) {
    if (folder.empty())
        return true;
    const std::string path(folder);
    if (!FolderExists(path)) {
        // The result of mkdir is ignored, since the check that follows also accepts a folder that
        // another process has just made.
        mkdir(path.c_str(), 0777);
        if (!FolderExists(path))
            return true;
    }
    return IsPathNotWritable(JoinPath(path, "testtest"));
}

bool IsPathNotWritable(std::string_view path) {
    if (path.empty())
        return true;
    return !ProbeWrite(std::string(path));
}

void MapToFileNameChars(std::string& text) {
    for (char& c : text)
        c = ToFileNameChar(c);
}

bool IsElevated(bool* elevation) {
    if (elevation)
        *elevation = platform::IsAdministrator();
    return true;
}

bool IsRunningUnelevated() {
    return !platform::IsAdministrator();
}

bool GetElevationType(int* type) {
    if (type)
        *type = platform::IsAdministrator() ? 2 : 1;
    return true;
}

// ---- any INI file ------------------------------------------------------------------------------

bool ReadIniString(const std::string& file, std::string_view section, std::string_view key, std::string& out,
                   std::string_view defaultText) {
    // out is overwritten in every case. False means only that the value or default is empty, not
    // that the read failed.
    out = platform::IniGetString(file, section, key, defaultText);
    return !out.empty();
}

bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view text) {
    platform::IniWriteString(file, section, key, text);
    return true;
}

int ReadIniInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue) {
    // The default goes through the same parser as a stored value, so a missing key and a stored
    // default give the same number.
    return ParseIniInt(platform::IniGetString(file, section, key, FormatIniInt(defaultValue)));
}

bool WriteIniInt(const std::string& file, std::string_view section, std::string_view key, int value) {
    return WriteIniString(file, section, key, FormatIniInt(value));
}

double ReadIniDouble(const std::string& file, std::string_view section, std::string_view key,
                     double defaultValue) {
    // A default of 0.12345678 becomes "0.123457" on the way and is returned as 0.123457.
    return ParseIniDouble(platform::IniGetString(file, section, key, FormatIniDouble(defaultValue)));
}

bool WriteIniDouble(const std::string& file, std::string_view section, std::string_view key, double value) {
    return WriteIniString(file, section, key, FormatIniDouble(value));
}

// ---- main settings file ------------------------------------------------------------------------

bool ReadMainIniString(std::string_view section, std::string_view key, std::string& out,
                       std::string_view defaultText) {
    return ReadIniString(GetMainIniPath(), section, key, out, defaultText);
}

bool WriteMainIniString(std::string_view section, std::string_view key, std::string_view text) {
    return WriteIniString(GetMainIniPath(), section, key, text);
}

int ReadMainIniInt(std::string_view section, std::string_view key, int defaultValue) {
    return ReadIniInt(GetMainIniPath(), section, key, defaultValue);
}

bool WriteMainIniInt(std::string_view section, std::string_view key, int value) {
    return WriteIniInt(GetMainIniPath(), section, key, value);
}

double ReadMainIniDouble(std::string_view section, std::string_view key, double defaultValue) {
    return ReadIniDouble(GetMainIniPath(), section, key, defaultValue);
}

bool WriteMainIniDouble(std::string_view section, std::string_view key, double value) {
    return WriteIniDouble(GetMainIniPath(), section, key, value);
}

namespace {
constexpr std::size_t MainIniTextLimit = 2046;
}

bool ReadMainIniText(std::string_view section, std::string_view key, std::string& out,
                     std::string_view defaultText) {
    std::string value;
    ReadMainIniString(section, key, value, defaultText);
    // The limit is applied to the stored form, before decoding, just as WriteMainIniText cuts
    // before encoding.
    if (value.size() > MainIniTextLimit)
        value.resize(MainIniTextLimit);
    // The default is decoded too, so a code 30 in it also turns into a line break.
    DecodeLineBreaks(value);
    out = value;
    return !out.empty();
}

int WriteMainIniText(std::string_view section, std::string_view key, std::string_view text) {
    std::string value(text.substr(0, MainIniTextLimit));
    EncodeLineBreaks(value);
    WriteMainIniString(section, key, value);
    return 1;
}

// ---- section "Settings" ------------------------------------------------------------------------

bool ReadSettingsString(std::string_view key, std::string& out, std::string_view defaultText) {
    return ReadMainIniString("Settings", key, out, defaultText);
}

bool WriteSettingsString(std::string_view key, std::string_view text) {
    return WriteMainIniString("Settings", key, text);
}

int ReadSettingsInt(std::string_view key, int defaultValue) {
    return ReadMainIniInt("Settings", key, defaultValue);
}

bool WriteSettingsInt(std::string_view key, int value) {
    return WriteMainIniInt("Settings", key, value);
}

double ReadSettingsDouble(std::string_view key, double defaultValue) {
    return ReadMainIniDouble("Settings", key, defaultValue);
}

bool WriteSettingsDouble(std::string_view key, double value) {
    return WriteMainIniDouble("Settings", key, value);
}

// ---- number texts ------------------------------------------------------------------------------

std::string FormatIniInt(int value) {
    return std::to_string(value);
}

std::string FormatIniDouble(double value) {
    // to_chars does not follow the locale, unlike "%f" once Qt has set LC_NUMERIC.
    char text[400];
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // makes 317 characters, which fit into 400.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return "0.000000";
    return std::string(text, result.ptr);
}

int ParseIniInt(std::string_view text) {
    return platform::IniParseInt(text);
}

double ParseIniDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    // from_chars accepts a minus sign but no plus sign, so "+1.5" is read only because the plus is
    // skipped here.
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return value;
    // Text without a number ends here. Characters after a number are ignored, so "12.5mm" gives
    // 12.5.
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

void ResetSettingsPathsForTest() {
    // All results are dropped under one lock, because the work folder and the INI path are derived
    // from the data folder and would otherwise still point at the old one.
    std::lock_guard guard(pathMutex);
    installedUnderSystem = -1;
    programFolder.clear();
    dataFolder.clear();
    workFolder.clear();
    mainIniPath.clear();
}
