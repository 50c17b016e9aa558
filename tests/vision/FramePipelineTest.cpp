#include "VisionTestUtil.h"

#include "vision/FocusIndex.h"
#include "vision/FootprintOverlay.h"
#include "vision/ImageBuffer.h"
#include "vision/SimulatedCamera.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

using vision_test::ActiveStandIn;
using vision_test::PatternFrame;
using vision_test::VisionTest;

namespace {

cv::Mat Wrap(int w, int h, const uint8_t* px) {
    return cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(px));
}

// The published frame of a callback as a matrix (copied under the frame lock).
cv::Mat Published(VideoFrameGrabCallback& cb) {
    FrameLockGuard lock;
    return Wrap(cb.outputWidth, cb.outputHeight, cb.frameBuffer.data()).clone();
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

class FramePipelineTest : public VisionTest {};

// Sizes that leave partial tiles and blocks and single rows or columns; exact-size buffers, so the
// sanitizer sees any move past the last pixel. The vector path (where the machine has one) and the
// portable path both give OpenCV's turn.
TEST(QuarterTurn, EqualsOpenCvAtOddSizes) {
    const cv::Size sizes[] = {{37, 23},     {1, 5},  {5, 1}, {1, 1},  {33, 64},
                              {1920, 1080}, {2, 33}, {8, 8}, {15, 17}};
    for (const cv::Size& size : sizes) {
        const std::vector<uint8_t> src = PatternFrame(size.width, size.height, size.width + size.height);
        const cv::Mat in = Wrap(size.width, size.height, src.data());
        for (const bool toRight : {true, false}) {
            cv::Mat want;
            cv::rotate(in, want, toRight ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
            std::vector<uint8_t> out(src.size());
            (toRight ? QuarterTurn90 : QuarterTurn270)(size.width, size.height, src.data(), out.data());
            EXPECT_TRUE(SameBytes(Wrap(size.height, size.width, out.data()), want))
                << size.width << "x" << size.height << (toRight ? " clockwise" : " anticlockwise");
            std::vector<uint8_t> portable(src.size());
            QuarterTurnPortable(size.width, size.height, src.data(), portable.data(), toRight);
            EXPECT_TRUE(SameBytes(Wrap(size.height, size.width, portable.data()), want))
                << size.width << "x" << size.height << (toRight ? " clockwise" : " anticlockwise")
                << " portable";
        }
    }
}

TEST_F(FramePipelineTest, QuarterTurnsAndFlipEqualOpenCv) {
    ActiveStandIn active;
    SimCameraBackend sim;
    struct Case {
        int rotation;
        int flipRows;
        int cvRotate; // -1: none
    } cases[] = {
        {0, 0, -1},
        {90, 0, cv::ROTATE_90_CLOCKWISE},
        {180, 0, cv::ROTATE_180},
        {270, 0, cv::ROTATE_90_COUNTERCLOCKWISE},
        {270, 1, cv::ROTATE_90_COUNTERCLOCKWISE},
        {0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation * 10 + c.flipRows);
        Cameras.slot[0].rotation = 0; // the simulated frame stays unturned; the pipeline turns it
        Cameras.slot[0].profiles[0].flipRows = 0;
        const int w = 640, h = 480;
        std::vector<uint8_t> raw = sim.RenderRawFrame(0, w, h, SimCameraPose{1.0, 1.0, 0, 0});
        // A texture on top of the desk so any misplaced pixel shows.
        const std::vector<uint8_t> noise = PatternFrame(w, h, c.rotation + 7);
        for (std::size_t i = 0; i < raw.size(); i += 5)
            raw[i] = noise[i];
        const cv::Mat source = Wrap(w, h, raw.data()).clone();

        SelectCameraProfile(0, 0);
        FlipFrameRows = c.flipRows != 0;
        VideoFrameGrabCallback cb(c.rotation, 0, nullptr, w, h);
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
        ASSERT_EQ(cb.frameCounter, 1);

        cv::Mat expected = source;
        if (c.cvRotate >= 0)
            cv::rotate(source, expected, c.cvRotate);
        if (c.flipRows)
            cv::flip(expected.clone(), expected, 0);
        EXPECT_TRUE(SameBytes(Published(cb), expected));
    }
}

// The fine rotation and the quarter turn run fused, a band of rows at a time; the published frame
// must stay byte for byte what the library's in-place rotation followed by the whole-frame turn
// gives: every turn, both cameras (the bottom one with its row order reversed), angles on both sides
// of the fused path's limit and of the near-zero limit, and sizes whose last band of rows or 8-row
// block is cut short.
TEST_F(FramePipelineTest, FusedFineRotationAndTurnEqualsRotationThenTurn) {
    ActiveStandIn active;
    struct Case {
        int w, h;
        double angle;
    };
    const Case cases[] = {
        {1280, 720, -0.6}, {641, 479, 0.6},  {640, 480, -4.9}, {97, 33, 2.5},  {37, 23, -0.0011},
        {16, 31, 0.3},     {40, 17, 0.0009}, {1, 5, -0.6},     {33, 64, 3.55}, {3, 2, 4.98},
    };
    const int rotations[] = {0, 90, 180, 270};
    uint32_t seed = 1;
    for (const Case& c : cases)
        for (const int rotation : rotations)
            for (const bool bottom : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " angle " << c.angle << " turn "
                                                << rotation << (bottom ? " bottom" : " top"));
                SelectCameraProfile(bottom ? 1 : 0, 0);
                ScreenRotationAngle[bottom ? 1 : 0] = c.angle;
                const std::vector<uint8_t> source = PatternFrame(c.w, c.h, ++seed);
                // The library's rotation, about the frame centre; a near-zero angle leaves the frame.
                std::vector<uint8_t> rotated = source;
                if (std::fabs(c.angle) >= 0.001) {
                    ASSERT_EQ(
                        Exp_RotateImageRGB(c.w, c.h, rotated.data(), c.angle, 1.0, c.w * 0.5, c.h * 0.5),
                        c.w * c.h * 3);
                }
                const int turns[] = {-1, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                     cv::ROTATE_90_COUNTERCLOCKWISE};
                cv::Mat expected = Wrap(c.w, c.h, rotated.data()).clone();
                if (rotation != 0)
                    cv::rotate(expected.clone(), expected, turns[rotation / 90]);
                if (FlipFrameRows) // the bottom camera's profile reverses the row order
                    cv::flip(expected.clone(), expected, 0);

                VideoFrameGrabCallback cb(rotation, bottom ? 1 : 0, nullptr, c.w, c.h);
                for (int frame = 0; frame < 2; ++frame) { // the second reuses the prepared warp
                    std::vector<uint8_t> raw = source;
                    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
                    EXPECT_TRUE(SameBytes(Published(cb), expected)) << "frame " << frame;
                }
            }
}

// The pipeline keeps a camera's rotation matrix until the angle moves by more than 0.001 degree,
// as the library's per-frame rotation does; a change by more makes a new one, and so does a new
// frame size at the same angle (the frame turns about its own centre, not the old frame's).
TEST_F(FramePipelineTest, FineRotationMatrixFollowsAngleStepsAndFrameSize) {
    ActiveStandIn active;
    struct Step {
        int w, h;
        double angle;
        double matrixAngle; // the angle the published frame is rotated by; 0: not rotated
    } steps[] = {
        {320, 240, -0.6, -0.6},
        {320, 240, -0.6009, -0.6},
        {320, 240, -0.5995, -0.6},
        {320, 240, -0.6140625, -0.6140625},
        {320, 240, 0.0005, 0.0},
        {320, 240, -0.6140625, -0.6140625},
        {200, 150, -0.6140625, -0.6140625},
        {200, 150, -0.6145, -0.6140625},
        {320, 240, 4.5, 4.5},
        {320, 240, 4.5009, 4.5},
        {640, 480, 4.5009, 4.5009},
    };
    std::unique_ptr<VideoFrameGrabCallback> cb;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.w << "x" << step.h << " angle " << step.angle);
        if (!cb || cb->captureWidth != step.w)
            cb = std::make_unique<VideoFrameGrabCallback>(0, 0, nullptr, step.w, step.h);
        const std::vector<uint8_t> source = PatternFrame(step.w, step.h, 5);
        std::vector<uint8_t> want = source;
        if (step.matrixAngle != 0.0)
            Exp_RotateImageRGB(step.w, step.h, want.data(), step.matrixAngle, 1.0, step.w * 0.5,
                               step.h * 0.5);
        ScreenRotationAngle[0] = step.angle;
        std::vector<uint8_t> raw = source;
        cb->BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
        EXPECT_TRUE(SameBytes(Published(*cb), Wrap(step.w, step.h, want.data())));
    }
}

