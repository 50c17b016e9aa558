#pragma once
// The ten image properties kept per camera slot: read from and written to the device through the
// capture object's property access, stored in the main settings file in section "CameraControl.N",
// applied at every capture start. Values are in the device's own units (V4L2 controls through the
// capture backend's mapping).
#include <array>
#include <cstdint>
#include <string>

class CaptureCamera;
struct CapturePropertyRange;

// Status codes besides a device's own: no capture object, and a property the device lacks.
inline constexpr int32_t kPropertyNoCapture = -1;
inline constexpr int32_t kPropertyInvalidArg = static_cast<int32_t>(0x80070057);

struct CameraPropertyValue {
    bool valid = false; // read from the device
    int32_t value = 0;
    bool automatic = false;
};

inline constexpr int kCameraPropertyCount = 10;

struct CameraPropertySettings {
    bool valid = false; // at least one entry is valid
    std::array<CameraPropertyValue, kCameraPropertyCount> entries{};
};

struct CameraPropertyId {
    const char* name; // INI key stem
    int kind;         // 0 camera control, 1 video processing
    int number;
};
// In the stored order: Exposure, Brightness, Gamma, Contrast, Gain, Hue, Saturation, Sharpness,
// WhiteBalance, BackLightComp.
extern const std::array<CameraPropertyId, kCameraPropertyCount> kCameraProperties;
inline constexpr int kExposureKind = 0, kExposureNumber = 4;

// What the last load or device read left; used by the capture start and the property form.
extern CameraPropertySettings SharedCameraPropertySettings;

int32_t ReadCameraProperty(CaptureCamera* capture, int kind, int number, CameraPropertyValue* out);
int32_t WriteCameraProperty(CaptureCamera* capture, int kind, int number, const CameraPropertyValue& entry);
int32_t ResetCameraPropertyToDefault(CaptureCamera* capture, int kind, int number);
void ResetPanTiltZoomFocus(CaptureCamera* capture);
bool ReadCameraPropertySettings(CaptureCamera* capture, CameraPropertySettings* out);
bool ApplyCameraPropertySettings(CaptureCamera* capture, const CameraPropertySettings& settings);
bool LoadCameraPropertySettings(int slot, CameraPropertySettings* out);
bool SaveCameraPropertySettings(int slot, CameraPropertySettings* settings);
void LoadAndApplyCameraPropertySettings(int slot, CaptureCamera* capture);
bool SetCameraExposure(CaptureCamera* capture, int32_t value, bool automatic);
// 1 read, 0 not read; the outputs stay unchanged when not read.
int GetCameraExposure(CaptureCamera* capture, int32_t* value, bool* automatic);
int32_t CheckCameraProperty(CaptureCamera* capture, int kind, int number);

// A slider set up from a property: range 0..max-min, position (auto ? default : value) - min,
// enabled only when manual. The widgets are the form's; this is what they are to show.
struct PropertySliderSetup {
    int32_t minimum = 0;  // handed back to add to positions
    int32_t maximum = 0;  // slider maximum (device maximum - minimum)
    int32_t step = 1;     // line and page size
    int32_t position = 0; // slider position
    bool automatic = false;
};
int32_t SetupCameraPropertySlider(CaptureCamera* capture, int kind, int number, PropertySliderSetup* out);
