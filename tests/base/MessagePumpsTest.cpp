/*
 * Checks the pumps that dispatch waiting messages during long work, together with the wait cursor
 * and the beep. The pumps reach the outside only through installed hooks, so each test runs them
 * against a fake queue of functions and looks at what was dispatched, what still waits and which
 * cursors were shown. Two rules run through the tests: a pump called from inside a dispatched
 * message dispatches nothing, and neither does one called off the UI thread.
 */
#include "base/MessagePumps.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fake event loop: a queue of pending "messages"; each dispatch round takes one.
struct FakeLoop {
    std::vector<std::function<void()>> pending;
    int dispatched = 0;
    std::string cursors;
    // Set by whichever thread creates the object. SetUp builds a new one, so the thread that runs
    // the test counts as the UI thread.
    std::thread::id uiThread = std::this_thread::get_id();
} g_loop;

MessagePumpHooks FakeHooks() {
    MessagePumpHooks hooks;
    hooks.dispatchPending = [](const void*) {
        if (g_loop.pending.empty())
            return false;
        // The message leaves the queue before it runs, because it may add messages or pump again.
        // Left in place, it could be seen twice or be moved in memory while in use.
        auto message = std::move(g_loop.pending.front());
        g_loop.pending.erase(g_loop.pending.begin());
        ++g_loop.dispatched;
        message();
        return true;
    };
    hooks.processAll = [] {
        // The queue is tested again after every message, so messages added along the way are
        // dispatched in the same call.
        while (!g_loop.pending.empty()) {
            auto message = std::move(g_loop.pending.front());
            g_loop.pending.erase(g_loop.pending.begin());
            ++g_loop.dispatched;
            message();
        }
    };
    hooks.isUiThread = [] { return std::this_thread::get_id() == g_loop.uiThread; };
    // One letter is added for each cursor change, H for the hourglass and A for the arrow, so the
    // string records order as well as number.
    hooks.showCursor = [](bool hourglass) { g_loop.cursors += hourglass ? 'H' : 'A'; };
    return hooks;
}

std::atomic<uint32_t> g_fakeMs{1000};
uint32_t FakeMs() {
    return g_fakeMs.load();
}

class MessagePumpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetMessagePumpHooks();
        g_loop = FakeLoop{};
        SetMessagePumpHooks(FakeHooks());
    }
    void TearDown() override {
        SetTickSourceForTest(nullptr);
        // Wait cursors left open by a failed test are closed while the fake hooks are still in
        // place; only then do the saved hooks return.
        while (GetWaitCursorCount() > 0)
            EndWaitCursor();
        SetMessagePumpHooks(saved_);
    }
    MessagePumpHooks saved_;
};

TEST_F(MessagePumpsTest, NestedPumpDispatchesNothing) {
    bool innerResult = true;
    bool busyInside = false;
    // This runs while PumpOneMessage is dispatching, so both inner pumps must return false and
    // leave the second message in the queue.
    g_loop.pending.push_back([&] {
        busyInside = IsMessagePumpBusy();
        innerResult = PumpOneMessage();
        EXPECT_FALSE(PumpMessagesFor(nullptr, 100));
    });
    g_loop.pending.push_back([] {});
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_TRUE(busyInside);
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(g_loop.dispatched, 1); // the second message is still waiting
    EXPECT_FALSE(IsMessagePumpBusy());
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_FALSE(PumpOneMessage()); // nothing pending
}

TEST_F(MessagePumpsTest, PumpMessagesForStopsWhenTheQueueIsEmptyOrTimeIsUp) {
    SetTickSourceForTest(&FakeMs);
    // Each message moves the clock by 1 ms, so it takes one or two of them to reach the next 2 ms
    // tick. That is why the bounds are loose and the queue does not run empty.
    for (int i = 0; i < 5; ++i)
        g_loop.pending.push_back([] { g_fakeMs += 1; });
    // 0 ms: returns true as soon as the 2 ms clock has moved past the tick of the call.
    EXPECT_TRUE(PumpMessagesFor(nullptr, 0));
    EXPECT_GE(g_loop.dispatched, 1);
    EXPECT_LE(g_loop.dispatched, 3);

    g_loop.pending.clear();
    g_loop.pending.push_back([] {});
    g_loop.dispatched = 0;
    // The remaining message does not move the clock, so false can only mean an empty queue.
    EXPECT_FALSE(PumpMessagesFor(nullptr, 1000)); // queue ran empty first
    EXPECT_EQ(g_loop.dispatched, 1);
}

