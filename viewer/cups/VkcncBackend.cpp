// CUPS backend "vkcnc": writes the virtual printers' output into the capture folder of the job's
// owner, one page per port file "VkCNC" (the capture takes one page per file), a PDF whole as
// "VkCNC2". Started as root, it becomes the job's user before it touches a file; files are
// created under a temporary name with O_NOFOLLOW and renamed, all relative to the one folder.
// Device URI: "vkcnc:/" (the user's documents folder) or "vkcnc:/<folder>".
#include "viewer/PrintStreamWriter.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

// CUPS's backend exit codes.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;
constexpr int kBackendHold = 3;   // the job is kept, held, for the user to release or cancel
constexpr int kWaitSeconds = 600; // for a running capture to take the previous page

volatile std::sig_atomic_t cancelled = 0;

void OnTerm(int) {
    cancelled = 1;
}

bool BecomeUser(const char* user, std::string& home) {
    const passwd* pw = ::getpwnam(user);
    if (::geteuid() != 0) {
        // CUPS runs as this user already: stay as we are.
        const passwd* self = ::getpwuid(::geteuid());
        home = self != nullptr ? self->pw_dir : "";
        return true;
    }
    if (pw == nullptr) {
        std::fprintf(stderr, "ERROR: Unknown job user \"%s\"\n", user);
        return false;
    }
    home = pw->pw_dir;
    if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 ||
        ::setuid(pw->pw_uid) != 0 || (pw->pw_uid != 0 && ::setuid(0) == 0)) {
        std::fprintf(stderr, "ERROR: Unable to become user \"%s\"\n", user);
        return false;
    }
    return true;
}

// XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else ~/Documents.
std::string DocumentsFolder(const std::string& home) {
    std::ifstream dirs(home + "/.config/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        if (!value.empty() && value[0] == '/' && value.find("/..") == std::string::npos) {
            return value;
        }
    }
    return home + "/Documents";
}

