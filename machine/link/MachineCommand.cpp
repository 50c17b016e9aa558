/*
 * Runs command records against the controller's command layer, maps each one-byte code to the
 * caller's result, and brings the connection up and down. Execute picks the operation by type,
 * passes its code to MachineResultOfCode, and then lets MachineCloseOnStoredFailure act on what
 * that stored. A stored failure clears initialised, after which commands fail at once until
 * CNCMachineInitialize_Ex sets the flag again and clears the code. The moves, waits and stops
 * share the same Machine() state.
 */
#include "base/LockedValue.h"
#include "base/MessagePumps.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/SetupBlock.h"
#include "platform/Clock.h"

using platform::SleepMs;

namespace {

LockedValue<MachineApiSettings> ApiSettings;

// Types refused with code 255 while the machine is in emergency stop.
bool RefusedInEmStop(int32_t type) {
    // Type 9 must stay out of this list: DoEmStop sets emStop before it executes the stop command,
    // which would then be refused. Status polls also pass, so waits can still read the busy level.
    switch (type) {
    case CmdResume:
    case CmdReadPositions:
    case CmdReadPositionXYZA:
    case CmdFeedLine:
    case CmdRapidLine:
    case CmdArcClockwise:
    case CmdArcCounterClockwise:
    case CmdNoOperation:
    case CmdLineStoredRate:
    case CmdLights:
        return true;
    default:
        return false;
    }
}

// Runs the command layer's operation of one type; its one-byte code.
int RunOperation(const MachineCommand& c) {
    MachineState& m = Machine();
    switch (c.type) {
    case CmdSetMode:
        m.linkModeByte = c.mode;
        return CodeDone;
    case CmdReadVersion:
        m.firmwareVersion = ReadControllerVersion();
        return CodeDone;
    case CmdResetQueues:
        return ResetLinkQueues();
    case CmdStatusPoll:
        return ReadMotionStatus();
    case CmdPause: {
        const int code = PauseMotion();
        // The flag follows only a confirmed pause; after another code it stays as it was, so
        // SetPause still sees a difference and sends the command when asked again.
        if (code == CodeDone)
            m.paused = true;
        return code;
    }
    case CmdResume: {
        const int code = ResumeMotion();
        if (code == CodeDone)
            m.paused = false;
        return code;
    }
    case CmdFlush:
        return FlushMotion();
    case CmdEmergencyStop:
        return TriggerEmergencyStop();
    case CmdSetPositions:
        return SetPositionRegisters(c.x, c.y, c.z, c.a, c.mask);
    case CmdReadPositions:
        return ReadPositionRegisters();
    case CmdReadPositionXYZA:
        return ReadPositionXYZA();
    case CmdFeedLine:
        return QueueLine(c.x, c.y, c.z, c.a, c.rate, c.rate2);
    case CmdRapidLine:
        return QueueRapidLine(c.x, c.y, c.z, c.a, c.rate, c.rate2);
    case CmdArcClockwise:
        return QueueArcClockwise(c.arcRadius, c.x, c.y, c.arcEndDx, c.arcEndDy, c.rate, c.rate2, c.quadrant);
    case CmdArcCounterClockwise:
        return QueueArcCounterClockwise(c.arcRadius, c.x, c.y, c.arcEndDx, c.arcEndDy, c.rate, c.rate2,
                                        c.quadrant);
    case CmdFeedOverride:
        return SetFeedOverride(c.rate);
    case CmdLineStoredRate:
        return QueueLineStoredRate(c.x, c.y, c.z, c.a, c.rate);
    case CmdReadyBits:
        GetControllerReadyBits();
        return CodeDone;
    case CmdLights:
        return QueueLightCommand(c.mode);
    case CmdNoOperation:
    case CmdRateLimits:
    case CmdNoOperation26:
    case CmdNoOperation27:
        return CodeDone;
    default: // 2, 22, 23, 25 and types outside 1..27
        return CodeDone;
    }
}

} // namespace

