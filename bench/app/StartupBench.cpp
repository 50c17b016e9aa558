// Start-up of the program as a user starts it: VkPNP12 --simulate with the demo project, on the
// offscreen platform in a private user folder. Times from the start of the process to the
// window's first paint (its log line "Main window shown"), to the demo project loaded (the line
// "LoadProject"), to the controller link started after it (the UI thread waits for it) and to the
// project painted on the desk (the line "Project painted on the desk"), where the start is over
// for the operator; the program is then ended. Each point is one the program reaches on its own:
// nothing closes it early, so no run ends before or after the project depending on timing. The
// processor time of the whole process up to that point is counted beside the wall time, which a
// loaded machine stretches. The start to the painted project is timed in pairs with an empty Qt
// main window started on the same platform to its first paint (the floor any Qt program pays),
// alternating which of the two starts first; the ratio is the mean of the pairs' ratios. Beside
// them, `--version`, which ends before Qt starts: the cost of loading the program. VK_PROGRAM names
// another build to time.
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
    double painted = 0;   // seconds to the project painted on the desk
    double cpu = 0;       // processor seconds of the whole start (a loaded machine stretches the others)
    double windowCpu = 0; // processor seconds of the UI thread when the first paint was reported
};

// Processor seconds the process's first (UI) thread has run so far; 0 when not readable.
double UiThreadCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    return in >> ns ? double(ns) / 1e9 : 0.0;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The times of one start; nullopt when a line did not come within 60 s or the program failed.
std::optional<StartTimes> StartOnce(platform::LogSinkListener& log) {
    while (log.Receive(0)) {
    } // lines of an earlier start
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn({"--simulate", VK_DEMO_PROJECT});
    if (pid < 0)
        return std::nullopt;
    std::optional<double> window, project, linked, painted;
    double windowCpu = 0;
    std::string text;
    while ((!window || !project || !linked || !painted) && Clock::now() - start < std::chrono::seconds(60)) {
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
            if (!painted && text.find("Project painted on the desk") != std::string::npos)
                painted = now;
        }
    }
    // The demo project counts as changed once open, so the window's own close stops at the
    // save question: the process is ended once it has been timed.
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!window || !project || !linked || !painted)
        return std::nullopt;
    return StartTimes{
        *window, *project, *linked, *painted, Seconds(usage.ru_utime) + Seconds(usage.ru_stime), windowCpu};
}

struct Floor {
    double painted = 0; // seconds to the first paint
    double cpu = 0;     // processor seconds of the whole process (it ends after the paint)
};

// One start of the empty window to its first paint; nullopt when it failed or did not paint in 60 s.
std::optional<Floor> EmptyWindowOnce(platform::LogSinkListener& log) {
    while (log.Receive(0)) {
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = bench_app::Spawn(EMPTY_WINDOW_PATH, {}, {"QT_QPA_PLATFORM=offscreen"});
    if (pid < 0)
        return std::nullopt;
    std::optional<double> painted;
    std::string text;
    while (!painted && Clock::now() - start < std::chrono::seconds(60)) {
        if (auto piece = log.Receive(100)) {
            text += *piece;
            if (text.find("Empty window painted") != std::string::npos)
                painted = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    if (!painted)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!painted)
        return std::nullopt;
    return Floor{*painted, Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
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

void StartToProjectLoaded(benchmark::State& state) {
    TimeStarts(state, &StartTimes::project, "no project");
}
BENCHMARK(StartToProjectLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void StartToControllerLink(benchmark::State& state) {
    TimeStarts(state, &StartTimes::linked, "no controller link");
}
BENCHMARK(StartToControllerLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The start as the operator sees it end, in pairs with the empty window (the iteration's time is
// the program's).
void StartToProjectOnTheDesk(benchmark::State& state) {
    const bench_app::PrivateUser user;
    platform::LogSinkListener log("VK2kRAS");
    if (!Prepare(state, log))
        return;
    double cpu = 0, floorTime = 0, floorCpu = 0, ratios = 0, cpuRatios = 0;
    int64_t pair = 0;
    for (auto _ : state) {
        std::optional<StartTimes> t;
        std::optional<Floor> f;
        if (pair++ % 2 == 0) {
            t = StartOnce(log);
            f = EmptyWindowOnce(log);
        } else {
            f = EmptyWindowOnce(log);
            t = StartOnce(log);
        }
        if (!t || !f) {
            state.SkipWithError(!t ? "no project painted on the desk" : "the empty window did not paint");
            return;
        }
        state.SetIterationTime(t->painted);
        cpu += t->cpu;
        floorTime += f->painted;
        floorCpu += f->cpu;
        ratios += t->painted / f->painted;
        cpuRatios += f->cpu > 0 ? t->cpu / f->cpu : 0.0;
    }
    const double n = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["process_cpu_ms"] = 1000.0 * cpu / n;
    state.counters["empty_window_ms"] = 1000.0 * floorTime / n;
    state.counters["empty_window_cpu_ms"] = 1000.0 * floorCpu / n;
    state.counters["x_empty_window"] = ratios / n;
    state.counters["cpu_x_empty_window"] = cpuRatios / n;
    // The goals: at most these multiples of the empty window's time and processor time.
    state.counters["goal_x_empty_window"] = 6.0;
    state.counters["goal_cpu_x_empty_window"] = 4.5;
}
BENCHMARK(StartToProjectOnTheDesk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
