#pragma once
// The machine API: one command record and its dispatcher, the machine's connection state, moves,
// arcs and dwells, the waits, emergency stop and feed hold, and the limit-switch searches and
// homing. Positions and distances are motor steps (int32), rates steps per second; nothing is
// thrown. The UI thread and the program-run thread both call it; waits on the UI thread dispatch
// pending window messages (base/MessagePumps), so operations that can be entered again during a
// wait refuse instead of nesting. The set-up block has its own header (SetupBlock.h), the speed
// set-up too (MachineSpeeds.h).
#include "machine/link/MachineSpeeds.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

// One-byte result codes of the controller layer (0..232 is a busy level).
enum MachineResultCode : int {
    CodeSyntaxError = 212,
    CodeIdleAcknowledged = 213,
    CodeDone = 235,
    CodeIdle = 236,
    CodeDoneAlternate = 237,
    CodeTimeout = 238,
    CodeResetFailed = 239,
    CodeNotInitialised = 240,
    CodeInProgress = 241,
    CodeNoPort = 242,
    CodePortOpen = 243,
    CodeFailed246 = 246,
    CodeControllerEmStop = 247,
    CodeBadChecksum = 248,
    CodeUnknownCommand = 249,
    CodeLimitActive = 253,
    CodeRefusedInEmStop = 255,
};
inline constexpr int MaxBusyLevel = 232;

// Results of the dispatcher.
inline constexpr int MachineFailed = 0;
inline constexpr int MachineDone = 1;
inline constexpr int MachineDoneAlternate = 2;
inline constexpr int MachineLimitActive = 253;

// Command types.
enum MachineCommandType : int32_t {
    CmdSetMode = 1,
    CmdNone = 2,
    CmdReadVersion = 3,
    CmdResetQueues = 4,
    CmdStatusPoll = 5,
    CmdPause = 6,
    CmdResume = 7,
    CmdFlush = 8,
    CmdEmergencyStop = 9,
    CmdSetPositions = 10,
    CmdReadPositions = 11,
    CmdReadPositionXYZA = 12,
    CmdFeedLine = 13,
    CmdRapidLine = 14,
    CmdArcClockwise = 15,
    CmdArcCounterClockwise = 16,
    CmdNoOperation = 17,
    CmdFeedOverride = 18,
    CmdRateLimits = 19,
    CmdLineStoredRate = 20,
    CmdReadyBits = 21,
    CmdLights = 24,
    CmdNoOperation26 = 26,
    CmdNoOperation27 = 27,
};

// One request to the controller; built zero-filled by the caller, only read by the dispatcher.
struct MachineCommand {
    int32_t type = 0;
    int32_t x = 0, y = 0, z = 0, a = 0; // targets; arc pieces: |start offset| in x, y
    int32_t arcEndDx = 0, arcEndDy = 0, arcRadius = 0;
    int32_t rate = 0;  // steps per second; type 18 override value; type 19 highest axis rate
    int32_t rate2 = 0; // second rate word of the G-code executor
    double value = 0;
    uint8_t mask = 0;     // type 10 axes (1 X, 2 Y, 4 Z, 8 A); flag of types 11, 17, 20
    uint8_t quadrant = 0; // arc pieces 1..4
    uint8_t mode = 0;     // type 1 mode byte; type 24 light byte
    int32_t param = 0;    // type 19 second argument

    // A command of a target point: lines, and the position registers (their mask set after).
    static MachineCommand At(int32_t type, int32_t x, int32_t y, int32_t z, int32_t a, int32_t rate = 0,
                             int32_t rate2 = 0) {
        return {.type = type, .x = x, .y = y, .z = z, .a = a, .rate = rate, .rate2 = rate2};
    }

    // 0 failed or refused, 1 done, 2 (code 237), 253 (limit switch open, no override), or for
    // type 5 the busy level.
    static int32_t Execute(const MachineCommand& command);
    // The same, for the G-code executor's traverse and feed records.
    static int32_t Send(const MachineCommand& command);
};

// Machine state shared by the UI thread, the program-run thread and the link code.
struct MachineState {
    std::atomic<bool> initialised{true};
    std::atomic<bool> connected{false};
    std::atomic<bool> emStop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> idleAcknowledged{false};
    std::atomic<double> firmwareVersion{0.0};
    std::atomic<int32_t> storedResultCode{0};
    std::atomic<bool> runThreadOwnsLink{false};
    std::atomic<int32_t> lastBusyLevel{0};
    std::atomic<uint8_t> linkModeByte{0};
    // A move of the API is in progress (nested moves are refused).
    std::atomic<bool> busy{false};
    std::atomic<bool> limitOverrideActive{false};
    // The program run's stop request and abort-line flag.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abortLine{false};
    std::atomic<int> feedOverride{0};
    std::atomic<bool> homed{false};
    // Homing: while the counter is non-zero the soft-limit zones are not checked.
    std::atomic<int> homingCounter{0};
    std::atomic<bool> zReferenceKnown{false};
    std::atomic<int32_t> zReferenceSteps{0};
    std::atomic<bool> zPlusSwitchKnown{false};
    std::atomic<int32_t> zPlusSwitchSteps{0};
    std::atomic<bool> zPlusFound{false};
    std::atomic<int32_t> surfaceZSteps{0};
};
MachineState& Machine();

// Settings of the machine API ("Settings" section; read by the main window).
struct MachineApiSettings {
    bool fastHome = true;                     // "#FastHome"
    bool checkLimitSwitches = true;           // "CheckLS"
    bool invertStepPulse = false;             // "InvertStepPulse"
    double fixedZReferenceInch = -1.23456e78; // unset marker; set when at most -0.02
    // Z heights of the top camera's focus and of the second focus below the Z reference (the same
    // marker and rule).
    double cameraFocusHeightInch = -1.23456e78;
    double secondFocusHeightInch = -1.23456e78;
};
MachineApiSettings GetMachineApiSettings();
void SetMachineApiSettings(const MachineApiSettings& settings);

