/*
 * Detects whether another instance runs under the same lock name and, if so, asks it to show its
 * window. CheckSingleInstance joins the steps: it settles the suffix, tries the lock through
 * CreateInstanceMutex, and then either activates the other window or shows a warning. The suffix,
 * the name and the result of the lock attempt are shared state guarded by g_lock, which is not
 * recursive and is therefore released before functions that lock it are called.
 * SetMutexSuffixFromText has to run before the first attempt, because the name is fixed from then
 * on.
 */
#include "base/SingleInstance.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/SingleInstance.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

std::mutex g_lock;
std::string g_suffix;
std::string g_name;
// Empty means that the lock has not been tried yet, which differs from a stored false.
std::optional<bool> g_otherInstance;

bool IsNameChar(unsigned char c) {
    // The range 65 to 122 covers both letter cases and also the six codes between 'Z' and 'a',
    // among them '_'.
    return std::isdigit(c) || (c >= 65 && c <= 122);
}

std::string HexTick() {
    char text[16];
    std::snprintf(text, sizeof text, "%X", platform::SystemTickMs());
    return text;
}

void ShowAnotherInstanceWarning(const std::string& name) {
    MessageBeepDefault();
    platform::ShowMessageBox("Another Instance of 'VkPNP' is already running\n(mutex: \"" + name + "\")",
                             "VkCNC Warning", platform::MsgButtons::Ok, platform::MsgIcon::Error);
}

// Takes the instance lock under the name; true when another instance holds it or it failed.
bool TakeInstance(const std::string& name) {
    return platform::AcquireInstanceLock(name) != platform::InstanceLockResult::Acquired;
}

} // namespace

// The separating blank is replaced as well: the suffix "a-1" gives "VkPNP_a_1", and an empty
// suffix gives "VkPNP".
std::string MakeInstanceMutexName(std::string_view suffix) {
    std::string name = "VkPNP";
    if (!suffix.empty()) {
        name += ' ';
        name += suffix;
    }
    for (char& c : name)
        if (!IsNameChar(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Only the first four characters count, in any letter case, so "null2" switches the check off too.
bool IsInstanceCheckOff(std::string_view suffix) {
    if (suffix.size() < 4)
        return false;
    constexpr std::string_view null = "NULL";
    for (size_t i = 0; i < null.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(suffix[i])) != null[i])
            return false;
    return true;
}

bool CreateInstanceMutex(bool report) {
    std::string name;
    bool other = false;
    {
        std::lock_guard guard(g_lock);
        // The lock is tried once; later calls return the stored answer.
        if (!g_otherInstance) {
            g_name = MakeInstanceMutexName(g_suffix);
            g_otherInstance = TakeInstance(g_name);
        }
        other = *g_otherInstance;
        name = g_name;
    }
    // The warning appears after g_lock is released, so other threads do not wait for the user to
    // close the box.
    if (report && other)
        ShowAnotherInstanceWarning(name);
    return other;
}

// Here true means that the lock was acquired, the opposite of CreateInstanceMutex. Each call tries
// again and replaces the stored name and answer.
bool CreateNamedInstanceMutex(const char* name) {
    std::lock_guard guard(g_lock);
    g_name = name != nullptr ? name : "VkCNC_Win32_Instance_Mutex";
    g_otherInstance = TakeInstance(g_name);
    return !*g_otherInstance;
}

std::string FindRunningMainWindow() {
    std::string name;
    {
        std::lock_guard guard(g_lock);
        name = g_name.empty() ? MakeInstanceMutexName(g_suffix) : g_name;
    }
    // The channel path follows from the lock name, so the other instance is found only if it uses
    // the same name.
    const std::string channel = platform::InstanceChannelPath(name);
    return platform::InstanceChannelReachable(channel) ? channel : std::string();
}

bool ActivateRunningInstance() {
    const std::string channel = FindRunningMainWindow();
    if (channel.empty())
        return false;
    // The running window restores itself, comes to the front and takes the focus on this message.
    platform::SendInstanceRequest(channel, platform::UM_RESTORE_WINDOW, 0, 0);
    platform::SleepMs(100);
    return true;
}

bool CheckSingleInstance() {
    std::string suffix;
    {
        std::lock_guard guard(g_lock);
        suffix = g_suffix;
    }
    if (suffix.empty()) {
        ReadMainIniString("Settings", "Mutex", suffix, "");
        if (suffix.size() > MutexSuffixMaxChars)
            suffix.resize(MutexSuffixMaxChars);
        // Without a stored suffix the tick count in hexadecimal (255 gives "FF") is used and
        // saved, so instances started later read the same suffix and compete for the same lock.
        if (suffix.empty()) {
            suffix = HexTick();
            WriteMainIniString("Settings", "Mutex", suffix);
        }
        {
            std::lock_guard guard(g_lock);
            g_suffix = suffix;
        }
        if (IsInstanceCheckOff(suffix))
            return false;
    }
    if (!CreateInstanceMutex(false))
        return false;
    if (ActivateRunningInstance())
        return true;
    // Reached when the lock is not ours but no window answers, which includes a failed lock
    // attempt. The result is still true.
    ShowAnotherInstanceWarning(GetInstanceMutexName());
    return true;
}

void ReleaseInstanceMutex() {
    platform::ReleaseInstanceLock();
}

bool SetMutexSuffixFromText(std::string_view text) {
    std::lock_guard guard(g_lock);
    g_suffix.clear();
    constexpr std::string_view marker = "-MUTEX:";
    // Adding on the left side avoids the unsigned wrap that a subtraction would cause with a text
    // shorter than the marker.
    for (size_t i = 0; i + marker.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < marker.size() && match; ++k)
            match = std::toupper(static_cast<unsigned char>(text[i + k])) == marker[k];
        if (!match)
            continue;
        // Copies up to 62 name characters and stops at the first other one: "-mutex:AB_1 x" gives
        // "AB_1". Only the first marker in the text is used.
        for (size_t k = i + marker.size(); k < text.size() && g_suffix.size() < 62; ++k) {
            if (!IsNameChar(static_cast<unsigned char>(text[k])))
                break;
            g_suffix += text[k];
        }
        break;
    }
    return !g_suffix.empty();
}

std::string GetMutexSuffix() {
    std::lock_guard guard(g_lock);
    return g_suffix;
}

std::string GetInstanceMutexName() {
    std::lock_guard guard(g_lock);
    return g_name.empty() ? MakeInstanceMutexName(g_suffix) : g_name;
}

void ResetSingleInstanceForTest() {
    platform::ReleaseInstanceLock();
    // Name and answer are cleared with the suffix, so the next check builds a new name and tries
    // the lock again.
    std::lock_guard guard(g_lock);
    g_suffix.clear();
    g_name.clear();
    g_otherInstance.reset();
}
