// The camera window on the offscreen main window with the simulated machine and cameras: "Camera
// ON" opens it in the video panel, the camera switch moves the head to the bottom camera and back
// to the remembered point and height, Ctrl + right-click brings a point of the board under the
// frame centre, the wheel zooms and with A held changes the opacity, Ctrl + left-click turns the
// nozzle the short way, the first pin is marked within its distance bounds, a frame is copied,
// "Rotate Screen" turns the view, and "Save to Flash" writes the set-up block.
#include "tests/mainwindow/CameraWindowFixture.h"

#include "forms/TFormFilterPNP.h"
#include "forms/TFormVideoControl.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "pnp/PnpMotion.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraView.h"
#include "vision/FootprintOverlay.h"
#include "vision/LiveViewPainter.h"
#include "vision/VisionHost.h"

#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

using camera_window_test::CameraWindow;
using camera_window_test::DemoProject;

void Wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(CameraWindow, SwitchesClicksWheelNozzleAndFirstPin) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    TFormVideo* video = VideoWindow;
    EXPECT_TRUE(Find<QAbstractButton>(form, "TntSpeedButtonCAM0")->isChecked());
    const auto start = ::GetMachinePosition();
    const QImage shotTop = form.grab().toImage();
    shotTop.save(QStringLiteral(VK_BUILD_DIR "/camera_window_top.png"));

    // Top, bottom, top: over the bottom camera at the safe height, then back where the top camera
    // looked, at the height it had.
    ClickWhenEnabled(form, "TntSpeedButtonCAM1");
    ASSERT_TRUE(PumpUntil([&] { return IsBottomCameraActive() && SimIdle() && !Machine().busy; }));
    auto p = ::GetMachinePosition();
    EXPECT_EQ(p.x, int32_t(std::floor(Cameras.slot[1].offsetX * MachineResolutionX + 0.5)));
    EXPECT_EQ(p.y, int32_t(std::floor(Cameras.slot[1].offsetY * MachineResolutionY + 0.5)));
    EXPECT_EQ(p.z, Machine().zReferenceSteps.load());
    EXPECT_TRUE(Find<QAbstractButton>(form, "TntSpeedButtonCAM1")->isChecked());
    PumpUntil([&] { return video->PaintVideoView(); });
    form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/camera_window_bottom.png"));
    ClickWhenEnabled(form, "TntSpeedButtonCAM0");
    ASSERT_TRUE(PumpUntil([&] { return !IsBottomCameraActive() && SimIdle() && !Machine().busy; }));
    p = ::GetMachinePosition();
    EXPECT_EQ(p.x, start.x);
    EXPECT_EQ(p.y, start.y);
    EXPECT_EQ(p.z, start.z);
    EXPECT_EQ(CameraView().lastBottomViewZ, Machine().zReferenceSteps.load());

    // Ctrl + right-click on the board: what the frame showed there comes under its centre.
    int32_t w = 0, h = 0;
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(FreshFrame(&w, &h, &before));
    const double s = GetVideoViewScale(0) * CameraView().zoom;
    const QPoint centre(video->width() / 2, video->height() / 2);
    // The most textured spot a little off the centre (a plain copper or desk patch matches anywhere).
    QPoint click;
    int fx = 0, fy = 0;
    {
        double bestVariance = -1;
        for (int wy = -40; wy <= 40; wy += 8)
            for (int wx = 24; wx <= 64; wx += 8) {
                const int px = int(std::lround(w / 2.0 + (centre.x() + wx - video->width() * 0.5) / s));
                const int py = int(std::lround(h / 2.0 + (centre.y() + wy - video->height() * 0.5) / s));
                double sum = 0, sum2 = 0;
                for (int y = -16; y <= 16; ++y)
                    for (int x = -16; x <= 16; ++x) {
                        const double g = before[(size_t(py + y) * size_t(w) + size_t(px + x)) * 3 + 1];
                        sum += g;
                        sum2 += g * g;
                    }
                const double n = 33.0 * 33.0, variance = sum2 / n - (sum / n) * (sum / n);
                if (variance > bestVariance) {
                    bestVariance = variance;
                    click = centre + QPoint(wx, wy);
                    fx = px;
                    fy = py;
                }
            }
        ASSERT_GT(bestVariance, 100.0) << "the camera sees the board";
    }
    // A Ctrl+right click moves only on a connected, idle machine out of the emergency stop that
    // nothing else drives (a focus run, homing).
    const auto clickMoves = [] {
        const MachineStatusView m = ReadMachineStatus();
        return m.connected && m.idle && !m.emergencyStop && !IsEmStop() && !Machine().busy &&
               Machine().homingCounter == 0 && !CameraProcedures().autoFocusRunning() &&
               !CameraProcedures().registrationBusy();
    };
    ASSERT_TRUE(PumpUntil(clickMoves));
    const MachineStatusView atClick = ReadMachineStatus();
    const bool busyAtClick = Machine().busy;
    QTest::mouseClick(video, Qt::RightButton, Qt::ControlModifier, click);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    ASSERT_FALSE(video->PopupMenu()->isVisible())
        << "a click that moves opens no menu; at the click: connected " << atClick.connected << ", idle "
        << atClick.idle << ", emergency stop " << atClick.emergencyStop << ", busy " << busyAtClick;
    ASSERT_TRUE(FreshFrame(&w, &h, &after));
    const auto [dx, dy] = FindPatch(before, after, w, fx, fy, w / 2, h / 2, 12);
    EXPECT_LE(std::abs(dx), 1) << dx << "," << dy << " frame " << w << "x" << h << " s " << s;
    EXPECT_LE(std::abs(dy), 1);

    // The wheel: a notch zooms by 1/15; with A held it changes the opacity instead.
    Wheel(video, 120);
    EXPECT_NEAR(CameraView().zoom, 1.0 + 1.0 / 15, 1e-12);
    QTest::keyPress(video, Qt::Key_A);
    Wheel(video, 120);
    QTest::keyRelease(video, Qt::Key_A);
    EXPECT_NEAR(CameraView().componentAlpha, 0.55, 1e-12);
    EXPECT_NEAR(CameraView().zoom, 1.0 + 1.0 / 15, 1e-12);
    QTest::keyPress(video, Qt::Key_Q);
    Wheel(video, -120);
    QTest::keyRelease(video, Qt::Key_Q);
    EXPECT_NEAR(CameraView().zoom, 1.0, 1e-12) << "Q with the top camera zooms";

    // Ctrl + left-click: the nozzle turns toward the point the short way (25599 from 1: -2).
    ASSERT_TRUE(SetPositionA(1));
    ASSERT_TRUE(PumpUntil([] { return ::GetMachinePosition().a == 1; }));
    const double angle = 2 * M_PI * 25599.0 / 25600;
    const QPoint nozzlePoint = centre + QPoint(int(std::lround(200 * std::cos(angle))), 0);
    const int32_t expected =
        NozzleDeltaToPoint(nozzlePoint.x(), nozzlePoint.y(), video->width(), video->height(), 0, 1);
    QTest::mouseClick(video, Qt::LeftButton, Qt::ControlModifier, nozzlePoint);
    EXPECT_EQ(form.LastJogTarget()[3], expected);
    const QPoint below = centre + QPoint(4075, -1);
    ASSERT_EQ(NozzleDeltaToPoint(below.x(), below.y(), video->width(), video->height(), 0, 1), -2)
        << "a point a hair above the right axis targets 25599";
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    ASSERT_TRUE(SetPositionA(1));
    ASSERT_TRUE(PumpUntil([] { return ::GetMachinePosition().a == 1; }));
    video->RotateNozzleToPoint(below.x(), below.y(), true);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    EXPECT_EQ(form.LastJogTarget()[3], -2);

    // First pin: 0.0005 inch from the centre clears the marker, 1.999 inch sets it.
    const double pxPerInch = MachineResolutionX / StepsPerPixelX * s;
    EXPECT_FALSE(video->SetFirstPinAt(video->width() * 0.5 + 0.0005 * pxPerInch, video->height() * 0.5));
    EXPECT_EQ(TheFootprintOverlay->firstPinSet, 0);
    EXPECT_TRUE(video->SetFirstPinAt(video->width() * 0.5 + 1.999 * pxPerInch, video->height() * 0.5));
    EXPECT_NEAR(TheFootprintOverlay->firstPinRadius, 1.999, 1e-9);

    // A copied frame is the published frame, upright. The copy waits 2 s for the next frame; on a
    // loaded machine the frames may come slower, and the key is pressed again after the beep.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(PumpUntil([&] {
        QTest::keyClick(video, Qt::Key_B, Qt::ControlModifier);
        return !QApplication::clipboard()->image().isNull();
    }));
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(w, h));

    // "Rotate Screen" in camera view mode turns the camera view a quarter each press.
    for (int turn = 1; turn <= 4; ++turn) {
        Find<QAbstractButton>(form, "TntSpeedButtonRotateVideo")->click();
        EXPECT_EQ(CameraView().screenRotation.load(), turn % 4);
        EXPECT_EQ(form.LastPopup(), QString::asprintf(" Screen Orientation: %3i° ", (turn % 4) * 90));
    }
    // Ctrl+F and Ctrl+F12, which the picture's popup shows, work with the focus elsewhere in the
    // window: the first pin at the cursor over the picture, the picture turned a quarter.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QWidget* elsewhere = Find<QWidget>(form, "TreeViewObjects");
    elsewhere->setFocus();
    const int offset = video->width() / 4;
    QCursor::setPos(video->mapToGlobal(QPoint(video->width() / 2 + offset, video->height() / 2)));
    QTest::keyClick(elsewhere, Qt::Key_F, Qt::ControlModifier);
    EXPECT_NEAR(TheFootprintOverlay->firstPinRadius, offset / pxPerInch, 2 / pxPerInch);
    const int rotation = CameraView().screenRotation.load();
    QTest::keyClick(elsewhere, Qt::Key_F12, Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return CameraView().screenRotation.load() == (rotation + 1) % 4; }));
    // The transparency track bar at 0 gives the least opacity, not none.
    Find<QSlider>(form, "TrackBarTransperancy")->setValue(0);
    EXPECT_EQ(Switches().ComponentTransparency, 0.05);

    // "Camera ON" again closes the window.
    ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
    EXPECT_FALSE(VideoWindow);
    EXPECT_FALSE(Find<QWidget>(form, "PanelVideoArea")->isVisible());
    form.SetNoPrompt(true);
    form.close();
}

