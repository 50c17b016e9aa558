/*
 * Carries image properties between the capture device, a settings record and the main settings
 * file. At a capture start the stored record of the slot is loaded into the shared settings,
 * written to the device property by property, and a few further camera controls are then put back
 * to their defaults. Writes of stored values and of exposure go through one routine that checks
 * the value against the device's range. Sliders and the check after a write use the same paired
 * reading of range and value.
 */
#include "vision/CameraProperties.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "vision/CaptureCamera.h"

// Records are matched to this table by position, and the names form the stored keys, so reordering
// or renaming rows detaches values already saved. A number has meaning only together with its
// kind: 4 is Exposure under kind 0 and Sharpness under kind 1.
const std::array<CameraPropertyId, kCameraPropertyCount> kCameraProperties = {{
    {"Exposure", 0, 4},
    {"Brightness", 1, 0},
    {"Gamma", 1, 5},
    {"Contrast", 1, 1},
    {"Gain", 1, 9},
    {"Hue", 1, 2},
    {"Saturation", 1, 3},
    {"Sharpness", 1, 4},
    {"WhiteBalance", 1, 7},
    {"BackLightComp", 1, 8},
}};

CameraPropertySettings SharedCameraPropertySettings;

namespace {

constexpr int kPanTiltZoomFocus[] = {0, 1, 3, 6};

// A property's range and present value, as read together.
struct PropertyReading {
    CapturePropertyRange range;
    int32_t value = 0, flags = 0;
    // Both failures return the same status code, so this is what tells them apart. It stays 0 when
    // there is no capture object.
    int failedStep = 0; // 1: the range did not read, 2: the value did not
};

int32_t ReadProperty(CaptureCamera* capture, int kind, int number, PropertyReading& out) {
    if (!capture)
        return kPropertyNoCapture;
    // The value is asked for only once the range has been read; after a failure in the first step,
    // value and flags keep their zeros.
    out.failedStep = !capture->GetPropertyRange(kind, number, &out.range)          ? 1
                     : !capture->GetProperty(kind, number, &out.value, &out.flags) ? 2
                                                                                   : 0;
    return out.failedStep == 0 ? 0 : kPropertyInvalidArg;
}

std::string Section(int slot) {
    return FormatText("%s.%i", "CameraControl", slot);
}

bool AnyValid(const CameraPropertySettings& s) {
    for (const CameraPropertyValue& e : s.entries)
        if (e.valid)
            return true;
    return false;
}

} // namespace

// The output is cleared first, so after a failure it is an invalid entry and not the previous
// reading. Only a flags value of exactly 1 counts as automatic.
int32_t ReadCameraProperty(CaptureCamera* capture, int kind, int number, CameraPropertyValue* out) {
    *out = CameraPropertyValue{};
    PropertyReading r;
    if (const int32_t status = ReadProperty(capture, kind, number, r))
        return status;
    *out = {true, r.value, r.flags == 1};
    return 0;
}

int32_t WriteCameraProperty(CaptureCamera* capture, int kind, int number, const CameraPropertyValue& entry) {
    if (!capture)
        return kPropertyNoCapture;
    CapturePropertyRange range;
    const bool haveRange = capture->GetPropertyRange(kind, number, &range);
    if (!haveRange)
        range = CapturePropertyRange{};
    int32_t v = entry.value;
    bool automatic = entry.automatic;
    // An automatic entry is sent with the device's default, so its stored number does not matter
    // while the range can be read.
    if (haveRange && automatic)
        v = range.defaultValue;
    // An out-of-range value is not clamped to the nearest limit but replaced by the default and
    // switched to automatic. With a range of 0..100 and default 50, a manual 120 is written as 50,
    // automatic.
    if (v < range.minimum || v > range.maximum) {
        v = range.defaultValue;
        automatic = true;
    }
    if (!capture->SetProperty(kind, number, v, CaptureCamera::PropertyFlags(kind, automatic)))
        return kPropertyInvalidArg;
    // Reads the property back only to log a failure; the result does not change the status
    // returned here.
    CheckCameraProperty(capture, kind, number);
    return 0;
}

// Tries the default value with the automatic flag first and repeats it with the manual flag if the
// device refuses. Only when both are refused does it report failure.
int32_t ResetCameraPropertyToDefault(CaptureCamera* capture, int kind, int number) {
    if (!capture)
        return kPropertyNoCapture;
    CapturePropertyRange range;
    if (!capture->GetPropertyRange(kind, number, &range)) {
        LogPrintf("ERROR GET DEFAULT1 %i %i hr=%X", kind, number, static_cast<unsigned>(kPropertyInvalidArg));
        return kPropertyInvalidArg;
    }
    if (!capture->SetProperty(kind, number, range.defaultValue, CaptureCamera::PropertyFlags(kind, true))) {
        LogPrintf("ERROR SET DEFAULT2 %i %i hr=%X", kind, number, static_cast<unsigned>(kPropertyInvalidArg));
        if (!capture->SetProperty(kind, number, range.defaultValue,
                                  CaptureCamera::PropertyFlags(kind, false))) {
            LogPrintf("ERROR SET DEFAULT3 %i %i hr=%X", kind, number,
                      static_cast<unsigned>(kPropertyInvalidArg));
            return kPropertyInvalidArg;
        }
    }
    LogPrintf("\r\n\r\nDEFAULT ");
    CheckCameraProperty(capture, kind, number);
    return 0;
}

