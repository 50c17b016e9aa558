#pragma once
// Camera capture behind one interface with two sides: the real one on V4L2 and the simulated
// camera that renders the desk under the simulated machine. A source delivers packed 24-bit frames
// (blue, green, red; top row first) on a thread of its own to one sink.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CaptureDeviceInfo {
    std::string displayName;  // device node, e.g. "/dev/video0"
    std::string friendlyName; // the camera's card name
    // "\\?\usb#vid_xxxx&pid_yyyy&mi_ii#<instance>#{...}\global": the form stored camera ids match.
    std::string devicePath;
};

struct CaptureFormatInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourcc = 0;         // pixel format, lowest byte first
    bool rgb24 = false;          // delivered as 24-bit RGB without conversion
    int64_t avgTimePerFrame = 0; // 100 ns units
    double frameRate = 0;        // 10,000,000 / avgTimePerFrame
};

// Property kinds of the camera property settings: 0 camera control, 1 video processing.
struct CapturePropertyRange {
    int32_t minimum = 0, maximum = 0, step = 0, defaultValue = 0;
    int32_t capsFlags = 0; // 1 automatic possible, 2 manual possible
};

// Stream error codes reported by a running source.
inline constexpr int32_t kCaptureErrorAbort = 3;       // stream failed
inline constexpr int32_t kCaptureErrorDeviceLost = 31; // device unplugged

// The frame may be changed in place by the sink; it is valid during the call only.
using CaptureFrameSink = std::function<void(int64_t sampleTime, uint8_t* frame, int32_t length)>;
// Called on the source's thread when an error code was queued for TakeErrors.
using CaptureErrorNotify = std::function<void()>;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    virtual std::vector<CaptureFormatInfo> Formats() = 0;
    // Chooses the format frames are delivered in; false when the device refuses it.
    virtual bool SetFormat(const CaptureFormatInfo& format) = 0;
    // Prepares streaming to the sink (stopped); Run delivers, Pause holds, Stop ends the thread and
    // returns only when no sink call is running any more.
    virtual bool Open(CaptureFrameSink sink, CaptureErrorNotify onError) = 0;
    virtual bool Run() = 0;
    virtual bool Pause() = 0;
    virtual void Stop() = 0;
    // Error codes that arrived since the last call (kCaptureError*), oldest first.
    virtual std::vector<int32_t> TakeErrors() = 0;
    // Properties; false when the camera has no such property.
    virtual bool GetPropertyRange(int kind, int id, CapturePropertyRange* out) = 0;
    virtual bool GetProperty(int kind, int id, int32_t* value, int32_t* flags) = 0;
    virtual bool SetProperty(int kind, int id, int32_t value, int32_t flags) = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // False when the device walk itself failed (an empty list is a success).
    virtual bool EnumerateDevices(std::vector<CaptureDeviceInfo>* out) = 0;
    virtual std::unique_ptr<CaptureSource> Open(const CaptureDeviceInfo& device) = 0;
};

// The backend capture objects use: V4L2 unless one was installed (the simulated camera, tests).
std::shared_ptr<CaptureBackend> GetCaptureBackend();
void SetCaptureBackend(std::shared_ptr<CaptureBackend> backend);
std::shared_ptr<CaptureBackend> MakeV4l2CaptureBackend();

// Packs four characters into a format code, lowest byte first.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
