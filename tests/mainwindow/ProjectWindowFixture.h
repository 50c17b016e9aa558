#pragma once
// A window test on the simulated machine with a private user folder, fresh settings and message
// boxes answered with OK and recorded.
#include "tests/mainwindow/SimWindowFixture.h"

#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"
#include "project/ProjectFacade.h"

#include <QAbstractButton>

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

    // A child of the window by name; a button clicked once it is enabled.
    template <class T = QWidget> static T* Find(TFormCNC& form, const char* name) {
        T* w = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void ClickWhenEnabled(TFormCNC& form, const char* name) {
        auto* b = Find<QAbstractButton>(form, name);
        ASSERT_TRUE(PumpUntil([&] { return b->isEnabled(); })) << name;
        b->click();
    }
    // The window shown, connected to the simulated machine and in machine mode (which reads the
    // controller's set-up block).
    static void ShowInMachineMode(TFormCNC& form) {
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
    }

    platform::MessageBoxHandler previousHandler_;
    std::vector<std::string> messages_;
};
