#pragma once
// The main window on the simulated machine in a private user folder, and the threads of the
// process by name, for the window tests that start and close it.
#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/Startup.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "project/MainSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Names of the process's threads, without the workers of Qt's global pool (image conversions
// run there; they end on their own after their idle time) and Qt's D-Bus thread, which starts
// with the first bus connection and lives as long as the application.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name != "Thread (pooled)" && name != "QDBusConnection")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline int CountThreads() {
    return static_cast<int>(ThreadNames().size());
}

class SimWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        EnsureTestApplication();
        MainFormClosing = 0;
        // Settings are process-wide and a read keeps values its file lacks: start each test afresh.
        CurrentSettings = MainSettings{};
        // The machine's state is process-wide: each test connects afresh.
        Machine().connected = false;
        Machine().emStop = false;
        Machine().initialised = true;
        // The link's copy of the auxiliary outputs (suction) is process-wide too; a fresh
        // controller starts with them off.
        SetAuxOutputBytes(0, 0, 0);
        machine_ = sim::UseSimulatedMachine(MachineConfig());
    }
    virtual sim::SimConfig MachineConfig() const { return {}; }
    void TearDown() override {
        SetUsbBackend(nullptr);
        MainFormClosing = 0;
        env_.reset();
    }
    static bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = kWaitCeilingMs) {
        return PumpEventsUntil(pred, timeoutMs);
    }
    static void Pump(int ms) { PumpEventsFor(ms); }
    std::optional<TempUserEnv> env_;
    sim::SimulatedMachine machine_;
};
