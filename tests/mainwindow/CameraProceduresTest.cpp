// The camera procedures through the offscreen main window on the simulated machine and cameras:
// the focus commands and UM_AUTOFOCUS find the simulated focus height, the camera resolution run
// started from the menu is stepped by the camera window's timer and stores its result on Yes, the
// machine resolution measurement matches the encoders, a distortion run without a stencil in view
// stops early, the set-up and property forms open from their menu items, the bottom profile is
// saved from the camera panel, the material area switches the top camera's profile, the desk's
// camera rectangle shows the live picture and the calibration stencils load as two layers.
#include "tests/mainwindow/CameraPipelineProbe.h"
#include "tests/mainwindow/CameraWindowFixture.h"

#include "forms/TFormVideoControl.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/SetupBlock.h"
#include "mainwindow/CameraButtons.h"
#include "mainwindow/DeskView.h"
#include "pnp/PnpRunState.h"
#include "vision/AutoFocus.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProcedureHooks.h"
#include "vision/CameraProperties.h"
#include "vision/CameraSlots.h"
#include "vision/FootprintOverlay.h"
#include "vision/ImageBuffer.h"
#include "vision/LiveViewPainter.h"
#include "vision/MaterialArea.h"
#include "vision/SimulatedCamera.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstring>

// The frame pipeline's fine rotation per camera (its header's message number clashes with the
// main window's message map).
extern std::atomic<double> ScreenRotationAngle[2];

namespace {

using camera_window_test::CameraWindow;

class CameraProcedureCommands : public CameraWindow {
protected:
    void SetUp() override {
        CameraWindow::SetUp();
        if (IsSkipped())
            return;
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                              platform::MsgButtons, platform::MsgIcon) {
            messages_.push_back(caption + ": " + text);
            return int(answer_);
        });
    }
    void TearDown() override {
        if (auto cameras = SimulatedCameras()) {
            cameras->SetSlotOptics(0, SimCameraOptics{});
            cameras->SetFrameRateOverride(5);
        }
        ScreenRotationAngle[0] = savedAngle_;
        CameraWindow::TearDown();
    }
    static QAction* Action(TFormCNC& form, const char* name) {
        auto* a = form.findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    bool Idle() { return SimIdle() && !Machine().busy && !IsCameraProcedureRunning(); }
    // The top camera restarted at 640 x 480: frames quick enough to follow a scan or a run.
    void UseSmallTopCamera() {
        StopAllCameras();
        Cameras.slot[0].profiles[0].frameWidth = 640;
        Cameras.slot[0].profiles[0].frameHeight = 480;
        ASSERT_TRUE(VideoWindow->StartCameras());
        ASSERT_TRUE(PumpUntil([] { return ActiveFrameWidth * ActiveFrameHeight == 640 * 480; }));
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
    }
    // The camera view off: the live picture goes into the camera's rectangle on the desk. The view
    // restart that the window's camera selection posted comes through first.
    static void ShowPictureOnDesk(TFormCNC& form) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ClickWhenEnabled(form, "TntSpeedButtonViewCameraMode");
        ASSERT_FALSE(form.CameraViewShown());
        ASSERT_TRUE(PumpUntil([&] { return form.CameraMarkerValid(); }))
            << "view shown " << form.CameraViewShown() << ", camera window " << bool(VideoWindow);
        ASSERT_GE(form.CameraMarkerRect().width(), 5);
    }
    // The desk's camera rectangle as shown, once the window has been told of a frame after now.
    static QImage RectangleAfterNextFrame(TFormCNC& form) {
        const int32_t before = PublishedFrameCount();
        EXPECT_TRUE(PumpUntil([&] { return AskedFrameCount() > before + 1; }));
        return form.BoardView()
            ->grab()
            .toImage()
            .convertToFormat(QImage::Format_RGB32)
            .copy(form.CameraMarkerRect());
    }
    bool HasMessage(const char* part) const {
        for (const std::string& m : messages_)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
    platform::MsgAnswer answer_ = platform::MsgNo;
    const double savedAngle_ = ScreenRotationAngle[0];
};

