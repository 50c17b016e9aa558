#pragma once
// Wake-ups for waits that block instead of polling. Whatever may end a wait (a controller reply
// that changes the machine's state, a stop request, a request left for another thread) calls
// WakeWaiters. A wait reads WakeCount before it tests its conditions and then blocks in
// WaitForWake with that count, which returns at once when a wake came in between, so no wake is
// lost between the test and the block.
#include <cstdint>

namespace platform {

uint32_t WakeCount();
// Wakes every thread blocked in WaitForWake and makes the wake descriptor readable.
void WakeWaiters();
// Blocks until WakeWaiters was called after seen was read, at most ms; true when woken.
bool WaitForWake(uint32_t seen, uint32_t ms);

// A descriptor that becomes readable on each wake, for an event loop that waits on descriptors
// (-1 when the system has none); ClearWakeDescriptor empties it again.
int WakeDescriptor();
void ClearWakeDescriptor();

} // namespace platform