TEST_F(FramePipelineTest, UndistortionEqualsOpenCv) {
    ActiveStandIn active;
    const int w = 640, h = 480;
    const float K[9] = {700.0f, 0, 320.5f, 0, 690.0f, 238.0f, 0, 0, 1};
    const float D[5] = {-0.21f, 0.08f, 0.001f, -0.0005f, 0.0f};
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(0, K, K, D));
    CameraCalibrationState[0].undistort = 1;

    std::vector<uint8_t> raw = PatternFrame(w, h, 3);
    const cv::Mat source = Wrap(w, h, raw.data()).clone();
    VideoFrameGrabCallback cb(0, 0, nullptr, w, h);
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));

    cv::Mat k(3, 3, CV_32F, const_cast<float*>(K)), d(1, 5, CV_32F, const_cast<float*>(D));
    cv::Mat expected;
    cv::undistort(source, expected, k, d);
    EXPECT_TRUE(SameBytes(Published(cb), expected));
    Exp_ResetCameraCalibrationMatrixs(0);
}

TEST_F(FramePipelineTest, BufferSizesFollowTheCaptureSize) {
    struct Case {
        int w, h, rotation;
        int64_t bytes;
        int outW, outH;
    } cases[] = {
        {640, 480, 0, 921600, 640, 480},
        {650, 490, 0, 1032192, 650, 490},
        {1280, 720, 90, 1280 * 736 * 3, 720, 1280},
        {1920, 1080, 270, 6266880, 1080, 1920},
    };
    ActiveStandIn active;
    for (const Case& c : cases) {
        VideoFrameGrabCallback cb(c.rotation, 0, nullptr, c.w, c.h);
        EXPECT_EQ(cb.requiredBufferSize, c.bytes);
        EXPECT_EQ(cb.outputWidth, c.outW);
        EXPECT_EQ(cb.outputHeight, c.outH);
        const auto buffers = {&cb.frameBuffer, &cb.undistortBuffer, &cb.rotateBuffer, &cb.displayBuffer,
                              &cb.referenceFrame};
        // Taken with the first frame, not when the camera is made (start-up would wait for them).
        for (auto* b : buffers)
            EXPECT_TRUE(b->empty()) << c.w << "x" << c.h;
        std::vector<uint8_t> raw = PatternFrame(c.w, c.h);
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
        EXPECT_EQ(cb.frameCounter, 1);
        for (auto* b : buffers)
            EXPECT_EQ(static_cast<int64_t>(b->size()), c.bytes) << c.w << "x" << c.h;
    }
}

