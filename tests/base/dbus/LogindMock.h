/*
 * Starts a private dbus-daemon and a python3-dbusmock process that plays logind, and gives the
 * tests helpers to wait on them and question them. LogindBus::Start writes a bus configuration
 * into a temporary folder, spawns the daemon, reads its address from a pipe and exports it, and
 * then spawns the mock. WaitReady comes after that and pumps Qt events until the mock has claimed
 * its name. StopAll ends both processes, the mock first, and removes the folder.
 */
#pragma once
// python3-dbusmock's login manager on a private bus daemon that serves as the system bus, for the
// tests of the sleep block. The bus address goes into the environment before the process makes
// its first system bus connection.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace logind_mock {

namespace fs = std::filesystem;
inline const char* const kPython = "/usr/bin/python3";

inline bool HaveDbusmock() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access(kPython, X_OK) != 0)
        return false;
    // The import runs in a real interpreter because python3 can be installed without dbusmock; any
    // non-zero status counts as absent.
    return std::system("/usr/bin/python3 -c 'import dbusmock.templates.logind' >/dev/null 2>&1") == 0;
}

// Returns the child's pid, or -1 when it could not be started. args[0] must be a full path, since
// posix_spawn does not search PATH; an outFd below 0 hands no pipe to the child.
inline pid_t Spawn(std::vector<std::string> args, int outFd) {
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    // The copy on descriptor 3 is not close-on-exec, so it survives into the child, while the
    // pipe's own O_CLOEXEC ends close there.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&io, outFd, 3);
    // Not our output: a child left behind must not hold the test runner's pipes open.
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    // These pointers lead into args, which must stay unchanged until the spawn call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&io);
    return pid;
}

// Waits after SIGTERM so that no zombie remains, and sets the caller's pid to -1, which makes a
// second call do nothing. The guard matters because kill with 0 or -1 would signal many processes.
inline void Stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Tests the condition before the clock, so one that already holds returns true without waiting.
// The deadline is looked at only between calls to done, so a slow condition can overrun it.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline QDBusMessage Login1Call(const QString& interface, const QString& member) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                          QStringLiteral("/org/freedesktop/login1"), interface, member);
}

inline int InhibitorCount() {
    const QDBusMessage reply = QDBusConnection::systemBus().call(
        Login1Call(QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    // A failed call gives -1, which cannot be mistaken for a true count of 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    int n = 0;
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The fields must be read in the order the reply holds them; uid and pid are read only to
        // keep in step.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        n +=
            what == QLatin1String("sleep") && mode == QLatin1String("block") && who == QLatin1String("VkPNP");
    }
    list.endArray();
    return n;
}

// The bus daemon and the stand-in login manager; Start before the first system bus connection
// (and before the application object when it makes one).
class LogindBus {
public:
    bool Start() {
        if (!HaveDbusmock())
            return false;
        folder_ = fs::temp_directory_path() / ("vk-logind-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        const fs::path config = folder_ / "bus.conf";
        std::ofstream(config)
            << "<busconfig><type>system</type><listen>unix:dir=" << folder_.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        daemon_ = Spawn(
            {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
            out[1]);
        ::close(out[1]);
        std::string address;
        char c;
        // Blocks until the daemon has printed its address line. The parent's write end is closed
        // by now, so a daemon that dies gives end of file instead of a hang.
        while (daemon_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        if (address.empty())
            return false;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // The mock inherits the address just exported, and --system makes it connect there.
        mock_ = Spawn({kPython, "-m", "dbusmock", "--system", "--template", "logind"}, -1);
        return mock_ > 0;
    }
    // With an application object: true once the login manager answers on the bus.
    bool WaitReady() const {
        return mock_ > 0 && PumpUntil([] {
                   QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
                   return bus != nullptr &&
                          bus->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
               });
    }
    void StopAll() {
        Stop(mock_);
        Stop(daemon_);
        // With an error code, a failed removal does not throw during teardown.
        std::error_code ec;
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
    pid_t daemon_ = -1, mock_ = -1;
};

} // namespace logind_mock
