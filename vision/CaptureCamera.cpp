/*
 * Takes one camera from device lookup to a running stream and back again. Start finds the wanted
 * device, picks a delivery format, opens the source with a VideoFrameGrabCallback as its sink,
 * runs it and then applies the stored properties; a failure on the way tears everything down and
 * is reported to the notify target. Init must come first, since it sets the size, slot and device
 * id the search works with. Frames arrive on the source's own thread, so the source is stopped
 * before the callback is freed. EnumerateFormats uses only the search step and lists what the
 * device offers.
 */
#include "vision/CaptureCamera.h"

#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"

#include "base/Memory.h"
#include "platform/Messages.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/FrameLock.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::vector<VideoDeviceRecord> VideoDeviceList;

namespace {

constexpr int32_t kPointerError = static_cast<int32_t>(0x80004003);
constexpr const char* kCameraName = "VkPNP CAMERA #1";

bool IsStreamErrorCode(int32_t code) {
    switch (code) {
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 12:
    case 23:
    case 31:
        return true;
    default:
        return false;
    }
}

void LogFormat(const char* prefix, const CaptureFormatInfo& f) {
    LogPrintf("%s %i x %i %.1ffps RGB:%i, compression:%c%c%c%c (%X)\n", prefix, f.width, f.height,
              f.frameRate, f.rgb24 ? 1 : 0, static_cast<char>(f.fourcc & 0xFF),
              static_cast<char>((f.fourcc >> 8) & 0xFF), static_cast<char>((f.fourcc >> 16) & 0xFF),
              static_cast<char>((f.fourcc >> 24) & 0xFF), f.fourcc);
}

} // namespace

CaptureCameraHooks& CaptureHooks() {
    // The slot's stored lens calibration and image properties, unless a layer replaces them.
    static CaptureCameraHooks hooks{
        [](int slot) { LoadCameraCalibration(slot); },
        [](CaptureCamera* camera) { LoadAndApplyCameraPropertySettings(camera->slot, camera); },
        nullptr,
    };
    return hooks;
}

CaptureCamera::~CaptureCamera() {
    // An explicit Destroy has already sent the event to the notify target; the flag keeps the
    // destructor from sending it twice.
    if (!destroyed)
        Destroy();
}

void CaptureCamera::Init(int rotation_, int slot_, CaptureNotifyTarget* notify_, std::string_view deviceId_,
                         int captureWidth_, int captureHeight_, bool standalone_) {
    rotation = rotation_;
    slot = slot_;
    notify = notify_;
    deviceId = std::string(deviceId_.substr(0, std::min<std::size_t>(deviceId_.size(), 126)));
    captureWidth = captureWidth_;
    captureHeight = captureHeight_;
    const bool turned = rotation == 90 || rotation == 270;
    // A quarter turn swaps the sides: 640 x 480 captured at 90 degrees comes out as 480 x 640.
    outputWidth = turned ? captureHeight : captureWidth;
    outputHeight = turned ? captureWidth : captureHeight;
    standalone = standalone_;
    destroyed = false;
    if (slot >= 0 && CaptureHooks().loadCameraCalibration)
        CaptureHooks().loadCameraCalibration(slot);
}

void CaptureCamera::Message(const char* format, int32_t code) {
    char text[1023];
    // The arguments must fit the placeholders: a text with %s gets the camera name ahead of the
    // code, one without it the code alone.
    if (std::strstr(format, "%s"))
        std::snprintf(text, sizeof text, format, kCameraName, static_cast<unsigned>(code));
    else
        std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
    LogPrintf("MSG: %s\r\n", text);
}

bool CaptureCamera::Start() {
    if (started)
        return false;
    const bool ok = BuildGraph();
    if (!ok) {
        // Frees whatever BuildGraph had made before it failed, and comes before the event so that
        // the receiver finds no half-open source.
        Teardown();
        started = false;
        if (notify)
            notify->PostCaptureEvent(UM_CAPTURE_EVENT, 2, slot);
    }
    LockVideoFrame();
    UnlockVideoFrame();
    started = ok;
    return ok;
}

bool CaptureCamera::BuildGraph() {
    FramesSinceStart = 0;
    backend_ = GetCaptureBackend();
    if (!backend_) {
        Message("Failed to get video interfaces!\n(Video error code:0x%X)", kCaptureFail);
        return false;
    }
    callback = std::make_unique<VideoFrameGrabCallback>(rotation, slot, notify, captureWidth, captureHeight);
    int32_t code = FindSourceFilter();
    if (code != 0 || !source_)
        code = FindSourceFilter();
    if (code != 0 || !source_)
        return false;
    SelectCaptureFormat();
    VideoFrameGrabCallback* cb = callback.get();
    // The sink holds a bare pointer to callback. It stays valid because Teardown stops the source,
    // and with it the last sink call, before freeing the callback. The error function runs on the
    // source's thread too and only posts a message that carries this object.
    const bool opened = source_->Open(
        [cb](int64_t sampleTime, uint8_t* frame, int32_t length) {
            cb->BufferCB(static_cast<double>(sampleTime), frame, length);
        },
        [this] { platform::PostMainMessage(UM_VIDEO_ERROR, reinterpret_cast<intptr_t>(this), 0); });
    if (!opened) {
        Message("%s in use by another application!\n(Video error code:0x%X)", kCaptureFail);
        source_.reset();
        return false;
    }
    if (!source_->Run()) {
        Message("Couldn't run the graph!\n(Video error code:0x%X)", kCaptureFail);
        return false;
    }
    running_ = true;
    graphState = 2;
    // Must come before the hook: GetProperty and SetProperty refuse until it has run. During the
    // hook started is still false, so Run and Pause would refuse there.
    AcquirePropertyInterfaces();
    if (CaptureHooks().applyCameraProperties)
        CaptureHooks().applyCameraProperties(this);
    return true;
}

