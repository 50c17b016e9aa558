#include "pnp/ComponentListFile.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/PlainDecimal.h"
#include "base/TextEncoding.h"
#include "pnp/ComponentList.h"
#include "pnp/ListDelimited.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kAliasEntries = 22;
constexpr int32_t kMaxRecordFields = 53;
constexpr double kPi = 3.14159265358979323846;

struct AliasEntry {
    ColumnKind kind;
    std::vector<std::string_view> aliases;
};

using AliasTable = std::array<AliasEntry, kAliasEntries>;

// Entry 7 also knows "top/bottom", the side column of gEDA's PcbXY header.
const AliasTable& DelimitedAliases() {
    static const AliasTable table{{
        {ColumnKind::PartNumber, {"Part Number"}},
        {ColumnKind::Designator,
         {"Designator", "Part", "Component", "RefDes", "Ref", "Reference", "Ref Des"}},
        {ColumnKind::Footprint, {"Footprint", "Package", "Pattern"}},
        {ColumnKind::RefX,
         {"Ref X", "Ref-X(mil)", "Ref-X(mm)", "RefX(mil)", "RefX(mm)", "RefX", "Centroid Loc X", "PosX"}},
        {ColumnKind::RefY,
         {"Ref Y", "Ref-Y(mil)", "Ref-Y(mm)", "RefY(mil)", "RefY(mm)", "RefY", "Centroid Loc Y", "PosY"}},
        {ColumnKind::PadX,
         {"Pad X", "Pad-X(mil)", "Pad-X(mm)", "PadX(mil)", "PadX(mm)", "PadX", "Pin 1 Loc X"}},
        {ColumnKind::PadY,
         {"Pad Y", "Pad-Y(mil)", "Pad-Y(mm)", "PadY(mil)", "PadY(mm)", "PadY", "Pin 1 Loc Y"}},
        {ColumnKind::Layer, {"Layer", "TB", "Side", "top/bottom"}},
        {ColumnKind::Rotation, {"Rotation", "Rotate", "Rot", "Angle"}},
        {ColumnKind::Comment, {"Comment", "Value", "Val"}},
        {ColumnKind::SizeX, {"SizeX"}},
        {ColumnKind::SizeY, {"SizeY"}},
        {ColumnKind::Index, {"Index"}},
        {ColumnKind::Device, {"Device"}},
        {ColumnKind::PinCount, {"# of Pins"}},
        {ColumnKind::InsertionX, {"Insertion Loc X"}},
        {ColumnKind::InsertionY, {"Insertion Loc Y"}},
        {ColumnKind::Tolerance, {"Tolerance"}},
        {ColumnKind::Description, {"Description"}},
        {ColumnKind::Populate, {"Populate"}},
        {ColumnKind::MidX,
         {"Mid X", "Center-X(mil)", "Center-X(mm)", "X", "X (mm)", "X (mil)", "X(mm)", "X(mil)", "PosX",
          "Ref Des Loc X"}},
        {ColumnKind::MidY,
         {"Mid Y", "Center-Y(mil)", "Center-Y(mm)", "Y", "Y (mm)", "Y (mil)", "Y(mm)", "Y(mil)", "PosY",
          "Ref Des Loc Y"}},
    }};
    return table;
}

const AliasTable& FixedAliases() {
    static const AliasTable table = [] {
        AliasTable t = DelimitedAliases();
        t[1].aliases = {"Designator", "Part", "Component", "RefDes", "# Ref", "Ref Des", "Reference", "Ref"};
        for (int32_t e : {20, 21})
            std::erase_if(t[size_t(e)].aliases, [](std::string_view a) { return a == "X" || a == "Y"; });
        return t;
    }();
    return table;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
    if (pattern.empty() || pattern.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + pattern.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, pattern.size()), pattern))
            return i;
    return std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view pattern) {
    return FindNoCase(text, pattern) != std::string_view::npos;
}

// The first character that is not a blank, or 0.
char FirstNonBlank(std::string_view s) {
    for (const char c : s)
        if (c != ' ' && c != '\t')
            return c;
    return 0;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text from i to its end in the plain form [-]digits[.digits] with at most 15 digits (which a
// double holds exactly): its value. False for any other text.
[[gnu::always_inline]] inline bool ReadPlainTail(std::string_view text, size_t i, double& value) {
    const char* const s = text.data();
    const size_t n = text.size();
    const bool negative = i < n && s[i] == '-';
    i += negative ? 1 : 0;
    const size_t whole = i;
    uint64_t mantissa = 0;
    for (; i < n && IsDigit(s[i]); ++i)
        mantissa = mantissa * 10 + uint64_t(s[i] - '0');
    size_t fraction = 0, digits = i - whole;
    if (digits > 0 && i < n && s[i] == '.') {
        const size_t point = ++i;
        for (; i < n && IsDigit(s[i]); ++i)
            mantissa = mantissa * 10 + uint64_t(s[i] - '0');
        fraction = i - point;
        digits += fraction;
    }
    if (i != n || i == whole || digits > 15)
        return false;
    const double v = double(mantissa) / kPlainDecimalPow10[fraction];
    value = negative ? -v : v;
    return true;
}

// The library's reading of a number that is not plain; a value that is not finite counts as none.
bool ReadLibraryDecimal(std::string_view s, double& value) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// A decimal number at the start of the text (after blanks, an optional '+'); 0 when none. Values
// that are not finite count as none.
[[gnu::always_inline]] inline bool ParseDecimal(std::string_view s, double& value) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    value = 0;
    return ReadPlainTail(s, 0, value) || ReadLibraryDecimal(s, value);
}

// A rotation: a decimal number, its decimal mark a point or (as spreadsheets of many locales write
// it) a comma.
bool ParseAngle(std::string_view field, double& value) {
    const size_t comma = field.find(',');
    if (comma == std::string_view::npos)
        return ParseDecimal(field, value);
    char number[32];
    if (field.size() >= sizeof number || field.find_first_of(",.", comma + 1) != std::string_view::npos ||
        field.find('.') != std::string_view::npos)
        return false;
    std::memcpy(number, field.data(), field.size());
    number[comma] = '.';
    return ParseDecimal(std::string_view(number, field.size()), value);
}

// ParseListLength in all its forms; `byMode` tells that no unit word followed the number.
bool ReadAnyLength(std::string_view field, int32_t unitsMode, double& inch, bool& byMode) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    const size_t start = i;
    // One pass finds the number's extent (at most 15 digits, signs, points and commas) and, in
    // its plain form [-]digits[.digits], its value.
    const size_t limit = std::min(field.size(), start + 15);
    bool plain = true, point = false, comma = false;
    int32_t marks = 0; // points and commas
    uint64_t mantissa = 0;
    size_t digits = 0, fraction = 0;
    if (i < limit && field[i] == '-')
        ++i;
    for (; i < limit; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point && digits > 0) {
            point = true;
            ++marks;
        } else if (c == '+' || c == '-' || c == '.' || c == ',') {
            plain = false;
            comma = comma || c == ',';
            marks += c == '.' || c == ',' ? 1 : 0;
        } else {
            break;
        }
    }
    // A comma is a decimal comma; with another comma or a point beside it ("1,234.5") the number
    // could be read two ways, and is not read.
    if (i == start || (comma && marks > 1))
        return false;
    double v = 0;
    if (plain && digits > 0) {
        v = double(mantissa) / kPlainDecimalPow10[fraction];
        v = field[start] == '-' ? -v : v;
    } else if (comma) {
        char number[16];
        for (size_t k = start; k < i; ++k)
            number[k - start] = field[k] == ',' ? '.' : field[k];
        ParseDecimal(std::string_view(number, i - start), v);
    } else {
        ParseDecimal(field.substr(start, i - start), v);
    }
    const std::string_view rest = field.substr(i);
    const bool words = rest.find_first_not_of(' ') != std::string_view::npos;
    int32_t units = -1;
    if (words)
        units = ContainsNoCase(rest, "mil")  ? 1
                : ContainsNoCase(rest, "mm") ? 2
                : ContainsNoCase(rest, "in") ? 0
                                             : -1;
    byMode = units < 0;
    units = byMode ? unitsMode : units;
    inch = units == 1 ? v / 1000.0 : units == 2 ? v / 25.4 : v;
    return true;
}

