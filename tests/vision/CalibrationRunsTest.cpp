/*
 * Runs the camera, machine and lens calibrations against a simulated controller and simulated
 * cameras whose true scales are known, and compares what they find with those scales. The pictures
 * are drawn from the controller's position, so a move of the machine shows as a shift in the next
 * frames, which is what the resolution runs measure. The tests call a run's step function until it
 * is idle, then look at the active values, the recorded message boxes and the controller's setup
 * block. The active values and the stored block are checked separately, because answering No
 * changes only the former.
 */
#include "../machine/MachineFixture.h"
#include "VisionTestUtil.h"
#include "imaging/VkOCV64.h"
#include "machine/link/SetupBlock.h"
#include "platform/MessageBox.h"
#include "vision/AutoFocus.h"
#include "vision/DistortionCalibration.h"
#include "vision/MachineResolution.h"
#include "vision/ResolutionCalibration.h"
#include "vision/SimulatedCamera.h"

#include <QPainter>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Calls f(i, j) for each cell of a desk grid that the view shows, with a cell round it.
template <class F> void ForEachDeskCell(const SimCameraView& view, const QImage& image, double cell, F f) {
    // Half the view in inches. An image 640 pixels wide at 850 pixels per inch gives 0.376, so
    // with 0.02 inch cells and the camera at 0, i runs from -20 to 19.
    const double halfW = image.width() / 2.0 / view.pixelsPerInchX,
                 halfH = image.height() / 2.0 / view.pixelsPerInchY;
    // The indices count from the desk's origin, not from the view, so a cell keeps its number, and
    // with it its hash, while the camera moves. The extra cell on each side catches shapes that
    // reach into the picture from outside.
    for (int i = static_cast<int>(std::floor((view.deskX - halfW) / cell)) - 1;
         i * cell < view.deskX + halfW + cell; ++i)
        for (int j = static_cast<int>(std::floor((view.deskY - halfH) / cell)) - 1;
             j * cell < view.deskY + halfH + cell; ++j)
            f(i, j);
}

// Bright dots of random sizes on a dark desk, fixed to the desk (no period a frame comparison
// could slip by).
void RenderDotField(const SimCameraView& view, QImage& image) {
    image.fill(QColor(20, 40, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 200, 120));
    constexpr double cell = 0.02;
    ForEachDeskCell(view, image, cell, [&](int i, int j) {
        // The hash depends on the cell alone, so each frame draws the same dot in the same place.
        // Negative indices wrap to large unsigned values, which is well defined.
        uint32_t hash = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u;
        hash ^= hash >> 13;
        hash *= 0x5bd1e995u;
        hash ^= hash >> 15;
        // About one cell in three gets a dot.
        if (hash % 3 != 0)
            return;
        // The radius is 0.15 to 0.3975 of a cell, 0.003 to 0.008 inch, or about 2.6 to 6.8 pixels
        // at 850 pixels per inch.
        const double r = cell * (0.15 + (hash >> 8) % 100 / 400.0);
        // Moves the dot by up to 15/32 of a cell on each axis, which breaks up the regular grid.
        const double x = i * cell + cell * ((hash >> 4) % 16) / 32.0,
                     y = j * cell + cell * ((hash >> 12) % 16) / 32.0;
        painter.drawEllipse(SimPicturePoint(view, image, x, y), r * view.pixelsPerInchX,
                            r * view.pixelsPerInchY);
    });
}

// Copper pads of a part spread over the desk: large enough for the object detection, which then
// draws its outlines into the frames while the debug view is on.
void DrawPadField(const SimCameraView& view, QImage& image) {
    // Paints over what is there without clearing it, so the background has to be drawn first.
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 225, 170));
    constexpr double cell = 0.15, w = 0.05, h = 0.035;
    ForEachDeskCell(view, image, cell, [&](int i, int j) {
        const uint32_t hash = (static_cast<uint32_t>(i) * 2654435761u) ^ (static_cast<uint32_t>(j) * 40503u);
        // The shift is at most 6/14 of a cell, 0.064 inch. With a pad 0.05 inch wide that stays
        // below the 0.15 inch cell, so neighbouring pads never touch.
        const double x = i * cell + cell * (hash % 7) / 14.0, y = j * cell + cell * ((hash >> 3) % 7) / 14.0;
        // A QRectF starts at its top left corner, hence half a pad height up from the centre line
        // y.
        painter.drawRect(QRectF(SimPicturePoint(view, image, x, y + h / 2),
                                QSizeF(w * view.pixelsPerInchX, h * view.pixelsPerInchY)));
    });
}

