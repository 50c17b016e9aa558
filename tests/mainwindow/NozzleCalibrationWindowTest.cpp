// "Nozzle Calibration" on the offscreen main window, with the simulated machine and cameras as
// --simulate runs them (their few frames a second included, the top camera given a finer pixel):
// the test component of the desk is found, picked, turned and set down twice, and the bent
// nozzle's runout is measured; an emergency stop in the middle is named and measures nothing.
#include "tests/mainwindow/CameraWindowFixture.h"
#include "tests/mainwindow/ClickOnceWhen.h"
#include "tests/mainwindow/RunWatch.h"

#include "base/ui/TtyConsole.h"
#include "machine/sim/SimController.h"
#include "machine/sim/SimDesk.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraSlots.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

namespace {

using camera_window_test::CameraWindow;

constexpr double kMm = 1 / 25.4;

class NozzleCalibrationWindow : public CameraWindow {
protected:
    void SetUp() override {
        CameraWindow::SetUp();
        JCPS = NozzleRunout{};
    }
    void TearDown() override {
        JCPS = NozzleRunout{};
        CameraWindow::TearDown();
    }
    // The runout is asked for to 10 micrometres: the default top camera's pixel (29 micrometres)
    // is too coarse for that. A pixel of 10 micrometres, as a camera set up for this work would
    // have.
    static void UseFinePixelTopCamera() {
        StopAllCameras();
        CameraResolutionProfile& top = Cameras.slot[0].profiles[0];
        top.frameWidth = 640;
        top.frameHeight = 480;
        top.resolutionX = top.resolutionY = 2500;
        ASSERT_TRUE(VideoWindow->StartCameras());
        ASSERT_TRUE(PumpUntil([] { return ActiveFrameWidth * ActiveFrameHeight == 640 * 480; }));
        ASSERT_EQ(StepsPerPixelX, 4.0);
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
    }
    // The top camera near the desk's test part, as an operator leaves it: a little off and the
    // nozzle turned.
    void CameraNearTheTestPart() {
        machine_.controller->SetDeskContact(true);
        const sim::DeskParts desk = sim::LayDesk(*machine_.controller);
        double partX = 0, partY = 0;
        for (const sim::SimPart& p : machine_.controller->Parts())
            if (p.id == desk.testPart) {
                partX = p.xInch;
                partY = p.yInch;
            }
        const auto at = ::GetMachinePosition();
        const int32_t tx = int32_t(std::lround((partX + 0.3 * kMm) * ResolutionX())) - CameraOffsetStepsX;
        const int32_t ty = int32_t(std::lround((partY - 0.2 * kMm) * ResolutionY())) - CameraOffsetStepsY;
        ASSERT_TRUE(MoveRelativeAndWait(tx - at.x, ty - at.y, 0, 1000, MachineMaximumRate()));
        ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    }
};

} // namespace

