#pragma once
// Small process-wide services: sorting, the view-bitmap and task-count locks, keeping the machine
// awake during a run, version numbers, a few system facts and the fixed answers that the machine
// and run code ask for. The message-pumping delay is in base/MessagePumps.h.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- run time ------------------------------------------------------------------------------------
void SortArray(void* base, size_t count, size_t elementSize, int (*compare)(const void*, const void*));

// Process-wide locks (recursive, entered and left in pairs).
void EnterViewBitmapLock();
void LeaveViewBitmapLock();
void EnterTaskCountLock();
void LeaveTaskCountLock();

// A table of count slots {index, 0, 0}; no user in the program.
struct SlotRecord {
    int32_t index;
    int64_t value;
    int32_t extra;
};
bool CreateSlotTable(int32_t count);
void FreeSlotTable();
int32_t GetSlotTableState(); // -2 after creation, -1 after release, 0 before either
int32_t GetSlotTableCount();

// ---- staying awake during a machine run ----------------------------------------------------------
// Settings of section "PowerOptions", loaded by the main window (both 1 by default).
extern std::atomic<bool> DisplayOn;
extern std::atomic<bool> ScreensaverOff;

// The desktop side (D-Bus inhibits), installed by base/ui at start-up. Without it the calls below
// only log that the system cannot be kept awake.
struct PowerHooks {
    bool (*inhibitSleep)(bool keepDisplayOn) = nullptr; // true when the system granted it
    void (*releaseSleep)() = nullptr;
    bool (*inhibitScreenSaver)() = nullptr; // true when a screen saver was there and is now held off
    void (*releaseScreenSaver)() = nullptr;
};
void SetPowerHooks(const PowerHooks& hooks);

// First call after a release asks the system to stay awake (and the display on when DisplayOn is
// set); later calls do nothing until AllowSystemSleep.
void KeepSystemAwake();
void AllowSystemSleep();
bool IsKeepingSystemAwake();
// When ScreensaverOff is set and a screen saver is active: holds it off and remembers that.
void SuspendScreenSaver();
// Lets a screen saver held off by SuspendScreenSaver run again.
void RestoreScreenSaver();
bool IsScreenSaverSuspended();

// ---- fixed answers of the machine and run code ---------------------------------------------------
bool IsToolChangeParkingEnabled();
double GetToolChangeZoneOffset();
int32_t GetToolChangeZoneOffsetSteps();
// The nozzle changer's record of the spindle (1 nozzle in it, 0 none, -1 unknown) is kept by the
// controller link, which installs the reader at start-up.
void SetNozzleInSpindleHook(int32_t (*readSpindleNozzleState)());
bool IsNozzleInSpindle();

// ---- versions and system facts -------------------------------------------------------------------
// a.b.c.d -> a*500,000,000 + b*5,000,000 + c*50,000 + d (wrapping); 0 unless exactly four parts.
uint32_t ParseVersionNumber(const char* text);
// "%i.%i.%i.%03i" of a firmware version word (major bits 14-15 plus 1, minor 11-13, revision
// 8-10, build 0-7).
std::string FormatVersionWord(uint16_t word);
// The infix between the product name and the "v" of its version.
const char* GetSpaceText();
bool IsWindows64Bit();
// Whether the process runs as the administrator (effective user root); taken once and cached.
bool IsUserAdministrator();
// Reads the host name (at most 30 characters) into the process-wide buffer; false with an empty
// buffer on failure.
bool ReadComputerName();
std::string GetComputerNameText();
// A 32-bit id with its top and lowest bits set.
uint32_t NewRandomId();

// ---- registry values ---------------------------------------------------------------------------
// Registry keys live in the main settings file: key "<root>\<path>" is the section of that name.
// Writes the text into the value of an existing key when the stored value differs, and reads it
// back; true when the stored value equals the text at the end. False for a missing key or no text.
bool WriteRegistryStringVerified(std::string_view rootKey, std::string_view keyPath,
                                 std::string_view valueName, const char* text);
