#include "mainwindow/MachineFacade.h"

#include "base/Startup.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineStatus.h"
#include "platform/Messages.h"

void InstallMachineHooks(std::function<bool()> isMachineMode, std::function<bool()> isProgramRunning,
                         std::function<void(const std::string&)> consoleLine) {
    LinkHooks& h = GetLinkHooks();
    h.postMainMessage = [](uint32_t message, intptr_t wParam, intptr_t lParam) {
        return platform::PostMainMessage(message, wParam, lParam);
    };
    h.isMachineMode = std::move(isMachineMode);
    h.isProgramRunning = std::move(isProgramRunning);
    h.isShuttingDown = [] { return MainFormClosing != 0; };
    h.ttyPost = std::move(consoleLine);
    h.updatePositionReadout = [](int32_t x, int32_t y, int32_t z, int32_t a) {
        SetMachinePosition(x, y, z, a);
    };
}

// The same hooks InstallMachineHooks sets, each cleared by name: their types differ.
void RemoveMachineHooks() {
    LinkHooks& h = GetLinkHooks();
    h.postMainMessage = nullptr;
    h.isMachineMode = nullptr;
    h.isProgramRunning = nullptr;
    h.isShuttingDown = nullptr;
    h.ttyPost = nullptr;
    h.updatePositionReadout = nullptr;
}

bool StartMachineLink() {
    // The machine API's hooks go in after the window's link hooks and before the link starts.
    InstallMachineApiHooks();
    return StartControllerLink();
}

void StopMachineLink() {
    StopControllerLink();
}

bool IsMachineLinkThreadRunning() {
    return Link().threadRunning;
}

bool IsMachineConnected() {
    return IsControllerConnected();
}

MachineStatusView ReadMachineStatus() {
    MachineStatusView v;
    v.connected = IsControllerConnected();
    v.offline = IsControllerOffline();
    LinkState& s = Link();
    {
        LinkLockGuard guard;
        v.x = s.curX;
        v.y = s.curY;
        v.z = s.curZ;
        v.a = s.curA;
        v.encoderX = s.encX;
        v.encoderY = s.encY;
        v.temperatureRaw = s.status.temperatureRaw;
        v.voltageRaw = s.status.voltageRaw;
        v.overTemperature = (s.status.outputFlags & wire::OutOverTemperature) != 0;
        v.emergencyStop = s.emergencyStop;
        v.paused = s.paused;
        v.servoX = (s.status.outputFlags & wire::OutServoX) != 0;
        v.servoY = (s.status.outputFlags & wire::OutServoY) != 0;
        v.inputs = s.status.inputs;
        v.flags = s.status.flags;
        v.executedTag = s.status.executedTag;
    }
    // The window follows the settled state: the status requests of every link cycle would
    // otherwise show the standing machine as busy for a moment, and disable its buttons with it.
    v.idle = IsLinkSettledIdle();
    v.statusReplies = s.statusReplies;
    // Bit 4: connected and no switch of the ready mask active.
    v.readyBits = GetMachineReadyState() == 16 ? 0x10 : 0;
    return v;
}

int MotionStateWord(const MachineStatusView& m) {
    return (m.idle ? 1 : 0) | (m.paused ? 2 : 0) | (m.emergencyStop ? 4 : 0) | (m.connected ? 8 : 0);
}

int ReadMachineBusyLevel() {
    return GetControllerBusyLevel();
}

double AxisStepsPerInch(int axis) {
    const double r = GetMotionSettings().resolution[axis];
    return r >= 1 ? r : 10000.0;
}

bool MoveMachineTo(int32_t x, int32_t y, int32_t z, int32_t rate) {
    // Queued through the machine API without waiting; the timer follows the move.
    return MachineCommand::Execute(MachineCommand::At(CmdFeedLine, x, y, z, GetMachinePosition().a, rate)) ==
           MachineDone;
}

void EchoMachineExecutedLines() {
    EchoExecutedLines(0);
}

void EmergencyStopMachine() {
    DoEmStop(true);
}

bool PauseMachine(bool pause) {
    SetPause(pause);
    return IsControllerConnected();
}

uint8_t JogDirectionBits(uint8_t inputs) {
    // A set input bit is an open switch: that direction may move.
    return static_cast<uint8_t>(inputs & 0x5F);
}