// Waits for a dialog of the class to show and hands it to act (modal forms run their own loop).
template <class Act> void WhenDialogShows(const char* objectName, Act act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, objectName, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d != nullptr && d->isVisible() && (objectName[0] == 0 || d->objectName() == objectName)) {
                timer->stop();
                timer->deleteLater();
                act(d);
                return;
            }
    });
    timer->start(20);
}

} // namespace

// A loaded machine draws a frame or two a second: the scan slows to keep its frames close enough
// to see the sharp band.
TEST_F(CameraProcedureCommands, FocusCommandsFindTheSimulatedFocusHeight) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(UseSmallTopCamera());
    // The machine in real time and the camera quick enough to watch a focus scan.
    machine_.controller->SetRealTime(true, 1.0);
    SimulatedCameras()->SetFrameRateOverride(25);
    const int32_t z0 = ::GetMachinePosition().z;
    SimCameraOptics optics;
    optics.focusZInch = (z0 - 600) / MachineResolutionX;
    optics.blurPixelsPerInch = 400;
    SimulatedCameras()->SetSlotOptics(0, optics);
    // The refinement's finest step taken (0.004 in): the simulated picture's blur is whole pixels,
    // so frames a step either side of the focus can be equally sharp.
    const double tolerance = MachineResolutionZ * 0.004;
    // Frames through the new optics, and the window's frame rate measured, before the first run.
    const int32_t framesBefore = PublishedFrameCount();
    ASSERT_TRUE(
        PumpUntil([&] { return AskedFrameCount() > framesBefore + 1 && CameraView().framesPerSecond > 0; }));

    // Where the simulated machine stands once the procedure and its last move are over: that move
    // is sent without a wait, and the machine may not have begun it when the procedure ends.
    const auto restingZ = [&] {
        EXPECT_TRUE(PumpUntil([&] { return Idle(); }));
        WaitForMachine(20, false);
        EXPECT_TRUE(PumpUntil([&] { return Idle() && machine_.controller->Snapshot().queuedItems == 0; }));
        return machine_.controller->Snapshot().z;
    };

    // "Micro Focus" from above the focus, then UM_AUTOFOCUS near Z from below it.
    Action(form, "MicroFocus1")->trigger();
    EXPECT_NEAR(restingZ(), z0 - 600, tolerance);
    EXPECT_NEAR(LastAutoFocusZ.load(), z0 - 600, tolerance);
    ASSERT_TRUE(PumpUntil([&] { return !form.ResolutionCalibrationRunning() && SimIdle(); }));
    EXPECT_TRUE(form.isEnabled()) << "the main window is enabled again";
    ASSERT_TRUE(MoveRelativeAndWait(0, 0, -1200, 0, MachineMaximumRate()));
    form.HandleMessage(UM_AUTOFOCUS, 2, 0);
    EXPECT_NEAR(restingZ(), z0 - 600, tolerance);
    // Each autofocus starts the resolution run, which ends with its message (answered No).
    ASSERT_TRUE(
        PumpUntil([&] { return HasMessage("Camera Resolution") && !form.ResolutionCalibrationRunning(); }));

    // A stop once the scan runs ends the run with the main window enabled again.
    ASSERT_TRUE(MoveRelativeAndWait(0, 0, 1000, 0, MachineMaximumRate()));
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (::CameraProcedures().autoFocusRunning() && !SimIdle()) {
            ::CameraProcedures().requestAutoFocusStop();
            stopper.stop();
        }
    });
    stopper.start(10);
    const int32_t before = LastAutoFocusZ;
    EXPECT_TRUE(form.RunAutoFocusNearZ());
    EXPECT_FALSE(stopper.isActive()) << "the run was stopped";
    EXPECT_EQ(LastAutoFocusZ.load(), before);
    EXPECT_TRUE(form.isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !form.ResolutionCalibrationRunning() && SimIdle(); }));
    form.SetNoPrompt(true);
    form.close();
}

