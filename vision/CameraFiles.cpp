/*
 * Moves camera settings between ini files, profile records and the running system: lens
 * calibration, the bottom camera's profile and the two top camera profiles. Light levels and the
 * active capture are reached through the callbacks of ProfileHost, exposure through the capture
 * camera, and the image switches through the shared vision flags. For the top camera, loading
 * fills the table, selecting applies an entry, storing reads the live settings back into the
 * selected entry, and saving writes the table out. Storing alone does not touch the file.
 */
#include "vision/CameraFiles.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "imaging/VkOCV64.h"
#include "vision/CameraConfig.h"
#include "vision/CameraProperties.h"
#include "vision/CaptureCamera.h"
#include "vision/FrameGrabCallback.h"
#include "vision/VisionHost.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

BottomCameraProfile BottomProfile;
BottomCameraOffset BottomCameraPositionCorrection;
// The names also form the ini sections, such as "CP_LightBox", so renaming an entry cuts it off
// from its saved values.
std::array<TopCameraProfile, 2> TopCameraProfiles = {{{"LightBox"}, {"PCB"}}};
// -1 means that no top profile is selected; otherwise an index into TopCameraProfiles.
std::atomic<int32_t> SelectedTopProfile{-1};

namespace {

constexpr const char* kMatrixNames[] = {"CM", "NCM", "DC"};
// Runs parallel to kMatrixNames: the number of values stored under each name.
constexpr int kMatrixSizes[] = {9, 9, 5};
constexpr const char* kBottomSection = "BotCam";

// Slot 0 with matrix 0 gives "CAM0.CAL.CM"; the values sit in it under the keys "(0)", "(1)" and
// so on.
std::string CalibrationSection(int slot, int matrix) {
    return FormatText("CAM%i.CAL.%s", slot, kMatrixNames[matrix]);
}

// An absolute path is used as it stands; any other name is resolved by GetSettingsFilePath.
std::string ProfilePath(const std::string& fileName) {
    if (std::filesystem::path(fileName).is_absolute())
        return fileName;
    return GetSettingsFilePath(fileName);
}

// Null when the host has not set the callback, so callers have to test the result.
CaptureCamera* ActiveCapture() {
    return ProfileHost().activeCapture ? ProfileHost().activeCapture() : nullptr;
}

// An unset callback reads as level 0.
int HostLight(int camera) {
    return ProfileHost().lightLevel ? ProfileHost().lightLevel(camera) : 0;
}

void SetHostLight(int camera, int level) {
    if (ProfileHost().setLightLevel)
        ProfileHost().setLightLevel(camera, level);
}

bool TopCaptureActive() {
    const CaptureCamera* capture = ActiveCapture();
    return capture && capture->slot == 0;
}

} // namespace

// One shared instance, created on the first call with its callbacks still to be filled in by the
// host.
CameraProfileHost& ProfileHost() {
    static CameraProfileHost host;
    return host;
}

// The matrices are fetched before anything is written, so a failed fetch leaves the saved
// calibration as it was.
bool SaveCameraCalibration(int slot) {
    float values[3][9] = {};
    if (!Exp_GetCameraCalibrationMatrixs(slot, values[0], values[1], values[2]))
        return false;
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < kMatrixSizes[m]; ++i)
            WriteMainIniString(CalibrationSection(slot, m), FormatText("(%i)", i),
                               FormatIniDouble(values[m][i]));
    return true;
}

bool LoadCameraCalibration(int slot) {
    if (slot != 0 && slot != 1)
        return false;
    float values[3][9] = {};
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < kMatrixSizes[m]; ++i) {
            // The default marks a missing key. One missing value abandons the load, and the setter
            // is reached only after all 23 values (9 + 9 + 5) have been read, so a partial
            // calibration is not applied.
            const double v = ReadMainIniDouble(CalibrationSection(slot, m), FormatText("(%i)", i),
                                               kMissingCalibrationValue);
            if (v == kMissingCalibrationValue)
                return false;
            values[m][i] = static_cast<float>(v);
        }
    return Exp_SetCameraCalibrationMatrixs(slot, values[0], values[1], values[2]);
}

bool SaveBottomCameraProfile(const std::string& fileName, const BottomCameraProfile* profile) {
    if (fileName.empty() || !profile)
        return false;
    const std::string path = ProfilePath(fileName);
    const uint32_t f = profile->flags;
    // Otsu wins when both edge flags are set. With neither, "?" is written, which
    // LoadBottomCameraProfile reads back as triangle.
    const char* edge = (f & kProfileEdgeOtsu) ? "O" : (f & kProfileEdgeTriangle) ? "T" : "?";
    WriteIniInt(path, kBottomSection, "Light", profile->light);
    WriteIniInt(path, kBottomSection, "GreenFilter", (f & kProfileGreenFilter) ? 1 : 0);
    WriteIniInt(path, kBottomSection, "UndistortMode", (f & kProfileUndistort) ? 1 : 0);
    WriteIniInt(path, kBottomSection, "BackGroundRemover", (f & kProfileBackgroundRemover) ? 1 : 0);
    WriteIniString(path, kBottomSection, "EdgeDetectorMode", edge);
    WriteIniInt(path, kBottomSection, "Camera.Exposure", profile->exposure);
    WriteIniInt(path, kBottomSection, "Camera.AutoExposure", profile->autoExposure ? 1 : 0);
    return true;
}