TEST_F(MessagePumpsTest, OffTheUiThreadNothingIsDispatched) {
    g_loop.pending.push_back([] {});
    std::thread worker([] {
        EXPECT_FALSE(PumpOneMessage());
        EXPECT_FALSE(PumpMessagesFor(nullptr, 10));
        EXPECT_EQ(ProcessMessagesGuarded(), 0);
        // The two calls that wait must also come back on a worker thread, without touching the
        // queue.
        DelayWithMessages(4);
        PumpMessagesUntil(nullptr, 4);
    });
    worker.join();
    EXPECT_EQ(g_loop.dispatched, 0);
    EXPECT_EQ(g_loop.pending.size(), 1u);
}

TEST_F(MessagePumpsTest, ProcessMessagesGuardedDoesNotReenter) {
    int inner = 0;
    g_loop.pending.push_back([&] {
        // Added during the outer call. The nested call leaves it alone, and the outer loop picks
        // it up before returning.
        g_loop.pending.push_back([&] { ++inner; });
        ProcessMessagesGuarded(); // further up the stack already: does nothing itself
    });
    EXPECT_EQ(ProcessMessagesGuarded(), 0);
    EXPECT_EQ(inner, 1); // dispatched by the outer call
}

TEST_F(MessagePumpsTest, DelayWithMessagesDispatchesWhatWaitsAndKeepsTime) {
    for (int i = 0; i < 3; ++i)
        g_loop.pending.push_back([] {});
    const uint32_t start = GetTicks2ms();
    DelayWithMessages(0);
    EXPECT_GE(g_loop.dispatched, 1);
    EXPECT_LE(g_loop.dispatched, 3);
    EXPECT_LE(GetTicks2ms() - start, 10u); // well within the 10 ms idle sleep

    const uint32_t t0 = GetTicks2ms();
    DelayWithMessages(40);
    // The delay is given in milliseconds and measured in ticks: 40 ms is at least 20 ticks.
    EXPECT_GE(GetTicks2ms() - t0, 20u);

    // Inside another pump's dispatch it only sleeps.
    g_loop.pending.push_back([] {
        g_loop.pending.push_back([] {});
        DelayWithMessages(10);
    });
    EXPECT_TRUE(PumpOneMessage());
    // The message added inside the dispatch is still waiting, so the nested delay dispatched
    // nothing.
    EXPECT_EQ(g_loop.pending.size(), 1u);
}

TEST_F(MessagePumpsTest, PumpMessagesUntilUsesUpTheTime) {
    g_loop.pending.push_back([] {});
    const uint32_t t0 = GetTicks2ms();
    // One message empties the queue, yet the call stays for its full 20 ms, or 10 ticks.
    // PumpMessagesFor would have returned early.
    EXPECT_EQ(PumpMessagesUntil(nullptr, 20), 0);
    EXPECT_GE(GetTicks2ms() - t0, 10u);
    EXPECT_EQ(g_loop.dispatched, 1);
}

TEST_F(MessagePumpsTest, WaitCursorNests) {
    EndWaitCursor(); // without a Begin: stays at 0, shows the arrow
    EXPECT_EQ(GetWaitCursorCount(), 0);
    EXPECT_EQ(g_loop.cursors, "A");
    BeginWaitCursor();
    BeginWaitCursor();
    EXPECT_EQ(GetWaitCursorCount(), 2);
    EndWaitCursor();
    // Only the first Begin shows the hourglass and only the last End shows the arrow. The calls in
    // between, RefreshWaitCursor included, add no letter.
    EXPECT_EQ(g_loop.cursors, "AH"); // still the hourglass
    RefreshWaitCursor();
    EndWaitCursor();
    EXPECT_EQ(GetWaitCursorCount(), 0);
    EXPECT_EQ(g_loop.cursors, "AHA");
    ShowHourglass();
    ShowHourglass();
    ShowArrow();
    // The second ShowHourglass changes nothing, so just one H and one A are added. These calls
    // leave the nesting count alone.
    EXPECT_EQ(g_loop.cursors, "AHAHA");
    EXPECT_EQ(GetWaitCursorCount(), 0);
}

TEST_F(MessagePumpsTest, BeepGoesToTheInstalledBeep) {
    // Static, so that the lambda can reach it without a capture.
    static int beeps = 0;
    SetBeepHook([] { ++beeps; });
    PlayBeep(0);
    PlayBeep(0x30);
    PlayDefaultBeep();
    EXPECT_EQ(beeps, 3);
    // The fixture does not restore the beep hook, so the test removes its own.
    SetBeepHook(nullptr);
}

} // namespace
