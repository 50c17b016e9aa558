/*
 * Turns the text of an RS-274-D aperture list into entries keyed by D-code, writes such lists
 * back, and builds the RS-274X header that defines the same apertures. Reading splits the file
 * into lines and lets ParseLine accept or reject each one. Saving reads the old file the same way,
 * merges the new entries over it and rewrites the whole file. What FormatApertureLine writes has
 * to stay readable by ParseLine, so the two change together. The header path needs only entries,
 * and its text goes in front of the unchanged layer data.
 */
#include "formats/ApertureList.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "base/TextTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

// Indexed by type, so row i must carry code i. The non-null labels of a row match its parameter
// count. FormatApertureLine writes these names into saved files, so a renamed shape also needs its
// new name in ShapeNames, or saved lists stop loading.
const std::array<ApertureTypeRow, ApertureTypeCount> ApertureTypeTable{{
    {0, "Undefined", 0, {nullptr, nullptr, nullptr}},
    {1, "Round", 1, {"Diameter: ", nullptr, nullptr}},
    {2, "Square", 2, {"Width: ", "Angle: ", nullptr}},
    {3, "Rectange", 3, {"Width: ", "Height: ", "Angle: "}},
    {4, "Donut", 2, {"Outer: ", "Inner: ", nullptr}},
    {5, "Octagon", 2, {"Width: ", "Angle: ", nullptr}},
    {6, "Oblong", 3, {"Width: ", "Height: ", "Angle: "}},
}};

const ApertureTypeRow& ApertureType(int32_t type) {
    // A type from outside the table gets row 0, so the caller can use the reference without a
    // check of its own.
    if (type < 0 || type >= ApertureTypeCount)
        return ApertureTypeTable[0];
    return ApertureTypeTable[static_cast<size_t>(type)];
}

namespace {

// Names a list file may give a shape (older tools write the upper-case ones).
struct ShapeName {
    const char* name;
    int32_t type;
};
// Searched from the top without regard to case, and the first match gives the type. "Rectange" is
// the spelling that saved lists hold, so it must stay beside "Rectangle".
constexpr ShapeName ShapeNames[] = {
    {"CIRCULAR", 1}, {"RECTANGULAR", 3}, {"SQUARE", 2},    {"OCTAGONAL", 5}, {"ROUNDRECT", 6},
    {"Donut", 4},    {"Round", 1},       {"Square", 2},    {"Rectange", 3},  {"Donut", 4},
    {"Octagon", 5},  {"Oblong", 6},      {"Rectangle", 3},
};

// The number at the start of the text; 0 when there is none.
double LeadingNumber(std::string_view text) {
    // from_chars accepts a minus sign but no plus sign, so "+0.05" would otherwise read as 0.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // from_chars also reads "inf" and "nan", and reports a number too large for a double as an
    // error; these all become 0, which ValidSize then refuses.
    return ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ValidSize(double s) {
    // Both ends are excluded. LeadingNumber gives 0 for a missing or unreadable field, so the
    // lower end also catches those.
    return s > 0 && s < 1000;
}

// The entry one line describes, or nothing.
std::optional<ApertureEntry> ParseLine(std::string_view line) {
    line = line.substr(0, 128);
    std::vector<std::string_view> tokens;
    size_t i = 0;
    // At most five fields count: D-code, shape, two sizes and an angle. Whatever follows them on
    // the line is ignored.
    while (i < line.size() && tokens.size() < 5) {
        // Blanks, tabs and other control characters separate fields. The cast keeps bytes above
        // 127 as part of a field where char is signed, as they would otherwise compare as
        // negative.
        while (i < line.size() && static_cast<unsigned char>(line[i]) < 33)
            ++i;
        const size_t start = i;
        while (i < line.size() && static_cast<unsigned char>(line[i]) >= 33)
            ++i;
        if (i > start) {
            // One field of 32 or more characters rejects the whole line, not just the field.
            if (i - start > 31)
                return std::nullopt;
            tokens.push_back(line.substr(start, i - start));
        }
    }
    if (tokens.size() < 2)
        return std::nullopt;
    const std::string_view d = tokens[0];
    // A capital D and at least two digits are required, so "D5" fails here, while "D05" passes and
    // is refused by the range check below.
    if (d.size() < 3 || d[0] != 'D' || !IsDigit(d[1]) || !IsDigit(d[2]))
        return std::nullopt;
    int32_t n = 0;
    // Stops at the first non-digit, so "D12*" reads as 12, and also once the value passes the last
    // D-code, so a long run of digits cannot overflow: "D99999" stops at 9999 and is refused.
    for (size_t k = 1; k < d.size() && IsDigit(d[k]) && n <= ApertureListLastDCode; ++k)
        n = n * 10 + (d[k] - '0');
    if (n < ApertureListFirstDCode || n > ApertureListLastDCode)
        return std::nullopt;
    int32_t type = -1;
    for (const ShapeName& s : ShapeNames)
        if (StrEqualNoCase(tokens[1], s.name)) {
            type = s.type;
            break;
        }
    if (type < 0)
        return std::nullopt;
    // Fields missing at the end of the line read as empty text, hence as size 0 and no angle.
    auto token = [&](size_t k) { return k < tokens.size() ? tokens[k] : std::string_view{}; };
    const double s1 = LeadingNumber(token(2));
    const double s2 = LeadingNumber(token(3));
    double angle = 0;
    // The angle is marked by a leading A and may take the place of the second size: "D10 Octagon
    // 0.05 A22.5" gives width 0.05 and angle 22.5.
    if (token(3).starts_with('A'))
        angle = LeadingNumber(token(3).substr(1));
    else if (token(4).starts_with('A'))
        angle = LeadingNumber(token(4).substr(1));

    ApertureEntry e{n, type, 0, 0, 0, 0};
    switch (type) {
    case ApertureTypeRound:
        if (!ValidSize(s1))
            return std::nullopt;
        e.p1 = s1;
        break;
    case ApertureTypeSquare:
        // The second size must be valid although only the first is kept, which is why
        // FormatApertureLine writes a square's width twice.
        if (!ValidSize(s1) || !ValidSize(s2))
            return std::nullopt;
        e.p1 = s1;
        e.p2 = angle;
        break;
    case ApertureTypeDonut:
        // The hole inside the ring; otherwise a donut is sized as a rectangle.
        if (!(s2 < s1))
            return std::nullopt;
        [[fallthrough]];
    case ApertureTypeRectangle:
    case ApertureTypeOblong:
        if (!ValidSize(s1) || !ValidSize(s2))
            return std::nullopt;
        e.p1 = s1;
        e.p2 = s2;
        e.p3 = angle;
        break;
    case ApertureTypeOctagon:
        if (!ValidSize(s1))
            return std::nullopt;
        e.p1 = s1;
        e.p2 = angle;
        break;
    default:
        return std::nullopt;
    }
    return e;
}

} // namespace

ApertureList ParseApertureList(std::string_view text) {
    ApertureList list;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at CR LF, LF or a lone CR.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        // A rejected line leaves the list as it was, so headings, remarks and empty lines need no
        // handling of their own.
        if (auto e = ParseLine(text.substr(pos, end - pos)))
            list[e->dCode] = *e;
        pos = end;
        // One CR and then one LF are consumed, so CR LF counts as a single line end.
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return list;
}

std::optional<ApertureList> ReadApertureFile(std::string_view path) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &block, &length))
        return std::nullopt;
    ApertureList list = ParseApertureList(std::string_view(block ? block : "", block ? size_t(length) : 0));
    // The entries hold numbers and no views into the block, so it can be freed before the list is
    // returned.
    MemFreeAndNull(&block);
    if (list.empty())
        return std::nullopt;
    return list;
}

