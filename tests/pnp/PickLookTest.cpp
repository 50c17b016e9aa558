// The look after a reel-type pick on the simulated machine and top camera: the machine has no
// vacuum sensor, so the camera, back over the pocket, tells whether the part left it. A part still
// lying 1 mm from the pocket's middle (a strip taught a little beside its parts, the nozzle
// missing it) ends the run with nothing counted; the part of the next pocket, at the finest pitch
// of 2 mm, is no part left behind, and the pick counts.
#include "SimCamerasFixture.h"

#include "base/MessagePumps.h"
#include "pnp/ComponentSeek.h"
#include "pnp/PnpRuns.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionHost.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kMmInch = 1 / 25.4;
constexpr double kPocketX = 2.0, kPocketY = 3.0;
constexpr double kBoardX = 5.0, kBoardY = 4.0;

class PickLookTest : public SimCamerasFixture {
protected:
    std::vector<std::string> popups;
    bool mounted = false;
    double pitchInch = 4 * kMmInch;

    void SetUp() override {
        SimCamerasFixture::SetUp();
        if (HasFatalFailure())
            return;
        JCPS = NozzleRunout{};
        JCPS.valid = true;
        PnpHost& h = Pnp();
        h.useBottomCamera = [] { return false; };
        h.popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        h.panelExists = [] { return true; };
        h.prepareSelectedComponent = [](bool centreCamera) {
            WaitForMachine(20, false);
            const MachinePosition p = GetMachinePosition();
            const int32_t x = InchToStepsX(kBoardX) - (centreCamera ? CameraOffsetStepsX : 0);
            const int32_t y = InchToStepsY(kBoardY) - (centreCamera ? CameraOffsetStepsY : 0);
            return MoveRelativeAndWait(x - p.x, y - p.y, 0, 0, 0);
        };
        h.setSelectedState = [this](int32_t state) {
            mounted = state == 2;
            return true;
        };
        h.selectNextNotMounted = [] { return false; };
        h.focusedDesignator = [] { return std::string("C4"); };
        h.getFreePocket = [this](int32_t k, double& x, double& y, double& angle) {
            if (k > 1)
                return -1;
            x = kPocketX;
            y = kPocketY + k * pitchInch;
            angle = M_PI / 2;
            return k;
        };
        h.markPocketUsed = [](int32_t) { return true; };
    }

    // One part in the first pocket, the top camera over it and the machine at rest.
    void PartUnderTheCamera() {
        machine.controller->ClearParts();
        AddPart(kPocketX, kPocketY, 0);
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(InchToStepsX(kPocketX) - CameraOffsetStepsX - p.x,
                                        InchToStepsY(kPocketY) - CameraOffsetStepsY - p.y, 0, 0, 0));
        ASSERT_TRUE(WaitSimIdle());
    }
};

struct LookCase {
    const char* name;
    double offMm;   // the first pocket's part this far off its middle, along the part
    double pitchMm; // the strip's pitch: the second pocket's part this far on
    bool preview;   // the camera over the pocket before the pick
    const char* end;
};

TEST_F(PickLookTest, APartLeftNearThePocketEndsTheRunAndTheNextPocketsPartDoesNot) {
    const LookCase cases[] = {
        {"missed 1 mm off", 1.0, 4.0, false,
         "Placed: 0 - ended at C4: the pick from pocket 1 lifted nothing"},
        {"missed 1 mm off, preview", 1.0, 4.0, true,
         "Placed: 0 - ended at C4: the pick from pocket 1 lifted nothing"},
        {"lifted, the next part 2 mm on", 0.0, 2.0, false, "Placed: 1 - done"},
        {"lifted, the next part 2 mm on, preview", 0.0, 2.0, true, "Placed: 1 - done"},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        popups.clear();
        mounted = false;
        pitchInch = c.pitchMm * kMmInch;
        machine.controller->ClearParts();
        const int32_t first = AddPart(kPocketX + c.offMm * kMmInch, kPocketY, 0);
        const int32_t second = AddPart(kPocketX, kPocketY + pitchInch, 0);
        DirectMode = !c.preview;
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(InchToStepsX(kPocketX) - CameraOffsetStepsX - p.x,
                                        InchToStepsY(kPocketY) - CameraOffsetStepsY - p.y, 0, 0, 0));
        ASSERT_TRUE(WaitSimIdle());
        StartOrStopRun(PnpRunKind::ReelType);
        for (int i = 0; i < 400 && IsAnyPnpRunActive(); ++i)
            ServeRunSteps();
        ASSERT_FALSE(IsAnyPnpRunActive());
        ASSERT_TRUE(WaitSimIdle());

        ASSERT_EQ(popups.size(), 1u);
        EXPECT_NE(popups[0].find(c.end), std::string::npos) << popups[0];
        const bool lifts = c.offMm == 0;
        EXPECT_EQ(mounted, lifts);
        EXPECT_EQ(machine.controller->HeldPart(), -1);
        // As the simulator has them: the first part on C4 or where it lay, the second untouched.
        for (const sim::SimPart& part : machine.controller->Parts()) {
            if (part.id == first && lifts) {
                EXPECT_EQ(part.timesPlaced, 1);
                EXPECT_NEAR(part.xInch, kBoardX, 0.002);
                EXPECT_NEAR(part.yInch, kBoardY, 0.002);
            } else {
                EXPECT_EQ(part.timesPlaced, 0) << part.id;
                EXPECT_NEAR(part.xInch, part.id == first ? kPocketX + c.offMm * kMmInch : kPocketX, 0.001);
                EXPECT_NEAR(part.yInch, part.id == second ? kPocketY + pitchInch : kPocketY, 0.001);
            }
        }
    }
}