TEST_F(NozzleCalibrationWindow, TheBentNozzleIsMeasuredOnTheTestComponent) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(UseFinePixelTopCamera());
    ASSERT_NO_FATAL_FAILURE(CameraNearTheTestPart());

    std::vector<std::string> boxes;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        boxes.push_back(box.windowTitle().toStdString());
        // "No" to the bottom camera's step.
        QPushButton* no = box.Button(1);
        (no != nullptr && !no->isHidden() ? no : box.Button(0))->click();
    });
    auto* calibrate = Find<QAbstractButton>(form, "TntSpeedButtonJukiCalibrateTopCamera");
    ASSERT_TRUE(PumpUntil([&] {
        form.UpdateControlStates(false);
        return calibrate->isEnabled();
    }));
    const int popupsBefore = form.PopupsShown();
    // Under way, Stop P&P (no placing run to end) and Stop are grey saying what stops the machine,
    // and so is every other grey button.
    bool stopPnpEnabled = true;
    std::string stopPnpTip;
    std::vector<std::string> silent;
    ActOnceWhen underWay([] { return IsMachineOperationActive() && CalibrationRunning; },
                         [&] {
                             form.UpdateControlStates(false);
                             form.UpdateMachineButtons();
                             auto* stopPnp = Find<QAbstractButton>(form, "TntSpeedButtonStopOperation");
                             stopPnpEnabled = stopPnp->isEnabled();
                             stopPnpTip = stopPnp->toolTip().toStdString();
                             silent = SilentGreyButtons(form);
                         });
    QTest::mouseClick(calibrate, Qt::LeftButton, {}, calibrate->rect().center());
    ASSERT_TRUE(PumpUntil([] { return !IsMachineOperationActive(); }, 300000));
    ASSERT_TRUE(underWay.Done());
    // The last look turned the nozzle to the test part: it ends straight again, on the machine and
    // on the A readout (the camera picture's cross is drawn turned by it).
    ASSERT_TRUE(PumpUntil([&] { return SimIdle(); }));
    EXPECT_EQ(machine_.controller->Snapshot().a % 25600, 0) << machine_.controller->Snapshot().a;
    auto* readoutA = Find<QLabel>(form, "LabelA");
    EXPECT_TRUE(PumpUntil([&] { return std::fabs(readoutA->text().toDouble()) < 1e-9; }))
        << readoutA->text().toStdString();
    EXPECT_FALSE(stopPnpEnabled);
    EXPECT_NE(stopPnpTip.find("Greyed: only EMERGENCY STOP stops what the machine does now"),
              std::string::npos)
        << stopPnpTip;
    EXPECT_EQ(silent, std::vector<std::string>{});

    // Pass 0 measures the runout; pass 1 picks on the turning centre found, so nothing is left.
    EXPECT_TRUE(JCPS.valid);
    const double phase = sim::kDeskNozzleRunoutPhaseDeg * M_PI / 180;
    EXPECT_NEAR(std::hypot(JCPS.Ox, JCPS.Oy), sim::kDeskNozzleRunoutInch, 0.01 * kMm);
    EXPECT_NEAR(JCPS.Ox, -sim::kDeskNozzleRunoutInch * std::cos(phase), 0.01 * kMm);
    EXPECT_NEAR(JCPS.Oy, -sim::kDeskNozzleRunoutInch * std::sin(phase), 0.01 * kMm);
    EXPECT_LT(JCPS.R, 0.01 * kMm);
    EXPECT_EQ(form.PopupsShown() - popupsBefore, 2) << "one report per pass";
    EXPECT_TRUE(form.LastPopup().contains("[Pass 2 of 2]")) << form.LastPopup().toStdString();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VkPNP -> Bottom Camera!");
    form.UpdateControlStates(false);
    EXPECT_EQ(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos);
    form.SetNoPrompt(true);
    form.close();
}

// An emergency stop while the first pass holds the test part ends the calibration: the console and
// the status bar name the stop, and the nozzle is left uncalibrated.
TEST_F(NozzleCalibrationWindow, AnEmergencyStopIsNamedAndLeavesTheNozzleUncalibrated) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(CameraNearTheTestPart());
    std::vector<std::string> boxes;
    SetMachineBoxAnswerer([&](TFormMsgBoxNC& box) {
        boxes.push_back(box.windowTitle().toStdString());
        box.Button(0)->click();
    });
    auto* calibrate = Find<QAbstractButton>(form, "TntSpeedButtonJukiCalibrateTopCamera");
    ASSERT_TRUE(PumpUntil([&] {
        form.UpdateControlStates(false);
        return calibrate->isEnabled();
    }));
    const int popupsBefore = form.PopupsShown();
    ClickOnceWhen stop(Find<QAbstractButton>(form, "TntSpeedButtonEmStop"),
                       [this] { return machine_.controller->HeldPart() >= 0; });
    QTest::mouseClick(calibrate, Qt::LeftButton, {}, calibrate->rect().center());
    ASSERT_TRUE(PumpUntil([] { return !IsMachineOperationActive(); }, 300000));
    ASSERT_TRUE(stop.Clicked());
    ASSERT_TRUE(IsEmStop());
    EXPECT_FALSE(JCPS.valid);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(form.PopupsShown() - popupsBefore, 1);
    const std::string said = "Calibration of the nozzle (Top camera) - stopped by EMERGENCY STOP";
    EXPECT_EQ(form.StatusPanelText(7).toStdString(), said);
    form.Console()->DrainAll();
    EXPECT_NE(form.Console()->Buffer().Text().find(said), std::string_view::npos);
    form.UpdateControlStates(false);
    EXPECT_NE(Find<QLabel>(form, "TntLabelWarnings")->text().toStdString().find("Calibrate the nozzle!"),
              std::string::npos);
    form.SetNoPrompt(true);
    form.close();
}
