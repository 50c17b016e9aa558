// Starts the program itself (offscreen) in a private HOME and checks what it leaves behind: the
// settings it creates, the debug log it writes and how a second start behaves.
#include "TestEnv.h"

#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "platform/LogSink.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The program closes its window once the test creates this file (VKPNP_CLOSE_FILE): the tests
// wait for what they look for, then end the programs.
class CloseFile {
public:
    explicit CloseFile(const std::filesystem::path& folder) : path_((folder / "close-now").string()) {}
    const std::string& Path() const { return path_; }
    void Create() const { std::ofstream(path_) << "close"; }

private:
    std::string path_;
};

class Child {
public:
    Child(const std::vector<std::string>& args, const CloseFile& close) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("VKPNP_CLOSE_FILE=" + close.Path());
        std::vector<std::string> argv = {VKPNP12_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> av, ev;
        for (auto& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : env)
            ev.push_back(e.data());
        ev.push_back(nullptr);
        if (posix_spawn(&pid_, VKPNP12_PATH, nullptr, nullptr, av.data(), ev.data()) != 0)
            pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // The exit code once the process has ended within the time, else nullopt.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exitCode_) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for(20ms);
        }
        return exitCode_;
    }
    bool Running() { return !WaitExit(0ms); }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Collects the debug log on a thread of its own from construction on: a listener's queue holds
