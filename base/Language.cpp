/*
 * Keeps two tables of "name=value" lines in one process-wide state behind a recursive lock and
 * answers text lookups from them. Loading takes bytes from a file or a built-in table, turns them
 * into UTF-8 and splits them into lines; a lookup scans the lines in order for its name. The two
 * tables are stored together or dropped together, and the lookups test for the pair under the lock
 * before they read it. The view captions are separate copies, filled from the tables on request.
 */
#include "base/Language.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/TextEncoding.h"
#include "base/TextTime.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

namespace {

// Longest language code that SetLanguage keeps, in bytes.
constexpr std::size_t kMaxCodeLength = 7;

// The members are read and written under the lock. It must be recursive: SetLanguage holds it
// while it calls LoadLanguageTables, which takes it again.
struct LanguageState {
    std::recursive_mutex lock;
    std::string code = "EN";
    // While set, loading is refused and TablesReadyLocked is false even if tables are still held.
    bool disabled = false;
    bool xpJapanese = false;
    // No value means not loaded. A stored table has at least one line, since LoadTableText fails
    // on an empty result.
    std::optional<std::vector<std::string>> keyTable;
    std::optional<std::vector<std::string>> textTable;
    // The captions start with the English texts, so the getters have an answer before
    // LoadViewCaptions has run.
    std::string topCameraCaption = "Top Camera";
    std::string bottomCameraCaption = "Bottom Camera";
    std::string componentsCaption = "Components:";
};

LanguageState& State() {
    static LanguageState state;
    return state;
}

// Plain ranges keep the locale out of it, and the bytes of a multi-byte UTF-8 character never
// count as letters.
bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the printf conversion at text[start] ('%'), or 0 when no well-formed conversion
// starts there.
std::size_t ConversionLength(std::string_view text, std::size_t start) {
    // For "%-5.2lf" at 0, i passes "-", "5", ".2" and "l", stops on "f" at index 6, and the result
    // is 7.
    std::size_t i = start + 1;
    // Reading past the end gives NUL, so the look-ahead below needs no bounds tests.
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto digits = [&] {
        while (at(i) >= '0' && at(i) <= '9')
            ++i;
    };
    // Argument position ("%2$s").
    std::size_t save = i;
    // Digits are an argument position only if "$" follows; otherwise i goes back to save. In
    // "%05d" the "05" is given back, then "0" is read as a flag and "5" as the width.
    digits();
    if (i > save && at(i) == '$')
        ++i;
    else
        i = save;
    // A blank is a flag too, so "50% sure" holds the conversion "% s".
    while (std::string_view("-+ #0'").find(at(i)) != std::string_view::npos && at(i) != '\0')
        ++i;
    if (at(i) == '*')
        ++i;
    else
        digits();
    if (at(i) == '.') {
        ++i;
        if (at(i) == '*')
            ++i;
        else
            digits();
    }
    // Length modifiers, including the "I64"/"I32" forms of texts written for Windows.
    if ((at(i) == 'h' && at(i + 1) == 'h') || (at(i) == 'l' && at(i + 1) == 'l'))
        i += 2;
    else if (at(i) == 'I' &&
             ((at(i + 1) == '6' && at(i + 2) == '4') || (at(i + 1) == '3' && at(i + 2) == '2')))
        i += 3;
    else if (std::string_view("hlLqjztwI").find(at(i)) != std::string_view::npos && at(i) != '\0' &&
             IsAsciiLetter(at(i + 1)))
        ++i;
    // A single modifier letter was passed over only when another letter follows it, so in "%h" the
    // "h" itself is the conversion letter. Any ASCII letter is accepted here, not just those
    // printf defines.
    if (!IsAsciiLetter(at(i)))
        return 0;
    return i + 1 - start;
}

// lines is emptied first, so a false result always leaves it empty.
bool LoadTableText(std::vector<std::string>& lines, std::string_view fileName) {
    lines.clear();
    const std::string path = GetSettingsFilePath(fileName);
    if (!path.empty() && FileExists(path)) {
        char* block = nullptr;
        int32_t length = 0;
        if (LoadFileToMemory(path, &block, &length)) {
            lines = SplitTableLines(
                DecodeLanguageText(std::string_view(block, static_cast<std::size_t>(length))));
            // The lines own copies of their text by now, so the file block can go.
            MemFreeAndNull(&block);
        }
        // A file that exists but cannot be read also ends here with false; the built-in table is
        // not tried.
        return !lines.empty();
    }
    std::string base = ExtractBaseNameFromPath(fileName);
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const std::string_view builtin = GetBuiltinLanguageTable(base);
    if (builtin.empty())
        return false;
    lines = SplitTableLines(DecodeLanguageText(builtin));
    return !lines.empty();
}

// Unknown codes fall back to English; the caller holds the lock.
std::string TextTableFileNameLocked(LanguageState& s) {
    if (s.code == "BG")
        return "LANG_BG.TXT";
    if (s.code == "JP")
        return "LANG_JP.TXT";
    // The fallback is written into the state, so GetCurrentLanguage reports "EN" from here on, not
    // the unknown code.
    s.code = "EN";
    return "LANG_EN.TXT";
}

// The caller must hold the lock and keep it while it uses the tables, because another thread's
// load would replace them.
bool TablesReadyLocked(const LanguageState& s) {
    return !s.disabled && s.keyTable && s.textTable;
}

// The limit counts UTF-16 units, so a character outside the basic plane takes two.
std::string CutToUtf16Length(std::string_view text, std::size_t maxUnits) {
    std::u16string wide = NarrowToWide(text);
    if (wide.size() > maxUnits) {
        wide.resize(maxUnits);
        // The cut may split a surrogate pair; a first half left at the end is dropped. With a
        // limit of 14 and a pair on units 14 and 15, 13 units remain.
        if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
            wide.pop_back();
    }
    return WideToNarrow(wide);
}

} // namespace

