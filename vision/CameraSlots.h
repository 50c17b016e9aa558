#pragma once
// The camera slots: at most one capture object per slot, at most one of them active (streaming),
// the other paused. Creates the objects, switches the active camera, stops everything, and runs a
// camera switch on a worker thread so the camera window stays responsive while a camera starts.
//
// The window layer calls StartAllCameras / StartCamera / StartCameraAsync + WaitCameraStart /
// RunActiveCamera / StopAllCameras and installs its hooks with SetCameraSlotsHost.
#include <atomic>
#include <cstdint>
#include <memory>

class CaptureCamera;
class CaptureNotifyTarget;

extern std::unique_ptr<CaptureCamera> CaptureSlots[2];
extern std::atomic<CaptureCamera*> ActiveCapture;
extern std::atomic<CaptureNotifyTarget*> CaptureNotifyWindow;
extern std::atomic<bool> SingleCameraMode;
extern std::atomic<int32_t> ActiveFrameWidth;
extern std::atomic<int32_t> ActiveFrameHeight;

// Sub-commands of UM_MAIN_COMMAND the slot manager posts.
inline constexpr intptr_t kMainCommandCameraRunState = 15;
inline constexpr intptr_t kMainCommandSingleCameraMode = 35;

struct CameraSlotsHost {
    CaptureNotifyTarget* cameraWindow = nullptr; // the camera window, for slots opened by StartCamera
    void (*reapplyTimerResolution)() = nullptr;
    void (*forgetVideoOverlayMarkers)() = nullptr;
};
void SetCameraSlotsHost(const CameraSlotsHost& host);

bool StartAllCameras(CaptureNotifyTarget* window);
bool CreateSlotCapture(CaptureNotifyTarget* window, int slot, bool* otherSlotOpen);
bool StartCamera(int slot, int32_t* code);
bool StopAllCameras();
bool RunActiveCamera();
bool HasActiveCamera();
bool StartCameraAsync(int slot);
bool WaitCameraStart(int32_t* code);
// True while the object is one of the slots' (a posted error may name an object since destroyed).
bool IsLiveCapture(const void* capture);

// Tests: the start worker's thread fails to start.
void SetCameraStartThreadFailsForTest(bool fails);
