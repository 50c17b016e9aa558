// The hole detector's worker: frames handed over from another thread, sizes that change under it,
// the published holes and the registration merge with its feed hold.
#include "vision/HoleDetectorWorker.h"
#include "vision/CameraConfig.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

cv::Mat Disc(int width, int height, double x, double y, double r) {
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::circle(img, cv::Point(cvRound(x * 16), cvRound(y * 16)), cvRound(r * 16), cv::Scalar(40, 40, 40),
               cv::FILLED, cv::LINE_AA, 4);
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.2);
    return img;
}

template <typename F> bool WaitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class HoleDetectorWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // Pixel units: the camera stands on the spindle.
        savedOffset_[0] = CameraOffsetStepsX;
        savedOffset_[1] = CameraOffsetStepsY;
        CameraOffsetStepsX = CameraOffsetStepsY = 0;
        HoleDetectorHooks& hooks = GetHoleDetectorHooks();
        hooks.scale = [](const MachinePositionSteps&) { return HoleFrameScale{}; };
        hooks.setPause = [this](bool on) { (on ? pauseOn_ : pauseOff_)++; };
        AfrHoles().Clear();
        AfrHoles().collecting = false;
        AfrHoles().newHoleSeen = false;
        ASSERT_TRUE(HoleDetectorOn());
    }
    void TearDown() override {
        HoleDetectorOff();
        AfrHoles().collecting = false;
        AfrHoles().pauseOnNewHole = false;
        GetHoleDetectorHooks() = HoleDetectorHooks{};
        CameraOffsetStepsX = savedOffset_[0];
        CameraOffsetStepsY = savedOffset_[1];
    }
    // Posts until the worker has taken and finished one more frame.
    void RunFrame(const cv::Mat& frame, MachinePositionSteps position, bool idle = true,
                  bool paused = false) {
        const uint64_t before = HoleDetectorFramesDone();
        ASSERT_TRUE(WaitFor([&] {
            PostFrameToHoleDetector(frame.data, static_cast<int>(frame.total() * 3), frame.cols, frame.rows,
                                    position, idle, paused);
            return HoleDetectorFramesDone() > before + 1;
        }));
    }
    std::atomic<int> pauseOn_{0}, pauseOff_{0};
    int32_t savedOffset_[2] = {0, 0};
};

TEST_F(HoleDetectorWorker, PublishesTheHolesOfTheLastFrameAndFollowsASizeChange) {
    RunFrame(Disc(640, 480, 300.3, 200.6, 25), {0, 0, 0});
    std::vector<DetectedHole> holes = SnapshotDetectedHoles();
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_NEAR(holes[0].x + 320, 300.3, 0.5);
    EXPECT_NE(GetHoleDetectorFrameTick(), 0u);
    // Another frame size gets a detector of its own size.
    RunFrame(Disc(800, 600, 500.2, 400.4, 32), {0, 0, 0});
    holes = SnapshotDetectedHoles();
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_NEAR(holes[0].x + 400, 500.2, 0.5);
    EXPECT_NEAR(300 - holes[0].machineY, 400.4, 0.5);
    HoleDetectorOff();
    EXPECT_TRUE(SnapshotDetectedHoles().empty());
    EXPECT_EQ(GetHoleDetectorFrameTick(), 0u);
    EXPECT_EQ(PostFrameToHoleDetector(nullptr, 0, 0, 0, {}, false, false), 0);
}

TEST_F(HoleDetectorWorker, CollectingMergesWithWeightsAndHoldsTheMachineOnNewHoles) {
    AfrHoles().collecting = true;
    AfrHoles().pauseOnNewHole = true;
    const cv::Mat frame = Disc(640, 480, 300, 200, 25);
    RunFrame(frame, {100, 0, 0}, true, false);
    ASSERT_TRUE(AfrHoles().newHoleSeen.load());
    EXPECT_GE(pauseOn_.load(), 1);
    std::vector<DetectedHole> list = AfrHoles().Snapshot();
    ASSERT_EQ(list.size(), 1u);
    // Seen again from the same place: heavier, unchanged, feed hold released.
    const int offBefore = pauseOff_.load();
    RunFrame(frame, {100, 0, 0}, true, false);
    list = AfrHoles().Snapshot();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_GE(list[0].votes, 4);
    EXPECT_GT(pauseOff_.load(), offBefore);
}

// Frames of changing sizes posted as fast as possible while the worker runs: the hand-over must
// never let the worker read a copy being replaced (AddressSanitizer watches).
TEST_F(HoleDetectorWorker, HandOverSurvivesAFloodOfChangingFrames) {
    const cv::Mat a = Disc(640, 480, 300, 200, 25), b = Disc(320, 240, 150, 100, 20);
    const uint64_t before = HoleDetectorFramesDone();
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (int i = 0; !done.load(); ++i) {
            const cv::Mat& f = (i / 7) % 2 ? a : b;
            PostFrameToHoleDetector(f.data, static_cast<int>(f.total() * 3), f.cols, f.rows, {i % 3, 0, 0},
                                    false, false);
        }
    });
    EXPECT_TRUE(WaitFor([&] { return HoleDetectorFramesDone() > before + 20; }));
    done = true;
    poster.join();
}

} // namespace
