#pragma once
// The debug-log channel: datagrams on an AF_UNIX socket in the user's runtime folder.
// Writers send raw pieces of text; a listener (tools/vklogview) binds the socket and shows them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Folder of per-user runtime files: $XDG_RUNTIME_DIR, else /tmp/vkpnp-<uid> (created 0700).
std::string RuntimeFolder();

// Socket path of a named log channel inside RuntimeFolder().
std::string LogSinkPath(std::string_view name);

// Sends one datagram to the named channel. False when nobody listens or the send fails.
bool LogSinkSend(std::string_view name, const void* bytes, std::size_t count);

// The reading side: binds the channel's socket (replacing a stale one) and receives datagrams.
class LogSinkListener {
public:
    explicit LogSinkListener(std::string_view name);
    ~LogSinkListener();
    LogSinkListener(const LogSinkListener&) = delete;
    LogSinkListener& operator=(const LogSinkListener&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Waits up to timeoutMs for one datagram; nullopt on time-out or error.
    std::optional<std::string> Receive(int timeoutMs);

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace platform