MachineState& Machine() {
    static MachineState state;
    return state;
}

MachineApiSettings GetMachineApiSettings() {
    return ApiSettings.Get();
}

void SetMachineApiSettings(const MachineApiSettings& settings) {
    ApiSettings.Set(settings);
}

// The result of a code, with its log line and effects.
int32_t MachineResultOfCode(int32_t type, int code) {
    // A code of 40 comes back as 40 for a status poll but as 1 for a line, whose caller learns
    // only that it was taken.
    MachineState& m = Machine();
    // Busy levels come first: 212 and 213 are levels a full buffer reaches, never failures.
    if (code <= MaxBusyLevel)
        return type == CmdStatusPoll ? code : MachineDone;
    // Storing a code is what shuts the dispatcher, as Execute checks it right after this function.
    // Cases that skip it, such as 241 or 242, fail one command and leave the dispatcher open.
    const auto store = [&] { m.storedResultCode = code; };
    switch (code) {
    case CodeSyntaxError:
        MachineLogPrintf("Command syntax error");
        store();
        return MachineFailed;
    case CodeIdleAcknowledged:
    case CodeIdle:
        m.idleAcknowledged = true;
        return MachineDone;
    case CodeDone:
        return MachineDone;
    case CodeDoneAlternate:
        return MachineDoneAlternate;
    case CodeTimeout:
        MachineLogPrintf("Command timeout");
        store();
        return MachineFailed;
    case CodeResetFailed:
        MachineLogPrintf("Controller failed to reset");
        store();
        return MachineFailed;
    case CodeNotInitialised:
        MachineLogPrintf("Controller not initialized ...");
        // During an emergency stop this code fails just the one command; storing it would shut the
        // dispatcher and block the commands that follow.
        if (!m.emStop)
            store();
        return MachineFailed;
    case CodeInProgress:
        MachineLogPrintf("Command is already in progress");
        return MachineFailed;
    case CodeNoPort:
        MachineLogPrintf("Port does not exist");
        return MachineFailed;
    case CodePortOpen:
        MachineLogPrintf("Port is already open");
        return MachineFailed;
    case CodeFailed246:
        store();
        return MachineFailed;
    case CodeControllerEmStop:
        // DoEmStop executes commands itself and can meet 247 again. It sets emStop before it sends
        // the stop command, so this test keeps that from recursing.
        if (!m.emStop)
            DoEmStop(true);
        m.idleAcknowledged = true;
        return MachineFailed;
    case CodeBadChecksum:
        MachineLogPrintf("Invalid checksum");
        store();
        return MachineFailed;
    case CodeUnknownCommand:
        MachineLogPrintf("Unknown command");
        store();
        return MachineFailed;
    case CodeLimitActive:
        // Lies above the highest busy level of 232, so a status poll can return it without its
        // being mistaken for a level; WaitMachineIdle ends its loop on it.
        return MachineLimitActive;
    default: // 233, 234, 244, 245, 250..252, 254, 255
        return MachineFailed;
    }
}

// A stored failure shuts the dispatcher off and tells the main window once.
void MachineCloseOnStoredFailure() {
    MachineState& m = Machine();
    const int32_t stored = m.storedResultCode;
    // The exchange lets one caller through when two threads see the stored code together, so the
    // event is not posted twice for the same failure.
    if (stored == 0 || !m.initialised.exchange(false))
        return;
    if (m.connected)
        PostLinkEvent(stored, 0);
}

int32_t MachineCommand::Execute(const MachineCommand& c) {
    MachineState& m = Machine();
    if (!m.initialised)
        return MachineFailed;
    // A refusal takes the normal path: 255 maps to 0 and stores nothing, so a refused command does
    // not shut the dispatcher.
    const int code = (RefusedInEmStop(c.type) && m.emStop) ? int(CodeRefusedInEmStop) : RunOperation(c);
    const int32_t result = MachineResultOfCode(c.type, code);
    MachineCloseOnStoredFailure();
    return result;
}

