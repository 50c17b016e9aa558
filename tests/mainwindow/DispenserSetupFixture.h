#pragma once
// The dispenser set-up wizard's window tests on the simulated machine: a controller whose set-up
// block says a dispenser is fitted, the window in machine mode, homed, with the top camera over free
// desk and its window open.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/DispenserTools.h"
#include "pnp/PnpMotion.h"
#include "vision/CameraConfig.h"
#include "vision/CameraView.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"

#include <QAbstractButton>
#include <QPushButton>

#include <cmath>
#include <vector>

namespace dispenser_test {

constexpr double kMm = 1 / 25.4;

// The simulated controller's set-up block with a dispenser section.
inline std::vector<uint8_t> BlockWithDispenser(float x, float y, uint32_t flags) {
    std::vector<uint8_t> block = sim::DefaultSetupBlock();
    wire::PutF32(&block[SetupField::Dispenser], x);
    wire::PutF32(&block[SetupField::Dispenser + 4], y);
    for (int k = 0; k < 4; ++k)
        block[size_t(SetupField::Dispenser + 8 + k)] = uint8_t(flags >> (8 * k));
    return block;
}

class DispenserSetupRun : public ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        SetSimulatedMachineRequested(true);
        CameraView().zoom = 1.0;
        CameraView().screenRotation = 0;
        CurrentSettings.Dispenser = true;
        ResetDispenserTools();
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
        DispenserPresent = true;
        // The machine says it has a dispenser, with the offset the program starts from.
        machine_.controller->SetSetupBlock(BlockWithDispenser(-0.324f, 2.672f, 1));
    }
    void TearDown() override {
        CloseDispenserSetup();
        if (SimulatedCameras())
            SimulatedCameras()->SetSlotOptics(0, SimCameraOptics{});
        SetMachineBoxAnswerer(nullptr);
        SetSimulatedMachineRequested(false);
        ResetDispenserTools();
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
        DispenserPresent = false;
        DispensingModeActive = 0;
        VisionFlags().dispenserMode = false;
        ProjectWindowTest::TearDown();
    }
    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Machine mode homed, the top camera over a free part of the desk, the camera window open.
    void Prepare(TFormCNC& form) {
        form.resize(1440, 900);
        form.show();
        machine_.controller->SetRealTime(true, 20.0);
        machine_.controller->SetDeskContact(true);
        ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
        ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
        ASSERT_TRUE(form.MachineMode());
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
        Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
        SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
        ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
        ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && Machine().homed && Machine().zReferenceKnown; }));
        ASSERT_TRUE(CameraTo(3.0, 3.0));
        ASSERT_TRUE(MoveRelativeAndWait(0, 0, -2000, 0, MachineMaximumRate()));
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(VideoWindow);
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
        // A camera's sensor noise: the detector's equalisation needs a desk that is not one flat grey.
        SimCameraOptics optics;
        optics.noise = 12;
        SimulatedCameras()->SetSlotOptics(0, optics);
    }

    bool CameraTo(double x, double y) {
        const struct MachinePosition p = GetMachinePosition();
        const int32_t tx = int32_t(std::lround(x * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround(y * ResolutionY())) - CameraOffsetStepsY;
        return MoveRelativeAndWait(tx - p.x, ty - p.y, 0, 0, MachineMaximumRate());
    }
};

} // namespace dispenser_test
