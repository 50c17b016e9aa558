#pragma once
// Flashing the carried controller image over the link when the controller announces an older
// firmware: the flash blocks, the update's life (messages to the main window, USB restart), and the
// first-generation loader dialogue with its flash procedure.
#include "machine/link/FirmwareRecords.h"
#include "machine/link/SRecord.h"

#include <cstdint>
#include <span>
#include <string>

// ---- flash blocks ---------------------------------------------------------------------------------
// Each block travels in one sub-packet: [block length + 8][command][six zero bytes][block].
inline constexpr int FlashBlockHead = 8;
inline constexpr int FlashStartBlockBytes = 24;
inline constexpr int FlashEraseBlockBytes = 16;
inline constexpr int FlashEndBlockBytes = 32;
inline constexpr int FlashDataBlockHead = 16; // data follow
inline constexpr int FlashMaxSubPacket = FlashBlockHead + FlashDataBlockHead + 32;

// The running state of one image send.
struct FlashSendState {
    uint32_t runningOffset = 0;
    uint32_t checksum = 0;
    uint16_t blocks = 0; // data and erase blocks
    uint32_t imageBytes = 0;
};
// Each builds its sub-packet into out (FlashMaxSubPacket bytes), adds to the state and returns the
// sub-packet length; 0 for a data length that is not 8..32.
int BuildFlashStartBlock(uint16_t versionWord, FlashSendState& state, uint8_t* out);
int BuildFlashEraseBlock(uint32_t sector, FlashSendState& state, uint8_t* out);
int BuildFlashDataBlock(uint32_t address, std::span<const uint8_t> data, uint32_t salt, FlashSendState& state,
                        uint8_t* out);
int BuildFlashEndBlock(uint16_t versionWord, const FlashSendState& state, uint8_t* out);

// ---- the update -------------------------------------------------------------------------------------
// Waits of the update; the defaults are the controller's, tests shorten them.
struct FirmwareUpdateTiming {
    uint32_t restartWaitMs = 3000; // after closing the device
    uint32_t reopenWindowMs = 11000;
    uint32_t reopenRetryMs = 1000;
    uint32_t afterImageMs = 100;
    uint32_t queueClearMs = 200;
    uint32_t loaderRestartBeforeMs = 50;
    uint32_t loaderRestartAfterMs = 500;
    uint32_t loaderRestartAcceptedMs = 1000;
};
void SetFirmwareUpdateTiming(const FirmwareUpdateTiming& timing);
FirmwareUpdateTiming GetFirmwareUpdateTiming();

// Failure reasons of the update.
inline constexpr int UpdateReasonNone = 0;
inline constexpr int UpdateReasonImage = 1;
inline constexpr int UpdateReasonRestart = 2;

// The whole update on the link thread; true when the USB link came back.
bool UpdateControllerFirmware(int& reason, uint16_t oldVersion);
// Sends the prepared controller record list; false when a block was refused or the list is empty.
bool FlashFirmwareImage();
// Closes and reopens the device after the controller restarted.
bool RestartUsbLink();
// The progress of record i of count records (100 when there are fewer than two).
int FlashProgressPercent(size_t i, size_t count);
// Makes the link run the update when a controller announces an older firmware, and the set-up
// block code restart the USB link.
void InstallFirmwareUpdate();

// ---- first-generation controller ----------------------------------------------------------------
// Reads the carried first-generation image (S-record text) into the caller's image.
int ReadSRecordText(std::span<uint8_t> image, srec::TextResult& out, const srec::AddressMap& map = {});
// The loader dialogue.
bool LoaderEnter();
bool LoaderEraseSector(uint32_t address);
bool LoaderWriteBlock(uint32_t address, std::span<const uint8_t> data, uint8_t counter);
bool LoaderRestart();
// Flashes the first-generation image through the loader; 0 on success, 1 when the final restart
// failed, 8 without memory, -1 when a loader command failed, else the reader's result.
int FlashVkCNC7FirmwareImage(int maxBlockLength);
