// The sleep block and the suspend notice against python3-dbusmock's login manager on a private
// bus daemon that serves as the system bus.
#include "base/ui/SleepGuard.h"

#include "tests/base/dbus/LogindMock.h"

#include <gtest/gtest.h>

#include <QDBusVariant>

#include <memory>

namespace {

using namespace logind_mock;

// Shares one bus, mock and application among the tests. The bus starts before the application is
// made, and WaitReady runs after, because it needs the event loop. A failed start only leaves
// ready_ false for SetUp to report.
class SleepGuardBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!bus_.Start())
            return;
        static int argc = 1;
        static char name[] = "sleep_guard_tests";
        static char* args[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, args);
        ready_ = bus_.WaitReady();
    }
    static void TearDownTestSuite() {
        bus_.StopAll();
        app_.reset();
    }
    void SetUp() override {
        // Asked again because Start's false does not tell why it failed: missing programs skip the
        // test, anything else fails it.
        if (!HaveDbusmock())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        ASSERT_TRUE(ready_) << "the private bus or the stand-in login manager did not start";
    }
    static inline LogindBus bus_;
    static inline bool ready_ = false;
    static inline std::unique_ptr<QCoreApplication> app_;
};

TEST_F(SleepGuardBus, BlockIsHeldExactlyWhileBusyWithSleepDisabled) {
    SleepGuard guard(nullptr);
    struct Case {
        bool busy, enableSleep;
        int inhibitors;
    };
    // One guard goes through the rows in order, so each depends on the one before. The repeated
    // first row must leave one inhibitor, not two, and the fifth must take the block anew after it
    // was dropped.
    const Case cases[] = {
        {true, false, 1}, {true, false, 1}, {false, false, 0},
        {true, true, 0},  {true, false, 1}, {false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "busy " << c.busy << " sleep " << c.enableSleep);
        EXPECT_EQ(guard.SetBlocked(WantSleepBlock(c.busy, c.enableSleep)), c.inhibitors == 1);
        // logind drops an inhibitor when it sees its descriptor closed, in its own time.
        EXPECT_TRUE(PumpUntil([&] { return InhibitorCount() == c.inhibitors; })) << InhibitorCount();
    }
}

TEST_F(SleepGuardBus, PrepareForSleepRunsTheSuspendHandler) {
    int suspends = 0;
    SleepGuard guard([&] { ++suspends; });
    ASSERT_TRUE(guard.Watching());
    // Asks the mock, through dbusmock's EmitSignal, to send PrepareForSleep with one boolean, as
    // the signature "b" says. True means that the mock accepted the call, not that the signal has
    // arrived here.
    const auto announce = [](bool start) {
        QDBusMessage call =
            Login1Call(QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList{QVariant::fromValue(QDBusVariant(start))};
        return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
    };
    // The resume notice (false) pauses nothing; the suspend notice does.
    ASSERT_TRUE(announce(false));
    ASSERT_TRUE(announce(true));
    EXPECT_TRUE(PumpUntil([&] { return suspends >= 1; }));
    // PumpUntil stops at the first count, so one more round of events gives a surplus call the
    // chance to show up before the exact check.
    QCoreApplication::processEvents();
    EXPECT_EQ(suspends, 1);
}

} // namespace
