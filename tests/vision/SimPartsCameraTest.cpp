// Parts in the simulated cameras' frames, measured by the program's own frame pipeline and object
// detection: each must show at its desk place, size and angle, in both cameras.
#include "VisionTestUtil.h"

#include "vision/SimulatedCamera.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <vector>

using namespace vision_test;

namespace {

struct Seen {
    int width = 0, height = 0; // published frame
    std::vector<DetectedObject> objects;
};

// Frames of the slot's camera through the pipeline with its own turn and row order, until the
// detection runs; the objects of the last frame.
Seen Detect(SimCameraBackend& sim, int slot, const SimCameraPose& pose) {
    ActiveStandIn active;
    EXPECT_TRUE(SelectCameraProfile(slot, 0));
    const int w = 640, h = 480;
    VideoFrameGrabCallback cb(static_cast<int>(Cameras.slot[slot].rotation), slot, nullptr, w, h);
    FramesSinceStart = 0;
    {
        VisionStoreLock lock(*TheVisionStore);
        TheVisionStore->objects.clear();
    }
    for (int i = 0; i < 7; ++i) {
        std::vector<uint8_t> raw = sim.RenderRawFrame(slot, w, h, pose);
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    }
    Seen seen;
    seen.width = cb.outputWidth;
    seen.height = cb.outputHeight;
    VisionStoreLock lock(*TheVisionStore);
    for (const DetectedObject& o : TheVisionStore->objects)
        if (o.alive)
            seen.objects.push_back(o);
    return seen;
}

// Difference of two directions of a length, degrees in [0, 90].
double AxisDifference(double a, double b) {
    const double d = std::fabs(std::remainder(a - b, 180.0));
    return d;
}

// Where a desk point shows in the published frame: the program's frame centre, pixel index
// (width / 2, height / 2), is the desk point under the camera.
void ExpectObjectAt(const Seen& seen, const SimCameraPart& part, double deskX, double deskY, double ppi) {
    ASSERT_EQ(seen.objects.size(), 1u);
    const DetectedObject& o = seen.objects.front();
    const double col = seen.width * 0.5 + (part.xInch - deskX) * ppi;
    const double row = seen.height * 0.5 - (part.yInch - deskY) * ppi;
    EXPECT_NEAR(o.centreX, col, 0.75);
    EXPECT_NEAR(o.centreY, row, 0.75);
    EXPECT_NEAR(o.longSide, part.lengthInch * ppi, 2.0);
    EXPECT_NEAR(o.shortSide, part.widthInch * ppi, 2.0);
    EXPECT_LT(AxisDifference(o.angle, part.angleDeg), 2.0) << o.angle;
}

class SimPartsCameraTest : public VisionTest {};

} // namespace

TEST_F(SimPartsCameraTest, TopCameraShowsPartsOnTheDeskWhereTheyLie) {
    struct Case {
        const char* name;
        SimCameraPart part;
        double toolX, toolY;
    };
    // The top camera (866 pixels per inch) looks at tool + (-1.604, 0.0389).
    const Case cases[] = {
        {"under the camera", {2.0, 1.0, 0, 0.12, 0.06, 0.02}, 3.604, 0.9611},
        {"right of and above the centre", {2.1, 1.08, 0, 0.12, 0.06, 0.02}, 3.604, 0.9611},
        {"turned 30 degrees", {2.0, 1.0, 30, 0.12, 0.06, 0.02}, 3.6, 0.95},
        {"turned -60 degrees, left and below", {1.9, 0.9, -60, 0.08, 0.05, 0.015}, 3.6, 0.95},
        {"0402 without terminals", {2.0, 1.0, 90, 0.04, 0.02, 0}, 3.61, 0.97},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SimCameraBackend sim;
        sim.SetRenderer([&](const SimCameraView& view, QImage& image) {
            image.fill(QColor(0, 0, 0)); // the program's desk colour
            DrawSimParts(view, std::span(&k.part, 1), image);
        });
        const Seen seen = Detect(sim, 0, SimCameraPose{k.toolX, k.toolY, 0, 0});
        const CameraSlotConfig& top = Cameras.slot[0];
        ExpectObjectAt(seen, k.part, k.toolX + top.offsetX, k.toolY + top.offsetY,
                       top.profiles[0].resolutionX);
    }
}

