/*
 * Runs hole detection on one background thread fed through a single-slot mailbox.
 * PostFrameToHoleDetector copies a frame into the pending slot, WorkerLoop swaps it out, and
 * ProcessFrame searches it, publishes the holes and, while registration collects, merges them into
 * its list. The state sits in one process-wide service: its mutex covers the slot and the busy and
 * ready flags, resultMutex covers the published list, and the two are never held together. Frames
 * are refused until HoleDetectorOn has started the thread, and again once HoleDetectorOff asks it
 * to stop.
 */
#include "vision/HoleDetectorWorker.h"

#include "base/Memory.h"
#include "machine/link/MachineApi.h"
#include "vision/CameraConfig.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The hand-over: the capture thread writes `pending` under the lock; the worker swaps it with
// `working` under the lock and reads `working` alone, so a copy is never replaced or freed while
// the worker reads it.
struct FrameCopy {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    MachinePositionSteps position;
    bool idleReady = false, paused = false;
    uint32_t tick = 0;
};

struct DetectorService {
    std::mutex mutex; // pending copy, flags below that pair with it, the detector's lifetime
    FrameCopy pending, working;
    bool copyReady = false;
    bool workerBusy = false;
    // Must be joined before the service is destroyed at exit, because destroying a joinable
    // std::thread terminates the process.
    std::thread worker;
    std::atomic<bool> enabled{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> abortRequest{false};
    std::atomic<uint32_t> doneTick{0};
    std::atomic<uint64_t> framesDone{0};
    std::unique_ptr<HoleDetector> detector; // touched by the worker only while running
    MachinePositionSteps last{-1000000, -1000000, -1000000};
    std::mutex resultMutex;
    std::vector<DetectedHole> result;
    std::vector<DetectedHole> frameHoles;
};

DetectorService& Service() {
    static DetectorService service;
    return service;
}

// Exact comparison without tolerance: any difference on one axis, Z included, counts as a move.
bool SamePosition(const MachinePositionSteps& a, const MachinePositionSteps& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

std::atomic<bool> DispenserSetupOpen{false};

HoleFrameScale DefaultScale(const MachinePositionSteps& position) {
    HoleFrameScale s;
    s.stepsPerPixelX = StepsPerPixelX;
    s.stepsPerPixelY = StepsPerPixelY;
    s.aspect = AspectCorrectionFactor > 0 ? AspectCorrectionFactor : 1.0;
    s.resolutionX = MachineResolutionX;
    s.resolutionY = MachineResolutionY;
    s.cameraTrackY = position.y + CameraOffsetStepsY;
    s.dispenserSetup = DispenserSetupOpen;
    return s;
}

void SetFeedHold(bool on) {
    const HoleDetectorHooks& hooks = GetHoleDetectorHooks();
    if (hooks.setPause) {
        hooks.setPause(on);
    } else {
        SetPause(on);
    }
}

// One frame of the worker (the detector sized for it).
void ProcessFrame(DetectorService& s, const FrameCopy& f) {
    // Stays 0 for the first frame at a new position, even an idle one. With the merge weight 2 *
    // (weightByte + paused) + 1, a moving unpaused frame counts 1 and an idle, paused repeat
    // counts 5.
    int weightByte = 0;
    if (SamePosition(f.position, s.last)) {
        weightByte = f.idleReady ? 1 : 0;
    } else {
        s.last = f.position;
        // Holes published for the old position are dropped at once, before the new search ends;
        // while registration collects they stay until a completed frame replaces them.
        if (!AfrHoles().collecting.load()) {
            std::lock_guard lock(s.resultMutex);
            s.result.clear();
        }
    }
    const HoleDetectorHooks& hooks = GetHoleDetectorHooks();
    const HoleFrameScale scale = hooks.scale ? hooks.scale(f.position) : DefaultScale(f.position);
    // Floor after adding 0.5 rounds to the nearest step on both sides of zero: -2.7 gives
    // floor(-2.2) = -3, where a bare cast would give -2.
    const int32_t cameraX = static_cast<int32_t>(std::floor(f.position.x + CameraOffsetStepsX + 0.5));
    const int32_t cameraY = static_cast<int32_t>(std::floor(f.position.y + CameraOffsetStepsY + 0.5));
    const bool complete =
        s.detector->Detect(f.bytes.data(), cameraX, cameraY, scale, f.tick, &s.abortRequest, s.frameHoles);
    if (complete) {
        {
            std::lock_guard lock(s.resultMutex);
            // Copied rather than moved, since the merge below still reads frameHoles.
            s.result.assign(s.frameHoles.begin(), s.frameHoles.end());
        }
        RegistrationHoles& afr = AfrHoles();
        if (afr.collecting.load()) {
            bool changed;
            {
                std::lock_guard lock(afr.mutex);
                changed = MergeRegistrationHoles(afr.holes, s.frameHoles, weightByte, f.paused);
            }
            if (changed) {
                if (afr.pauseOnNewHole.load()) {
                    SetFeedHold(true);
                }
                // Set after the merge has released its lock, so a thread that sees the flag finds
                // the new hole already in the list.
                afr.newHoleSeen = true;
            } else {
                SetFeedHold(false);
            }
        }
        s.frameHoles.clear();
    }
    // Also reached by a frame that was cut short, so an advancing tick does not prove that the
    // result list was renewed.
    s.doneTick = f.tick;
}

void WorkerLoop() {
    DetectorService& s = Service();
    while (!s.stopRequest.load()) {
        {
            std::unique_lock lock(s.mutex);
            if (!s.copyReady) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Swapping exchanges the two byte buffers without copying pixels and lets later frames
            // reuse their capacity. The pending slot then holds an old frame, which copyReady =
            // false marks as stale.
            std::swap(s.pending, s.working);
            s.copyReady = false;
            s.workerBusy = true;
        }
        const FrameCopy& f = s.working;
        // A detector is sized for one frame size; another size gets a new one.
        if (!s.detector || s.detector->Width() != f.width || s.detector->Height() != f.height) {
            s.detector = std::make_unique<HoleDetector>(f.width, f.height);
        }
        ProcessFrame(s, f);
        ++s.framesDone;
        // Busy and abort are cleared under one lock. The poster raises an abort only while it sees
        // workerBusy under this mutex, so its request for the finished frame cannot carry over to
        // the next.
        std::lock_guard lock(s.mutex);
        s.workerBusy = false;
        s.abortRequest = false;
    }
    // Releases a hold that the last frame may have set, as no later frame will do it.
    SetFeedHold(false);
}

} // namespace

HoleDetectorHooks& GetHoleDetectorHooks() {
    static HoleDetectorHooks hooks;
    return hooks;
}

RegistrationHoles& AfrHoles() {
    static RegistrationHoles holes;
    return holes;
}

bool HoleDetectorOn() {
    DetectorService& s = Service();
    s.enabled = true;
    s.abortRequest = false;
    if (s.running.load()) {
        return true;
    }
    s.stopRequest = false;
    // Reset while no worker runs, so that the first frame of a new run counts as a move.
    s.last = {-1000000, -1000000, -1000000};
    try {
        s.worker = std::thread(WorkerLoop);
    } catch (const std::system_error&) {
        return false;
    }
    s.running = true;
    LogPrintf("AHD ON\n");
    return true;
}

void HoleDetectorOff() {
    DetectorService& s = Service();
    s.enabled = false;
    s.abortRequest = true;
    s.stopRequest = true;
    // The join comes before the detector and frame copies are freed, because the worker uses them
    // without a lock. The worker itself must not call this function, for instance from the
    // setPause hook, as it would join itself.
    if (s.worker.joinable()) {
        s.worker.join();
        LogPrintf("AHD OFF\n");
    }
    s.running = false;
    s.detector.reset();
    {
        std::lock_guard lock(s.resultMutex);
        s.result.clear();
    }
    std::lock_guard lock(s.mutex);
    s.copyReady = false;
    s.workerBusy = false;
    s.pending = FrameCopy{};
    s.working = FrameCopy{};
    s.doneTick = 0;
}

int PostFrameToHoleDetector(const uint8_t* frame, int size, int width, int height,
                            MachinePositionSteps position, bool idleReady, bool paused) {
    DetectorService& s = Service();
    if (!s.running.load() || s.stopRequest.load() || frame == nullptr || width <= 0 || height <= 0 ||
        size < width * height * 3) {
        return 0;
    }
    std::lock_guard lock(s.mutex);
    // While the worker is busy, frames are dropped; one from a new position cuts the running frame
    // short unless registration collects.
    if (s.workerBusy) {
        // Reading the working position here is race-free: the worker replaces that copy only under
        // this mutex.
        if (!SamePosition(position, s.working.position) && !AfrHoles().collecting.load()) {
            s.abortRequest = true;
        }
        return 0;
    }
    // While registration collects, a waiting frame from another position is kept so that its
    // position still gets searched. Otherwise the newer frame overwrites it. copyReady is tested
    // first because a stale slot's position means nothing.
    if (s.copyReady && !SamePosition(position, s.pending.position) && AfrHoles().collecting.load()) {
        return 0;
    }
    FrameCopy& c = s.pending;
    c.bytes.assign(frame, frame + static_cast<size_t>(width) * height * 3);
    c.width = width;
    c.height = height;
    c.position = position;
    c.idleReady = idleReady;
    c.paused = paused;
    c.tick = GetTicks2ms();
    s.abortRequest = false;
    s.copyReady = true;
    return 1;
}

void ClearDetectedHoles() {
    DetectorService& s = Service();
    std::lock_guard lock(s.resultMutex);
    s.result.clear();
}

uint32_t GetHoleDetectorFrameTick() {
    return Service().running.load() ? Service().doneTick.load() : 0;
}

bool IsHoleDetectorEnabled() {
    return Service().enabled.load();
}

bool IsHoleDetectorReady() {
    return Service().running.load();
}

std::vector<DetectedHole> SnapshotDetectedHoles() {
    DetectorService& s = Service();
    std::lock_guard lock(s.resultMutex);
    return s.result;
}

// Counts cut-short frames too and keeps running across off and on, so compare differences rather
// than absolute values.
uint64_t HoleDetectorFramesDone() {
    return Service().framesDone.load();
}

void InstallHoleDetectorHooks() {
    VisionHostHooks& hooks = VisionHooks();
    // This hook only reports the enabled flag; it does not start the worker.
    hooks.holeDetectorOn = [] { return IsHoleDetectorEnabled(); };
    hooks.offerHoleDetectorFrame = [](const uint8_t* frame, int size, int width, int height,
                                      MachinePositionSteps position, bool idleReady, bool paused) {
        PostFrameToHoleDetector(frame, size, width, height, position, idleReady, paused);
    };
}

void SetHoleDetectorDispenserSetup(bool open) {
    DispenserSetupOpen = open;
}
