#include "FocusTestRig.h"
#include "VisionTestUtil.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using vision_test::FocusRig;

// The focus index as OpenCV computes it: the grey frame through filter2D with the kernel, the root
// of the summed squares over the frame without its margin, scaled.
double OpenCvFocusIndex(const std::vector<uint8_t>& frame, int w, int h) {
    cv::Mat grey(h, w, CV_64F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &frame[(static_cast<std::size_t>(y) * w + x) * 3];
            grey.at<double>(y, x) = 77.0 * p[0] + 150.0 * p[1] + 29.0 * p[2];
        }
    const cv::Mat kernel = (cv::Mat_<double>(3, 3) << -1, -2, -1, -2, 12, -2, -1, -2, -1);
    cv::Mat out;
    cv::filter2D(grey, out, CV_64F, kernel);
    const int mx = std::max(1, static_cast<int>((w - 0.999f * w) * 0.5f));
    const int my = std::max(1, static_cast<int>((h - 0.999f * h) * 0.5f));
    const cv::Mat inner = out(cv::Rect(mx, my, w - 2 * mx, h - 2 * my));
    return std::sqrt(inner.dot(inner)) / inner.total() * 12000 / 256;
}

TEST(FocusIndex, EqualsOpenCvFilterAndIsZeroOnAFlatFrame) {
    std::mt19937 random(7);
    struct Case {
        int w, h;
        bool flat;
    } cases[] = {{640, 480, false}, {1920, 1080, false}, {31, 17, false}, {640, 480, true}, {3, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.flat ? " flat" : ""));
        std::vector<uint8_t> frame(static_cast<std::size_t>(c.w) * c.h * 3, 90);
        if (!c.flat)
            for (uint8_t& v : frame)
                v = static_cast<uint8_t>(random());
        std::vector<uint16_t> grey(static_cast<std::size_t>(c.w) * c.h);
        FocusIndexCount = 0;
        const double index = ComputeFocusIndexAtZ(frame.data(), c.w, c.h, grey.data(), 1234);
        const double expected = OpenCvFocusIndex(frame, c.w, c.h);
        EXPECT_NEAR(index, expected, expected * 1e-9);
        EXPECT_EQ(FocusIndex, static_cast<int32_t>(std::floor(expected + 0.5)));
        EXPECT_EQ(FocusIndexZ, 1234);
        EXPECT_EQ(FocusIndexCount, 1);
        if (c.flat) {
            EXPECT_EQ(index, 0.0);
        }
    }
    // Without a grey buffer nothing is measured.
    std::vector<uint8_t> frame(16 * 16 * 3, 1);
    EXPECT_EQ(ComputeFocusIndex(frame.data(), 16, 16, nullptr), 0.0);
    EXPECT_EQ(FocusIndexCount, 1);
}

TEST(FocusIndex, ScanRateFollowsTheFrameRate) {
    MachineResolutionZ = 10000;
    EXPECT_EQ(DefaultFocusSpeed(), 1666);
    // At most 81 steps (the first refinement step) between frames: 5553 capped at 18 inch a minute
    // and then at 81 x 30 steps a second; at 3 frames a second 555, raised to 5 inch a minute
    // (833) and then slowed to 243. A camera whose rate is not known yet gets 5 inch a minute.
    const struct {
        double fps;
        int32_t feed;
    } cases[] = {{30, 2430}, {60, 3000}, {20, 1620}, {7.5, 607}, {3, 243}, {1, 81}, {0, 833}};
    for (const auto& c : cases)
        EXPECT_EQ(FocusScanFeed(1666, c.fps), c.feed) << c.fps;
}

class AutoFocusTest : public vision_test::VisionTest {
protected:
    void SetUp() override {
        VisionTest::SetUp();
        Cameras.slot[0].rotation = 0;
        MachineResolutionZ = 10000;
        LastAutoFocusZ = static_cast<int32_t>(0xC0000000u);
    }
};

