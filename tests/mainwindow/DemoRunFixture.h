#pragma once
// A window test that runs the demo project on the simulated machine: the run state of pick and
// place and of programs starts and ends afresh, and every machine box is recorded and answered.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "board/DeskGlobals.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/FormVideo.h"
#include "pnp/MountStates.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "pnp/PnpRunState.h"

#include <QPushButton>

#include <filesystem>
#include <string>
#include <vector>

inline const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

class DemoRunTest : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        BeforeApplication();
        ProjectWindowTest::SetUp();
        SetSimulatedMachineRequested(true);
        ResetRunState();
        AnswerBoxes(0);
    }
    void TearDown() override {
        if (!env_)
            return;
        SetMachineBoxAnswerer(nullptr);
        JoinProgramRunThread();
        ResetRunState();
        SetSimulatedMachineRequested(false);
        ProjectWindowTest::TearDown();
    }
    // What must be in place before the application starts (a screen of its own).
    virtual void BeforeApplication() {}

    // The run state is process-wide: each test starts from none.
    static void ResetRunState() {
        PnpRun = PnpRunState{};
        PnpMode = -1;
        PnpSide = 'T';
        ViewSide = 'T';
        DirectMode = false;
        JCPS = NozzleRunout{};
        ResetMachineOperations();
    }

    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Every machine box is recorded and answered with the given button.
    void AnswerBoxes(int button) {
        SetMachineBoxAnswerer([this, button](TFormMsgBoxNC& box) {
            machineBoxes_.push_back(box.windowTitle().toStdString());
            ++boxesAnswered_;
            if (QPushButton* b = box.Button(button); b != nullptr && !b->isHidden())
                b->click();
            else
                box.Button(0)->click();
        });
    }

    std::vector<std::string> machineBoxes_;
    int boxesAnswered_ = 0;
};
