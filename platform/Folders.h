#pragma once
// Where the program and its data live on this system.
#include <string>

namespace platform {

// Folder of the running executable (from /proc/self/exe), without a trailing '/'.
std::string ProgramFolder();

// The user's home folder: $HOME, else the password database entry.
std::string HomeFolder();

// Per-user data folder: $XDG_DATA_HOME/VkPNP, default ~/.local/share/VkPNP (not created here).
// A relative $XDG_DATA_HOME is ignored, as the XDG rules ask.
std::string UserDataFolder();

// Data shipped with the program: <prefix>/share/VkPNP/data when the executable is in
// <prefix>/bin, or the source tree's data/ when it runs from a build tree. Empty when neither is
// there.
std::string ShippedDataFolder();
// Replaces the shipped data folder (tests); an empty text restores the normal lookup.
void SetShippedDataFolderForTest(const std::string& folder);

// True when the process runs with effective user id 0.
bool IsAdministrator();

// Login name of the effective user (password database), else $USER; empty when unknown.
std::string UserName();

} // namespace platform