// A slow camera scans as slowly: at 5 inch a minute its frames would lie several times the depth
// of the sharp band apart. A camera that has become slower than the rate measured before the run
// (a loaded machine) has the scan run again, slower. A window too busy to look at each frame (a
// loaded machine) still has every measured frame scored.
TEST_F(AutoFocusTest, FindsTheTrueFocusFromSeveralHeights) {
    constexpr double kFocusInch = 0.4321;
    const struct {
        double fps;
        int32_t startZ;
        double measuredFps;
        int trackEvery;
    } cases[] = {{15, 1000, 0, 1}, {15, 9000, 0, 1},   {2, 6100, 0, 1},
                 {2, 6100, 15, 1}, {1.5, 1000, 25, 1}, {15, 1000, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startZ << " at " << c.fps << " frames a second, measured "
                                        << c.measuredFps << ", every " << c.trackEvery << ". looked at");
        const double fps = c.fps, measuredFps = c.measuredFps;
        const int32_t startZ = c.startZ;
        FocusRig rig(kFocusInch);
        rig.trackEvery = c.trackEvery;
        rig.fps = fps;
        rig.measuredFps = measuredFps;
        rig.z = startZ;
        AutoFocusRun run(rig.Host());
        rig.run = &run;
        ASSERT_TRUE(run.RunAutoFocus());
        EXPECT_NEAR(LastAutoFocusZ / MachineResolutionZ, kFocusInch, 1.0 / 375);
        EXPECT_EQ(rig.z, LastAutoFocusZ.load());
        EXPECT_TRUE(rig.mainFormEnabled);
        EXPECT_FALSE(run.running);
    }
}

// The camera measures the frames on the way down to the scan's start as well, the sharp one among
// them: the scan judges only its own frames, so it is not ended at its start by a peak it never
// passed, and it ends past the true focus.
TEST_F(AutoFocusTest, TheScanCountsOnlyItsOwnFrames) {
    constexpr double kFocusInch = 0.25;
    FocusRig rig(kFocusInch);
    rig.measureUnwatched = true;
    rig.z = 3000; // the way down to Z 0 passes the focus
    AutoFocusRun run(rig.Host());
    rig.run = &run;
    ASSERT_TRUE(run.RunAutoFocus());
    ASSERT_FALSE(rig.flushZ.empty());
    EXPECT_GT(rig.flushZ.front(), kFocusInch * MachineResolutionZ) << "the scan ended before the focus";
    EXPECT_NEAR(LastAutoFocusZ / MachineResolutionZ, kFocusInch, 1.0 / 375);
}

TEST_F(AutoFocusTest, FreshIndexIsOneTakenWhereTheMachineStandsAndTheWaitFollowsTheFrameRate) {
    FocusRig rig(0.4);
    AutoFocusRun run(rig.Host());
    rig.z = 3000;
    // Three frames begun before the move ended still show the old height: the index measured
    // after them is the one the wait hands on.
    rig.staleZ = rig.z;
    rig.z += 400;
    rig.staleFrames = 3;
    EXPECT_TRUE(run.WaitForNextFocusIndex());
    EXPECT_EQ(FocusIndexZ.load(), rig.z);
    EXPECT_EQ(rig.staleFrames, 0);

    // Frames that keep coming are waited for past the time a stalled camera gets (nine frame
    // periods at 30 frames a second), up to a frame budget.
    rig.fps = 30;
    for (const auto& [stale, fresh] : {std::pair{11, true}, std::pair{40, false}}) {
        SCOPED_TRACE(stale);
        rig.staleZ = rig.z;
        rig.z += 100;
        rig.staleFrames = stale;
        const int before = rig.frames;
        EXPECT_EQ(run.WaitForNextFocusIndex(), fresh);
        EXPECT_LE(rig.frames - before, 14);
    }
    rig.staleFrames = 0;

    // A camera that delivers nothing is waited for some frame periods, at least 300 ms.
    rig.cameraStalled = true;
    const struct {
        double fps;
        double ms;
    } cases[] = {{30, 300}, {15, 533}, {3, 2667}, {0.5, 3000}, {0, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        rig.fps = c.fps;
        const double start = rig.timeMs;
        EXPECT_FALSE(run.WaitForNextFocusIndex());
        EXPECT_NEAR(rig.timeMs - start, c.ms, 20);
    }
}

TEST_F(AutoFocusTest, AnswersWhetherItRanAndStopsCleanly) {
    FocusRig rig(0.4);
    AutoFocusRun run(rig.Host());
    rig.run = &run;
    // At exactly 2.5 inch nothing runs, and the answer says so.
    rig.x = 25000;
    EXPECT_FALSE(run.RunAutoFocus());
    EXPECT_EQ(rig.mainFormDisables, 0);

    // A stop request during the scan ends the run: the main window is enabled again and the last
    // result stays.
    rig.x = 40000;
    rig.z = 2000;
    rig.onFrame = [&] {
        if (rig.frames == 20)
            run.RequestStop();
    };
    EXPECT_TRUE(run.RunAutoFocus());
    EXPECT_EQ(rig.mainFormDisables, 1);
    EXPECT_TRUE(rig.mainFormEnabled);
    EXPECT_FALSE(run.running);
    EXPECT_EQ(LastAutoFocusZ, static_cast<int32_t>(0xC0000000u));
    EXPECT_LT(rig.frames, 40);
}

} // namespace
