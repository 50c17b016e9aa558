/*
 * Reads and writes import profiles as keys of one INI section, and matches file paths against
 * their ending lists. A single table ties role slots to key names and drives reading, writing and
 * lookup, while the placement slot is handled apart because its key follows the number format.
 * Matching splits a list with the item iterator and compares each item with the path's tail. Two
 * helpers shorten full file names to endings and list the profiles of a folder.
 */
#include "viewer/ImportProfile.h"

#include "base/IniFile.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kSection = "GerberImport";

struct SlotKey {
    int32_t slot;
    const char* key;
};
// In the order of the file.
constexpr SlotKey kLeadingKeys[] = {
    {0, "Top"},           {1, "Bottom"},
    {2, "Mech"},          {3, "StencilTop"},
    {4, "StencilBottom"}, {12, "SilkTop"},
    {13, "SilkBottom"},   {14, "MaskTop"},
    {15, "MaskBottom"},   {8, "InfoLayer1"},
    {9, "InfoLayer2"},    {10, "InfoLayer3"},
    {11, "InfoLayer4"},   {kProfileDrillSlot, "DRILL"},
};

// Leading white space, an optional sign, then digits up to the first other character.
int ParseLeadingInt(const std::string& text, int defaultValue) {
    if (text.empty())
        return defaultValue;
    // Text that does not begin with a number gives 0, not the default, so an "Inch" value of "yes"
    // reads as false.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool EqualNoCase(char a, char b) {
    // The casts matter because tolower is undefined for negative char values other than EOF.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

} // namespace

const char* ProfileSlotKey(int32_t slot) {
    for (const SlotKey& k : kLeadingKeys)
        if (k.slot == slot)
            return k.key;
    return slot == kProfilePnpSlot ? "PnP" : nullptr;
}

void ReadImportProfile(const std::string& path, ImportProfilePatterns& patterns, ImportNumberFormat& format) {
    const IniReader ini(path);
    for (const SlotKey& k : kLeadingKeys) {
        std::string value = ini.String(kSection, k.key, "");
        // Info patterns written by older versions under "Info%i".
        if (value.empty() && k.slot >= 8 && k.slot <= 11)
            value = ini.String(kSection, "Info" + std::to_string(k.slot - 7), "");
        // A missing key empties its slot, so no pattern of an earlier profile survives in a stored
        // slot.
        patterns.slot[k.slot] = value.substr(0, ImportProfilePatterns::kMaxPattern);
    }
    format.inch = ParseLeadingInt(ini.String(kSection, "Inch", ""), 1) != 0;
    format.absolute = ParseLeadingInt(ini.String(kSection, "Abs", ""), 1) != 0;
    format.integerDigits = ParseLeadingInt(ini.String(kSection, "Int", ""), 2);
    format.decimalDigits = ParseLeadingInt(ini.String(kSection, "Dec", ""), 3);
    const std::string zero = ini.String(kSection, "Zero", "");
    // Only the first character counts.
    format.zero = zero.empty() ? 'L' : zero[0];
    patterns.slot[kProfilePnpSlot] =
        ini.String(kSection, "PnP", "").substr(0, ImportProfilePatterns::kMaxPattern);
    // Set even when no key was found and the defaults apply.
    format.loaded = true;
}

bool WriteImportProfile(const std::string& path, const ImportProfilePatterns& patterns,
                        ImportNumberFormat& format) {
    format.loaded = true;
    IniWriter ini(path);
    for (const SlotKey& k : kLeadingKeys)
        ini.String(kSection, k.key, patterns.slot[k.slot]);
    ini.Int(kSection, "Inch", format.inch ? 1 : 0);
    ini.Int(kSection, "Abs", format.absolute ? 1 : 0);
    ini.Int(kSection, "Int", format.integerDigits);
    ini.Int(kSection, "Dec", format.decimalDigits);
    ini.String(kSection, "Zero", std::string(1, format.zero));
    ini.String(kSection, "PnP", patterns.slot[kProfilePnpSlot]);
    return ini.Commit();
}

// The caller starts with pos at 0 and passes it back unchanged. For "GTL; ;.gbl " the calls give
// "GTL", then ".gbl", then false; the blank item is passed over inside the second call.
bool NextExtensionPattern(std::string_view list, size_t& pos, std::string& item) {
    while (pos < list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view part = list.substr(pos, end - pos);
        // Past the separator, or at the very end after the last item, which ends the loop.
        pos = end < list.size() ? end + 1 : end;
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        if (!part.empty()) {
            item.assign(part);
            return true;
        }
    }
    return false;
}

bool PatternListMatches(std::string_view list, std::string_view path) {
    size_t pos = 0;
    std::string item;
    while (NextExtensionPattern(list, pos, item)) {
        // Without this test the subtraction below would wrap around for a path shorter than the
        // item.
        if (item.size() > path.size())
            continue;
        const std::string_view tail = path.substr(path.size() - item.size());
        bool same = true;
        for (size_t i = 0; i < item.size() && same; ++i)
            same = EqualNoCase(item[i], tail[i]);
        if (same)
            return true;
    }
    return false;
}

// Compares column by column, each non-empty slot with the non-empty one before it, and cuts at the
// first column that differs. "board.GTL" and "board.GBL" differ at index 7, so seven characters
// go.
void RemoveCommonPrefix(ImportProfilePatterns& patterns) {
    size_t differs = std::string::npos;
    for (size_t i = 0; i < 258 && differs == std::string::npos; ++i) {
        const std::string* previous = nullptr;
        for (const std::string& s : patterns.slot) {
            if (s.empty())
                continue;
            const char c = i < s.size() ? s[i] : '\0';
            if (previous != nullptr) {
                const char p = i < previous->size() ? (*previous)[i] : '\0';
                if (p != '\0' && p != c) {
                    differs = i;
                    break;
                }
            }
            previous = &s;
        }
    }
    // No difference means one pattern or identical ones; cutting then would erase them whole.
    if (differs == std::string::npos || differs == 0)
        return;
    for (std::string& s : patterns.slot)
        if (!s.empty())
            s.erase(0, std::min(differs, s.size()));
}

std::vector<std::string> ListImportProfiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads make an unreadable folder end the loop instead of throwing; names
    // found so far are returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        std::string ext = p.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A separate code, so that a failed type query on one entry does not end the outer loop.
        std::error_code dirEc;
        if (ext != ".CGIC" || it->is_directory(dirEc))
            continue;
        const std::string base = p.stem().string();
        if (!base.empty() && base.size() < 260)
            names.push_back(base);
    }
    return names;
}
