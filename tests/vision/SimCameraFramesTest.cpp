// The simulated camera's frames on demand, as the program runs it: it draws a picture only when
// its scene changed and hands the last one on again otherwise, and it makes frames only while
// someone looks (a camera window is open, or a wait asks for frames); a window alone gets a frame
// when it begins to look, when the camera is run again and when the scene changes.
#include "VisionTestUtil.h"

#include "vision/FrameDemand.h"
#include "vision/SimulatedCamera.h"

#include <atomic>
#include <chrono>
#include <thread>

using vision_test::VisionTest;

namespace {

struct Counts {
    std::atomic<int> drawn{0}, frames{0}, poses{0};
    std::atomic<int64_t> revision{0};
    std::atomic<double> x{1.0};
};

class SimCameraFramesTest : public VisionTest {
protected:
    void SetUp() override {
        VisionTest::SetUp();
        sim.SetFrameRateOverride(200);
        sim.SetRenderer([this](const SimCameraView& view, QImage& image) {
            ++counts.drawn;
            RenderDefaultDesk(view, image);
        });
        sim.SetPoseSource([this] {
            ++counts.poses; // once a pass that looks
            return SimCameraPose{counts.x.load(), 1.0, 0, 0};
        });
        std::vector<CaptureDeviceInfo> devices;
        ASSERT_TRUE(sim.EnumerateDevices(&devices));
        source = sim.Open(devices.at(0));
        ASSERT_NE(source, nullptr);
        CaptureFormatInfo format;
        format.width = 320;
        format.height = 240;
        ASSERT_TRUE(source->SetFormat(format));
    }
    void TearDown() override {
        source.reset();
        CaptureNotifyWindow = nullptr;
        VisionTest::TearDown();
    }

    void Start() {
        ASSERT_TRUE(source->Open([this](int64_t, uint8_t*, int32_t) { ++counts.frames; }, nullptr));
        ASSERT_TRUE(source->Run());
    }

    // Waits until `more` frames came after the count now, asking for frames meanwhile as a wait on
    // the camera does when `ask`; false after 10 s.
    bool FramesCome(int more, bool ask = false) {
        const int until = counts.frames + more;
        for (int i = 0; i < 2000 && counts.frames < until; ++i) {
            if (ask)
                vision::WantFrames();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return counts.frames >= until;
    }

    // Waits until the camera made `more` passes that looked at the scene; false after a minute.
    bool PassesMade(int more) {
        const int until = counts.poses + more;
        for (int i = 0; i < 12000 && counts.poses < until; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return counts.poses >= until;
    }

    SimCameraBackend sim;
    std::unique_ptr<CaptureSource> source;
    Counts counts;
};

struct NoTarget final : CaptureNotifyTarget {
    void PostCaptureEvent(uint32_t, intptr_t, intptr_t) override {}
};

TEST_F(SimCameraFramesTest, WithoutDemandEveryFrameIsDrawn) {
    Start();
    ASSERT_TRUE(FramesCome(4));
    source->Stop();
    EXPECT_EQ(counts.drawn.load(), counts.frames.load());
}

TEST_F(SimCameraFramesTest, OnDemandAnUnchangedSceneIsDrawnOnce) {
    sim.SetFramesOnDemand([this] { return uint64_t(counts.revision.load()); });
    Start();
    ASSERT_TRUE(FramesCome(5, true));
    EXPECT_EQ(counts.drawn.load(), 1) << "the same scene is handed on, not drawn again";
    // The pose moves, then the scene behind the pose (a part laid down): each is drawn once.
    counts.x = 1.5;
    ASSERT_TRUE(FramesCome(5, true));
    EXPECT_EQ(counts.drawn.load(), 2);
    ++counts.revision;
    ASSERT_TRUE(FramesCome(5, true));
    EXPECT_EQ(counts.drawn.load(), 3);
}

TEST_F(SimCameraFramesTest, OnDemandAnOpenCameraWindowGetsAFrameWhenItsSceneChanges) {
    sim.SetFramesOnDemand(nullptr);
    NoTarget window;
    CaptureNotifyWindow = &window;
    // No wait of an earlier test asks for frames any more: the window looks alone.
    for (int i = 0; i < 2000 && vision::FramesWanted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(vision::FramesWanted());
    Start();
    // The look begins: the picture.
    ASSERT_TRUE(FramesCome(1));
    // The scene at rest for two seconds' passes at 200 a second: the window shows its picture, no
    // new frame comes for it.
    ASSERT_TRUE(PassesMade(400));
    EXPECT_EQ(counts.frames.load(), 1);
    EXPECT_EQ(counts.drawn.load(), 1);
    // The machine moves: the new picture.
    counts.x = 1.5;
    ASSERT_TRUE(FramesCome(1));
    EXPECT_EQ(counts.drawn.load(), 2);
    // The camera run again, as it is once made the active one (its first frame may have come
    // before and been turned away): the picture again, not drawn anew.
    ASSERT_TRUE(PassesMade(50));
    ASSERT_EQ(counts.frames.load(), 2);
    ASSERT_TRUE(source->Run());
    ASSERT_TRUE(FramesCome(1));
    EXPECT_EQ(counts.drawn.load(), 2);
}

} // namespace