// ParseListLength, inline in the readers (a list of 100,000 parts has 200,000 lengths and more):
// a field that is a plain number to its end, nearly every one, is read here; any other goes the
// whole way.
[[gnu::always_inline]] inline bool ReadLength(std::string_view field, int32_t unitsMode, double& inch,
                                              bool& byMode) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    double v = 0;
    if (field.size() - i > 15 || !ReadPlainTail(field, i, v))
        return ReadAnyLength(field, unitsMode, inch, byMode);
    inch = unitsMode == 1 ? v / 1000.0 : unitsMode == 2 ? v / 25.4 : v;
    byMode = true;
    return true;
}

// memcpy for the short texts of a record: two overlapping moves of a fixed size instead of a call.
[[gnu::always_inline]] inline void CopyBytes(char* out, const char* in, size_t n) {
    if (n > 16) {
        std::memcpy(out, in, n);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] = in[i];
    }
}

// Why a line was not taken whole.
enum class LineFault { None, TextTooLong };

class ListParser {
public:
    explicit ListParser(ComponentListReader& r) : r_(r) {}

    // The columns-read bits of the record being stored (cleared by the caller per line).
    uint32_t rowBits = 0;

    // Stores one field of a record by its kind.
    LineFault Store(ColumnKind kind, std::string_view field, ComponentRecord& rec) {
        return StoreInline(kind, field, rec);
    }

    // The same, made inside the delimited reader's loop over its 100,000 lines.
    [[gnu::always_inline]] LineFault StoreInline(ColumnKind kind, std::string_view field,
                                                 ComponentRecord& rec) {
        double v = 0;
        switch (kind) {
        case ColumnKind::Designator:
            return CopyText(field, rec.designator, sizeof rec.designator - 1, true, kColumnDesignator);
        case ColumnKind::Footprint:
            return CopyText(field, rec.footprint, sizeof rec.footprint - 1, false, kColumnFootprint);
        case ColumnKind::Comment:
            return CopyText(field, rec.comment, sizeof rec.comment - 1, false, kColumnComment);
        case ColumnKind::MidX:
            StoreX(field, rec.midX, kColumnMidX);
            break;
        case ColumnKind::MidY:
            StoreY(field, rec.midY, kColumnMidY);
            break;
        case ColumnKind::RefX:
            StoreX(field, rec.refX, kColumnRefX);
            break;
        case ColumnKind::RefY:
            StoreY(field, rec.refY, kColumnRefY);
            break;
        case ColumnKind::PadX:
            StoreX(field, rec.padX, kColumnPadX);
            break;
        case ColumnKind::PadY:
            StoreY(field, rec.padY, kColumnPadY);
            break;
        case ColumnKind::Layer: {
            const char c = Upper(FirstNonBlank(field));
            if (c == 'B' || c == 'T' || c == 'F') {
                rec.layer = c == 'B' ? 'B' : 'T';
                Mark(kColumnLayer);
            }
            break;
        }
        case ColumnKind::Rotation:
            if (ParseAngle(field, v)) {
                rec.rotation = r_.anglesInDegrees ? v : v * 180.0 / kPi;
                Mark(kColumnAngle);
            }
            break;
        case ColumnKind::SizeX:
            StoreSize(field, rec.sizeX, kColumnSizeX);
            break;
        case ColumnKind::SizeY:
            StoreSize(field, rec.sizeY, kColumnSizeY);
            break;
        case ColumnKind::PinCount:
            if (ParseDecimal(field, v)) {
                rec.pinCount = v > 0 && v < 2e9 ? int32_t(v) : 0;
                Mark(kColumnPins);
            }
            break;
        default:
            break;
        }
        return LineFault::None;
    }

    // The extents before a line is stored, and back to them when the line is left out: a part
    // not in the list must not move the list on the desk.
    void KeepExtents() { kept_ = {r_.boundsMinX, r_.boundsMaxX, r_.boundsMinY, r_.boundsMaxY}; }
    void RestoreExtents() {
        r_.boundsMinX = kept_[0];
        r_.boundsMaxX = kept_[1];
        r_.boundsMinY = kept_[2];
        r_.boundsMaxY = kept_[3];
    }

    [[gnu::always_inline]] void Extend(double x, double y, bool haveX, bool haveY) {
        if (haveX) {
            r_.boundsMinX = std::min(r_.boundsMinX, x);
            r_.boundsMaxX = std::max(r_.boundsMaxX, x);
        }
        if (haveY) {
            r_.boundsMinY = std::min(r_.boundsMinY, y);
            r_.boundsMaxY = std::max(r_.boundsMaxY, y);
        }
    }

private:
    // Texts longer than their field hold are refused, never cut: a cut designator or footprint
    // could merge two different parts.
    [[gnu::always_inline]] LineFault CopyText(std::string_view field, char* out, size_t capacity, bool upper,
                                              uint32_t bit) {
        if (field.size() > capacity)
            return LineFault::TextTooLong;
        if (upper)
            for (size_t i = 0; i < field.size(); ++i)
                out[i] = Upper(field[i]);
        else
            CopyBytes(out, field.data(), field.size());
        out[field.size()] = '\0';
        if (!field.empty())
            Mark(bit);
        return LineFault::None;
    }

    [[gnu::always_inline]] void StoreX(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ReadUnitLength(field, v))
            return;
        if (r_.mirrorX)
            v = -v;
        Extend(v, 0, true, false);
        out = v;
        Mark(bit);
    }

    [[gnu::always_inline]] void StoreY(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ReadUnitLength(field, v))
            return;
        if (r_.mirrorY)
            v = -v;
        Extend(0, v, false, true);
        out = -v;
        Mark(bit);
    }

    [[gnu::always_inline]] void StoreSize(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ReadUnitLength(field, v))
            return;
        out = v;
        Mark(bit);
    }

    // A length in inch; a number without a unit word in a file that names no units is noted.
    [[gnu::always_inline]] bool ReadUnitLength(std::string_view field, double& v) {
        bool byMode = false;
        if (!ReadLength(field, r_.unitsMode, v, byMode))
            return false;
        r_.unitsAssumed = r_.unitsAssumed || (byMode && !r_.unitsStated);
        return true;
    }

    void Mark(uint32_t bit) {
        r_.columnsRead |= bit;
        rowBits |= bit;
    }

    ComponentListReader& r_;
    std::array<double, 4> kept_{};
};

// ---- lines -------------------------------------------------------------------------------------

using Lines = std::vector<std::string_view>;

// The line breaks among 64 bytes, a bit each; `nuls` and `highs` gather whether a NUL byte or a
// byte above 0x7F was among them.
#if defined(__SSE2__)
struct ByteMarks {
    __m128i nuls = _mm_setzero_si128(), highs = _mm_setzero_si128();

