#pragma once
// One camera: the capture source of the slot's device delivering every frame to the frame
// pipeline, the camera's properties, and the format list of a camera for the machine set-up
// editor. One object per camera slot; the set-up editor makes short-lived stand-alone objects
// that only list formats.
#include "vision/CaptureBackend.h"
#include "vision/FrameGrabCallback.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The window a capture object reports to (the camera window): UM_CAPTURE_EVENT.
class CaptureNotifyTarget {
public:
    virtual ~CaptureNotifyTarget() = default;
    virtual void PostCaptureEvent(uint32_t message, intptr_t wParam, intptr_t lParam) = 0;
};

inline constexpr uint32_t UM_VIDEO_ERROR = 3295;
inline constexpr uint32_t UM_CAPTURE_EVENT = 3424;
// Run's code output when the object is not started / has no running source.
inline constexpr int32_t kRunNotStarted = 8001;
inline constexpr int32_t kRunNoControl = 8002;
inline constexpr int32_t kFormatNotFound = static_cast<int32_t>(0x80040216);
inline constexpr int32_t kCaptureFail = static_cast<int32_t>(0x80004005);

struct CaptureFormat {
    CaptureFormatInfo info;
    bool rgb24 = false;
    double frameRate = 0;
};

class CaptureCamera {
public:
    CaptureCamera() = default;
    ~CaptureCamera();
    CaptureCamera(const CaptureCamera&) = delete;
    CaptureCamera& operator=(const CaptureCamera&) = delete;

    void Init(int rotation, int slot, CaptureNotifyTarget* notify, std::string_view deviceId,
              int captureWidth, int captureHeight, bool standalone);
    bool Start();
    bool Run(int32_t* code);
    bool Pause();
    // Ends the stream and waits for a frame still in the pipeline; call without the frame lock.
    void StopStream();
    void Teardown();
    void Destroy();
    // The last stream error since the previous call (0 when none); 0 on success, E_POINTER-like
    // failure without a source.
    int32_t ProcessGraphEvents(int32_t* lastError);

    bool AcquirePropertyInterfaces();
    bool ReleasePropertyInterfaces();
    bool HasPropertyAccess() const { return properties_; }
    // A source is open (the capture has not been torn down).
    bool HasSource() const { return source_ != nullptr; }
    bool GetPropertyRange(int kind, int id, CapturePropertyRange* out);
    bool GetProperty(int kind, int id, int32_t* value, int32_t* flags);
    bool SetProperty(int kind, int id, int32_t value, int32_t flags);
    static int32_t PropertyFlags(int kind, bool automatic);
    // The driver's own property pages do not exist on Linux: the program's property form opens in
    // their place (the hook of the form's layer); false when it is not installed.
    bool ShowPropertyPages(void* ownerWindow);

    int32_t EnumerateFormats();
    // Paints a part of a frame image scaled into a part of the painter's surface; false without
    // a painter or image.
    static bool DrawFrame(QPainter* painter, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                          const QImage& frame);

    int32_t rotation = 0;
    int32_t slot = 0;
    CaptureNotifyTarget* notify = nullptr;
    int32_t graphState = 0;
    std::unique_ptr<VideoFrameGrabCallback> callback;
    int32_t outputWidth = 0, outputHeight = 0;
    double frameRate = 0;
    int32_t captureWidth = 0, captureHeight = 0;
    bool started = false;
    std::string deviceId; // at most 126 characters
    std::vector<CaptureFormat> formatList;
    CaptureFormatInfo selectedFormat;
    bool standalone = false;
    bool destroyed = false;

private:
    bool BuildGraph();
    int32_t FindSourceFilter();
    int32_t SelectCaptureFormat();
    bool TryFormat(int minFps, CaptureFormatInfo* chosen);
    void Message(const char* format, int32_t code);

    std::shared_ptr<CaptureBackend> backend_;
    std::unique_ptr<CaptureSource> source_;
    bool properties_ = false;
    bool running_ = false;
};

// The device list of the set-up editor.
struct VideoDeviceRecord {
    std::string displayName;
    std::string friendlyName;
    std::string devicePath;
};
extern std::vector<VideoDeviceRecord> VideoDeviceList;
bool EnumerateVideoDevices();
void ClearVideoDeviceList();

// Hooks of the camera files and property settings, installed by the layers that own them.
struct CaptureCameraHooks {
    void (*loadCameraCalibration)(int slot) = nullptr;
    void (*applyCameraProperties)(CaptureCamera* camera) = nullptr;
    bool (*showPropertyForm)(CaptureCamera* camera, void* ownerWindow) = nullptr;
};
CaptureCameraHooks& CaptureHooks();