int32_t CaptureCamera::FindSourceFilter() {
    source_.reset();
    std::vector<CaptureDeviceInfo> devices;
    if (!backend_->EnumerateDevices(&devices)) {
        LogPrintf("MSG: Couldn't create class enumerator!\r\nVideo error code: 0x%x\r\n",
                  static_cast<unsigned>(kCaptureFail));
        return kCaptureFail;
    }
    if (devices.empty()) {
        LogPrintf("MSG: %s not found!\r\n", kCameraName);
        return kCaptureFail;
    }
    // A stand-alone object looks for its own deviceId, any other one for the id stored in the
    // active slot, whatever its own slot field says.
    const std::string wanted =
        standalone ? deviceId : std::string(Cameras.slot[Cameras.activeSlot & 1].deviceId);
    for (const CaptureDeviceInfo& device : devices) {
        if (!DevicePathMatches(wanted, std::string_view(device.devicePath)))
            continue;
        if (!standalone) {
            const CameraSlotConfig& s = Cameras.slot[Cameras.activeSlot & 1];
            // The double modulo brings a negative profile number into 0..4 as well: -1 % 5 is -1,
            // plus 5 is 4. FlipFrameRows is shared state, which a stand-alone object leaves alone.
            FlipFrameRows = s.profiles[((Cameras.activeProfile % 5) + 5) % 5].flipRows != 0;
        }
        source_ = backend_->Open(device);
        if (!source_) {
            LogPrintf("MSG: Couldn't bind moniker to filter object!\r\n");
            return kCaptureFail;
        }
        return 0;
    }
    LogPrintf("MSG: Camera not connected!\r\n");
    return kCaptureFail;
}

bool CaptureCamera::TryFormat(int minFps, CaptureFormatInfo* chosen) {
    // The limit is one frame per second looser than asked. For 25 the divisor is 24 and the limit
    // 416666 units: a 25 fps format (400000) passes, a 20 fps one (500000) fails and has to wait
    // for the pass at 15, whose limit is 714285.
    const int m = minFps > 1 ? minFps - 1 : minFps;
    const int64_t maxFrameTime = 10000000 / std::max(m, 1);
    int index = 0;
    for (const CaptureFormatInfo& f : source_->Formats()) {
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "VideoFormat[%i][%i]:", index++, minFps);
        LogFormat(prefix, f);
        if (f.avgTimePerFrame > maxFrameTime)
            continue;
        LogPrintf("(%i,%i) == (%i,%i)\n", f.width, f.height, captureWidth, captureHeight);
        if (f.width == captureWidth && f.height == captureHeight && source_->SetFormat(f)) {
            LogPrintf("SET\n");
            *chosen = f;
            return true;
        }
    }
    return false;
}

int32_t CaptureCamera::SelectCaptureFormat() {
    selectedFormat = CaptureFormatInfo{};
    int index = 0;
    for (const CaptureFormatInfo& f : source_->Formats()) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "VideoFormat[%i]:", index++);
        LogFormat(prefix, f);
    }
    // Each pass takes the first fitting format in the device's order, not the fastest. A camera
    // listing the wanted size at 15 and then at 30 fps gets 30, as the 15 fps entry fails the
    // first pass.
    for (int minFps : {25, 15, 2}) {
        CaptureFormatInfo chosen;
        if (TryFormat(minFps, &chosen)) {
            // Rounds to whole frames per second: 333333 gives 30. A frame time of 0 passes
            // TryFormat's limit, so it is caught here before the division.
            frameRate = chosen.avgTimePerFrame < 1
                            ? 1.0
                            : std::floor(1e7 / static_cast<double>(chosen.avgTimePerFrame) + 0.5);
            selectedFormat = chosen;
            return 0;
        }
    }
    return kFormatNotFound;
}

bool CaptureCamera::Run(int32_t* code) {
    if (!started) {
        *code = kRunNotStarted;
        return false;
    }
    if (!source_) {
        *code = kRunNoControl;
        return false;
    }
    const bool ok = source_->Run();
    *code = ok ? 0 : kCaptureFail;
    running_ = ok;
    return ok;
}