bool FormatApertureLine(const ApertureEntry& e, std::string& out) {
    const char* name = ApertureType(e.type).name;
    switch (e.type) {
    case ApertureTypeRound:
        // The diameter fills both size columns; ParseLine takes only the first for a round
        // aperture.
        out = FormatText("D%02i\t%14s\t%4.5f\t%4.5f", e.dCode, name, e.p1, e.p1);
        return true;
    case ApertureTypeSquare:
    case ApertureTypeOctagon:
        // A square D10 of width 0.05 turned by 45 gives the fields D10, Square, 0.05000, 0.05000
        // and A45.0000. The padding in front of the name is skipped on reading.
        out = FormatText("D%02i\t%14s\t%4.5f\t%4.5f\tA%.4f", e.dCode, name, e.p1, e.p1, e.p2);
        return true;
    case ApertureTypeRectangle:
        out = FormatText("D%02i\t%14s\t%4.5f\t%4.5f\tA%.4f", e.dCode, name, e.p1, e.p2, e.p3);
        return true;
    case ApertureTypeDonut:
        out = FormatText("D%02i\t%14s\t%4.5f\t%4.5f", e.dCode, name, e.p1, e.p2);
        return true;
    case ApertureTypeOblong:
        out = FormatText("D%02i\t%14s\t%4.5f\t%4.4f\tA%.4f", e.dCode, name, e.p1, e.p2, e.p3);
        return true;
    default:
        out.clear();
        return false;
    }
}

std::string MergeApertureListText(const ApertureList& existing, std::span<const ApertureEntry> entries) {
    ApertureList kept = existing;
    // An entry that is undefined is erased here and formats to no line below, so its D-code
    // disappears from the list.
    for (const ApertureEntry& e : entries)
        kept.erase(e.dCode);
    std::string text;
    std::string line;
    for (const auto& [dCode, e] : kept)
        if (FormatApertureLine(e, line))
            text += line + "\r\n";
    for (const ApertureEntry& e : entries)
        if (FormatApertureLine(e, line))
            text += line + "\r\n";
    return text;
}

