#pragma once
// What the vision code reads of the layers above it (main window, pick-and-place, camera window,
// machine panel): flags and values they set, and hooks they install at start-up. Everything here
// is read on the capture thread, so flags are atomics; hooks are installed before the first
// capture and left alone while frames arrive. Defaults describe a program with none of those
// layers: detection on, no machine command running, vacuum off, no hole detector.
#include <atomic>
#include <cstdint>

class ImageBuffer;

struct VisionHostFlags {
    // Main window.
    std::atomic<bool> detectObjects{true}; // the "Detect objects" button
    std::atomic<int> cameraMode{1};        // main window's camera mode
    std::atomic<bool> visionPaused[2] = {false, false};
    std::atomic<bool> detectionOff{false};      // outside the material area, homing, calibration
    std::atomic<bool> backgroundRemover{false}; // background-remover button
    std::atomic<bool> greenFilter{false};       // green-filter button
    std::atomic<uint32_t> debugDrawFlags{0};    // kDraw* bits of the debug-view buttons
    std::atomic<double> edgeThreshold{0.0};     // of the current edge mode: 0 Otsu, 1 Triangle, >= 2 level
    // Pick-and-place side.
    std::atomic<bool> scorePreference{false};
    std::atomic<bool> templateCheck{false};
    std::atomic<bool> dispenserMode{false};
    std::atomic<bool> dispenserDotDetection{false};
    std::atomic<bool> expectedSizeSet{false}; // an expected object size in pixels is set
    std::atomic<double> expectedSizePx[2] = {0.0, 0.0};
    std::atomic<bool> useReelSize{false};
    std::atomic<double> reelLengthMm{0.0};
    std::atomic<double> reelWidthMm{0.0};
    // Camera window.
    std::atomic<bool> focusIndexWanted{false};
    std::atomic<bool> bottomResolutionCalibration{false};
    std::atomic<int32_t> cameraWindowFrameCounter{0};
    std::atomic<bool> framePainted{false}; // set by the live view painter
};

struct MachinePositionSteps {
    int32_t x = 0, y = 0, z = 0;
};

struct VisionHostHooks {
    bool (*machineCommandBusy)() = nullptr; // the motion interface's busy counter is non-zero
    bool (*vacuumOn)() = nullptr;           // auxiliary output 1 or 2 is on
    MachinePositionSteps (*machinePosition)() = nullptr;
    bool (*machineIdleReady)() = nullptr;
    bool (*machinePaused)() = nullptr;
    // The hole detector: on, and the hand-over of one published frame.
    bool (*holeDetectorOn)() = nullptr;
    void (*offerHoleDetectorFrame)(const uint8_t* frame, int size, int width, int height,
                                   MachinePositionSteps position, bool idleReady, bool paused) = nullptr;
    // The focus index of a frame into a 2-byte-per-pixel buffer.
    void (*computeFocusIndex)(const uint8_t* frame, int width, int height, uint16_t* out) = nullptr;
};

VisionHostFlags& VisionFlags();
VisionHostHooks& VisionHooks();

// Convenience readers with the defaults above.
bool VisionMachineCommandBusy();
bool VisionVacuumOn();

// The machine position a capture source saw when it took the frame it hands on from the calling
// thread: the frame pipeline tags that frame with it. Without one (a real camera) the pipeline
// reads the position as the frame arrives, before its processing.
void SetCapturePosition(const MachinePositionSteps& position);
bool TakeCapturePosition(MachinePositionSteps* position);
