// The seek by vision on the simulated controller: look-and-move decisions from objects put into
// the real vision store, the converging loop's pass limits, the template capture, and the whole
// seek with the simulated top camera over the desk's pads.
#include "tests/machine/MachineFixture.h"
#include "tests/vision/VisionTestUtil.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "pnp/ComponentSeek.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpRunState.h"
#include "vision/CameraSlots.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameGrabCallback.h"
#include "vision/ImageBuffer.h"
#include "vision/SimulatedCamera.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kFrameW = 320, kFrameH = 240;
constexpr double kCentreX = kFrameW / 2.0, kCentreY = kFrameH / 2.0;
constexpr double kDegPerStepA = 360.0 / 25600.0;

DetectedObject Obj(double x, double y, double angle = 0, double longSide = 40, double shortSide = 20) {
    DetectedObject o = vision_test::Obj(x, y, longSide, shortSide);
    o.angle = angle;
    return o;
}

// A picture with only these objects, handed to the store as the frame pipeline does.
void Detect(std::vector<DetectedObject> items) {
    {
        VisionStoreLock lock(*TheVisionStore);
        TheVisionStore->objects.clear();
    }
    vision_test::Update(std::move(items));
}

// A grey frame of the active size with a bright rectangle at its centre, so cut-outs have content.
void StoreFrame() {
    ActiveFrameWidth = kFrameW;
    ActiveFrameHeight = kFrameH;
    std::vector<uint8_t> frame(static_cast<std::size_t>(CaptureBufferBytes(kFrameW, kFrameH)), 60);
    for (int y = 100; y < 140; ++y)
        for (int x = 130; x < 190; ++x)
            std::memset(frame.data() + (static_cast<std::size_t>(y) * kFrameW + x) * 3, 220, 3);
    TheVisionStore->StoreFrame(frame.data(), static_cast<int>(frame.size()), kFrameW, kFrameH);
}

struct SlotEvent {
    int slot;
    bool show;
};

class SeekTest : public MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        vision_test::ResetVisionState();
        ASSERT_TRUE(CreateComponentImages(kFrameW, kFrameH));
        savedHost = Pnp();
        Pnp().showComponentSlot = [this](int slot, bool show) { slotEvents.push_back({slot, show}); };
        PnpRun = PnpRunState{};
        PnpMode = 1;
        SpeedLevel = 2;
        BottomCorrection = {};
        CurrentPnpComponent.Clear();
        for (int i = 0; i < kComponentImageSlots; ++i)
            ClearComponentSlot(i);
        DetectObjectsDisplay = false;
        SeekGuard = SeekInProgress = SearchRunning = false;
        At(50000, 40000, 0);
    }
    void TearDown() override {
        SetMessagePumpHooks(MessagePumpHooks{});
        vision_test::ResetVisionState();
        DestroyComponentImages();
        Pnp() = savedHost;
        ResetMachineOperations();
        MachineFixture::TearDown();
    }

    // Puts the machine at a position (registers only, no motion).
    void At(int32_t x, int32_t y, int32_t a) {
        machine.controller->SetPosition(x, y, 0, a);
        ASSERT_TRUE(WaitUntil([&] {
            const MachinePosition p = GetMachinePosition();
            return p.x == x && p.y == y && p.a == a;
        }));
    }

    PnpHost savedHost;
    std::vector<SlotEvent> slotEvents;
};

