/*
 * Builds paths below the work folder, creates the folders they need, and copies or writes files.
 * Functions that return a path report failure as an empty string, so callers must test it before
 * use. Unique folders go through CreateFreshFolder, which accepts a name only if its own mkdir
 * made the folder; the "~Temp" and "history" folders are shared between calls. The time stamps all
 * start from LocalNow.
 */
#include "base/WorkPaths.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Atomic, so that threads asking within the same millisecond draw different numbers. Only the low
// 16 bits enter the name, starting with "1000" (4096 in hex).
std::atomic<int32_t> tempFolderCounter{4096};

// Attempts at a fresh name before giving up; a clash needs the same millisecond and counter.
constexpr int FreshFolderAttempts = 100;

// Creates work/<name from make()> as a new folder of this call; the path, or empty.
template <class MakeName> std::string CreateFreshFolder(MakeName make) {
    // mkdir tests and creates in one step, so two callers cannot both get the same folder. Only
    // EEXIST leads to another try, which is why make() has to give a new name at each call; other
    // errors are logged and end the search.
    std::string work;
    if (!GetWorkFolderPath(work))
        return {};
    for (int attempt = 0; attempt < FreshFolderAttempts; ++attempt) {
        const std::string folder = JoinPath(work, make());
        if (mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST) {
            LogPrintf("Error creating folder '%s'\r\n", folder.c_str());
            return {};
        }
    }
    return {};
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share localtime's static
    // buffer.
    localtime_r(&now, &local);
    return local;
}

} // namespace

std::string GetTempWorkPath(std::string_view fileName) {
    std::string folder;
    if (!MakeWorkSubfolder(folder, "~Temp"))
        return {};
    return JoinPath(folder, fileName);
}

std::string MakeUniqueWorkTempPath(std::string_view fileName) {
    const std::string folder = CreateFreshFolder([] {
        const uint32_t counter = static_cast<uint32_t>(tempFolderCounter.fetch_add(1)) & 0xFFFF;
        return FormatText("~%08X%04X", platform::SystemTickMs(), counter);
    });
    if (folder.empty())
        return {};
    return JoinPath(folder, fileName);
}

bool MakeUniqueTempCopyPath(std::string& path) {
    // The path is replaced only after success; on failure the caller keeps the old one.
    std::string made = MakeUniqueWorkTempPath(ExtractNameFromPath(path));
    if (made.empty())
        return false;
    path = std::move(made);
    return true;
}

bool MakeUniqueWorkFolder(std::string& out) {
    const std::string folder = CreateFreshFolder([] { return FormatText("~%X", MakeUniqueNumber()); });
    if (folder.empty())
        return false;
    out = folder;
    return true;
}

std::string MakeSessionTempPath(std::string_view name) {
    std::string folder;
    if (!MakeWorkSubfolder(folder, FormatText("~%08X", platform::SystemTickMs())))
        return {};
    const std::string path = JoinPath(folder, name);
    // Here the last part is created as a folder too, unlike in MakeUniqueWorkTempPath, where it is
    // only appended.
    if (!CreateFolder(path))
        return {};
    return path;
}

bool IsPathInDataFolder(std::string_view path) {
    std::string work;
    // An empty work folder text would be a prefix of every path, hence the extra test.
    if (!GetWorkFolderPath(work) || work.empty())
        return false;
    path = StripFileUrl(path);
    return path.size() >= work.size() && StrEqualNoCase(path.substr(0, work.size()), work);
}

std::string GetHistoryFilePath(std::string_view baseName) {
    std::string folder;
    if (!MakeWorkSubfolder(folder, "history"))
        return {};
    return JoinPath(folder, std::string(baseName) + ".PNJ");
}

std::string MakeHistoryFilePath(std::string_view name) {
    const std::string base = name.empty() ? std::string("VkPNP") : std::string(name);
    return GetHistoryFilePath(base + " " + FormatFileNameTimeStamp());
}

std::string FormatFileNameTimeStamp() {
    const std::tm t = LocalNow();
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 100 print as 01 and 2000.
    return FormatText("{%02i-%02i-%04i %02i.%02i.%02i}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                      t.tm_min, t.tm_sec);
}

std::string FormatTimeStamp(bool timeOnly) {
    const std::tm t = LocalNow();
    const std::string time = FormatText("%02i:%02i:%02i", t.tm_hour, t.tm_min, t.tm_sec);
    if (timeOnly)
        return "[" + time + "]";
    return "[" + time + " / " + FormatText("%02i-%02i-%04i", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900) + "]";
}

int CopyFolderTree(std::string_view source, std::string_view pattern, std::string_view target,
                   int* folderCounter, bool copyAll) {
    CreateFolder(target);
    if (folderCounter)
        ++*folderCounter;
    // The listing is finished and its handle closed before anything is copied, so files written
    // below do not join it and nested calls keep no outer search open.
    std::vector<FindData> entries;
    FindData data;
    FindHandle find = FindFirstFileSafe(JoinPath(source, pattern), data);
    if (!find)
        return 0;
    do
        entries.push_back(data);
    while (FindNextFileSafe(find, data));
    FindCloseSafe(find);

    int count = 0;
    for (const FindData& entry : entries) {
        const std::string from = JoinPath(source, entry.name);
        const std::string to = JoinPath(target, entry.name);
        if (entry.isFolder) {
            count += CopyFolderTree(from, pattern, to, folderCounter, copyAll);
            continue;
        }
        // Counted before the checks, so kept and failed files are included; a folder adds only the
        // files found in it.
        ++count;
        if (!copyAll && FileExists(to))
            continue;
        // With source and target the same folder, this keeps a file from being copied onto itself.
        if (StrEqualNoCase(from, to))
            continue;
        CopyFileLogged(from, to, true);
    }
    return count;
}

bool WriteBufferToFile(std::string_view path, const void* bytes, int64_t length) {
    const FileHandle fd = FileOpen(path, FileModeCreate | FileModeWrite);
    if (fd < 0)
        return false;
    bool ok = FileWriteAll(fd, bytes, length);
    // The calls stand left of && so that the flush and the close run even after a failed write;
    // with the operands swapped, a failure would leave the handle open.
    ok = fsync(fd) == 0 && ok;
    return FileClose(fd) == 0 && ok;
}

int64_t GetFindDataFileSize(const FindData* data) {
    return data ? data->size : 0;
}

int CreateUniqueTempFile(std::string_view prefix, std::string_view suffix, std::string& path) {
    const std::string folder = GetTempWorkPath({});
    if (folder.empty())
        return -1;
    std::string pattern = JoinPath(folder, std::string(prefix) + "XXXXXX" + std::string(suffix));
    // mkostemps overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer, and the suffix length to find them. O_CLOEXEC keeps the handle out of programs
    // started by exec. The caller has to close the returned handle.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return -1;
    path = name.data();
    return fd;
}
