/*
 * Holds process-wide state and small services: the closing signal, version tests, the version
 * text, error texts and the timer resolution. The version tests compare a record, by default the
 * fixed one, so their answers do not depend on the running kernel. The timer part keeps two
 * values: the setting in microseconds and the remembered request in 100 ns units, ten to the
 * microsecond. Loading clamps the setting and then requests it, while saving writes it back and
 * then releases the request.
 */
#include "base/Startup.h"

#include "base/Memory.h"
#include "base/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string.h>

#ifndef VK_VERSION_TEXT
#error "VK_VERSION_TEXT (the build's version) must be defined for the base library"
#endif

std::atomic<int32_t> MainFormClosing{0};
std::atomic<uint32_t> TimerResolutionSetting{TimerResolutionDefaultUs};

// ---- operating-system tests --------------------------------------------------------------------

const OsVersionRecord& CurrentOsVersion() {
    // Fixed answer: Linux has no Windows version; the program behaves as on a current NT system.
    static const OsVersionRecord record{PlatformNT, 10, 0, 22000};
    return record;
}

uint32_t GetPlatformId() {
    return CurrentOsVersion().platformId;
}

bool IsWin9x(const OsVersionRecord& v) {
    return v.platformId == PlatformWin9x;
}
bool IsWinNT(const OsVersionRecord& v) {
    return v.platformId == PlatformNT;
}
bool IsPreWin2000NT(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major < 5;
}
bool IsWin2000OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major > 4;
}
bool IsWinXP(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major == 5 && v.minor == 1;
}
bool IsWinServer2003(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major == 5 && v.minor == 2;
}
// Version 5.0 is Windows 2000, so major 5 needs a non-zero minor; 5.1 and 5.2 pass.
bool IsXPOrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && ((v.major == 5 && v.minor != 0) || v.major > 5);
}
bool IsPreVistaNT(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major < 6;
}
bool IsVistaOrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major > 5;
}
// 6.0 is Vista and 6.1 is Windows 7. The fixed 10.0 passes through the major test, whatever its
// minor number.
bool IsWin7OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && ((v.major == 6 && v.minor != 0) || v.major > 6);
}
bool IsWin8OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && ((v.major == 6 && v.minor > 1) || v.major > 6);
}
bool IsWin81OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && ((v.major == 6 && v.minor > 2) || v.major > 6);
}
bool IsWin10OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && ((v.major == 6 && v.minor > 3) || v.major > 6);
}
// Windows 11 still reports major 10, so the build number decides: 22000 passes, 19045 does not.
bool IsWin11OrLater(const OsVersionRecord& v) {
    return IsWinNT(v) && v.major > 9 && v.build > 21995;
}

// ---- version text ------------------------------------------------------------------------------

const char* GetProgramVersionText() {
    // The initial text is replaced inside call_once before the first caller gets the pointer. The
    // buffer is static, so the pointer stays valid and must not be freed.
    static char text[64] = "1.0.0.0";
    static std::once_flag done;
    std::call_once(done, [] {
        constexpr const char* suffix = ".K60x64";
        // Room for the suffix and its terminator is set aside first: 64 - 7 - 1 leaves 56
        // characters, so a long version is cut but the suffix stays whole.
        const size_t keep = sizeof text - std::strlen(suffix) - 1;
        const char* version = VK_VERSION_TEXT;
        size_t n = 0;
        // The terminating zero is below a space and so ends the loop too. The unsigned cast keeps
        // bytes from 0x80 up from counting as negative and cutting the text early.
        while (n < keep && static_cast<unsigned char>(version[n]) >= ' ')
            ++n;
        std::memcpy(text, version, n);
        std::memcpy(text + n, suffix, std::strlen(suffix) + 1);
    });
    return text;
}

// ---- error texts -------------------------------------------------------------------------------

bool FormatSystemError(int code, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    // strerrordesc_np gives null for codes the system has no text for (strerror would invent one).
    const char* text = strerrordesc_np(code);
    if (text != nullptr) {
        std::snprintf(buffer, size, "%s", text);
        return true;
    }
    // The code is printed in hexadecimal without a prefix: 5000 gives "Unknown error 1388".
    std::snprintf(buffer, size, "Unknown error %X", static_cast<unsigned>(code));
    return false;
}

