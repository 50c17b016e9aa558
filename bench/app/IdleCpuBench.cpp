// The program at rest: VkPNP12 --simulate with the demo project on an X server of its own (Xvfb),
// left alone once its window is up and the controller link is started. The processor time the
// whole process takes at rest is read from /proc/<pid>/stat, and each thread's time and wakes (the
// context switches in /proc/<pid>/task/<tid>/status): as started, in machine mode (xdotool clicks
// "CNC Mode" where the program says the button stands on its 1600 x 1000 screen, and the log tells
// that the click took effect) and with the camera window open as well ("Video"). A program nobody
// asks to do anything should take at most 1 % of a core, and wake no thread hundreds of times a
// second. The threads that took time or woke are named on stderr with their share and wakes a
// second, and the counters carry the busiest threads' figures and the load average of the machine
// while it was measured (the figures depend on it). VK_PROGRAM names another build of the program
// to meter (an older one, for a before and after).
#include "ProgramProcess.h"
#include "platform/LogSink.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;
constexpr auto kSettle = std::chrono::seconds(10);
constexpr auto kMeasured = std::chrono::seconds(20);
// The buttons clicked, by object name: "CNC Mode" and, in machine mode, "Video" (the camera
// window); and the log lines that tell they were clicked (the machine mode reads the controller's
// speeds, the camera window gives the registration its field).
constexpr const char* kMachineModeButton = "TntSpeedButtonCNCMachine";
constexpr const char* kVideoButton = "TntSpeedButtonVideoMode";
constexpr const char* kMachineModeLine = "MAX SPEED X";
constexpr const char* kVideoLine = "max/min FD";

// Clock ticks of processor time (user + system) of a /proc stat file; the name in parentheses may
// hold spaces.
std::optional<std::pair<std::string, long long>> ReadStat(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    for (int i = 0; i < 11 && rest >> field; ++i) {
    }
    if (!(rest >> utime >> stime))
        return std::nullopt;
    return std::pair{text.substr(open + 1, close - open - 1), utime + stime};
}

// Context switches of a task (voluntary and not): each is a wake of the thread.
long long ReadSwitches(const std::string& path) {
    std::ifstream in(path);
    long long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::atoll(line.substr(line.find(':') + 1).c_str());
    return total;
}

struct ThreadSample {
    std::string name;
    long long ticks = 0;
    long long switches = 0;
};

// Ticks and switches of each thread of a process, by thread id.
std::map<int, ThreadSample> ThreadSamples(pid_t pid) {
    std::map<int, ThreadSample> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const int tid = std::atoi(e->d_name);
            if (tid > 0)
                if (auto t = ReadStat(dir + "/" + e->d_name + "/stat"))
                    out[tid] = {t->first, t->second, ReadSwitches(dir + "/" + e->d_name + "/status")};
        }
        closedir(d);
    }
    return out;
}

double LoadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

bool WaitForLine(platform::LogSinkListener& log, std::string& text, const std::string& line,
                 std::chrono::seconds limit) {
    const Clock::time_point start = Clock::now();
    while (text.find(line) == std::string::npos) {
        if (Clock::now() - start > limit)
            return false;
        if (auto piece = log.Receive(100))
            text += *piece;
    }
    return true;
}

// Keeps reading the log so that the program's sends never back up while it is measured.
void DrainFor(platform::LogSinkListener& log, Clock::duration time) {
    const Clock::time_point end = Clock::now() + time;
    while (Clock::now() < end)
        log.Receive(100);
}

// Where the program's list of button places (ProgramOnScreen::Places) puts the named button.
std::optional<std::pair<int, int>> PlaceOf(const std::string& places, const std::string& name) {
    std::ifstream in(places);
    std::string n;
    int x = 0, y = 0;
    while (in >> n >> x >> y)
        if (n == name)
            return std::pair{x, y};
    return std::nullopt;
}

