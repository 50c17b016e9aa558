#pragma once
// The pick-and-place job on a running link and simulated controller: a desk large enough for any
// board position, the Z reference set where the head stands, the job's shared state fresh for each
// test, and the debug log collected from its channel.
#include "../machine/MachineFixture.h"
#include "LogRecorder.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "board/ProjectObject.h"
#include "platform/LogSink.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraConfig.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

class PnpMachineFixture : public MachineFixture {
protected:
    // Where the head stands when a test starts (steps); Z is also the Z reference.
    static constexpr int32_t kStartZ = 19000;

    sim::SimConfig Config() override { return UnlimitedTravel(); }

    void SetUp() override {
        StartLog();
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        if (HasFatalFailure())
            return;
        ResetJob();
        PlaceHead(0, 0, kStartZ, 0);
        Machine().zReferenceKnown = true;
        Machine().zReferenceSteps = kStartZ;
        machine.controller->RecordMotion(true);
    }

    void TearDown() override {
        SetMessagePumpHooks(MessagePumpHooks{});
        PumpAction() = nullptr;
        InitProjectObjects();
        ResetJob();
        MachineFixture::TearDown();
        StopLog();
    }

    static void ResetJob() {
        PnpRun = PnpRunState{};
        JCPS = NozzleRunout{};
        PnpMotion = PnpMotionParameters{};
        SpeedLevel = 2;
        CalibrationRunning = false;
        TwoStageDescent = true;
        PnpMode = 3;
        ResetMachineOperations();
        ClearBottomCameraCorrection();
        BottomCorrection.capturing = false;
        ShowComponentBody = false;
        CurrentPnpComponent.Clear();
        LastComponentText.clear();
        CameraOffsetStepsX = 0;
        CameraOffsetStepsY = 0;
        Cameras.activeSlot = 0;
        Cameras.slot[0].isBottomCamera = 0;
        Cameras.slot[1].isBottomCamera = 1;
        Pnp() = PnpHost{};
        Pnp().topCameraFocusZ = [] { return kPositionNotSet; };
    }

    // Puts the head at a place (registers and mechanics) and waits until the link reports it.
    void PlaceHead(int32_t x, int32_t y, int32_t z, int32_t a) {
        machine.controller->SetPosition(x, y, z, a);
        ASSERT_TRUE(WaitUntil([&] {
            PollMachineStatus();
            const MachinePosition p = GetMachinePosition();
            return p.x == x && p.y == y && p.z == z && p.a == a;
        }));
    }

    // The Z input touches at this register value and below.
    void SurfaceAt(int32_t z) {
        const auto s = Sim();
        machine.controller->SetSurfaceZ(z - (s.z - s.physical[2]));
    }

    // Runs action once from inside the first machine wait that finds when() true.
    void DuringWaits(std::function<bool()> when, std::function<void()> action) {
        PumpAction() = [when = std::move(when), action = std::move(action), done = false]() mutable {
            if (!done && when()) {
                done = true;
                action();
            }
        };
        MessagePumpHooks hooks;
        hooks.isUiThread = [] { return true; };
        hooks.dispatchPending = [](const void*) {
            static bool inside = false;
            if (!inside && PumpAction()) {
                inside = true;
                PumpAction()();
                inside = false;
            }
            return false;
        };
        SetMessagePumpHooks(hooks);
    }

    // Every motion record that changes Z: (Z change, rate).
    std::vector<std::pair<int32_t, int32_t>> ZMoves(int32_t fromZ) {
        std::vector<std::pair<int32_t, int32_t>> out;
        int32_t z = fromZ;
        for (const sim::SimMotionRecord& m : machine.controller->Motion()) {
            if (m.target[2] != z)
                out.emplace_back(m.target[2] - z, m.rate);
            z = m.target[2];
        }
        return out;
    }

    std::string LogText() { return log_ ? log_->Text() : std::string(); }
    // A bound for failure only: the speech worker starts its engine first, slow on a loaded machine.
    testing::AssertionResult WaitLogged(const std::string& text) {
        if (WaitUntil([&] { return LogText().find(text) != std::string::npos; }, 0, 20000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "waited 20 s for the log line \"" << text << "\"; the log: " << LogText();
    }

    // Everything logged before the call has arrived (LogRecorder::Flush).
    testing::AssertionResult FlushLog() { return log_->Flush(); }

private:
    static std::function<void()>& PumpAction() {
        static std::function<void()> action;
        return action;
    }

    void StartLog() {
        // A folder of its own, so that no other test program's listener takes the channel.
        std::string dir = (std::filesystem::temp_directory_path() / "vkpnp-pnp-XXXXXX").string();
        if (mkdtemp(dir.data()) != nullptr) {
            logDir_ = dir;
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        log_ = std::make_unique<LogRecorder>();
    }

    void StopLog() {
        log_.reset();
        if (!logDir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(logDir_, ec);
        }
    }

    std::unique_ptr<LogRecorder> log_;
    std::string logDir_;
};

// The default desk, its machine homed from near its corner: the switches home it, the homing
// finds the Z reference on the way, and the desk then lies at register Z 0.
class HomedDeskFixture : public PnpMachineFixture {
protected:
    sim::SimConfig Config() override { return {}; }

    void SetUp() override {
        PnpMachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        PlaceHead(1000, 1000, -20000, 0);
        Machine().zReferenceKnown = false;
        ASSERT_TRUE(FindLimitsXY());
        ASSERT_TRUE(WaitSimIdle());
        ASSERT_TRUE(Machine().zReferenceKnown);
    }
};
