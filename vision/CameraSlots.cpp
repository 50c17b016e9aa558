/*
 * Opens, switches and frees up to two cameras and tracks which one is in use. StartAllCameras
 * opens the slots through CreateSlotCapture, which leaves each camera paused; StartCamera then
 * pauses the old camera, sets ActiveCapture and runs the new one. ActiveCapture owns nothing and
 * points into CaptureSlots, so DestroySlots clears it when its object is freed. StartCameraAsync
 * runs StartCamera on a worker thread, and each successful call needs a WaitCameraStart before the
 * next one can begin.
 */
#include "vision/CameraSlots.h"

#include "base/Memory.h"
#include "machine/link/LinkHooks.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "vision/CameraConfig.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"
#include "vision/FrameLock.h"

#include <mutex>

std::unique_ptr<CaptureCamera> CaptureSlots[2];
std::atomic<CaptureCamera*> ActiveCapture{nullptr};
std::atomic<CaptureNotifyTarget*> CaptureNotifyWindow{nullptr};
std::atomic<bool> SingleCameraMode{false};
std::atomic<int32_t> ActiveFrameWidth{640};
std::atomic<int32_t> ActiveFrameHeight{480};

namespace {

CameraSlotsHost slotsHost;
std::atomic<bool> threadFailsForTest{false};

// Passes the result from the worker to the waiting thread without a mutex: done is written last,
// so a reader that sees it also sees runCode and result.
struct CameraStartRequest {
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> done{0};
    std::atomic<int32_t> runCode{0};
    // Held until WaitCameraStart has read the result, not just until the worker ends, so a second
    // request can't overwrite it.
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> result{0};
    std::atomic<int32_t> slot{0};
};
CameraStartRequest startRequest;
platform::Thread startWorker;

// Stops the streams of the given slots outside the frame lock (a frame still in the pipeline may
// be waiting for it), then frees the objects inside it so no painter reads a freed frame.
void DestroySlots(bool slot0, bool slot1) {
    const bool which[2] = {slot0, slot1};
    for (int i = 0; i < 2; ++i)
        if (which[i] && CaptureSlots[i])
            CaptureSlots[i]->StopStream();
    FrameLockGuard lock;
    for (int i = 0; i < 2; ++i) {
        if (!which[i] || !CaptureSlots[i])
            continue;
        CaptureCamera* object = CaptureSlots[i].get();
        CaptureCamera* expected = object;
        // Clears the pointer only if it names this object; freeing the paused slot must leave the
        // active camera in place.
        ActiveCapture.compare_exchange_strong(expected, nullptr);
        object->Destroy();
        CaptureSlots[i].reset();
    }
}

void PostMainCommand(intptr_t subCommand, intptr_t value) {
    platform::PostMainMessage(UM_MAIN_COMMAND, subCommand, value);
}

} // namespace

void SetCameraSlotsHost(const CameraSlotsHost& host) {
    slotsHost = host;
}

void SetCameraStartThreadFailsForTest(bool fails) {
    threadFailsForTest = fails;
}

bool IsLiveCapture(const void* capture) {
    // An empty slot holds null too, so without the first test a null pointer would match it. The
    // object itself is not read.
    return capture && (capture == CaptureSlots[0].get() || capture == CaptureSlots[1].get());
}

bool CreateSlotCapture(CaptureNotifyTarget* window, int slot, bool* otherSlotOpen) {
    slot &= 1;
    SelectCameraProfile(slot, 0);
    const CameraResolutionProfile& profile = Cameras.slot[slot].profiles[0];
    // A size outside 320..4095 by 240..4095 is refused before a camera is built. This exit leaves
    // otherSlotOpen unwritten, so the caller sets it beforehand.
    if (profile.frameWidth < 320 || profile.frameWidth > 4095 || profile.frameHeight < 240 ||
        profile.frameHeight > 4095) {
        CaptureSlots[slot].reset();
        return false;
    }
    auto camera = std::make_unique<CaptureCamera>();
    camera->Init(static_cast<int>(Cameras.slot[slot].rotation), slot, window, Cameras.slot[slot].deviceId,
                 profile.frameWidth, profile.frameHeight, false);
    CaptureSlots[slot] = std::move(camera);
    int32_t code = 0;
    CaptureCamera& c = *CaptureSlots[slot];
    // The camera runs once and is paused again; the slot counts as open only if all three steps
    // succeed, and is freed otherwise.
    if (c.Start() && c.Run(&code) && c.Pause()) {
        if (otherSlotOpen)
            *otherSlotOpen = false;
        return true;
    }
    DestroySlots(slot == 0, slot == 1);
    if (otherSlotOpen)
        *otherSlotOpen = CaptureSlots[(slot + 1) & 1] != nullptr;
    return false;
}