bool SaveApertureFile(std::string_view path, std::span<const ApertureEntry> entries) {
    ApertureList existing;
    if (FileExists(path))
        existing = ReadApertureFile(path).value_or(ApertureList{});
    const std::string text = MergeApertureListText(existing, entries);
    // Checked before the file is opened for writing, so an existing file is not replaced by an
    // empty one.
    if (text.empty())
        return false;
    return WriteFileBytes(path, text.data(), static_cast<int64_t>(text.size()));
}

double ApertureLengthForHeader(double value, bool inch) {
    // In inch mode 50 becomes 0.05 and 1.0 becomes 0.001, while 0.05 is taken as inches already.
    // Millimetre values pass unchanged.
    return !inch || value < 1.0 ? value : value / 1000.0;
}

bool FormatApertureDefinition(const ApertureEntry& e, bool inch, std::string& out) {
    auto conv = [inch](double v) { return ApertureLengthForHeader(v, inch); };
    // Cleared first because an empty result is what tells the caller that the entry gives no
    // aperture.
    out.clear();
    switch (e.type) {
    case ApertureTypeRound:
        if (e.p1 > 0)
            out = FormatText("%%ADD%iC,%.6f*%%", e.dCode, conv(e.p1));
        break;
    case ApertureTypeSquare:
        if (e.p1 > 0)
            out = FormatText("%%ADD%iR,%.6fX%.6f*%%", e.dCode, conv(e.p1), conv(e.p1));
        break;
    case ApertureTypeRectangle:
        if (e.p1 > 0 && e.p2 > 0)
            out = FormatText("%%ADD%iR,%.6fX%.6f*%%", e.dCode, conv(e.p1), conv(e.p2));
        break;
    case ApertureTypeDonut:
        if (e.p1 > 0 && e.p1 > e.p2)
            out = FormatText("%%ADD%iC,%.6fX%.6f*%%", e.dCode, conv(e.p1), conv(e.p2));
        break;
    // A width of 0.1 needs a vertex circle of 0.1 / cos(22.5 deg) = 0.108239. An angle of 350
    // gives 372.5, which is folded to 12.5.
    case ApertureTypeOctagon:
        // A regular polygon of 8 vertices whose flats are the given width apart; its first vertex
        // at 22.5 degrees puts the flats on the axes before the octagon's own angle.
        if (e.p1 > 0)
            out = FormatText("%%ADD%iP,%.6fX8X%.4f*%%", e.dCode, conv(e.p1) / std::cos(std::numbers::pi / 8),
                             std::fmod(22.5 + e.p2, 360.0));
        break;
    case ApertureTypeOblong:
        if (e.p1 > 0 && e.p2 > 0)
            out = FormatText("%%ADD%iO,%.6fX%.6f*%%", e.dCode, conv(e.p1), conv(e.p2));
        break;
    default:
        break;
    }
    return !out.empty();
}

std::string BuildRs274xHeader(const ApertureFormatRecord& f, std::span<const ApertureEntry> entries) {
    // The digit counts come from a file or an INI value: keep them to what a format statement holds.
    const int32_t integers = std::clamp(f.integerDigits, 0, 9);
    const int32_t decimals = std::clamp(f.decimalDigits, 0, 9);
    // An omission letter other than T or D is written as L.
    const char zero = f.zeroOmission == 'T' || f.zeroOmission == 'D' ? f.zeroOmission : 'L';
    // Two integer and four decimal digits, absolute, with L, give %FSLAX24Y24*%. X and Y share the
    // same counts.
    std::string text = FormatText("%%FS%c%cX%i%iY%i%i*%%\r\n", zero, f.absolute ? 'A' : 'I', integers,
                                  decimals, integers, decimals);
    // The unit statement precedes the definitions because their sizes are read in that unit.
    text += f.inch ? "%MOIN*%\r\n" : "%MOMM*%\r\n";
    std::string line;
    for (const ApertureEntry& e : entries)
        if (FormatApertureDefinition(e, f.inch, line))
            text += line + "\r\n";
    text += "%LPD*%\r\n";
    return text;
}

bool WriteConvertedGerber(std::string_view layerPath, std::string_view convertedPath,
                          std::string_view header) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(layerPath, &block, &length))
        return false;
    std::string text(header);
    // The layer bytes follow the header unaltered; a null block leaves the header alone as the
    // output. The layer is read completely before the converted file is written.
    if (block)
        text.append(block, static_cast<size_t>(length));
    MemFreeAndNull(&block);
    return WriteFileBytes(convertedPath, text.data(), static_cast<int64_t>(text.size()));
}
