// The power and screen-saver inhibits over D-Bus, against stand-ins for logind and the desktop's
// screen saver on a private bus daemon that serves as both the session and the system bus.
#include "base/ProcessEnv.h"
#include "base/ui/SystemServices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the stand-in services were asked.
struct Calls {
    std::mutex lock;
    std::vector<QStringList> sleepInhibits; // login1 Inhibit(what, who, why, mode)
    std::vector<QStringList> saverInhibits; // ScreenSaver Inhibit(application, reason)
    std::vector<uint32_t> saverReleases;    // ScreenSaver UnInhibit(cookie)
    int sleepPipe = -1;                     // read end; EOF once every copy of the handed-out end is closed
    // Each Inhibit takes the current value and adds one; SetUp puts it back to 7, so the first
    // cookie of a test is 7.
    uint32_t nextCookie = 7;
};

Calls g_calls;

// Answers Inhibit with the write end of a new pipe, as logind answers with a descriptor whose
// closing ends the inhibit. Its own copy is closed after the reply, so the read end reports end of
// file once the caller lets go.
class Login1 : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False tells Qt that the message was not handled, and the caller then gets a D-Bus error.
        if (message.member() != QLatin1String("Inhibit"))
            return false;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        {
            // The arguments are stored before the reply goes out, so a caller whose blocking call
            // has returned finds them in the list.
            std::lock_guard g(g_calls.lock);
            QStringList args;
            for (const QVariant& v : message.arguments())
                args << v.toString();
            g_calls.sleepInhibits.push_back(args);
            // Only the newest read end is kept; without this close, each further Inhibit would
            // leak a descriptor.
            if (g_calls.sleepPipe >= 0)
                ::close(g_calls.sleepPipe);
            g_calls.sleepPipe = ends[0];
        }
        // The message takes its own copy of the write end.
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }
};

