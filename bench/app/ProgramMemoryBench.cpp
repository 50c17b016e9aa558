// Memory of the program with a board open, beside gerbv showing the same files. VkPNP12 --simulate
// opens the demo project, or the LimeSDR board of the corpus (the seven Gerber layers and the drill
// file the import takes, as a project made by makeproject); gerbv opens the same files. Each runs on
// an X server of its own (Xvfb, 1600 x 1000) and is metered once its window is up and its resident
// set has held still for two seconds: the peak (VmHWM) and the resident set (VmRSS) of the process,
// in megabytes. The program with no project gives the floor a board's layers come on top of. Each
// gerbv case gives the program's figures on the same files as multiples of gerbv's, beside the goals.
// VK_PROGRAM names another build of the program to meter (for a before and after).
#include "ProgramProcess.h"
#include "bench/PeakMemory.h"
#include "platform/LogSink.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

struct Figures {
    double peak = 0;
    double resident = 0;
};

// Waits until the resident set of the process has changed by less than 1 MB over two seconds
// (at most `limit`), then reads the figures; zeros when the process is gone.
Figures MeterWhenStill(pid_t pid, platform::LogSinkListener* log, std::chrono::seconds limit) {
    const std::string id = std::to_string(pid);
    const Clock::time_point end = Clock::now() + limit;
    double last = -1e9;
    Clock::time_point stillSince = Clock::now();
    while (Clock::now() < end) {
        const Clock::time_point step = Clock::now() + std::chrono::milliseconds(250);
        while (Clock::now() < step) {
            if (log == nullptr || !log->Receive(50))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double now = ProcStatusMegabytes(id, "VmRSS");
        if (now == 0)
            return {};
        if (std::abs(now - last) >= 1.0) {
            last = now;
            stillSince = Clock::now();
        } else if (Clock::now() - stillSince >= std::chrono::seconds(2)) {
            break;
        }
    }
    return {ProcStatusMegabytes(id, "VmHWM"), ProcStatusMegabytes(id, "VmRSS")};
}

void Report(benchmark::State& state, const Figures& f) {
    if (f.peak <= 0)
        state.SkipWithError("the process could not be metered");
    state.counters["peak_MB"] = f.peak;
    state.counters["resident_MB"] = f.resident;
}

// The program's figures with the last project, for the gerbv case that follows it.
Figures LastProgram;
// The goals: at most these times gerbv's figures on the same files. The large board's; the demo's
// are the figures it had when the large board's were set, not to be exceeded.
struct Goals {
    double resident = 0, peak = 0;
};
constexpr Goals kLimeSdrGoals{1.45, 1.7}, kDemoGoals{2.35, 2.4};

// gerbv's figures, and the program's last ones as multiples of them beside the goals.
void ReportAgainstProgram(benchmark::State& state, const Figures& gerbv, const Goals& goals) {
    Report(state, gerbv);
    if (gerbv.peak <= 0 || LastProgram.peak <= 0)
        return;
    state.counters["program_resident_x"] = LastProgram.resident / gerbv.resident;
    state.counters["resident_goal_x"] = goals.resident;
    state.counters["program_peak_x"] = LastProgram.peak / gerbv.peak;
    state.counters["peak_goal_x"] = goals.peak;
}

void Stop(pid_t pid) {
    if (pid > 0) {
        // An open project counts as changed, so a close would stop at the save question.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void ProgramWithProject(benchmark::State& state, const char* project) {
    bench_app::ProgramOnScreen program(kScreenWidth, kScreenHeight);
    if (!program.Ready()) {
        state.SkipWithError("no log channel or no X server (Xvfb)");
        return;
    }
    Figures f;
    for (auto _ : state) {
        const pid_t pid = program.Start(VKPNP12_PATH, project);
        std::string text;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(120);
        while (pid > 0 && text.find("Controller link started") == std::string::npos && Clock::now() < end)
            if (auto piece = program.log.Receive(100))
                text += *piece;
        if (pid > 0 && text.find("Controller link started") != std::string::npos)
            f = MeterWhenStill(pid, &program.log, std::chrono::seconds(60));
        Stop(pid);
    }
    LastProgram = f;
    Report(state, f);
}

void GerbvWithFiles(benchmark::State& state, const std::vector<std::string>& files, const Goals& goals) {
    const bench_app::VirtualScreen screen(kScreenWidth, kScreenHeight);
    if (screen.Display().empty()) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    Figures f;
    for (auto _ : state) {
        const pid_t pid = bench_app::Spawn("gerbv", files, {"DISPLAY=" + screen.Display()});
        if (pid < 0) {
            state.SkipWithError("gerbv could not be started");
            return;
        }
        f = MeterWhenStill(pid, nullptr, std::chrono::seconds(60));
        Stop(pid);
    }
    ReportAgainstProgram(state, f, goals);
    LastProgram = {};
}

std::vector<std::string> InFolder(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(folder + "/" + n);
    return out;
}

std::vector<std::string> DemoFiles() {
    return InFolder(VK_DEMO_DIR,
                    {"Demo.GKO", "Demo.GTL", "Demo.GBL", "Demo.DRL", "Demo.GTS", "Demo.GBS", "Demo.GTO"});
}

std::vector<std::string> LimeSdrFiles() {
    std::vector<std::string> files = InFolder(
        std::string(VK_CORPUS_DIR) + "/gerber/gerbonara/altium-composite-drill",
        {"LimeSDR-QPCIe_1v2.GBL", "LimeSDR-QPCIe_1v2.GBO", "LimeSDR-QPCIe_1v2.GBS", "LimeSDR-QPCIe_1v2.GM1",
         "LimeSDR-QPCIe_1v2.GTL", "LimeSDR-QPCIe_1v2.GTO", "LimeSDR-QPCIe_1v2.GTS"});
    for (const std::string& d :
         InFolder(std::string(VK_CORPUS_DIR) + "/drill/gerbonara/altium-composite-drill",
                  {"LimeSDR-QPCIe_1v2-RoundHoles.TXT"}))
        files.push_back(d);
    return files;
}

void ProgramNoProject(benchmark::State& state) {
    ProgramWithProject(state, "");
}
void ProgramDemoProject(benchmark::State& state) {
    ProgramWithProject(state, VK_DEMO_PROJECT);
}
// The LimeSDR board is a corpus board: without the corpus its cases skip.
bool LimeSdrPresent(benchmark::State& state) {
    for (const std::string& f : LimeSdrFiles())
        if (!std::filesystem::exists(f)) {
            state.SkipWithError("the corpus folder is absent: no LimeSDR board");
            return false;
        }
    return true;
}

void ProgramLimeSdrBoard(benchmark::State& state) {
    if (!LimeSdrPresent(state))
        return;
    if (std::string_view(VK_LIMESDR_PROJECT).empty()) {
        state.SkipWithError("the LimeSDR project was not made: configure again with the corpus");
        return;
    }
    ProgramWithProject(state, VK_LIMESDR_PROJECT);
}
void GerbvDemoFiles(benchmark::State& state) {
    GerbvWithFiles(state, DemoFiles(), kDemoGoals);
}
void GerbvLimeSdrFiles(benchmark::State& state) {
    if (LimeSdrPresent(state))
        GerbvWithFiles(state, LimeSdrFiles(), kLimeSdrGoals);
}

BENCHMARK(ProgramNoProject)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ProgramDemoProject)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GerbvDemoFiles)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ProgramLimeSdrBoard)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GerbvLimeSdrFiles)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