bool Click(const std::string& display, int x, int y) {
    const pid_t pid = bench_app::Spawn(
        "xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {"DISPLAY=" + display});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The states metered: the program as started, in machine mode, and with the camera window open in
// machine mode.
enum RestState { AsStarted = 0, MachineMode = 1, CameraWindow = 2 };

void BM_ProgramAtRest(benchmark::State& state) {
    const auto rest = static_cast<RestState>(state.range(0));
    bench_app::ProgramOnScreen program(kScreenWidth, kScreenHeight);
    if (!program.Ready()) {
        state.SkipWithError("no log channel or no X server (Xvfb)");
        return;
    }
    platform::LogSinkListener& log = program.log;
    const bench_app::VirtualScreen& screen = program.screen;
    const pid_t pid = program.Start(VKPNP12_PATH, VK_DEMO_PROJECT);
    std::string text;
    const bool started =
        pid > 0 && WaitForLine(log, text, "Controller link started", std::chrono::seconds(60));
    if (started && rest != AsStarted) {
        // The button is clicked where the program says it stands; a click that missed would meter
        // another program state: each click must bring its line, logged after it.
        const auto clickBrings = [&](const char* button, const char* line) {
            DrainFor(log, std::chrono::seconds(3));
            text.clear();
            const auto at = PlaceOf(program.Places(), button);
            return at && Click(screen.Display(), at->first, at->second) &&
                   WaitForLine(log, text, line, std::chrono::seconds(30));
        };
        if (!clickBrings(kMachineModeButton, kMachineModeLine))
            state.SkipWithError("no machine mode after the click on \"CNC Mode\" (xdotool, its place)");
        else if (rest == CameraWindow && !clickBrings(kVideoButton, kVideoLine))
            state.SkipWithError("no camera window after the click on \"Video\" (xdotool, its place)");
    }
    double percent = 0, wakes = 0, loadBefore = 0, loadAfter = 0;
    if (started) {
        DrainFor(log, kSettle);
        loadBefore = LoadAverage();
        const auto before = ReadStat("/proc/" + std::to_string(pid) + "/stat");
        const auto threadsBefore = ThreadSamples(pid);
        const Clock::time_point t0 = Clock::now();
        for (auto _ : state) {
            DrainFor(log, kMeasured);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto after = ReadStat("/proc/" + std::to_string(pid) + "/stat");
        const auto threadsAfter = ThreadSamples(pid);
        loadAfter = LoadAverage();
        const double tick = double(sysconf(_SC_CLK_TCK));
        if (before && after && seconds > 0) {
            percent = 100.0 * double(after->second - before->second) / tick / seconds;
            // Busiest first: by time, then by wakes.
            std::multimap<std::pair<long long, long long>, std::string> busiest;
            for (const auto& [tid, t] : threadsAfter)
                if (auto b = threadsBefore.find(tid); b != threadsBefore.end()) {
                    const long long ticks = t.ticks - b->second.ticks,
                                    switches = t.switches - b->second.switches;
                    wakes += double(switches) / seconds;
                    if (ticks > 0 || switches > 0)
                        busiest.emplace(std::pair{-ticks, -switches},
                                        t.name + " (" + std::to_string(tid) + ")");
                }
            std::fprintf(stderr, "  at rest, %s (load average %.2f .. %.2f):\n",
                         rest == AsStarted     ? "as started"
                         : rest == MachineMode ? "machine mode"
                                               : "camera window",
                         loadBefore, loadAfter);
            for (const auto& [key, name] : busiest) {
                const double share = 100.0 * double(-key.first) / tick / seconds;
                const double perSecond = double(-key.second) / seconds;
                std::fprintf(stderr, "  %-28s %5.2f %% of a core  %7.1f wakes/s\n", name.c_str(), share,
                             perSecond);
                // The thread's name without its id: the link, the UI thread, the cameras.
                const std::string thread = name.substr(0, name.rfind(" ("));
                state.counters[thread + " wakes/s"] = state.counters[thread + " wakes/s"].value + perSecond;
                state.counters[thread + " %"] = state.counters[thread + " %"].value + share;
            }
        } else {
            state.SkipWithError("the program's /proc entry could not be read");
        }
    } else {
        state.SkipWithError("the program did not start");
        for (auto _ : state) {
        }
    }
    if (pid > 0) {
        // The demo project counts as changed once open, so a close would stop at the save question.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    state.counters["cpu_pct_of_core"] = percent;
    state.counters["wakes/s"] = wakes;
    state.counters["load average"] = (loadBefore + loadAfter) / 2;
}
BENCHMARK(BM_ProgramAtRest)
    ->ArgName("state")
    ->Arg(AsStarted)
    ->Arg(MachineMode)
    ->Arg(CameraWindow)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