TEST_F(SeekTest, OneLookDecidesTheMoveFromTheObjectAndTheCamera) {
    // 866 pixels per inch on the top camera, 287 on the bottom one, 10000 steps per inch.
    struct Case {
        const char* name;
        bool bottom;
        DetectedObject object;
        double listAngle; // of the current component; < 0: no current component
        int32_t startA;
        bool found, moved;
        int32_t dX, dY, dA; // the move the simulated machine made
    } cases[] = {
        {"at the centre, aligned", false, Obj(kCentreX, kCentreY), -1, 0, true, false, 0, 0, 0},
        // 0.1 px = 1 step; 0.0421875 degrees = 3 steps: both inside the tolerance. The picture
        // counts angles counter-clockwise, the nozzle clockwise.
        {"1 step off, dA 3", false, Obj(kCentreX + 0.1, kCentreY, -3 * kDegPerStepA), -1, 0, true, false, 0,
         0, 0},
        {"dA 4 alone", false, Obj(kCentreX, kCentreY, -4 * kDegPerStepA), -1, 0, true, true, 0, 0, 4},
        {"dA 4 the other way", false, Obj(kCentreX, kCentreY, 4 * kDegPerStepA), -1, 0, true, true, 0, 0, -4},
        // A turn of one step the other way is as small as one step forward.
        {"1 step below the nozzle", false, Obj(kCentreX, kCentreY, kDegPerStepA - 90), -1, 6400, true, false,
         0, 0, 0},
        // Right in the picture is +X, up in the picture +Y.
        {"off to the right and up", false, Obj(kCentreX + 20, kCentreY - 10, -30), -1, 0, true, true, 231,
         115, 2133},
        {"the nozzle's angle is subtracted", false, Obj(kCentreX, kCentreY, -30), -1, 1422, true, true, 0, 0,
         711},
        {"beyond the distance limit", false, Obj(kCentreX + 150, kCentreY), -1, 0, false, false, 0, 0, 0},
        // Bottom camera: offsets negated; 0.5 px is 17 steps, inside 0.05 mm, so it may turn, and
        // 400 steps is above 5 degrees: the turn goes first. The picture counts angles
        // counter-clockwise, the list clockwise as the nozzle turns: a part the list wants at 90
        // that the picture shows at -82 lies 8 degrees short.
        {"bottom, 400 steps turns only", true, Obj(kCentreX + 0.5, kCentreY, -30), 30 + 400 * kDegPerStepA, 0,
         true, true, 0, 0, 400},
        {"bottom, list 90, measured 82", true, Obj(kCentreX, kCentreY, -82), 90, 0, true, true, 0, 0, 569},
        {"bottom, list 0, measured 278: a quarter turn away", true, Obj(kCentreX, kCentreY, -278), 0, 0, true,
         true, 0, 0, -569},
        {"bottom, no quarter turn within 15 degrees", true, Obj(kCentreX, kCentreY, -40), 0, 0, true, false,
         0, 0, 0},
        {"bottom, no current component", true, Obj(kCentreX, kCentreY, 82), -1, 0, true, false, 0, 0, 0},
        // 2 px off is beyond 0.05 mm: no turn, the nozzle moves the other way round.
        {"bottom, off centre", true, Obj(kCentreX + 2, kCentreY + 1, 82), 90, 0, true, true, -70, 35, 0},
    };
    StoreFrame();
    BottomCorrection.valid = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDefaultCameraConfig();
        if (c.bottom) {
            ASSERT_TRUE(SelectCameraProfile(1, 0));
        }
        CurrentPnpComponent.Clear();
        if (c.listAngle >= 0) {
            std::strcpy(CurrentPnpComponent.record.designator, "R1");
            CurrentPnpComponent.angle = c.listAngle;
        }
        At(50000, 40000, c.startA);
        Detect({c.object});
        bool moved = true;
        EXPECT_EQ(SeekObject_Ex(moved, false, false, 0.1), c.found);
        EXPECT_EQ(moved, c.moved);
        ASSERT_TRUE(WaitSimIdle());
        const sim::SimSnapshot s = Sim();
        EXPECT_EQ(s.x - 50000, c.dX);
        EXPECT_EQ(s.y - 40000, c.dY);
        EXPECT_EQ(s.a - c.startA, c.dA);
        {
            VisionStoreLock lock(*TheVisionStore);
            EXPECT_TRUE(TheVisionStore->reference.alive) << "the best object is the reference";
        }
    }
}

