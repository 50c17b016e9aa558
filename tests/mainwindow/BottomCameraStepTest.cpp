// The nozzle calibration's bottom-camera step on the offscreen main window with the simulated
// machine and cameras: the part is picked and held over the bottom camera while the bottom-camera
// calibration form is open; its Save keeps the profile and makes the step succeed, closing it
// without Save does not; either way the part is set down again where it was picked.
#include "tests/mainwindow/CameraWindowFixture.h"

#include "base/Settings.h"
#include "forms/TFormBottomCameraCalibration.h"
#include "mainwindow/CameraButtons.h"
#include "pnp/NozzleCalibration.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraFiles.h"
#include "vision/CameraSlots.h"

#include <QAbstractButton>
#include <QTimer>

#include <filesystem>

namespace {

using camera_window_test::CameraWindow;

class BottomCameraStep : public CameraWindow {
protected:
    // Acts on the calibration form once it shows, as the operator would.
    void WhenFormShows(std::function<void(TFormBottomCameraCalibration*)> act) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [this, timer, act] {
            TFormBottomCameraCalibration* form = BottomCameraCalibrationForm();
            if (form == nullptr || !form->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            const std::vector<sim::SimPart> parts = machine_.controller->Parts();
            heldWhileOpen_ = parts.size() == 1 && parts[0].state == sim::SimPartState::Held;
            bottomWhileOpen_ = IsBottomCameraActive();
            act(form);
        });
        timer->start(20);
    }
    bool heldWhileOpen_ = false, bottomWhileOpen_ = false;
};

} // namespace

TEST_F(BottomCameraStep, PartIsHeldOverTheBottomCameraUntilTheFormCloses) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    double x = 0, y = 0;
    GetCameraPositionInch(x, y);
    machine_.controller->ClearParts();
    sim::SimPartSpec spec;
    spec.xInch = x;
    spec.yInch = y;
    machine_.controller->AddPart(spec);
    std::filesystem::remove(GetSettingsFilePath(kDefaultBottomProfileFile));
    Switches().BottomProfilePresent = false;

    struct Case {
        const char* name;
        bool save, result;
    };
    for (const Case& c : {Case{"closed", false, false}, Case{"saved", true, true}}) {
        SCOPED_TRACE(c.name);
        const struct MachinePosition start = ::GetMachinePosition();
        bool saveEnabled = false;
        WhenFormShows([&](TFormBottomCameraCalibration* f) {
            auto* save = f->findChild<QAbstractButton*>(QStringLiteral("TntSpeedButtonSave"));
            saveEnabled = save != nullptr && save->isEnabled();
            if (c.save && save != nullptr)
                save->click();
            else
                f->close();
        });
        EXPECT_EQ(CalibrateNozzleBottomCamera(), c.result);
        EXPECT_TRUE(heldWhileOpen_);
        EXPECT_TRUE(bottomWhileOpen_);
        EXPECT_TRUE(saveEnabled) << "the calibration that opened the form does not lock it";
        EXPECT_EQ(Switches().BottomProfilePresent, c.save);
        EXPECT_EQ(std::filesystem::exists(GetSettingsFilePath(kDefaultBottomProfileFile)), c.save);
        EXPECT_FALSE(IsBottomCameraActive());
        EXPECT_FALSE(IsMachineOperationActive());
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
        const struct MachinePosition end = ::GetMachinePosition();
        EXPECT_EQ(end.x, start.x);
        EXPECT_EQ(end.y, start.y);
        const std::vector<sim::SimPart> parts = machine_.controller->Parts();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].state, sim::SimPartState::OnDesk);
        EXPECT_NEAR(parts[0].xInch, x, 0.01);
        EXPECT_NEAR(parts[0].yInch, y, 0.01);
    }
    std::filesystem::remove(GetSettingsFilePath(kDefaultBottomProfileFile));
    form.SetNoPrompt(true);
    form.close();
}
