#pragma once
// Process-wide services of the start-up unit that every layer may use: the shutdown signal of the
// main window, the operating-system tests, the program's version text, error texts, the system
// timer resolution setting and the motion library's diagnostic hooks.
#include <atomic>
#include <cstddef>
#include <cstdint>

// 0 from start-up; set to 1 by the main window when it begins to close, never cleared.
extern std::atomic<int32_t> MainFormClosing;

// ---- operating-system tests --------------------------------------------------------------------
// The tests keep the version numbers of the system they were written for. On Linux the record is
// the fixed answer of a current system: NT platform, version 10.0 build 22000 (so every
// "or later" test holds and the Win9x refusal never triggers).
struct OsVersionRecord {
    uint32_t platformId = 0; // 1 = Win9x, 2 = NT; 0 = not filled yet
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};
inline constexpr uint32_t PlatformWin9x = 1;
inline constexpr uint32_t PlatformNT = 2;

const OsVersionRecord& CurrentOsVersion();

uint32_t GetPlatformId();
bool IsWin9x(const OsVersionRecord& v = CurrentOsVersion());
bool IsWinNT(const OsVersionRecord& v = CurrentOsVersion());
bool IsPreWin2000NT(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin2000OrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWinXP(const OsVersionRecord& v = CurrentOsVersion());
bool IsWinServer2003(const OsVersionRecord& v = CurrentOsVersion());
bool IsXPOrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsPreVistaNT(const OsVersionRecord& v = CurrentOsVersion());
bool IsVistaOrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin7OrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin8OrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin81OrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin10OrLater(const OsVersionRecord& v = CurrentOsVersion());
bool IsWin11OrLater(const OsVersionRecord& v = CurrentOsVersion());

// ---- version text ------------------------------------------------------------------------------
// The build's version (at most 56 characters, cut at the first control character) + ".K60x64".
const char* GetProgramVersionText();

// ---- error texts -------------------------------------------------------------------------------
// Copies the system's text for an errno value (at most size - 1 characters, always terminated) and
// returns true; "Unknown error %X" and false when the system has no text for it.
bool FormatSystemError(int code, char* buffer, std::size_t size);

// ---- system timer resolution -------------------------------------------------------------------
// The resolution the program asks for, in microseconds, kept as "WinSysTimer"/"Res[ns]"; 0 leaves
// the timer alone. Linux timers need no request, so the value is only kept, clamped and saved.
extern std::atomic<uint32_t> TimerResolutionSetting;
inline constexpr uint32_t TimerResolutionDefaultUs = 1000;
inline constexpr uint32_t TimerResolutionMinUs = 500;
inline constexpr uint32_t TimerResolutionMaxUs = 10000;

// 0 stays 0; anything else is clamped to 500..10000 (compared unsigned, so -5 becomes 10000).
uint32_t ClampTimerResolution(uint32_t microseconds);

// Requests (set) or releases a resolution in 100 ns units; granted receives the resolution now in
// force. Logs "TimerRes=%ins". Always true.
bool SetTimerResolution(uint32_t resolution100ns, bool set, uint32_t* granted);
// Coarsest, finest and current resolution in 100 ns units; logs "TimerRes=%ins". Always true.
bool QueryTimerResolution(uint32_t* coarsest, uint32_t* finest, uint32_t* current);
// SetTimerResolution with the setting.
bool ApplyTimerResolution();
bool ApplyTimerResolutionEx(uint32_t* granted);
// Reads the setting from the main settings file (default the in-memory value), clamps it and, when
// not 0, requests it. Called by process start-up.
void LoadTimerResolution();
// Writes the setting back; when not 0 releases the request and returns its result, else false.
bool SaveTimerResolution();

// Sets the memory budget (base/Memory.h) from the main settings' "MemoryBudgetMB". Called by
// process start-up.
void LoadMemoryBudget();

// ---- motion library hooks (they do nothing) ----------------------------------------------------
void RcsHookPrint(const char* buffer, int size);
void RcsHookBegin();
void RcsHookEnd();