// True while a print capture holds its lock in the folder: then somebody takes the pages.
bool CaptureHoldsLock(int dir) {
    const int fd = ::openat(dir, kCaptureLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the lock when we got it
    return held;
}

int NoCapture(int delivered) {
    std::fprintf(stderr,
                 "ERROR: VkPNP is not capturing prints (%d page(s) of this job delivered); start it, then "
                 "release the held job\n",
                 delivered);
    return kBackendHold;
}

class Output {
public:
    explicit Output(int dir) : dir_(dir) {
        std::snprintf(temp_, sizeof temp_, ".vkcnc-%ld.part", static_cast<long>(::getpid()));
    }
    ~Output() { Discard(); }

    bool Open() {
        Discard();
        fd_ = ::openat(dir_, temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno == EEXIST) {
            ::unlinkat(dir_, temp_, 0);
            fd_ = ::openat(dir_, temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        return fd_ >= 0;
    }
    bool Write(const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    // Renames the file into place as portName. With capture, first waits while a running capture
    // has still to take the previous file of that name (kBackendHold when none runs); without, a
    // previous file is replaced.
    int Publish(const char* portName, bool capture, int delivered) {
        if (::close(fd_) != 0) {
            fd_ = -1;
            return kBackendFailed;
        }
        fd_ = -1;
        const std::time_t start = std::time(nullptr);
        struct stat st {};
        bool told = false;
        while (capture && ::fstatat(dir_, portName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!CaptureHoldsLock(dir_)) {
                return NoCapture(delivered);
            }
            if (cancelled || std::time(nullptr) - start > kWaitSeconds) {
                std::fputs("ERROR: The capture did not take the previous page\n", stderr);
                return kBackendFailed;
            }
            if (!told) {
                std::fputs("INFO: Waiting for the capture to take the previous page\n", stderr);
                told = true;
            }
            ::usleep(50 * 1000);
        }
        return ::renameat(dir_, temp_, dir_, portName) == 0 ? kBackendOk : kBackendFailed;
    }
    bool CaptureRunning() const { return CaptureHoldsLock(dir_); }
    void Discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        ::unlinkat(dir_, temp_, 0);
    }

private:
    int dir_;
    int fd_ = -1;
    char temp_[64];
};

bool ReadSome(int fd, std::string& buffer) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR && !cancelled) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

int CopyPdf(int in, Output& out, std::string& pending) {
    if (!out.Open() || !out.Write(pending.data(), pending.size())) {
        return kBackendFailed;
    }
    pending.clear();
    while (ReadSome(in, pending)) {
        if (!out.Write(pending.data(), pending.size())) {
            return kBackendFailed;
        }
        pending.clear();
    }
    // Nothing takes the plotter's file: each job replaces the last, as a port file would.
    return cancelled ? kBackendFailed : out.Publish("VkCNC2", false, 0);
}

int SplitPages(int in, Output& out, std::string& pending) {
    // Nobody would take the pages: the job is held at once rather than after a long wait.
    if (!out.CaptureRunning()) {
        return NoCapture(0);
    }
    PrintStreamSplitter splitter;
    size_t consumed = 0;
    bool open = false;
    int pages = 0;
    bool more = true;
    while (!cancelled) {
        const auto result = splitter.Scan(pending, consumed);
        if (result == PrintStreamSplitter::kBad) {
            std::fputs("ERROR: Malformed page stream\n", stderr);
            return kBackendFailed;
        }
        if (consumed > 0) {
            if (!open && !(open = out.Open())) {
                std::fprintf(stderr, "ERROR: Unable to create a file in the capture folder: %s\n",
                             std::strerror(errno));
                return kBackendFailed;
            }
            if (!out.Write(pending.data(), consumed)) {
                std::fputs("ERROR: Unable to write the page\n", stderr);
                return kBackendFailed;
            }
            pending.erase(0, consumed);
            consumed = 0;
        }
        if (result == PrintStreamSplitter::kDocumentEnd) {
            if (const int status = out.Publish("VkCNC", true, pages); status != kBackendOk) {
                return status;
            }
            open = false;
            std::fprintf(stderr, "INFO: Page %d written\n", ++pages);
            continue;
        }
        if (!more) {
            break;
        }
        more = ReadSome(in, pending);
    }
    if (cancelled || !pending.empty() || open) {
        std::fputs("ERROR: The page stream ended inside a page\n", stderr);
        return kBackendFailed;
    }
    return kBackendOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct vkcnc \"Unknown\" \"VkCNC virtual printer\"");
        return kBackendOk;
    }
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: vkcnc job user title copies options [file]\n", stderr);
        return kBackendFailed;
    }
    std::signal(SIGTERM, OnTerm);
    std::signal(SIGPIPE, SIG_IGN);
    const char* uriEnv = std::getenv("DEVICE_URI");
    const std::string uri = uriEnv != nullptr ? uriEnv : argv[0];
    if (uri.rfind("vkcnc:/", 0) != 0) {
        std::fprintf(stderr, "ERROR: Bad device URI \"%s\"\n", uri.c_str());
        return kBackendFailed;
    }
    // The input file, if any, is opened before the user changes: CUPS made it for us.
    const int in = argc == 7 ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
    if (in < 0) {
        std::fputs("ERROR: Unable to open the print file\n", stderr);
        return kBackendFailed;
    }
    std::string home;
    if (!BecomeUser(argv[2], home)) {
        return kBackendFailed;
    }
    const std::string path = uri.substr(6);
    std::string folder = path;
    if (path == "/") {
        folder = DocumentsFolder(home);
        ::mkdir(folder.c_str(), 0700);
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "ERROR: Capture folder \"%s\": %s\n", folder.c_str(), std::strerror(errno));
        return kBackendFailed;
    }
    Output out(dir);
    std::string pending;
    while (pending.size() < 4 && ReadSome(in, pending)) {
    }
    const int status =
        pending.rfind("%PDF", 0) == 0 ? CopyPdf(in, out, pending) : SplitPages(in, out, pending);
    out.Discard();
    ::close(dir);
    return status;
}