int32_t MachineCommand::Send(const MachineCommand& c) {
    return Execute(c);
}

// ---- connection ----------------------------------------------------------------------------------

bool CNCMachineInitialize_Ex() {
    MachineState& m = Machine();
    // Both resets must precede the first command: Execute refuses while the flag is false, and an
    // old stored code would shut the dispatcher again straight after the queue reset.
    m.initialised = true;
    m.storedResultCode = 0;
    MachineCommand c;
    c.type = CmdResetQueues;
    if (MachineCommand::Execute(c) != MachineDone)
        return false;
    SleepMs(50);
    // A controller that does not answer has no version, whatever the layer reports.
    const double version = IsControllerOffline() ? 0.0 : ReadControllerVersion();
    m.firmwareVersion = version;
    if (version == 0) {
        MachineLogPrintf("Controller NOT detected...");
        return false;
    }
    MachineLogPrintf("Firmware Version %f detected", version);
    const MotionParameters p = GetMotionParameters();
    c = MachineCommand{};
    c.type = CmdRateLimits;
    c.rate = p.maxXYZRate;
    c.param = 10000;
    MachineCommand::Execute(c);
    c = MachineCommand{};
    c.type = CmdSetMode;
    c.mode = 3;
    if (MachineCommand::Execute(c) != MachineDone)
        return false;
    if (SendAccelerationSettings(p.accelWordXY, p.maxXYZRate, p.startRate, p.accelWordXY, p.accelWordZ, 10) !=
        CodeDone)
        return false;
    SetMachineSpeedMode(GetSpeedMode());
    // Ends a limit override left from before with the same call as EndLimitOverride, so the flag
    // cleared next agrees with the mode sent.
    SetLimitSwitchMode(1, 0);
    m.limitOverrideActive = false;
    m.connected = true;
    return true;
}

int32_t ConnectMachine(bool keepIfConnected) {
    MachineState& m = Machine();
    if (!ReconnectController())
        return 0;
    // A link whose dispatcher was shut by a stored failure is not kept, even on request, but set
    // up afresh.
    if (m.connected && m.initialised && keepIfConnected)
        return 2;
    // Leftovers would steer the new session: with runThreadOwnsLink still set, MoveRelative would
    // answer -1 and SetPause would only record its request.
    m.idleAcknowledged = false;
    m.firmwareVersion = 0.0;
    m.emStop = false;
    m.paused = false;
    m.runThreadOwnsLink = false;
    // Each try reopens the dispatcher itself, so a failure stored by one does not block the next.
    for (int attempt = 0; attempt < 4; ++attempt) {
        BeginWaitCursor();
        const bool ok = CNCMachineInitialize_Ex();
        EndWaitCursor();
        MachineDebugf("%i == CNCMachineInitialize_Ex ()\r\n", ok ? 1 : 0);
        if (ok)
            return 1;
        SleepMs(10);
    }
    return 0;
}

bool DisconnectMachine(bool keepIfConnected) {
    MachineState& m = Machine();
    if (m.connected && keepIfConnected)
        return true;
    if (m.connected)
        ReturnMachineOk();
    m.connected = false;
    return true;
}

uint8_t GetMachineReadyState() {
    // The bits are read only on a live connection, and a value other than exactly 16, such as 17,
    // gives 15.
    return IsControllerConnected() && GetControllerReadyBits() == 16 ? 16 : 15;
}

void InstallMachineApiHooks() {
    LinkHooks& h = GetLinkHooks();
    h.pollMachineStatus = [] { PollMachineStatus(); };
    h.isStopRequested = IsStopRequested;
    h.isEmergencyStopped = IsEmStop;
    h.isLimitOverrideOn = [] { return Machine().limitOverrideActive.load(); };
    InstallSetupBlockDialogues();
}