    uint64_t Breaks(const char* p) {
        uint64_t breaks = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                          lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
            breaks |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(cr, lf)))) << (16 * k);
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            highs = _mm_or_si128(highs, v);
        }
        return breaks;
    }
    bool Nul() const { return _mm_movemask_epi8(nuls) != 0; }
    bool High() const { return _mm_movemask_epi8(highs) != 0; }
};
#else
struct ByteMarks {
    bool nul = false, high = false;

    uint64_t Breaks(const char* p) {
        uint64_t breaks = 0;
        for (int k = 0; k < 64; ++k) {
            breaks |= uint64_t(p[k] == '\r' || p[k] == '\n') << k;
            nul = nul || p[k] == '\0';
            high = high || uint8_t(p[k]) >= 0x80;
        }
        return breaks;
    }
    bool Nul() const { return nul; }
    bool High() const { return high; }
};
#endif

// The lines of a text and what one look at all its bytes tells.
struct TextScan {
    Lines lines;
    bool nul = false;  // a NUL byte somewhere
    bool ascii = true; // no byte above 0x7F: UTF-8 as it stands
};

// CR LF, a lone CR and a lone LF each end a line; a final break adds none. One line past the most
// a list may have is enough to refuse the file. The text is read once, 64 bytes at a time, for its
// lines and for what tells a text file and its encoding.
TextScan ScanText(std::string_view text) {
    TextScan scan;
    Lines& lines = scan.lines;
    // Room for them all at once: the pages never used are never mapped.
    lines.reserve(std::min(text.size(), size_t(kMaxListLines)) + 1);
    const char* const data = text.data();
    const size_t n = text.size();
    ByteMarks marks;
    size_t s = 0;
    for (size_t block = 0; block < n; block += 64) {
        uint64_t breaks = 0;
        if (block + 64 <= n) {
            breaks = marks.Breaks(data + block);
        } else {
            char tail[64];
            std::fill(std::begin(tail), std::end(tail), ' ');
            std::memcpy(tail, data + block, n - block);
            breaks = marks.Breaks(tail);
        }
        for (; breaks != 0; breaks &= breaks - 1) {
            const size_t e = block + size_t(std::countr_zero(breaks));
            if (e < s)
                continue; // the LF of a CR LF
            if (lines.size() <= size_t(kMaxListLines))
                lines.push_back(text.substr(s, e - s));
            s = e + (data[e] == '\r' && e + 1 < n && data[e + 1] == '\n' ? 2 : 1);
        }
    }
    if (s < n && lines.size() <= size_t(kMaxListLines))
        lines.push_back(text.substr(s));
    scan.nul = marks.Nul();
    scan.ascii = !marks.High();
    return scan;
}

// Units lines before (and, as comments, after) the header. Every line before a header is tested,
// so the line is lowered once and searched with the library's find.
bool ReadUnitsLine(std::string_view line, bool fixed, int32_t& units) {
    struct UnitWord {
        std::string_view text; // lower case
        int32_t units;
        bool fixedOnly;
    };
    static constexpr UnitWord words[] = {
        {"units used: mil", 1, false}, {"units used: mm", 2, false}, {"units: mm", 2, false},
        {"unit = mm", 2, true},        {"unit = inch", 0, true},     {"units: mil", 1, false},
        {"units: inches", 0, false},   {"x,y in mils", 1, false},    {"x,y in mm", 2, false},
    };
    if (line.find_first_of("uU,") == std::string_view::npos)
        return false;
    std::string lower(line);
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    for (const UnitWord& w : words) {
        if (w.fixedOnly && !fixed)
            continue;
        if (lower.find(w.text) != std::string::npos) {
            units = w.units;
            return true;
        }
    }
    return false;
}

bool IsCommentLine(std::string_view line) {
    return FirstNonBlank(line) == '#';
}

// A left-out line says so in its warning; a kept one is a part the job must not place unasked.
void Warn(ComponentListReader& r, int32_t lineNumber, const std::string& why, bool skipped) {
    std::string text = "line " + std::to_string(lineNumber) + ": " + why + (skipped ? " (line skipped)" : "");
    LogPrintf("Component list '%s' %s\n", r.fileName.c_str(), text.c_str());
    r.warnings.push_back(std::move(text));
}

// Per-layout column state.
struct Column {
    int32_t entry = -1;
    int32_t position = -1; // delimited: field index; fixed: start
    int32_t aliasLength = 0;
    int32_t width = 0;
    std::string name; // as the header writes it
};

// A column every placement needs; `column` indexes the header's columns, -1 when it has none.
struct RequiredColumn {
    const char* word = "";
    uint32_t bit = 0;
    int32_t column = -1; // none
};

struct Header {
    std::vector<Column> columns;
    uint32_t entries = 0;  // bit per alias entry found
    std::string duplicate; // the two names of one entry, when a line names it twice
    std::array<RequiredColumn, 4> required{};
    uint32_t requiredBits = 0;  // of the required columns the header has
    bool tooManyFields = false; // a line that would be a header but has too many fields
};

// Designator, X, Y and rotation; the positions are the mid columns, or the ref columns of a list
// without mid columns (they then serve as mid).
void FindRequiredColumns(Header& h) {
    const auto find = [&](int32_t entry) {
        for (size_t i = 0; i < h.columns.size(); ++i)
            if (h.columns[i].entry == entry)
                return int32_t(i);
        return -1;
    };
    const bool ref = find(20) < 0 && find(21) < 0 && find(3) >= 0 && find(4) >= 0;
    h.required = {{{"designator", kColumnDesignator, find(1)},
                   {"X", uint32_t(ref ? kColumnRefX : kColumnMidX), find(ref ? 3 : 20)},
                   {"Y", uint32_t(ref ? kColumnRefY : kColumnMidY), find(ref ? 4 : 21)},
                   {"rotation", kColumnAngle, find(8)}}};
    h.requiredBits = 0;
    for (const RequiredColumn& c : h.required)
        h.requiredBits |= c.column >= 0 ? c.bit : 0;
}

int32_t RequiredNamed(const Header& h) {
    return int32_t(std::count_if(h.required.begin(), h.required.end(),
                                 [](const RequiredColumn& c) { return c.column >= 0; }));
}

// "no rotation column", "no Y and rotation columns"; empty when the header names all four.
std::string MissingColumnsText(const Header& h) {
    std::vector<const char*> missing;
    for (const RequiredColumn& c : h.required)
        if (c.column < 0)
            missing.push_back(c.word);
    if (missing.empty())
        return {};
    std::string text = "no ";
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i > 0)
            text += i + 1 == missing.size() ? " and " : ", ";
        text += missing[i];
    }
    return text + (missing.size() == 1 ? " column" : " columns");
}

// What a line layout says when it read no list: why its header (or the line that came nearest
// to one) does not serve.
struct LayoutResult {
    bool headerFound = false;
    bool hadRecords = false;
    bool ok = false;
    bool headerTooLong = false; // a header line had more fields than a header may have
    int32_t candidateNamed = 0; // required columns named by the nearest line that is no header
    std::string candidate;      // what that line lacks
    std::string missing;        // what the header found lacks
    std::string leftOut;        // why the first row was left out, when none was read
};

// Keeps the line that named most of the required columns (at least two) as the nearest header.
void NoteCandidate(LayoutResult& res, const Header& h) {
    const int32_t named = RequiredNamed(h);
    if (named < 2 || named <= res.candidateNamed)
        return;
    res.candidateNamed = named;
    res.candidate =
        !h.duplicate.empty() ? "the header names one column twice: " + h.duplicate : MissingColumnsText(h);
}

