#pragma once
// Settings files and the program, data and work folders.
//
// The data folder is per user: $XDG_DATA_HOME/VkPNP (default ~/.local/share/VkPNP). It holds
// "VkPNP.INI" and the tables and profiles, copied from the shipped data at the first start
// (MigrateSettingsForUac). The work folder, where scratch and generated files go, is the data
// folder as well. Paths are joined with '/'.
//
// INI access reads and writes the file on every call; nothing is cached. Integers are written
// with "%i", doubles with "%f" (six decimals, always with a '.' whatever the locale). A read of
// a missing key formats its default the same way and parses it back, so a double default keeps
// six decimals.
#include <string>
#include <string_view>

// ---- folders and paths -------------------------------------------------------------------------

// Decides the data-folder mode and, at the first start (no "VkPNP.INI" in the data folder yet),
// copies the shipped "*.INI", "*.tbl", "*.mpf", "*.cpf" and "*.gmc" files into the data folder
// without overwriting. True when it copied. Called once at start-up before any settings are read.
bool MigrateSettingsForUac();

// The executable's folder; with a name, folder + "/" + name. Empty name: the folder itself
// (no trailing '/').
std::string GetProgramPath(std::string_view name = {});

// True when the program runs from a system location (/usr, /opt) or its folder is not writable.
// Cached.
bool IsInstalledUnderProgramFiles();
// True when the path lies below a system location (/usr/ or /opt/), ASCII case ignored.
bool IsPathUnderProgramFiles(std::string_view path);

// The data folder, or data folder + "/" + name. Empty when no data folder can be set up.
std::string GetDataPath(std::string_view name = {});

// Full path of a settings or data file in the data folder. When the exact name is missing, a
// file whose name differs only in ASCII letter case is used (users may supply such files).
// A read-only file is made writable. Logged as "\"%s\" path: \"%s\"\n".
std::string GetSettingsFilePath(std::string_view fileName);

// Full path of "VkPNP.INI"; resolved on first use and logged as "MAIN INI path: \"%s\"\n".
std::string GetMainIniPath();

// Work folder (+ "/" + name when a name is given). False when no work folder can be set up
// (tried again on the next call); out is then left unchanged.
bool GetWorkFolderPath(std::string& out, std::string_view name = {});

// GetWorkFolderPath and then CreateFolder of the result. True when both succeed.
bool MakeWorkSubfolder(std::string& out, std::string_view name);

// Creates (with parents, mode 0700) and checks the per-user data folder. True when usable;
// folder is left unchanged otherwise.
bool SetupSharedDataFolder(std::string& folder);

// True when the folder cannot be created (one level) or a probe file in it cannot be written and
// read back.
bool IsFolderNotWritable(std::string_view folder);
// True when a probe file next to the path cannot be written and read back, or a leftover probe
// (path + ".WRTST") cannot be deleted. The probe is a file of the call's own: path, a unique part,
// ".WRTST".
bool IsPathNotWritable(std::string_view path);

// Replaces every character by its file-safe form (ToFileNameChar); nothing is trimmed.
void MapToFileNameChars(std::string& text);

// Administrator means effective user id 0.
// elevation receives the elevated state; always true (the test itself cannot fail here).
bool IsElevated(bool* elevation);
// True when the process does not run as root.
bool IsRunningUnelevated();
// Elevation type: 2 (full) for root, 1 (default, no split rights) otherwise. Always true.
bool GetElevationType(int* type);

// ---- settings of any INI-format file -----------------------------------------------------------
// Sections and keys are compared without regard to ASCII letter case.

// out receives the value or the default; true when it is not empty.
bool ReadIniString(const std::string& file, std::string_view section, std::string_view key, std::string& out,
                   std::string_view defaultText = {});
// Always true (a failed write is silent, as with the profile functions).
bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view text);
int ReadIniInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue);
bool WriteIniInt(const std::string& file, std::string_view section, std::string_view key, int value);
double ReadIniDouble(const std::string& file, std::string_view section, std::string_view key,
                     double defaultValue);
bool WriteIniDouble(const std::string& file, std::string_view section, std::string_view key, double value);

// ---- the main settings file "VkPNP.INI" --------------------------------------------------------

bool ReadMainIniString(std::string_view section, std::string_view key, std::string& out,
                       std::string_view defaultText = {});
bool WriteMainIniString(std::string_view section, std::string_view key, std::string_view text);
int ReadMainIniInt(std::string_view section, std::string_view key, int defaultValue);
bool WriteMainIniInt(std::string_view section, std::string_view key, int value);
double ReadMainIniDouble(std::string_view section, std::string_view key, double defaultValue);
bool WriteMainIniDouble(std::string_view section, std::string_view key, double value);

// Values that may hold line breaks: stored with LF as code 30 and CR as code 31, at most 2046
// characters. ReadMainIniText is true when the result is not empty; WriteMainIniText returns 1.
bool ReadMainIniText(std::string_view section, std::string_view key, std::string& out,
                     std::string_view defaultText = {});
int WriteMainIniText(std::string_view section, std::string_view key, std::string_view text);

// ---- section "Settings" of the main settings file ----------------------------------------------

bool ReadSettingsString(std::string_view key, std::string& out, std::string_view defaultText = {});
bool WriteSettingsString(std::string_view key, std::string_view text);
int ReadSettingsInt(std::string_view key, int defaultValue);
bool WriteSettingsInt(std::string_view key, int value);
double ReadSettingsDouble(std::string_view key, double defaultValue);
bool WriteSettingsDouble(std::string_view key, double value);

// ---- text forms of numbers in settings files ---------------------------------------------------

// "%i" of the value.
std::string FormatIniInt(int value);
// "%f" of the value in the C locale ("0.100000").
std::string FormatIniDouble(double value);
// Decimal integer after optional blanks and sign, up to the first other character; 0 without
// digits; clamped to the int range.
int ParseIniInt(std::string_view text);
// The number at the start of the text after optional blanks, '.' as decimal point whatever the
// locale; 0.0 when there is none.
double ParseIniDouble(std::string_view text);

// ---- tests -------------------------------------------------------------------------------------

// Forgets the resolved folders and the main settings path, so tests can point HOME or
// XDG_DATA_HOME elsewhere.
void ResetSettingsPathsForTest();
