#pragma once
// The single-instance lock and the hand-over channel of the running instance, both named after the
// instance name and kept in the per-user runtime folder (RuntimeFolder()).
//   <name>.lock  a file held with flock() while the instance runs; the kernel drops the lock when
//                the process ends, however it ends.
//   <name>@<display>.sock  the local socket on which the running main window takes requests
//                (served by platform/qt/InstanceServer.h), one per display ($WAYLAND_DISPLAY or
//                $DISPLAY; "<name>.sock" without either).
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class InstanceLockResult { Acquired, HeldElsewhere, Failed };

std::string InstanceLockPath(std::string_view name);
std::string InstanceChannelPath(std::string_view name);

// Takes the process's instance lock (one per process; a second call while held returns Acquired).
InstanceLockResult AcquireInstanceLock(std::string_view name);
// Drops the lock when held.
void ReleaseInstanceLock();
bool HoldsInstanceLock();

// Wire form of one request: "VKMSG <message> <wParam> <lParam>\n"; the server answers "OK\n".
std::string FormatInstanceRequest(uint32_t message, intptr_t wParam, intptr_t lParam);
// Parses one request line (without or with its line end); false when it is not one.
bool ParseInstanceRequest(std::string_view line, uint32_t& message, intptr_t& wParam, intptr_t& lParam);

// True when a running instance serves the channel.
bool InstanceChannelReachable(const std::string& channelPath);
// Sends one request and waits (at most timeoutMs) for the answer; true when it was taken.
bool SendInstanceRequest(const std::string& channelPath, uint32_t message, intptr_t wParam, intptr_t lParam,
                         int timeoutMs = 2000);

} // namespace platform
