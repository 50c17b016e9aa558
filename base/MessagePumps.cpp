#include "base/MessagePumps.h"

#include "base/Memory.h"
#include "platform/Clock.h"
#include "platform/Wakeups.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<bool (*)(const void*)> g_dispatchPending{nullptr};
std::atomic<void (*)()> g_processAll{nullptr};
std::atomic<bool (*)()> g_isUiThread{nullptr};
std::atomic<void (*)(bool)> g_showCursor{nullptr};
std::atomic<void (*)(uint32_t)> g_waitForEvents{nullptr};

// The one busy flag of all pumps, and the separate guard of ProcessMessagesGuarded. Only the UI
// thread changes them; they are atomic because other threads may ask IsMessagePumpBusy.
std::atomic<bool> g_pumpBusy{false};
std::atomic<bool> g_processAllBusy{false};

std::atomic<int32_t> g_waitCursorCount{0};
enum class CursorShown { None, Hourglass, Arrow };
std::atomic<CursorShown> g_cursorShown{CursorShown::None};

bool OnUiThread() {
    const auto isUi = g_isUiThread.load();
    return isUi && isUi() && g_dispatchPending.load();
}

// Deadline of a wait in 2 ms ticks, rounding the milliseconds up.
uint32_t DeadlineAfter(uint32_t ms) {
    return GetTicks2ms() + static_cast<uint32_t>((uint64_t{ms} + 1) / 2);
}

// Tick comparison that survives the wrap of the 32-bit clock.
bool IsPast(uint32_t deadline) {
    return static_cast<int32_t>(GetTicks2ms() - deadline) > 0;
}

// Milliseconds left until the deadline has passed (at least one tick beyond it).
uint32_t MsUntilPast(uint32_t deadline) {
    const int32_t ticks = static_cast<int32_t>(deadline - GetTicks2ms()) + 1;
    return ticks > 0 ? static_cast<uint32_t>(ticks) * 2 : 0;
}

// One guarded dispatch round; the caller has checked the UI thread and the busy flag.
bool DispatchGuarded(const void* window) {
    g_pumpBusy = true;
    const bool dispatched = g_dispatchPending.load()(window);
    g_pumpBusy = false;
    return dispatched;
}

// The cursor is the UI thread's; elsewhere only the count changes.
void ShowCursorKind(CursorShown kind) {
    if (const auto isUi = g_isUiThread.load(); isUi && !isUi())
        return;
    if (g_cursorShown.load() == kind)
        return;
    g_cursorShown = kind;
    if (const auto show = g_showCursor.load())
        show(kind == CursorShown::Hourglass);
}

} // namespace

void SetMessagePumpHooks(const MessagePumpHooks& hooks) {
    g_dispatchPending = hooks.dispatchPending;
    g_processAll = hooks.processAll;
    g_isUiThread = hooks.isUiThread;
    g_showCursor = hooks.showCursor;
    g_waitForEvents = hooks.waitForEvents;
    g_cursorShown = CursorShown::None;
}

MessagePumpHooks GetMessagePumpHooks() {
    MessagePumpHooks hooks;
    hooks.dispatchPending = g_dispatchPending.load();
    hooks.processAll = g_processAll.load();
    hooks.isUiThread = g_isUiThread.load();
    hooks.showCursor = g_showCursor.load();
    hooks.waitForEvents = g_waitForEvents.load();
    return hooks;
}

int32_t ProcessMessagesGuarded() {
    const auto processAll = g_processAll.load();
    if (!processAll || !OnUiThread() || g_processAllBusy.exchange(true))
        return 0;
    processAll();
    g_processAllBusy = false;
    return 0;
}

bool IsMessagePumpBusy() {
    return g_pumpBusy.load();
}

bool PumpOneMessage(const void* window) {
    if (!OnUiThread() || g_pumpBusy.load())
        return false;
    return DispatchGuarded(window);
}

bool PumpMessagesFor(const void* window, uint32_t ms) {
    const uint32_t deadline = DeadlineAfter(ms);
    if (!OnUiThread())
        return false;
    // A busy flag at the top of the loop means a dispatched message started another pump that is
    // still running further up the stack.
    while (!g_pumpBusy.load()) {
        if (!DispatchGuarded(window))
            return false;
        if (IsPast(deadline))
            return true;
    }
    return false;
}

int32_t PumpMessagesUntil(const void* window, uint32_t ms) {
    const uint32_t deadline = DeadlineAfter(ms);
    const bool onUi = OnUiThread();
    while (!IsPast(deadline)) {
        const bool dispatched = onUi && !g_pumpBusy.load() && DispatchGuarded(window);
        // Nothing to do: give the processor away for a moment instead of spinning; the 2 ms clock
        // keeps the deadline.
        if (!dispatched)
            platform::SleepMs(1);
    }
    return 0;
}

void DelayWithMessages(uint32_t ms) {
    DelayWithMessagesUntil(nullptr, ms);
}

bool DelayWithMessagesUntil(const std::function<bool()>& done, uint32_t ms) {
    const uint32_t deadline = DeadlineAfter(ms);
    const bool onUi = OnUiThread();
    // A condition is looked at more often than a plain wait wakes.
    const uint32_t step = done ? 2 : 10;
    while (!IsPast(deadline)) {
        if (done && done())
            return true;
        if (onUi && !g_pumpBusy.load() && DispatchGuarded(nullptr))
            continue;
        platform::SleepMs(std::min(step, MsUntilPast(deadline)));
    }
    return done && done();
}

void WaitForWakeOrEvent(uint32_t seen, uint32_t ms, bool pump) {
    if (platform::WakeCount() != seen)
        return;
    const auto waitForEvents = g_waitForEvents.load();
    if (pump && waitForEvents && OnUiThread() && !g_pumpBusy.load()) {
        // The event loop's wait also watches the wake descriptor; a wake that came before it
        // started leaves the descriptor readable, so it is not lost either.
        g_pumpBusy = true;
        waitForEvents(ms);
        g_pumpBusy = false;
        return;
    }
    platform::WaitForWake(seen, ms);
}

void BeginWaitCursor() {
    ++g_waitCursorCount;
    ShowCursorKind(CursorShown::Hourglass);
}

void EndWaitCursor() {
    if (--g_waitCursorCount <= 0) {
        g_waitCursorCount = 0;
        ShowCursorKind(CursorShown::Arrow);
    }
}

void RefreshWaitCursor() {
    ShowCursorKind(g_waitCursorCount.load() > 0 ? CursorShown::Hourglass : CursorShown::Arrow);
}

void ShowHourglass() {
    ShowCursorKind(CursorShown::Hourglass);
}

void ShowArrow() {
    ShowCursorKind(CursorShown::Arrow);
}

int32_t GetWaitCursorCount() {
    return g_waitCursorCount.load();
}

void PlayBeep(uint32_t /*type*/) {
    MessageBeepDefault();
}

void PlayDefaultBeep() {
    MessageBeepDefault();
}