// Hands out a new cookie for each Inhibit and records whatever cookie UnInhibit brings, without
// checking it, so that the tests can compare the two.
class ScreenSaver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::unique_lock g(g_calls.lock);
        if (message.member() == QLatin1String("Inhibit")) {
            QStringList args;
            for (const QVariant& v : message.arguments())
                args << v.toString();
            g_calls.saverInhibits.push_back(args);
            const uint32_t cookie = g_calls.nextCookie++;
            // The lock is let go before the reply is sent; the cookie was copied to a local for
            // that reason.
            g.unlock();
            connection.send(message.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (message.member() == QLatin1String("UnInhibit")) {
            // A call without arguments is recorded as cookie 0, because value(0) then gives an
            // invalid variant.
            g_calls.saverReleases.push_back(message.arguments().value(0).toUInt());
            g.unlock();
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

// 1 when the descriptor is at end of file, 0 when it is still open at the other end.
int AtEnd(int fd) {
    // A timeout of 0 makes poll return at once, so a quiet pipe that is still open gives 0. When
    // the last write end closes, poll reports the hang-up unasked and read returns 0 bytes. A
    // waiting byte also gives 0, but is consumed.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    char c;
    return ::read(fd, &c, 1) == 0 ? 1 : 0;
}

// Gives the first path that can be executed. An empty result makes SetUpTestSuite start nothing
// and SetUp skip the test.
std::string DaemonPath() {
    for (const char* p : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

class PowerDbus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (DaemonPath().empty())
            return;
        folder_ = fs::temp_directory_path() / ("vk-dbus-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        const fs::path config = folder_ / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t io;
        posix_spawn_file_actions_init(&io);
        // Descriptor 3 is where --print-address=3 makes the daemon write its address.
        posix_spawn_file_actions_adddup2(&io, out[1], 3);
        // Not our output: a daemon left behind must not hold the test runner's pipes open.
        posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
        std::string daemon = DaemonPath(), configArg = "--config-file=" + config.string();
        std::string nofork = "--nofork", print = "--print-address=3";
        // The argument strings are named locals because argv points into their buffers during the
        // spawn.
        char* argv[] = {daemon.data(), configArg.data(), nofork.data(), print.data(), nullptr};
        const bool started = posix_spawn(&daemonPid_, argv[0], &io, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&io);
        ::close(out[1]);
        std::string address;
        char c;
        // Waits for the whole address line. If the daemon exits early, the closed write end ends
        // the loop, and an empty address leaves ready_ false.
        while (started && ::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        if (address.empty())
            return;
        // Both must be set before Qt first opens its session and system connections, which it
        // keeps once made.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // QCoreApplication keeps referring to argc and argv, so they are static and outlive it.
        static int argc = 1;
        static char name[] = "power_dbus_tests";
        static char* args[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, args);

        // The stand-ins answer from a thread of their own: the program's calls block the main one.
        services_ = std::make_unique<QThread>();
        login1_ = std::make_unique<Login1>();
        saver_ = std::make_unique<ScreenSaver>();
        // An object can only be pushed to another thread from the one it lives in, so the main
        // thread does it, and before registration, so that no call arrives too early.
        login1_->moveToThread(services_.get());
        saver_->moveToThread(services_.get());
        services_->start();
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "stand-ins");
        // True only when the connection, both names and both object paths are in place; the chain
        // stops at the first failure.
        ready_ = bus.isConnected() && bus.registerService("org.freedesktop.login1") &&
                 bus.registerService("org.freedesktop.ScreenSaver") &&
                 bus.registerVirtualObject("/org/freedesktop/login1", login1_.get()) &&
                 bus.registerVirtualObject("/org/freedesktop/ScreenSaver", saver_.get());
    }

    static void TearDownTestSuite() {
        if (services_) {
            QDBusConnection::disconnectFromBus("stand-ins");
            services_->quit();
            services_->wait();
        }
        login1_.reset();
        saver_.reset();
        services_.reset();
        // The pid stays 0 when no daemon was spawned, and kill with 0 would signal this process's
        // own group.
        if (daemonPid_ > 0) {
            kill(daemonPid_, SIGTERM);
            int status = 0;
            waitpid(daemonPid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
        app_.reset(); // before the program's static objects go away
    }

    void SetUp() override {
        if (DaemonPath().empty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(ready_) << "the private bus or its stand-in services did not start";
        {
            // The pipe's read end is not touched here; the next Inhibit replaces it.
            std::lock_guard g(g_calls.lock);
            g_calls.sleepInhibits.clear();
            g_calls.saverInhibits.clear();
            g_calls.saverReleases.clear();
            g_calls.nextCookie = 7;
        }
        // Needed before every test, because TearDown replaces the hooks with empty ones.
        InstallPowerHooks();
    }
    void TearDown() override { SetPowerHooks({}); }

    static inline fs::path folder_;
    static inline pid_t daemonPid_ = 0;
    static inline bool ready_ = false;
    static inline std::unique_ptr<QCoreApplication> app_;
    static inline std::unique_ptr<QThread> services_;
    static inline std::unique_ptr<Login1> login1_;
    static inline std::unique_ptr<ScreenSaver> saver_;
};

} // namespace

TEST_F(PowerDbus, KeepingAwakeHoldsTheLogindDescriptorAndTheDisplayUntilAllowed) {
    // With this flag set, the test expects a screen-saver inhibit beside the one from logind.
    DisplayOn = true;
    KeepSystemAwake();
    ASSERT_TRUE(IsKeepingSystemAwake());
    {
        std::lock_guard g(g_calls.lock);
        ASSERT_EQ(g_calls.sleepInhibits.size(), 1u);
        // Index 2, the reason, is not compared, so its wording can change without breaking the
        // test.
        EXPECT_EQ(g_calls.sleepInhibits[0].value(0), "sleep:idle");
        EXPECT_EQ(g_calls.sleepInhibits[0].value(1), "VkPNP");
        EXPECT_EQ(g_calls.sleepInhibits[0].value(3), "block");
        ASSERT_EQ(g_calls.saverInhibits.size(), 1u);
        EXPECT_EQ(g_calls.saverInhibits[0].value(0), "VkPNP");
    }
    EXPECT_EQ(AtEnd(g_calls.sleepPipe), 0) << "the inhibit must last while the job runs";

    AllowSystemSleep();
    // AtEnd does not wait, so AllowSystemSleep must have closed the descriptor by the time it
    // returns.
    EXPECT_EQ(AtEnd(g_calls.sleepPipe), 1) << "the held descriptor is closed";
    std::lock_guard g(g_calls.lock);
    ASSERT_EQ(g_calls.saverReleases.size(), 1u);
    // This test's single Inhibit took the cookie 7 that SetUp had put back, so the same number
    // must come back.
    EXPECT_EQ(g_calls.saverReleases[0], 7u);
}

TEST_F(PowerDbus, SuspendedScreenSaverIsReleasedWithItsOwnCookie) {
    ScreensaverOff = true;
    SuspendScreenSaver();
    ASSERT_TRUE(IsScreenSaverSuspended());
    uint32_t cookie;
    {
        std::lock_guard g(g_calls.lock);
        ASSERT_EQ(g_calls.saverInhibits.size(), 1u);
        // Inhibit adds one after handing out the cookie, so after a single call it is 8 - 1 = 7.
        cookie = g_calls.nextCookie - 1;
    }
    // The lock must be free by now: the UnInhibit handler takes the same mutex on its own thread
    // and could not record the cookie while the test held it.
    RestoreScreenSaver();
    EXPECT_FALSE(IsScreenSaverSuspended());
    std::lock_guard g(g_calls.lock);
    ASSERT_EQ(g_calls.saverReleases.size(), 1u);
    EXPECT_EQ(g_calls.saverReleases[0], cookie);
}
