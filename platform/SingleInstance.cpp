/*
 * Keeps a named file lock for the process and sends one-line requests over a local stream socket.
 * The lock descriptor is shared under a mutex, and the lock lasts while it stays open. A sender
 * connects, writes its line and waits for an answer that begins with an OK line. The lock path
 * depends on the runtime folder and name, the channel path on the display as well, so the lock can
 * be held elsewhere while no channel answers on this display.
 */
#include "platform/SingleInstance.h"

#include "platform/LogSink.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_lockMutex;
int g_lockFd = -1;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the field: the zeroed byte after it ends the string.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// A connected stream socket to the channel, or -1.
int ConnectChannel(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The display this process's windows go to, as a file-name part; empty without one.
std::string DisplayTag() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    // Wayland wins when both variables are set. DISPLAY ":0" becomes "x:0" and, after the
    // replacement below, "x_0"; a slash is replaced too, so the tag stays a single file-name part.
    std::string tag = wayland != nullptr && *wayland != 0 ? std::string("wl-") + wayland
                      : x11 != nullptr && *x11 != 0       ? std::string("x") + x11
                                                          : std::string();
    for (char& c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    // The socket path has to fit its address.
    if (tag.size() > 40)
        tag.resize(40);
    return tag;
}

template <class T> bool ParseNumber(std::string_view& rest, T& out) {
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    // from_chars skips no blanks, hence the loop above. It reports overflow as an error, and for
    // an unsigned type it rejects a minus sign, so a negative message number fails.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    if (ec != std::errc() || end == rest.data())
        return false;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    return true;
}

} // namespace

std::string InstanceLockPath(std::string_view name) {
    return RuntimeFolder() + "/" + std::string(name) + ".lock";
}

std::string InstanceChannelPath(std::string_view name) {
    // One channel per display: the runtime folder is one per user (without XDG_RUNTIME_DIR, a
    // folder in /tmp), and a second start hands its project only to a window on its own display.
    const std::string tag = DisplayTag();
    return RuntimeFolder() + "/" + std::string(name) + (tag.empty() ? std::string() : "@" + tag) + ".sock";
}

InstanceLockResult AcquireInstanceLock(std::string_view name) {
    std::lock_guard guard(g_lockMutex);
    // A second open of the file would conflict with our own flock and look like another holder, so
    // a repeated call answers from the kept descriptor. The name is not compared: one lock serves
    // the whole process.
    if (g_lockFd >= 0)
        return InstanceLockResult::Acquired;
    const std::string path = InstanceLockPath(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLockResult::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Failed;
    }
    g_lockFd = fd;
    return InstanceLockResult::Acquired;
}

void ReleaseInstanceLock() {
    std::lock_guard guard(g_lockMutex);
    if (g_lockFd < 0)
        return;
    // The file itself stays. Were it deleted, a later start could lock a new file while another
    // process still held the old one.
    flock(g_lockFd, LOCK_UN);
    close(g_lockFd);
    g_lockFd = -1;
}

bool HoldsInstanceLock() {
    std::lock_guard guard(g_lockMutex);
    return g_lockFd >= 0;
}

std::string FormatInstanceRequest(uint32_t message, intptr_t wParam, intptr_t lParam) {
    return "VKMSG " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam) +
           "\n";
}

bool ParseInstanceRequest(std::string_view line, uint32_t& message, intptr_t& wParam, intptr_t& lParam) {
    constexpr std::string_view head = "VKMSG ";
    if (line.substr(0, head.size()) != head)
        return false;
    std::string_view rest = line.substr(head.size());
    if (!ParseNumber(rest, message) || !ParseNumber(rest, wParam) || !ParseNumber(rest, lParam))
        return false;
    // The request must end after its third number: "VKMSG 3233 0 0" with or without line ends
    // passes, while further text is refused.
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    return rest.empty();
}

bool InstanceChannelReachable(const std::string& channelPath) {
    const int fd = ConnectChannel(channelPath);
    if (fd < 0)
        return false;
    // The listener sees a connection that closes without sending a request.
    close(fd);
    return true;
}

bool SendInstanceRequest(const std::string& channelPath, uint32_t message, intptr_t wParam, intptr_t lParam,
                         int timeoutMs) {
    const int fd = ConnectChannel(channelPath);
    if (fd < 0)
        return false;
    const std::string request = FormatInstanceRequest(message, wParam, lParam);
    // MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE that could
    // end the process.
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    if (ok) {
        std::string answer;
        char buffer[16];
        pollfd pfd{fd, POLLIN, 0};
        // A stream may deliver the answer in parts, such as "O" and then "K\n", so reading goes on
        // until a line end. The timeout applies to each wait, not to the whole exchange.
        while (answer.find('\n') == std::string::npos && poll(&pfd, 1, timeoutMs) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        // A timeout, an early close or another answer all leave this false, even though the
        // request may already have been received.
        ok = answer.rfind("OK\n", 0) == 0;
    }
    close(fd);
    return ok;
}

} // namespace platform