// The first comparison's reference is a frame published after the run turned the debug outlines
// off: one drawn before would read as a change of scale and angle.
TEST_F(CameraProcedureCommands, ResolutionRunFromTheMenuIsSteppedByTheWindowAndStoredOnYes) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(UseSmallTopCamera());
    // The simulated camera sits square to the axes: no fine rotation to correct it.
    ScreenRotationAngle[0] = 0.0;
    SimCameraOptics optics;
    optics.truePixelsPerInchX = optics.truePixelsPerInchY = 850;
    SimulatedCameras()->SetSlotOptics(0, optics);
    SimulatedCameras()->SetFrameRateOverride(15);
    answer_ = platform::MsgYes;
    const auto start = ::GetMachinePosition();
    Action(form, "CalibrateCameraResolutionXY1")->trigger();
    EXPECT_TRUE(form.ResolutionCalibrationRunning());
    ASSERT_TRUE(PumpUntil([&] { return !form.ResolutionCalibrationRunning(); }));
    ASSERT_TRUE(HasMessage("Top Camera Resolution:")) << (messages_.empty() ? "" : messages_.back());
    double x = 0, y = 0;
    ASSERT_TRUE(GetActiveProfileResolution(&x, &y));
    EXPECT_NEAR(x, 850, 850 * 0.005);
    EXPECT_NEAR(y, 850, 850 * 0.005);
    // The controller serves what the Yes stored.
    const std::vector<uint8_t> block = machine_.controller->SetupBlock();
    float stored = 0;
    std::memcpy(&stored, &block[SetupField::Camera0 + SetupField::CameraResolutionX], sizeof stored);
    EXPECT_EQ(stored, static_cast<float>(x));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    EXPECT_EQ(::GetMachinePosition().x, start.x);
    EXPECT_EQ(::GetMachinePosition().y, start.y);
    form.SetNoPrompt(true);
    form.close();
}

// Linear encoders that report micrometres of mechanics moving a little more or less than the
// configured 10000 steps an inch.
class CameraProcedureCommandsWithEncoders : public CameraProcedureCommands {
protected:
    sim::SimConfig MachineConfig() const override {
        sim::SimConfig c;
        c.encoderStepsPerInch[0] = 10012.5;
        c.encoderStepsPerInch[1] = 9990.0;
        return c;
    }
    void TearDown() override {
        MachineResolutionX = MachineResolutionY = 10000;
        SetAxisResolutions(10000, 10000);
        CameraProcedureCommands::TearDown();
    }
};

TEST_F(CameraProcedureCommandsWithEncoders, MachineResolutionAndDistortionRunsFromTheMenu) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));

    // The measurement finds the encoders' scale; No keeps the flash as it was and the measured
    // resolution in use, past the main window's periodic look at the controller's values.
    const std::vector<uint8_t> flash = machine_.controller->SetupBlock();
    answer_ = platform::MsgNo;
    Action(form, "CalibrateMachineResolutionXY1")->trigger();
    EXPECT_TRUE(HasMessage("Machine Resolution:"));
    EXPECT_TRUE(Machine().homed);
    Pump(2500);
    EXPECT_NEAR(MachineResolutionX, 10012.5, 10012.5 * 1e-4);
    EXPECT_NEAR(MachineResolutionY, 9990.0, 9990.0 * 1e-4);
    EXPECT_EQ(machine_.controller->SetupBlock(), flash);

    // Over the demo board the camera sees no stencil: the spiral stops early without a calculation
    // and comes back where it started, with the machine operation over.
    SimulatedCameras()->SetFrameRateOverride(25);
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    const auto start = ::GetMachinePosition();
    Action(form, "CalibrateCameraDistortions1")->trigger();
    EXPECT_FALSE(IsMachineOperationActive());
    const CalibrationCollectProbe collect = ProbeCalibrationCollect(0);
    EXPECT_EQ(collect.successes, 0);
    EXPECT_GE(collect.failures, 5);
    EXPECT_FALSE(collect.collecting) << "the detection runs again";
    EXPECT_FALSE(form.LastPopup().contains(QStringLiteral("calibration matrices")));
    EXPECT_EQ(::GetMachinePosition().x, start.x);
    EXPECT_EQ(::GetMachinePosition().y, start.y);
    EXPECT_FALSE(Find<QToolButton>(form, "TntSpeedButtonApplyUndistortions")->isChecked());
    form.SetNoPrompt(true);
    form.close();
}

