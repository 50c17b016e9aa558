#pragma once
// Identity of the controller board and the values its firmware shares with the host. The board's
// real USB ids and the other vendor values are not known to this project, so it defines its own
// here, once; the simulated controller answers with the same values. The ids are also settings.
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

} // namespace ControllerIds