// ---- one table ---------------------------------------------------------------------------------

std::string DecodeLanguageText(std::string_view bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = WideToNarrow(DecodeUtf16(bytes.substr(2), false));
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        text = WideToNarrow(DecodeUtf16(bytes.substr(2), true));
    } else {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        // Without a NUL, find gives npos and the whole text stays. Cutting before the UTF-8 test
        // keeps bytes behind the NUL from turning the text into Latin-1.
        bytes = bytes.substr(0, bytes.find('\0'));
        // One invalid sequence sends the whole text through Latin-1, not just the bytes concerned.
        text = IsValidUtf8(bytes) ? std::string(bytes) : Latin1ToUtf8(bytes);
    }
    return text;
}

std::vector<std::string> SplitTableLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // The LF of a CR LF pair is skipped so that it adds no empty line. For "a\r\nb\n" start
        // goes 0, 3, 5 and the lines are "a" and "b". Two LFs in a row still give an empty line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

bool FindTableValue(const std::vector<std::string>& lines, std::string_view name, std::string& value) {
    for (const std::string& line : lines) {
        // The size test comes first because it keeps the index and the comparison inside the line.
        // "=" must follow the name directly: for "[S613]=Slow" it is at index 6 and the value
        // starts at 7. value is left alone when no line matches.
        if (line.size() > name.size() && line[name.size()] == '=' &&
            MemEqualNoCase(line.data(), name.data(), static_cast<int64_t>(name.size()))) {
            value.assign(line, name.size() + 1);
            return true;
        }
    }
    return false;
}

bool LoadTableFromFileOrResource(std::vector<std::string>& lines, std::string_view fileName) {
    return LoadTableText(lines, fileName);
}

