#pragma once
// The two camera slots (top and bottom camera) with their mounting offsets, rotations and
// resolution profiles, and the values derived from the selected profile that turn pixels into
// machine steps. One process-wide record, written on the UI thread and by the camera-start worker;
// the capture thread reads a few of its values (torn reads of a single value are tolerated).
#include <atomic>
#include <cstdint>
#include <string_view>

struct CameraResolutionProfile {
    float aspectCorrectionPercent = 0; // 100 = none; valid 20..500
    float resolutionX = 0;             // pixels per inch along the frame's X
    float resolutionY = 0;
    uint16_t frameWidth = 0; // 0 marks an empty profile
    uint16_t frameHeight = 0;
    uint8_t flipRows = 0; // rows arrive bottom-up
};

struct CameraSlotConfig {
    float offsetX = 0; // optical axis relative to the tool, inch
    float offsetY = 0;
    CameraResolutionProfile profiles[5];
    char deviceId[48] = {}; // NUL-terminated; at most 46 characters stored
    uint8_t isBottomCamera = 0;
    float rotation = 0; // degrees: 0, 90, 180, 270
};

struct CameraConfig {
    int32_t activeSlot = 0;
    int32_t activeProfile = 0;
    CameraSlotConfig slot[2];
};

inline constexpr int kCameraDeviceIdMaxChars = 46;

extern CameraConfig Cameras;

// Derived values of the selected profile.
extern int32_t CameraOffsetStepsX;
extern int32_t CameraOffsetStepsY;
extern double StepsPerPixelX;
extern double StepsPerPixelY;
extern double MeanCameraResolution;
extern double AspectCorrectionFactor;
extern std::atomic<bool> FlipFrameRows;

// Machine steps per inch (10000 until the controller reports them); set by the main window.
extern double MachineResolutionX;
extern double MachineResolutionY;
extern double MachineResolutionZ;

// Built-in starting values before any profile is selected.
void ResetCameraDerivedValues();

bool IsProfileUsableForMeasuring(const CameraResolutionProfile& p);
bool IsProfileUsableForStart(const CameraResolutionProfile& p);

// Stores an id, cut to 46 characters.
void SetCameraDeviceId(CameraSlotConfig& slot, std::string_view id);

bool SetDefaultCameraConfig();
bool SelectCameraProfile(int slot, int profile);
bool GetActiveCameraResolution(float* resX, float* resY);
bool SetActiveCameraResolution(float resX, float resY);
bool GetCameraStartProfile(int slot, CameraResolutionProfile* out);
void GetCameraPixelsPerInch(float* resX, float* resY);
bool GetActiveProfileResolution(double* resX, double* resY);
bool AdjustActiveCameraResolution(double delta);
bool IsBottomCameraActive();

struct MachineSetupBlock;
// Takes over the two cameras' angle corrections (the frame pipeline's fine rotation) of a set-up
// block read from the controller. An angle that is not a number or beyond 30 degrees (erased
// flash, a damaged block) keeps the one before. The count of angles taken over.
int ApplySetupBlockCameraAngles(const MachineSetupBlock& block);

// The stored id matches when its text before the first '#' (at least 15 characters) occurs in the
// device path, ASCII letters compared without regard to case.
bool DevicePathMatches(std::string_view deviceId, std::u16string_view devicePath);
bool DevicePathMatches(std::string_view deviceId, std::string_view devicePath);

// Called by AdjustActiveCameraResolution so the main window redraws its field-of-view marker.
using CameraFieldOfViewHook = void (*)();
void SetCameraFieldOfViewHook(CameraFieldOfViewHook hook);
