// The camera panel's button rules as tables, the correction angle's limits, and the camera
// settings form's repeat of a held step button on an injected clock.
#include "tests/mainwindow/PumpEvents.h"

#include "forms/TFormCameraSettings.h"
#include "mainwindow/CameraButtons.h"
#include "vision/CameraFiles.h"
#include "vision/FrameGrabCallback.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <vector>

TEST(CameraButtons, ComponentDisplayFollowsTheBodiesThereAre) {
    struct Case {
        // The first four fields go in: which bodies exist, then the two switches as they stood.
        // The next four are the expected button states.
        bool top, bottom, showBody, showBottomBefore;
        bool bodyEnabled, sideEnabled, sideDown, transparency;
    };
    for (const Case c : {
             Case{true, true, true, true, true, true, true, true},
             Case{true, true, false, false, true, true, false, false},
             Case{true, false, true, true, true, false, false, true}, // only top: the top side
             Case{false, true, true, false, true, false, true, true}, // only bottom: the bottom side
             Case{false, false, true, true, false, false, false, false},
         }) {
        CameraSwitches s;
        s.ShowComponentBody = c.showBody;
        s.ShowBottomSide = c.showBottomBefore;
        const ComponentDisplayButtons b = UpdateComponentDisplayButtons(s, c.top, c.bottom);
        SCOPED_TRACE(::testing::Message() << c.top << c.bottom << c.showBody << c.showBottomBefore);
        EXPECT_EQ(b.bodyEnabled, c.bodyEnabled);
        EXPECT_EQ(b.sideEnabled, c.sideEnabled);
        EXPECT_EQ(b.sideDown, c.sideDown);
        // The function takes the switches by reference and writes the corrected side back, so the
        // stored switch has to agree with the button.
        EXPECT_EQ(s.ShowBottomSide, c.sideDown);
        EXPECT_EQ(b.transparencyEnabled, c.transparency);
        // The body button mirrors its switch even in the last row, where it is disabled.
        EXPECT_EQ(b.bodyDown, c.showBody);
    }
}

TEST(CameraButtons, FilterEdgeSelectAndBottomBoxRules) {
    struct Filter {
        bool bottom, machineMode;
        int pnpMode;
        bool registration, operation;
        bool green, undistort;
    };
    for (const Filter f : {
             Filter{true, true, 3, false, false, true, true},
             Filter{true, true, 1, false, false, false, false}, // free style hides both
             Filter{true, false, 3, false, false, false, false},
             Filter{false, true, 3, false, false, false, true},
             Filter{false, true, 3, true, false, false, false},
             Filter{false, true, 3, false, true, false, false},
         }) {
        // The fifth argument stays false in every row, so this table says nothing about its
        // effect.
        const CameraFilterButtons b =
            UpdateCameraFilterButtons(f.bottom, f.machineMode, f.pnpMode, f.registration, false, f.operation);
        EXPECT_EQ(b.greenVisible, f.green) << f.bottom << f.pnpMode;
        EXPECT_EQ(b.undistortVisible, f.undistort) << f.bottom << f.pnpMode << f.registration;
    }
    // Mode 0 has no button of its own: it shows as the first one and is stored back as 1, while 1
    // and 2 stay as they are.
    for (const auto& [mode, m1, m2, after] :
         {std::tuple{2, false, true, 2}, {1, true, false, 1}, {0, true, false, 1}}) {
        CameraSwitches s;
        s.EdgeMode = mode;
        const EdgeModeButtons b = UpdateEdgeModeButtons(s);
        EXPECT_EQ(b.m1Down, m1);
        EXPECT_EQ(b.m2Down, m2);
        EXPECT_EQ(s.EdgeMode, after);
    }
    const CameraSelectButtons off = UpdateCameraSelectButtons(false, false, 0, 5);
    EXPECT_FALSE(off.topDown);
    // 5 is binary 101, so debug buttons 0 and 2 are down and 1 is up.
    EXPECT_TRUE(off.debugDown[0] && !off.debugDown[1] && off.debugDown[2]);
    const CameraSelectButtons bottom = UpdateCameraSelectButtons(false, true, 1, 0);
    EXPECT_FALSE(bottom.topDown);
    EXPECT_TRUE(bottom.bottomDown);
    // Without a saved bottom profile the boxes are cleared and disabled whatever was set.
    CameraSwitches s;
    s.UseBottomCamera = true;
    EXPECT_FALSE(UpdateBottomCameraCheckBoxes(s).checked);
    EXPECT_FALSE(UpdateBottomCameraCheckBoxes(s).enabled);
    s.BottomProfilePresent = true;
    // Set again because the calls above ran without a profile and had the switches by reference,
    // so the earlier value can't be relied on.
    s.UseBottomCamera = true;
    EXPECT_TRUE(UpdateBottomCameraCheckBoxes(s).checked);
    EXPECT_TRUE(UpdateBottomCameraCheckBoxes(s).enabled);

    // Opacity is position divided by maximum with a floor of 0.05: position 1 would give 0.01 and
    // is raised, 50 gives 0.5.
    for (const auto& [position, opacity] : {std::pair{0, 0.05}, {1, 0.05}, {50, 0.5}, {100, 1.0}})
        EXPECT_DOUBLE_EQ(TransparencyFromSlider(position, 100), opacity) << position;
    EXPECT_EQ(ClampLightLevel(-3), 0);
    EXPECT_EQ(ClampLightLevel(300), 255);
}

