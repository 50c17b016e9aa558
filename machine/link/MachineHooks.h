#pragma once
// What the machine API (dispatcher, moves, homing, speeds) needs from the layers above it: the
// machine panel, the console, the soft-limit zones, the pick-and-place Z references and a few
// settings of the main window. The layers above set them at start-up; an unset hook does nothing
// and answers with the neutral value, so the API runs headless (tests, tools).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct MachineHooks {
    // The machine panel's refresh flag and change counters.
    std::function<void()> markPanelRefresh;
    // Transient popup (icon 13000..13002, milliseconds, text).
    std::function<void(int icon, int ms, const std::string& text)> showPopup;
    // Text for the TTY console.
    std::function<void(const std::string& text)> ttyPrint;
    // Soft-limit zone test of a target (steps); true when the move may go there.
    std::function<bool(int32_t x, int32_t y)> softLimitAllows;
    // Ctrl held (measurement mode of the homing), display unit mm.
    std::function<bool()> isCtrlHeld;
    std::function<bool()> isDisplayMm;
    // Clears the work offset of the readouts of one axis (0 X, 1 Y, 2 Z).
    std::function<void(int axis)> clearWorkOffset;
    // Shifts the stored Z references of the jobs by a difference in steps.
    std::function<void(int32_t dz)> shiftZReferences;
    // The camera-offset move before a surface search, and its undo.
    std::function<void(bool toCamera)> cameraOffsetMove;
    // Z retract that ignores stop requests (tool changer), after a surface search.
    std::function<void()> retractZIgnoringStop;
    // The main window's machine-mode word and homed flag.
    std::function<int()> machineModeWord;
    std::function<void(bool homed)> setMachineHomed;
    // Sees every line of the machine and debug logs that the API writes (the machine panel's log,
    // tests); the lines still go to the debug log when it is on.
    std::function<void(std::string_view line)> observeLog;
};
MachineHooks& GetMachineHooks();

// Log lines of the machine API. MachineLogPrintf writes the machine log (a line with "\r\n"
// added) only while the "DumpTTY" setting is on and returns the formatted length, 0 when off;
// MachineDebugf writes a debug-log line as given.
int32_t MachineLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void MachineDebugf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "DumpTTY" setting (read by the main window's settings).
void SetMachineLogEnabled(bool on);
bool IsMachineLogEnabled();
// Text for the TTY console.
void TtyPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Marks the machine panel for refresh.
void MarkMachinePanel();
