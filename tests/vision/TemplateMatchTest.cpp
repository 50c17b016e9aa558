// A pad of the simulated desk is found by detection and template matching within half a pixel of
// where the machine position puts it.
#include "VisionTestUtil.h"

#include "vision/ImageBuffer.h"
#include "vision/SimulatedCamera.h"

#include <cmath>

using vision_test::ActiveStandIn;
using vision_test::VisionTest;

namespace {

// Published frame position (pixel indexes) of a desk point seen from a pose with the top camera: the
// desk point under the camera shows at the program's frame centre, index (width / 2, height / 2).
void Expected(double deskX, double deskY, const SimCameraPose& pose, int outW, int outH, double* u,
              double* v) {
    const CameraSlotConfig& s = Cameras.slot[0];
    const double cx = pose.xInch + s.offsetX, cy = pose.yInch + s.offsetY;
    *u = outW * 0.5 + (deskX - cx) * s.profiles[0].resolutionX;
    *v = outH * 0.5 - (deskY - cy) * s.profiles[0].resolutionY;
}

void Feed(VideoFrameGrabCallback& cb, const SimCameraBackend& sim, const SimCameraPose& pose, int frames) {
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> raw = sim.RenderRawFrame(0, cb.captureWidth, cb.captureHeight, pose);
        cb.BufferCB(0, raw.data(), static_cast<int64_t>(raw.size()));
    }
}

} // namespace

class TemplateMatchTest : public VisionTest {};

TEST_F(TemplateMatchTest, PadFoundWhereTheMachinePositionPutsIt) {
    ActiveStandIn active;
    Cameras.slot[0].profiles[0].frameWidth = 640;
    Cameras.slot[0].profiles[0].frameHeight = 480;
    SelectCameraProfile(0, 0);
    SimCameraBackend sim;
    VideoFrameGrabCallback cb(270, 0, nullptr, 640, 480);
    ActiveFrameWidth = cb.outputWidth;
    ActiveFrameHeight = cb.outputHeight;
    VisionFlags().detectObjects = false; // the template is scored by the search below

    // The template: the pad under the frame centre, cut out of a frame.
    const CameraSlotConfig& s = Cameras.slot[0];
    const SimCameraPose home{1.0 - s.offsetX, 1.0 - s.offsetY, 0, 0};
    Feed(cb, sim, home, 7);
    DetectedObject centre{};
    ASSERT_TRUE(TheVisionStore->FindBestObject(cb.outputWidth / 2.0, cb.outputHeight / 2.0, 0, 0, &centre,
                                               nullptr, nullptr, 0, true));
    double u = 0, v = 0;
    Expected(1.0, 1.0, home, cb.outputWidth, cb.outputHeight, &u, &v);
    ASSERT_NEAR(centre.centreX, u, 0.5);
    ASSERT_NEAR(centre.centreY, v, 0.5);
    std::unique_ptr<ImageBuffer> templ;
    ASSERT_TRUE(CutObjectImage(&centre, &templ, false));

    // Move by a fraction of a pixel pitch and find the pad again through the template.
    VisionFlags().scorePreference = true;
    VisionFlags().templateCheck = true;
    const SimCameraPose moved{home.xInch + 0.01237, home.yInch - 0.00711, 0, 0};
    TheVisionStore->ClearDetectedObjects();
    Feed(cb, sim, moved, 1);
    DetectedObject best{};
    ASSERT_TRUE(TheVisionStore->FindBestObject(cb.outputWidth / 2.0, cb.outputHeight / 2.0, centre.longSide,
                                               centre.shortSide, &best, nullptr, templ.get(), 0.5, false));
    EXPECT_GT(best.matchScore, 0.9);
    // The pad of the grid nearest to the found object.
    const double cx =
        moved.xInch + s.offsetX + (best.centreX - cb.outputWidth * 0.5) / s.profiles[0].resolutionX;
    const double cy =
        moved.yInch + s.offsetY - (best.centreY - cb.outputHeight * 0.5) / s.profiles[0].resolutionY;
    const double padX = std::round(cx / kSimPadPitch) * kSimPadPitch;
    const double padY = std::round(cy / kSimPadPitch) * kSimPadPitch;
    Expected(padX, padY, moved, cb.outputWidth, cb.outputHeight, &u, &v);
    EXPECT_NEAR(best.centreX, u, 0.5);
    EXPECT_NEAR(best.centreY, v, 0.5);
    ActiveFrameWidth = 640;
    ActiveFrameHeight = 480;
}
