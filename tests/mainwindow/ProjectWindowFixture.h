#pragma once
// A window test on the simulated machine with a private user folder, fresh settings and message
// boxes answered with OK and recorded.
#include "tests/app/TestEnv.h"

#include "base/Startup.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/ProjectFacade.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <string>
#include <vector>

class ProjectWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace();
        static int argc = 1;
        static char name[] = "mainwindow_tests";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
        MainFormClosing = 0;
        CurrentSettings = MainSettings{};
        machine_ = sim::UseSimulatedMachine();
        messages_.clear();
        previousHandler_ =
            platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                                  platform::MsgButtons, platform::MsgIcon) {
                messages_.push_back(caption + ": " + text);
                return int(platform::MsgOk);
            });
    }
    void TearDown() override {
        platform::SetMessageBoxHandler(previousHandler_);
        ClearProjectObjects();
        SetUsbBackend(nullptr);
        MainFormClosing = 0;
        env_.reset();
    }

    std::optional<TempUserEnv> env_;
    sim::SimulatedMachine machine_;
    platform::MessageBoxHandler previousHandler_;
    std::vector<std::string> messages_;
};