// After a row's fields are stored: a row without a designator is left out (the job could not
// name it), one without X, Y or rotation is kept and listed in the reader's incomplete rows, so
// that it is not placed at the board's zero or turned wrong. `why(column)` says why a column gave
// no value. False when the row is left out.
template <typename Why>
bool CheckRequired(ComponentListReader& r, const Header& h, uint32_t rowBits, int32_t lineNumber, int32_t row,
                   Why&& why) {
    if ((rowBits & h.requiredBits) == h.requiredBits)
        return true;
    bool complete = true;
    for (const RequiredColumn& c : h.required) {
        if (c.column < 0 || (rowBits & c.bit) != 0)
            continue;
        if (c.bit == kColumnDesignator) {
            Warn(r, lineNumber, why(h.columns[size_t(c.column)]), true);
            return false;
        }
        Warn(r, lineNumber, why(h.columns[size_t(c.column)]), false);
        complete = false;
    }
    if (!complete)
        r.incompleteRows.push_back(row);
    return true;
}

std::string TooLongText(const Column& c, size_t capacity) {
    return "the " + c.name + " field is longer than " + std::to_string(capacity) + " characters";
}

size_t TextCapacity(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Designator:
        return sizeof ComponentRecord::designator - 1;
    case ColumnKind::Footprint:
        return sizeof ComponentRecord::footprint - 1;
    default:
        return sizeof ComponentRecord::comment - 1;
    }
}

// A header names enough columns: the table's rule (more than four columns, `needed` of the
// entries part number, footprint, ref X, rotation and comment), or a designator, X and Y (mid or
// ref) and a rotation, as the common five-column placement header has.
bool IsHeader(const Header& h, int32_t needed) {
    const auto has = [&](int32_t e) { return (h.entries & (1u << e)) != 0; };
    int32_t counted = 0;
    for (int32_t e : {0, 2, 3, 8, 9})
        counted += has(e) ? 1 : 0;
    if (h.columns.size() > 4 && counted >= needed)
        return true;
    const bool xy = (has(20) && has(21)) || (has(3) && has(4));
    return has(1) && xy && has(8);
}

// Room for the records of a list. 100,000 of them take 32 MB: on 2 MB pages that memory is mapped
// in a few steps rather than 8,000, each a trap that is costly on a virtual machine.
void ReserveRecords(ComponentListReader& r, size_t count) {
    r.records.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const auto from = reinterpret_cast<uintptr_t>(r.records.data());
    const uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (from + r.records.capacity() * sizeof(ComponentRecord)) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// ---- delimited ---------------------------------------------------------------------------------

// The unit words of a named column: "mm", then "mil", then "inch" after its first character.
// True when it has one.
bool HeaderUnits(std::string_view name, int32_t& units) {
    const auto after = [&](std::string_view w) { return FindNoCase(name, w, 1) != std::string_view::npos; };
    const bool inch = after("inch"), mil = after("mil"), mm = after("mm");
    units = inch ? 0 : mil ? 1 : mm ? 2 : units;
    return inch || mil || mm;
}

// Columns whose values are lengths: only their names say what unit a list uses ("Comment"
// holds "mm" by chance).
bool IsLengthKind(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::MidX:
    case ColumnKind::MidY:
    case ColumnKind::RefX:
    case ColumnKind::RefY:
    case ColumnKind::PadX:
    case ColumnKind::PadY:
    case ColumnKind::SizeX:
    case ColumnKind::SizeY:
    case ColumnKind::InsertionX:
    case ColumnKind::InsertionY:
        return true;
    default:
        return false;
    }
}

// A name that ends in a unit in brackets, "Mid X(mm)", "Mid X [mil]" or "Rotation (deg)": the
// name before the bracket, and the length unit (0 inch, 1 mil, 2 mm; an angle's unit leaves
// `units` as it was). Empty when the name has no such end.
std::string_view NameBeforeUnit(std::string_view name, int32_t& units) {
    if (name.size() < 3 || (name.back() != ')' && name.back() != ']'))
        return {};
    const size_t open = name.find_last_of(name.back() == ')' ? '(' : '[');
    if (open == std::string_view::npos || open == 0)
        return {};
    const std::string_view word = TrimSpaces(name.substr(open + 1, name.size() - open - 2));
    static constexpr std::pair<std::string_view, int32_t> words[] = {
        {"mm", 2},     {"mil", 1},  {"mils", 1},    {"in", 0},       {"inch", 0},
        {"inches", 0}, {"deg", -1}, {"degree", -1}, {"degrees", -1}, {"\xC2\xB0", -1}};
    for (const auto& [w, u] : words) {
        if (EqualNoCase(word, w)) {
            units = u < 0 ? units : u;
            return TrimSpaces(name.substr(0, open));
        }
    }
    return {};
}

// The alias entry a column name names, or -1.
int32_t FindAliasEntry(const AliasTable& table, std::string_view name) {
    for (int32_t e = 0; e < kAliasEntries; ++e) {
        const auto& aliases = table[size_t(e)].aliases;
        if (std::any_of(aliases.begin(), aliases.end(),
                        [&](std::string_view a) { return EqualNoCase(name, a); }))
            return e;
    }
    return -1;
}

// The units a length column's name states, from its bracketed unit or else its unit words; true
// when it states one. Other columns state none ("Comment" holds "mm" by chance).
bool ColumnUnits(ColumnKind kind, std::string_view name, int32_t bracketUnits, int32_t& units) {
    if (!IsLengthKind(kind))
        return false;
    if (bracketUnits < 0)
        return HeaderUnits(name, units);
    units = bracketUnits;
    return true;
}

// A header field's name; a header written as a comment has its '#' before the first.
std::string_view HeaderName(const Fields& fields, size_t f, bool comment) {
    const std::string_view name = TrimSpaces(fields[f]);
    return f == 0 && comment ? TrimSpaces(name.substr(std::min(name.find_first_not_of('#'), name.size())))
                             : name;
}

// `units` and `stated` change only when the line is a header.
bool ParseDelimitedHeader(const Fields& fields, bool comment, Header& h, int32_t& units, bool& stated) {
    h = {};
    const AliasTable& table = DelimitedAliases();
    int32_t newUnits = units;
    bool named = false;
    const size_t count = std::min(fields.size(), size_t(kMaxHeaderFields));
    for (size_t f = 0; f < count; ++f) {
        const std::string_view name = HeaderName(fields, f, comment);
        if (name.size() > kMaxListFieldLength)
            continue;
        int32_t bracketUnits = -1;
        int32_t e = FindAliasEntry(table, name);
        if (e < 0) {
            const std::string_view base = NameBeforeUnit(name, bracketUnits);
            e = base.empty() ? -1 : FindAliasEntry(table, base);
        }
        if (e < 0)
            continue;
        if (h.entries & (1u << e)) {
            for (const Column& c : h.columns)
                if (c.entry == e)
                    h.duplicate = "\"" + c.name + "\" and \"" + std::string(name) + "\"";
            FindRequiredColumns(h);
            return false;
        }
        h.entries |= 1u << e;
        h.columns.push_back({e, int32_t(f), 0, 0, std::string(name)});
        named = ColumnUnits(table[size_t(e)].kind, name, bracketUnits, newUnits) || named;
    }
    FindRequiredColumns(h);
    // A line of more fields than a header has names no column (none of it counts towards the
    // nearest header a refusal names); a refusal says so when its first fields make a header.
    if (fields.size() > size_t(kMaxHeaderFields)) {
        const bool tooLong = IsHeader(h, 2);
        h = {};
        h.tooManyFields = tooLong;
        FindRequiredColumns(h);
        return false;
    }
    if (!IsHeader(h, 2))
        return false;
    units = newUnits;
    stated = stated || named;
    return true;
}

