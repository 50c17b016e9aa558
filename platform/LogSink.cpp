#include "platform/LogSink.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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
// The writers that queued behind a dropped line within that time try once without waiting.
constexpr int kFullQueueWaits = 5;
constexpr uint32_t kFullQueueWaitMs = 20;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

} // namespace

namespace {

// Per channel: lines dropped since the last line that got through, and whether the last line
// found the queue still full after its wait (the writers queued behind it then do not wait again).
struct ChannelState {
    std::size_t dropped = 0;
    bool stalled = false;
    uint32_t stalledAtMs = 0;
};

std::mutex& WriteLock() {
    static std::mutex lock;
    return lock;
}

ChannelState& Channel(std::string_view name) {
    static std::map<std::string, ChannelState, std::less<>> channels;
    auto it = channels.find(name);
    if (it == channels.end())
        it = channels.emplace(std::string(name), ChannelState{}).first;
    return it->second;
}

// One datagram on the connected socket, waiting for room unless the channel is stalled.
bool SendPiece(int fd, std::string_view piece, bool wait) {
    ssize_t sent = send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    for (int n = 0; wait && sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && n < kFullQueueWaits;
         ++n) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(kFullQueueWaitMs)) < 0)
            break;
        sent = send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    return sent == static_cast<ssize_t>(piece.size());
}

} // namespace

std::string LogSinkDroppedLine(std::size_t lines) {
    return "--- " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " of the log dropped: the listener's queue was full ---\r\n";
}

LogSinkResult LogSinkWrite(std::string_view name, std::string_view text, std::size_t pieceBytes) {
    sockaddr_un addr;
    if (!FillAddress(LogSinkPath(name), addr) || pieceBytes == 0)
        return LogSinkResult::NoListener;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LogSinkResult::NoListener;
    // Connected, so that a full queue of the listener can be waited for: a datagram socket's
    // queue is short (ten datagrams), and a burst of lines must not be lost while the listener
    // is being scheduled. Without a listener the connect fails at once.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        // Nobody to tell of lines dropped for a listener that has gone.
        std::lock_guard guard(WriteLock());
        Channel(name).dropped = 0;
        return LogSinkResult::NoListener;
    }
    // One writer at a time, waits included: a line must not be passed by lines written after it.
    std::lock_guard guard(WriteLock());
    ChannelState& channel = Channel(name);
    const bool wait =
        !channel.stalled || SystemTickMs() - channel.stalledAtMs >= kFullQueueWaits * kFullQueueWaitMs;
    bool through = true;
    if (channel.dropped > 0)
        through = SendPiece(fd, LogSinkDroppedLine(channel.dropped), wait);
    if (through) {
        channel.dropped = 0;
        for (std::size_t at = 0; through && at < text.size(); at += pieceBytes)
            through = SendPiece(fd, text.substr(at, pieceBytes), wait);
    }
    close(fd);
    if (through) {
        channel.stalled = false;
        return LogSinkResult::Sent;
    }
    // A line cut after its first pieces counts as dropped too.
    ++channel.dropped;
    if (!channel.stalled || wait) {
        channel.stalled = true;
        channel.stalledAtMs = SystemTickMs();
    }
    return LogSinkResult::Dropped;
}

bool LogSinkSend(std::string_view name, const void* bytes, std::size_t count) {
    return LogSinkWrite(name, std::string_view(static_cast<const char*>(bytes), count),
                        std::max<std::size_t>(count, 1)) == LogSinkResult::Sent;
}

void LogSinkCountDropped(std::string_view name, std::size_t lines) {
    std::lock_guard guard(WriteLock());
    Channel(name).dropped += lines;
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
