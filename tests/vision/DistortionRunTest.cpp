#include "../machine/MachineFixture.h"
#include "VisionTestUtil.h"
#include "base/Settings.h"
#include "formats/GerberRaster.h"
#include "imaging/VkOCV64.h"
#include "tests/base/TempHome.h"
#include "vision/CalibrationStencil.h"
#include "vision/CameraConfig.h"
#include "vision/DistortionCalibration.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"

#include <QPainter>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace {

constexpr double kTrueK1 = -0.12;
constexpr double kTiltDeg = 8.0;
constexpr double kPpi = 866.0;

// The top camera's stencil, printed black on white paper lying on the desk with its first dot at
// the desk's origin, seen by the simulated top camera (640 x 480, a known lens distortion and a
// slight tilt) on the simulated machine; the distortion run over it.
class DistortionRunTest : public MachineFixture {
protected:
    TempHome home;
    std::shared_ptr<SimCameraBackend> sim;
    CaptureCamera camera;
    QImage paper;           // the rasterised stencil, drawn dots black
    double paperDpi = 2000; // of the raster
    double paperLeft = 0;   // desk X of the raster's left edge, inch
    double paperTop = 0;    // desk Y of its top edge
    StencilLayout layout;

    sim::SimConfig Config() override { return UnlimitedTravel(); }

    void SetUp() override {
        vision_test::ResetVisionState();
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        std::filesystem::create_directories(std::filesystem::path(GetMainIniPath()).parent_path());
        CameraSlotConfig& top = Cameras.slot[0];
        top.offsetX = top.offsetY = 0;
        top.rotation = 0;
        top.profiles[0] = {100.0f, static_cast<float>(kPpi), static_cast<float>(kPpi), 640, 480, 0};
        ASSERT_TRUE(SelectCameraProfile(0, 0));
        VisionFlags().detectionOff = true;
    }

    void TearDown() override {
        ActiveCapture = nullptr;
        camera.Destroy();
        SetCaptureBackend(nullptr);
        MachineFixture::TearDown();
        vision_test::ResetVisionState();
    }

    // The stencil as a layer: our own Gerber reader and rasteriser draw it.
    bool ImportStencil(const std::string& path) {
        GerberRaster raster;
        raster.Init(path, false);
        MonoRows rows;
        if (!raster.LoadAndRender(paperDpi, 0, &rows, false, false, 0) || rows.width == 0)
            return false;
        paper = QImage(rows.width, rows.height, QImage::Format_RGB32);
        int left = rows.width, bottom = -1;
        for (int y = 0; y < rows.height; ++y)
            for (int x = 0; x < rows.width; ++x) {
                const bool drawn =
                    !((rows.bits[static_cast<std::size_t>(y) * rows.stride + x / 8] >> (7 - x % 8)) & 1);
                paper.setPixel(x, y, drawn ? qRgb(10, 10, 10) : qRgb(245, 245, 240));
                if (drawn) {
                    left = std::min(left, x);
                    bottom = std::max(bottom, y);
                }
            }
        // The first dot's outline touches the drawn area's left and bottom edges.
        paperLeft = -layout.dotInch / 2 - left / paperDpi;
        paperTop = -layout.dotInch / 2 + (bottom + 1) / paperDpi;
        return true;
    }

    void Render(const SimCameraView& view, QImage& image) {
        image.fill(qRgb(245, 245, 240));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.translate(SimPicturePoint(view, image, paperLeft, paperTop));
        painter.scale(view.pixelsPerInchX / paperDpi, view.pixelsPerInchY / paperDpi);
        painter.drawImage(0, 0, paper);
    }

    // The frames come as fast as the machine draws them, seconds each when it is loaded: the
    // waits for them follow the frames alone (the test's timeout ends a hang).
    bool WaitFor(const std::function<bool()>& pred) {
        return WaitUntil(pred, 0, std::numeric_limits<int>::max() - 2);
    }

    static SimCameraPose PoseOf(const sim::SimSnapshot& s) {
        SimCameraPose pose;
        pose.xInch = s.x / 10000.0;
        pose.yInch = s.y / 10000.0;
        return pose;
    }
};