ComponentRecord EmptyRecord() {
    ComponentRecord r{};
    return r;
}

void LogRecord(const ComponentListReader& r, const ComponentRecord& c) {
    if (!LogEnabled.load(std::memory_order_relaxed))
        return;
    LogPrintf("DESIGNATOR=%s FOOTPRINT=%s MidX=%.3f MidY=%.3f RefX=%.3f RefY=%.3f PadX=%.3f PadY=%.3f %s"
              "ANGLE=%.3fdeg COMMENT=%s PINs=%i\n",
              c.designator, c.footprint, c.midX, c.midY, c.refX, c.refY, c.padX, c.padY,
              c.layer == 'B' ? "BOTTOM " : "TOP ", c.rotation, c.comment, c.pinCount);
    (void)r;
}

// Each layout reads with the units asked for until the file names its own.
void ResetForLayout(ComponentListReader& r) {
    r.unitsMode = r.DefaultUnits();
    r.unitsStated = false;
    r.unitsAssumed = false;
    r.columnsRead = 0;
    r.headerFound = false;
    r.boundsMinX = r.boundsMinY = 1e19;
    r.boundsMaxX = r.boundsMaxY = -1e19;
    r.ClearRecords();
    r.incompleteRows.clear();
    std::fill(std::begin(r.columnMap), std::end(r.columnMap), -1);
}

// Where a list has positions but no mid columns, the positions serve as mid: otherwise every part
// would sit on the board's origin.
void MidFromPositions(ComponentListReader& r) {
    const uint32_t mid = kColumnMidX | kColumnMidY, ref = kColumnRefX | kColumnRefY;
    if ((r.columnsRead & mid) != 0 || (r.columnsRead & ref) != ref)
        return;
    for (ComponentRecord& c : r.records) {
        c.midX = c.refX;
        c.midY = c.refY;
    }
    r.columnsRead |= mid;
}

// A header without a designator, X, Y or rotation column gives no list: its parts could not be
// named, would sit on the board's zero or be turned wrong.
LayoutResult FinishLineLayout(ComponentListReader& r, bool headerFound, const Header& h, LayoutResult res) {
    res.headerFound = headerFound;
    res.hadRecords = !r.records.empty();
    if (headerFound)
        res.missing = MissingColumnsText(h);
    if (r.records.empty() && !r.warnings.empty())
        res.leftOut = r.warnings.front().substr(0, r.warnings.front().rfind(" (line skipped)"));
    if (r.records.empty() || !res.missing.empty()) {
        r.ClearRecords();
        return res;
    }
    r.columnsRead |= kColumnLayer;
    MidFromPositions(r);
    res.ok = r.IsValid();
    if (!res.ok)
        r.ClearRecords();
    return res;
}

// The records of a list made in place, added 64 empty ones at a time with one copy: making each
// one alone took a string instruction per record, slow to start for 328 bytes.
class MadeRecords {
public:
    explicit MadeRecords(std::vector<ComponentRecord>& records) : records_(records), count_(records.size()) {}

    // The next record, all zero.
    ComponentRecord& Next() {
        static constexpr size_t kBatch = 64;
        static const ComponentRecord kEmpty[kBatch] = {};
        if (count_ == records_.size()) {
            const size_t n = std::clamp<size_t>(records_.capacity() - count_, 1, kBatch);
            records_.insert(records_.end(), kEmpty, kEmpty + n);
        }
        return records_[count_];
    }
    size_t Count() const { return count_; }
    // Keeps the record Next gave, or zeroes it again for the next line.
    void Keep() { ++count_; }
    void Drop() { records_[count_] = ComponentRecord{}; }
    // Leaves the list with the records kept.
    void Finish() { records_.resize(count_); }

private:
    std::vector<ComponentRecord>& records_;
    size_t count_;
};

// What a record line does with each of its fields up to the last one it stores: the fields after
// that are not split at all.
struct FieldPlan {
    bool stored = false;
    ColumnKind kind = ColumnKind::Designator;
};

std::vector<FieldPlan> PlanFields(const Header& h, const AliasTable& table) {
    std::vector<FieldPlan> plan;
    for (const Column& c : h.columns) {
        const ColumnKind kind = table[size_t(c.entry)].kind;
        const bool read = kind <= ColumnKind::SizeY || kind == ColumnKind::PinCount;
        if (!read || c.position >= kMaxRecordFields)
            continue;
        if (plan.size() <= size_t(c.position))
            plan.resize(size_t(c.position) + 1);
        plan[size_t(c.position)] = {true, kind};
    }
    return plan;
}

// What a delimited header decides for the rows under it: their separator, its fields and the
// names they hold.
struct HeaderShape {
    char separator = ',';
    size_t fields = 0;
    std::vector<std::string> names;
};

// Tries a line as a header split at each separator it holds, and takes the one that names most
// columns; the others go towards the nearest header a refusal names.
bool FindDelimitedHeader(std::string_view line, bool comment, ComponentListReader& r, LayoutResult& res,
                         Header& h, HeaderShape& shape) {
    Fields fields;
    std::string unquoted;
    bool found = false;
    int32_t units = r.unitsMode;
    bool stated = r.unitsStated;
    const uint32_t held = SeparatorsIn(line);
    for (size_t k = 0; k < kListSeparators.size(); ++k) {
        if ((held & (1u << k)) == 0)
            continue;
        const char separator = kListSeparators[k];
        SplitDelimited(line, separator, fields, unquoted);
        Header tried;
        int32_t triedUnits = r.unitsMode;
        bool triedStated = r.unitsStated;
        if (!ParseDelimitedHeader(fields, comment, tried, triedUnits, triedStated)) {
            res.headerTooLong = res.headerTooLong || tried.tooManyFields;
            NoteCandidate(res, tried);
            continue;
        }
        if (found && tried.columns.size() <= h.columns.size())
            continue;
        found = true;
        h = std::move(tried);
        units = triedUnits;
        stated = triedStated;
        shape = {separator, fields.size(), {}};
        for (size_t f = 0; f < fields.size(); ++f)
            shape.names.emplace_back(HeaderName(fields, f, comment));
    }
    r.unitsMode = units;
    r.unitsStated = stated;
    return found;
}