// The link and simulated controller, with the simulated cameras seeing the desk where the
// controller stands: the top camera 850 ppi against a configured 866, the bottom camera 280
// against 287, looking up at a part held on the nozzle.
class CalibrationRunsTest : public MachineFixture {
protected:
    std::shared_ptr<SimCameraBackend> sim;
    CaptureCamera camera;
    std::vector<std::string> boxes;
    int answer = platform::MsgYes;

    sim::SimConfig Config() override {
        sim::SimConfig c = UnlimitedTravel();
        // The encoders count slightly more and slightly less than the nominal 10000 steps per
        // inch, so a machine calibration that mixed up the axes or kept the nominal value would
        // fail.
        c.encoderStepsPerInch[0] = 10012.5;
        c.encoderStepsPerInch[1] = 9990.0;
        return c;
    }

    void SetUp() override {
        vision_test::ResetVisionState();
        MachineFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function; without this check
        // the rest would run on a machine that was not set up.
        if (HasFatalFailure())
            return;
        Connect();
        ASSERT_TRUE(ReadSetupBlockFromController());
        // Keeps detection outlines out of the frames; the debug view test switches detection on
        // again.
        VisionFlags().detectionOff = true;
        sim = std::make_shared<SimCameraBackend>();
        // Ties the camera to the simulated machine: 8500 steps put it 0.85 inch along the desk.
        sim->SetPoseSource([this] {
            const sim::SimSnapshot s = Sim();
            SimCameraPose pose;
            pose.xInch = s.x / 10000.0;
            pose.yInch = s.y / 10000.0;
            return pose;
        });
        sim->SetRenderer([this](const SimCameraView& view, QImage& image) {
            if (!view.bottomCamera)
                return RenderDotField(view, image);
            const sim::SimSnapshot s = Sim();
            // The part takes the machine's own position, so in the fixed bottom camera it moves
            // with the nozzle.
            const SimCameraPart held{s.x / 10000.0, s.y / 10000.0, 0, 0.08, 0.05, 0.01};
            RenderBottomView(view, &held, image);
        });
        SimCameraOptics top, bottom;
        top.truePixelsPerInchX = top.truePixelsPerInchY = 850;
        bottom.truePixelsPerInchX = bottom.truePixelsPerInchY = 280;
        sim->SetSlotOptics(0, top);
        sim->SetSlotOptics(1, bottom);
        SetCaptureBackend(sim);
        // Answers a message box at once instead of waiting for a user, and keeps its text. The
        // answer is read at the time of the call, so a test can change it after SetUp.
        platform::SetMessageBoxHandler(
            [this](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
                boxes.push_back(text);
                return answer;
            });
    }

    void TearDown() override {
        // The global pointer is cleared before the camera behind it is destroyed. The handler and
        // the backend go too, since their callbacks capture this fixture.
        ActiveCapture = nullptr;
        camera.Destroy();
        platform::SetMessageBoxHandler(nullptr);
        SetCaptureBackend(nullptr);
        // A calibration changes the global resolutions, which would otherwise carry over into the
        // next test.
        SetAxisResolutions(10000, 10000);
        MachineFixture::TearDown();
        vision_test::ResetVisionState();
    }

    // Selects the slot's profile, starts its camera at 640 x 480 and makes it the active one. It
    // returns only after more than two frames, so a run finds a picture at its first step.
    void StartCameraOf(int slot) {
        Cameras.activeSlot = slot;
        Cameras.activeProfile = 0;
        ASSERT_TRUE(SelectCameraProfile(slot, 0));
        camera.Init(static_cast<int>(Cameras.slot[slot].rotation), slot, nullptr, Cameras.slot[slot].deviceId,
                    640, 480, false);
        ASSERT_TRUE(camera.Start());
        ActiveCapture = &camera;
        ActiveFrameWidth = camera.outputWidth;
        ActiveFrameHeight = camera.outputHeight;
        ASSERT_TRUE(WaitUntil([this] { return camera.callback->frameCounter > 2; }));
    }

