#pragma once
// A window test on the simulated machine with a private user folder, fresh settings and message
// boxes answered with OK and recorded.
#include "tests/mainwindow/SimWindowFixture.h"

#include "mainwindow/ProjectFacade.h"
#include "platform/MessageBox.h"

#include <string>
#include <vector>

class ProjectWindowTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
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
        SimWindowTest::TearDown();
    }

    platform::MessageBoxHandler previousHandler_;
    std::vector<std::string> messages_;
};