LayoutResult ReadDelimited(ComponentListReader& r, const Lines& lines) {
    ResetForLayout(r);
    LayoutResult res;
    ListParser p(r);
    Header h;
    Fields fields;
    std::string unquoted;
    bool header = false;
    HeaderShape shape;
    const AliasTable& table = DelimitedAliases();
    std::vector<FieldPlan> plan;
    size_t split = 0; // fields a record line needs split
    MadeRecords made(r.records);
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (line.empty())
            continue;
        const bool comment = IsCommentLine(line);
        const int32_t lineNumber = int32_t(li + 1);
        if (!header) {
            r.unitsStated = ReadUnitsLine(line, false, r.unitsMode) || r.unitsStated;
            if (FindDelimitedHeader(line, comment, r, res, h, shape)) {
                header = true;
                r.headerFound = true;
                for (const Column& c : h.columns)
                    r.columnMap[c.position] = c.entry;
                ReserveRecords(r, lines.size() - li);
                plan = PlanFields(h, table);
                split = std::max(plan.size(), size_t(1));
            }
            continue;
        }
        if (comment) {
            r.unitsStated = ReadUnitsLine(line, false, r.unitsMode) || r.unitsStated;
            continue;
        }
        // Made in place: a list of 100,000 records is not copied record by record. The fields are
        // stored as the cursor finds them; a line short of a required value is split again below
        // to say why.
        ComponentRecord& rec = made.Next();
        const auto row = int32_t(made.Count());
        p.rowBits = 0;
        p.KeepExtents();
        LineFault fault = LineFault::None;
        FieldCursor cursor(line, shape.separator, unquoted);
        std::string_view field;
        size_t position = 0;
        for (; position < plan.size() && cursor.Next(field); ++position) {
            const FieldPlan& f = plan[position];
            if (f.stored && (fault = p.StoreInline(f.kind, field, rec)) != LineFault::None)
                break;
        }
        // A row of more fields than its header has a separator inside a value: what follows that
        // value stands under the wrong columns.
        size_t count = position + (fault != LineFault::None ? 1 : 0);
        bool beyond = false;
        for (; cursor.Next(field); ++count)
            beyond = beyond || (count >= shape.fields && FirstNonBlank(field) != 0);
        if (beyond) {
            Warn(r, lineNumber,
                 "the row has " + std::to_string(count) + " fields where the header has " +
                     std::to_string(shape.fields),
                 true);
            p.RestoreExtents();
            made.Drop();
            continue;
        }
        if (fault != LineFault::None) {
            const auto column = std::find_if(h.columns.begin(), h.columns.end(),
                                             [&](const Column& c) { return size_t(c.position) == position; });
            Warn(r, lineNumber, TooLongText(*column, TextCapacity(table[size_t(column->entry)].kind)), true);
            p.RestoreExtents();
            made.Drop();
            continue;
        }
        if ((p.rowBits & h.requiredBits) != h.requiredBits) {
            const std::string_view rest = SplitDelimited(line, shape.separator, fields, unquoted, split);
            if (AllBlank(fields, rest, shape.separator)) {
                p.RestoreExtents();
                made.Drop();
                continue;
            }
            const size_t used = fields.size();
            const auto why = [&](const Column& c) {
                if (size_t(c.position) >= used)
                    return "the row ends before the " + c.name + " column";
                if (TrimSpaces(fields[size_t(c.position)]).empty())
                    return "the " + c.name + " field is empty";
                return "the " + c.name + " field is not a number";
            };
            if (!CheckRequired(r, h, p.rowBits, lineNumber, row, why)) {
                p.RestoreExtents();
                made.Drop();
                continue;
            }
        } else if (count < plan.size()) {
            // A row that ends before a column read may have lost a value before its end (a side
            // would be taken as top): its part is not placed unasked.
            Warn(r, lineNumber, "the row ends before the " + shape.names[count] + " column", false);
            r.incompleteRows.push_back(row);
        }
        if (rec.layer == 0)
            rec.layer = 'T';
        rec.row = row;
        LogRecord(r, rec);
        made.Keep();
    }
    made.Finish();
    return FinishLineLayout(r, header, h, res);
}

// ---- fixed columns -----------------------------------------------------------------------------

// The length of a bracketed unit that follows a header word at `end` (after at most one blank),
// "(mil)" in "Center-X (mil)"; 0 when none follows.
size_t BracketAfter(std::string_view line, size_t end) {
    size_t i = end < line.size() && line[end] == ' ' ? end + 1 : end;
    if (i >= line.size() || (line[i] != '(' && line[i] != '['))
        return 0;
    const size_t close = line.find(line[i] == '(' ? ')' : ']', i);
    return close == std::string_view::npos || close - i > 12 ? 0 : close + 1 - end;
}

// `units` and `stated` change only when the line is a header; a header word's unit, in its
// name or in brackets after it, states the list's units as in a delimited header.
bool ParseFixedHeader(std::string_view text, Header& h, int32_t& units, bool& stated) {
    h = {};
    std::string line(text);
    const AliasTable& table = FixedAliases();
    int32_t newUnits = units;
    bool named = false;
    for (int32_t e = 0; e < kAliasEntries; ++e) {
        for (std::string_view alias : table[size_t(e)].aliases) {
            const size_t at = FindNoCase(line, alias);
            if (at == std::string::npos)
                continue;
            const size_t word = alias.size() + BracketAfter(line, at + alias.size());
            size_t end = at + word;
            while (end < line.size() && line[end] == ' ')
                ++end;
            std::fill(line.begin() + ptrdiff_t(at), line.begin() + ptrdiff_t(end), '?');
            h.entries |= 1u << e;
            const std::string_view name = text.substr(at, word);
            h.columns.push_back({e, int32_t(at), int32_t(word), int32_t(end - at), std::string(name)});
            int32_t bracketUnits = -1;
            NameBeforeUnit(name, bracketUnits);
            named = ColumnUnits(table[size_t(e)].kind, name, bracketUnits, newUnits) || named;
            break;
        }
    }
    std::sort(h.columns.begin(), h.columns.end(),
              [](const Column& a, const Column& b) { return a.position < b.position; });
    FindRequiredColumns(h);
    if (!IsHeader(h, 3))
        return false;
    units = newUnits;
    stated = stated || named;
    return true;
}

struct Token {
    size_t start, end;
};

// The values of one report line by column. Numbers stand right-aligned under left-placed header
// words, so cutting at the header positions splits them: a value is the whole blank-separated
// token. A line with one token per column takes them in order; otherwise each token goes to the
// column whose header word it overlaps, or else to the column it starts in, and the tokens of one
// column make its value together.
std::vector<std::string_view> FixedValues(std::string_view line, const Header& h) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        const size_t s = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        tokens.push_back({s, i});
    }
    const size_t nc = h.columns.size();
    std::vector<std::string_view> values(nc);
    if (tokens.size() == nc) {
        for (size_t c = 0; c < nc; ++c)
            values[c] = line.substr(tokens[c].start, tokens[c].end - tokens[c].start);
        return values;
    }
    std::vector<std::pair<size_t, size_t>> span(nc, {std::string_view::npos, 0});
    for (const Token& t : tokens) {
        size_t column = nc;
        for (size_t c = 0; c < nc && column == nc; ++c) {
            const auto ws = size_t(h.columns[c].position), we = ws + size_t(h.columns[c].aliasLength);
            if (t.start < we && t.end > ws)
                column = c;
        }
        if (column == nc) {
            column = 0;
            for (size_t c = 0; c < nc; ++c)
                if (size_t(h.columns[c].position) <= t.start)
                    column = c;
        }
        span[column].first = std::min(span[column].first, t.start);
        span[column].second = std::max(span[column].second, t.end);
    }
    for (size_t c = 0; c < nc; ++c)
        if (span[c].first != std::string_view::npos)
            values[c] = line.substr(span[c].first, span[c].second - span[c].first);
    return values;
}

