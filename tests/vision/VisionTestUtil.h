#pragma once
// Shared set-up of the vision tests: the default camera configuration, the frame lock and a
// vision store, with every process-wide flag back at its default.
#include "vision/CameraConfig.h"
#include "vision/CameraGamma.h"
#include "vision/CameraSlots.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"
#include "vision/FrameLock.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vision_test {

inline void ResetVisionState() {
    StopAllCameras();
    SetCaptureBackend(nullptr);
    SetDefaultCameraConfig();
    MachineResolutionX = MachineResolutionY = 10000.0;
    CreateFrameLock();
    DestroyVisionStore();
    CreateVisionStore();
    VisionHostFlags& f = VisionFlags();
    f.detectObjects = true;
    f.cameraMode = 1;
    f.visionPaused[0] = f.visionPaused[1] = false;
    f.detectionOff = false;
    f.backgroundRemover = false;
    f.greenFilter = false;
    f.debugDrawFlags = 0;
    f.edgeThreshold = 0.0;
    f.scorePreference = false;
    f.templateCheck = false;
    f.dispenserMode = false;
    f.expectedSizeSet = false;
    f.useReelSize = false;
    f.focusIndexWanted = false;
    VisionHooks() = VisionHostHooks{};
    for (auto& s : CameraCalibrationState) {
        s.collect = 0;
        s.undistort = 0;
        s.collectRequest = 0;
    }
    ScreenRotationAngle[0] = 0.0;
    ScreenRotationAngle[1] = 0.0;
    FramesSinceStart = 0;
    SingleCameraMode = false;
    SetCameraStartThreadFailsForTest(false);
}

class VisionTest : public ::testing::Test {
protected:
    void SetUp() override { ResetVisionState(); }
    void TearDown() override { ResetVisionState(); }
};

// A capture object that stands in as the active camera so the pipeline accepts frames.
struct ActiveStandIn {
    CaptureCamera camera;
    ActiveStandIn() { ActiveCapture = &camera; }
    ~ActiveStandIn() { ActiveCapture = nullptr; }
};

// A detected object as the library reports it (no match yet).
inline DetectedObject Obj(double x, double y, double a = 20, double b = 10) {
    DetectedObject o{};
    o.longSide = a;
    o.shortSide = b;
    o.centreX = x;
    o.centreY = y;
    o.matchValue = -65536.0;
    return o;
}

// One detection result as the library hands it out (malloc'd items), merged into the store.
inline bool Update(std::vector<DetectedObject> items) {
    DetectedObjectList list{};
    list.count = static_cast<int32_t>(items.size());
    if (!items.empty()) {
        list.items = static_cast<DetectedObject*>(std::malloc(items.size() * sizeof(DetectedObject)));
        std::memcpy(list.items, items.data(), items.size() * sizeof(DetectedObject));
    }
    const bool r = TheVisionStore->UpdateObjects(&list);
    std::free(list.items);
    return r;
}

// Deterministic texture: each pixel's bytes depend on its position.
inline std::vector<uint8_t> PatternFrame(int w, int h, uint32_t seed = 1) {
    std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& v : px) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = static_cast<uint8_t>(s);
    }
    return px;
}

} // namespace vision_test