bool CaptureCamera::Pause() {
    if (!started || !source_)
        return false;
    running_ = false;
    return source_->Pause();
}

void CaptureCamera::StopStream() {
    if (source_)
        source_->Stop();
    running_ = false;
}

void CaptureCamera::Teardown() {
    // The stream ends before anything is freed, and without the frame lock held by this thread's
    // caller mattering: Stop waits for a frame still in the pipeline.
    if (source_)
        source_->Stop();
    graphState = 0;
    running_ = false;
    ReleasePropertyInterfaces();
    source_.reset();
    callback.reset();
}

void CaptureCamera::Destroy() {
    Teardown();
    started = false;
    destroyed = true;
    if (notify)
        notify->PostCaptureEvent(UM_CAPTURE_EVENT, 2, slot);
    callback.reset();
    // compare_exchange_strong overwrites its first argument when the values differ, hence the
    // local copy. ActiveCapture is cleared only if it still points to this object, so another
    // camera that took its place stays active.
    CaptureCamera* self = this;
    ActiveCapture.compare_exchange_strong(self, nullptr);
    formatList.clear();
}

int32_t CaptureCamera::ProcessGraphEvents(int32_t* lastError) {
    *lastError = 0;
    if (!source_)
        return kPointerError;
    // TakeErrors empties the queue and a later code overwrites an earlier one, so only the last
    // listed code gets out.
    for (const int32_t code : source_->TakeErrors())
        if (IsStreamErrorCode(code))
            *lastError = code;
    return 0;
}

bool CaptureCamera::AcquirePropertyInterfaces() {
    properties_ = source_ != nullptr;
    return properties_;
}

bool CaptureCamera::ReleasePropertyInterfaces() {
    const bool had = source_ != nullptr;
    properties_ = false;
    return had;
}

// Other kinds than 0 and 1, and calls before AcquirePropertyInterfaces or after a release, return
// false without reaching the source; GetProperty and SetProperty keep the same rule.
bool CaptureCamera::GetPropertyRange(int kind, int id, CapturePropertyRange* out) {
    return (kind == 0 || kind == 1) && properties_ && source_ && source_->GetPropertyRange(kind, id, out);
}

bool CaptureCamera::GetProperty(int kind, int id, int32_t* value, int32_t* flags) {
    return (kind == 0 || kind == 1) && properties_ && source_ && source_->GetProperty(kind, id, value, flags);
}

bool CaptureCamera::SetProperty(int kind, int id, int32_t value, int32_t flags) {
    return (kind == 0 || kind == 1) && properties_ && source_ && source_->SetProperty(kind, id, value, flags);
}

int32_t CaptureCamera::PropertyFlags(int kind, bool automatic) {
    if (kind == 0 || kind == 1)
        return automatic ? 1 : 2;
    return 1;
}

bool CaptureCamera::DrawFrame(QPainter* painter, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                              int dh, const QImage& frame) {
    if (!painter || frame.isNull())
        return false;
    painter->drawImage(QRect(dx, dy, dw, dh), frame, QRect(sx, sy, sw, sh));
    return true;
}

bool CaptureCamera::ShowPropertyPages(void* ownerWindow) {
    if (!source_ || !CaptureHooks().showPropertyForm)
        return false;
    return CaptureHooks().showPropertyForm(this, ownerWindow);
}

int32_t CaptureCamera::EnumerateFormats() {
    formatList.clear();
    backend_ = GetCaptureBackend();
    if (!backend_)
        return kCaptureFail;
    int32_t code = kCaptureFail;
    // Looks up to three times. The opened source stays in source_ after the listing, until
    // Teardown, Destroy or the next search releases it.
    for (int attempt = 0; attempt < 3 && (code != 0 || !source_); ++attempt)
        code = FindSourceFilter();
    if (code != 0 || !source_)
        return code;
    int index = 0;
    for (const CaptureFormatInfo& f : source_->Formats()) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "VideoFormat[%i]:", index++);
        LogFormat(prefix, f);
        formatList.push_back({f, f.rgb24, f.frameRate});
    }
    return 0;
}

bool EnumerateVideoDevices() {
    // Cleared first, so a failed walk leaves an empty list rather than the old devices.
    ClearVideoDeviceList();
    const uint32_t t0 = GetTicks2ms();
    const std::shared_ptr<CaptureBackend> backend = GetCaptureBackend();
    std::vector<CaptureDeviceInfo> devices;
    if (!backend || !backend->EnumerateDevices(&devices))
        return false;
    for (const CaptureDeviceInfo& d : devices) {
        LogPrintf("wbuf=%s\r\n", d.devicePath.c_str());
        VideoDeviceList.push_back({d.displayName, d.friendlyName, d.devicePath});
    }
    LogPrintf("EnumVideoDevices = %i ms\r\n", static_cast<int>((GetTicks2ms() - t0) * 2));
    return true;
}

void ClearVideoDeviceList() {
    VideoDeviceList.clear();
}
