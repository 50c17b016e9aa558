#pragma once
// The computer's serial ports by number: the list text of port numbers ("%i", then "\n%i"), a probe
// of one port, and a logged check of every port. Port n is the n-th serial port of the platform's
// list (platform/SerialPorts.h), counted from 1.
#include "platform/SerialPorts.h"

#include <functional>
#include <string>
#include <vector>

// Probe error codes: 0 the port does not exist, 5 access denied, 31 device not functioning,
// 32 held by another program, 121 time-out.
inline constexpr int ComPortNotFound = 0;
inline constexpr int ComPortAccessDenied = 5;
inline constexpr int ComPortNotFunctioning = 31;
inline constexpr int ComPortInUse = 32;
inline constexpr int ComPortTimeout = 121;

// Where the ports come from (tests give their own list); empty restores the system's.
void SetComPortSource(std::function<std::vector<platform::SerialPortEntry>()> source);
std::vector<platform::SerialPortEntry> ComPortEntries();
// The entry of port n, or false.
bool ComPortEntry(int n, platform::SerialPortEntry& entry);

// True when at least one port was found; list empty and count 0 otherwise.
bool ListComPorts(std::string& list, int& count);
bool ListComPortsDetailed(std::string& list, int& count);
// True when the port opens; it is held for waitMs and closed. error as above; the probe itself
// (for its text) when asked for.
bool ProbeComPort(int n, int& error, uint32_t waitMs, platform::PortProbe* probe = nullptr);
int ComPortErrorCode(const platform::PortProbe& probe);
// Lists and probes every port with a wait of 500 ms, logging "port %i ok" for each that opens.
void CheckComPorts();