TEST_F(SeekTest, ALookWithoutMovingReportsTheMoveAndTheNextComponent) {
    StoreFrame();
    Detect({Obj(kCentreX + 10, kCentreY), Obj(kCentreX - 50, kCentreY + 20, -90)});
    bool moved = false;
    EXPECT_TRUE(SeekObject_Ex(moved, true, false, 0.1));
    EXPECT_TRUE(moved);
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().x, 50000) << "noMove";
    // The second object: 50 px left, 20 px down, turned a quarter clockwise.
    EXPECT_EQ(PnpRun.NextComponentX, 50000 - 577);
    EXPECT_EQ(PnpRun.NextComponentY, 40000 - 231);
    EXPECT_EQ(PnpRun.NextComponentZ, 0);
    EXPECT_EQ(PnpRun.NextComponentA, 6400);
    // The seen object went into the top slot.
    EXPECT_TRUE(ComponentSlots[1].hasImage);
    EXPECT_FALSE(ComponentSlots[1].image.isNull());
    EXPECT_EQ(ComponentSlots[1].label, "Current Component (top)");

    // Alone in the picture: the next component is forgotten.
    Detect({Obj(kCentreX, kCentreY)});
    EXPECT_TRUE(SeekObject_Ex(moved, true, false, 0.1));
    EXPECT_EQ(PnpRun.NextComponentX, kPositionNotSet);
    EXPECT_EQ(PnpRun.NextComponentA, 0);

    // Nothing since the last clear, and no store at all.
    TheVisionStore->ClearDetectedObjects();
    EXPECT_FALSE(SeekObject_Ex(moved, true, false, 0.1));
    EXPECT_FALSE(WaitForFrames(10, 1));
    DestroyVisionStore();
    EXPECT_FALSE(SeekObject_Ex(moved, true, false, 0.1));
    EXPECT_FALSE(WaitForFrames(1000, 1));
}

TEST_F(SeekTest, ConvergenceGivesUpAfterItsPassLimit) {
    // Frames arrive whenever the wait pumps; the object stays 0.22 inch away whatever the machine
    // does, beyond the 0.2 inch the passes allow, so every pass ends with a settle.
    static int clears = 0;
    MessagePumpHooks hooks;
    hooks.isUiThread = [] { return true; };
    hooks.dispatchPending = [](const void*) {
        if (TheVisionStore->updateCount == 0)
            ++clears;
        Detect({Obj(kCentreX + 190, kCentreY)});
        return true;
    };
    StoreFrame();
    struct Case {
        int32_t level;
        int passes;
    } cases[] = {{3, 12}, {2, 14}, {1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        SpeedLevel = c.level;
        At(50000, 40000, 0);
        TheVisionStore->ClearDetectedObjects();
        Detect({Obj(kCentreX + 190, kCentreY)});
        clears = 0;
        SetMessagePumpHooks(hooks);
        EXPECT_FALSE(CentreOnComponent(false));
        SetMessagePumpHooks(MessagePumpHooks{});
        EXPECT_EQ(clears, 1 + c.passes) << "one settle before the passes, one after each";
    }
}

TEST_F(SeekTest, TemplateFromAnObjectAcrossTheNozzleIsTurnedAQuarter) {
    struct Case {
        double angle;
        int32_t nozzleA;
        bool quarterTurn;
        double sizeX, sizeY, reference;
    } cases[] = {
        {95, 0, true, 20, 40, 180},     // 185 after the turn
        {30, 0, false, 40, 20, 0},      //
        {280, 0, true, 20, 40, 180},    // 190
        {185, 0, false, 40, 20, 180},   //
        {95, 6400, false, 40, 20, 180}, // the nozzle already stands along it, the other end first
        {265, 6400, false, 40, 20, 0},  //
    };
    StoreFrame();
    ASSERT_TRUE(CreateFootprintOverlay());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        At(50000, 40000, c.nozzleA);
        slotEvents.clear();
        {
            VisionStoreLock lock(*TheVisionStore);
            TheVisionStore->reference = Obj(kCentreX, kCentreY, c.angle);
            TheVisionStore->reference.alive = 1;
        }
        PnpRun.ComponentSizePending = true;
        CaptureComponentTemplate(0);
        EXPECT_EQ(ComponentSlots[0].quarterTurn, c.quarterTurn);
        EXPECT_TRUE(PnpRun.ComponentSizeKnown);
        EXPECT_FALSE(PnpRun.ComponentSizePending);
        EXPECT_EQ(PnpRun.ComponentSize[0], c.sizeX);
        EXPECT_EQ(PnpRun.ComponentSize[1], c.sizeY);
        EXPECT_EQ(ComponentSlots[0].orientationReference, c.reference);
        // The footprint overlay lies along the part, its angle counted clockwise as the nozzle's.
        EXPECT_NEAR(std::remainder(TheFootprintOverlay->angle + c.angle + (c.quarterTurn ? 90 : 0), 180.0), 0,
                    1e-9);
        EXPECT_TRUE(ComponentSlots[0].isTemplate);
        EXPECT_TRUE(ComponentImages[0]->valid);
        EXPECT_EQ(ComponentSlots[0].label, "Template Component (top)");
        ASSERT_EQ(slotEvents.size(), 1u);
        EXPECT_TRUE(slotEvents[0].show);
    }

    // No reference object: nothing changes.
    TheVisionStore->ClearDetectedObjects();
    slotEvents.clear();
    PnpRun.ComponentSizeKnown = false;
    CaptureComponentTemplate(0);
    EXPECT_FALSE(PnpRun.ComponentSizeKnown);
    EXPECT_TRUE(slotEvents.empty());

    // The reel-type mode keeps the slots hidden.
    PnpMode = 2;
    {
        VisionStoreLock lock(*TheVisionStore);
        TheVisionStore->reference = Obj(kCentreX, kCentreY);
        TheVisionStore->reference.alive = 1;
    }
    ComponentSlots[1].overlay = true;
    ComponentSlots[1].markers[0] = 5;
    CaptureComponentTemplate(1);
    ASSERT_EQ(slotEvents.size(), 1u);
    EXPECT_FALSE(slotEvents[0].show);
    EXPECT_FALSE(ComponentSlots[1].overlay);
    EXPECT_EQ(ComponentSlots[1].markers[0], 0);
    FreeFootprintOverlay();
}

