/*
 * Opens, reads, writes, lists, copies and deletes files through POSIX calls for path texts that
 * may be in Windows style. Paths are first converted by SystemPath, and look-ups of existing items
 * mostly go through ExistingPath, which falls back to a search ignoring case. Existence tests,
 * find handles and file lists share FindMatches, which collects its results before returning them.
 * FileOpen makes one attempt through OpenOnce and then retries while another holder has the file;
 * its handles are descriptors with flock locks, which bind only programs that use flock as well.
 * The stamp naming the temporary folder is the shared state, guarded by stampMutex.
 */
#include "base/Files.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t FileOpenRetryTicks = 2450; // 4.9 s

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A separator of a path text at index i: '/', '\\', or the colon of a drive letter ("C:").
bool IsPathSeparatorAt(std::string_view path, std::size_t i) {
    if (IsSeparator(path[i]))
        return true;
    // Only a colon at index 1 after a letter counts: "C:part.nc" splits after the colon, while the
    // colon in "ab:c" belongs to the name.
    return i == 1 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Index of the last separator, or npos.
std::size_t LastSeparator(std::string_view path) {
    // The test comes before the decrement, so index 0 is still examined and an empty path ends at
    // once despite the unsigned index.
    for (std::size_t i = path.size(); i-- > 0;)
        if (IsPathSeparatorAt(path, i))
            return i;
    return std::string_view::npos;
}

// Gives 3 for "/a/b.txt", 0 for a bare name, and the path's length when it ends in a separator,
// which makes the name empty.
std::size_t NameStart(std::string_view path) {
    const std::size_t sep = LastSeparator(path);
    return sep == std::string_view::npos ? 0 : sep + 1;
}

// The path as the system takes it: no file:// prefix, '\\' turned into '/'.
std::string SystemPath(std::string_view path) {
    std::string p(StripFileUrl(path));
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// The system path of something that exists, found without regard to ASCII case in every part of
// the path when the exact spelling is missing (paths kept by Windows projects, files users
// supply); the plain system path when nothing matches.
std::string ExistingPath(std::string_view path) {
    const std::string p = SystemPath(path);
    struct stat st {};
    // lstat does not follow a link, so a link whose target is missing still counts as existing
    // under its exact spelling.
    if (p.empty() || lstat(p.c_str(), &st) == 0)
        return p;
    // Rebuilds the path part by part from the root, or from the current folder for a relative
    // path. With "/data/TOP.GBR" on disk, "/Data/top.gbr" becomes "/data" and then
    // "/data/TOP.GBR".
    std::string current = p.front() == '/' ? "/" : "";
    for (std::size_t start = 0; start < p.size();) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        const std::string_view part = std::string_view(p).substr(start, end - start);
        start = end + 1;
        // Doubled or trailing slashes give empty parts, which name nothing.
        if (part.empty())
            continue;
        std::string next = FindFileNoCase(current, part);
        // One part without a match returns the whole path as requested, never a half-corrected
        // one.
        if (next.empty())
            return p;
        current = std::move(next);
    }
    return current;
}

bool DeadlinePassed(uint32_t deadline) {
    // Zero means no deadline. The signed difference survives a wrap of the counter: with deadline
    // 0xFFFFFFF0 and now 0x10 it is 0x20, so the deadline has passed.
    return deadline != 0 && static_cast<int32_t>(GetTicks2ms() - deadline) > 0;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// Describes the entry itself, not a link's target: a link to a folder has isLink set and isFolder
// clear, which keeps DeleteSubfoldersMatching from descending into it. readOnly reflects the
// owner's write bit alone. On failure data is left as it was.
bool FillFindData(const std::string& path, std::string_view name, FindData& data) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    data = FindData{};
    data.name = name;
    data.isLink = S_ISLNK(st.st_mode);
    data.isFolder = S_ISDIR(st.st_mode);
    data.readOnly = (st.st_mode & S_IWUSR) == 0;
    data.size = static_cast<int64_t>(st.st_size);
    data.writeTime = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool IsFolderNoFollow(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWebOrNetworkPath(std::string_view path) {
    return FindTextNoCase(path.substr(0, 7), "http://") == 0 || path.substr(0, 2) == "//" ||
           path.substr(0, 2) == "\\\\";
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Wildcard match as folder masks do it: '*' any run, '?' any one character, ASCII case ignored,
// every other character (brackets and backslashes included) stands for itself.
bool MaskMatches(std::string_view mask, std::string_view name) {
    // starM remembers the last '*' and starN where its run ends. For mask "*ab" and name "aab",
    // the star first takes nothing, 'b' fails on the second 'a', the run grows to one character,
    // and "ab" then fits the rest.
    std::size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        // '*' is excluded from the literal comparison so that a star in the name cannot use up a
        // star of the mask as an ordinary character.
        if (m < mask.size() &&
            (mask[m] == '?' || (mask[m] != '*' && FoldAscii(mask[m]) == FoldAscii(name[n])))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            // Lets the last star swallow one more character and retries the mask after it. Earlier
            // stars need no retry, since a later star can absorb whatever they would have taken.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty run; any other remaining mask character means the name
    // was too short.
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// Entries of a system folder matching a mask (ASCII case ignored; "*.*" matches every name),
// sorted by name, without "." and "..".
std::vector<FindData> ListFolder(const std::string& folder, std::string_view mask) {
    std::vector<FindData> entries;
    // A folder that cannot be opened gives the same empty list as one without matches.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return entries;
    // Taken literally, "*.*" would require a dot and miss names such as "README".
    const std::string_view pattern = mask == "*.*" ? std::string_view("*") : mask;
    while (const dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!MaskMatches(pattern, name))
            continue;
        FindData data;
        // An entry that disappears between readdir and lstat is left out.
        if (FillFindData(JoinPath(folder, name), name, data))
            entries.push_back(std::move(data));
    }
    closedir(dir);
    // readdir promises no order; sorting makes the results repeatable. The comparison is by bytes,
    // so upper-case ASCII names come before lower-case ones.
    std::sort(entries.begin(), entries.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });
    return entries;
}

// Splits a system path into folder and name mask.
void SplitMask(const std::string& path, std::string& folder, std::string& mask) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        mask = path;
    } else {
        // For "/x*" the folder must stay "/"; an empty folder would make ListFolder read the
        // current one.
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        mask = path.substr(slash + 1);
    }
}

std::vector<FindData> FindMatches(std::string_view path) {
    if (IsWebOrNetworkPath(path))
        return {};
    const std::string p = SystemPath(path);
    // Checked again because the conversion can uncover a network path: "/\host\x" passes the first
    // test but becomes "//host/x".
    if (p.empty() || IsWebOrNetworkPath(p))
        return {};
    std::string folder, mask;
    SplitMask(p, folder, mask);
    // Wildcards work in the last part only, and the folder before it is used as spelled; the
    // search ignoring case applies to paths without wildcards.
    if (HasWildcards(mask))
        return ListFolder(folder, mask);
    const std::string found = ExistingPath(p);
    FindData data;
    // A path ending in '/' has no last name, so the entry is reported under the whole path.
    if (!FillFindData(found, mask.empty() ? found : ExtractNameFromPath(found), data))
        return {};
    return {std::move(data)};
}

// Opens an existing file with the access and sharing of the mode. held is set when another
// holds a conflicting lock (worth retrying).
int OpenExisting(const std::string& path, int mode, bool& held) {
    held = false;
    int flags = 0;
    switch (mode & 0xF) {
    case FileModeRead:
        flags = O_RDONLY;
        break;
    case FileModeWrite:
        flags = O_WRONLY;
        break;
    case FileModeReadWrite:
        flags = O_RDWR;
        break;
    default:
        return -1;
    }
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        held = errno == ETXTBSY || errno == EBUSY;
        return -1;
    }
    struct stat st {};
    // A folder can be opened for reading without an error, so it is turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    const int lock = (mode & FileModeExclusive) ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflict fail at once, leaving the waiting to FileOpen. flock belongs to
    // each separate opening, so two openings within this process can conflict as well.
    if (flock(fd, lock | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
        close(fd);
        return -1;
    }
    if ((mode & FileModeSequential) && !(mode & FileModeExclusive) && (mode & 0xF) == FileModeRead)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Creates or truncates the file for reading and writing with no sharing.
int CreateTruncated(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Lock before truncating, so a file that another holds keeps its content.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Deletes what the open folder holds, walking by descriptors so that no path is looked up
// twice: a folder swapped for a link meanwhile is not followed. The number of files.
int DeleteFolderContents(int folderFd, int depth, uint32_t deadline) {
    // All names are collected before the first removal, because changing a folder while readdir
    // walks it may skip entries.
    std::vector<std::string> names;
    // closedir also closes the descriptor given to fdopendir, so a duplicate is used and folderFd
    // stays valid for the calls below.
    if (const int listFd = dup(folderFd); listFd >= 0) {
        DIR* dir = fdopendir(listFd);
        if (!dir) {
            close(listFd);
            return 0;
        }
        while (const dirent* e = readdir(dir))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(dir);
    }
    int count = 0;
    for (const std::string& name : names) {
        if (DeadlinePassed(deadline))
            break;
        struct stat st {};
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after fstatat,
            // so nothing behind the link is touched.
            const int sub = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                count += DeleteFolderContents(sub, depth + 1, deadline);
                close(sub);
            }
            // Succeeds only on an empty folder; one that still has entries, for instance after the
            // deadline passed, stays.
            unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
        } else {
            if (unlinkat(folderFd, name.c_str(), 0) != 0)
                LogPrintf("Can't delete '%s'\r\n", name.c_str());
            ++count;
        }
    }
    return count;
}

// Creates the file (create bit) or opens it once. settled is true when the result stands: a
// handle, a failed create or an invalid mode; otherwise the caller may create or retry.
FileHandle OpenOnce(std::string_view path, int mode, bool& settled, bool& held) {
    settled = true;
    held = false;
    const std::string shown(path);
    if (mode & FileModeCreate) {
        // Creating keeps the caller's spelling: an existing file whose name differs only in case
        // is not looked for. The create bit is handled before the access bits, which are not
        // checked in this branch.
        const int fd = CreateTruncated(SystemPath(path));
        if (fd < 0)
            LogPrintf("Can't create file '%s'\r\n", shown.c_str());
        return fd;
    }
    const int nibble = mode & 0xF;
    if (nibble != FileModeRead && nibble != FileModeWrite && nibble != FileModeReadWrite) {
        // Such a mode can never succeed, so it is not retried.
        LogPrintf("Invalid attibutes '%s'\r\n", shown.c_str());
        return InvalidFileHandle;
    }
    const int fd = OpenExisting(ExistingPath(path), mode, held);
    settled = fd >= 0;
    return fd;
}

std::mutex stampMutex;
uint32_t tempFolderStamp = 0;

} // namespace

// ---- opening and handles -----------------------------------------------------------------------

FileHandle FileOpen(std::string_view path, int mode) {
    // Taken before the first attempt, so the time that attempt needs counts towards the retry
    // limit.
    const uint32_t t0 = GetTicks2ms();
    bool settled = false;
    bool held = false;
    int fd = OpenOnce(path, mode, settled, held);
    if (settled)
        return fd;
    const std::string shown(path);
    const std::string p = ExistingPath(path);
    const int nibble = mode & 0xF;
    const uint32_t deadline = t0 + FileOpenRetryTicks;
    // The mask yields 0 to 47, so the pause lies between 300 and 347 ms and varies with the clock.
    const uint32_t pauseMs = (deadline & 0x2F) + 300;
    if (!FileExists(p)) {
        // A missing file is created for a mode with a write bit, even though the create bit was
        // not given.
        if (nibble & (FileModeWrite | FileModeReadWrite)) {
            fd = CreateTruncated(p);
            if (fd < 0)
                LogPrintf("Can't create file '%s'\r\n", shown.c_str());
            return fd;
        }
        LogPrintf("File not found: '%s'\r\n", shown.c_str());
        return InvalidFileHandle;
    }
    // Only a file that another holds is worth waiting for; no permission stays no permission.
    for (;;) {
        // The open comes before the deadline test, so at least one further attempt is made however
        // long the first one took.
        fd = OpenExisting(p, mode, held);
        if (fd >= 0)
            return fd;
        if (!held || static_cast<int32_t>(GetTicks2ms() - deadline) > 0) {
            LogPrintf("Can't open file '%s'\r\n", shown.c_str());
            return InvalidFileHandle;
        }
        platform::SleepMs(pauseMs);
    }
}

// Makes a single attempt: unlike FileOpen it neither waits for a locked file nor creates a missing
// one unless the create bit is set.
FileHandle FileOpenWide(std::u16string_view path, int mode) {
    bool settled = false;
    bool held = false;
    return OpenOnce(WideToNarrow(path), mode, settled, held);
}

// Loops because read may deliver less than asked. A result below count means the end of the file
// was reached; a read error gives 0 even if some bytes had already arrived, and an invalid handle
// gives -1.
int32_t FileRead(FileHandle handle, void* buffer, int32_t count) {
    if (handle < 0)
        return -1;
    if (count <= 0)
        return 0;
    int32_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = read(handle, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (n == 0)
            break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

// Continues after partial writes and interrupted calls, so the result is either the full count or
// -1. After -1 part of the data may already be in the file.
int32_t FileWrite(FileHandle handle, const void* buffer, int32_t count) {
    if (handle < 0 || count < 0)
        return -1;
    int32_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = write(handle, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

bool FileWriteAll(FileHandle handle, const void* buffer, int64_t count) {
    const auto* data = static_cast<const char*>(buffer);
    for (int64_t done = 0; done < count;) {
        // FileWrite counts in int32, so larger data goes out in pieces of 1 GiB: 2.5 GiB takes
        // three calls.
        const auto piece = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
        if (FileWrite(handle, data + done, piece) != piece)
            return false;
        done += piece;
    }
    return true;
}

int32_t FileSeek(FileHandle handle, int32_t distance, int method) {
    if (handle < 0)
        return -1;
    const int whence = method == FileSeekCurrent ? SEEK_CUR : method == FileSeekEnd ? SEEK_END : SEEK_SET;
    const off_t at = lseek(handle, distance, whence);
    if (at < 0)
        return -1;
    // Only the low 32 bits of the position are returned, so the result is a plain offset only
    // below 2 GiB.
    return static_cast<int32_t>(static_cast<uint32_t>(at & 0xFFFFFFFF));
}

int SetFileLength(FileHandle handle, int64_t length) {
    if (handle < 0)
        return 0;
    // The seek rejects a negative length and leaves the file position at the new end.
    if (lseek(handle, length, SEEK_SET) < 0)
        return 1;
    return ftruncate(handle, length) == 0 ? 0 : 1;
}

int FileClose(FileHandle handle) {
    if (handle < 0)
        return 0;
    return close(handle) == 0 ? 0 : -1;
}

// ---- whole files -------------------------------------------------------------------------------

bool LoadFileToMemory(std::string_view path, char** block, int32_t* length) {
    // Outputs are cleared first, so each failure below leaves a null block and length 0.
    if (block)
        *block = nullptr;
    if (length)
        *length = 0;
    if (!block)
        return false;
    const FileHandle fd = FileOpen(path, FileModeSequential | FileModeRead);
    if (fd < 0)
        return false;
    struct stat st {};
    // The upper bound leaves room for the closing NUL: the largest size accepted is 0x7FFFFFFE,
    // and one more still fits an int32.
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size < 0x7FFFFFFF;
    char* data = nullptr;
    if (ok) {
        const auto size = static_cast<int32_t>(st.st_size);
        data = static_cast<char*>(MemAlloc(static_cast<uint32_t>(size) + 1));
        // A file that became shorter after fstat gives a short read and counts as a failure.
        ok = data && FileRead(fd, data, size) == size;
        if (ok) {
            data[size] = '\0';
            if (length)
                *length = size;
        }
    }
    FileClose(fd);
    if (!ok) {
        MemFreeAndNull(&data);
        return false;
    }
    *block = data;
    return true;
}

// Returns 0 on success, 1 when the file could not be opened and 2 when writing or closing failed;
// in the last case the old content is already gone.
int WriteFileBytesEx(std::string_view path, const void* bytes, int64_t count) {
    const FileHandle fd = FileOpen(path, FileModeCreate | FileModeWrite);
    if (fd < 0)
        return 1;
    bool ok = FileWriteAll(fd, bytes, count);
    // Some file systems report a failed write only on close, so its result counts too.
    if (FileClose(fd) != 0)
        ok = false;
    return ok ? 0 : 2;
}

bool WriteFileBytes(std::string_view path, const void* bytes, int64_t count) {
    return WriteFileBytesEx(path, bytes, count) == 0;
}

int64_t GetFileSizeByName(std::string_view path) {
    struct stat st {};
    // stat follows links, so this is the target's size, whereas FillFindData gives the size of the
    // link itself.
    if (stat(ExistingPath(path).c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool GetFileTimeAndSize(std::string_view path, int64_t* writeTime, int64_t* size) {
    struct stat st {};
    if (path.empty() || stat(ExistingPath(path).c_str(), &st) != 0)
        return false;
    if (writeTime)
        *writeTime = static_cast<int64_t>(st.st_mtime);
    if (size)
        *size = static_cast<int64_t>(st.st_size);
    return true;
}

// ---- existence and enumeration -----------------------------------------------------------------

bool FileExists(std::string_view path) {
    if (path.empty())
        return false;
    // Folders count as well, and so does a mask with at least one match; web and network paths
    // always give false.
    return !FindMatches(path).empty();
}

bool FolderExists(std::string_view path) {
    std::string p = ExistingPath(path);
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st {};
    // Following links here means that a link to a folder is accepted as a folder.
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A snapshot of the matches together with the index of the entry to hand out next; files created
// or deleted later do not change it.
struct FindState {
    std::vector<FindData> entries;
    std::size_t next = 0;
};

void FindStateDeleter::operator()(FindState* state) const {
    delete state;
}

FindHandle FindFirstFileSafe(std::string_view mask, FindData& data) {
    std::vector<FindData> entries = FindMatches(mask);
    if (entries.empty())
        return nullptr;
    // Starts at 1 because the first entry is handed out right here.
    FindHandle handle(new FindState{std::move(entries), 1});
    data = handle->entries.front();
    return handle;
}

bool FindNextFileSafe(const FindHandle& handle, FindData& data) {
    if (!handle || handle->next >= handle->entries.size())
        return false;
    data = handle->entries[handle->next++];
    return true;
}

void FindCloseSafe(FindHandle& handle) {
    handle.reset();
}

bool GetFileFindData(std::string_view path, FindData& data) {
    data = FindData{};
    FindHandle handle = FindFirstFileSafe(path, data);
    return handle != nullptr;
}

int ListFiles(std::string_view mask, char** paths, char** names) {
    const std::string folder = SystemPath(ExtractFolderFromPath(mask));
    // A mask needs a folder part: "*.gbr" alone, or a mask directly under the root, returns 0.
    if (folder.empty())
        return 0;
    int count = 0;
    for (const FindData& entry : FindMatches(mask)) {
        // Links to folders are not flagged as folders, so they are listed and counted as files.
        if (entry.isFolder)
            continue;
        if (paths)
            GrowBufferAppendText(paths, (JoinPath(folder, entry.name) + "\r\n").c_str());
        if (names)
            GrowBufferAppendText(names, (entry.name + "\r\n").c_str());
        ++count;
    }
    return count;
}

std::string FindFileNoCase(std::string_view folder, std::string_view name) {
    const std::string dir = SystemPath(folder);
    const std::string exact = JoinPath(dir, name);
    struct stat st {};
    // The exact spelling wins when names differing only in case exist side by side; otherwise the
    // first match in readdir order is taken. The folder itself must be spelled correctly, which is
    // why ExistingPath calls this once per part.
    if (lstat(exact.c_str(), &st) == 0)
        return exact;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (const dirent* e = readdir(d)) {
        if (StrEqualNoCase(e->d_name, name)) {
            found = JoinPath(dir, e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

// ---- folders, copy, rename, delete -------------------------------------------------------------

bool CreateFolder(std::string_view path) {
    std::string p = SystemPath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return false;
    if (FolderExists(p))
        return true;
    // A failed mkdir is accepted when the folder exists by now, for instance because another
    // program has just created it. Parent folders are not created.
    if (mkdir(p.c_str(), 0777) != 0 && !FolderExists(p)) {
        LogPrintf("Error creating folder '%s'\r\n", std::string(path).c_str());
        return false;
    }
    return FolderExists(p);
}

bool RemoveFolder(std::string_view path) {
    return rmdir(SystemPath(path).c_str()) == 0;
}

bool RenameFileLogged(std::string_view oldPath, std::string_view newPath) {
    // rename replaces an existing target file and fails when the two paths lie on different file
    // systems.
    if (std::rename(SystemPath(oldPath).c_str(), SystemPath(newPath).c_str()) == 0)
        return true;
    LogPrintf("Error Rename %s to %s\r\n", std::string(oldPath).c_str(), std::string(newPath).c_str());
    return false;
}

bool DeleteFileForced(std::string_view path) {
    if (path.empty())
        return false;
    const std::string p = SystemPath(path);
    struct stat st {};
    // A path that lstat cannot find counts as deleted, so the call can be repeated.
    if (lstat(p.c_str(), &st) != 0 || unlink(p.c_str()) == 0)
        return true;
    // A second attempt is made only when the owner's write bit is missing, the one condition the
    // chmod below changes.
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0)
        return false;
    chmod(p.c_str(), st.st_mode | S_IWUSR);
    if (unlink(p.c_str()) == 0)
        return true;
    LogPrintf("Can't delete '%s'\r\n", std::string(path).c_str());
    return false;
}

bool CopyFileLogged(std::string_view source, std::string_view target, bool failIfExists) {
    const std::string from = ExistingPath(source);
    const std::string to = SystemPath(target);
    // Paths that differ only in case count as the same file and nothing is copied; where they do
    // name one file, opening the target with O_TRUNC would empty the source.
    if (StrEqualNoCase(from, to))
        return true;
    bool ok = false;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
        const int out = open(to.c_str(), flags, st.st_mode & 0777);
        if (out >= 0) {
            ok = true;
            std::vector<char> chunk(1 << 16);
            for (;;) {
                const ssize_t n = read(in, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                if (FileWrite(out, chunk.data(), static_cast<int32_t>(n)) != n) {
                    ok = false;
                    break;
                }
            }
            if (ok) {
                // Mode and times are set after the data: open applies the umask and leaves an
                // existing file's mode alone, and each write would move the modification time
                // again.
                fchmod(out, st.st_mode & 07777);
                const timespec times[2] = {st.st_atim, st.st_mtim};
                futimens(out, times);
            }
            if (close(out) != 0)
                ok = false;
            // Removes an incomplete copy. This is reached only if the target was opened here, so a
            // file that made O_EXCL fail is kept.
            if (!ok)
                unlink(to.c_str());
        }
    }
    if (in >= 0)
        close(in);
    LogPrintf("Copying '%s' to '%s' ... %s\r\n", std::string(source).c_str(), std::string(target).c_str(),
              ok ? "OK" : "FAIL");
    return ok;
}

void NewTempFolderStamp() {
    std::lock_guard guard(stampMutex);
    tempFolderStamp = MakeUniqueNumber();
}

bool CopyToUniqueWorkFolder(std::string& path) {
    std::string work;
    if (!GetWorkFolderPath(work))
        return false;
    const std::string name = ExtractNameFromPath(path).substr(0, 387);
    if (name.empty())
        return false;
    std::string target;
    {
        std::lock_guard guard(stampMutex);
        // Zero means that no stamp has been chosen yet. Later copies reuse the same folder until a
        // name collides: stamp 0x1A2B gives "~1A2B".
        if (tempFolderStamp == 0)
            tempFolderStamp = MakeUniqueNumber();
        for (int attempt = 0;; ++attempt) {
            const std::string folder = JoinPath(work, FormatText("~%X", tempFolderStamp));
            // EEXIST is normal, because the folder usually remains from an earlier copy with the
            // same stamp.
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                LogPrintf("Error creating folder '%s'\r\n", folder.c_str());
            target = JoinPath(folder, name);
            struct stat st {};
            // Accepts only a real folder, not a link to one, in which the name is still free;
            // otherwise a new stamp is tried, and the call gives up after 1001 rounds.
            if (IsFolderNoFollow(folder) && lstat(target.c_str(), &st) != 0)
                break;
            if (attempt >= 1000)
                return false;
            tempFolderStamp = MakeUniqueNumber();
        }
    }
    // The lock is released by now, so failIfExists is what stops the copy from overwriting a file
    // that appeared since the check. The caller's path changes only after success.
    if (!StrEqualNoCase(SystemPath(path), target) && !CopyFileLogged(path, target, true))
        return false;
    path = target;
    return true;
}

int DeleteFolderTree(std::string_view folder, int depth, uint32_t deadline) {
    if (DeadlinePassed(deadline))
        return 0;
    const std::string root = SystemPath(folder);
    struct stat st {};
    if (lstat(root.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode)) {
        // A link (or file) given as the folder: remove it, never what it points to.
        unlink(root.c_str());
        return 0;
    }
    // O_NOFOLLOW covers the time since lstat: if the folder has become a link, the open fails and
    // nothing is deleted.
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int count = DeleteFolderContents(fd, depth, deadline);
    close(fd);
    rmdir(root.c_str());
    return count;
}

int DeleteSubfoldersMatching(std::string_view folder, std::string_view mask, int depth, uint32_t deadline) {
    const std::string root = SystemPath(folder);
    int count = 0;
    for (const FindData& entry : ListFolder(root, mask)) {
        if (DeadlinePassed(deadline))
            break;
        const std::string child = JoinPath(root, entry.name);
        // Matching folders are deleted with their contents and matching links are unlinked without
        // following them; ordinary files that match stay.
        if (entry.isFolder)
            count += DeleteFolderTree(child, depth, deadline);
        else if (entry.isLink)
            unlink(child.c_str());
    }
    return count;
}

// ---- path texts --------------------------------------------------------------------------------

std::string_view StripFileUrl(std::string_view path) {
    if (path.size() >= 7 && FindTextNoCase(path.substr(0, 7), "file://") == 0)
        path.remove_prefix(7);
    return path;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (name.empty())
        return path;
    if (!path.empty() && !IsSeparator(path.back()))
        path += '/';
    // Leading separators go only when there is a folder: "a" and "/b" give "a/b", while an empty
    // folder leaves "/b" absolute.
    while (!name.empty() && IsSeparator(name.front()) && !path.empty())
        name.remove_prefix(1);
    path += name;
    return path;
}

void CollapseDoubleBackslashes(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Requiring two characters of output keeps a leading pair, so a network path retains its
        // "\\" start while later runs shrink to their first separator.
        if (IsSeparator(c) && out.size() >= 2 && IsSeparator(out.back()))
            continue;
        out += c;
    }
    text = std::move(out);
}

std::string ExtractFolderFromPath(std::string_view path) {
    std::string p(StripFileUrl(path));
    CollapseDoubleBackslashes(p);
    const std::size_t sep = LastSeparator(p);
    // An item directly under the root, such as "/x", yields an empty folder, the same as a bare
    // name.
    if (sep == std::string::npos || sep == 0)
        return {};
    p.resize(sep);
    return p;
}

std::string ExtractNameFromPath(std::string_view path) {
    path = StripFileUrl(path);
    return std::string(path.substr(NameStart(path)));
}

std::string ExtractBaseNameFromPath(std::string_view path) {
    path = StripFileUrl(path);
    std::string_view name = path.substr(NameStart(path));
    // A name starting with a dot has an empty base name; otherwise only the last extension is cut,
    // so "a.b.c" gives "a.b".
    if (!name.empty() && name.front() == '.')
        return {};
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

std::string ExtractExtension(std::string_view path, std::size_t* dotPosition) {
    const std::size_t start = NameStart(path);
    const std::size_t dot = path.find_last_of('.');
    // A dot before the name belongs to a folder: "/v1.2/part" has no extension, and dotPosition
    // becomes the path's length, the place to append one.
    if (dot == std::string_view::npos || dot < start) {
        if (dotPosition)
            *dotPosition = path.size();
        return {};
    }
    if (dotPosition)
        *dotPosition = dot;
    return std::string(path.substr(dot, 127));
}

std::string ExtractUpperExtFromPath(std::string_view path, std::size_t* dotPosition) {
    std::string ext = ExtractExtension(path, dotPosition);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

bool ReplacePathExtension(std::string& path, std::string_view newExtension) {
    const std::size_t start = NameStart(path);
    const std::size_t dot = path.find_last_of('.');
    // A leading dot is not taken as the start of an extension, so ".cfg" with "bak" becomes
    // ".cfg.bak", while "a.txt" becomes "a.bak". An empty new extension just removes the old one.
    if (dot != std::string::npos && dot > start)
        path.resize(dot);
    if (!newExtension.empty() && newExtension.front() != '.')
        path += '.';
    path += newExtension;
    return true;
}
