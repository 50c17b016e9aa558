#pragma once
// Private messages to the main window (numbers, wParam, lParam), posted from any thread and
// delivered on the UI thread. The Qt layer (platform/qt/MessageQueue.h) installs the delivery.
#include <cstdint>

namespace platform {

// Message numbers the single-instance hand-over uses.
inline constexpr uint32_t UM_RESTORE_WINDOW = 3233;
inline constexpr uint32_t UM_OPEN_PROJECT_REQUEST = 3234;

using MessagePoster = bool (*)(uint32_t message, intptr_t wParam, intptr_t lParam);

// Queues a message for the main window; false when no main window takes messages.
bool PostMainMessage(uint32_t message, intptr_t wParam, intptr_t lParam);

// Installs the delivery (null removes it).
void SetMainMessagePoster(MessagePoster poster);

} // namespace platform