// The cameras' fine rotation is the one the controller's set-up block carries.
TEST_F(CameraProcedureCommands, FineRotationComesFromTheSetupBlock) {
    const double savedBottom = ScreenRotationAngle[1];
    MachineSetupBlock block;
    const std::vector<uint8_t> served = machine_.controller->SetupBlock();
    std::copy(served.begin(), served.end(), block.bytes.begin());
    block.SetF32(SetupField::CameraAngle0, 0.35f);
    block.SetF32(SetupField::CameraAngle0 + 4, -0.2f);
    machine_.controller->SetSetupBlock({block.bytes.begin(), block.bytes.end()});
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(ShowInMachineMode(form));
    EXPECT_TRUE(PumpUntil([] { return ScreenRotationAngle[0] == double(0.35f); }))
        << ScreenRotationAngle[0].load();
    EXPECT_EQ(ScreenRotationAngle[1], double(-0.2f));
    ScreenRotationAngle[1] = savedBottom;
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraProcedureCommands, SetupAndPropertyFormsOpenFromTheirCommands) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    // "Setup": modal, the main window disabled meanwhile; Cancel answers 0.
    bool disabledMeanwhile = false;
    WhenDialogShows("", [&](QDialog* d) {
        disabledMeanwhile = !form.isEnabled();
        d->reject();
    });
    Action(form, "CameraSetup1")->trigger();
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(form.isEnabled());

    // "Video settings" and the capture's property pages open the property form of the active camera.
    Action(form, "VideoSettings1")->trigger();
    ASSERT_TRUE(IsVideoControlFormOpen());
    // A closed form counts as open until it is deleted, on the next turn of the event loop.
    const auto closed = [] { return !IsVideoControlFormOpen(); };
    CloseVideoControlForm();
    ASSERT_TRUE(PumpUntil(closed));
    EXPECT_TRUE(ProbeShowPropertyPages(&form));
    EXPECT_TRUE(IsVideoControlFormOpen());
    CloseVideoControlForm();
    ASSERT_TRUE(PumpUntil(closed));
    // "Camera Setup" down opens it, up closes it.
    auto* setup = Find<QToolButton>(form, "TntSpeedButtonCameraSetup");
    ASSERT_TRUE(PumpUntil([&] { return setup->isEnabled(); }));
    setup->click();
    EXPECT_TRUE(IsVideoControlFormOpen());
    setup->click();
    EXPECT_TRUE(PumpUntil(closed));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraProcedureCommands, BottomProfileIsSavedFromThePanelAndAppliedOnTheNextSwitch) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ClickWhenEnabled(form, "TntSpeedButtonCAM1");
    ASSERT_TRUE(PumpUntil([&] { return IsBottomCameraActive() && SimIdle() && !Machine().busy; }));
    Find<QAbstractButton>(form, "TntSpeedButtonGreenFilter")->setChecked(true);
    Find<QAbstractButton>(form, "TntSpeedButtonGreenFilter")->click(); // up again: no green filter
    Find<QSlider>(form, "TrackBarLightOn")->setValue(0);
    ClickWhenEnabled(form, "TntSpeedButtonSaveBotCamProfile");
    EXPECT_TRUE(Switches().BottomProfilePresent);
    BottomCameraProfile read;
    ASSERT_TRUE(LoadBottomCameraProfile(kDefaultBottomProfileFile, &read)) << "light 0 is kept at 1";
    EXPECT_EQ(read.light, 1);

    // Back on top, the green filter on; the next switch to the bottom camera takes the profile.
    ClickWhenEnabled(form, "TntSpeedButtonCAM0");
    ASSERT_TRUE(PumpUntil([&] { return !IsBottomCameraActive() && SimIdle() && !Machine().busy; }));
    Switches().GreenFilter = true;
    CameraView().perCamera[1].greenFilter = true;
    ClickWhenEnabled(form, "TntSpeedButtonCAM1");
    ASSERT_TRUE(PumpUntil([&] { return IsBottomCameraActive() && SimIdle() && !Machine().busy; }));
    EXPECT_FALSE(Switches().GreenFilter);
    EXPECT_EQ(Switches().BottomLightLevel, 1);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraProcedureCommands, MaterialAreaSwitchesTheTopCameraProfile) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    // Taught profiles with exposures the simulated camera accepts.
    TopCameraProfiles[0] = {"LightBox", true, 40, 200, false};
    TopCameraProfiles[1] = {"PCB", true, 90, 120, false};
    SelectedTopProfile = -1;
    // An area round the camera (fewer than three points hold every position), then a move of
    // the camera out of it.
    double cx = 0, cy = 0;
    GetCameraPositionInch(cx, cy);
    for (const auto& [dx, dy] : {std::pair{-0.3, -0.3}, {0.3, -0.3}, {0.3, 0.3}, {-0.3, 0.3}})
        ASSERT_TRUE(form.AddMaterialAreaPointAt(cx + dx, cy + dy));
    ASSERT_TRUE(PumpUntil([] { return SelectedTopProfile == 0; }));
    const auto exposure = [] {
        CameraPropertyValue v;
        ReadCameraProperty(ActiveCapture.load(), kExposureKind, kExposureNumber, &v);
        return v.value;
    };
    EXPECT_EQ(exposure(), 40);
    EXPECT_EQ(Switches().TopLightLevel, 200);
    EXPECT_FALSE(VisionFlags().detectionOff);
    ASSERT_TRUE(MoveRelativeAndWait(int32_t(MachineResolutionX), 0, 0, 0, MachineMaximumRate()));
    ASSERT_TRUE(PumpUntil([] { return SelectedTopProfile == 1; }));
    EXPECT_EQ(exposure(), 90);
    EXPECT_EQ(Switches().TopLightLevel, 120);
    EXPECT_TRUE(VisionFlags().detectionOff);
    // No area and no taught profiles for the tests after this one.
    Action(form, "ClearAllPoints1")->trigger();
    TopCameraProfiles = {{{"LightBox"}, {"PCB"}}};
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraProcedureCommands, DeskCameraRectangleShowsTheLivePictureUpright) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(ShowPictureOnDesk(form));
    DeskView* desk = form.BoardView();
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));

    // Each frame published after the machine came to rest (the first frames of a restarted camera
    // can be black) against the rectangle painted while it was the live one: what the painter
    // draws of it, upright, into a rectangle of that size. The rectangle is taken anew each time:
    // a camera restarted at another size gives it another size.
    const int32_t rested = PublishedFrameCount();
    int32_t compared = rested + 1;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    double difference = -1;
    const bool matched = PumpUntil([&] {
        // Frames asked for until a new one came: the rectangle then holds still for the grab.
        const int32_t frames = PublishedFrameCount() > compared ? PublishedFrameCount() : AskedFrameCount();
        if (frames <= compared || !PublishedFrameAtRest() || !CopyActiveFrame(&w, &h, &pixels))
            return false;
        int64_t sum = 0;
        for (const uint8_t v : pixels)
            sum += v;
        const QRect rect = form.CameraMarkerRect();
        if (sum <= int64_t(pixels.size()) * 8 || rect.width() < 5 || rect.height() < 5)
            return false;
        const QImage shown = desk->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(rect);
        // A frame published in between: the rectangle may show the newer one.
        if (PublishedFrameCount() != frames)
            return false;
        compared = frames;
        QImage expected(rect.size(), QImage::Format_RGB32);
        expected.fill(Qt::black);
        {
            QPainter painter(&expected);
            std::vector<uint8_t> buffer;
            PaintFrameInRect(painter, QRect(QPoint(0, 0), rect.size()), {pixels.data(), w, h}, 0, buffer);
        }
        int64_t total = 0;
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                total += std::abs(qGray(shown.pixel(x, y)) - qGray(expected.pixel(x, y)));
        difference = total / double(rect.width() * rect.height());
        return difference < 2.0;
    });
    EXPECT_TRUE(matched) << "frames " << rested << " to " << compared << ", last mean difference "
                         << difference;
    desk->grab().save(QStringLiteral(VK_BUILD_DIR "/desk_camera_rectangle.png"));
    // The view on again: the rectangle is gone.
    ClickWhenEnabled(form, "TntSpeedButtonViewCameraMode");
    ASSERT_TRUE(PumpUntil([&] { return !form.CameraMarkerValid(); }));
    form.SetNoPrompt(true);
    form.close();
}

