#pragma once
// The carried images as flash images, their version words, and the flash records cut from them:
// the unit of what the flashing code sends (the controller's 48-byte record), and the record forms
// of the pick-and-place controller and the two drives.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class FlashImageKind { Controller, PnpController, AcDrive, StepperDrive };

struct FlashImageInfo {
    FlashImageKind kind;
    const char* resource; // "VKCNC9_BIN"
    const char* fileName; // "VkCNC9.BIN"
    uint32_t versionOffset[2];
    uint16_t expectedWord;
    bool requireNonZero;
    int recordSize;
};
const FlashImageInfo& FlashImage(FlashImageKind kind);

// Resource names of the first-generation controller image and the carried-only one.
inline constexpr const char* VkCnc7Resource = "VKCNC7_BIN";
inline constexpr const char* VkCncQuvoResource = "VKCNCQUVO_BIN";

// Record types.
inline constexpr uint16_t FlashRecordStart = 1;
inline constexpr uint16_t FlashRecordData = 2;
inline constexpr uint16_t FlashRecordErase = 3;
inline constexpr uint16_t FlashRecordEnd = 5;
inline constexpr int ControllerRecordSize = 48;
inline constexpr int FlashRecordDataOffset = 16; // data of a controller record

// Records of one image kind in creation order, each recordSize bytes.
struct FirmwareRecordList {
    int recordSize = ControllerRecordSize;
    std::vector<uint8_t> bytes;
    size_t Count() const { return recordSize ? bytes.size() / size_t(recordSize) : 0; }
    const uint8_t* Record(size_t i) const { return bytes.data() + i * size_t(recordSize); }
    uint8_t* Append();
};

// A controller record read back.
struct FirmwareFlashRecord {
    uint16_t type = 0;
    uint16_t length = 0;
    uint32_t address = 0;
    const uint8_t* data = nullptr; // 32 bytes
};
FirmwareFlashRecord ReadControllerRecord(const FirmwareRecordList& list, size_t i);

struct FlashRecordCounts {
    uint32_t dataBytes = 0;
    uint32_t dataRecords = 0;
    uint32_t eraseRecords = 0;
};

// Loads the kind's resource into a flash image; false (image empty) when it is missing or damaged.
bool LoadFirmwareImage(FlashImageKind kind, std::vector<uint8_t>& image);
bool LoadControllerFirmwareImage(std::vector<uint8_t>& image);
// The first-generation controller image: S-record text.
bool LoadVkCnc7FirmwareImage(std::vector<uint8_t>& text);

// The two version words of an image; false when the image is too short to hold them.
bool ReadImageVersionWords(FlashImageKind kind, std::span<const uint8_t> image, uint16_t& first,
                           uint16_t& second);

// Cuts an image into records; true when there is at least one data record with data.
bool BuildFlashRecords(FlashImageKind kind, std::span<const uint8_t> image, FirmwareRecordList& list,
                       FlashRecordCounts& counts);
bool BuildControllerFlashRecords(std::span<const uint8_t> image, FirmwareRecordList& list,
                                 FlashRecordCounts& counts);

// Loads, checks the words (equal; with strict also the expected word, and non-zero for the
// pick-and-place image) and builds the kind's record list into its slot. A failure leaves the slot
// empty.
bool PrepareFirmwareRecords(FlashImageKind kind, bool strict, uint16_t& word, uint16_t& second);
bool PrepareControllerFirmwareRecords(bool strict, uint16_t& word, uint16_t& second);
void FreeFirmwareRecords(FlashImageKind kind);
void FreeControllerFirmwareRecords();
// The prepared list of a kind (empty when none); the flash writer takes it out of its slot.
FirmwareRecordList TakeFirmwareRecords(FlashImageKind kind);
// Puts a list into a slot (tests of the flash writer).
void SetFirmwareRecords(FlashImageKind kind, FirmwareRecordList list);
size_t FirmwareRecordCount(FlashImageKind kind);

// Gives the image with both words and the file name; true when the words are equal and, with
// strict, the expected word (non-zero too for the pick-and-place image).
bool CheckFirmwareImage(FlashImageKind kind, bool strict, uint16_t& word, uint16_t& second,
                        std::vector<uint8_t>& image, std::string& fileName);
