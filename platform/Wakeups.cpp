#include "platform/Wakeups.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

struct WakeState {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<uint32_t> count{0};
    // Never closed: any thread may write it up to the end of the process.
    const int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The descriptor holds a wake not cleared yet: more wakes need not write it again (the link
    // wakes on every status answer, mostly with nobody watching the descriptor).
    std::atomic<bool> descriptorSet{false};
};

WakeState& State() {
    static WakeState state;
    return state;
}

} // namespace

uint32_t WakeCount() {
    return State().count.load();
}

void WakeWaiters() {
    WakeState& s = State();
    {
        // Under the lock: a waiter between its test of the count and its block cannot miss it.
        std::lock_guard guard(s.lock);
        s.count.fetch_add(1);
    }
    s.changed.notify_all();
    if (s.descriptor >= 0 && !s.descriptorSet.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(s.descriptor, &one, sizeof one);
    }
}

bool WaitForWake(uint32_t seen, uint32_t ms) {
    WakeState& s = State();
    std::unique_lock guard(s.lock);
    return s.changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return s.count.load() != seen; });
}

int WakeDescriptor() {
    return State().descriptor;
}

void ClearWakeDescriptor() {
    WakeState& s = State();
    if (s.descriptor < 0)
        return;
    // Before the read: a wake after it writes the descriptor again, and one in between is read
    // here, before the caller looks at what the wakes stand for.
    s.descriptorSet.store(false);
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = read(s.descriptor, &value, sizeof value);
}

} // namespace platform
