// Start-up of the program as a user starts it: VkPNP12 --simulate with the demo project, on the
// offscreen platform in a private user folder. Times from the start of the process to the
// window's first paint (its log line "Main window shown"), to the demo project on the desk (the
// line "LoadProject") and to the controller link started after them (the UI thread waits for it);
// the program is then ended. The UI thread's processor time up to the painted window is counted
// beside the wall time, which a loaded machine stretches. Beside them, `--version`, which ends
// before Qt starts: the cost of loading the program. VK_PROGRAM names another build to time.
#include "ProgramProcess.h"
#include "platform/LogSink.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program with the arguments on the offscreen platform; -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& args) {
    return bench_app::Spawn(bench_app::ProgramPath(VKPNP12_PATH), args, {"QT_QPA_PLATFORM=offscreen"});
}

bool WaitExit(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct StartTimes {
    double window = 0;    // seconds to the first paint
    double project = 0;   // seconds to the project loaded
    double linked = 0;    // seconds to the controller link started
    double cpu = 0;       // processor seconds of the whole start (a loaded machine stretches the others)
    double windowCpu = 0; // processor seconds of the UI thread when the first paint was reported
};

// Processor seconds the process's first (UI) thread has run so far; 0 when not readable.
double UiThreadCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    return in >> ns ? double(ns) / 1e9 : 0.0;
}

// The times of one start; nullopt when a line did not come within 60 s or the program failed.
std::optional<StartTimes> StartOnce(platform::LogSinkListener& log) {
    while (log.Receive(0)) {
    } // lines of an earlier start
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn({"--simulate", VK_DEMO_PROJECT});
    if (pid < 0)
        return std::nullopt;
    std::optional<double> window, project, linked;
    double windowCpu = 0;
    std::string text;
    while ((!window || !project || !linked) && Clock::now() - start < std::chrono::seconds(60)) {
        if (auto piece = log.Receive(100)) {
            text += *piece;
            const double now = std::chrono::duration<double>(Clock::now() - start).count();
            if (!window && text.find("Main window shown") != std::string::npos) {
                window = now;
                windowCpu = UiThreadCpuSeconds(pid);
            }
            if (!project && text.find("LoadProject") != std::string::npos)
                project = now;
            if (!linked && text.find("Controller link started") != std::string::npos)
                linked = now;
        }
    }
    // The demo project counts as changed once open, so the window's own close stops at the
    // save question: the process is ended once it has been timed.
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!window || !project || !linked)
        return std::nullopt;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return StartTimes{*window, *project, *linked, seconds(usage.ru_utime) + seconds(usage.ru_stime),
                      windowCpu};
}

// The first start sets up the data folder; false when the program does not start at all.
bool Prepare(benchmark::State& state, platform::LogSinkListener& log) {
    if (!log.IsOpen() || !StartOnce(log)) {
        state.SkipWithError("the program did not start");
        return false;
    }
    return true;
}

// One start per iteration, timed to the moment `until` of StartTimes.
void TimeStarts(benchmark::State& state, double StartTimes::*until, const char* missing) {
    const bench_app::PrivateUser user;
    platform::LogSinkListener log("VK2kRAS");
    if (!Prepare(state, log))
        return;
    double cpu = 0, windowCpu = 0;
    for (auto _ : state) {
        const std::optional<StartTimes> t = StartOnce(log);
        if (!t) {
            state.SkipWithError(missing);
            return;
        }
        state.SetIterationTime((*t).*until);
        cpu += t->cpu;
        windowCpu += t->windowCpu;
    }
    const double starts = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["process_cpu_ms"] = 1000.0 * cpu / starts;
    state.counters["ui_cpu_to_window_ms"] = 1000.0 * windowCpu / starts;
}

void StartToPaintedWindow(benchmark::State& state) {
    TimeStarts(state, &StartTimes::window, "no painted window");
}
BENCHMARK(StartToPaintedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void StartToProjectOnTheDesk(benchmark::State& state) {
    TimeStarts(state, &StartTimes::project, "no project");
}
BENCHMARK(StartToProjectOnTheDesk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void StartToControllerLink(benchmark::State& state) {
    TimeStarts(state, &StartTimes::linked, "no controller link");
}
BENCHMARK(StartToControllerLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void VersionOnly(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = Spawn({"--version"});
        if (pid < 0 || !WaitExit(pid)) {
            state.SkipWithError("--version failed");
            return;
        }
    }
}
BENCHMARK(VersionOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
