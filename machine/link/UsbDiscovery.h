#pragma once
// Finding, opening and closing the controller on the USB, the controller report, and the location
// of USB devices on the system's hubs (from sysfs).
#include "machine/link/UsbBackend.h"

#include <cstdint>
#include <memory>
#include <string>

// The first device on the bus with the controller's ids, manufacturer and this product string (a
// declared serial number must be readable), configured and its interface 0 claimed; null when none.
std::unique_ptr<UsbDeviceHandle> FindAndOpenUsbDevice(const char* product, UsbDriverVersion& version,
                                                      UsbDeviceRecord& record);
bool OpenControllerDevice();
bool CloseControllerDevice();
// Appends the controller report; true when at least one USB string could be read.
bool FormatControllerInfo(std::string& text);

// Case-insensitive search of key in text; number = the decimal integer behind it.
bool ParseLocationNumber(const std::string& text, const std::string& key, int& number);
// Looks for a device by ids in sysfs; port and hub of the last match; -1 wants any.
bool FindUsbDeviceLocation(uint16_t vendorId, uint16_t productId, int& port, int& hub, int wantedPort,
                           int wantedHub);
// The device whose location number ((bus << 16) | device number) matches; name = its
// manufacturer and product strings.
bool FindFriendlyNameByLocation(uint32_t location, std::string& name);
void LogControllerPortLocation();

// Root of the sysfs USB device folder (default /sys/bus/usb/devices); tests point it elsewhere.
void SetSysfsUsbRoot(const std::string& root);
