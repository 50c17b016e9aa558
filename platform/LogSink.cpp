#include "platform/LogSink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

std::string RuntimeFolder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        struct stat st {};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
            return xdg;
    }
    std::string dir = "/tmp/vkpnp-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "/tmp";
    return dir;
}

std::string LogSinkPath(std::string_view name) {
    return RuntimeFolder() + "/" + std::string(name);
}

namespace {

// How long a line waits for room in the listener's queue: up to 5 x 20 ms, then it is dropped.
constexpr int kFullQueueWaits = 5;
constexpr int kFullQueueWaitMs = 20;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

} // namespace

bool LogSinkSend(std::string_view name, const void* bytes, std::size_t count) {
    sockaddr_un addr;
    if (!FillAddress(LogSinkPath(name), addr))
        return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connected, so that a full queue of the listener can be waited for: a datagram socket's
    // queue is short (ten datagrams), and a burst of lines must not be lost while the listener
    // is being scheduled. Without a listener the connect fails at once. A listener that takes
    // nothing costs one wait: the writers back off after a failed line.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    ssize_t sent = send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    for (int wait = 0; sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait < kFullQueueWaits;
         ++wait) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kFullQueueWaitMs) < 0)
            break;
        sent = send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close(fd);
    return sent == static_cast<ssize_t>(count);
}

LogSinkListener::LogSinkListener(std::string_view name) : path_(LogSinkPath(name)) {
    sockaddr_un addr;
    if (!FillAddress(path_, addr))
        return;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    unlink(path_.c_str());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

LogSinkListener::~LogSinkListener() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

std::optional<std::string> LogSinkListener::Receive(int timeoutMs) {
    if (fd_ < 0)
        return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return std::nullopt;
    std::string buf(65536, '\0');
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

} // namespace platform
