/*
 * Reads one steady clock as both a whole and a truncated millisecond count, so neither jumps when
 * the wall clock is set.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

int64_t SteadyMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

uint32_t SystemTickMs() {
    return static_cast<uint32_t>(SteadyMs());
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