TEST_F(DistortionRunTest, StoredMatricesMatchOpenCvAndStraightenTheGrid) {
    ASSERT_TRUE(ComputeStencilLayout(0, &layout));
    StencilHost stencil;
    stencil.importLayer = [this](const std::string& path, int) { return ImportStencil(path); };
    int32_t columns = 0, rows = 0;
    ASSERT_TRUE(MakeCalibrationStencil(stencil, 0, &columns, &rows));
    ASSERT_EQ(columns, 24);
    ASSERT_EQ(rows, 18);
    CalibrationPatternColumns[0] = columns;
    CalibrationPatternRows[0] = rows;

    // Each frame is tagged with the pose it shows; the frames the run collected are noted as they
    // are served (the capture thread draws the next frame only after the last one went through
    // the pipeline).
    std::mutex shownMutex;
    SimCameraPose lastShown;
    bool drawn = false;
    std::vector<SimCameraPose> collectedShown;
    int shownServed = 0;
    sim = std::make_shared<SimCameraBackend>();
    sim->SetPoseSource([&] {
        std::lock_guard lock(shownMutex);
        bool inUse = false, calibrated = false;
        int successes = 0;
        if (drawn && Exp_GetCameraCalibrationStatus(0, &inUse, &calibrated, &successes))
            for (; shownServed < successes; ++shownServed)
                collectedShown.push_back(lastShown);
        const sim::SimSnapshot now = Sim();
        SetCapturePosition({now.x, now.y, now.z});
        lastShown = PoseOf(now);
        drawn = true;
        return lastShown;
    });
    sim->SetRenderer([this](const SimCameraView& view, QImage& image) { Render(view, image); });
    SimCameraOptics optics;
    optics.distortion[0] = kTrueK1;
    optics.tiltDeg = kTiltDeg;
    sim->SetOptics(optics);
    SetCaptureBackend(sim);

    // The head where the camera's centre sees the middle of the grid.
    const double f = 640;
    const double centreX = 23 * layout.pitchInch / 2;
    const double centreY = 17 * layout.pitchInch / 2 - f * std::tan(kTiltDeg * M_PI / 180) / kPpi;
    const int32_t x0 = static_cast<int32_t>(std::lround(centreX * 10000));
    const int32_t y0 = static_cast<int32_t>(std::lround(centreY * 10000));
    machine.controller->SetPosition(x0, y0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
        PollMachineStatus();
        return GetMachinePosition().x == x0 && GetMachinePosition().y == y0;
    }));

    camera.Init(0, 0, nullptr, Cameras.slot[0].deviceId, 640, 480, false);
    ASSERT_TRUE(camera.Start());
    ActiveCapture = &camera;
    ActiveFrameWidth = camera.outputWidth;
    ActiveFrameHeight = camera.outputHeight;
    ASSERT_TRUE(WaitFor([this] { return camera.callback->frameCounter > 2; }));

    // Before each move the pending request is served, so the test knows where each collected frame
    // was taken.
    DistortionCalibrationHost host = DefaultDistortionCalibrationHost();
    std::vector<SimCameraPose> collectedAt;
    int served = 0;
    const auto noteServed = [&] {
        WaitFor([] {
            return CameraCalibrationState[0].collectRequest == 0 || !CameraCalibrationState[0].collect;
        });
        bool inUse = false, calibrated = false;
        int successes = 0;
        // The run asks twice at the start before its first move: every new success lies here.
        if (Exp_GetCameraCalibrationStatus(0, &inUse, &calibrated, &successes))
            for (; served < successes; ++served)
                collectedAt.push_back(PoseOf(Sim()));
    };
    const auto move = host.moveRelative;
    host.moveRelative = [&](int32_t dx, int32_t dy, int32_t dz, int32_t da) {
        noteServed();
        move(dx, dy, dz, da);
    };
    ASSERT_TRUE(RunCameraDistortionCalibration(host));
    const int collected = CameraCalibrationState[0].successCount;
    // The last request, back at the start, may or may not be served before the run stops
    // collecting.
    SimCameraPose start;
    start.xInch = x0 / 10000.0;
    start.yInch = y0 / 10000.0;
    while (collected > static_cast<int>(collectedAt.size()))
        collectedAt.push_back(start);
    ASSERT_GE(collected, 6);
    // Every collected frame shows the machine where it stood when the frame was asked for.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(shownMutex);
        return static_cast<int>(collectedShown.size()) >= collected;
    }));
    std::vector<SimCameraPose> shown;
    {
        std::lock_guard lock(shownMutex);
        shown = collectedShown;
    }
    for (int i = 0; i < collected; ++i) {
        EXPECT_EQ(shown[i].xInch, collectedAt[i].xInch) << i;
        EXPECT_EQ(shown[i].yInch, collectedAt[i].yInch) << i;
    }

    // The stored matrices.
    const auto stored = [](const char* matrix, int i) {
        return ReadMainIniDouble(std::string("CAM0.CAL.") + matrix, "(" + std::to_string(i) + ")",
                                 -1600000000.0);
    };
    // Views of a flat pattern from straight above pin the focal length down only weakly; what
    // they fix is the bend in pixels, k1 / f^2, which must match the lens's.
    const double storedK1 = stored("DC", 0);
    const double trueBend = kTrueK1 / (640.0 * 640.0),
                 storedBend = storedK1 / (stored("CM", 0) * stored("CM", 0));
    EXPECT_NEAR(storedBend, trueBend, std::fabs(trueBend) * 0.10);

    // OpenCV on the same frames.
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images;
    std::vector<cv::Point3f> model;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            model.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
    for (const SimCameraPose& pose : shown) {
        std::vector<uint8_t> raw = sim->RenderRawFrame(0, 640, 480, pose);
        cv::Mat grey;
        cv::cvtColor(cv::Mat(480, 640, CV_8UC3, raw.data()), grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> centres;
        if (cv::findCirclesGrid(grey, cv::Size(columns, rows), centres, cv::CALIB_CB_SYMMETRIC_GRID,
                                cv::SimpleBlobDetector::create())) {
            images.push_back(centres);
            objects.push_back(model);
        }
    }
    ASSERT_EQ(static_cast<int>(images.size()), static_cast<int>(shown.size()));
    cv::Mat cm, dc;
    std::vector<cv::Mat> rv, tv;
    cv::calibrateCamera(objects, images, cv::Size(640, 480), cm, dc, rv, tv, 0,
                        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
    for (const int i : {0, 2, 4, 5})
        EXPECT_NEAR(stored("CM", i), cm.at<double>(i / 3, i % 3),
                    std::fabs(cm.at<double>(i / 3, i % 3)) * 0.01)
            << i;
    EXPECT_NEAR(storedK1, dc.at<double>(0), std::fabs(dc.at<double>(0)) * 0.01);

    // Undistorted with the stored matrices, each row of the grid lies on a line.
    cv::Mat storedCm(3, 3, CV_64F), storedDc(1, 5, CV_64F);
    for (int i = 0; i < 9; ++i)
        storedCm.at<double>(i / 3, i % 3) = stored("CM", i);
    for (int i = 0; i < 5; ++i)
        storedDc.at<double>(i) = stored("DC", i);
    std::vector<cv::Point2f> straight;
    cv::undistortPoints(images.front(), straight, storedCm, storedDc, cv::noArray(), storedCm);
    double worst = 0;
    for (int r = 0; r < rows; ++r) {
        const std::vector<cv::Point2f> line(straight.begin() + r * columns,
                                            straight.begin() + (r + 1) * columns);
        cv::Vec4f fit;
        cv::fitLine(line, fit, cv::DIST_L2, 0, 0.01, 0.01);
        for (const cv::Point2f& p : line)
            worst = std::max<double>(worst, std::fabs((p.x - fit[2]) * fit[1] - (p.y - fit[3]) * fit[0]));
    }
    EXPECT_LT(worst, 0.3);
    // Back where it started.
    EXPECT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().x, x0);
    EXPECT_EQ(Sim().y, y0);
}

} // namespace