TEST_F(FramePipelineTest, FramesOfTheWrongLengthOrWithoutActiveCameraAreIgnored) {
    std::vector<uint8_t> raw = PatternFrame(320, 240);
    VideoFrameGrabCallback cb(0, 0, nullptr, 320, 240);
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    EXPECT_EQ(cb.frameCounter, 0); // no active camera
    ActiveStandIn active;
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()) - 3);
    EXPECT_EQ(cb.frameCounter, 0);
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    EXPECT_EQ(cb.frameCounter, 1);
}

TEST_F(FramePipelineTest, FirstFramesAfterAStartAreNotAnalysedAndStoreGetsEveryFrame) {
    ActiveStandIn active;
    SimCameraBackend sim;
    Cameras.slot[0].rotation = 0;
    VideoFrameGrabCallback cb(0, 0, nullptr, 640, 480);
    // Detection needs more than five frames since the start: the first six are only stored.
    for (int i = 1; i <= 7; ++i) {
        std::vector<uint8_t> raw = sim.RenderRawFrame(0, 640, 480, SimCameraPose{1.0, 1.0, 0, 0});
        EXPECT_EQ(CanRunObjectDetection(), i >= 7) << i;
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
        VisionStoreLock lock(*TheVisionStore);
        EXPECT_EQ(TheVisionStore->frameWidth, 640);
        EXPECT_EQ(TheVisionStore->updateCount, i >= 7 ? 1 : 0) << i;
    }
    // Top camera with the vacuum on: no detection, the store still gets the frame.
    VisionHooks().vacuumOn = [] { return true; };
    EXPECT_FALSE(CanRunObjectDetection());
    std::vector<uint8_t> raw = sim.RenderRawFrame(0, 640, 480, SimCameraPose{1.0, 1.0, 0, 0});
    std::memset(TheVisionStore->frame.data(), 0, TheVisionStore->frame.size());
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    VisionStoreLock lock(*TheVisionStore);
    EXPECT_EQ(TheVisionStore->updateCount, 1);
    EXPECT_EQ(std::memcmp(TheVisionStore->frame.data(), cb.frameBuffer.data(), cb.frameBuffer.size()), 0);
}

TEST_F(FramePipelineTest, ReferenceMeasurementWaitsSixFramesAfterHoldOff) {
    CaptureCamera camera;
    camera.callback = std::make_unique<VideoFrameGrabCallback>(0, 0, nullptr, 320, 240);
    ActiveCapture = &camera;
    VideoFrameGrabCallback& cb = *camera.callback;
    EXPECT_FALSE(TakeReferenceFrame()); // no frame yet
    std::vector<uint8_t> raw = PatternFrame(320, 240);
    cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    ASSERT_TRUE(TakeReferenceFrame());
    EXPECT_FALSE(HasFrameAfterReference());
    HoldOffReferenceMeasure();
    double a, x, y, s, r;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(MeasureOffsetToReference(&a, &x, &y, &s, &r)) << i;
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    }
    EXPECT_TRUE(HasFrameAfterReference());
    EXPECT_TRUE(MeasureOffsetToReference(&a, &x, &y, &s, &r));
    EXPECT_NEAR(x, 0.0, 0.5);
    EXPECT_NEAR(y, 0.0, 0.5);
    ActiveCapture = nullptr;
}