bool StartAllCameras(CaptureNotifyTarget* window) {
    DestroySlots(true, true);
    CaptureNotifyWindow = nullptr;
    ActiveCapture = nullptr;
    CaptureNotifyWindow = window;
    bool otherOpen0 = false, otherOpen1 = false;
    CreateSlotCapture(window, 0, &otherOpen0);
    if (!SingleCameraMode)
        CreateSlotCapture(window, 1, &otherOpen1);
    // Slot 0 is opened while slot 1 is empty, so only a failed slot 1 beside an open slot 0 turns
    // the mode on here. This function never turns it off.
    const bool mode = SingleCameraMode || otherOpen0 || otherOpen1;
    if (mode != SingleCameraMode) {
        SingleCameraMode = mode;
        PostMainCommand(kMainCommandSingleCameraMode, 0);
    }
    int32_t code = 0;
    StartCamera(0, &code);
    return ActiveCapture.load() != nullptr;
}

bool StartCamera(int slot, int32_t* code) {
    slot &= 1;
    const uint32_t t0 = platform::SystemTickMs();
    if (CaptureCamera* active = ActiveCapture)
        active->Pause();
    // Frees the other slot before this one is opened: slot 0 gives (false, true), which frees slot
    // 1.
    if (SingleCameraMode)
        DestroySlots(slot == 1, slot == 0);
    if (!CaptureSlots[slot]) {
        if (CreateSlotCapture(slotsHost.cameraWindow, slot, nullptr))
            LogPrintf("StartVideoCameraID (%i) = %i\r\b", slot, 1);
    }
    if (!CaptureSlots[slot]) {
        LogPrintf("SetActiveVideoClass=%i %i ms\r\n", 0, static_cast<int>(platform::SystemTickMs() - t0));
        return false;
    }
    CaptureCamera* active = CaptureSlots[slot].get();
    ActiveCapture = active;
    // Opening a slot selects its profile, and StartAllCameras opens slot 1 last, so the active
    // camera's profile must be selected again.
    SelectCameraProfile(active->slot, 0);
    ActiveFrameWidth = active->outputWidth;
    ActiveFrameHeight = active->outputHeight;
    int32_t localCode = 0;
    const bool r = active->Run(code ? code : &localCode);
    PostMainCommand(kMainCommandCameraRunState, r ? 1 : 0);
    LogPrintf("SetActiveVideoClass=%i %i ms\r\n", r ? 1 : 0, static_cast<int>(platform::SystemTickMs() - t0));
    return r;
}

bool StopAllCameras() {
    DestroySlots(true, true);
    CaptureNotifyWindow = nullptr;
    ActiveCapture = nullptr;
    PostMainCommand(kMainCommandCameraRunState, 0);
    if (slotsHost.reapplyTimerResolution)
        slotsHost.reapplyTimerResolution();
    return true;
}

bool RunActiveCamera() {
    CaptureCamera* active = ActiveCapture;
    if (!active)
        return false;
    int32_t code = 0;
    return active->Run(&code);
}

bool HasActiveCamera() {
    return ActiveCapture.load() != nullptr;
}

bool StartCameraAsync(int slot) {
    if (startRequest.busy.exchange(1))
        return false;
    // The previous worker has to be joined before its flags are reset and the thread object is
    // reused.
    startWorker.Join();
    FramesSinceStart = 0;
    startRequest.runCode = 0;
    startRequest.started = 0;
    startRequest.done = 0;
    startRequest.result = 0;
    startRequest.slot = slot;
    const bool running = !threadFailsForTest && startWorker.Start(
                                                    [] {
                                                        startRequest.started = 1;
                                                        int32_t code = 0;
                                                        const bool r = StartCamera(startRequest.slot, &code);
                                                        startRequest.runCode = code;
                                                        startRequest.result = r ? 1 : 0;
                                                        startRequest.done = 1;
                                                    },
                                                    128000);
    if (!running) {
        // No worker: nothing will ever finish this request.
        startRequest.busy = 0;
        return false;
    }
    while (!startRequest.started)
        platform::SleepMs(10);
    return true;
}

bool WaitCameraStart(int32_t* code) {
    if (!startRequest.started) {
        startRequest.busy = 0;
        return false;
    }
    while (!startRequest.done)
        platform::SleepMs(20);
    startWorker.Join();
    if (code)
        *code = startRequest.runCode;
    startRequest.busy = 0;
    if (slotsHost.forgetVideoOverlayMarkers)
        slotsHost.forgetVideoOverlayMarkers();
    // The code alone is not enough: when the slot can't be opened, StartCamera returns before Run
    // and the code stays 0.
    return startRequest.runCode == 0 && startRequest.result;
}