// The dispatcher's table: the result a controller code gives for a command type, with its log line
// and effects (stored failure, idle acknowledged, E-stop on 247).
int32_t MachineResultOfCode(int32_t type, int code);
// After a stored failure: the dispatcher shuts off and the main window hears of it once.
void MachineCloseOnStoredFailure();

// ---- connection ----------------------------------------------------------------------------------
// 0 controller not found or not initialised, 1 connected, 2 already connected and kept.
int32_t ConnectMachine(bool keepIfConnected);
bool CNCMachineInitialize_Ex();
bool DisconnectMachine(bool keepIfConnected);
// 16 when connected and no switch of the ready mask is active, else 15.
uint8_t GetMachineReadyState();

// ---- moves ---------------------------------------------------------------------------------------
// -1 refused (run thread owns the link, a move is running, soft limit); else 0, 1, 2 or 253.
int32_t MoveRelative(int32_t dX, int32_t dY, int32_t dZ, int32_t dA, int32_t rate, bool wait);
int32_t MoveLinear(int32_t x, int32_t y, int32_t z, int32_t rate, bool noSettle, bool absolute);
int32_t MoveAbsolute(int32_t x, int32_t y, int32_t z, int32_t rate, bool noSettle);
bool MoveRelativeVerified(int32_t dX, int32_t dY, int32_t dZ, int32_t rate);
// G-code arcs: inch in, quadrant pieces queued, no wait. feedRate/feedRate2 are the executor's.
void ArcMove(int32_t lineNumber, double x0, double y0, double x1, double y1, double cx, double cy,
             bool largeArc, int rotation, double z, int32_t feedRate = 0, int32_t feedRate2 = 0);
// Waits the time (seconds) in pieces, pumping messages; a stop request or E-stop ends it early.
int32_t Dwell(double seconds);
int32_t WrapAxisADelta(int32_t d);

// ---- waits ---------------------------------------------------------------------------------------
int32_t WaitMachineIdle();
int32_t PollMachineStatus();
void WaitMotionSettled(int ms);
bool WaitForMachine(int ms, bool repeat);
bool WaitServoInPosition();
int32_t SettleAndPollStatus();
bool IsMotionPending();

// ---- stops and holds -----------------------------------------------------------------------------
void DoEmStop(bool on);
void RequestEmStop(bool on);
bool IsEmStop();
bool IsStopRequested();
void SetMachineBusy(bool busy);
void SetPause(bool on);
bool SetPauseDirect(bool on);
int32_t StopMotion();
void RunDeferredMachineActions(int sleepMs);
void BeginLimitOverride(uint8_t mask);
void EndLimitOverride();
void SetFeedOverrideValue(int value);
void AdjustFeedOverride(int delta);
void RequestFeedOverrideChange(int delta);
bool SetAuxOutput(int output, uint8_t value);
// The same for several outputs at once: each takes the value before any change is sent, then the
// outputs are sent once for each output that changed (every send carries all of them).
bool SetAuxOutputs(std::initializer_list<int> outputs, uint8_t value);

// ---- limit switches and homing -------------------------------------------------------------------
bool FindLimitsXY();
bool FindLimitX();
bool FindLimitY();
// A Stop ends the search where it is when `abortOnStop`; the Z reference stays as it was then.
bool FindLimitZPlus(bool abortOnStop = false);
bool FindLimitZPlusWithRetries();
bool FindLimitZ(bool abortOnStop);
bool HomeZ(bool abortOnStop);
// Raises Z to the target (steps) when below it; never lowers. True when it moved there.
bool RaiseZTo(int32_t target);
bool RaiseZToSafeHeight(bool force);
bool LowerZBy(int32_t steps);
bool MoveOffLimitSwitches();
bool FindLimitXMinus(bool raiseZ);
bool FindLimitXPlus(bool raiseZ);
bool FindLimitYMinus(bool raiseZ);
bool FindLimitYPlus(bool raiseZ);
bool FindLimitAt(int32_t dX, int32_t dY);
bool MoveZToReference();
bool LimitSearch(int32_t dX, int32_t dY, int32_t dZ, int32_t fastRate, int32_t slowRate, bool useZSensor,
                 bool abortOnStop, bool singleMove);
bool SetPositionX(int32_t x);
bool SetPositionY(int32_t y);
bool SetHomeZ0(int32_t z, bool invalidate);
bool SetPositionA(int32_t a);
bool PosXYZ(int32_t x, int32_t y, int32_t z);
uint8_t ReportLimitInputs();
void EmStopWithReport();
void EmStopAxisReport(int axis, uint8_t flags, uint8_t extra);
uint8_t GetActiveSwitchBits();
void InvalidateZReference();
int RequestZReference();
int32_t GetXHomeOffsetSteps();
int32_t GetYHomeOffsetSteps();
int32_t GetZHomeOffsetSteps();
double GetZClearanceHeight();
bool GetFixedZReference(double& inch);
bool GetCameraFocusHeight(double& inch);
bool GetSecondFocusHeight(double& inch);
int32_t ToolSensorTargetZ(double offsetInch);

// The current positions of the last status (steps).
struct MachinePosition {
    int32_t x = 0, y = 0, z = 0, a = 0;
};
struct MachinePosition GetMachinePosition(); // "struct": a caller may have a function of that name

// Installs the API's hooks into the link (status poll, stop tests, limit override, set-up block
// dialogues). Call once at start-up after the link hooks are set.
void InstallMachineApiHooks();