    // Steps a routine on a 25 ms timer until it is idle again.
    template <class Step, class Running> void RunRoutine(Step step, Running running) {
        // The first step starts the routine; before it, running() is still false and the loop
        // would end at once.
        step();
        // Gives up after 4000 steps, about 100 seconds, without reporting it; the callers notice
        // through the result count.
        for (int i = 0; i < 4000 && running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            step();
        }
    }

    // The centroid of the bright pixels of the active frame: the held part.
    static bool BrightCentroid(double* x, double* y) {
        // The capture replaces the frame while it runs, so the lock is held over the whole sum.
        FrameLockGuard lock;
        CaptureCamera* c = ActiveCapture;
        if (!c || !c->callback || c->callback->frameCounter == 0)
            return false;
        const int w = c->outputWidth, h = c->outputHeight;
        const std::vector<uint8_t>& f = c->callback->frameBuffer;
        double sx = 0, sy = 0, n = 0;
        for (int r = 0; r < h; ++r)
            for (int col = 0; col < w; ++col)
                if (f[(static_cast<std::size_t>(r) * w + col) * 3 + 1] > 80) {
                    sx += col;
                    sy += r;
                    ++n;
                }
        // Fewer than 20 bright pixels count as no part, and x and y stay untouched.
        if (n < 20)
            return false;
        *x = sx / n;
        *y = sy / n;
        return true;
    }

    // The active profile's resolution, each axis within 0.5 % of the true one.
    static void ExpectActiveResolutionNear(double ppi, double* x, double* y) {
        // This ASSERT leaves only the helper, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The 0.5 % is 4.25 at 850, so the configured 866 would not pass.
        ASSERT_TRUE(GetActiveProfileResolution(x, y));
        EXPECT_NEAR(*x, ppi, ppi * 0.005);
        EXPECT_NEAR(*y, ppi, ppi * 0.005);
    }

    // Copies the bytes because a field's offset in the block need not be aligned for a float.
    static float BlockFloat(const std::vector<uint8_t>& block, int offset) {
        float v = 0;
        std::memcpy(&v, &block[offset], 4);
        return v;
    }
};

TEST_F(CalibrationRunsTest, TopRunMeasuresXAndYApartAndStoresOnYes) {
    StartCameraOf(0);
    ResolutionCalibration cal(DefaultResolutionCalibrationHost());
    RunRoutine([&] { cal.StepTopResolutionCalibration(); }, [&] { return cal.TopRunning(); });
    EXPECT_EQ(cal.TopResults(), 2);
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectActiveResolutionNear(850, &x, &y));
    EXPECT_NE(x, y); // kept apart
    // The scale used for moves follows the new resolution: at 850 pixels per inch one pixel is
    // about 11.8 steps.
    EXPECT_NEAR(StepsPerPixelX, 10000 / x, 1e-3);
    ASSERT_EQ(boxes.size(), 1u) << boxes.back();
    EXPECT_NE(boxes[0].find("Top Camera Resolution:"), std::string::npos);
    // The controller now serves the stored values.
    ASSERT_TRUE(ReadSetupBlockFromController());
    const std::vector<uint8_t> block = machine.controller->SetupBlock();
    EXPECT_EQ(BlockFloat(block, SetupField::Camera0 + SetupField::CameraResolutionX), static_cast<float>(x));
    EXPECT_EQ(BlockFloat(block, SetupField::Camera0 + SetupField::CameraResolutionY), static_cast<float>(y));
    EXPECT_EQ(GetSetupBlock().F32(SetupField::Camera0 + SetupField::CameraResolutionX),
              static_cast<float>(x));
    // Back where it started.
    EXPECT_TRUE(WaitSimIdle());
    // The run moves the machine to compare frames, and has to undo those moves.
    EXPECT_EQ(Sim().x, 0);
    EXPECT_EQ(Sim().y, 0);
}

