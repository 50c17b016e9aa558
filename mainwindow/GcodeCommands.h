#pragma once
// The main window's G-code editor commands that other parts of the program call.
#include <atomic>
#include <functional>
#include <string>

// Set while a run started by the dispenser set-up goes on.
extern std::atomic<bool> DispenserRunActive;
// Set from the run thread; the main timer refreshes the machine buttons on its next tick.
extern std::atomic<bool> MachineButtonRefreshRequested;
// Starts a run on a program text (dispenser set-up). False without a main window, while a run goes
// on or while a dispenser run is active, and when no run thread could be started.
bool RunGcodeText(const std::string& text);
// The dispenser set-up's Run button: false without a main window or with the Run button disabled.
bool TriggerRunButton();
// The far corner of the usable desk (inch).
void GetDeskFarCorner(double& x, double& y);
// Opens a saved program in the desktop's editor (by argument vector); replaceable by tests.
extern std::function<bool(const std::string& fileName)> OpenSavedGcodeProgram;
// The file name "Save As ..." writes to; by default the save dialog asks. Empty: cancelled.
extern std::function<std::string(const std::string& folder)> ChooseGcodeSaveFile;
// Window close: a run ends before its next line and is gone before the link stops.
void EndProgramRunAtClose();
