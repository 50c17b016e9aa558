/*
 * Unpacks zip and tar or gzipped tar archives into a target folder by way of libarchive, which is
 * bound at run time. UnpackOdbArchive picks the routine that fits the file name and falls back to
 * the other; both routines take command-line style arguments, open the archive and hand it to
 * RunEntries. RunEntries walks the headers and passes the wanted entries to an Extractor, which
 * checks each one and writes it relative to an open handle of the target folder. Folder modes and
 * times wait until the walk has ended. The reason for a failure travels from the Extractor into
 * lastError, which belongs to the calling thread, so it must be read there before the next
 * extraction clears it.
 */
#include "import/odb/ArchiveExtract.h"

#include "base/LibraryFunctions.h"
#include "base/Memory.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace odb {

namespace {

// Both extract routines clear this on entry, so a caller that wants the reason of an earlier run
// has to copy it first, as UnpackOdbArchive does.
thread_local std::string lastError;

// libarchive with the libraries it brings (libxml2 among them) loads with the first archive, not
// with the program: an ODB++ job is the only user. decltype leaves the functions unreferenced.
struct LibArchive {
    // Each pointer takes its type from the libarchive function it stands for. A new function needs
    // both a field here and a name and field pair in Lib().
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_mtime) entry_mtime = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_perm) entry_perm = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_read_add_passphrase) read_add_passphrase = nullptr;
    decltype(&archive_read_data_block) read_data_block = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_next_header) read_next_header = nullptr;
    decltype(&archive_read_open_filename) read_open_filename = nullptr;
    decltype(&archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
};

// Loaded once for the process and never closed; null when it cannot be (logged once).
const LibArchive* Lib() {
    // A function-local static is initialised once even when several threads ask for it at the same
    // time, so callers need no lock.
    static const LibArchive library = LoadLibraryFunctions<LibArchive>(
        VK_LIBARCHIVE_SONAME, "Archives cannot be read", "lacks functions", [](void* handle, LibArchive& l) {
            // clang-format off
            return platform::TakeFunctions(handle,
                "archive_entry_filetype", l.entry_filetype,
                "archive_entry_hardlink", l.entry_hardlink,
                "archive_entry_mtime", l.entry_mtime,
                "archive_entry_pathname", l.entry_pathname,
                "archive_entry_perm", l.entry_perm,
                "archive_entry_size", l.entry_size,
                "archive_error_string", l.error_string,
                "archive_read_add_passphrase", l.read_add_passphrase,
                "archive_read_data_block", l.read_data_block,
                "archive_read_free", l.read_free,
                "archive_read_new", l.read_new,
                "archive_read_next_header", l.read_next_header,
                "archive_read_open_filename", l.read_open_filename,
                "archive_read_support_filter_gzip", l.read_support_filter_gzip,
                "archive_read_support_format_tar", l.read_support_format_tar,
                "archive_read_support_format_zip", l.read_support_format_zip);
            // clang-format on
        });
    // read_new stands for the whole table: the other pointers are called elsewhere without a null
    // check of their own.
    return library.read_new != nullptr ? &library : nullptr;
}

