#pragma once
// The link of the second controller family ("VkPNP" boards): its own device, opened, closed and
// drained here, its failure and idle state, and the start-up check of its carried image's version.
// Its worker thread, frame scrambler, token and firmware blocks are not part of this program.
#include <cstdint>

inline constexpr const char* SecondLinkProduct = "VkPNP";
// The message number of the second link's events (UM_V2_LINK_EVENT).
inline constexpr uint32_t SecondLinkEventMessage = 3360;

bool OpenSecondLinkDevice();
bool CloseSecondLinkDevice();
void ClearSecondLinkFailure();
void MarkSecondLinkFailed();
// True when the link is failed or no device is open.
bool IsSecondLinkIdle();
bool IsSecondLinkReady();
bool StopSecondLink();
bool IsSecondLinkDeviceOpen();
// Posts the event message with the code and value when the main window exists.
void PostSecondLinkEvent(int code, intptr_t value);