void ResetPanTiltZoomFocus(CaptureCamera* capture) {
    for (const int number : kPanTiltZoomFocus)
        ResetCameraPropertyToDefault(capture, 0, number);
}

// Without a capture object this returns true and leaves the output as it was, so true alone does
// not prove that anything was read. Otherwise one readable property is enough to make the record
// valid.
bool ReadCameraPropertySettings(CaptureCamera* capture, CameraPropertySettings* out) {
    if (!capture)
        return true;
    *out = CameraPropertySettings{};
    int read = 0;
    for (int i = 0; i < kCameraPropertyCount; ++i)
        if (ReadCameraProperty(capture, kCameraProperties[i].kind, kCameraProperties[i].number,
                               &out->entries[i]) == 0)
            ++read;
    out->valid = read > 0;
    LogPrintf("GetVideoControlSettings_Ex %i", read);
    return out->valid;
}

bool ApplyCameraPropertySettings(CaptureCamera* capture, const CameraPropertySettings& settings) {
    if (!capture)
        return true;
    // A record without a valid entry stops here, before the device is touched.
    if (!settings.valid)
        return false;
    int written = 0;
    for (int i = 0; i < kCameraPropertyCount; ++i)
        if (WriteCameraProperty(capture, kCameraProperties[i].kind, kCameraProperties[i].number,
                                settings.entries[i]) == 0)
            ++written;
    LogPrintf("SetVideoControlSettings_Ex %i", written);
    // Success means that at least one property was accepted, not all of them.
    return written > 0;
}

// Overwrites every entry of the output. For a section that does not exist, each entry becomes
// value 0, automatic, not valid, and the function returns false.
bool LoadCameraPropertySettings(int slot, CameraPropertySettings* out) {
    const std::string section = Section(slot);
    for (int i = 0; i < kCameraPropertyCount; ++i) {
        const std::string name = kCameraProperties[i].name;
        CameraPropertyValue& e = out->entries[i];
        e.value = ReadMainIniInt(section, name + ".Value", 0);
        e.automatic = ReadMainIniInt(section, name + ".Auto", 1) != 0;
        e.valid = ReadMainIniInt(section, name + ".Valid", 0) != 0;
    }
    out->valid = AnyValid(*out);
    return out->valid;
}

// Writes all ten rows, invalid ones included, so no key from an earlier save survives beside new
// ones. The record's own valid flag is worked out again from its entries.
bool SaveCameraPropertySettings(int slot, CameraPropertySettings* settings) {
    const std::string section = Section(slot);
    for (int i = 0; i < kCameraPropertyCount; ++i) {
        const std::string name = kCameraProperties[i].name;
        const CameraPropertyValue& e = settings->entries[i];
        WriteMainIniInt(section, name + ".Value", e.value);
        WriteMainIniInt(section, name + ".Auto", e.automatic ? 1 : 0);
        WriteMainIniInt(section, name + ".Valid", e.valid ? 1 : 0);
    }
    settings->valid = AnyValid(*settings);
    return settings->valid;
}

void LoadAndApplyCameraPropertySettings(int slot, CaptureCamera* capture) {
    if (slot < 0 || !capture)
        return;
    // The load result needs no check: with nothing valid stored, the apply step returns early and
    // the device keeps its image settings, while the reset below still runs.
    LoadCameraPropertySettings(slot, &SharedCameraPropertySettings);
    ApplyCameraPropertySettings(capture, SharedCameraPropertySettings);
    ResetPanTiltZoomFocus(capture);
}

bool SetCameraExposure(CaptureCamera* capture, int32_t value, bool automatic) {
    if (!capture)
        return false;
    // Property access may not have been acquired yet when exposure is set, so it is fetched on
    // demand.
    if (!capture->HasPropertyAccess())
        capture->AcquirePropertyInterfaces();
    return WriteCameraProperty(capture, kExposureKind, kExposureNumber, {true, value, automatic}) == 0;
}

int GetCameraExposure(CaptureCamera* capture, int32_t* value, bool* automatic) {
    if (!capture)
        return 0;
    if (!capture->HasPropertyAccess())
        capture->AcquirePropertyInterfaces();
    CameraPropertyValue v;
    if (ReadCameraProperty(capture, kExposureKind, kExposureNumber, &v) != 0 || !v.valid)
        return 0;
    *value = v.value;
    *automatic = v.automatic;
    return 1;
}

// Logs which of the two reading steps failed. A missing capture object gives its status without a
// log line.
int32_t CheckCameraProperty(CaptureCamera* capture, int kind, int number) {
    PropertyReading r;
    const int32_t status = ReadProperty(capture, kind, number, r);
    if (r.failedStep != 0)
        LogPrintf("interface_type: %i, FAIL%i", kind, r.failedStep);
    return status;
}

int32_t SetupCameraPropertySlider(CaptureCamera* capture, int kind, int number, PropertySliderSetup* out) {
    PropertyReading r;
    if (const int32_t status = ReadProperty(capture, kind, number, r))
        return status;
    const CapturePropertyRange& range = r.range;
    out->minimum = range.minimum;
    out->automatic = r.flags == 1;
    // Slider positions start at 0, so everything is shifted by the device minimum. A range of
    // -13..-1 with a manual value of -6 gives maximum 12 and position 7; adding the minimum to a
    // position gives the device value back.
    out->maximum = range.maximum - range.minimum;
    out->step = range.step;
    out->position = (out->automatic ? range.defaultValue : r.value) - range.minimum;
    return 0;
}
