#pragma once
// A Z axis and the simulated top camera for the autofocus: moves advance a simulated clock, each
// frame period renders the camera's picture at the axis's Z (sharp at the camera's true focus
// height, blurred away from it), measures its focus index and lets the camera window's timer track
// it (each frame, or fewer as a busy window does). Pumping a message delivers the next frame.
#include "vision/AutoFocus.h"
#include "vision/CameraConfig.h"
#include "vision/FocusIndex.h"
#include "vision/SimulatedCamera.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace vision_test {

struct FocusRig {
    SimCameraBackend camera;
    int width = 320, height = 240;
    double fps = 15;
    double measuredFps = 0; // the rate the window measured earlier (0: fps)
    int32_t x = 40000, z = 0;
    double timeMs = 0;
    bool flushed = false;
    bool mainFormEnabled = true;
    int mainFormDisables = 0;
    int frames = 0;
    std::vector<uint16_t> grey;
    AutoFocusRun* run = nullptr;
    std::function<void()> onFrame; // after each frame (a test's stop request)
    // Frames still on their way from before a move: they show (and carry) staleZ.
    int staleFrames = 0;
    int32_t staleZ = 0;
    bool cameraStalled = false; // no frames come at all
    // The camera window's timer looks at every trackEvery-th frame only (a busy UI thread): the
    // frames between are measured all the same.
    int trackEvery = 1;
    // The camera measures the frames of moves the tracking does not watch too; nobody looks at
    // them then.
    bool measureUnwatched = false;
    std::vector<int32_t> flushZ; // where each flush of the motion found the axis

    explicit FocusRig(double focusZInch) {
        SimCameraOptics optics;
        optics.focusZInch = focusZInch;
        optics.blurPixelsPerInch = 400;
        camera.SetOptics(optics);
        grey.resize(static_cast<std::size_t>(width) * height);
    }

    void Frame(bool look = true) {
        timeMs += 1000.0 / fps;
        SimCameraPose pose;
        pose.xInch = x / MachineResolutionX;
        const int32_t shown = staleFrames > 0 ? (--staleFrames, staleZ) : z;
        pose.zInch = shown / MachineResolutionZ;
        std::vector<uint8_t> raw = camera.RenderRawFrame(0, width, height, pose);
        ComputeFocusIndexAtZ(raw.data(), width, height, grey.data(), shown);
        ++frames;
        painted = true;
        if (look && run && frames % trackEvery == 0)
            run->TrackBestFocus();
        if (onFrame)
            onFrame();
    }

    void Move(int32_t dz, int32_t rate) {
        flushed = false;
        const int32_t target = z + dz;
        const double perFrame = std::max(1.0, rate / fps);
        while (z != target && !flushed) {
            const int32_t left = target - z;
            const int32_t step = static_cast<int32_t>(std::min<double>(std::abs(left), perFrame));
            z += left > 0 ? step : -step;
            // Frames of moves the focus tracking does not watch are left unmeasured (time only).
            if (run && run->trackingSuspended && measureUnwatched)
                Frame(false);
            else if (run && run->trackingSuspended)
                timeMs += 1000.0 / fps;
            else
                Frame();
        }
        flushed = false;
    }

    AutoFocusHost Host() {
        AutoFocusHost h;
        h.machineX = [this] { return x; };
        h.machineZ = [this] { return z; };
        h.machineBusy = [] { return false; };
        h.bottomCameraActive = [] { return false; };
        h.framesPerSecond = [this] { return measuredFps > 0 ? measuredFps : fps; };
        h.moveZ = [this](int32_t dz, int32_t rate) { Move(dz, rate); };
        h.moveBy = [this](int32_t dz, bool) { z += dz; };
        h.waitMachineIdle = [] {};
        h.pumpOne = [this] {
            if (cameraStalled)
                return false;
            Frame();
            return true;
        };
        h.sleepMs = [this](int ms) { timeMs += ms; };
        h.ticks2ms = [this] { return static_cast<uint32_t>(timeMs / 2); };
        h.flushMotion = [this] {
            flushed = true;
            flushZ.push_back(z);
        };
        h.setMainFormEnabled = [this](bool on) {
            mainFormEnabled = on;
            mainFormDisables += on ? 0 : 1;
        };
        h.topCameraFocusZ = [](int32_t*) { return false; };
        h.moveZToTopCameraFocus = [] { return false; };
        h.takeFramePainted = [this] { return std::exchange(painted, false); };
        h.frameCount = [this] { return frames; };
        h.setTimerRunning = [](bool) {};
        return h;
    }

private:
    bool painted = false;
};

} // namespace vision_test
