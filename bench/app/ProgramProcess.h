#pragma once
// The program as a user starts it, for the benchmarks that time or meter it from outside: a private
// user folder for the run and a spawn of VkPNP12 with extra environment.
#include "base/Settings.h"
#include "platform/LogSink.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench_app {

// A private HOME and XDG folders for the whole run; the first start copies the shipped data.
class PrivateUser {
public:
    PrivateUser() {
        char pattern[] = "/tmp/vk-app-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const auto& [name, sub] :
             {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
              std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
            std::filesystem::create_directories(root_ / sub);
            setenv(name, (root_ / sub).c_str(), 1);
        }
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        ResetSettingsPathsForTest();
        // The log carries the lines the benchmarks wait for.
        WriteMainIniInt("Settings", "DumpTTY", 1);
    }
    ~PrivateUser() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PrivateUser(const PrivateUser&) = delete;
    PrivateUser& operator=(const PrivateUser&) = delete;
    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The program to start: VK_PROGRAM when set (another build of it, for a before and after), else
// this build's.
inline std::string ProgramPath(const char* built) {
    const char* other = std::getenv("VK_PROGRAM");
    return other && *other ? other : built;
}

// Starts a program with the arguments and this process's environment with `env` added (NAME=value
// entries replace the inherited ones); its standard output goes to /dev/null. -1 when it cannot be
// started.
inline pid_t Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : env)
            replaced = replaced || added.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av, ev;
    for (auto& a : argv)
        av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : environment)
        ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, path.c_str(), &actions, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// An X server on the first free display number from :90, ended with the object.
class VirtualScreen {
public:
    VirtualScreen(int width, int height) {
        int number = 90;
        while (number < 190 && (std::filesystem::exists(SocketPath(number)) ||
                                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")))
            ++number;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = Spawn("Xvfb", {":" + std::to_string(number), "-screen", "0", screen, "-nolisten", "tcp"});
        // Up once its socket is there.
        for (int i = 0; pid_ > 0 && i < 500 && display_.empty(); ++i) {
            if (std::filesystem::exists(SocketPath(number)))
                display_ = ":" + std::to_string(number);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // ":n", empty when the server did not start.
    const std::string& Display() const { return display_; }

private:
    static std::string SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

    pid_t pid_ = -1;
    std::string display_;
};

// The program on an X server of its own in a private user folder, with the log channel open;
// Ready() is false when the channel or the server is missing.
struct ProgramOnScreen {
    ProgramOnScreen(int width, int height) : screen(width, height) {}
    bool Ready() const { return log.IsOpen() && !screen.Display().empty(); }
    // VkPNP12 --simulate with the project, none when it is empty (the program of VK_PROGRAM when
    // set); -1 when it cannot be started. The program writes its buttons' places to Places().
    pid_t Start(const char* built, const std::string& project) const {
        std::vector<std::string> args{"--simulate"};
        if (!project.empty())
            args.push_back(project);
        return Spawn(ProgramPath(built), args,
                     {"DISPLAY=" + screen.Display(), "QT_QPA_PLATFORM=xcb", "VK_CONTROL_PLACES=" + Places()});
    }
    // The list of the shown buttons' places ("name x y" a line, screen pixels) the program keeps.
    std::string Places() const { return (user.Root() / "control-places.txt").string(); }

    const PrivateUser user;
    platform::LogSinkListener log{"VK2kRAS"};
    const VirtualScreen screen;
};

} // namespace bench_app