// Over the picture in the desk's rectangle: the component's body (black transparent, half
// opaque) at the centre, and the footprint outline where the overlay says its corners are.
TEST_F(CameraProcedureCommands, DeskCameraRectangleDrawsTheComponentBodyAndTheFootprintOutline) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    ASSERT_NO_FATAL_FAILURE(ShowPictureOnDesk(form));
    ASSERT_TRUE(PumpUntil([&] { return SimIdle() && !Machine().busy; }));
    const QRect rect = form.CameraMarkerRect();
    ASSERT_TRUE(CreateFootprintOverlay());
    FootprintOverlay& outline = *TheFootprintOverlay;
    const double frameInchX = ActiveFrameWidth * StepsPerPixelX / MachineResolutionX;
    const double frameInchY = ActiveFrameHeight * StepsPerPixelY / MachineResolutionY;
    outline.sizeX = 0.8 * frameInchX;
    outline.sizeY = 0.8 * frameInchY;
    Switches().ShowComponentBody = false;
    const QImage without = RectangleAfterNextFrame(form);

    // A white body a third of the frame wide in a black square: only the white part shows.
    const int side = ActiveFrameWidth / 3;
    std::vector<uint8_t> body(size_t(side) * size_t(side) * 3, 0);
    for (int y = side / 4; y < side - side / 4; ++y)
        std::memset(&body[(size_t(y) * size_t(side) + size_t(side / 4)) * 3], 255, size_t(side / 2) * 3);
    ASSERT_TRUE(
        ComponentImages[1]->SetSquareImage(side, side, 24, body.data(), side / 2.0, side / 2.0, false));
    ComponentImages[1]->valid = 1;
    ComponentImages[1]->displayAngle = 0;
    CameraView().componentAlpha = 0.5;
    Switches().ShowComponentBody = true;
    form.BoardView()->update();
    const QImage with = RectangleAfterNextFrame(form);
    Switches().ShowComponentBody = false;
    ComponentImages[1]->valid = 0;

    // The white square's middle (a sixth of the rectangle across) is blended half way to white.
    const int half = std::max(1, rect.width() / 24);
    const QPoint c = QRect(QPoint(0, 0), rect.size()).center();
    int lighter = 0, cells = 0;
    for (int y = c.y() - half; y <= c.y() + half; ++y)
        for (int x = c.x() - half; x <= c.x() + half; ++x) {
            ++cells;
            const int before = qGray(without.pixel(x, y)), after = qGray(with.pixel(x, y));
            lighter += std::abs(after - (before + 255) / 2) <= 24 ? 1 : 0;
        }
    EXPECT_GE(lighter, cells * 9 / 10) << lighter << " of " << cells;
    // Near the rectangle's edge, beyond the body, the picture is as it was.
    for (const QPoint& p : {QPoint(1, c.y()), QPoint(rect.width() - 2, c.y())})
        EXPECT_LE(std::abs(qGray(with.pixel(p)) - qGray(without.pixel(p))), 8) << p.x();
    // The outline's corners lie inside the rectangle and are drawn in the overlay's blue.
    for (int k = 0; k < 4; ++k) {
        const QPoint at(int(std::lround(outline.cornerX[0][k])), int(std::lround(outline.cornerY[0][k])));
        ASSERT_TRUE(QRect(QPoint(0, 0), rect.size()).contains(at)) << k;
        EXPECT_EQ(with.pixel(at) & 0xFFFFFFu, 0x0000FFu) << k;
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(CameraProcedureCommands, StencilsLoadAsTwoLayersAndFocusPositionIsReached) {
    TFormCNC form;
    ASSERT_NO_FATAL_FAILURE(Prepare(form));
    form.SetNoPrompt(true);
    Action(form, "CreateCameraCalibrationStencils1")->trigger();
    EXPECT_EQ(CountProjectObjects(), 4) << "two stencil layers and their captions";
    EXPECT_EQ(ProbePatternColumns(0), 24);
    EXPECT_GT(ProbePatternRows(0), 0);

    // "Go to focus position": Z to the top camera's focus height.
    int32_t target = 0;
    if (GetTopCameraFocusZ(&target)) {
        Action(form, "GotoCameraFocusPosition1")->trigger();
        ASSERT_TRUE(PumpUntil([&] { return SimIdle() && ::GetMachinePosition().z == target; }));
    }
    form.close();
}