// With the debug view on, the frames published before the run carry the detection's outlines; the
// run compares only frames taken after it turned them off, and turns them on again at its end.
TEST_F(CalibrationRunsTest, TopRunComparesFramesWithoutTheDebugOutlines) {
    // Replaces the fixture's renderer before the camera starts, so the pads are in the picture
    // from the first frame.
    sim->SetRenderer([](const SimCameraView& view, QImage& image) {
        RenderDotField(view, image);
        DrawPadField(view, image);
    });
    constexpr uint32_t kDebugView = kDrawOutlines | kDrawRectangles | kDrawOrientation;
    VisionFlags().detectionOff = false;
    VisionFlags().debugDrawFlags = kDebugView;
    StartCameraOf(0);
    // Waits until the detection has found a pad; before that there are no outlines that could
    // disturb the run.
    ASSERT_TRUE(WaitUntil(
        [] {
            VisionStoreLock lock(*TheVisionStore);
            return !TheVisionStore->objects.empty();
        },
        0, 60000));
    // Answering No does not take back the measured resolution, so the active profile can still be
    // checked.
    answer = platform::MsgNo;
    ResolutionCalibration cal(DefaultResolutionCalibrationHost());
    RunRoutine([&] { cal.StepTopResolutionCalibration(); }, [&] { return cal.TopRunning(); });
    EXPECT_EQ(cal.TopResults(), 2);
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectActiveResolutionNear(850, &x, &y));
    EXPECT_EQ(VisionFlags().debugDrawFlags, kDebugView);
}

TEST_F(CalibrationRunsTest, BottomRunStoresTheMeanAndNoKeepsTheFlash) {
    // The nozzle over the bottom camera.
    const int32_t x = static_cast<int32_t>(std::lround(Cameras.slot[1].offsetX * 10000));
    const int32_t y = static_cast<int32_t>(std::lround(Cameras.slot[1].offsetY * 10000));
    // Places the controller there directly instead of moving it, then polls until the program's
    // own position agrees.
    machine.controller->SetPosition(x, y, 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
        PollMachineStatus();
        return GetMachinePosition().x == x && GetMachinePosition().y == y;
    }));
    StartCameraOf(1);
    answer = platform::MsgNo;
    ResolutionCalibrationHost host = DefaultResolutionCalibrationHost();
    // Detection is off in this fixture, so the part is located by its brightness instead.
    host.findObjectAtFrameCentre = BrightCentroid;
    ResolutionCalibration cal(host);
    const std::vector<uint8_t> before = machine.controller->SetupBlock();
    RunRoutine([&] { cal.StepBottomResolutionCalibration(); }, [&] { return cal.BottomRunning(); });
    EXPECT_EQ(cal.BottomResults(), 2);
    double resX = 0, resY = 0;
    ASSERT_TRUE(GetActiveProfileResolution(&resX, &resY));
    EXPECT_NEAR(resX, 280, 280 * 0.005);
    // Both axes get the same mean value, unlike in the top run.
    EXPECT_EQ(resX, resY);
    ASSERT_EQ(boxes.size(), 1u);
    // After No the stored block is the same byte for byte, although the active resolution has
    // changed.
    EXPECT_EQ(machine.controller->SetupBlock(), before);

    // Switched to the top camera while it runs: reset at its next step, without a message.
    boxes.clear();
    // This step starts a second run, so the switch of cameras below meets one in progress.
    cal.StepBottomResolutionCalibration();
    EXPECT_TRUE(cal.BottomRunning());
    Cameras.activeSlot = 0;
    EXPECT_FALSE(cal.StepBottomResolutionCalibration());
    EXPECT_FALSE(cal.BottomRunning());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CalibrationRunsTest, MachineResolutionAgainstTheEncoders) {
    MachineResolutionHost host;
    // Takes the place of the preparation and only reports success.
    host.prepare = [] { return true; };
    ASSERT_TRUE(CalibrateMachineResolution(host));
    // Allows about one step per inch, far less than the 12.5 between the encoder's value and the
    // nominal one.
    EXPECT_NEAR(MachineResolutionX, 10012.5, 10012.5 * 1e-4);
    EXPECT_NEAR(MachineResolutionY, 9990.0, 9990.0 * 1e-4);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(ReadSetupBlockFromController());
    const std::vector<uint8_t> block = machine.controller->SetupBlock();
    EXPECT_EQ(BlockFloat(block, SetupField::ResolutionX), static_cast<float>(MachineResolutionX));
}