bool SaveSortedTable(std::vector<std::string> lines, std::string_view fileName) {
    if (lines.empty())
        return false;
    // Bytes compare as unsigned, so non-ASCII text sorts after ASCII, and a line that begins
    // another one comes first. The stable sort keeps lines that differ only in case in their given
    // order.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto ca = static_cast<unsigned char>(a[i]);
            auto cb = static_cast<unsigned char>(b[i]);
            if (ca >= 'a' && ca <= 'z')
                ca = static_cast<unsigned char>(ca - 'a' + 'A');
            if (cb >= 'a' && cb <= 'z')
                cb = static_cast<unsigned char>(cb - 'a' + 'A');
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    });
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // A failed write shows only in the log; the result does not tell of it.
    if (!WriteFileBytes(GetProgramPath(fileName), text.data(), static_cast<int64_t>(text.size())))
        LogPrintf("SaveSortedTable: cannot write \"%.*s\"\n", static_cast<int>(fileName.size()),
                  fileName.data());
    return true;
}

// ---- format checks -----------------------------------------------------------------------------

void ReplaceBarsWithNewLines(std::string& text) {
    // "|" is ASCII and cannot be part of a longer UTF-8 character, so a bytewise replacement is
    // enough.
    std::replace(text.begin(), text.end(), '|', '\n');
}

void ReplaceBarsWithNewLines(std::u16string& text) {
    std::replace(text.begin(), text.end(), u'|', u'\n');
}

bool ExtractFormatSignature(std::string_view text, std::string& signature) {
    signature.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            i += 2;
            continue;
        }
        // "%d of %5.1f%%" gives the signature "%d%5.1f".
        std::size_t length = ConversionLength(text, i);
        if (length == 0) {
            // Not a conversion: everything up to the next letter, so a stray "%" still counts.
            std::size_t k = i + 1;
            while (k < text.size() && !IsAsciiLetter(text[k]))
                ++k;
            // The letter found is included; at the end of the text there is none to include.
            // "5%!x" contributes "%!x". The length is at least 1, so the loop always moves on.
            length = (k < text.size() ? k + 1 : k) - i;
        }
        signature.append(text.substr(i, length));
        i += length;
    }
    return !signature.empty();
}

bool FormatSignaturesMatch(std::string_view translation, std::string_view defaultText) {
    std::string a;
    std::string b;
    const bool hasA = ExtractFormatSignature(translation, a);
    const bool hasB = ExtractFormatSignature(defaultText, b);
    if (hasA != hasB)
        return false;
    // Order and argument positions count: "%2$d %1$s" does not match "%s %d", although it would
    // read the same arguments.
    return a == b;
}

// ---- the process-wide tables -------------------------------------------------------------------

bool LoadLanguageTables() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    if (s.disabled)
        return false;
    // Both tables are read into locals, so the state changes only when both results are known.
    std::vector<std::string> keys;
    std::vector<std::string> texts;
    const bool keysLoaded = LoadTableText(keys, "COMPId.LANG");
    // Read even if the key table failed, so an unknown code is still replaced by "EN".
    const bool textsLoaded = LoadTableText(texts, TextTableFileNameLocked(s));
    if (keysLoaded && textsLoaded) {
        s.keyTable = std::move(keys);
        s.textTable = std::move(texts);
    } else {
        s.keyTable.reset();
        s.textTable.reset();
    }
    // True also when the tables could not be loaded; AreLanguageTablesLoaded tells the difference.
    return true;
}

// The language code and the flags stay, so LoadLanguageTables can bring the same tables back.
bool FreeLanguageTables() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    s.keyTable.reset();
    s.textTable.reset();
    return true;
}

bool AreLanguageTablesLoaded() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return TablesReadyLocked(s);
}

bool SetLanguage(std::string_view code) {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    if (code == s.code)
        return false;
    // The comparison above uses the whole code, so one longer than the limit never equals the
    // stored one and reloads each time.
    s.code = std::string(code.substr(0, kMaxCodeLength));
    s.keyTable.reset();
    s.textTable.reset();
    // With translation disabled this loads nothing, yet the new code stays set.
    LoadLanguageTables();
    return true;
}

