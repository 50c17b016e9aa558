/*
 * Runs the message pump functions against a live QApplication: dispatch of posted events, waits
 * that block until a wake or an event, the count behind the wait cursor, and focusing of windows.
 * The fixture installs the pump hooks before a test and puts the former ones back after it. The
 * dispatch tests post events to a Receiver, call a pump function and compare the number that
 * arrived. A Receiver's callback runs in the middle of a dispatch, so a pump or wait called from
 * there is a nested one. The event queue and the wait cursor count outlive a single test.
 */
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/ui/MessagePump.h"
#include "platform/Clock.h"
#include "platform/Wakeups.h"

#include "tests/base/ui/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace {

QApplication& App() {
    return TestApp();
}

// Runs a function when it receives a posted event.
class Receiver : public QObject {
public:
    std::function<void()> onEvent;
    int received = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Counted before the callback runs, so a callback that reads the counter finds its own
        // event included.
        ++received;
        if (onEvent)
            onEvent();
        return true;
    }
};

class MessagePumpUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Saved before the install, or TearDown would put back the hooks of the test itself.
        saved_ = GetMessagePumpHooks();
        InstallMessagePumpHooks();
        // Empties the queue of what was posted earlier, so that a pump of one message meets the
        // test's own event.
        QCoreApplication::processEvents();
    }
    void TearDown() override { SetMessagePumpHooks(saved_); }
    MessagePumpHooks saved_;
};

TEST_F(MessagePumpUiTest, PostedEventsAreDispatchedWithoutReentry) {
    Receiver receiver;
    // Starts as true so that a callback that never ran fails the test as well.
    bool inner = true;
    receiver.onEvent = [&] {
        EXPECT_TRUE(IsMessagePumpBusy());
        inner = PumpOneMessage();
        receiver.onEvent = nullptr;
    };
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(receiver.received, 1);
    EXPECT_FALSE(inner);
    EXPECT_FALSE(IsMessagePumpBusy());
}

TEST_F(MessagePumpUiTest, DelayAndTimedPumpsServeTheQueue) {
    Receiver receiver;
    for (int i = 0; i < 3; ++i)
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    DelayWithMessages(20);
    EXPECT_EQ(receiver.received, 3);

    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    PumpMessagesFor(nullptr, 50);
    EXPECT_EQ(receiver.received, 4);

    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    ProcessMessagesGuarded();
    EXPECT_EQ(receiver.received, 5);
}

// The machine waits block in the event loop, so a wake of the waits and an event posted from
// another thread must both end the block. A watchdog timer ends a block that nothing ended: a lost
// wake fails the test instead of hanging it.
TEST_F(MessagePumpUiTest, ABlockedWaitEndsOnAWakeOrAnEventFromAnotherThread) {
    Receiver receiver;
    struct Case {
        const char* name;
        std::function<void()> fromWorker;
        // Events the receiver must have got when the wait returns: a wake delivers none, a posted
        // event is itself dispatched by the wait.
        int dispatched;
    };
    const Case cases[] = {
        {"wake", [] { platform::WakeWaiters(); }, 0},
        {"posted event", [&receiver] { QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.received = 0;
        platform::ClearWakeDescriptor(); // wakes of earlier tests
        bool rescued = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&rescued] { rescued = true; });
        watchdog.start(30000);
        // The worker acts once the wait has begun: it marks the pump busy while it blocks.
        std::thread worker([&c] {
            // Gives up after 30000 rounds of 1 ms, so the worker acts and can be joined even if
            // the pump never reports busy.
            for (int i = 0; i < 30000 && !IsMessagePumpBusy(); ++i)
                platform::SleepMs(1);
            c.fromWorker();
        });
        // The wake count is read before the wait marks the pump busy, so a wake sent on seeing
        // that mark is newer than the count.
        WaitForWakeOrEvent(platform::WakeCount(), 600000);
        // Must come before the round ends: destroying a thread that is still joinable terminates
        // the program.
        worker.join();
        EXPECT_FALSE(rescued);
        EXPECT_EQ(receiver.received, c.dispatched);
        EXPECT_FALSE(IsMessagePumpBusy());
    }
}

TEST_F(MessagePumpUiTest, AWaitInsideADispatchedMessageDispatchesNothing) {
    Receiver receiver;
    // Tells a callback that never ran (-1) from a wait that dispatched nothing (1, the outer event
    // alone).
    int receivedInside = -1;
    receiver.onEvent = [&] {
        receiver.onEvent = nullptr;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        WaitForWakeOrEvent(platform::WakeCount(), 1);
        receivedInside = receiver.received;
    };
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    WaitForWakeOrEvent(platform::WakeCount(), 600000);
    EXPECT_EQ(receivedInside, 1) << "the second message waits for the outer pump";
    // Delivers the second event if the outer wait left it queued; the total is 2 either way.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.received, 2);
}

TEST_F(MessagePumpUiTest, WaitCursorSetsAndRestoresTheOverrideCursor) {
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    BeginWaitCursor();
    BeginWaitCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EndWaitCursor();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    EndWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // One End more than there were Begins: the count went 1, 2, 1, 0 and must stay at 0, not fall
    // to -1.
    EndWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(GetWaitCursorCount(), 0);
}

TEST_F(MessagePumpUiTest, WorkersChangeTheCountButNotTheCursor) {
    std::thread([] {
        BeginWaitCursor();
        MessageBeepDefault(); // handed to the UI thread
    }).join();
    EXPECT_EQ(GetWaitCursorCount(), 1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    RefreshWaitCursor(); // the UI thread shows what the count says
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EndWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Lets what the worker handed over run within this test.
    QCoreApplication::processEvents();
}

TEST_F(MessagePumpUiTest, FocusOnlyForEnabledWindows) {
    EXPECT_FALSE(FocusWindowIfEnabled(nullptr));
    QLineEdit edit;
    edit.setEnabled(false);
    EXPECT_FALSE(FocusWindowIfEnabled(&edit));
    EXPECT_FALSE(edit.hasFocus());
}

} // namespace