TEST_F(SeekTest, ShownImageIsTurnedUprightForTheNozzleAndLabelledWithItsScore) {
    StoreFrame();
    DetectedObject o = Obj(kCentreX, kCentreY, 0, 60, 40);
    o.alive = 1;
    o.matchScore = 0.875;
    o.matchValue = 90;
    ASSERT_TRUE(ShowComponentImage(o, 1));
    const QImage straight = ComponentSlots[1].image;
    EXPECT_EQ(ComponentSlots[1].label, "Current Component (top) 87.5%");
    EXPECT_DOUBLE_EQ(ComponentSlots[1].angleOffset, 90);
    EXPECT_EQ(ComponentSlots[1].repaintRequests, 1);
    // The nozzle a quarter turn clockwise: the part lies a quarter turn anticlockwise from it.
    At(50000, 40000, 6400);
    ASSERT_TRUE(ShowComponentImage(o, 1));
    const QImage turned = straight.transformed(QTransform().rotate(-90));
    EXPECT_EQ(ComponentSlots[1].image, turned.convertToFormat(ComponentSlots[1].image.format()));
    o.alive = 0;
    EXPECT_FALSE(ShowComponentImage(o, 1));
    o.alive = 1;
    EXPECT_FALSE(ShowComponentImage(o, 3));

    const ComponentImageFit fit = FitComponentImage(232, 64, 64);
    EXPECT_EQ(fit.panelClientHeight, 200);
    EXPECT_EQ(fit.x, 16);
    EXPECT_EQ(fit.width, 200);
}

// A frame with a square part of 48 pixels at the centre with a bright band along its top or
// bottom edge: only a square part is matched in all four quarter turns.
void StoreMarkedFrame(bool markOnTop) {
    ActiveFrameWidth = kFrameW;
    ActiveFrameHeight = kFrameH;
    std::vector<uint8_t> frame(static_cast<std::size_t>(CaptureBufferBytes(kFrameW, kFrameH)), 60);
    for (int y = 96; y < 144; ++y)
        for (int x = 136; x < 184; ++x) {
            const bool mark = markOnTop ? y < 110 : y >= 130;
            std::memset(frame.data() + (static_cast<std::size_t>(y) * kFrameW + x) * 3, mark ? 240 : 140, 3);
        }
    TheVisionStore->StoreFrame(frame.data(), static_cast<int>(frame.size()), kFrameW, kFrameH);
}

