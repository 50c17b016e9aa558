#pragma once
// The pick-and-place job on the homed default desk with the two simulated cameras running: the
// top camera, 0.5 inch right of and 0.25 inch above the nozzle, sees the parts lying on the desk;
// the bottom camera sees the part on the nozzle. Both have a fine pixel (10 micrometres), so that
// a find is good to a few micrometres.
#include "PnpMachineFixture.h"
#include "tests/vision/VisionTestUtil.h"

#include "machine/sim/SimController.h"
#include "vision/CameraSlots.h"
#include "vision/CaptureBackend.h"
#include "vision/ImageBuffer.h"
#include "vision/SimulatedCamera.h"

#include <memory>
#include <optional>

class SimCamerasFixture : public HomedDeskFixture {
protected:
    struct Window : CaptureNotifyTarget {
        void PostCaptureEvent(uint32_t, intptr_t, intptr_t) override {}
    } window;
    std::shared_ptr<SimCameraBackend> camera;
    static constexpr int kFrameWidth = 640, kFrameHeight = 480;
    static constexpr float kPixelsPerInch = 2500;

    void SetUp() override {
        HomedDeskFixture::SetUp();
        if (HasFatalFailure())
            return;
        PnpMotion.PumpDelayPick = PnpMotion.PumpDelayPlace = 20;

        vision_test::ResetVisionState();
        ASSERT_TRUE(CreateComponentImages(kFrameWidth, kFrameHeight));
        Cameras.slot[0].offsetX = 0.5f;
        Cameras.slot[0].offsetY = 0.25f;
        for (CameraSlotConfig& s : Cameras.slot) {
            s.profiles[0].frameWidth = kFrameWidth;
            s.profiles[0].frameHeight = kFrameHeight;
            s.profiles[0].resolutionX = kPixelsPerInch;
            s.profiles[0].resolutionY = kPixelsPerInch;
        }
        ASSERT_TRUE(SelectCameraProfile(0, 0));
        ASSERT_EQ(CameraOffsetStepsX, 5000);
        ASSERT_EQ(CameraOffsetStepsY, 2500);
        camera = std::make_shared<SimCameraBackend>();
        camera->SetFrameRateOverride(60);
        const std::shared_ptr<sim::SimController> controller = machine.controller;
        camera->SetRenderer(
            [controller](const SimCameraView& view, QImage& image) { DrawDesk(*controller, view, image); });
        SetCaptureBackend(camera);
        ASSERT_TRUE(StartAllCameras(&window));
    }

    void TearDown() override {
        vision_test::ResetVisionState();
        DestroyComponentImages();
        machine.controller->SetNozzleRunout(0, 0);
        HomedDeskFixture::TearDown();
    }

    // The parts as the cameras see them: the top camera those on the desk, the bottom camera the
    // one on the nozzle.
    static void DrawDesk(sim::SimController& controller, const SimCameraView& view, QImage& image) {
        image.fill(Qt::black);
        std::vector<SimCameraPart> onDesk;
        std::optional<SimCameraPart> held;
        for (const sim::SimPart& p : controller.Parts()) {
            const SimCameraPart drawn{p.xInch,      p.yInch,     p.angleDeg,
                                      p.lengthInch, p.widthInch, p.terminalInch};
            if (p.state == sim::SimPartState::Held)
                held = drawn;
            else
                onDesk.push_back(drawn);
        }
        if (view.bottomCamera)
            RenderBottomView(view, held ? &*held : nullptr, image);
        else
            DrawSimParts(view, onDesk, image);
    }

    // A part of 2 x 1.27 mm with its metal ends, lying at (x, y) inch turned by angleDeg.
    int32_t AddPart(double x, double y, double angleDeg) {
        sim::SimPartSpec spec;
        spec.xInch = x;
        spec.yInch = y;
        spec.angleDeg = angleDeg;
        spec.lengthInch = 0.08;
        spec.widthInch = 0.05;
        spec.terminalInch = 0.015;
        return machine.controller->AddPart(spec);
    }
};
