/*
 * Keeps the record of the two cameras and turns the selected profile into the global step, offset
 * and flip values used for measuring. Selecting a profile checks it first and derives the values
 * before the new indexes are stored, so a refused selection leaves the previous one in force. The
 * derived values use the machine resolution of that moment; after it changes, a profile has to be
 * selected again. The remaining functions read or adjust the active profile, match stored device
 * ids against device paths and take over angle corrections from the controller.
 */
#include "vision/CameraConfig.h"

#include "base/Memory.h"
#include "base/Text.h"
#include "machine/link/SetupBlock.h"
#include "vision/FrameGrabCallback.h"

#include <cmath>
#include <cstring>
#include <string>

CameraConfig Cameras;

int32_t CameraOffsetStepsX = 0;
int32_t CameraOffsetStepsY = 0;
double StepsPerPixelX = 1.1796875;
double StepsPerPixelY = 1.1796875;
double MeanCameraResolution = 1000.0;
double AspectCorrectionFactor = 1.0;
std::atomic<bool> FlipFrameRows{false};

double MachineResolutionX = 10000.0;
double MachineResolutionY = 10000.0;
double MachineResolutionZ = 10000.0;

namespace {

// Null until a hook is set; there is room for one, so a later call replaces the earlier hook.
CameraFieldOfViewHook fieldOfViewHook = nullptr;

// Rounds to the nearest step, halves upwards: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundSteps(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

// Divides by the profile's resolutions, so callers check IsProfileUsableForMeasuring first. With
// 10000 steps per inch, an offset of -1.604 inch becomes -16040 steps and 866 ppi becomes about
// 11.55 steps per pixel.
void DeriveFrom(const CameraSlotConfig& slot, const CameraResolutionProfile& p) {
    CameraOffsetStepsX = RoundSteps(slot.offsetX * MachineResolutionX);
    CameraOffsetStepsY = RoundSteps(slot.offsetY * MachineResolutionY);
    StepsPerPixelX = MachineResolutionX / p.resolutionX;
    StepsPerPixelY = MachineResolutionY / p.resolutionY;
    MeanCameraResolution = (static_cast<double>(p.resolutionX) + p.resolutionY) * 0.5;
    AspectCorrectionFactor = p.aspectCorrectionPercent / 100.0;
    FlipFrameRows = p.flipRows != 0;
}

// A NaN fails both comparisons and so counts as invalid.
bool AspectValid(float percent) {
    return percent >= 20.0f && percent <= 500.0f;
}

// Wraps both indexes, so a stray value in the record cannot reach outside the arrays.
CameraResolutionProfile& ActiveProfile() {
    return Cameras.slot[Cameras.activeSlot & 1].profiles[((Cameras.activeProfile % 5) + 5) % 5];
}

// The remainder of a negative number is negative in C++; the added m brings it back into 0..m-1,
// so -1 with m = 5 gives 4.
int Mod(int v, int m) {
    return ((v % m) + m) % m;
}

} // namespace

void ResetCameraDerivedValues() {
    CameraOffsetStepsX = CameraOffsetStepsY = 0;
    StepsPerPixelX = StepsPerPixelY = 1.1796875;
    MeanCameraResolution = 1000.0;
    AspectCorrectionFactor = 1.0;
    FlipFrameRows = false;
}

bool IsProfileUsableForMeasuring(const CameraResolutionProfile& p) {
    return p.frameWidth != 0 && p.resolutionX >= 1.0f && p.resolutionY >= 1.0f &&
           AspectValid(p.aspectCorrectionPercent);
}

// Stricter than the measuring check: a capture also needs a frame of at least 320 x 240 and 100
// ppi on both axes.
bool IsProfileUsableForStart(const CameraResolutionProfile& p) {
    return p.frameWidth >= 320 && p.frameHeight >= 240 && p.resolutionX >= 100.0f &&
           p.resolutionY >= 100.0f && AspectValid(p.aspectCorrectionPercent);
}

void SetCameraDeviceId(CameraSlotConfig& slot, std::string_view id) {
    // Clearing the whole field first leaves a terminator behind the longest id: 46 characters in
    // 48 bytes.
    std::memset(slot.deviceId, 0, sizeof slot.deviceId);
    const std::size_t n = std::min<std::size_t>(id.size(), kCameraDeviceIdMaxChars);
    std::memcpy(slot.deviceId, id.data(), n);
}

bool SetDefaultCameraConfig() {
    Cameras = CameraConfig{};
    CameraSlotConfig& top = Cameras.slot[0];
    top.offsetX = -1.604f;
    top.offsetY = 0.0389f;
    top.profiles[0] = {100.0f, 866.0f, 866.0f, 1920, 1080, 0};
    // Without the "usb#" prefix: the match key is the text before '#', and "usb" alone is too
    // short to match any device.
    SetCameraDeviceId(top, "vid_05a3&pid_9530");
    top.isBottomCamera = 0;
    top.rotation = 270.0f;

    CameraSlotConfig& bottom = Cameras.slot[1];
    bottom.offsetX = 1.02039f;
    bottom.offsetY = 6.07858f;
    bottom.profiles[0] = {100.0f, 287.0f, 287.0f, 1280, 720, 1};
    SetCameraDeviceId(bottom, "VID_32E4&PID_9310");
    bottom.isBottomCamera = 1;
    bottom.rotation = 270.0f;

    // The top camera's first profile becomes the active one, and the derived values must follow
    // it.
    Cameras.activeSlot = Cameras.activeProfile = 0;
    if (!IsProfileUsableForMeasuring(top.profiles[0]))
        return false;
    DeriveFrom(top, top.profiles[0]);
    return true;
}

