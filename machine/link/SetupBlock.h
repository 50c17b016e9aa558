#pragma once
// The machine's calibration block in the controller's flash: the one in-memory copy, its fields,
// the read and write dialogues the link thread runs, and the operations around them. Fields not
// named here are kept as read and written back unchanged.
#include "machine/link/ControllerIds.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// Offsets of the fields the program reads.
namespace SetupField {
inline constexpr int Validity = 0;
inline constexpr int SerialText = 1; // char[16]
inline constexpr int TravelX = 17, TravelY = 21, TravelZ = 25;
inline constexpr int OptionA = 29;
inline constexpr int Revision = 30;
inline constexpr int OptionB = 31;
inline constexpr int ProductionDate = 32;
inline constexpr int ModelName = 36; // char[10]
inline constexpr int ResolutionX = 54, ResolutionY = 58, ResolutionZ = 62;
inline constexpr int Camera0 = 70, Camera1 = 1042; // CameraSetupRecord
inline constexpr int Squareness = 2014;
inline constexpr int CameraAngle0 = 2018;
inline constexpr int ToolHolders = 2026;      // count, geometry, marker: 2026..2077
inline constexpr int ToolHolderMarker = 2074; // 0x92A158CD when the holder record is valid
inline constexpr int Dispenser = 2078;
inline constexpr int PickPlaceSpeeds = 2122;
inline constexpr int MaximumSpeeds = 2234;
inline constexpr int ZOffsets = 2294;
// CameraSetupRecord (972 bytes).
inline constexpr int CameraRecordBytes = 972;
inline constexpr int CameraFlags = 0, CameraDevice = 28, CameraResolutionX = 88, CameraResolutionY = 92;
inline constexpr int CameraOffsetX = 76, CameraOffsetY = 80;
} // namespace SetupField

struct MachineSetupBlock {
    std::array<uint8_t, ControllerIds::SetupBlockBytes> bytes{};

    bool IsValid() const { return bytes[0] >= 1 && bytes[0] <= 254; }
    float F32(int offset) const;
    void SetF32(int offset, float value);
    uint32_t U32(int offset) const;
    // The serial text (offset 1, at most 15 characters), leading and trailing blanks removed.
    std::string SerialText() const;
    // The model name (at most 9 characters).
    std::string ModelName() const;
};

// What the rest of the program does with a block that has arrived (camera angles, tool holders,
// dispenser and pick-and-place speeds) and the desk it compares the travel with. Set by the layers
// above at start-up; unset members do nothing.
struct SetupBlockHooks {
    std::function<void(const MachineSetupBlock&)> blockRead;
    std::function<void(double& widthInch, double& heightInch, double& zInch)> deskSize;
    // The USB restart of the controller after a failed restart request.
    std::function<void()> usbRestart;
};
SetupBlockHooks& GetSetupBlockHooks();

// ---- the in-memory block -------------------------------------------------------------------------
// A copy of the block as the program holds it now, and a way to change fields in place (set-up
// windows) before WriteSetupBlockToFlash.
MachineSetupBlock GetSetupBlock();
void EditSetupBlock(const std::function<void(MachineSetupBlock&)>& edit);
// Nonzero after a complete read; cleared at the start of every read and when a read-back failed.
bool IsSetupBlockLoaded();
// Zeroes the block and its loaded mark (link start).
void ResetSetupBlock();

// ---- dialogues (link thread) ---------------------------------------------------------------------
// Installs the read, write and re-read operations into the link's hooks.
void InstallSetupBlockDialogues();
// Sends one dialogue sub-packet (on the link thread, or with the link stopped) and waits for the
// reply of the given type: up to four reads with a 2 ms sleep after each miss; status replies read
// meanwhile are applied as usual. reply takes 64 bytes.
bool ExchangeDialogue(const uint8_t* packet, int length, uint8_t replyType, uint8_t* reply,
                      int sleepAfterMs = 0);
bool RunSetupBlockReadDialogue();
bool RunSetupBlockWriteDialogue();

// ---- operations (any thread but the link thread) ------------------------------------------------
bool ReadSetupBlockFromController();
bool TryReadSetupBlock();
bool ReloadSetupBlock();
bool WriteSetupBlockToFlash(bool restartAfter);
bool UpdateFlashParams(bool restartAfter);
bool SendControllerRestart();
bool ServiceControllerRestart();

bool SetSetupModelName(const std::string& name);
bool GetSetupModelName(std::string& name);
std::string GetMachineModelName();
bool GetMachineSerialNumber(std::string& serial);
bool SetSetupBlockAngle(float theta);
bool SetMachineResolution(double rx, double ry, double rz);
bool SetCameraCalibration(int camera, float angle, float resX, float resY);
bool GetMachineTravelSteps(int32_t& xSteps, int32_t& ySteps, int32_t& zSteps, double& rx, double& ry,
                           double& rz);
bool HasToolLengthSensor();
bool HasZHomeOption();
int GetSetupRevision();
int CameraSetupQueryStub();
void CameraSetupNotifyStub();
bool ApplyResolutionChange(uint32_t startTick);

// The service mode (the block editor) is on when the setting "SV7Setup" holds the service code; the
// code itself is a setting too and is never written to a log.
bool IsServiceModeCode(int value);
