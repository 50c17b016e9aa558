#pragma once
// Identity of the controller board and the values its firmware shares with the host. The board's
// real USB ids and the other vendor values are not known to this project, so it defines its own
// here, once; the simulated controller answers with the same values. The ids are also settings.
#include <array>
#include <cstdint>

namespace ControllerIds {

// USB identity (settings "Settings"/"UsbVendorId" and "UsbProductId" override the ids).
inline constexpr uint16_t VendorId = 0xF055;
inline constexpr uint16_t ProductId = 0x7C75;
inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* VendorIdKey = "UsbVendorId";
inline constexpr const char* ProductIdKey = "UsbProductId";

inline constexpr const char* Manufacturer = "KORVANE";
inline constexpr const char* Product = "VkPNP-V2";
inline constexpr const char* SimulatedSerial = "SIM-000001";

// The two further devices looked for on the controller's hub (diagnosis only).
inline constexpr uint16_t AuxDevice1VendorId = 0xF055;
inline constexpr uint16_t AuxDevice1ProductId = 0x7C76;
inline constexpr uint16_t AuxDevice2VendorId = 0xF055;
inline constexpr uint16_t AuxDevice2ProductId = 0x7C77;

// Firmware the program carries: controller 1.2.2.103, stepper drive 1.0.2.203.
inline constexpr uint16_t ControllerFirmwareWord = 0x1267;
inline constexpr uint16_t DriveFirmwareWord = 0x02CB;

// Stand-in for the driver version record that the Windows build of the USB library reports.
inline constexpr int DriverVersionMajor = 0;
inline constexpr int DriverVersionMinor = 1;
inline constexpr int DriverVersionMicro = 12;
inline constexpr int DriverVersionNano = 0;

// ---- set-up block in the controller's flash ------------------------------------------------------
inline constexpr int SetupBlockBytes = 4096;
inline constexpr int SetupChunkBytes = 32;
inline constexpr int SetupBlockUnits = SetupBlockBytes / SetupChunkBytes; // the size the read insists on

// Sub-packets of the set-up block dialogue and of the controller restart, and their reply types.
inline constexpr uint8_t CmdSetupSize = 0x8E;
inline constexpr uint8_t CmdSetupRead = 0x8F;
inline constexpr uint8_t CmdSetupErase = 0x90;
inline constexpr uint8_t CmdSetupWrite = 0x91;
inline constexpr uint8_t CmdSetupCommit = 0x99;
inline constexpr uint8_t CmdRestart = 0xA0;
inline constexpr uint8_t ReplySetupSize = 14;
inline constexpr uint8_t ReplySetupRead = 15;
inline constexpr uint8_t ReplySetupErase = 16;
inline constexpr uint8_t ReplySetupWrite = 17;
inline constexpr uint8_t ReplySetupCommit = 25;
inline constexpr int SetupReadReplyLength = 45; // data at 13..44
inline constexpr int SetupReplyLength = 8;

// Written chunks travel XORed with one byte of this table, chosen by the chunk number & 7.
inline constexpr std::array<uint8_t, 8> SetupScramble = {0x5A, 0xC3, 0x17, 0xE8, 0x3D, 0x91, 0x6B, 0xA4};

// The two check bytes of the restart request, derived from a random byte.
constexpr std::array<uint8_t, 2> RestartCheckBytes(uint8_t random) {
    return {random, uint8_t((random * 37 + 0x5B) & 0xFF)};
}

// Machine serial text of the calibration-data folders: model prefix and three digits.
inline constexpr const char* MachineSerialText = "SV7-001";

// The code that unlocks the service mode (the set-up block editor). It is a setting with this
// default; it is compared, never logged.
inline constexpr const char* ServiceCodeKey = "SV7SetupCode";
inline constexpr int ServiceCodeDefault = 642079;

// ---- firmware ------------------------------------------------------------------------------------
// Key of the byte scrambler the carried images are stored under (tables built from it once).
inline constexpr std::array<uint8_t, 13> ImageScrambleKey = {0x4B, 0x6F, 0x72, 0x56, 0x61, 0x6E, 0x65,
                                                             0x93, 0x2D, 0xE1, 0x58, 0x07, 0xBC};
// Flash data blocks travel XORed with one byte of this table, chosen by the block's salt & 7; the
// first-generation loader's data packets by their counter & 7.
inline constexpr std::array<uint8_t, 8> FlashScramble = {0xA7, 0x3C, 0x5E, 0x91, 0x0D, 0xF2, 0x68, 0xB4};
// Keys of the word scrambler (selector & 7).
inline constexpr std::array<uint16_t, 8> WordScrambleKeys = {0x5A3C, 0x9E17, 0x2B88, 0xD061,
                                                             0x74F2, 0x0C9D, 0xE345, 0x61AB};
// First-generation loader: the entry key and the loader's answer byte.
inline constexpr uint16_t LoaderEntryKey16 = 0xC7A5;
inline constexpr uint8_t LoaderEntryKey8 = 0x3E;
inline constexpr uint8_t LoaderAnswer = 0x5C;

// Flash blocks of the update (sub-packet commands) and the first-generation loader dialogue.
inline constexpr uint8_t CmdFlashStart = 0xB2;
inline constexpr uint8_t CmdFlashErase = 0xB3;
inline constexpr uint8_t CmdFlashData = 0xB4;
inline constexpr uint8_t CmdFlashEnd = 0xB5;
inline constexpr uint8_t CmdLoaderSector = 0x92;
inline constexpr uint8_t CmdLoaderData = 0x93;
inline constexpr uint8_t CmdLoaderRestart = 0x94;
inline constexpr uint8_t CmdLoaderEnter = 0x95;
inline constexpr uint8_t ReplyLoaderSector = 18;
inline constexpr uint8_t ReplyLoaderData = 19;
inline constexpr uint8_t ReplyLoaderEnter = 21;
inline constexpr int LoaderReplyLength = 8; // the answer at byte 4

} // namespace ControllerIds
