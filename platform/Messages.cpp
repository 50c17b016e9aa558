/*
 * Passes messages to a replaceable function pointer held in an atomic.
 */
#include "platform/Messages.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<MessagePoster> g_poster{nullptr};
}

bool PostMainMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    // One load, so the null test and the call see the same pointer.
    const MessagePoster poster = g_poster.load();
    return poster != nullptr && poster(message, wParam, lParam);
}

void SetMainMessagePoster(MessagePoster poster) {
    g_poster.store(poster);
}

} // namespace platform
