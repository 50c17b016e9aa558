#pragma once
// The firmware images the program carries for the controller boards and drives. The real images
// are not known to this project; each is one of our own small image records here, in one place,
// with the version bytes the start-up checks compare and the words the simulated controller
// reports. A version word packs the release in its high byte (bits 7-6 major - 1, bits 5-3 minor,
// bits 2-0 patch) and the build in its low byte: 0x1267 reads v1.2.2.103.
#include <cstdint>
#include <string>

enum class FirmwareImageKind { AcDrive, StepperDrive, Controller, PnpController };

struct FirmwareImageRecord {
    FirmwareImageKind kind;
    const char* messageName; // name in the version message, e.g. "VkCNC9.BIN"
    uint8_t recordedHigh;    // version bytes kept next to the built-in image
    uint8_t recordedBuild;
    uint16_t expectedWord; // the version this build expects
};

// The built-in image record of a kind.
const FirmwareImageRecord& BuiltInFirmwareImage(FirmwareImageKind kind);

// Version word of two bytes, and its text "v%i.%i.%i.%03i".
constexpr uint16_t FirmwareVersionWord(uint8_t high, uint8_t build) {
    return static_cast<uint16_t>((high << 8) | build);
}
std::string FormatFirmwareVersionText(uint16_t word);

// True when the record's version bytes equal the expected ones; otherwise, with report set, shows
// "Invalid <name> version !\n\nv.. != v..!" (caption "VkPNP -> Internal Error!", error icon).
bool CheckFirmwareImageVersion(const FirmwareImageRecord& image, bool report);

// The start-up checks, in the order the entry point calls them.
bool CheckAcDriveImageVersion(bool report);
bool CheckStepperDriveImageVersion(bool report);
bool CheckControllerImageVersion(bool report);
bool CheckPnpControllerImageVersion(bool report);
// The same image as CheckPnpControllerImageVersion, under the second-generation link's name.
inline bool CheckSecondLinkImageVersion(bool report) {
    return CheckPnpControllerImageVersion(report);
}
