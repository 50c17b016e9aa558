#pragma once
// The machine API on a running link and simulated controller whose clock runs faster than the real
// one, so that moves of seconds take a fraction of that.
#include "LinkFixture.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/SetupBlock.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class MachineFixture : public LinkFixture {
protected:
    static constexpr double TimeScale = 20.0;
    std::mutex logLock;
    std::vector<std::string> log;

    void SetUp() override {
        ResetMachineState();
        LinkFixture::SetUp();
        if (HasFatalFailure())
            return;
        machine.controller->SetRealTime(true, TimeScale);
        InstallMachineApiHooks();
        GetMachineHooks() = MachineHooks{};
        GetMachineHooks().observeLog = [this](std::string_view line) {
            std::lock_guard g(logLock);
            log.emplace_back(line);
        };
    }

    void TearDown() override {
        GetMachineHooks() = MachineHooks{};
        LinkFixture::TearDown();
        ResetMachineState();
    }

    static void ResetMachineState() {
        MachineState& m = Machine();
        m.initialised = true;
        m.connected = false;
        m.emStop = false;
        m.paused = false;
        m.idleAcknowledged = false;
        m.firmwareVersion = 0.0;
        m.storedResultCode = 0;
        m.runThreadOwnsLink = false;
        m.busy = false;
        m.limitOverrideActive = false;
        m.stopRequested = false;
        m.abortLine = false;
        m.feedOverride = 0;
        m.homingCounter = 0;
        m.zReferenceKnown = false;
        m.zReferenceSteps = 0;
        m.zPlusSwitchKnown = false;
        m.zPlusFound = false;
        SetMotionSettings(MotionSettings{});
        SetMachineApiSettings(MachineApiSettings{});
        SetSquareFixAngle(0);
    }

    void Connect() { ASSERT_EQ(ConnectMachine(false), 1); }

    // A machine whose travel no test reaches (no limit switch on the way).
    static sim::SimConfig UnlimitedTravel() {
        sim::SimConfig c;
        for (int k = 0; k < 3; ++k) {
            c.travelMin[k] = -1500000000;
            c.travelMax[k] = 1500000000;
        }
        return c;
    }

    bool Logged(const std::string& line) {
        std::lock_guard g(logLock);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    bool LoggedStart(const std::string& prefix) {
        std::lock_guard g(logLock);
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    void ClearLog() {
        std::lock_guard g(logLock);
        log.clear();
    }

    // Waits (real time) until the simulated machine has come to rest with nothing queued.
    bool WaitSimIdle(int timeoutMs = 10000) {
        return WaitUntil(
            [this] {
                const auto s = Sim();
                return !s.moving && s.queuedItems == 0 && IsMotionFifoEmpty() && IsControllerQuiet();
            },
            0, timeoutMs);
    }
};