// A scene at rest gives the window no new frames and its 25 ms timer nothing to step: the timer
// stops once a frame-rate window passed without frames, the rate the camera delivered at stands,
// and the frames of a move run the timer again.
TEST_F(CameraWindow, TimerRestsWithTheSceneAndRunsWithTheFramesOfAMove) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    TFormVideo* video = VideoWindow;
    // Frames flow until the window has measured the camera's rate: on a loaded machine a first
    // rate window that asked for frames may have got none in time.
    ASSERT_TRUE(PumpUntil([&] {
        AskedFrameCount();
        return CameraView().framesPerSecond > 0.0f;
    }));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy && !video->TimerRunning(); }));
    EXPECT_GT(CameraView().framesPerSecond, 0.0f);
    const int32_t frames = PublishedFrameCount();
    ASSERT_TRUE(form.MoveRelativeFromVideo(int32_t(MachineResolutionX * 0.2), 0, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return PublishedFrameCount() > frames && video->TimerRunning(); }));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraWindow, SaveToFlashWritesTheChangedCameraRecordOnly) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_TRUE(IsSetupBlockLoaded());
    ASSERT_TRUE(form.ShowCameraSettingsForm());
    auto* settings = form.findChild<QWidget*>("FormCameraSettings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), "Top Camera Settings");
    settings->grab().save(QStringLiteral(VK_BUILD_DIR "/camera_settings_form.png"));

    // Unchanged values write nothing (the first save brings the record in line with the camera).
    form.SaveCameraSettingsToFlash();
    const std::vector<uint8_t> flashBefore = machine_.controller->SetupBlock();
    EXPECT_FALSE(form.SaveCameraSettingsToFlash());
    EXPECT_EQ(machine_.controller->SetupBlock(), flashBefore);

    // A clockwise step (through the main window's sub-command) reaches the controller's flash.
    const double before = CameraCorrectionAngle(0);
    form.HandleMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::CameraAngleStep), 2);
    EXPECT_DOUBLE_EQ(CameraCorrectionAngle(0), before + 0.0140625);
    ASSERT_TRUE(form.SaveCameraSettingsToFlash());
    const std::vector<uint8_t> flash = machine_.controller->SetupBlock();
    float stored = 0;
    std::memcpy(&stored, &flash[SetupField::CameraAngle0], sizeof stored);
    EXPECT_EQ(stored, static_cast<float>(before + 0.0140625));
    form.HandleMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::CameraAngleStep), 3);
    form.SaveCameraSettingsToFlash();
    form.SetNoPrompt(true);
    form.close();
}

// Camera Setup open, the camera window switched off with Video: the camera controls close with
// the camera they work on, and nothing uses the camera after it has gone.
TEST_F(CameraWindow, CameraSetupClosesWithTheCameraWindow) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ClickWhenEnabled(form, "TntSpeedButtonCameraSetup");
    ASSERT_TRUE(PumpUntil([] { return IsVideoControlFormOpen(); }));
    ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
    // Left open, its timer would look at the camera gone within the second.
    EXPECT_TRUE(PumpUntil([] { return VideoWindow == nullptr && !IsVideoControlFormOpen(); }));
    form.SetNoPrompt(true);
    form.close();
}
