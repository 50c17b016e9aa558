#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, truncated to 32 bits like a system tick count
// (it wraps after about 49.7 days).
uint32_t SystemTickMs();

// Milliseconds of the same clock, whole: for deadlines that must not wrap.
int64_t SteadyMs();

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

} // namespace platform
