/*
 * Gathers small process-wide services together with the state behind them. Sleep and screen-saver
 * requests go through installed hooks and are remembered in flags, and a release acts only when
 * its flag is set. SetPowerHooks and SetNozzleInSpindleHook therefore have to run before the calls
 * that depend on them; until then requests are only logged and the spindle counts as empty. The
 * registry writer keeps its values in the main settings file.
 */
#include "base/ProcessEnv.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SystemInfo.h"
#include "base/TextTime.h"
#include "platform/Ini.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

std::atomic<bool> DisplayOn{true};
std::atomic<bool> ScreensaverOff{true};

namespace {

// Recursive, so a thread holding one of these may enter it again; every enter needs its own leave
// on the same thread.
std::recursive_mutex g_viewBitmapLock;
std::recursive_mutex g_taskCountLock;

std::mutex g_slotMutex;
std::vector<SlotRecord> g_slots;
int32_t g_slotState = 0;

// Power state changes come from the program-run thread; one mutex keeps each pair consistent.
std::mutex g_powerMutex;
// The hooks are called with g_powerMutex held, so a hook must not call back into a function here
// that takes it.
PowerHooks g_powerHooks;
// Both flags change under g_powerMutex but are atomic, so the query functions can read them
// without waiting for a hook to finish.
std::atomic<bool> g_awakeRequested{false};
std::atomic<bool> g_screenSaverHeld{false};

std::atomic<int32_t (*)()> g_nozzleInSpindleHook{nullptr};

std::mutex g_computerNameMutex;
std::string g_computerName;

} // namespace

void SortArray(void* base, size_t count, size_t elementSize, int (*compare)(const void*, const void*)) {
    // Arguments that leave nothing to sort never reach qsort. Elements that compare equal may end
    // up in any order.
    if (base && count > 1 && elementSize > 0 && compare)
        std::qsort(base, count, elementSize, compare);
}

void EnterViewBitmapLock() {
    g_viewBitmapLock.lock();
}
void LeaveViewBitmapLock() {
    g_viewBitmapLock.unlock();
}
void EnterTaskCountLock() {
    g_taskCountLock.lock();
}
void LeaveTaskCountLock() {
    g_taskCountLock.unlock();
}

// Fills the new table aside and moves it in when complete, so a negative count or a failed
// allocation leaves the old table and its state as they were.
bool CreateSlotTable(int32_t count) {
    const std::lock_guard lock(g_slotMutex);
    if (count < 0)
        return false;
    std::vector<SlotRecord> slots;
    try {
        slots.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
        slots[static_cast<size_t>(i)] = {i, 0, 0};
    g_slots = std::move(slots);
    g_slotState = -2;
    return true;
}

void FreeSlotTable() {
    const std::lock_guard lock(g_slotMutex);
    g_slots.clear();
    // Clearing alone keeps the capacity; this asks the vector to give the memory back as well.
    g_slots.shrink_to_fit();
    g_slotState = -1;
}

int32_t GetSlotTableState() {
    const std::lock_guard lock(g_slotMutex);
    return g_slotState;
}

int32_t GetSlotTableCount() {
    const std::lock_guard lock(g_slotMutex);
    return static_cast<int32_t>(g_slots.size());
}

void SetPowerHooks(const PowerHooks& hooks) {
    const std::lock_guard lock(g_powerMutex);
    g_powerHooks = hooks;
}

void KeepSystemAwake() {
    const std::lock_guard lock(g_powerMutex);
    if (g_awakeRequested)
        return;
    // Set before the outcome is known, so a missing or refusing service is asked and logged once,
    // not on each call. AllowSystemSleep then calls the release hook even after a refusal.
    g_awakeRequested = true;
    if (!g_powerHooks.inhibitSleep) {
        LogPrintf("KeepSystemAwake: no power service, sleep not held off\n");
        return;
    }
    if (!g_powerHooks.inhibitSleep(DisplayOn.load()))
        LogPrintf("KeepSystemAwake: the system refused the request\n");
}

void AllowSystemSleep() {
    const std::lock_guard lock(g_powerMutex);
    if (!g_awakeRequested)
        return;
    if (g_powerHooks.releaseSleep)
        g_powerHooks.releaseSleep();
    g_awakeRequested = false;
}

bool IsKeepingSystemAwake() {
    return g_awakeRequested.load();
}

void SuspendScreenSaver() {
    const std::lock_guard lock(g_powerMutex);
    if (!ScreensaverOff.load() || g_screenSaverHeld)
        return;
    if (!g_powerHooks.inhibitScreenSaver) {
        LogPrintf("SuspendScreenSaver: no screen-saver service, ignored\n");
        return;
    }
    // Only a granted hold is remembered, so after a refusal the next call asks again.
    g_screenSaverHeld = g_powerHooks.inhibitScreenSaver();
}

void RestoreScreenSaver() {
    // Released whenever it is held, even if the setting changed in between, so a hold never
    // outlives the run.
    const std::lock_guard lock(g_powerMutex);
    if (!g_screenSaverHeld)
        return;
    if (g_powerHooks.releaseScreenSaver)
        g_powerHooks.releaseScreenSaver();
    g_screenSaverHeld = false;
}

bool IsScreenSaverSuspended() {
    return g_screenSaverHeld.load();
}

bool IsToolChangeParkingEnabled() {
    return false;
}
double GetToolChangeZoneOffset() {
    return 0.0;
}
int32_t GetToolChangeZoneOffsetSteps() {
    return 0;
}

void SetNozzleInSpindleHook(int32_t (*readSpindleNozzleState)()) {
    g_nozzleInSpindleHook = readSpindleNozzleState;
}

bool IsNozzleInSpindle() {
    // The pointer is read once, so the test and the call use the same reader even if another is
    // installed in between. An unknown state of -1 counts as no nozzle.
    const auto read = g_nozzleInSpindleHook.load();
    return read && read() == 1;
}

uint32_t ParseVersionNumber(const char* text) {
    if (!text)
        return 0;
    const char* p = text;
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    uint32_t parts[4] = {0, 0, 0, 0};
    int found = 0;
    while (found < 4 && *p >= '0' && *p <= '9') {
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9')
            v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        parts[found++] = v;
        if (*p != '.' || p[1] < '0' || p[1] > '9')
            break;
        ++p;
    }
    // Numeric order matches version order while the second and third parts stay below 100, the
    // fourth stays below 50,000 and the sum fits 32 bits; a first part of 9 already wraps.
    const uint32_t value =
        found == 4 ? parts[0] * 500000000u + parts[1] * 5000000u + parts[2] * 50000u + parts[3] : 0;
    LogPrintf("ver: %s / res: %i\n", text, static_cast<int32_t>(value));
    return value;
}

std::string FormatVersionWord(uint16_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i.%i.%03i", ((word >> 14) & 3) + 1, (word >> 11) & 7,
                  (word >> 8) & 7, word & 0xFF);
    return text;
}