TEST_F(CalibrationRunsTest, FocusHeightsNeedTheZReference) {
    int32_t z = 0;
    EXPECT_FALSE(GetTopCameraFocusZ(&z));
    // Without a reference the call fails, but still sets z to 50000.
    EXPECT_EQ(z, 50000);
    EXPECT_FALSE(MoveZToTopCameraFocus(60));
    MachineApiSettings settings = GetMachineApiSettings();
    settings.cameraFocusHeightInch = -0.8;
    settings.secondFocusHeightInch = -0.01; // above -0.02: not set
    SetMachineApiSettings(settings);
    Machine().zReferenceSteps = 20000;
    ASSERT_TRUE(GetTopCameraFocusZ(&z));
    // The height is relative to the reference: 20000 steps - 0.8 inch x 10000 = 12000.
    EXPECT_EQ(z, 12000);
    EXPECT_FALSE(MoveZToTopCameraFocus(60)); // Z+ not found yet
    Machine().zPlusFound = true;
    Machine().zReferenceKnown = true;
    ASSERT_TRUE(MoveZToTopCameraFocus(60));
    EXPECT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().z, 12000);
    // The second height of -0.01 counts as not set, so this is refused although the reference is
    // now known.
    EXPECT_FALSE(MoveZToBottomCameraFocus(60));
}

TEST_F(CalibrationRunsTest, LensCalibrationGoesIntoTheCameraRecord) {
    // Row by row: the focal lengths 900 and 901 on the diagonal and the image centre (320, 240) in
    // the last column.
    const float cm[9] = {900, 0, 320, 0, 901, 240, 0, 0, 1};
    const float dc[5] = {-0.12f, 0.01f, 0, 0, 0};
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(0, cm, cm, dc));
    EditSetupBlock([](MachineSetupBlock& b) {
        // The frame size is two 16-bit numbers at offset 104 of the camera record; the store below
        // takes it over into the calibration entry.
        const uint16_t size[2] = {640, 480};
        std::memcpy(&b.bytes[SetupField::Camera0 + 104], size, 4);
    });
    // Counting the commits shows whether the controller's block was written, which its contents
    // alone could not tell for an unchanged calibration.
    const int commits = Sim().setupCommits;
    ASSERT_TRUE(StoreCalibrationInSetupBlock(0));
    EXPECT_EQ(Sim().setupCommits, commits + 1);
    ASSERT_TRUE(StoreCalibrationInSetupBlock(0)); // unchanged: not written again
    EXPECT_EQ(Sim().setupCommits, commits + 1);
    const std::vector<uint8_t> block = machine.controller->SetupBlock();
    // The entry begins with two matrices of nine floats each, so the distortion starts at float
    // 18, byte 72, and the frame size follows at byte 104.
    const int entry = SetupField::Camera0 + 108;
    EXPECT_EQ(BlockFloat(block, entry), 900.0f);
    EXPECT_EQ(BlockFloat(block, entry + 18 * 4), -0.12f);
    uint16_t size[2] = {};
    std::memcpy(size, &block[entry + 104], 4);
    EXPECT_EQ(size[0], 640);
    EXPECT_EQ(size[1], 480);
    EXPECT_TRUE(block[SetupField::Camera0] & 8);
}

// The same setup with encoders that count only 900 steps per inch on both axes, far from the
// nominal 10000.
class SlowEncoderTest : public CalibrationRunsTest {
protected:
    sim::SimConfig Config() override {
        sim::SimConfig c = CalibrationRunsTest::Config();
        c.encoderStepsPerInch[0] = c.encoderStepsPerInch[1] = 900;
        return c;
    }
};

TEST_F(SlowEncoderTest, NineHundredStepsPerInchStopsTheMeasurement) {
    MachineResolutionHost host;
    // Counts the preparations: one before the measurement and one more after it has failed.
    int prepared = 0;
    host.prepare = [&] {
        ++prepared;
        return true;
    };
    EXPECT_FALSE(CalibrateMachineResolution(host));
    EXPECT_EQ(MachineResolutionX, 10000.0); // the failed stroke's value is not adopted
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(prepared, 2); // homed again at the end
}

} // namespace
