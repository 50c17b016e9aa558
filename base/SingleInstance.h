#pragma once
// Only one instance may drive the machine. An instance is named after a suffix kept in the main
// settings file ("Settings"/"Mutex"), so installations with different settings files run side by
// side; a suffix beginning with "NULL" (any letter case) switches the check off. The instance is
// held through the lock file of platform/SingleInstance.h; the running main window is reached
// through its hand-over channel.
#include <string>
#include <string_view>

inline constexpr size_t MutexSuffixMaxChars = 63;

// "VkPNP <suffix>" (or "VkPNP"), every character that is neither a digit nor in codes 65..122
// replaced by '_'.
std::string MakeInstanceMutexName(std::string_view suffix);
// True when the suffix turns the check off (first four letters N, U, L, L in any case).
bool IsInstanceCheckOff(std::string_view suffix);

// True when another instance runs (it has been told to come to the front, or the warning was
// shown); false when this is the only instance or the check is off. Called once before start-up.
bool CheckSingleInstance();
// Takes the instance once per process and returns whether another instance holds it (a failure to
// take it counts as another instance). With report set and a true result, shows the warning.
bool CreateInstanceMutex(bool report);
// The hand-over channel of the running instance's main window, or empty when none answers.
std::string FindRunningMainWindow();
// Tells the running main window to come to the front; false when none answers.
bool ActivateRunningInstance();
// Gives the instance up (both paths of the entry point end with it).
void ReleaseInstanceMutex();
// Takes the suffix from the text after "-MUTEX:" (any case), digits and codes 65..122, at most 62
// characters; true when a suffix was taken.
bool SetMutexSuffixFromText(std::string_view text);
// Takes the instance under the given name (null: "VkCNC_Win32_Instance_Mutex"); true when no
// other instance held it.
bool CreateNamedInstanceMutex(const char* name);

// The suffix and instance name in use (after CheckSingleInstance).
std::string GetMutexSuffix();
std::string GetInstanceMutexName();

// Forgets the suffix and the first result (tests).
void ResetSingleInstanceForTest();