const char* GetSpaceText() {
    return " ";
}

bool IsWindows64Bit() {
    return true;
}

bool IsUserAdministrator() {
    // The language runs this initialiser once, even when several threads arrive together.
    static const bool administrator = [] {
        CSysInfo info;
        info.Collect();
        return info.administrator != 0;
    }();
    return administrator;
}

bool ReadComputerName() {
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // cuts it without writing a zero.
    char name[256] = {};
    const bool ok = ::gethostname(name, sizeof name - 1) == 0 && name[0] != 0;
    const std::lock_guard lock(g_computerNameMutex);
    g_computerName = ok ? std::string(name).substr(0, 30) : std::string();
    return ok;
}

std::string GetComputerNameText() {
    const std::lock_guard lock(g_computerNameMutex);
    return g_computerName;
}

// Setting the lowest and top bits means an id is never 0 and is negative when read as a signed
// number.
uint32_t NewRandomId() {
    // MakeUniqueNumber is the tick count plus the shared folder-stamp counter times 262144.
    return (MakeUniqueNumber() * 0x12345671u - GetTicks2ms() * 1411584207u) | 0x80000001u;
}

bool WriteRegistryStringVerified(std::string_view rootKey, std::string_view keyPath,
                                 std::string_view valueName, const char* text) {
    if (!text)
        return false;
    const std::string file = GetMainIniPath();
    const std::string section = std::string(rootKey) + "\\" + std::string(keyPath);
    // Section names match without regard to letter case. The sizes are compared first because
    // std::equal reads as many characters from the section as the name has.
    const auto sameName = [&](const std::string& name) {
        return name.size() == section.size() &&
               std::equal(name.begin(), name.end(), section.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    // The key is opened, never created.
    const std::vector<std::string> sections = platform::IniGetSectionNames(file);
    if (std::none_of(sections.begin(), sections.end(), sameName))
        return false;
    // A missing value reads as a marker text, which keeps it apart from a stored empty one; an
    // empty text is therefore still written when the value does not exist.
    const auto stored = [&] {
        return platform::IniHasKey(file, section, valueName)
                   ? platform::IniGetString(file, section, valueName, "")
                   : std::string("\x01missing");
    };
    if (stored() == text)
        return true;
    platform::IniWriteString(file, section, valueName, text);
    // Success is judged by reading the value back, not by the write call.
    return stored() == text;
}
