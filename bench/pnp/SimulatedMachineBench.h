#pragma once
// Clocks, waits and the homed machine shared by the benchmarks that run the simulated machine on
// real time.
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

inline double CpuMs(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double ThreadCpuMs() {
    return CpuMs(CLOCK_THREAD_CPUTIME_ID);
}

inline double ProcessCpuMs() {
    return CpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

// Times the calling thread gave up the processor to wait (sleeps, blocking waits).
inline double ThreadWaits() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_nvcsw);
}

// The same for another thread of this process (0 when it cannot be read).
inline double ThreadWaits(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stod(line.substr(key.size()));
    return 0;
}

// The simulated controller answers the link's USB calls inline, on the calling thread (the link
// thread). This backend wraps the simulator's and adds up the thread CPU spent inside its calls, so
// that the program's share of each thread can be told from the simulator's. The simulator's wait
// for the next 1 ms bus frame before a reply counts as the simulator's: it stands in for the bus.
class MeteredUsbBackend final : public UsbBackend {
public:
    explicit MeteredUsbBackend(std::shared_ptr<UsbBackend> inner)
        : inner_(std::move(inner)), mainThread_(std::this_thread::get_id()) {}

    void SetDebug(int level) override { inner_->SetDebug(level); }
    void Init() override { inner_->Init(); }
    int FindBusses() override {
        return Metered([&] { return inner_->FindBusses(); });
    }
    int FindDevices() override {
        return Metered([&] { return inner_->FindDevices(); });
    }
    std::vector<UsbBusRecord> Busses() override {
        return Metered([&] { return inner_->Busses(); });
    }
    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRecord& device) override {
        std::unique_ptr<UsbDeviceHandle> h = Metered([&] { return inner_->Open(device); });
        if (!h)
            return nullptr;
        return std::make_unique<Handle>(*this, std::move(h));
    }
    bool GetDriverVersion(UsbDriverVersion& out) override { return inner_->GetDriverVersion(out); }

    // Thread CPU spent inside the simulator on the thread that made this backend (the benchmark's,
    // the program's UI thread) and on the others (the link thread).
    double MainSimulatorCpuMs() const { return double(mainNs_.load()) / 1e6; }
    double LinkSimulatorCpuMs() const { return double(linkNs_.load()) / 1e6; }
    // CPU time of the thread that last made a USB call other than the main thread: the link thread.
    double LinkThreadCpuMs() const { return haveLink_ ? CpuMs(linkClock_.load()) : 0; }
    double LinkThreadWaits() const { return haveLink_ ? ThreadWaits(linkTid_.load()) : 0; }

private:
    class Handle final : public UsbDeviceHandle {
    public:
        Handle(MeteredUsbBackend& owner, std::unique_ptr<UsbDeviceHandle> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        int GetStringSimple(int index, std::string& out) override {
            return owner_.Metered([&] { return inner_->GetStringSimple(index, out); });
        }
        int SetConfiguration(int c) override {
            return owner_.Metered([&] { return inner_->SetConfiguration(c); });
        }
        int ClaimInterface(int i) override {
            return owner_.Metered([&] { return inner_->ClaimInterface(i); });
        }
        int ReleaseInterface(int i) override {
            return owner_.Metered([&] { return inner_->ReleaseInterface(i); });
        }
        int SetAltInterface(int a) override {
            return owner_.Metered([&] { return inner_->SetAltInterface(a); });
        }
        int BulkWrite(int ep, const uint8_t* bytes, int size, int timeoutMs) override {
            return owner_.Metered([&] { return inner_->BulkWrite(ep, bytes, size, timeoutMs); });
        }
        int BulkRead(int ep, uint8_t* bytes, int size, int timeoutMs) override {
            return owner_.Metered([&] { return inner_->BulkRead(ep, bytes, size, timeoutMs); });
        }
        int ResetEndpoint(unsigned ep) override {
            return owner_.Metered([&] { return inner_->ResetEndpoint(ep); });
        }
        int Reset() override {
            return owner_.Metered([&] { return inner_->Reset(); });
        }

    private:
        MeteredUsbBackend& owner_;
        std::unique_ptr<UsbDeviceHandle> inner_;
    };

    static int64_t ThreadCpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    auto Metered(const auto& call) -> decltype(call()) {
        const bool main = std::this_thread::get_id() == mainThread_;
        if (!main) {
            clockid_t c{};
            if (pthread_getcpuclockid(pthread_self(), &c) == 0) {
                linkClock_ = c;
                linkTid_ = gettid();
                haveLink_ = true;
            }
        }
        const int64_t start = ThreadCpuNs();
        auto result = call();
        (main ? mainNs_ : linkNs_) += ThreadCpuNs() - start;
        return result;
    }

    std::shared_ptr<UsbBackend> inner_;
    const std::thread::id mainThread_;
    std::atomic<int64_t> mainNs_{0}, linkNs_{0};
    std::atomic<clockid_t> linkClock_{};
    std::atomic<pid_t> linkTid_{0};
    std::atomic<bool> haveLink_{false};
};

