#pragma once
// Message pumps for waits that run on the UI thread, the nested wait cursor and the message beep.
//
// Long machine operations run on the UI thread and keep the window alive by dispatching pending
// messages from inside them. All of the program's own pumps share one busy flag so that a message
// dispatched by one pump never starts a second pump further down the stack. The event loop itself
// lives in base/ui: it installs MessagePumpHooks at start-up. Without hooks (no UI, tests of lower
// layers) and on every thread but the UI thread the pumps dispatch nothing; the waits still wait.
#include <cstdint>
#include <functional>

struct MessagePumpHooks {
    // Dispatches at most one round of pending messages (window may be null for all windows);
    // true when anything was dispatched. Called only on the UI thread.
    bool (*dispatchPending)(const void* window) = nullptr;
    // Lets the event loop process everything that is pending.
    void (*processAll)() = nullptr;
    // True on the thread that runs the event loop.
    bool (*isUiThread)() = nullptr;
    // Shows the hourglass (true) or the arrow (false).
    void (*showCursor)(bool hourglass) = nullptr;
    // Blocks until the event loop has an event or platform::WakeWaiters was called, at most ms, and
    // dispatches one round of what came. Called only on the UI thread; without it the UI thread's
    // waits block like any other thread's and dispatch only between their rounds.
    void (*waitForEvents)(uint32_t ms) = nullptr;
};

// Installs the event-loop side (null members turn that service off). Call before threads start.
void SetMessagePumpHooks(const MessagePumpHooks& hooks);
MessagePumpHooks GetMessagePumpHooks();

// ---- pumps (UI thread; elsewhere they dispatch nothing) ----------------------------------------
// Processes all pending messages unless this very operation is already running further up.
int32_t ProcessMessagesGuarded();
// True while one of the program's pumps is inside a dispatch.
bool IsMessagePumpBusy();
// Dispatches at most one round of pending messages; false when busy or nothing was pending.
bool PumpOneMessage(const void* window = nullptr);
// Dispatches pending messages until the queue is empty (false) or the time is used up (true).
bool PumpMessagesFor(const void* window, uint32_t ms);
// Keeps pumping until the time is used up; returns 0.
int32_t PumpMessagesUntil(const void* window, uint32_t ms);
// Waits the given time while dispatching messages; off the UI thread it only sleeps.
void DelayWithMessages(uint32_t ms);
// The same, ending early once done() holds (looked at every few milliseconds); the last result of
// done(). A null done waits the whole time.
bool DelayWithMessagesUntil(const std::function<bool()>& done, uint32_t ms);

// ---- blocking waits ------------------------------------------------------------------------------
// The idle part of a wait's round: blocks until something that may end the wait happens (a wake
// from platform::WakeWaiters after seen was read from platform::WakeCount) or ms have passed. On
// the UI thread, unless a pump is busy further up or pump is false, an event for the window ends
// it too and is dispatched, so the window stays alive while the machine moves.
void WaitForWakeOrEvent(uint32_t seen, uint32_t ms, bool pump = true);

// ---- wait cursor ---------------------------------------------------------------------------------
void BeginWaitCursor();
void EndWaitCursor();
void RefreshWaitCursor();
void ShowHourglass();
void ShowArrow();
int32_t GetWaitCursorCount();

// ---- beep ----------------------------------------------------------------------------------------
// The system message beep of the given type (0 = default). The desktop has one beep for all types.
void PlayBeep(uint32_t type);
void PlayDefaultBeep();
