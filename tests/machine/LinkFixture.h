#pragma once
// A running link on the simulated controller: the link thread is real, the controller's clock is
// advanced by the test.
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/sim/SimUsbBackend.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class LinkFixture : public ::testing::Test {
protected:
    sim::SimulatedMachine machine;
    std::mutex eventsLock;
    std::vector<std::pair<uint32_t, intptr_t>> messages; // (message, wParam)
    std::vector<intptr_t> lParams;                       // lParam of each message
    std::atomic<bool> machineMode{true};                 // what the link's hook answers

    virtual sim::SimConfig Config() { return {}; }

    void SetUp() override {
        machine = sim::MakeSimulatedMachine(Config());
        SetUsbBackend(machine.backend);
        LinkHooks& h = GetLinkHooks();
        h = LinkHooks{};
        h.isMachineMode = [this] { return machineMode.load(); };
        h.postMainMessage = [this](uint32_t m, intptr_t w, intptr_t l) {
            std::lock_guard g(eventsLock);
            messages.emplace_back(m, w);
            lParams.push_back(l);
            return true;
        };
        ASSERT_TRUE(StartControllerLink());
        ASSERT_TRUE(
            WaitUntil([] { return GetLinkStatusByte() == wire::StateAcceptsMotion && IsLinkIdle(); }));
    }

    void TearDown() override {
        StopControllerLink();
        GetLinkHooks() = LinkHooks{};
        SetUsbBackend(nullptr);
    }

    // Polls pred every 2 ms, advancing the controller's clock by advanceMs each round. The limit
    // is real time and generous: on a loaded machine the link thread's rounds come late, and a
    // condition that holds in the end must not fail the test.
    bool WaitUntil(const std::function<bool()>& pred, uint32_t advanceMs = 0, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred())
                return true;
            if (advanceMs)
                machine.controller->Advance(advanceMs);
            platform::SleepMs(2);
        }
        return pred();
    }

    int CountMessages(uint32_t message, intptr_t wParam) {
        std::lock_guard g(eventsLock);
        int n = 0;
        for (const auto& [m, w] : messages)
            n += m == message && w == wParam;
        return n;
    }

    sim::SimSnapshot Sim() { return machine.controller->Snapshot(); }
};