TEST_F(SeekTest, ASeekWithATemplateTurnsTheNozzleAsThePartIsTurnedFromIt) {
    // The template is taken of a part seen a quarter turn across the nozzle; a later look's match
    // says how many quarter turns the part lies from it, and the nozzle follows.
    VisionFlags().templateCheck = true;
    StoreMarkedFrame(true);
    {
        VisionStoreLock lock(*TheVisionStore);
        TheVisionStore->reference = Obj(kCentreX, kCentreY, 90, 48, 48);
        TheVisionStore->reference.alive = 1;
    }
    CaptureComponentTemplate(0);
    ASSERT_TRUE(ComponentImages[0]->valid);
    ASSERT_TRUE(ComponentSlots[0].quarterTurn);
    struct Case {
        const char* name;
        bool markOnTop;
        int32_t dA;
    } cases[] = {
        {"the template's own part: the nozzle stays", true, 0},
        {"the part turned half round: so is the nozzle", false, 12800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(50000, 40000, 0);
        StoreMarkedFrame(c.markOnTop);
        Detect({Obj(kCentreX, kCentreY, 90, 48, 48)});
        bool moved = false;
        ASSERT_TRUE(SeekObject_Ex(moved, false, true, 0.1));
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(std::abs(Sim().a), c.dA);
    }
}

TEST_F(SeekTest, CameraAdjustmentsStepTheActiveCamera) {
    Pnp().cameraWindowOpen = [] { return true; };
    AdjustActiveCamera(1);
    EXPECT_EQ(Cameras.slot[0].profiles[0].resolutionX, 866.5f);
    AdjustActiveCamera(0);
    AdjustActiveCamera(0);
    EXPECT_EQ(Cameras.slot[0].profiles[0].resolutionY, 865.5f);
    ScreenRotationAngle[0] = 0.0;
    AdjustActiveCamera(2);
    EXPECT_DOUBLE_EQ(ScreenRotationAngle[0], 0.0140625);
    ScreenRotationAngle[0] = 4.99;
    AdjustActiveCamera(2);
    EXPECT_DOUBLE_EQ(ScreenRotationAngle[0], 4.99) << "at the limit";
    ASSERT_TRUE(SelectCameraProfile(1, 0));
    AdjustActiveCamera(3);
    EXPECT_DOUBLE_EQ(ScreenRotationAngle[1], -0.0140625) << "the bottom camera's";
    Pnp().cameraWindowOpen = [] { return false; };
    AdjustActiveCamera(3);
    EXPECT_DOUBLE_EQ(ScreenRotationAngle[1], -0.0140625) << "no camera window";
}

// The simulated top camera looks at the desk's test pattern; the search centres it on a pad.
class SimCameraSeekTest : public SeekTest {
protected:
    struct Window : CaptureNotifyTarget {
        void PostCaptureEvent(uint32_t, intptr_t, intptr_t) override {}
    } window;
    std::shared_ptr<SimCameraBackend> camera;

    void SetUp() override {
        SeekTest::SetUp();
        if (HasFatalFailure())
            return;
        Cameras.slot[0].profiles[0].frameWidth = 640;
        Cameras.slot[0].profiles[0].frameHeight = 480;
        Cameras.slot[1].profiles[0].frameWidth = 320;
        Cameras.slot[1].profiles[0].frameHeight = 240;
        camera = std::make_shared<SimCameraBackend>();
        camera->SetFrameRateOverride(60);
        SetCaptureBackend(camera);
        ASSERT_TRUE(StartAllCameras(&window));
        ASSERT_TRUE(WaitForFrames(3000, 2));
    }

    // The tool position that brings the top camera over a desk point (inch).
    static int32_t ToolX(double deskX) {
        return int32_t(std::lround((deskX - Cameras.slot[0].offsetX) * 1e4));
    }
    static int32_t ToolY(double deskY) {
        return int32_t(std::lround((deskY - Cameras.slot[0].offsetY) * 1e4));
    }
};

TEST_F(SimCameraSeekTest, SearchCentresTheCameraOnTheNearestPadAndTakesItAsTemplate) {
    // Pads lie every 0.25 inch; start 0.04 inch right of and 0.03 inch below the one at (2, 2).
    At(ToolX(2.04), ToolY(1.97), 0);
    SearchComponentAndTakeTemplate();
    ASSERT_TRUE(WaitSimIdle());
    const sim::SimSnapshot s = Sim();
    // Within a pixel (11.5 steps) of the pad: the detection sees whole pixels.
    EXPECT_NEAR(s.x, ToolX(2.0), 12);
    EXPECT_NEAR(s.y, ToolY(2.0), 12);
    // The template: a pad of 0.06 x 0.04 inch at 866 pixels per inch.
    EXPECT_TRUE(PnpRun.ComponentSizeKnown);
    EXPECT_NEAR(PnpRun.ComponentSize[0], 52, 2);
    EXPECT_NEAR(PnpRun.ComponentSize[1], 35, 2);
    EXPECT_TRUE(ComponentImages[0]->valid);
    EXPECT_TRUE(ComponentSlots[0].hasImage);
    EXPECT_TRUE(ComponentSlots[1].hasImage);
    EXPECT_TRUE(DetectObjectsDisplay);
    EXPECT_FALSE(IsMachineOperationActive());
    EXPECT_FALSE(SearchRunning || SeekInProgress || SeekGuard);
    // The slots shown: the template, then the current component.
    ASSERT_GE(slotEvents.size(), 2u);
    EXPECT_EQ(slotEvents[slotEvents.size() - 2].slot, 0);
    EXPECT_TRUE(slotEvents[slotEvents.size() - 2].show);
    EXPECT_EQ(slotEvents.back().slot, 1);
    EXPECT_TRUE(slotEvents.back().show);
}

TEST_F(SimCameraSeekTest, SeekWithTheTemplateRecentresAfterTheHeadWasMovedAway) {
    At(ToolX(3.0), ToolY(1.0), 0);
    ASSERT_TRUE(StartComponentSearch());
    CaptureComponentTemplate(0);
    At(ToolX(2.95), ToolY(1.03), 0);
    EXPECT_TRUE(SeekComponent(false));
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_NEAR(Sim().x, ToolX(3.0), 12);
    EXPECT_NEAR(Sim().y, ToolY(1.0), 12);
    // After the seek the pad is under the camera: one more look after a move finds nothing to do.
    bool moved = true;
    EXPECT_TRUE(SeekObjectAfterMove());
    ASSERT_TRUE(SeekObject_Ex(moved, true, true, 0.1));
    EXPECT_NEAR(Sim().x, ToolX(3.0), 12);
}

} // namespace