LayoutResult ReadFixed(ComponentListReader& r, const Lines& lines) {
    ResetForLayout(r);
    LayoutResult res;
    ListParser p(r);
    Header h;
    bool header = false;
    const AliasTable& table = FixedAliases();
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (line.empty())
            continue;
        const int32_t lineNumber = int32_t(li + 1);
        if (!header) {
            r.unitsStated = ReadUnitsLine(line, true, r.unitsMode) || r.unitsStated;
            if (ParseFixedHeader(line, h, r.unitsMode, r.unitsStated)) {
                header = true;
                r.headerFound = true;
                for (size_t c = 0; c < h.columns.size() && c < size_t(kMaxHeaderFields); ++c)
                    r.columnMap[c] = h.columns[c].entry;
                ReserveRecords(r, lines.size() - li);
            } else {
                NoteCandidate(res, h);
            }
            continue;
        }
        if (IsCommentLine(line)) {
            r.unitsStated = ReadUnitsLine(line, true, r.unitsMode) || r.unitsStated;
            continue;
        }
        const std::vector<std::string_view> values = FixedValues(line, h);
        if (std::all_of(values.begin(), values.end(), [](std::string_view v) { return v.empty(); }))
            continue;
        ComponentRecord rec = EmptyRecord();
        p.rowBits = 0;
        p.KeepExtents();
        LineFault fault = LineFault::None;
        size_t c = 0;
        for (; c < values.size() && fault == LineFault::None; ++c) {
            fault = p.Store(table[size_t(h.columns[c].entry)].kind, values[c], rec);
        }
        if (fault != LineFault::None) {
            const Column& column = h.columns[c - 1];
            Warn(r, lineNumber, TooLongText(column, TextCapacity(table[size_t(column.entry)].kind)), true);
            p.RestoreExtents();
            continue;
        }
        const auto why = [&](const Column& column) {
            const size_t at = size_t(&column - h.columns.data());
            return values[at].empty() ? "the row has no value in the " + column.name + " column"
                                      : "the " + column.name + " field is not a number";
        };
        if (!CheckRequired(r, h, p.rowBits, lineNumber, int32_t(r.records.size()), why)) {
            p.RestoreExtents();
            continue;
        }
        if (rec.layer == 0)
            rec.layer = 'T';
        r.AddRecord(rec);
        LogRecord(r, rec);
    }
    return FinishLineLayout(r, header, h, res);
}

// ---- sectioned ---------------------------------------------------------------------------------

struct Definition {
    std::string designator, footprint, comment;
    double sizeX = 0, sizeY = 0;
    int32_t index = -1;
};

bool DetectSectionUnits(const Lines& lines, ComponentListReader& r) {
    struct Mode {
        std::string_view word;
        int32_t units;
        bool degrees;
    };
    static constexpr Mode modes[] = {{"UNITS SI", 2, false},
                                     {"UNITS CUST0", 0, true},
                                     {"UNITS CUST2", 0, false},
                                     {"UNITS CUST1", 2, true}};
    for (const std::string_view line : lines) {
        if (line.size() < 2 || line[0] != 'P' || line[1] != ' ')
            continue;
        for (const Mode& m : modes) {
            if (ContainsNoCase(line, m.word)) {
                r.unitsMode = m.units;
                r.unitsStated = true;
                r.anglesInDegrees = m.degrees;
                return true;
            }
        }
    }
    return false;
}

// Tokens separated by single spaces outside double quotes; quotes stay in the token.
std::vector<std::string_view> SectionTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= line.size() && tokens.size() < size_t(kMaxRecordFields); ++i) {
        if (i < line.size() && line[i] == '"')
            quoted = !quoted;
        if (i == line.size() || (line[i] == ' ' && !quoted)) {
            tokens.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

// The text after `start` up to the next line that begins with C or c.
std::string_view SectionText(std::string_view text, std::string_view start) {
    const size_t at = FindNoCase(text, start);
    if (at == std::string_view::npos)
        return {};
    text = text.substr(at + start.size());
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n' && (text[i + 1] == 'C' || text[i + 1] == 'c'))
            return text.substr(0, i);
    return text;
}

std::string_view BetweenMarkers(std::string_view text, std::string_view start, std::string_view end) {
    const size_t a = FindNoCase(text, start);
    if (a == std::string_view::npos)
        return {};
    const size_t b = FindNoCase(text, end, a + start.size());
    if (b == std::string_view::npos)
        return {};
    return text.substr(a + start.size(), b - a - start.size());
}

template <typename F> void ForEachLine(std::string_view text, F&& f) {
    size_t s = 0;
    while (s < text.size()) {
        const size_t e = FindEither(text, s, '\r', '\n');
        if (e > s)
            f(text.substr(s, e - s));
        s = e + 1;
    }
}

bool ParseDefinitionLine(std::string_view line, ComponentListReader& r, Definition& d) {
    const std::vector<std::string_view> tokens = SectionTokens(line);
    if (tokens.empty() || tokens[0] != "950")
        return false;
    int32_t fields = 0;
    bool haveX = false, haveY = false, haveIndex = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i].empty())
            continue;
        const char letter = tokens[i][0];
        const std::string_view value = tokens[i].substr(1);
        double v = 0;
        switch (letter) {
        case 'N':
            d.designator.assign(value.substr(0, 31));
            r.columnsRead |= kColumnDesignator;
            ++fields;
            break;
        case 'P':
            d.footprint.assign(value.substr(0, 63));
            r.columnsRead |= kColumnFootprint;
            ++fields;
            break;
        case 'G':
            d.comment.assign(value.substr(0, 127));
            r.columnsRead |= kColumnComment;
            ++fields;
            break;
        case 'X':
            if (!haveX && ParseListLength(value, r.unitsMode, d.sizeX)) {
                haveX = true;
                r.columnsRead |= kColumnSizeX;
                ++fields;
            }
            break;
        case 'Y':
            if (!haveY && ParseListLength(value, r.unitsMode, d.sizeY)) {
                haveY = true;
                r.columnsRead |= kColumnSizeY;
                ++fields;
            }
            break;
        case 'I':
            if (ParseDecimal(value, v) && v >= 0 && v < 2e9) {
                d.index = int32_t(v);
                haveIndex = true;
                r.columnsRead |= kColumnDefinition;
            }
            break;
        default:
            break;
        }
    }
    return haveIndex && fields > 0;
}

void CopyCut(const std::string& from, char* out, size_t capacity, bool upper) {
    const size_t n = std::min(from.size(), capacity - 1);
    if (n > 0)
        std::memcpy(out, from.data(), n);
    out[n] = '\0';
    if (upper)
        for (size_t i = 0; i < n; ++i)
            out[i] = Upper(out[i]);
}

bool ParsePlacementLine(std::string_view line, char side, const std::map<int64_t, Definition>& defs,
                        ComponentListReader& r, ListParser& p, ComponentRecord& rec) {
    const std::vector<std::string_view> tokens = SectionTokens(line);
    if (tokens.empty() || tokens[0] != "941")
        return false;
    rec = EmptyRecord();
    rec.layer = side;
    int32_t fields = 0, xs = 0, ys = 0;
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i].empty())
            continue;
        const char letter = tokens[i][0];
        const std::string_view value = tokens[i].substr(1);
        double v = 0;
        switch (letter) {
        case 'I':
            if (ParseDecimal(value, v) && v >= -1 && v < 2e9) {
                const auto it = defs.find(int64_t(v) + 1);
                if (it != defs.end()) {
                    const Definition& d = it->second;
                    CopyCut(d.designator, rec.designator, 32, true);
                    CopyCut(d.footprint, rec.footprint, 64, false);
                    CopyCut(d.comment, rec.comment, 128, false);
                    rec.sizeX = d.sizeX;
                    rec.sizeY = d.sizeY;
                    rec.definitionIndex = d.index;
                    fields += (d.designator.empty() ? 0 : 1) + (d.footprint.empty() ? 0 : 1) +
                              (d.comment.empty() ? 0 : 1);
                }
            }
            break;
        case 'R':
            if (p.Store(ColumnKind::Designator, value.substr(0, 31), rec) == LineFault::None)
                ++fields;
            break;
        case 'X': {
            static constexpr ColumnKind kinds[] = {ColumnKind::MidX, ColumnKind::PadX, ColumnKind::RefX};
            if (xs < 3) {
                p.Store(kinds[xs++], value, rec);
                ++fields;
            }
            break;
        }
        case 'Y': {
            static constexpr ColumnKind kinds[] = {ColumnKind::MidY, ColumnKind::PadY, ColumnKind::RefY};
            if (ys < 3) {
                p.Store(kinds[ys++], value, rec);
                ++fields;
            }
            break;
        }
        case 'A':
            p.Store(ColumnKind::Rotation, value, rec);
            ++fields;
            break;
        default:
            break;
        }
    }
    (void)r;
    return fields > 4;
}