// only a few datagrams, and the programs log while the test waits for other things.
class LogCollector {
public:
    LogCollector() : listener_("VK2kRAS") {
        if (listener_.IsOpen())
            reader_ = std::thread([this] {
                while (!stop_)
                    if (auto piece = listener_.Receive(20)) {
                        std::lock_guard lock(mutex_);
                        text_ += *piece;
                    }
            });
    }
    ~LogCollector() {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    bool IsOpen() const { return listener_.IsOpen(); }
    // Lets the programs' last lines arrive.
    // Waits until the log holds `what` at least `times` times (a minute at most: sanitized
    // programs start slowly on a loaded machine).
    bool WaitFor(const std::string& what, int times = 1) const {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (Count(what) < times) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    int Count(const std::string& what) const {
        const std::string text = Text();
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    platform::LogSinkListener listener_;
    mutable std::mutex mutex_;
    std::string text_; // under mutex_
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// Waits until the instance named by the stored suffix serves its hand-over channel.
bool WaitForChannel(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string suffix;
        if (ReadMainIniString("Settings", "Mutex", suffix) &&
            platform::InstanceChannelReachable(platform::InstanceChannelPath(MakeInstanceMutexName(suffix))))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Waits until every child has ended (a minute at most); true when all ended with 0.
bool WaitAllExit(std::initializer_list<Child*> children) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool allEnded = false;
    while (!allEnded && std::chrono::steady_clock::now() < end) {
        allEnded = true;
        for (Child* child : children)
            allEnded = child->WaitExit(0ms).has_value() && allEnded;
        if (!allEnded)
            std::this_thread::sleep_for(20ms);
    }
    bool allZero = allEnded;
    for (Child* child : children)
        allZero = allZero && child->WaitExit(0ms) == 0;
    return allZero;
}

TEST(Program, FirstStartCreatesSettingsAndReportsMemoryAtExit) {
    TempUserEnv env;
    WriteMainIniInt("Settings", "DumpTTY", 1);
    const CloseFile close(env.Root());
    LogCollector log;
    ASSERT_TRUE(log.IsOpen());
    Child program({"--simulate"}, close);
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(log.WaitFor("Main window shown"));
    close.Create();
    ASSERT_TRUE(WaitAllExit({&program}));
    EXPECT_TRUE(std::filesystem::exists(GetMainIniPath()));
    EXPECT_EQ(std::filesystem::path(GetMainIniPath()).filename(), "VkPNP.INI");
    std::string suffix;
    EXPECT_TRUE(ReadMainIniString("Settings", "Mutex", suffix));
    EXPECT_EQ(suffix.find_first_not_of("0123456789ABCDEF"), std::string::npos) << suffix;
    EXPECT_EQ(ReadMainIniInt("WinSysTimer", "Res[ns]", -1), 1000);
    std::string gamma;
    ReadMainIniString("GammaBottom", "GammaG", gamma);
    EXPECT_EQ(gamma, "1.000000");
    EXPECT_TRUE(log.WaitFor("MEM.Allocated=")) << log.Text();
    EXPECT_EQ(log.Count("MEM.Allocated="), 1) << log.Text();
    EXPECT_EQ(log.Count(" bytes, MEM.Count="), 1);
}

TEST(Program, SecondStartHandsItsProjectToTheFirstAndEnds) {
    TempUserEnv env;
    WriteMainIniInt("Settings", "DumpTTY", 1);
    const std::string project = (env.Root() / "home" / "my board.PNJ").string();
    std::filesystem::copy_file(VK_DEMO_PROJECT, project);
    const CloseFile close(env.Root());
    LogCollector log;
    ASSERT_TRUE(log.IsOpen());

    Child first({"--simulate"}, close);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForChannel(60s));

    // The registered open command's form, key in capitals, path with a space.
    Child second({"--simulate", "OPEN=\"" + project + "\""}, close);
    ASSERT_TRUE(second.Started());
    const std::optional<int> secondCode = second.WaitExit(60s);
    ASSERT_TRUE(secondCode) << "the second start kept running";
    EXPECT_EQ(*secondCode, 0);
    // The first takes the request in its own time, opens the project and runs on until the test
    // closes it.
    EXPECT_TRUE(log.WaitFor("Open request: \"" + project + "\"")) << log.Text();
    EXPECT_TRUE(log.WaitFor("LoadProject ")) << log.Text();
    EXPECT_TRUE(first.Running());
    std::string work;
    ASSERT_TRUE(GetWorkFolderPath(work));
    const auto requestFiles = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(work))
            n += entry.path().extension() == ".opn";
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (requestFiles() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(requestFiles(), 0) << "the request file has been taken away";

    close.Create();
    ASSERT_TRUE(WaitAllExit({&first}));
    EXPECT_TRUE(log.WaitFor("MEM.Allocated=")) << log.Text();
    EXPECT_EQ(log.Count("Open request: \"" + project + "\""), 1) << log.Text();
    EXPECT_EQ(log.Count("MEM.Allocated="), 1) << "only the first instance reports";
}

// The program itself answers --help, --version and an unknown option without starting (and without
// a display).
// The end of a start as the operator sees it, which the start-up benchmark times: the project
// given on the command line drawn on the desk, after it has been loaded.
TEST(Program, ProjectGivenAtStartIsReportedPaintedOnTheDesk) {
    TempUserEnv env;
    WriteMainIniInt("Settings", "DumpTTY", 1);
    const CloseFile close(env.Root());
    LogCollector log;
    ASSERT_TRUE(log.IsOpen());
    Child program({"--simulate", VK_DEMO_PROJECT}, close);
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(log.WaitFor("Project painted on the desk")) << log.Text();
    const std::string text = log.Text();
    EXPECT_LT(text.find("LoadProject "), text.find("Project painted on the desk")) << text;
    close.Create();
    ASSERT_TRUE(WaitAllExit({&program}));
    EXPECT_EQ(log.Count("Project painted on the desk"), 1) << log.Text();
}

TEST(Program, CommandLineAnswersWithoutStarting) {
    struct Case {
        const char* args;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"--help", 0, "  --simulate"}, {"--version", 0, "VkPNP12 "}, {"--nonsense", 2, "unknown option"}};
    for (const Case& c : cases) {
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") +
                                    VKPNP12_PATH + "' " + c.args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.args << ": " << text;
        if (c.code != 0) {
            EXPECT_NE(text.find("Usage: VkPNP12"), std::string::npos) << text;
        }
    }
}

// A project that does not exist is reported, in the log, and not taken as open.
TEST(Program, MissingProjectIsReported) {
    TempUserEnv env;
    WriteMainIniInt("Settings", "DumpTTY", 1);
    const std::string project = (env.Root() / "home" / "absent.PNJ").string();
    const CloseFile close(env.Root());
    LogCollector log;
    ASSERT_TRUE(log.IsOpen());
    Child program({"--simulate", project}, close);
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(log.WaitFor("File '" + project + "'\nNot Found!")) << log.Text();
    close.Create();
    ASSERT_TRUE(WaitAllExit({&program}));
    EXPECT_EQ(log.Count("File '" + project + "'\nNot Found!"), 1) << log.Text();
    EXPECT_EQ(log.Count("Project painted on the desk"), 0) << log.Text();
}

TEST(Program, NullMutexLetsBothInstancesRun) {
    TempUserEnv env;
    WriteMainIniInt("Settings", "DumpTTY", 1);
    WriteMainIniString("Settings", "Mutex", "null_2");
    const CloseFile close(env.Root());
    LogCollector log;
    ASSERT_TRUE(log.IsOpen());
    Child first({}, close);
    Child second({}, close);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    EXPECT_TRUE(log.WaitFor("Main window shown", 2)) << log.Text();
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
    close.Create();
    ASSERT_TRUE(WaitAllExit({&first, &second}));
    EXPECT_TRUE(log.WaitFor("MEM.Allocated=", 2)) << log.Text();
    EXPECT_EQ(log.Count("MEM.Allocated="), 2) << log.Text();
    std::string suffix;
    ReadMainIniString("Settings", "Mutex", suffix);
    EXPECT_EQ(suffix, "null_2"); // nothing generated over it
}

} // namespace