// A camera whose frames lag the move (a loaded machine's pipeline): after each move it shows,
// and tags, where the machine stood before for some frames. Every calibration request is served by
// a frame showing where the machine rests after the move. The frames are blank (no pattern, so
// each served request counts a failure) to keep the test light.
TEST_F(DistortionRunTest, AFrameFromBeforeTheMoveNeverServesTheRequest) {
    constexpr int kLagFrames = 20;
    std::mutex mutex;
    sim::SimSnapshot machineWas{}, shown{};
    int framesSinceMove = 0, failuresSeen = 0;
    bool drawn = false;
    std::vector<SimCameraPose> servedShowing;
    sim = std::make_shared<SimCameraBackend>();
    sim->SetFrameRateOverride(30);
    sim->SetPoseSource([&] {
        std::lock_guard lock(mutex);
        // The frame drawn last served a request when the failure count rose behind it.
        const int failures = CameraCalibrationState[0].failureCount;
        if (drawn && failures > failuresSeen)
            servedShowing.push_back(PoseOf(shown));
        failuresSeen = failures;
        const sim::SimSnapshot now = Sim();
        if (!drawn || now.x != machineWas.x || now.y != machineWas.y) {
            if (!drawn)
                shown = now;
            machineWas = now;
            framesSinceMove = 0;
        }
        if (++framesSinceMove > kLagFrames)
            shown = now;
        drawn = true;
        SetCapturePosition({shown.x, shown.y, shown.z});
        return PoseOf(shown);
    });
    sim->SetRenderer([](const SimCameraView&, QImage& image) { image.fill(qRgb(245, 245, 240)); });
    SetCaptureBackend(sim);
    camera.Init(0, 0, nullptr, Cameras.slot[0].deviceId, 640, 480, false);
    ASSERT_TRUE(camera.Start());
    ActiveCapture = &camera;
    ActiveFrameWidth = camera.outputWidth;
    ActiveFrameHeight = camera.outputHeight;
    ASSERT_TRUE(WaitFor([this] { return camera.callback->frameCounter > 2; }));

    CalibrationPatternColumns[0] = 24;
    CalibrationPatternRows[0] = 18;
    ASSERT_TRUE(Exp_ResetCameraCalibrationMatrixs(0));
    CameraCalibrationState[0].failureCount = 0;
    CameraCalibrationState[0].collectRequest = 0;
    CameraCalibrationState[0].collect = 1;
    const DistortionCalibrationHost host = DefaultDistortionCalibrationHost();
    const int32_t step = static_cast<int32_t>(MachineResolutionX / 25.4);
    const std::pair<int32_t, int32_t> moves[] = {{step, 0}, {0, step}, {-step, 0}, {0, -step}};
    std::vector<SimCameraPose> restingAt;
    for (const auto& [dx, dy] : moves) {
        host.moveRelative(dx, dy, 0, 0);
        ASSERT_TRUE(WaitForCalibrationFrame(host));
        ASSERT_TRUE(WaitFor([] { return CameraCalibrationState[0].collectRequest == 0; }));
        ASSERT_TRUE(WaitSimIdle());
        restingAt.push_back(PoseOf(Sim()));
        // Noted when the next frame is drawn.
        const int served = static_cast<int>(restingAt.size());
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            return static_cast<int>(servedShowing.size()) >= served;
        }));
    }
    CameraCalibrationState[0].collect = 0;
    std::lock_guard lock(mutex);
    ASSERT_EQ(servedShowing.size(), restingAt.size());
    for (size_t i = 0; i < restingAt.size(); ++i) {
        EXPECT_EQ(servedShowing[i].xInch, restingAt[i].xInch) << i;
        EXPECT_EQ(servedShowing[i].yInch, restingAt[i].yInch) << i;
    }
}