void StripQuotes(char* text) {
    const size_t n = std::strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        std::memmove(text, text + 1, n - 2);
        text[n - 2] = '\0';
    }
}

LayoutResult ReadSectioned(ComponentListReader& r, std::string_view text, const Lines& lines) {
    ResetForLayout(r);
    LayoutResult res;
    if (!DetectSectionUnits(lines, r))
        return res;
    std::map<int64_t, Definition> defs[2];
    bool any = false;
    const std::string_view markers[2] = {"COMPONENT DEFINITIONS COMPONENT SIDE",
                                         "COMPONENT DEFINITIONS SOLDER SIDE"};
    for (int side = 0; side < 2; ++side) {
        const std::string_view section = SectionText(text, markers[side]);
        ForEachLine(section, [&](std::string_view line) {
            Definition d;
            if (ParseDefinitionLine(line, r, d)) {
                defs[side][int64_t(d.index) + 1] = d;
                any = true;
            }
        });
    }
    if (!any)
        return res;
    res.headerFound = true;
    ListParser p(r);
    const std::string_view starts[2] = {"PCB \"COMPONENT SIDE\"", "PCB \"SOLDER SIDE\""};
    const std::string_view ends[2] = {"ENDPCB \"COMPONENT SIDE\"", "ENDPCB \"SOLDER SIDE\""};
    for (int side = 0; side < 2; ++side) {
        ForEachLine(BetweenMarkers(text, starts[side], ends[side]), [&](std::string_view line) {
            ComponentRecord rec;
            if (ParsePlacementLine(line, side == 0 ? 'T' : 'B', defs[side], r, p, rec)) {
                r.AddRecord(rec);
                LogRecord(r, rec);
            }
        });
    }
    res.hadRecords = !r.records.empty();
    if (r.records.empty())
        return res;
    for (ComponentRecord& c : r.records) {
        StripQuotes(c.designator);
        StripQuotes(c.footprint);
        StripQuotes(c.comment);
    }
    res.ok = r.IsValid();
    if (!res.ok)
        r.ClearRecords();
    return res;
}

// The layout that came furthest says why the file gave no list: a delimited header, then a
// delimited line naming one column twice, the sectioned definitions, a report header, and last
// the line that came nearest to a header.
std::string RefusalOf(const LayoutResult& delimited, const LayoutResult& sectioned,
                      const LayoutResult& fixed) {
    const auto headerText = [](const LayoutResult& l) -> std::string {
        if (!l.missing.empty())
            return l.missing;
        if (!l.hadRecords && !l.leftOut.empty())
            return "no row under the header could be read (" + l.leftOut + ")";
        return l.hadRecords ? "no row gives a rotation" : "no component lines under the header";
    };
    if (delimited.headerFound)
        return headerText(delimited);
    if (delimited.candidate.starts_with("the header names"))
        return delimited.candidate;
    if (delimited.headerTooLong)
        return "the header line has more than " + std::to_string(kMaxHeaderFields) + " fields";
    if (sectioned.headerFound)
        return headerText(sectioned);
    if (fixed.headerFound)
        return headerText(fixed);
    if (delimited.candidateNamed > 0 && delimited.candidateNamed >= fixed.candidateNamed)
        return delimited.candidate;
    if (fixed.candidateNamed > 0)
        return fixed.candidate;
    return "no header line names a designator, X, Y and rotation";
}

// Text has no NUL and few control characters; a placement list never holds them.
bool LooksLikeText(std::string_view text, const TextScan& scan) {
    if (scan.nul)
        return false;
    const std::string_view head = text.substr(0, 65536);
    const auto control = std::count_if(head.begin(), head.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && u != 0x1A;
    });
    return size_t(control) * 32 <= head.size();
}

} // namespace

bool ParseListLength(std::string_view field, int32_t unitsMode, double& inch) {
    bool byMode = false;
    return ReadLength(field, unitsMode, inch, byMode);
}

namespace {

// Reads the decoded text of a placement file, scanned by ScanText.
bool ReadComponentListText(ComponentListReader& r, std::string_view text, const TextScan& scan) {
    r.columnsRead = 0;
    r.refusal.clear();
    r.warnings.clear();
    r.incompleteRows.clear();
    r.ClearRecords();
    if (!LooksLikeText(text, scan)) {
        r.refusal = "the file is not a text file";
        return false;
    }
    const Lines& lines = scan.lines;
    if (lines.empty()) {
        r.refusal = "the file is empty";
        return false;
    }
    if (lines.size() > size_t(kMaxListLines)) {
        r.refusal = "the file has more than 100,000 lines";
        return false;
    }
    // Each layout reports its own skipped lines; a refused file keeps those of the first layout
    // that found a header.
    const LayoutResult delimited = ReadDelimited(r, lines);
    if (delimited.ok)
        return true;
    const std::vector<std::string> delimitedWarnings = r.warnings;
    r.warnings.clear();
    const LayoutResult sectioned = ReadSectioned(r, text, lines);
    if (sectioned.ok)
        return true;
    r.warnings.clear();
    const LayoutResult fixed = ReadFixed(r, lines);
    if (fixed.ok)
        return true;
    if (delimited.headerFound)
        r.warnings = delimitedWarnings;
    r.ClearRecords();
    r.incompleteRows.clear();
    r.refusal = RefusalOf(delimited, sectioned, fixed);
    return false;
}

} // namespace

namespace {

// Unmarked lists come in the CAD system's 8-bit code page as often as in UTF-8: text that is not
// UTF-8 is read as Latin-1.
std::string AsUtf8(std::string text) {
    return IsValidUtf8(text) ? text : Latin1ToUtf8(text);
}

} // namespace

bool ReadComponentListBytes(ComponentListReader& r, std::string_view bytes) {
    const std::string text = AsUtf8(DecodeMarkedText(bytes));
    return ReadComponentListText(r, text, ScanText(text));
}

bool ReadComponentList(ComponentListReader& r) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadTextFileAsAnsi(r.fileName, &block, &length)) {
        r.ClearRecords();
        r.refusal = "the file cannot be read";
        return false;
    }
    // UTF-8 text is read where it was loaded, never copied whole; other text is turned into
    // UTF-8 and the loaded bytes go before the records are made.
    const std::string_view bytes(block, size_t(length));
    TextScan scan = ScanText(bytes);
    bool ok = false;
    if (scan.ascii || IsValidUtf8(bytes)) {
        ok = ReadComponentListText(r, bytes, scan);
        MemFreeAndNull(&block);
    } else {
        scan = {};
        const std::string text = Latin1ToUtf8(bytes);
        MemFreeAndNull(&block);
        ok = ReadComponentListText(r, text, ScanText(text));
    }
    return ok;
}
