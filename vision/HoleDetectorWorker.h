#pragma once
// The hole detector on its own thread: the capture thread hands frames over (dropping them while
// the worker is busy), the worker searches each and publishes the holes of the last completed
// frame, and, while registration collects, merges them into the registration hole list and holds
// the machine whenever a hole is new or moved.
#include "vision/HoleDetector.h"
#include "vision/VisionHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// What the detector reads of the layers above; unset members take the camera configuration's
// values and do nothing.
struct HoleDetectorHooks {
    // Camera and machine scale of a frame taken at the given position.
    std::function<HoleFrameScale(const MachinePositionSteps& position)> scale;
    std::function<void(bool on)> setPause; // feed hold
};
HoleDetectorHooks& GetHoleDetectorHooks();

// The registration hole list with its flags, shared by the detector's worker (merging) and the
// registration worker (reading).
struct RegistrationHoles {
    std::mutex mutex;
    std::vector<DetectedHole> holes;
    std::atomic<bool> collecting{false};     // merge holes; keep the result list on moves
    std::atomic<bool> pauseOnNewHole{false}; // feed hold when a hole is new or moved
    std::atomic<bool> newHoleSeen{false};    // trigger of the registration worker
    std::vector<DetectedHole> Snapshot() {
        std::lock_guard lock(mutex);
        return holes;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        holes.clear();
    }
};
RegistrationHoles& AfrHoles();

// Starts the worker and switches the feeding on; false when the thread cannot start.
bool HoleDetectorOn();
// Stops the worker and frees the detector, the result list and the frame copy.
void HoleDetectorOff();
// 1 when the frame was stored for the worker, 0 when dropped.
int PostFrameToHoleDetector(const uint8_t* frame, int size, int width, int height,
                            MachinePositionSteps position, bool idleReady, bool paused);
void ClearDetectedHoles();
// The frame tick of the last frame that ran to its end or was cut short; 0 while nothing runs.
uint32_t GetHoleDetectorFrameTick();
bool IsHoleDetectorEnabled();
bool IsHoleDetectorReady();
// The holes of the last completed frame.
std::vector<DetectedHole> SnapshotDetectedHoles();
// Frames the worker has finished (tests wait on it).
uint64_t HoleDetectorFramesDone();
// Routes the frame callback's hand-over to this detector.
void InstallHoleDetectorHooks();
// While the dispenser set-up is open the detector also takes smaller, rougher dots.
void SetHoleDetectorDispenserSetup(bool open);
