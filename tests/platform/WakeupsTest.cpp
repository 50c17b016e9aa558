#include "platform/Wakeups.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

namespace {

// So long that a wait that ends was ended by its wake, not by its limit.
constexpr uint32_t kNeverMs = 60000;

TEST(Wakeups, AWakeAfterTheCountWasReadEndsTheWait) {
    // The wake may come before the waiter blocks (between its test and its block) or while it does.
    for (const bool beforeTheBlock : {true, false}) {
        SCOPED_TRACE(beforeTheBlock);
        const uint32_t seen = platform::WakeCount();
        std::thread waker;
        if (beforeTheBlock)
            platform::WakeWaiters();
        else
            waker = std::thread([] { platform::WakeWaiters(); });
        EXPECT_TRUE(platform::WaitForWake(seen, kNeverMs));
        if (waker.joinable())
            waker.join();
    }
    EXPECT_FALSE(platform::WaitForWake(platform::WakeCount(), 1)) << "without a wake the limit ends it";
}

TEST(Wakeups, TheDescriptorShowsWakesUntilCleared) {
    const int fd = platform::WakeDescriptor();
    ASSERT_GE(fd, 0);
    const auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    platform::ClearWakeDescriptor();
    EXPECT_FALSE(readable());
    platform::WakeWaiters();
    platform::WakeWaiters();
    EXPECT_TRUE(readable());
    platform::ClearWakeDescriptor();
    EXPECT_FALSE(readable()) << "one clear takes any number of wakes";
    platform::ClearWakeDescriptor(); // on an empty descriptor it must not block
}

} // namespace
