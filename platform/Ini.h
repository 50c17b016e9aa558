#pragma once
// INI-format files, key by key, with the semantics the settings code expects:
// - sections and keys are compared without regard to ASCII letter case; the first match wins;
// - names and values are trimmed of blanks; lines end with CR LF or LF;
// - each call reads the file as it is now (and a write rewrites it); there is no cache. Many keys
//   are read from one IniSnapshot and written with one IniWriteStrings, so a settings load or save
//   touches the file once;
// - a missing file, section or key gives the default;
// - a write keeps every other line and the order of lines, replaces the key's line in place,
//   adds a missing key after the last entry of its section and a missing section at the end;
// - a read-only file is made writable before a write; the folder must exist.
// Calls are serialised within the process and hold an flock() on the file while they run.
#include <memory>
#include <optional>
#include <span>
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

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Writes the entries in order, as many IniWriteString calls would, in one rewrite of the file.
bool IniWriteStrings(const std::string& file, std::span<const IniEntry> entries);

// The file as it was when constructed (empty when missing), for many lookups from one reading.
class IniSnapshot {
public:
    explicit IniSnapshot(const std::string& file);
    ~IniSnapshot();
    IniSnapshot(const IniSnapshot&) = delete;
    IniSnapshot& operator=(const IniSnapshot&) = delete;

    // The value of section/key, nullopt when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

private:
    struct Text;
    std::unique_ptr<Text> text_;
};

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
