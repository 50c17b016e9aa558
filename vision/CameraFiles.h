#pragma once
// The camera settings that outlive the program: each camera's lens calibration (main settings
// file, sections "CAM%i.CAL.CM/NCM/DC"), the bottom camera profile (file "Default.BCP", section
// "BotCam") and the two top camera profiles "LightBox" and "PCB" (sections "CP_%s").
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CaptureCamera;
struct MachinePositionSteps;

// ---- lens calibration --------------------------------------------------------------------------
// The value a missing key reads as; a stored value equal to it cannot be loaded.
inline constexpr double kMissingCalibrationValue = -1600000000.0;
bool SaveCameraCalibration(int slot);
// Hands the stored matrices to the image library; nothing for slots other than 0 and 1 or when
// one value is missing. True when loaded.
bool LoadCameraCalibration(int slot);

// ---- bottom camera profile ---------------------------------------------------------------------
inline constexpr uint32_t kProfileGreenFilter = 1, kProfileBackgroundRemover = 2, kProfileEdgeOtsu = 4,
                          kProfileEdgeTriangle = 8, kProfileUndistort = 16;
struct BottomCameraProfile {
    double correctionX = 0, correctionY = 0; // inch; not stored
    double reserved = 0;
    int32_t light = 0; // 1..255
    uint32_t flags = 0;
    bool autoExposure = false;
    int32_t exposure = 0;
};
extern BottomCameraProfile BottomProfile;
inline constexpr const char* kDefaultBottomProfileFile = "Default.BCP";

// Name relative to the settings folder (or absolute).
bool SaveBottomCameraProfile(const std::string& fileName, const BottomCameraProfile* profile);
bool LoadBottomCameraProfile(const std::string& fileName, BottomCameraProfile* profile);

// The main window's state the profiles read and set. Unset members: no capture, light 0, nothing
// happens on a change.
struct CameraProfileHost {
    std::function<CaptureCamera*()> activeCapture;
    // Light level of camera 0 (top) or 1 (bottom) as the main window holds it.
    std::function<int(int camera)> lightLevel;
    // Stores and sends a light level and updates the main window's light control.
    std::function<void(int camera, int level)> setLightLevel;
    // The light track bar's position.
    std::function<int()> lightTrackBar;
};
CameraProfileHost& ProfileHost();

// Where the bottom camera saw the nozzle when the profile was captured (inch); camera switching
// adds it.
struct BottomCameraOffset {
    double x = 0, y = 0;
};
extern BottomCameraOffset BottomCameraPositionCorrection;

// A light level kept within 0..255.
int ClampLightLevel(int value);
// The current bottom camera settings into the profile; false (profile unchanged) unless the bottom
// camera is active and the machine stands within 0.2 inch of its configured position. The light
// is kept in 1..255, the range the loader accepts.
bool CaptureBottomCameraProfile(const MachinePositionSteps& machine, BottomCameraProfile* profile);
bool ApplyBottomCameraPosition(const BottomCameraProfile& profile);
bool ApplyBottomCameraProfile(const BottomCameraProfile& profile);

// ---- top camera profiles -----------------------------------------------------------------------
struct TopCameraProfile {
    std::string name;
    bool valid = false;
    int32_t exposure = 0;
    int32_t lightPwm = 0;
    bool autoExposure = false;
};
extern std::array<TopCameraProfile, 2> TopCameraProfiles; // "LightBox", "PCB"
extern std::atomic<int32_t> SelectedTopProfile;           // -1: none applied
// One entry in a settings file (sections "CP_%s"); missing keys read 0.
TopCameraProfile ReadTopCameraProfile(const std::string& iniPath, const std::string& name);
void WriteTopCameraProfile(const std::string& iniPath, const TopCameraProfile& profile);
// The table in the main settings file: read at start, written at close.
void LoadTopCameraProfiles();
void SaveTopCameraProfiles();
bool SelectTopCameraProfile(int index);
bool StoreTopCameraProfile();
bool StoreLightInTopProfile();