// Lib() cannot be null here, since a handle to free can only have come from its read_new, and
// unique_ptr does not call the deleter for a null handle.
struct ArchiveCloser {
    void operator()(archive* a) const { Lib()->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Sole owner of a file descriptor, closed on destruction; -1 means none. It can be moved but not
// copied, so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // The swap leaves the old descriptor in the right-hand object. When that is a temporary, it is
    // closed at the end of the statement, which is what lets OpenFolder step from parent to child
    // without a leak.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// The entry name as folder components below the target; false when it would leave the target.
bool SplitEntryName(std::string name, std::vector<std::string>& parts) {
    parts.clear();
    // Backslashes count as separators, so "..\x" is split and refused just like "../x".
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.empty() || name.front() == '/')
        return false;
    // Refuses drive names such as "C:/x" or "C:x".
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    size_t start = 0;
    // Empty and "." components are dropped while ".." refuses the whole name: "a//./b/" gives {a,
    // b}, and "a/../b" is refused although it would stay inside. The <= lets one empty last
    // component through, which is dropped as well.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// A folder entry whose mode and time are applied only after the walk. A mode such as 0555 set at
// once could stop later entries from being created in it.
struct PendingFolder {
    std::vector<std::string> parts;
    mode_t mode;
    time_t mtime;
};

// Carries the state of one run: the open target, the totals that are held against the limits, and
// the first error. A failed entry does not by itself end the run; RunEntries decides that.
class Extractor {
public:
    bool OpenTarget(const std::string& folder) {
        // The target itself may be made, with its parents.
        std::string path;
        // Makes each prefix in turn, for "/x/y" first "/x" and then "/x/y". The mkdir results are
        // ignored because a prefix may exist already; the open below decides whether the target
        // can be used.
        for (size_t i = 0; i <= folder.size(); ++i) {
            if (i == folder.size() || folder[i] == '/') {
                if (!path.empty())
                    ::mkdir(path.c_str(), 0755);
            }
            if (i < folder.size())
                path += folder[i];
        }
        root_ = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_.ok())
            return Fail("cannot open the target folder " + folder + ": " + std::strerror(errno));
        return true;
    }

    // Keeps the first reason only, while failed stays set for the rest of the run. Returns false
    // so that a caller can report and leave in one statement.
    bool Fail(std::string text) {
        if (error.empty())
            error = std::move(text);
        failed = true;
        return false;
    }

    // Opens (making when asked) the folder of the first count parts, never through a link.
    Fd OpenFolder(const std::vector<std::string>& parts, size_t count, bool make) {
        // Works on a duplicate because dir is closed at each step, and root_ must stay open for
        // later entries. With a count of 0 the duplicate itself is the result.
        Fd dir(::dup(root_.get()));
        for (size_t i = 0; i < count && dir.ok(); ++i) {
            if (make && ::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                return Fd();
            // Goes down one component at a time since O_NOFOLLOW guards only the last component of
            // a path; a single open of "a/b" would still follow a link at "a".
            dir = Fd(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return dir;
    }

    // Handles the entry whose header was just read. Count, name, type and declared size are
    // checked before anything is made on disk. True also covers entries that need no work; false
    // means Fail has recorded the refusal.
    bool Entry(archive* a, archive_entry* entry, bool junkPaths) {
        const char* rawName = Lib()->entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        if (++entries > kMaxArchiveEntries)
            return Fail("the archive holds more than " + std::to_string(kMaxArchiveEntries) + " entries");
        std::vector<std::string> parts;
        if (!SplitEntryName(name, parts))
            return Fail("entry '" + name + "' leaves the target folder");
        const mode_t type = Lib()->entry_filetype(entry);
        // An empty regular entry whose name ends in a slash, such as "steps/", is taken as a
        // folder too.
        const bool folderEntry = type == AE_IFDIR || (type == AE_IFREG && !name.empty() &&
                                                      name.back() == '/' && Lib()->entry_size(entry) <= 0);
        if (Lib()->entry_hardlink(entry) || (type != AE_IFREG && !folderEntry))
            return Fail("entry '" + name + "' is a link or special file");
        // A name like "./" means the target itself, which exists already.
        if (parts.empty())
            return true;
        const mode_t perm = Lib()->entry_perm(entry) & 01777; // never set-user or set-group id
        const time_t mtime = Lib()->entry_mtime(entry);
        if (folderEntry) {
            if (junkPaths)
                return true;
            // Makes missing parents too, so a folder entry may come before the entries of its
            // parents.
            Fd dir = OpenFolder(parts, parts.size(), true);
            if (!dir.ok())
                return Fail("cannot make folder '" + name + "': " + std::strerror(errno));
            folders.push_back({parts, perm ? perm : mode_t(0755), mtime});
            return true;
        }
        // Keeps the last component only: {a, b, c.txt} becomes {c.txt}. Entries of the same name
        // from different folders then land on one file, and the later one replaces the earlier.
        if (junkPaths)
            parts.erase(parts.begin(), parts.end() - 1);
        // The unpacked size counts, not the stored bytes: a sparse entry of a few blocks may stand
        // for gigabytes that the converter would read whole.
        const int64_t declared = std::max<int64_t>(Lib()->entry_size(entry), 0);
        if (!WithinBudget(declared))
            return false;
        Fd dir = OpenFolder(parts, parts.size() - 1, true);
        if (!dir.ok())
            return Fail("cannot make the folder of '" + name + "': " + std::strerror(errno));
        const char* leaf = parts.back().c_str();
        struct stat existing {};
        // Removes an old file or link of that name instead of writing into it, so a link's
        // destination or another hard link to the old file keeps its content. A folder is left
        // alone, and the open below then fails.
        if (::fstatat(dir.get(), leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode))
            ::unlinkat(dir.get(), leaf, 0);
        // The file stays private to its owner while it is being filled; the entry's own mode is
        // set once the data is complete.
        Fd file(::openat(dir.get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.ok())
            return Fail("cannot create '" + name + "': " + std::strerror(errno));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int64_t written = 0;
        // Blocks carry their own offsets, so a sparse entry arrives with gaps. With 100 bytes
        // declared and blocks of 10 at offsets 0 and 50, the second block seeks to 50, written
        // ends at 60, ftruncate extends the file to 100, and 100 is added to bytes.
        for (;;) {
            const int r = Lib()->read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            // libarchive's codes grow more negative with severity, so a warning still counts as
            // usable data. From here on, a failure inside the loop removes the partial file.
            if (r < ARCHIVE_WARN) {
                ::unlinkat(dir.get(), leaf, 0);
                return Fail("'" + name + "': " + ArchiveText(a));
            }
            // Holes before the block count as unpacked bytes too.
            if (offset < 0 || !WithinBudget(std::max(declared, offset + static_cast<int64_t>(size)))) {
                ::unlinkat(dir.get(), leaf, 0);
                return Fail(error.empty() ? "'" + name + "': damaged archive" : error);
            }
            if (offset > written && ::lseek(file.get(), offset, SEEK_SET) < 0) {
                ::unlinkat(dir.get(), leaf, 0);
                return Fail("cannot write '" + name + "'");
            }
            const char* p = static_cast<const char*>(block);
            size_t left = size;
            while (left > 0) {
                // write may take only part of the block, or be interrupted by a signal before
                // taking any; the loop goes on with the remainder.
                const ssize_t n = ::write(file.get(), p, left);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR)
                        continue;
                    ::unlinkat(dir.get(), leaf, 0);
                    return Fail("cannot write '" + name + "': " + std::strerror(errno));
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            written = offset + static_cast<la_int64_t>(size);
        }
        if (written < declared && ::ftruncate(file.get(), declared) != 0)
            return Fail("cannot write '" + name + "'");
        bytes += std::max<int64_t>(declared, written);
        ::fchmod(file.get(), perm ? perm : mode_t(0644));
        // UTIME_OMIT leaves the access time as it is; only the modification time comes from the
        // archive. This has to follow the last write, which would set a new time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
        ::futimens(file.get(), times);
        return true;
    }

    // Folder modes and times last, deepest first, so files made in them do not change them.
    void FinishFolders() {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            // Opened without making anything: a folder that can no longer be opened is skipped and
            // does not turn the run into a failure.
            Fd dir = OpenFolder(it->parts, it->parts.size(), false);
            if (!dir.ok())
                continue;
            ::fchmod(dir.get(), it->mode);
            const struct timespec times[2] = {{0, UTIME_OMIT}, {it->mtime, 0}};
            ::futimens(dir.get(), times);
        }
    }

    // The entries so far and one of the given unpacked size fit the memory budget; else the
    // extraction fails with the reason.
    bool WithinBudget(int64_t entryBytes) {
        // bytes grows only when a file is complete, so callers pass the full extent of the current
        // entry, not an increment. With a budget of 100 and 60 used, an entry of 40 fits and one
        // of 41 does not.
        if (entryBytes <= MemoryBudgetBytes() - bytes)
            return true;
        overBudget = true;
        return Fail(MemoryBudgetRefusal("The archive", bytes + entryBytes));
    }

    static std::string ArchiveText(archive* a) {
        const char* text = Lib()->error_string(a);
        return text ? text : "damaged archive";
    }

    std::string error;
    bool failed = false;
    // Set apart from failed because it ends the walk, whereas a refused link or a bad name lets
    // the next entries go on.
    bool overBudget = false;
    int64_t bytes = 0; // unpacked size of the entries extracted
    int entries = 0;
    std::vector<PendingFolder> folders;

private:
    Fd root_;
};

// Null stands for every failure, a library that could not be loaded included; the callers word the
// message themselves.
ArchivePtr OpenArchive(const std::string& path, bool zip, const std::string& password) {
    const LibArchive* lib = Lib();
    if (lib == nullptr)
        return nullptr;
    ArchivePtr a(lib->read_new());
    if (!a)
        return nullptr;
    if (zip) {
        // Only the wanted format is enabled, so a file of the other kind is refused and
        // UnpackOdbArchive can try its second routine.
        lib->read_support_format_zip(a.get());
        if (!password.empty())
            lib->read_add_passphrase(a.get(), password.c_str());
    } else {
        lib->read_support_format_tar(a.get());
        lib->read_support_filter_gzip(a.get());
    }
    if (lib->read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
        return nullptr;
    return a;
}

// Walks every entry: extracts into target (unless listing), or only the one named. -1 when the
// named entry was not found.
int RunEntries(archive* a, const std::string& target, bool list, bool junkPaths, const std::string& only) {
    // Returns 0 when nothing failed and 1 when anything did, even if other entries were written.
    Extractor x;
    if (!list && !x.OpenTarget(target)) {
        lastError = x.error;
        return 1;
    }
    bool found = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = Lib()->read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            x.Fail(Extractor::ArchiveText(a));
            break;
        }
        // Listing only reads the headers to the end, so it tests that the archive can be walked
        // and writes nothing.
        if (list)
            continue;
        if (!only.empty()) {
            const char* name = Lib()->entry_pathname(entry);
            // The name is compared exactly as stored, before backslashes are changed or components
            // dropped.
            if (!name || only != name)
                continue;
            found = true;
        }
        // Other failures go on to the next entry; once the budget is exceeded or the entry count
        // has passed its limit, the walk stops.
        if (!x.Entry(a, entry, junkPaths) && x.overBudget)
            break;
        if (x.entries > kMaxArchiveEntries)
            break;
        if (found)
            break;
    }
    // Runs after an early stop as well, so the folders already made still get their modes and
    // times.
    x.FinishFolders();
    lastError = x.error;
    if (!only.empty() && !found && !x.failed)
        return -1;
    return x.failed ? 1 : 0;
}

// True for regular files only, also when reached through a link; a folder of the same name does
// not count.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

const std::string& LastExtractionError() {
    return lastError;
}

// args[0] is skipped like a program name. Returns 0 on success, 1 on failure and 2 when the named
// entry was not found, in which case lastError stays empty.
int ExtractZipArchive(const std::vector<std::string>& args) {
    lastError.clear();
    if (args.size() <= 1)
        return 0;
    bool list = false, junkPaths = false;
    std::string archivePath, target, password, only;
    bool haveTarget = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.empty() && arg[0] == '-') {
            // Letters can be grouped and their case does not matter; a letter without a branch,
            // such as x, is ignored. arg stays bound to the group while i moves on, so "-dp out
            // pw" gives target "out" and password "pw".
            for (size_t k = 1; k < arg.size(); ++k) {
                const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[k])));
                if (c == 'l' || c == 'v')
                    list = true;
                else if (c == 'e')
                    junkPaths = true;
                else if (c == 'd' && i + 1 < args.size()) {
                    target = args[++i];
                    haveTarget = true;
                } else if (c == 'p' && i + 1 < args.size())
                    password = args[++i];
            }
        } else if (archivePath.empty()) {
            archivePath = arg;
        } else if (!haveTarget && only.empty()) {
            // The second plain word names the single entry to extract, unless a target was already
            // given with -d.
            only = arg;
        }
    }
    if (archivePath.empty()) {
        lastError = "no archive given";
        return 1;
    }
    std::string path = archivePath;
    // The name as given wins; only when no such file exists is ".zip" added, so "job" can find
    // "job.zip".
    if (!Exists(path))
        path = archivePath.substr(0, 255) + ".zip";
    ArchivePtr a = Exists(path) ? OpenArchive(path, true, password) : nullptr;
    if (!a) {
        lastError = "cannot open the archive " + archivePath;
        return 1;
    }
    if (!haveTarget)
        target = ".";
    const int r = RunEntries(a.get(), target, list, junkPaths, only);
    return r < 0 ? 2 : r;
}