TEST_F(SimPartsCameraTest, BottomCameraShowsTheHeldPartAtItsOffsetFromTheNozzle) {
    // The nozzle stands over the bottom camera (287 pixels per inch, rows mirrored); the part hangs
    // off-centre on it. Its picture is off-centre by the same amount in the same desk direction.
    struct Case {
        const char* name;
        double dx, dy, angle;
    };
    const Case cases[] = {
        {"0.01 inch to +X", 0.01, 0, 0},
        {"0.01 inch to +Y", 0, 0.01, 0},
        {"0.1 inch to -X, turned 20 degrees", -0.1, 0, 20},
        {"0.05 inch to -Y, turned -45 degrees", 0, -0.05, -45},
    };
    const CameraSlotConfig& bottom = Cameras.slot[1];
    const double cx = bottom.offsetX, cy = bottom.offsetY, ppi = bottom.profiles[0].resolutionX;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const SimCameraPart held{cx + k.dx, cy + k.dy, k.angle, 0.12, 0.06, 0.02};
        SimCameraBackend sim;
        sim.SetRenderer([&](const SimCameraView& view, QImage& image) {
            ASSERT_TRUE(view.bottomCamera);
            RenderBottomView(view, &held, image);
        });
        const Seen seen = Detect(sim, 1, SimCameraPose{cx, cy, 0, 0});
        ExpectObjectAt(seen, held, cx, cy, ppi);
    }
    // Nothing on the nozzle: an empty picture.
    SimCameraBackend sim;
    sim.SetRenderer([](const SimCameraView& view, QImage& image) { RenderBottomView(view, nullptr, image); });
    EXPECT_TRUE(Detect(sim, 1, SimCameraPose{cx, cy, 0, 0}).objects.empty());
}

// The program takes the frame's centre at pixel index (width / 2, height / 2) and the detection
// reports centres as pixel indices. A part right under the camera must read there, within the
// half pixel the centring accepts and well inside it, whatever the camera's quarter turn and row
// order, with a bent lens, and from below.
TEST_F(SimPartsCameraTest, APartUnderTheCameraReadsAtTheFrameCentre) {
    enum class View { TopParts, TopBentLens, BottomHeld };
    struct Case {
        const char* name;
        View view;
    };
    const Case views[] = {
        {"top camera", View::TopParts},
        {"top camera, bent lens", View::TopBentLens},
        {"bottom camera, held part", View::BottomHeld},
    };
    for (const Case& k : views)
        for (const int rotation : {0, 90, 180, 270})
            for (const int flip : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << k.name << ", turned " << rotation << ", rows flipped " << flip);
                const bool bottom = k.view == View::BottomHeld;
                const int slot = bottom ? 1 : 0;
                SetDefaultCameraConfig();
                CameraSlotConfig& config = Cameras.slot[slot];
                config.rotation = static_cast<float>(rotation);
                config.profiles[0].flipRows = flip;
                const SimCameraPose pose{3.6, 0.95, 0, 0};
                const double x = bottom ? config.offsetX : pose.xInch + config.offsetX;
                const double y = bottom ? config.offsetY : pose.yInch + config.offsetY;
                // The desk's test component: 69.3 x 43.3 pixels on the top camera.
                const SimCameraPart part{x, y, 0, 0.08, 0.05, 0.015};
                SimCameraBackend sim;
                if (k.view == View::TopBentLens) {
                    SimCameraOptics optics;
                    optics.distortion[0] = -0.2;
                    optics.distortion[1] = 0.05;
                    sim.SetSlotOptics(0, optics);
                }
                if (k.view == View::BottomHeld)
                    sim.SetRenderer([&](const SimCameraView& view, QImage& image) {
                        RenderBottomView(view, &part, image);
                    });
                else
                    sim.SetRenderer([&](const SimCameraView& view, QImage& image) {
                        image.fill(QColor(0, 0, 0));
                        DrawSimParts(view, std::span(&part, 1), image);
                    });
                const Seen seen = Detect(sim, slot, pose);
                ASSERT_EQ(seen.objects.size(), 1u);
                const double dx = seen.objects.front().centreX - seen.width * 0.5;
                const double dy = seen.objects.front().centreY - seen.height * 0.5;
                EXPECT_NEAR(dx, 0, 0.1);
                EXPECT_NEAR(dy, 0, 0.1);
            }
}