// ---- system timer resolution -------------------------------------------------------------------

namespace {
std::atomic<uint32_t> g_requested100ns{0}; // 0: nothing requested
}

uint32_t ClampTimerResolution(uint32_t microseconds) {
    // Tested before the clamp, which would otherwise turn 0, meaning leave the timer alone, into
    // 500.
    if (microseconds == 0)
        return 0;
    return std::clamp(microseconds, TimerResolutionMinUs, TimerResolutionMaxUs);
}

namespace {

uint32_t FinestResolution100ns() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return 1;
    // Rounds up to whole 100 ns units: 1 ns gives 1 and 4000000 ns gives 40000. The result is at
    // least 1, so it cannot be mistaken for the 0 that means no request.
    const long long units = (static_cast<long long>(res.tv_sec) * 1000000000LL + res.tv_nsec + 99) / 100;
    return static_cast<uint32_t>(std::max(1LL, units));
}

} // namespace

// One request is remembered for the whole process, and a new one replaces it. A release must name
// the same value; with 10000 held, releasing 5000 changes nothing.
bool SetTimerResolution(uint32_t resolution100ns, bool set, uint32_t* granted) {
    // Linux timers already run at their finest resolution; the request is only remembered.
    if (set)
        g_requested100ns = resolution100ns;
    else if (g_requested100ns == resolution100ns)
        g_requested100ns = 0;
    // After a matching release this falls back to the clock's own resolution.
    const uint32_t now = g_requested100ns != 0 ? g_requested100ns.load() : FinestResolution100ns();
    if (granted != nullptr)
        *granted = now;
    LogPrintf("TimerRes=%ins\r\n", static_cast<int>(now / 10));
    return true;
}

bool QueryTimerResolution(uint32_t* coarsest, uint32_t* finest, uint32_t* current) {
    const uint32_t fine = FinestResolution100ns();
    const uint32_t now = g_requested100ns != 0 ? g_requested100ns.load() : fine;
    // The 10000 microsecond limit is 100000 units; the maximum keeps the coarsest value from
    // falling below the finest on a coarse clock.
    if (coarsest != nullptr)
        *coarsest = std::max(fine, TimerResolutionMaxUs * 10);
    if (finest != nullptr)
        *finest = fine;
    if (current != nullptr)
        *current = now;
    LogPrintf("TimerRes=%ins\r\n", static_cast<int>(now / 10));
    return true;
}

bool ApplyTimerResolution() {
    return ApplyTimerResolutionEx(nullptr);
}

bool ApplyTimerResolutionEx(uint32_t* granted) {
    // A setting of 1000 microseconds is requested as 10000 units. A setting of 0 clears the
    // remembered request.
    return SetTimerResolution(TimerResolutionSetting * 10, true, granted);
}

void LoadTimerResolution() {
    const int stored =
        ReadMainIniInt("WinSysTimer", "Res[ns]", static_cast<int>(TimerResolutionSetting.load()));
    // Clamping before the multiplication by ten keeps the product at 100000 or less, so it cannot
    // overflow.
    TimerResolutionSetting = ClampTimerResolution(static_cast<uint32_t>(stored));
    if (TimerResolutionSetting != 0)
        SetTimerResolution(TimerResolutionSetting * 10, true, nullptr);
}

bool SaveTimerResolution() {
    // Read once, so the value written and the value released are the same even if the setting
    // changes meanwhile.
    const uint32_t setting = TimerResolutionSetting;
    WriteMainIniInt("WinSysTimer", "Res[ns]", static_cast<int>(setting));
    if (setting == 0)
        return false;
    return SetTimerResolution(setting * 10, false, nullptr);
}

void LoadMemoryBudget() {
    // The number is passed on as read; no limits are applied here.
    SetMemoryBudgetMB(ReadSettingsInt(MemoryBudgetKey, static_cast<int>(MemoryBudgetDefaultMB)));
}

// ---- motion library hooks ----------------------------------------------------------------------

void RcsHookPrint(const char*, int) {}
// Neither call keeps state, so the two need no pairing or order.
void RcsHookBegin() {}
void RcsHookEnd() {}
