#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/ui/MessagePump.h"

#include "tests/base/ui/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QObject>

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
        saved_ = GetMessagePumpHooks();
        InstallMessagePumpHooks();
        QCoreApplication::processEvents();
    }
    void TearDown() override { SetMessagePumpHooks(saved_); }
    MessagePumpHooks saved_;
};

TEST_F(MessagePumpUiTest, PostedEventsAreDispatchedWithoutReentry) {
    Receiver receiver;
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