TEST(CameraButtons, CorrectionAngleStopsAtItsLimit) {
    // The angle is a global that outlives this test, so it is put back at the end. The checks are
    // EXPECT, not ASSERT, so a failed one still reaches that line.
    const double saved = ScreenRotationAngle[1];
    // 4.98 is still below 4.9859375: the step is taken, the next one refused.
    ScreenRotationAngle[1] = 4.98;
    EXPECT_TRUE(StepCameraCorrectionAngle(1, +1));
    // One step is 0.0140625, so 4.98 becomes 4.9940625. The limit is compared with the angle
    // before the step; a refused step leaves the angle unchanged.
    EXPECT_DOUBLE_EQ(CameraCorrectionAngle(1), 4.9940625);
    EXPECT_FALSE(StepCameraCorrectionAngle(1, +1));
    EXPECT_DOUBLE_EQ(CameraCorrectionAngle(1), 4.9940625);
    ScreenRotationAngle[1] = -4.98;
    EXPECT_TRUE(StepCameraCorrectionAngle(1, -1));
    EXPECT_FALSE(StepCameraCorrectionAngle(1, -1));
    ScreenRotationAngle[1] = saved;
}

TEST(CameraSettingsForm, HeldStepRepeatsEveryTickAfter200ms) {
    EnsureTestApplication();
    int64_t ticks = 1000; // 2 ms units
    std::vector<int> steps;
    TFormCameraSettings::Host host;
    // The callbacks hold references to the locals above, which are declared before the form and so
    // outlive it.
    host.step = [&](int step) { steps.push_back(step); };
    host.angle = [] { return 0.5; };
    host.resolution = [](double* x, double* y) {
        *x = 866;
        *y = 865.5;
        return true;
    };
    host.ticks2ms = [&] { return ticks; };
    TFormCameraSettings form(nullptr, false, host);
    // A live timer could fire while events are processed and add repeats that the counts below
    // don't expect.
    form.Timer1->stop(); // the test drives the ticks
    EXPECT_EQ(form.windowTitle(), "Top Camera Settings");
    EXPECT_EQ(form.findChild<QLabel*>("TntLabelCameraAngle")->text(), "0.5000°");
    EXPECT_EQ(form.findChild<QLabel*>("TntLabelResY")->text(), "Y: 865.50");

    auto* cw = form.findChild<QToolButton*>("TntSpeedButtonCW");
    QTest::mousePress(cw, Qt::LeftButton);
    for (int tick = 0; tick < 6; ++tick) { // 6 ticks of 30 ms: 180 ms, no repeat yet
        // 15 units of 2 ms make one 30 ms tick. The clock moves before the handler runs, because
        // the handler reads the time through the host.
        ticks += 15;
        form.Timer1Timer();
    }
    EXPECT_TRUE(steps.empty());
    ticks += 15; // 210 ms
    form.Timer1Timer();
    ASSERT_EQ(steps.size(), 1u);
    for (int tick = 0; tick < 3; ++tick) {
        ticks += 15;
        form.Timer1Timer();
    }
    // Once the 200 ms have passed, each tick adds one step with no new wait: 1 + 3 = 4.
    EXPECT_EQ(steps.size(), 4u);
    // The release adds the button's ordinary click; then nothing repeats.
    QTest::mouseRelease(cw, Qt::LeftButton);
    EXPECT_EQ(steps.size(), 5u);
    // Another 200 ms on the clock: a button still counted as held would add a sixth step here.
    ticks += 100;
    form.Timer1Timer();
    EXPECT_EQ(steps, (std::vector<int>{2, 2, 2, 2, 2}));
    QTest::mouseClick(form.findChild<QToolButton*>("TntSpeedButtonZoomPlus"), Qt::LeftButton);
    EXPECT_EQ(steps.back(), 1);
}