// A camera that makes frames only when asked, nobody looking between two looks at one place: the
// last frame before the second look was taken there too, before the part was taken away, and must
// not pass for the picture of the place as it is now.
TEST_F(PickLookTest, ALookJudgesAFrameTakenAfterItBegan) {
    const std::shared_ptr<sim::SimController> controller = machine.controller;
    camera->SetFramesOnDemand([controller] {
        const std::vector<sim::SimPart> parts = controller->Parts();
        uint64_t revision = parts.size();
        for (const sim::SimPart& p : parts)
            revision = revision * 31 + uint64_t(p.id) + uint64_t(p.xInch * 1e4) * 7 + uint64_t(p.state);
        return revision;
    });
    CaptureNotifyWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(PartUnderTheCamera());
    for (int i = 0; i < 2000 && PublishedFrameCount() == 0; ++i) {
        vision::WantFrames();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double dX = 0, dY = 0;
    ASSERT_EQ(LookAtCameraCentre(0.04, dX, dY), CentreLook::Part);
    // Nobody asks for frames any more: the camera makes none.
    for (int i = 0; i < 2000 && vision::FramesWanted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(vision::FramesWanted());
    machine.controller->ClearParts();
    // Each frame from now on reaches the store a while after it is published, as on a loaded
    // machine: the store still holds the frame before when the next is counted.
    VisionHooks().holeDetectorOn = [] { return true; };
    VisionHooks().offerHoleDetectorFrame = [](const uint8_t*, int, int, int, MachinePositionSteps, bool,
                                              bool) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    EXPECT_EQ(LookAtCameraCentre(0.04, dX, dY), CentreLook::Empty);
    VisionHooks().holeDetectorOn = nullptr;
    VisionHooks().offerHoleDetectorFrame = nullptr;
}

// The frames of one look as a loaded machine may hand them on. The frame the camera is drawing when
// the look begins reaches the program only after the look began; each frame after it reaches the
// store only once the look has counted it and gone on waiting, so a look that stops at a frame
// judges the one before it.
struct LookPacing {
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id looker;
    bool holdNextFrame = false; // the next frame drawn waits until the look has begun
    bool frameHeld = false;
    bool lookBegun = false;
    bool paceStore = false;
    uint64_t looksDone = 0;
    uint64_t waitRounds = 0; // rounds of the look's wait for frames

    static LookPacing& Get() {
        static LookPacing pacing;
        return pacing;
    }
    template <class Pred> bool WaitFor(std::unique_lock<std::mutex>& l, Pred pred) {
        return changed.wait_for(l, std::chrono::seconds(60), pred);
    }
    // A wait on the camera dispatches once a round; frames are wanted from the moment it began.
    static bool Round(const void*) {
        LookPacing& p = Get();
        std::lock_guard l(p.lock);
        ++p.waitRounds;
        if (vision::FramesWanted())
            p.lookBegun = true;
        p.changed.notify_all();
        return false;
    }
    // Runs on the capture thread between the frame's publication and its storing.
    static void BeforeStore(const uint8_t*, int, int, uint16_t*) {
        LookPacing& p = Get();
        std::unique_lock l(p.lock);
        if (!p.paceStore)
            return;
        // The first round may have looked before this frame came; the second looked after it.
        const uint64_t from = p.waitRounds, done = p.looksDone;
        p.WaitFor(l, [&] { return !p.paceStore || p.looksDone != done || p.waitRounds >= from + 2; });
    }
};

// The frame the camera was drawing when the look began may show the place as it was (the part
// since lifted): the look judges a frame begun after it.
TEST_F(PickLookTest, ALookSkipsTheFrameInFlightWhenItBegins) {
    const struct {
        const char* name;
        bool lifted; // the part is gone once the frame in flight is drawn
        CentreLook seen;
    } cases[] = {
        {"the part lifted as the look begins", true, CentreLook::Empty},
        {"the part still there", false, CentreLook::Part},
    };
    const std::shared_ptr<sim::SimController> controller = machine.controller;
    camera->SetRenderer([controller](const SimCameraView& view, QImage& image) {
        DrawDesk(*controller, view, image);
        LookPacing& p = LookPacing::Get();
        std::unique_lock l(p.lock);
        if (view.bottomCamera || !p.holdNextFrame)
            return;
        p.holdNextFrame = false;
        p.frameHeld = p.paceStore = true;
        p.changed.notify_all();
        const uint64_t done = p.looksDone;
        p.WaitFor(l, [&] { return p.lookBegun || p.looksDone != done; });
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LookPacing& p = LookPacing::Get();
        {
            std::lock_guard l(p.lock);
            p.looker = std::this_thread::get_id();
            p.holdNextFrame = p.frameHeld = p.lookBegun = p.paceStore = false;
        }
        ASSERT_NO_FATAL_FAILURE(PartUnderTheCamera());
        // The camera delivers pictures: a look without any has no camera to look with.
        for (int i = 0; i < 2000 && PublishedFrameCount() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(PublishedFrameCount(), 2);
        // No wait on the camera from before: the first round that finds frames wanted is the look's.
        for (int i = 0; i < 2000 && vision::FramesWanted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(vision::FramesWanted());
        {
            std::unique_lock l(p.lock);
            p.holdNextFrame = true;
            ASSERT_TRUE(p.WaitFor(l, [&] { return p.frameHeld; }));
        }
        if (c.lifted)
            machine.controller->ClearParts();
        VisionFlags().focusIndexWanted = true;
        VisionHooks().computeFocusIndex = &LookPacing::BeforeStore;
        MessagePumpHooks hooks;
        hooks.isUiThread = [] { return std::this_thread::get_id() == LookPacing::Get().looker; };
        hooks.dispatchPending = &LookPacing::Round;
        SetMessagePumpHooks(hooks);
        double dX = 0, dY = 0;
        const CentreLook seen = LookAtCameraCentre(0.04, dX, dY);
        SetMessagePumpHooks(MessagePumpHooks{});
        {
            std::lock_guard l(p.lock);
            ++p.looksDone;
            p.paceStore = false;
            p.changed.notify_all();
        }
        VisionHooks().computeFocusIndex = nullptr;
        VisionFlags().focusIndexWanted = false;
        EXPECT_EQ(seen, c.seen);
    }
}

// The look after a pick is made from the very point the camera saw the part from before it, also
// when the camera centred on the part in between: a single-step run over a loose part lying off the
// camera's centre. Where the camera stood is the simulated machine's own position as the run asks
// for the move to the board.
TEST_F(PickLookTest, TheLookAfterThePickIsMadeFromThePointOfTheLookBefore) {
    const struct {
        const char* name;
        double offXmm, offYmm, angleDeg;
    } cases[] = {
        {"0.5 mm above the centre, across", 0, 0.5, 90},
        {"0.6 mm below the centre, turned", 0, -0.6, 30},
    };
    std::vector<std::pair<int32_t, int32_t>> askedFrom;
    Pnp().prepareSelectedComponent = [this, &askedFrom](bool) {
        WaitForMachine(20, false);
        const sim::SimSnapshot s = Sim();
        askedFrom.emplace_back(s.x, s.y);
        const MachinePosition p = GetMachinePosition();
        return MoveRelativeAndWait(InchToStepsX(kBoardX) - p.x, InchToStepsY(kBoardY) - p.y, 0, 0, 0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popups.clear();
        askedFrom.clear();
        mounted = false;
        machine.controller->ClearParts();
        AddPart(kPocketX + c.offXmm * kMmInch, kPocketY + c.offYmm * kMmInch, c.angleDeg);
        const MachinePosition p = GetMachinePosition();
        const int32_t lookX = InchToStepsX(kPocketX) - CameraOffsetStepsX;
        const int32_t lookY = InchToStepsY(kPocketY) - CameraOffsetStepsY;
        ASSERT_TRUE(MoveRelativeAndWait(lookX - p.x, lookY - p.y, 0, -NormalizedA(p.a), 0));
        ASSERT_TRUE(WaitSimIdle());
        StartOrStopRun(PnpRunKind::SingleStep);
        for (int i = 0; i < 400 && IsAnyPnpRunActive(); ++i)
            ServeRunSteps();
        ASSERT_FALSE(IsAnyPnpRunActive());
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_TRUE(mounted) << ::testing::PrintToString(popups);
        ASSERT_EQ(askedFrom.size(), 1u);
        EXPECT_LE(std::abs(askedFrom[0].first - lookX), 1) << askedFrom[0].first << " for " << lookX;
        EXPECT_LE(std::abs(askedFrom[0].second - lookY), 1) << askedFrom[0].second << " for " << lookY;
    }
}

} // namespace