// Finding the pattern in a served frame can take the pipeline longer than the wait's limit on a
// loaded machine: the wait for the next frame goes on while the pipeline is busy with one.
TEST(CalibrationFrameWait, APipelineBusyWithAFrameIsNotAStoppedCamera) {
    Cameras.activeSlot = 0;
    CameraCalibrationStateRecord& slot = CameraCalibrationState[0];
    slot.collect = 1;
    DistortionCalibrationHost host;
    host.machinePosition = [](int32_t* x, int32_t* y, int32_t* a) { *x = *y = *a = 0; };
    host.waitForMachine = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    host.waitServoInPosition = [] {};
    host.emergencyStop = [] { return false; };
    host.frameCount = [] { return 7; }; // no frame comes while the pipeline works
    host.frameWaitLimitMs = 100;
    std::atomic<bool> started{false};
    std::thread pipeline([&] {
        while (!slot.collectRequest)
            std::this_thread::yield();
        slot.collecting = true;
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        slot.collectRequest = 0; // served
        slot.collecting = false;
    });
    EXPECT_TRUE(WaitForCalibrationFrame(host));
    pipeline.join();
    EXPECT_TRUE(started);

    // A pipeline that is not busy and hands in no frame is a stopped camera.
    EXPECT_FALSE(WaitForCalibrationFrame(host));
    EXPECT_EQ(slot.collectRequest, 0);
    slot.collect = 0;
}

// A camera whose frames lag the machine shows places of the move for longer than the wait's frame
// budget: while its view still moves the wait goes on; a view that never settles ends it.
TEST(CalibrationFrameWait, AViewStillMovingIsNotAMissedFrame) {
    Cameras.activeSlot = 0;
    CameraCalibrationStateRecord& slot = CameraCalibrationState[0];
    slot.collect = 1;
    std::atomic<int32_t> frame{0};
    DistortionCalibrationHost host;
    host.machinePosition = [](int32_t* x, int32_t* y, int32_t* a) { *x = *y = *a = 0; };
    host.waitServoInPosition = [] {};
    host.emergencyStop = [] { return false; };
    host.frameCount = [&] { return frame.load(); };
    for (const int framesOfMove : {90, 100000}) {
        SCOPED_TRACE(framesOfMove);
        // Each look of the wait sees one more frame, of a new place until the move is shown.
        host.waitForMachine = [&](int) {
            const int32_t n = ++frame;
            if (!slot.collectRequest)
                return;
            if (n < framesOfMove)
                ++slot.viewMoves;
            else if (n == framesOfMove + 3)
                slot.collectRequest = 0; // served by a frame of the rest position
        };
        frame = 0;
        EXPECT_EQ(WaitForCalibrationFrame(host), framesOfMove < 1000);
        EXPECT_EQ(slot.collectRequest, 0);
    }
    slot.collect = 0;
}