namespace {

// Difference of two directions of a length, degrees in [0, 90].
double AxisDifference(double a, double b) {
    return std::fabs(std::remainder(a - b, 180.0));
}

TEST_F(SimCameraSeekTest, SeekCentresOnAPartOnTheDeskAndTurnsTheNozzleAlongIt) {
    // An 0805-sized part turned 30 degrees on the dark desk; the top camera draws the desk's parts.
    sim::SimPartSpec spec;
    spec.xInch = 2.1;
    spec.yInch = 1.6;
    spec.angleDeg = 30;
    spec.lengthInch = 0.08;
    spec.widthInch = 0.05;
    spec.terminalInch = 0.015;
    machine.controller->AddPart(spec);
    const std::shared_ptr<sim::SimController> controller = machine.controller;
    camera->SetRenderer([controller](const SimCameraView& view, QImage& image) {
        image.fill(Qt::black);
        std::vector<SimCameraPart> parts;
        for (const sim::SimPart& p : controller->Parts())
            if (p.state == sim::SimPartState::OnDesk)
                parts.push_back({p.xInch, p.yInch, p.angleDeg, p.lengthInch, p.widthInch, p.terminalInch});
        DrawSimParts(view, parts, image);
    });
    At(ToolX(2.13), ToolY(1.58), 0);
    // The pads of the frames before are forgotten: more updates than an object outlives.
    {
        VisionStoreLock lock(*TheVisionStore);
        TheVisionStore->objects.clear();
    }
    TheVisionStore->ClearDetectedObjects();
    ASSERT_TRUE(WaitForFrames(3000, 5));

    EXPECT_TRUE(SeekComponent(false));
    ASSERT_TRUE(WaitSimIdle());
    const sim::SimSnapshot s = Sim();
    EXPECT_NEAR(s.x, ToolX(2.1), 12);
    EXPECT_NEAR(s.y, ToolY(1.6), 12);
    // The nozzle lies along the part (either end first): the part lies 30 degrees anticlockwise,
    // and the nozzle turns clockwise.
    EXPECT_LT(AxisDifference(s.a * 360.0 / 25600, -30), 2.0) << s.a;
    EXPECT_TRUE(ComponentSlots[1].hasImage);
    const std::vector<sim::SimPart> parts = machine.controller->Parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].state, sim::SimPartState::OnDesk) << "a seek only looks";
}

} // namespace
