#pragma once
// The program's way into the link: operations that queue immediate commands, push motion segments,
// read the decoded status under the link lock and, where a caller must wait, poll until the link
// thread has acted. Results are the controller's one-byte codes; nothing is thrown.
#include "machine/link/WireProtocol.h"

#include <cstdint>
#include <string>

// Result codes of the command layer (1..228 is a busy level).
inline constexpr int ResultDone = 235;
inline constexpr int ResultIdle = 236; // idle with nothing queued anywhere
inline constexpr int ResultOffline = 238;
inline constexpr int ResultLimitActive = 253;
// A motion push the FIFO refused because it is full; nothing was queued. The dispatcher maps it to
// a failure without closing the link.
inline constexpr int ResultMotionFifoFull = 244;

struct AxisPosition {
    int32_t x = 0, y = 0, z = 0, a = 0;
};

// ---- queuing -----------------------------------------------------------------------------------
bool QueueCommandCode(uint8_t code);
int QueueEmergencyStop(uint8_t state);
int SendAccelerationSettings(int32_t xyAcc, int32_t maxRate, int32_t startRate, int32_t zAcc, int32_t aAcc,
                             uint8_t divisor);
int SetLimitSwitchMode(int mode, uint8_t mask);
int SetLimitSwitchModeDefault(int mode);
int SendAuxOutputs();
// The three output bytes that SendAuxOutputs sends (set by the machine API's output operation).
void SetAuxOutputBytes(uint8_t b1, uint8_t b2, uint8_t b3);
int QueueDispenserOutput(bool on);
bool QueueRunThreadCommand(int32_t a, int32_t b);
bool SetLightLevel(int level);
int QueueLightCommand(int level);
bool EnableServoX();
bool DisableServoX();
bool EnableServoY();
bool DisableServoY();

// ---- motion ------------------------------------------------------------------------------------
// 235 when queued; ResultMotionFifoFull when the FIFO has no room; 238 without a FIFO; 235 also
// while CancelQueuedMotion holds the FIFO (those moves are meant to be dropped). out (optional)
// receives the current X, Y, Z with A = 0.
int QueueLine(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int32_t rate2,
              AxisPosition* out = nullptr);
int QueueRapidLine(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate, int32_t rate2,
                   AxisPosition* out = nullptr);
int QueueLineStoredRate(int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate,
                        AxisPosition* out = nullptr);
int QueueArcClockwise(int32_t radius, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t rate,
                      int32_t rate2, uint8_t quadrant, AxisPosition* out = nullptr);
int QueueArcCounterClockwise(int32_t radius, int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t rate,
                             int32_t rate2, uint8_t quadrant, AxisPosition* out = nullptr);
// The absolute end point of the next arc pieces, and the second rate of QueueLineStoredRate; both
// are kept by the machine API.
void SetArcEndPoint(int32_t x, int32_t y);
void SetStoredSecondRate(int32_t rate);
bool QueueSyncMarker(uint32_t ms);
bool SetDispenserOutput(int on);
void ResetDispenserOutput();
bool CancelQueuedMotion();
bool IsMotionFifoBacklogged();

// ---- state and waits ---------------------------------------------------------------------------
int ReadMotionStatus(AxisPosition* out = nullptr);
int GetControllerBusyLevel();
// The same level without counting an idle poll: for a wait that only decides whether to block.
int PeekControllerBusyLevel();
int PauseMotion();
int ResumeMotion();
int FlushMotion();
int FlushMotionFromRun();
int TriggerEmergencyStop();
int SetPositionRegisters(int32_t x, int32_t y, int32_t z, int32_t a, uint8_t mask);
int ReadPositionRegisters(AxisPosition* out = nullptr);
int ReadPositionXYZA(AxisPosition* out = nullptr);
int ResetLinkQueues();
double ReadControllerVersion();
int SetFeedOverride(int value);
int GetControllerReadyBits();
bool SyncAndPollStatus();
bool RunIrSensorTest(uint16_t p1, uint16_t p2, int& result);
void SetSquareFixAngle(double theta);
// Axis resolutions (steps per inch), the default rate and per-axis maximum rates of the speed set-up.
void SetAxisResolutions(double rx, double ry);
void SetLinkRates(int32_t defaultRate, int32_t maxX, int32_t maxY, int32_t maxZ, int32_t maxA);
bool SetSoftLimitsEnabled(bool a, bool b);
int ReturnMachineOk();

bool IsLinkIdle();
// Idle for what the machine shows the operator: the last answered status found it idle and nothing
// has been queued or sent since but status requests, which leave `IsLinkIdle` false until answered.
bool IsLinkSettledIdle();
bool IsControllerQuiet();
void RequestStatusNow();
void ResetIdlePollCount();
int GetIdlePollCount();
bool ReconnectController();
uint8_t GetLinkStatusByte();
uint32_t GetControllerTime();
uint8_t GetControllerFlags();
bool GetControllerFlagBit7();
bool GetControllerStatusBit1();
bool IsPaused();
int32_t GetEncoderX();
int32_t GetEncoderY();
int32_t GetExecutedTag();
bool IsXPositionMatched(double um);
// The last status as decoded (positions and encoder counts in the program's frame), for readouts
// such as temperature, supply voltage, inputs and flags.
wire::ControllerStatus GetControllerStatus();
bool IsYPositionMatched(double um);

// ---- executed program lines ------------------------------------------------------------------
bool EchoExecutedLines(int32_t tag);
void LogExecutedLinef(int32_t line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Options of other controller models; this system drives none of them.
constexpr bool IsServiceOptionAvailable() {
    return false;
}
constexpr bool IsControllerV3() {
    return false;
}
constexpr bool UseAlternateModelLimits() {
    return false;
}
constexpr bool UseAlternateModelOffsets() {
    return false;
}
