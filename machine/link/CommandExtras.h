#pragma once
// Operations of the command set that the program itself does not use: queuing a command record of
// any argument shape, sending one sub-packet straight to the device past the queue, queue
// utilities and small readings of the link state. They share the command layer's rules.
#include "machine/link/LinkTypes.h"

#include <cstdint>
#include <optional>
#include <span>

// ---- queuing a record of a code and its arguments ------------------------------------------------
// Each fills the record's fields of that shape in order (integers: intArgs; bytes: byteArg, then
// secondByteArg; 16-bit words: testParam1, testParam2) and queues it. False when there are more
// arguments than the record holds or the queue does not exist.
bool QueueCommandInts(uint8_t code, std::span<const int32_t> args);
bool QueueCommandBytes(uint8_t code, std::span<const uint8_t> args);
bool QueueCommandWords(uint8_t code, std::span<const uint16_t> args);

// ---- sending past the queue ----------------------------------------------------------------------
// Each writes one frame holding one sub-packet, the same bytes the link thread sends for the queued
// command of that code. The payload bytes accepted, or the negative result of UsbWriteFrame (-1
// without a device); -2 for a command that sends nothing.
int SendCommandNow(const ControllerCommand& command);
int SendStatusRequestNow();
int SendPauseNow(bool on);
int SendFlushNow();
int SendEmergencyStopNow(uint8_t state);
int SendSetPositionNow(int32_t x, int32_t y, int32_t z, int32_t a, uint8_t mask);
int SendFeedOverrideNow(uint8_t percent);
int SendLightsNow();
int SendStreamLightsNow(const uint8_t levels[4]);
int SendAuxOutputsNow();
int SendStreamAuxNow(const uint8_t outputs[4]);
int SendLimitSwitchModeNow(uint8_t mode, uint8_t mask);
int SendNoArgumentNow();
int SendIrTestNow(uint16_t p1, uint16_t p2);
int SendRunThreadNow(int32_t a, int32_t b);
int SendServoNow(bool yAxis, bool on);
int SendSettingsNow(int32_t xyAcc, int32_t maxRate, int32_t startRate, int32_t zAcc, int32_t aAcc,
                    uint8_t divisor);
// A sub-packet whose wire byte is code | 0x80, of data.size() + 8 bytes with the data from offset 8
// (bytes 2..7 zero); followed by a 1 ms pause. -2 when it does not fit in one frame.
int SendRawSubPacketNow(uint8_t code, std::span<const uint8_t> data);

// ---- the command queue ---------------------------------------------------------------------------
// The newest queued record of the code.
std::optional<ControllerCommand> FindQueuedCommand(uint8_t code);
std::optional<ControllerCommand> CopyOldestQueuedCommand();
bool DeleteOldestQueuedCommand();
int32_t QueuedCommandCount();
// Makes the queue take records (again); ClearCommandQueue empties it; FreeCommandQueue empties it
// and makes queuing do nothing until it is created again.
void CreateCommandQueue();
void ClearCommandQueue();
void FreeCommandQueue();

// ---- readings of the link state ------------------------------------------------------------------
// The test inputs (status inputs & 0x4F) are not all high: of the last status, or of a given byte.
bool AreTestInputsActive();
bool AreTestInputsActiveIn(uint8_t inputs);
// The ready byte derived from the last status (bit 4: a test input active; bit 5: input bit 5).
uint8_t GetDerivedReadyByte();
// Pushes a segment built by the caller (tagged with the current sequence number); true when taken.
bool PushMotionSegment(const MotionSegment& segment);
bool IsLinkRunningAndConnected();
bool IsFirmwareUpdateRunning();
// Sets emergency stop, clears pause and the motion FIFO, and queues the emergency-stop command.
void LatchEmergencyStop();
// Reads and applies one reply, waiting at most 1 ms.
bool ReadOneReply();
// Sum and count of the Z positions of the status replies since the last reset.
void GetStatusZSum(int64_t& sum, int32_t& count);
void ResetStatusZSum();
// Bit 0 of status byte 56.
bool GetControllerStatusBit0();
// The mean of the X and Y resolutions (steps per inch).
double GetMeanResolution();
