/*
 * Operator new raises shared atomic counters and delete leaves them alone, so they tell requests
 * made, not memory in use.
 */
#include "bench/AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<int64_t>& AllocationCount() {
    // A local static is ready at first use, even for allocations before main.
    static std::atomic<int64_t> count{0};
    return count;
}

std::atomic<int64_t>& LargeAllocationCount() {
    static std::atomic<int64_t> count{0};
    return count;
}

void* operator new(std::size_t size) {
    AllocationCount().fetch_add(1, std::memory_order_relaxed);
    if (size >= 0x10000)
        LargeAllocationCount().fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would throw here, so size 0 asks for 1 byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The replaced operators pair malloc with free; GCC cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