bool LoadBottomCameraProfile(const std::string& fileName, BottomCameraProfile* profile) {
    if (fileName.empty() || !profile)
        return false;
    const std::string path = ProfilePath(fileName);
    // The default of 256 lies outside the accepted 1..255, so a missing file or key is refused in
    // the same way as a bad light value.
    const int light = ReadIniInt(path, kBottomSection, "Light", 256);
    if (light < 1 || light > 255)
        return false;
    uint32_t flags = 0;
    // The green filter is on when its key is missing, while the other two switches are off.
    if (ReadIniInt(path, kBottomSection, "GreenFilter", 1) != 0)
        flags |= kProfileGreenFilter;
    if (ReadIniInt(path, kBottomSection, "UndistortMode", 0) != 0)
        flags |= kProfileUndistort;
    if (ReadIniInt(path, kBottomSection, "BackGroundRemover", 0) != 0)
        flags |= kProfileBackgroundRemover;
    std::string edge;
    ReadIniString(path, kBottomSection, "EdgeDetectorMode", edge, "?");
    flags |= (!edge.empty() && edge[0] == 'O') ? kProfileEdgeOtsu : kProfileEdgeTriangle;
    // The profile is first written here, after the refusals. Its position correction is not kept
    // in the file, so the caller's values stay.
    profile->light = light;
    profile->flags = flags;
    profile->exposure = ReadIniInt(path, kBottomSection, "Camera.Exposure", 0);
    profile->autoExposure = ReadIniInt(path, kBottomSection, "Camera.AutoExposure", 0) != 0;
    return true;
}

int ClampLightLevel(int value) {
    return std::clamp(value, 0, 255);
}

bool CaptureBottomCameraProfile(const MachinePositionSteps& machine, BottomCameraProfile* profile) {
    if (!IsBottomCameraActive())
        return false;
    const CameraSlotConfig& slot = Cameras.slot[Cameras.activeSlot & 1];
    // The correction is the machine position in inches less the configured mounting offset. At
    // 10300 steps, 10000 steps per inch and an offset of 1.02039, it is about 0.0096 inch.
    const double cx = machine.x / MachineResolutionX - slot.offsetX;
    const double cy = machine.y / MachineResolutionY - slot.offsetY;
    if (std::fabs(cx) > 0.2 || std::fabs(cy) > 0.2)
        return false;
    profile->correctionX = cx;
    profile->correctionY = cy;
    profile->reserved = 0;
    // A light of 0 would make the saved profile unloadable.
    const int trackBar = ProfileHost().lightTrackBar ? ProfileHost().lightTrackBar() : HostLight(1);
    profile->light = std::max(1, ClampLightLevel(trackBar));
    uint32_t flags = 0;
    if (VisionFlags().greenFilter)
        flags |= kProfileGreenFilter;
    if (CameraCalibrationState[Cameras.activeSlot & 1].undistort)
        flags |= kProfileUndistort;
    if (VisionFlags().backgroundRemover)
        flags |= kProfileBackgroundRemover;
    // The threshold doubles as a mode: 1.0 stands for triangle and 0.0 for Otsu. Any other value
    // sets neither flag.
    const double edge = VisionFlags().edgeThreshold;
    if (edge == 1.0)
        flags |= kProfileEdgeTriangle;
    else if (edge == 0.0)
        flags |= kProfileEdgeOtsu;
    profile->flags = flags;
    if (CaptureCamera* capture = ActiveCapture()) {
        // Starts from the profile's own values, which stay in force when the camera cannot report
        // its exposure.
        int32_t exposure = profile->exposure;
        bool automatic = profile->autoExposure;
        if (GetCameraExposure(capture, &exposure, &automatic)) {
            profile->exposure = exposure;
            profile->autoExposure = automatic;
        } else {
            LogPrintf("GetBottomCameraProfile Exposure FAIL\r\n");
        }
    }
    return true;
}

bool ApplyBottomCameraPosition(const BottomCameraProfile& profile) {
    if (std::fabs(profile.correctionX) < 0.2 && std::fabs(profile.correctionY) < 0.2) {
        BottomCameraPositionCorrection = {profile.correctionX, profile.correctionY};
        return true;
    }
    // Too large a correction is replaced by zero, so that the one from an earlier profile does not
    // stay in effect.
    BottomCameraPositionCorrection = {0, 0};
    return false;
}

