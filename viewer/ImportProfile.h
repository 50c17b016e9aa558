#pragma once
// Gerber import profiles: "*.CGIC" files of file-name endings per layer role, with the RS-274-D
// number format to assume, and the rule by which an ending list matches a file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One ending list per role slot (the browser's role codes); slots 5, 6, 7, 16, 17 and 19 are never
// stored in a file.
struct ImportProfilePatterns {
    static constexpr int kSlots = 21;
    static constexpr size_t kMaxPattern = 259;
    std::array<std::string, kSlots> slot;
    void Clear() { slot.fill({}); }
};

struct ImportNumberFormat {
    std::string fileName;
    bool loaded = false;
    bool inch = true;
    bool absolute = true;
    int32_t integerDigits = 2;
    int32_t decimalDigits = 3;
    char zero = 'L';
};

inline constexpr int32_t kProfileDrillSlot = 18;
inline constexpr int32_t kProfilePnpSlot = 20;

// The key of a stored slot, or null for a slot that is not stored.
const char* ProfileSlotKey(int32_t slot);

// Missing or unreadable files read as files whose keys are all missing; unstored slots are kept.
void ReadImportProfile(const std::string& path, ImportProfilePatterns& patterns, ImportNumberFormat& format);
// False when the file cannot be written; keys of other names in the section are kept.
bool WriteImportProfile(const std::string& path, const ImportProfilePatterns& patterns,
                        ImportNumberFormat& format);

// The next item of a ';' list from `pos` on, trimmed of spaces; empty items are skipped. False at
// the end.
bool NextExtensionPattern(std::string_view list, size_t& pos, std::string& item);
// Any item equals the path's last characters, ASCII case ignored; no wildcards.
bool PatternListMatches(std::string_view list, std::string_view path);

// Removes from every non-empty slot the beginning all of them share, so that file names of one
// board become endings ("board.GTL", "board.GBL" -> "TL", "BL").
void RemoveCommonPrefix(ImportProfilePatterns& patterns);

// The profile names of the "*.CGIC" files of a folder, in the order the folder gives them.
std::vector<std::string> ListImportProfiles(const std::string& folder);
