#pragma once
// The one place where the main window calls the controller link and the machine operations, so
// that a change of the machine interface touches only this file.
#include <cstdint>
#include <functional>
#include <string>

struct MachineStatusView {
    bool connected = false;
    bool offline = true;
    int32_t x = 0, y = 0, z = 0, a = 0;
    int32_t encoderX = 0, encoderY = 0;
    uint16_t temperatureRaw = 0, voltageRaw = 0;
    bool overTemperature = false;
    bool emergencyStop = false;
    bool paused = false;
    bool idle = true;
    bool pauseLock = false;
    bool servoX = false, servoY = false;
    uint8_t inputs = 0xFF;
    uint8_t flags = 0;
    uint8_t readyBits = 0;
    int statusReplies = 0;
    int32_t executedTag = 0;
};

// Hooks of the link into the window: messages, machine mode, the position readouts, shutdown.
void InstallMachineHooks(std::function<bool()> isMachineMode, std::function<bool()> isProgramRunning,
                         std::function<void(const std::string&)> consoleLine);
void RemoveMachineHooks();

bool StartMachineLink();
void StopMachineLink();
bool IsMachineLinkThreadRunning();
bool IsMachineConnected();
MachineStatusView ReadMachineStatus();
// The machine's motion state as the machine buttons show it; a change asks for their refresh.
int MotionStateWord(const MachineStatusView& m);
int ReadMachineBusyLevel();

// Steps per inch of an axis (0 X, 1 Y, 2 Z) from the motion set-up; 10,000 until it holds one.
double AxisStepsPerInch(int axis);

// A straight move to absolute motor positions at a rate in steps per second; true when queued.
bool MoveMachineTo(int32_t x, int32_t y, int32_t z, int32_t rate);
void EmergencyStopMachine();
// Echoes the program lines the controller has executed into the log console.
void EchoMachineExecutedLines();
bool PauseMachine(bool pause);
// Limit-switch direction bits for the jog buttons (bit 0 X-, 1 Y-, 2 X+, 3 Y+, 4 Z-, 6 Z+): a
// direction is open unless its switch is active.
uint8_t JogDirectionBits(uint8_t inputs);