std::string GetCurrentLanguage() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return s.code;
}

bool IsCurrentLanguage(std::string_view code) {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return code == s.code;
}

bool IsBuiltInLanguage(std::string_view code) {
    if (code == "EN")
        return true;
    if (code != "JP")
        return false;
    // Only the presence of the file is tested, not whether a table can be read from it. "BG" gives
    // false above although it has a table name.
    const std::string folder = GetDataPath();
    return !folder.empty() && !FindFileNoCase(folder, "LANG_JP.TXT").empty();
}

std::string GetLanguageFileName() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return TextTableFileNameLocked(s);
}

bool ApplyLanguageDefault() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    // The stored flag serves as the default, so a missing key keeps the earlier value.
    s.xpJapanese = ReadSettingsInt("XP_JP", s.xpJapanese ? 1 : 0) != 0;
    if (s.xpJapanese || !IsPreVistaNT())
        return false;
    s.code = "EN";
    // Tables already loaded are not freed, but TablesReadyLocked hides them. Only
    // ResetLanguageStateForTest clears this flag.
    s.disabled = true;
    return true;
}

bool IsTranslationDisabled() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return s.disabled;
}

std::string TranslateText(std::string_view identifier, std::string_view defaultText) {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    if (!TablesReadyLocked(s))
        return std::string(defaultText);
    // An empty default is how a caller gets at the English table.
    if (s.code == "EN" && !defaultText.empty())
        return std::string(defaultText);
    std::string translation;
    if (!FindTableValue(*s.textTable, identifier, translation))
        return std::string(defaultText);
    // The check runs against the caller's default. An empty default has no conversions, so a table
    // text that has some is refused and the result is empty.
    if (!FormatSignaturesMatch(translation, defaultText))
        return std::string(defaultText);
    ReplaceBarsWithNewLines(translation);
    return translation;
}

std::u16string TranslateText(std::u16string_view identifier, std::u16string_view defaultText) {
    return NarrowToWide(TranslateText(WideToNarrow(identifier), WideToNarrow(defaultText)));
}

bool LookupComponentText(std::string_view key, std::string& text) {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    if (!TablesReadyLocked(s))
        return false;
    std::string identifier;
    // The first lookup yields a name such as "[00.003T]", which the second one uses in the text
    // table. text is untouched when either fails.
    if (!FindTableValue(*s.keyTable, key, identifier))
        return false;
    if (!FindTableValue(*s.textTable, identifier, text))
        return false;
    ReplaceBarsWithNewLines(text);
    return true;
}

void ResetLanguageStateForTest() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    s.code = "EN";
    s.disabled = false;
    s.xpJapanese = false;
    s.keyTable.reset();
    s.textTable.reset();
    // The captions go back to English as well.
    s.topCameraCaption = "Top Camera";
    s.bottomCameraCaption = "Bottom Camera";
    s.componentsCaption = "Components:";
}

// ---- captions of the main view -----------------------------------------------------------------

void LoadViewCaptions() {
    // SetLanguage does not refresh the captions, so this has to run again after a change of
    // language. Each call locks for itself; the results are then stored under one lock.
    const std::string top = CutToUtf16Length(TranslateText("[S626]", "Top Camera"), 14);
    const std::string bottom = CutToUtf16Length(TranslateText("[S627]", "Bottom Camera"), 18);
    const std::string components = CutToUtf16Length(TranslateText("[S628]", "Components:"), 14);
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    s.topCameraCaption = top;
    s.bottomCameraCaption = bottom;
    s.componentsCaption = components;
}

std::string GetTopCameraCaption() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return s.topCameraCaption;
}

std::string GetBottomCameraCaption() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return s.bottomCameraCaption;
}

std::string GetComponentsCaption() {
    LanguageState& s = State();
    std::lock_guard guard(s.lock);
    return s.componentsCaption;
}