bool ApplyBottomCameraProfile(const BottomCameraProfile& profile) {
    if (!IsBottomCameraActive())
        return false;
    // The result is not needed here: a refused correction has already been zeroed, and the light,
    // exposure and switches are still applied.
    ApplyBottomCameraPosition(profile);
    SetHostLight(1, profile.light);
    if (CaptureCamera* capture = ActiveCapture())
        if (!SetCameraExposure(capture, profile.exposure, profile.autoExposure))
            LogPrintf("SetBottomCameraProfile Exposure FAIL\r\n");
    VisionFlags().greenFilter = (profile.flags & kProfileGreenFilter) != 0;
    CameraCalibrationState[Cameras.activeSlot & 1].undistort = (profile.flags & kProfileUndistort) ? 1 : 0;
    VisionFlags().backgroundRemover = (profile.flags & kProfileBackgroundRemover) != 0;
    // With neither edge flag set, the current threshold is left alone.
    if (profile.flags & kProfileEdgeOtsu)
        VisionFlags().edgeThreshold = 0.0;
    else if (profile.flags & kProfileEdgeTriangle)
        VisionFlags().edgeThreshold = 1.0;
    return true;
}

TopCameraProfile ReadTopCameraProfile(const std::string& iniPath, const std::string& name) {
    const std::string section = "CP_" + name;
    TopCameraProfile p;
    p.name = name;
    // A section that does not exist yet gives an entry marked invalid, which
    // SelectTopCameraProfile will not apply.
    p.valid = ReadIniInt(iniPath, section, "Valid", 0) != 0;
    p.exposure = ReadIniInt(iniPath, section, "Exposure", 0);
    p.autoExposure = ReadIniInt(iniPath, section, "Auto", 0) != 0;
    p.lightPwm = ReadIniInt(iniPath, section, "LightPWM", 0);
    return p;
}

void WriteTopCameraProfile(const std::string& iniPath, const TopCameraProfile& p) {
    const std::string section = "CP_" + p.name;
    WriteIniInt(iniPath, section, "Valid", p.valid ? 1 : 0);
    WriteIniInt(iniPath, section, "Exposure", p.exposure);
    WriteIniInt(iniPath, section, "Auto", p.autoExposure ? 1 : 0);
    WriteIniInt(iniPath, section, "LightPWM", p.lightPwm);
}

void LoadTopCameraProfiles() {
    // The entry's name picks the section and is copied into the result, so it survives the
    // assignment.
    for (TopCameraProfile& p : TopCameraProfiles)
        p = ReadTopCameraProfile(GetMainIniPath(), p.name);
}

void SaveTopCameraProfiles() {
    for (const TopCameraProfile& p : TopCameraProfiles)
        WriteTopCameraProfile(GetMainIniPath(), p);
}

bool SelectTopCameraProfile(int index) {
    // Top profiles apply to a running top camera; without one, or with an index other than 0 or 1,
    // the selection is dropped.
    if (!TopCaptureActive() || index < 0 || index > 1) {
        SelectedTopProfile = -1;
        return false;
    }
    // Choosing the selected profile again does nothing, so a light level changed by hand since
    // then is kept.
    if (index == SelectedTopProfile)
        return true;
    // Set before the validity check, so an entry that is still invalid can be selected and then
    // filled by StoreTopCameraProfile.
    SelectedTopProfile = index;
    const TopCameraProfile& p = TopCameraProfiles[index];
    if (!p.valid)
        return false;
    SetHostLight(0, p.lightPwm);
    if (!SetCameraExposure(ActiveCapture(), p.exposure, p.autoExposure)) {
        LogPrintf("SetTopCameraProfile FAIL\r\n");
        return false;
    }
    return true;
}

bool StoreTopCameraProfile() {
    // Read once into a local, so the index that is checked is also the one used if the atomic
    // changes meanwhile.
    const int index = SelectedTopProfile;
    if (!TopCaptureActive() || index < 0 || index > 1) {
        SelectedTopProfile = -1;
        return false;
    }
    TopCameraProfile& p = TopCameraProfiles[index];
    int32_t exposure = p.exposure;
    bool automatic = p.autoExposure;
    // The entry becomes valid only if the camera reported its exposure. Otherwise the old exposure
    // values stay, but the light level is still taken over.
    p.valid = GetCameraExposure(ActiveCapture(), &exposure, &automatic) != 0;
    p.exposure = exposure;
    p.autoExposure = automatic;
    p.lightPwm = HostLight(0);
    return true;
}

// Needs a selected profile but no running capture, and leaves the exposure and the valid mark as
// they are.
bool StoreLightInTopProfile() {
    const int index = SelectedTopProfile;
    if (index < 0 || index > 1)
        return false;
    TopCameraProfiles[index].lightPwm = HostLight(0);
    return true;
}