// CPU times (ms) read at one moment; the difference of two is what a run spent.
struct CpuSample {
    double mainThread = 0, mainSimulator = 0, linkThread = 0, linkSimulator = 0, process = 0;
    double mainWaits = 0, linkWaits = 0; // not times: the threads' waits

    static CpuSample Take(const MeteredUsbBackend& usb) {
        return {ThreadCpuMs(),         usb.MainSimulatorCpuMs(),
                usb.LinkThreadCpuMs(), usb.LinkSimulatorCpuMs(),
                ProcessCpuMs(),        ThreadWaits(),
                usb.LinkThreadWaits()};
    }
    CpuSample& operator+=(const CpuSample& o) {
        mainThread += o.mainThread;
        mainSimulator += o.mainSimulator;
        linkThread += o.linkThread;
        linkSimulator += o.linkSimulator;
        process += o.process;
        mainWaits += o.mainWaits;
        linkWaits += o.linkWaits;
        return *this;
    }
    CpuSample operator-(const CpuSample& o) const {
        return {mainThread - o.mainThread, mainSimulator - o.mainSimulator,
                linkThread - o.linkThread, linkSimulator - o.linkSimulator,
                process - o.process,       mainWaits - o.mainWaits,
                linkWaits - o.linkWaits};
    }
};

// Placements per hour of machine time and the program's processor time per placement, from the
// totals of a run. The program's time is its UI and link threads' CPU without the simulator's calls.
inline void ReportPlacementCounters(benchmark::State& state, int placed, double machineMs,
                                    const CpuSample& spent) {
    if (placed <= 0 || machineMs <= 0)
        return;
    const double ui = spent.mainThread - spent.mainSimulator;
    const double link = spent.linkThread - spent.linkSimulator;
    const double machinePer = machineMs / placed;
    state.counters["placements/h (machine)"] = 3600e3 / machinePer;
    state.counters["machine ms/placement"] = machinePer;
    state.counters["program CPU ms/placement"] = (ui + link) / placed;
    state.counters["program CPU % of machine time"] = 100.0 * (ui + link) / machineMs;
    state.counters["UI thread CPU ms/placement"] = ui / placed;
    state.counters["link thread CPU ms/placement"] = link / placed;
    state.counters["simulator CPU ms/placement"] = (spent.mainSimulator + spent.linkSimulator) / placed;
    state.counters["process CPU ms/placement"] = spent.process / placed;
    // Waking costs more than the work between the wakes: the waits block until the link reports a
    // change, so these stay few while the machine moves.
    state.counters["UI thread sleeps/placement"] = spent.mainWaits / placed;
    state.counters["link thread sleeps/placement"] = spent.linkWaits / placed;
}

struct DeskPoint {
    double x, y; // inch, in the position registers' coordinates
    // The angle the part lies at there (degrees, counter-clockwise seen from above), when checked.
    std::optional<double> angleDeg;
};

// Every part on the simulated desk was placed once and lies at its target (targets in the order the
// parts were added), turned as the target says where it says: a run that reports a placement the
// simulator did not see is no placement.
inline bool AllPartsPlacedAt(sim::SimController& controller, const std::vector<DeskPoint>& targets) {
    constexpr double kToleranceInch = 0.002, kToleranceDeg = 0.5;
    const std::vector<sim::SimPart> parts = controller.Parts();
    if (parts.size() != targets.size())
        return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const sim::SimPart& p = parts[i];
        if (p.state != sim::SimPartState::OnDesk || p.timesPlaced != 1 ||
            std::hypot(p.xInch - targets[i].x, p.yInch - targets[i].y) > kToleranceInch)
            return false;
        if (targets[i].angleDeg &&
            std::fabs(std::remainder(p.angleDeg - *targets[i].angleDeg, 360.0)) > kToleranceDeg)
            return false;
    }
    return true;
}

inline bool WaitFor(const auto& pred, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (pred())
            return true;
        platform::SleepMs(2);
    }
    return pred();
}

// Starts the link to the simulated controller through a metered backend (usb), runs it on real
// time at timeScale and homes it; false (with the benchmark skipped) when it does not come up or home.
inline bool StartHomedSimulatedMachine(benchmark::State& state, sim::SimulatedMachine& machine,
                                       std::shared_ptr<MeteredUsbBackend>& usb, double timeScale) {
    usb = std::make_shared<MeteredUsbBackend>(machine.backend);
    SetUsbBackend(usb);
    GetLinkHooks() = LinkHooks{};
    GetLinkHooks().isMachineMode = [] { return true; };
    if (!StartControllerLink() ||
        !WaitFor([] { return GetLinkStatusByte() == wire::StateAcceptsMotion && IsLinkIdle(); })) {
        state.SkipWithError("the simulated controller did not come up");
        return false;
    }
    machine.controller->SetRealTime(true, timeScale);
    InstallMachineApiHooks();
    if (ConnectMachine(false) != 1 || !FindLimitsXY() || !Machine().zReferenceKnown) {
        state.SkipWithError("the simulated machine did not home");
        StopControllerLink();
        return false;
    }
    return true;
}
