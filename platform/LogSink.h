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

enum class LogSinkResult { Sent, NoListener, Dropped };

// Sends text to the named channel in datagrams of at most pieceBytes. The writes of a process
// keep one order: a line waiting for room in the listener's queue holds back the lines written
// after it. A line still without room after the wait is dropped and counted, and the count goes
// to the channel as a line of its own before the next line that gets through.
LogSinkResult LogSinkWrite(std::string_view name, std::string_view text, std::size_t pieceBytes);

// Sends one datagram to the named channel, as LogSinkWrite. False when nobody listens or it is dropped.
bool LogSinkSend(std::string_view name, const void* bytes, std::size_t count);

// Counts lines a writer left out while backing off after a drop, for the channel's next count line.
void LogSinkCountDropped(std::string_view name, std::size_t lines);

// The line that reports lines dropped: "--- N lines of the log dropped: ... ---".
std::string LogSinkDroppedLine(std::size_t lines);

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