// Takes a name, or "-l" and a name to list. Returns 0 or 1; missing arguments and "-h" give 1 with
// lastError empty.
int ExtractTarGzArchive(const std::vector<std::string>& args, const std::string& targetFolder) {
    lastError.clear();
    if (args.size() <= 1 || args[1] == "-h")
        return 1;
    bool list = false;
    std::string name = args[1];
    if (name == "-l") {
        if (args.size() < 3)
            return 1;
        list = true;
        name = args[2];
    }
    std::string path;
    // The first existing file wins, beginning with the name as given: "job" is tried before
    // "job.tar" and "job.tar.gz".
    for (const char* suffix : {"", ".tar", ".tar.gz", ".taz", ".tgz"})
        if (Exists(name + suffix)) {
            path = name + suffix;
            break;
        }
    ArchivePtr a = path.empty() ? nullptr : OpenArchive(path, false, {});
    if (!a) {
        lastError = "cannot open the archive " + name;
        return 1;
    }
    return RunEntries(a.get(), targetFolder, list, false, {}) == 0 ? 0 : 1;
}

// The extension is given with its dot, and case is ignored. The search stops at a separator, so
// "a.b/job" has none. A shorter extension matches as a prefix: "job.z" passes for ".Zip", while
// "job.zipx" does not.
bool HasExtension(const std::string& path, const std::string& extension) {
    size_t dot = std::string::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            break;
        if (path[i] == '.') {
            dot = i;
            break;
        }
    }
    if (dot == std::string::npos)
        return false;
    const std::string_view ext(path.data() + dot, path.size() - dot);
    if (ext.size() > extension.size())
        return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) !=
            std::tolower(static_cast<unsigned char>(extension[i])))
            return false;
    return true;
}

// The name only decides which routine goes first, so a tar archive named ".zip" is still unpacked
// by the second attempt.
bool UnpackOdbArchive(const std::string& archivePath, const std::string& folder) {
    const std::vector<std::string> zipArgs = {"", "-x", archivePath, "-d", folder};
    const std::vector<std::string> tarArgs = {"", archivePath};
    std::string firstError;
    if (HasExtension(archivePath, ".Zip")) {
        if (ExtractZipArchive(zipArgs) == 0)
            return true;
        // Copied now, because the next routine clears lastError when it starts.
        firstError = lastError;
        if (ExtractTarGzArchive(tarArgs, folder) == 0)
            return true;
    } else {
        if (ExtractTarGzArchive(tarArgs, folder) == 0)
            return true;
        firstError = lastError;
        if (ExtractZipArchive(zipArgs) == 0)
            return true;
    }
    // The first routine's reason is the one that fits the archive's name.
    if (!firstError.empty())
        lastError = firstError;
    return false;
}

} // namespace odb
