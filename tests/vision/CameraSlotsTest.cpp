/*
 * Runs the two capture slots through starting, switching, stopping and failing, mostly on
 * simulated cameras that deliver frames in the background. StartAllCameras fills CaptureSlots and
 * sets ActiveCapture, and StartCamera or StartCameraAsync then moves ActiveCapture to the other
 * slot. The tests watch frames through the active callback, which they read under FrameLockGuard,
 * and notifications through a recorded message list and an event counter. The closing stress test
 * mixes all of this with two reader threads.
 */
#include "VisionTestUtil.h"

#include "machine/link/LinkHooks.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "vision/SimulatedCamera.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using vision_test::VisionTest;

namespace {

// Guards posted, because messages can arrive from a thread other than the one running the test.
std::mutex postedMutex;
std::vector<std::pair<uint32_t, intptr_t>> posted;

// Keeps main commands only, with the sub-command taken from wParam. It reports success for every
// message, so the sender never sees a failed post.
bool RecordPost(uint32_t message, intptr_t wParam, intptr_t) {
    if (message == UM_MAIN_COMMAND) {
        std::lock_guard g(postedMutex);
        posted.emplace_back(message, wParam);
    }
    return true;
}

bool WasPosted(intptr_t subCommand) {
    std::lock_guard g(postedMutex);
    for (const auto& p : posted)
        if (p.second == subCommand)
            return true;
    return false;
}

// Counts capture events. The counter is atomic because the event may be posted from a capture
// thread.
struct EventTarget : CaptureNotifyTarget {
    std::atomic<int> events{0};
    void PostCaptureEvent(uint32_t message, intptr_t, intptr_t) override {
        if (message == UM_CAPTURE_EVENT)
            ++events;
    }
};

// Polls until the active callback has counted enough frames, or returns false at the timeout.
// ActiveCapture is read anew in each round, since a switch may replace it.
bool WaitForFrames(int wanted, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            // Held only for the check and released before the sleep, because frame delivery needs
            // the same lock to advance the counter.
            FrameLockGuard lock;
            CaptureCamera* active = ActiveCapture;
            if (active && active->callback && active->callback->frameCounter >= wanted)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Shrinks the first profile of both slots, as the default top frame of 1920 pixels across would
// only slow the tests down.
void SmallProfiles() {
    Cameras.slot[0].profiles[0].frameWidth = 640;
    Cameras.slot[0].profiles[0].frameHeight = 480;
    Cameras.slot[1].profiles[0].frameWidth = 320;
    Cameras.slot[1].profiles[0].frameHeight = 240;
}

} // namespace

class CameraSlotsTest : public VisionTest {
protected:
    void SetUp() override {
        VisionTest::SetUp();
        {
            // The list is a global shared by all tests in the process, so messages of an earlier
            // test must go.
            std::lock_guard g(postedMutex);
            posted.clear();
        }
        platform::SetMainMessagePoster(RecordPost);
        sim = std::make_shared<SimCameraBackend>();
        // 100 frames a second is one every 10 ms, so waiting for three frames takes some 30 ms and
        // stays far below the timeout.
        sim->SetFrameRateOverride(100);
        SetCaptureBackend(sim);
        SmallProfiles();
    }
    void TearDown() override {
        // The poster is removed only after the base class has finished, so messages sent during
        // its teardown still have a receiver.
        VisionTest::TearDown();
        platform::SetMainMessagePoster(nullptr);
    }
    std::shared_ptr<SimCameraBackend> sim;
    EventTarget window;
};

TEST_F(CameraSlotsTest, StartAllOpensBothSlotsAndRunsTheTopCamera) {
    ASSERT_TRUE(StartAllCameras(&window));
    ASSERT_NE(CaptureSlots[0], nullptr);
    ASSERT_NE(CaptureSlots[1], nullptr);
    EXPECT_EQ(ActiveCapture.load(), CaptureSlots[0].get());
    EXPECT_FALSE(SingleCameraMode);
    // Rotation 270: the 640 x 480 camera publishes 480 x 640 frames.
    EXPECT_EQ(ActiveFrameWidth, 480);
    EXPECT_EQ(ActiveFrameHeight, 640);
    EXPECT_TRUE(WaitForFrames(3));
    EXPECT_TRUE(WasPosted(kMainCommandCameraRunState));

    // Starts at -1, so the 0 checked below must have been written by the call.
    int32_t code = -1;
    ASSERT_TRUE(StartCamera(1, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ActiveCapture.load(), CaptureSlots[1].get());
    EXPECT_TRUE(IsBottomCameraActive());
    // This counter belongs to the bottom camera's own callback, so three new frames must really
    // have arrived after the switch.
    EXPECT_TRUE(WaitForFrames(3));

    EXPECT_TRUE(StopAllCameras());
    EXPECT_EQ(ActiveCapture.load(), nullptr);
    EXPECT_EQ(sim->OpenSources(), 0);
    EXPECT_GE(window.events, 2); // one per destroyed object
}

TEST_F(CameraSlotsTest, StoppingWhileAFrameWaitsForTheFrameLockDoesNotDeadlock) {
    ASSERT_TRUE(StartAllCameras(&window));
    ASSERT_TRUE(WaitForFrames(1));
    VideoFrameGrabCallback* cb = ActiveCapture.load()->callback.get();
    // Declared outside the locked block on purpose: destroying the future of std::async waits for
    // its task, and inside the block that wait would happen with the frame lock held.
    std::future<bool> stopped;
    {
        // The order matters: take the lock, wait until a frame is stuck behind it, start the stop
        // on another thread, then let go. If StopAllCameras held the frame lock while waiting for
        // that callback, neither could proceed.
        FrameLockGuard painter; // a painter holds the lock while the next frame arrives
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!cb->busy && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(cb->busy); // the frame now waits for the lock
        // launch::async forces a real thread; a deferred task would not run until get() and
        // nothing would overlap.
        stopped = std::async(std::launch::async, [] { return StopAllCameras(); });
        // Gives the stop time to reach its own wait before the block ends and releases the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(sim->OpenSources(), 0);
}

TEST_F(CameraSlotsTest, SingleCameraModeKeepsOneObject) {
    SingleCameraMode = true;
    ASSERT_TRUE(StartAllCameras(&window));
    EXPECT_EQ(CaptureSlots[1], nullptr);
    // StartCamera takes no notify target, so the window has to be supplied through the host before
    // slot 1 is created.
    SetCameraSlotsHost({&window, nullptr, nullptr});
    int32_t code = 0;
    ASSERT_TRUE(StartCamera(1, &code));
    // In this mode switching replaces the capture object: slot 0 is given up, and just one source
    // remains open.
    EXPECT_EQ(CaptureSlots[0], nullptr);
    EXPECT_NE(CaptureSlots[1], nullptr);
    EXPECT_EQ(sim->OpenSources(), 1);
    // The host is global while the window belongs to this fixture, so the pointer is withdrawn.
    SetCameraSlotsHost({});
}

TEST_F(CameraSlotsTest, FailingSecondCameraSwitchesToSingleCameraMode) {
    // The last field makes a simulated camera fail to open; here it is set for the bottom one.
    auto failing = std::make_shared<SimCameraBackend>(std::vector<SimCameraSpec>{
        {0, "\\\\?\\usb#vid_05a3&pid_9530&mi_00#a#{x}\\global", "top", {}, false},
        {1, "\\\\?\\usb#vid_32e4&pid_9310&mi_00#b#{x}\\global", "bottom", {}, true}});
    SetCaptureBackend(failing);
    ASSERT_TRUE(StartAllCameras(&window));
    EXPECT_EQ(CaptureSlots[1], nullptr);
    // A failing second camera does not fail the whole start. The mode flips by itself and the main
    // window is told.
    EXPECT_TRUE(SingleCameraMode);
    EXPECT_TRUE(WasPosted(kMainCommandSingleCameraMode));
    int32_t code = 0;
    EXPECT_FALSE(StartCamera(1, &code)); // the slot cannot be opened
}

TEST_F(CameraSlotsTest, FrameSizeLimitsOfASlot) {
    Cameras.slot[1].profiles[0].frameWidth = 4096;
    Cameras.slot[1].profiles[0].frameHeight = 2160;
    bool other = false;
    // An oversized frame is refused before anything is stored in the slot, so the same slot can be
    // created once the size is reduced.
    EXPECT_FALSE(CreateSlotCapture(&window, 1, &other));
    EXPECT_EQ(CaptureSlots[1], nullptr);
    Cameras.slot[1].profiles[0].frameWidth = 320;
    Cameras.slot[1].profiles[0].frameHeight = 240;
    EXPECT_TRUE(CreateSlotCapture(&window, 1, &other));
    EXPECT_NE(CaptureSlots[1], nullptr);
    EXPECT_EQ(CaptureSlots[1]->captureWidth, 320);
}

TEST_F(CameraSlotsTest, AsyncStartRefusesASecondRequestAndAlwaysClearsBusy) {
    ASSERT_TRUE(StartAllCameras(&window));
    // Each accepted request is paired with a WaitCameraStart, which returns the outcome and makes
    // room for the next request.
    ASSERT_TRUE(StartCameraAsync(1));
    EXPECT_FALSE(StartCameraAsync(0)); // the first request is still outstanding
    int32_t code = -1;
    EXPECT_TRUE(WaitCameraStart(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ActiveCapture.load(), CaptureSlots[1].get());

    // A worker that cannot start: false, and the next switch is not refused for good.
    SetCameraStartThreadFailsForTest(true);
    EXPECT_FALSE(StartCameraAsync(0));
    SetCameraStartThreadFailsForTest(false);
    // The failed start left no request behind, so there is nothing to wait for and the result is
    // false.
    EXPECT_FALSE(WaitCameraStart(&code));
    ASSERT_TRUE(StartCameraAsync(0));
    EXPECT_TRUE(WaitCameraStart(&code));
    EXPECT_EQ(ActiveCapture.load(), CaptureSlots[0].get());
}

TEST_F(CameraSlotsTest, FormatChoiceTakesTheWantedSizeAtTheFastestPass) {
    // The frame interval counts units of 100 ns: 1000000 is 0.1 s or 10 fps, 666666 is about 15
    // fps, and 10000001 is just over one second.
    CaptureFormatInfo slow{640, 480, FourCC('Y', 'U', 'Y', 'V'), false, 1000000, 10.0};   // 10 fps
    CaptureFormatInfo fifteen{800, 600, FourCC('Y', 'U', 'Y', 'V'), false, 666666, 15.0}; // 15 fps
    CaptureFormatInfo crawl{1024, 768, FourCC('Y', 'U', 'Y', 'V'), false, 10000001, 1.0}; // below 1 fps
    auto backend = std::make_shared<SimCameraBackend>(std::vector<SimCameraSpec>{
        {0, "\\\\?\\usb#vid_05a3&pid_9530&mi_00#a#{x}\\global", "top", {slow, fifteen, crawl}, false}});
    SetCaptureBackend(backend);
    struct Case {
        int w, h;
        double rate;
    } cases[] = {{640, 480, 10.0}, {800, 600, 15.0}, {1024, 768, 0.0}};
    // The last case asks for the size offered only below 1 fps. The camera still starts, but no
    // format is selected, so rate and width stay 0.
    for (const Case& c : cases) {
        CaptureCamera camera;
        camera.Init(0, 0, nullptr, Cameras.slot[0].deviceId, c.w, c.h, false);
        ASSERT_TRUE(camera.Start());
        EXPECT_FALSE(camera.Start()); // a second start changes nothing
        EXPECT_EQ(camera.frameRate, c.rate) << c.w;
        EXPECT_EQ(camera.selectedFormat.width, c.rate > 0 ? c.w : 0);
        camera.Destroy();
    }

    CaptureCamera lister;
    // Opened only to list formats, with no size wanted. The list holds all three, including the
    // one too slow to be chosen above.
    lister.Init(0, -1, nullptr, "VID_05A3&PID_9530", 0, 0, true);
    EXPECT_EQ(lister.EnumerateFormats(), 0);
    EXPECT_EQ(lister.formatList.size(), 3u);
    EXPECT_FALSE(lister.ShowPropertyPages(nullptr));
}

TEST_F(CameraSlotsTest, RealCaptureSideFailsCleanlyWithoutCameras) {
    bool anyVideo = false;
    std::error_code ec;
    // With the error code overload an unreadable directory gives an empty loop instead of an
    // exception. Searching from position 0 tests for the prefix, so "video0" counts.
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
        anyVideo = anyVideo || e.path().filename().string().rfind("video", 0) == 0;
    if (anyVideo)
        GTEST_SKIP() << "a video device is present";
    SetCaptureBackend(MakeV4l2CaptureBackend());
    // Finding no device is a successful enumeration with an empty list; the failure comes only
    // when a camera is to be started.
    EXPECT_TRUE(EnumerateVideoDevices());
    EXPECT_TRUE(VideoDeviceList.empty());
    EXPECT_FALSE(StartAllCameras(&window));
    EXPECT_EQ(CaptureSlots[0], nullptr);
    EXPECT_EQ(ActiveCapture.load(), nullptr);
    int32_t code = 0;
    EXPECT_FALSE(StartCamera(0, &code));
    CaptureCamera lister;
    lister.Init(0, -1, nullptr, "VID_05A3&PID_9530", 0, 0, true);
    EXPECT_NE(lister.EnumerateFormats(), 0);
}

// Switches cameras and sizes while frames arrive, with a painter reading the live frame and a
// searcher reading the vision store; seconds from VK_CAMERA_STRESS_SECONDS (a few by default).
TEST(CameraStress, SwitchingCamerasAndSizesWhileFramesArrive) {
    // This test has no fixture, so it resets the shared vision state itself, here and again at the
    // end.
    vision_test::ResetVisionState();
    auto sim = std::make_shared<SimCameraBackend>();
    sim->SetFrameRateOverride(200);
    SetCaptureBackend(sim);
    SmallProfiles();
    ScreenRotationAngle[0] = -0.6;
    EventTarget window;
    SetCameraSlotsHost({&window, nullptr, nullptr});
    const char* env = std::getenv("VK_CAMERA_STRESS_SECONDS");
    // Runs for at least one second: atoi gives 0 for text that is no number, and max raises that
    // to 1.
    const int seconds = env ? std::max(1, std::atoi(env)) : 6;

    std::atomic<bool> stop{false};
    std::atomic<int64_t> painted{0};
    std::thread painter([&] {
        while (!stop) {
            {
                FrameLockGuard lock;
                CaptureCamera* active = ActiveCapture;
                if (active && active->callback && !active->callback->frameBuffer.empty()) {
                    const auto& f = active->callback->frameBuffer;
                    // Touches the middle and the very last element, which would fall outside the
                    // buffer if a size change replaced it during the read.
                    painted += f[f.size() / 2] + f.back();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Works without the frame lock, so the store has to cope with searches while frames are being
    // processed.
    std::thread searcher([&] {
        while (!stop) {
            if (VisionStore* store = TheVisionStore) {
                DetectedObject best, second;
                store->FindBestObject(240, 320, 0, 0, &best, &second, nullptr, 0, true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    // 650 x 490 is the only pair whose sides are not multiples of 16, which exercises row widths
    // without convenient alignment.
    const int sizes[][2] = {{320, 240}, {640, 480}, {650, 490}, {1280, 720}};
    // The fixed seed repeats the same series of choices in each run; only the thread timing
    // varies.
    std::mt19937 rng(7);
    int64_t framesSeen = 0;
    // Adds the running counter at each call, so frames are counted repeatedly. The sum only tells
    // whether frames arrived at all.
    const auto countFrames = [&framesSeen] {
        FrameLockGuard lock;
        if (CaptureCamera* active = ActiveCapture; active && active->callback)
            framesSeen += active->callback->frameCounter;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int32_t code = 0;
    ASSERT_TRUE(StartAllCameras(&window));
    while (std::chrono::steady_clock::now() < end) {
        switch (rng() % 5) {
        case 0:
        case 1:
            // The result is ignored, because a switch may fail here; what counts is that nothing
            // hangs and that frames still arrive.
            StartCamera(static_cast<int>(rng() % 2), &code);
            break;
        case 2: {
            const auto& s = sizes[rng() % 4];
            const int slot = static_cast<int>(rng() % 2);
            // The new size only reaches the camera through the StartAllCameras below.
            Cameras.slot[slot].profiles[0].frameWidth = static_cast<uint16_t>(s[0]);
            Cameras.slot[slot].profiles[0].frameHeight = static_cast<uint16_t>(s[1]);
            StartAllCameras(&window);
            break;
        }
        case 3:
            // Waits only if the request was accepted; a refused one has no result to collect.
            if (StartCameraAsync(static_cast<int>(rng() % 2)))
                WaitCameraStart(&code);
            break;
        default:
            // The mode changes while cameras are still open, so stopping must cope with slots
            // opened under the other mode.
            SingleCameraMode = (rng() % 2) != 0;
            StopAllCameras();
            StartAllCameras(&window);
        }
        // A pause of 0 to 39 ms is at most seven frame intervals at 200 fps, so some switches come
        // before the first frame.
        platform::SleepMs(static_cast<uint32_t>(rng() % 40));
        countFrames();
    }
    // However the switching went on a loaded machine, the cameras still deliver afterwards.
    StartAllCameras(&window);
    // The minute is only an upper bound; the loop is skipped if frames were already seen.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (framesSeen == 0 && std::chrono::steady_clock::now() < ceiling) {
        platform::SleepMs(10);
        countFrames();
    }
    // The cameras stop while both readers are still running, which covers closing under load. The
    // readers are joined before the state they use is reset and before the locals they capture go
    // away.
    StopAllCameras();
    stop = true;
    painter.join();
    searcher.join();
    SetCameraSlotsHost({});
    EXPECT_GT(framesSeen, 0);
    EXPECT_EQ(sim->OpenSources(), 0);
    vision_test::ResetVisionState();
}