bool SelectCameraProfile(int slot, int profile) {
    // Indexes wrap instead of failing: slot 3 selects slot 1, profile 5 selects profile 0.
    slot = Mod(slot, 2);
    profile = Mod(profile, 5);
    const CameraSlotConfig& s = Cameras.slot[slot];
    const CameraResolutionProfile& p = s.profiles[profile];
    if (!IsProfileUsableForMeasuring(p))
        return false;
    DeriveFrom(s, p);
    Cameras.activeSlot = slot;
    Cameras.activeProfile = profile;
    return true;
}

bool GetActiveCameraResolution(float* resX, float* resY) {
    const CameraResolutionProfile& p = ActiveProfile();
    if (!IsProfileUsableForMeasuring(p))
        return false;
    *resX = p.resolutionX;
    *resY = p.resolutionY;
    return true;
}

// Changes the profile alone; StepsPerPixelX and StepsPerPixelY keep their values until they are
// derived again.
bool SetActiveCameraResolution(float resX, float resY) {
    CameraResolutionProfile& p = ActiveProfile();
    if (!IsProfileUsableForMeasuring(p) || resX < 100.0f || resY < 100.0f)
        return false;
    p.resolutionX = resX;
    p.resolutionY = resY;
    return true;
}

// Looks at the slot's first profile whatever profile is active. A null out turns the call into a
// mere check.
bool GetCameraStartProfile(int slot, CameraResolutionProfile* out) {
    const CameraResolutionProfile& p = Cameras.slot[Mod(slot, 2)].profiles[0];
    if (!IsProfileUsableForStart(p))
        return false;
    if (out)
        *out = p;
    return true;
}

// Worked back from the derived values, not read from the profile, so it gives the scale the pixel
// conversion is using now.
void GetCameraPixelsPerInch(float* resX, float* resY) {
    *resX = static_cast<float>(MachineResolutionX / StepsPerPixelX);
    *resY = static_cast<float>(MachineResolutionY / StepsPerPixelY);
}

// Unlike ActiveProfile this does not wrap the slot: it must be 0 or 1 and its camera kind must
// agree with its position.
static bool ActiveSlotIsItsKind() {
    const int slot = Cameras.activeSlot;
    return (slot == 0 || slot == 1) && Cameras.slot[slot].isBottomCamera == slot;
}

bool GetActiveProfileResolution(double* resX, double* resY) {
    if (!ActiveSlotIsItsKind())
        return false;
    const CameraResolutionProfile& p = ActiveProfile();
    *resX = p.resolutionX;
    *resY = p.resolutionY;
    return true;
}

bool AdjustActiveCameraResolution(double delta) {
    if (!ActiveSlotIsItsKind())
        return false;
    CameraResolutionProfile& p = ActiveProfile();
    const double x = p.resolutionX + delta;
    const double y = p.resolutionY + delta;
    // Both axes are checked before either is written, so a step out of 100..5000 ppi changes
    // nothing.
    if (x < 100.0 || x > 5000.0 || y < 100.0 || y > 5000.0)
        return false;
    p.resolutionX = static_cast<float>(x);
    p.resolutionY = static_cast<float>(y);
    StepsPerPixelX = MachineResolutionX / p.resolutionX;
    StepsPerPixelY = MachineResolutionY / p.resolutionY;
    LogPrintf("New Resolution: %.3f %.3f ppi\r\n", static_cast<double>(p.resolutionX),
              static_cast<double>(p.resolutionY));
    if (fieldOfViewHook)
        fieldOfViewHook();
    return true;
}

bool IsBottomCameraActive() {
    const int slot = Cameras.activeSlot;
    return (slot == 0 || slot == 1) && Cameras.slot[slot].isBottomCamera != 0;
}

bool DevicePathMatches(std::string_view deviceId, std::u16string_view devicePath) {
    // The id may be a view of the whole fixed-size field, so the padding behind the terminator is
    // cut off.
    const std::size_t nul = deviceId.find('\0');
    if (nul != std::string_view::npos)
        deviceId = deviceId.substr(0, nul);
    if (deviceId.empty())
        return false;
    // Without a '#' the whole id is the key; "vid_05a3&pid_9530" has 17 characters and passes the
    // length check.
    const std::string_view key = deviceId.substr(0, deviceId.find('#'));
    if (key.size() < 15)
        return false;
    return FindAsciiInWideString(devicePath, key, false) >= 0;
}

bool DevicePathMatches(std::string_view deviceId, std::string_view devicePath) {
    std::u16string wide;
    wide.reserve(devicePath.size());
    for (const char c : devicePath)
        wide.push_back(static_cast<unsigned char>(c));
    return DevicePathMatches(deviceId, std::u16string_view(wide));
}

int ApplySetupBlockCameraAngles(const MachineSetupBlock& block) {
    // The set-up editor stores a correction beyond 30 degrees as 0: nothing larger is meant.
    constexpr double kLargestAngle = 30.0;
    int taken = 0;
    for (int camera = 0; camera < 2; ++camera) {
        const double angle = block.F32(SetupField::CameraAngle0 + 4 * camera);
        // A NaN would slip through the range comparison, which is false for it, so finiteness is
        // tested on its own.
        if (!std::isfinite(angle) || std::fabs(angle) > kLargestAngle)
            continue;
        ScreenRotationAngle[camera] = angle;
        ++taken;
    }
    return taken;
}

void SetCameraFieldOfViewHook(CameraFieldOfViewHook hook) {
    fieldOfViewHook = hook;
}