TEST_F(FramePipelineTest, BottomCameraDetectionIsNarrowedToTheFootprint) {
    CreateFootprintOverlay();
    TheFootprintOverlay->SetPlacement(1, 0.12, 0.06, 0);
    SelectCameraProfile(1, 0);
    const ContourDetectParams p = MakeDetectionParams(720, 1280, true);
    const double F = 287.0 * 0.12, G = 287.0 * 0.06;
    const int D = static_cast<int>(std::sqrt(F * F + G * G) + 2.0);
    EXPECT_EQ(p.roiWidth, D);
    EXPECT_EQ(p.roiX, (720 - D) / 2);
    EXPECT_EQ(p.sideBMin, static_cast<int>(F * 0.5));
    EXPECT_EQ(p.sideAMax, static_cast<int>(2 * G));
    FreeFootprintOverlay();

    SelectCameraProfile(0, 0);
    const ContourDetectParams top = MakeDetectionParams(1080, 1920, false);
    EXPECT_DOUBLE_EQ(top.sideAMin, 0.04 * 866.0 * 0.8);
    EXPECT_DOUBLE_EQ(top.sideAMax, 1072.0);
    EXPECT_EQ(top.roiWidth, 0);

    // An absurd expected size from the placement side saturates instead of overflowing.
    VisionFlags().expectedSizeSet = true;
    VisionFlags().expectedSizePx[0] = 1e12;
    VisionFlags().expectedSizePx[1] = 1e12;
    EXPECT_EQ(MakeDetectionParams(1080, 1920, false).minPerimeter, INT32_MAX);
}

TEST_F(FramePipelineTest, SimulatedCameraBlursAwayFromFocusAndDims) {
    SimCameraBackend sim;
    Cameras.slot[0].rotation = 0;
    auto contrast = [&](const SimCameraPose& pose) {
        std::vector<uint8_t> raw = sim.RenderRawFrame(0, 320, 240, pose);
        cv::Mat m = Wrap(320, 240, raw.data()), grey, lap;
        cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
        cv::Laplacian(grey, lap, CV_32F);
        cv::Scalar mean, dev;
        cv::meanStdDev(lap, mean, dev);
        return dev[0];
    };
    SimCameraOptics optics;
    optics.focusZInch = -0.5;
    optics.blurPixelsPerInch = 20;
    sim.SetOptics(optics);
    const double sharp = contrast({1.0, 1.0, -0.5, 0});
    const double blurred = contrast({1.0, 1.0, 0.0, 0});
    EXPECT_GT(sharp, 2 * blurred);

    optics.lightLevel = 64;
    sim.SetOptics(optics);
    std::vector<uint8_t> dim = sim.RenderRawFrame(0, 320, 240, {1.0, 1.0, -0.5, 0});
    EXPECT_LT(cv::mean(Wrap(320, 240, dim.data()))[1], 40);
}

// With the debug view on, the detection draws its outlines into the published frame; their sharp
// edges must not count as focus, or a blurred picture reads as sharp at every height.
TEST_F(FramePipelineTest, FocusIndexMeasuresTheCameraPictureNotTheDebugOutlines) {
    ActiveStandIn active;
    SimCameraBackend sim;
    Cameras.slot[0].rotation = 0;
    SimCameraOptics optics;
    optics.focusZInch = 0.0;
    optics.blurPixelsPerInch = 200;
    sim.SetOptics(optics);
    VisionFlags().debugDrawFlags = kDrawOutlines | kDrawRectangles | kDrawOrientation;
    VisionFlags().focusIndexWanted = true;
    VideoFrameGrabCallback cb(0, 0, nullptr, 640, 480);
    std::vector<uint16_t> grey(640 * 480 + 8);
    for (int i = 1; i <= 7; ++i) {
        // Out of focus by 0.03 inch: a six-pixel blur.
        std::vector<uint8_t> raw = sim.RenderRawFrame(0, 640, 480, SimCameraPose{1.0, 1.0, 0.03, 0});
        const std::vector<uint8_t> picture = raw;
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
        const double expected = MeasureFocusIndex(picture.data(), 640, 480, grey.data());
        EXPECT_EQ(FocusIndex, static_cast<int32_t>(std::floor(expected + 0.5))) << i;
        if (i == 7) {
            // The seventh frame was analysed and drawn on.
            std::size_t objects = 0;
            {
                VisionStoreLock lock(*TheVisionStore);
                objects = TheVisionStore->objects.size();
            }
            EXPECT_GT(objects, 0u);
            EXPECT_FALSE(SameBytes(Published(cb), Wrap(640, 480, picture.data())));
        }
    }
}
