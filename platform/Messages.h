#pragma once
// Private messages to the main window (numbers, wParam, lParam), posted from any thread and
// delivered on the UI thread. The Qt layer (platform/qt/MessageQueue.h) installs the delivery.
// The numbers live here, below every sender, so that both sides of a message share one definition.
#include <cstdint>

namespace platform {

// Message numbers the single-instance hand-over uses.
inline constexpr uint32_t UM_RESTORE_WINDOW = 3233;
inline constexpr uint32_t UM_OPEN_PROJECT_REQUEST = 3234;

// Firmware update of the controller: begin (lParam the controller's old version word), progress
// (wParam percent, then 101 while it restarts), end.
inline constexpr uint32_t UM_FW_UPDATE_BEGIN = 3236;
inline constexpr uint32_t UM_FW_UPDATE_PROGRESS = 3237;
inline constexpr uint32_t UM_FW_UPDATE_END = 3238;
// wParam of UM_FW_UPDATE_END: the sender posts 1 when the link came back after the update, which
// is the update's success; the receiver reads it the same way.
inline constexpr intptr_t FwUpdateEndLinkBack = 1;
inline constexpr intptr_t FwUpdateEndFailed = 0;

using MessagePoster = bool (*)(uint32_t message, intptr_t wParam, intptr_t lParam);

// Queues a message for the main window; false when no main window takes messages.
bool PostMainMessage(uint32_t message, intptr_t wParam, intptr_t lParam);

// Installs the delivery (null removes it).
void SetMainMessagePoster(MessagePoster poster);

} // namespace platform
