#pragma once
// INI-format files, key by key, with the semantics the settings code expects:
// - sections and keys are compared without regard to ASCII letter case; the first match wins;
// - names and values are trimmed of blanks; lines end with CR LF or LF;
// - the file is read (and, for writes, rewritten) on every call; there is no cache;
// - a missing file, section or key gives the default;
// - a write keeps every other line and the order of lines, replaces the key's line in place,
//   adds a missing key after the last entry of its section and a missing section at the end;
// - a read-only file is made writable before a write; the folder must exist.
// Calls are serialised within the process and hold an flock() on the file while they run.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value of section/key, or defaultText when the file, section or key is missing.
std::string IniGetString(const std::string& file, std::string_view section, std::string_view key,
                         std::string_view defaultText);

// True when section/key exists.
bool IniHasKey(const std::string& file, std::string_view section, std::string_view key);

// Writes key=value into the section, creating the file, section or key as needed. Line breaks in
// the value are stored as codes 30 (LF) and 31 (CR), so a value cannot add lines of its own.
// False when the file cannot be read or written.
bool IniWriteString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value);

// The integer of section/key (IniParseInt), defaultValue when the key is missing.
int IniGetInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue);

// Removes the key's line; true when the file no longer holds the key.
bool IniDeleteKey(const std::string& file, std::string_view section, std::string_view key);
// Removes the section header and all its lines; true when the file no longer holds the section.
bool IniDeleteSection(const std::string& file, std::string_view section);

// Key names of a section in file order (empty when missing).
std::vector<std::string> IniGetSectionKeys(const std::string& file, std::string_view section);
// Section names in file order.
std::vector<std::string> IniGetSectionNames(const std::string& file);

// Decimal integer after optional blanks (space, tab) and one sign, stopping at the first other
// character; 0 without digits. Values beyond the int range are clamped.
int IniParseInt(std::string_view text);

} // namespace platform
