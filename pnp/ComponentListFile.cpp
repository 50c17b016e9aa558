#include "pnp/ComponentListFile.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/TextEncoding.h"
#include "pnp/ComponentList.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int32_t kAliasEntries = 22;
constexpr int32_t kMaxHeaderFields = 54;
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

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A decimal number at the start of the text (after blanks, an optional '+'); 0 when none. Values
// that are not finite count as none.
bool ParseDecimal(std::string_view s, double& value) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    value = 0;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Why a line was not taken whole.
enum class LineFault { None, FieldTooLong, TextTooLong };

class ListParser {
public:
    explicit ListParser(ComponentListReader& r) : r_(r) {}

    // Stores one field of a record by its kind.
    LineFault Store(ColumnKind kind, std::string_view field, ComponentRecord& rec) {
        double v = 0;
        switch (kind) {
        case ColumnKind::Designator:
            return CopyText(field, rec.designator, 31, true, kColumnDesignator);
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
            const std::string_view f = TrimSpaces(field);
            const char c = f.empty() ? 0 : Upper(f.front());
            if (c == 'B' || c == 'T' || c == 'F') {
                rec.layer = c == 'B' ? 'B' : 'T';
                r_.columnsRead |= kColumnLayer;
            }
            break;
        }
        case ColumnKind::Rotation:
            if (ParseDecimal(field, v)) {
                rec.rotation = r_.anglesInDegrees ? v : v * 180.0 / kPi;
                r_.columnsRead |= kColumnAngle;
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
                r_.columnsRead |= kColumnPins;
            }
            break;
        default:
            break;
        }
        return LineFault::None;
    }

    void Extend(double x, double y, bool haveX, bool haveY) {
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
    LineFault CopyText(std::string_view field, char* out, size_t capacity, bool upper, uint32_t bit) {
        if (field.size() > capacity)
            return LineFault::TextTooLong;
        if (!field.empty())
            std::memcpy(out, field.data(), field.size());
        out[field.size()] = '\0';
        if (upper)
            for (size_t i = 0; i < field.size(); ++i)
                out[i] = Upper(out[i]);
        if (!field.empty())
            r_.columnsRead |= bit;
        return LineFault::None;
    }

    void StoreX(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ParseListLength(field, r_.unitsMode, v))
            return;
        if (r_.mirrorX)
            v = -v;
        Extend(v, 0, true, false);
        out = v;
        r_.columnsRead |= bit;
    }

    void StoreY(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ParseListLength(field, r_.unitsMode, v))
            return;
        if (r_.mirrorY)
            v = -v;
        Extend(0, v, false, true);
        out = -v;
        r_.columnsRead |= bit;
    }

    void StoreSize(std::string_view field, double& out, uint32_t bit) {
        double v = 0;
        if (!ParseListLength(field, r_.unitsMode, v))
            return;
        out = v;
        r_.columnsRead |= bit;
    }

    ComponentListReader& r_;
};

// ---- lines -------------------------------------------------------------------------------------

using Lines = std::vector<std::string_view>;

// The lines of the text: CR LF, a lone CR and a lone LF each end one; a final break adds none.
Lines SplitLines(std::string_view text) {
    Lines lines;
    size_t s = 0;
    while (s < text.size()) {
        const size_t e = text.find_first_of("\r\n", s);
        if (e == std::string_view::npos) {
            lines.push_back(text.substr(s));
            break;
        }
        lines.push_back(text.substr(s, e - s));
        s = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
    }
    return lines;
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
        {"unit = mm", 2, true},        {"units: mil", 1, false},     {"units: inches", 0, false},
        {"x,y in mils", 1, false},     {"x,y in mm", 2, false},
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
    line = TrimSpaces(line);
    return !line.empty() && line.front() == '#';
}

void Warn(ComponentListReader& r, int32_t lineNumber, const char* why) {
    char text[160];
    std::snprintf(text, sizeof text, "line %i: %s", lineNumber, why);
    r.warnings.emplace_back(text);
    LogPrintf("Component list '%s' %s (line skipped)\n", r.fileName.c_str(), text);
}

const char* FaultText(LineFault f) {
    return f == LineFault::FieldTooLong ? "a field is longer than 254 characters"
                                        : "a designator, footprint or comment is longer than its field";
}

// Per-layout column state.
struct Column {
    int32_t entry = -1;
    int32_t position = -1; // delimited: field index; fixed: start
    int32_t aliasLength = 0;
    int32_t width = 0;
};

struct Header {
    std::vector<Column> columns;
    uint32_t entries = 0; // bit per alias entry found
};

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

// ---- delimited ---------------------------------------------------------------------------------

// Splits one line the way common CSV readers do: commas and tabs separate, blanks before a field
// are skipped, a field that opens with a quote runs to its closing quote ("" inside is one quote).
// False when a field is longer than the cap.
bool SplitDelimited(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && line[i] == ' ')
            ++i;
        std::string field;
        if (i < n && line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < n && line[i] != ',' && line[i] != '\t')
                field += line[i++];
        } else {
            while (i < n && line[i] != ',' && line[i] != '\t')
                field += line[i++];
        }
        if (field.size() > kMaxListFieldLength)
            return false;
        fields.push_back(std::move(field));
        if (i >= n)
            break;
        ++i; // the separator
    }
    return true;
}

// The unit words of a named column: "mm", then "mil", then "inch" after its first character.
void HeaderUnits(std::string_view name, int32_t& units) {
    const auto after = [&](std::string_view w) { return FindNoCase(name, w, 1) != std::string_view::npos; };
    if (after("mm"))
        units = 2;
    if (after("mil"))
        units = 1;
    if (after("inch"))
        units = 0;
}

bool ParseDelimitedHeader(const std::vector<std::string>& fields, bool comment, Header& h, int32_t& units) {
    h = {};
    if (fields.size() > size_t(kMaxHeaderFields))
        return false;
    const AliasTable& table = DelimitedAliases();
    int32_t newUnits = units;
    for (size_t f = 0; f < fields.size(); ++f) {
        std::string_view name = TrimSpaces(fields[f]);
        if (f == 0 && comment)
            name = TrimSpaces(name.substr(std::min(name.find_first_not_of('#'), name.size())));
        for (int32_t e = 0; e < kAliasEntries; ++e) {
            const auto& aliases = table[size_t(e)].aliases;
            if (std::none_of(aliases.begin(), aliases.end(),
                             [&](std::string_view a) { return EqualNoCase(name, a); }))
                continue;
            if (h.entries & (1u << e))
                return false;
            h.entries |= 1u << e;
            h.columns.push_back({e, int32_t(f), 0, 0});
            HeaderUnits(name, newUnits);
            break;
        }
    }
    if (!IsHeader(h, 2))
        return false;
    units = newUnits;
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

void ResetForLayout(ComponentListReader& r) {
    r.columnsRead = 0;
    r.headerFound = false;
    r.boundsMinX = r.boundsMinY = 1e19;
    r.boundsMaxX = r.boundsMaxY = -1e19;
    r.ClearRecords();
    std::fill(std::begin(r.columnMap), std::end(r.columnMap), -1);
}

// What one line layout ended with.
struct LayoutResult {
    bool headerFound = false;
    bool hadRecords = false;
    bool ok = false;
};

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

LayoutResult FinishLineLayout(ComponentListReader& r, bool headerFound) {
    LayoutResult res;
    res.headerFound = headerFound;
    res.hadRecords = !r.records.empty();
    if (r.records.empty())
        return res;
    r.columnsRead |= kColumnLayer;
    MidFromPositions(r);
    res.ok = r.IsValid();
    if (!res.ok)
        r.ClearRecords();
    return res;
}

LayoutResult ReadDelimited(ComponentListReader& r, const Lines& lines) {
    ResetForLayout(r);
    ListParser p(r);
    Header h;
    std::vector<std::string> fields;
    bool header = false;
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (line.empty())
            continue;
        const bool comment = IsCommentLine(line);
        if (!header) {
            ReadUnitsLine(line, false, r.unitsMode);
            if (!SplitDelimited(line, fields))
                continue;
            if (ParseDelimitedHeader(fields, comment, h, r.unitsMode)) {
                header = true;
                r.headerFound = true;
                for (const Column& c : h.columns)
                    r.columnMap[c.position] = c.entry;
                r.records.reserve(lines.size() + 1);
            }
            continue;
        }
        if (comment) {
            ReadUnitsLine(line, false, r.unitsMode);
            continue;
        }
        if (!SplitDelimited(line, fields)) {
            Warn(r, int32_t(li + 1), FaultText(LineFault::FieldTooLong));
            continue;
        }
        if (fields.size() < 2)
            continue;
        ComponentRecord rec = EmptyRecord();
        LineFault fault = LineFault::None;
        const size_t used = std::min(fields.size(), size_t(kMaxRecordFields));
        const AliasTable& table = DelimitedAliases();
        for (size_t f = 0; f < used && fault == LineFault::None; ++f)
            if (r.columnMap[f] >= 0)
                fault = p.Store(table[size_t(r.columnMap[f])].kind, fields[f], rec);
        if (fault != LineFault::None) {
            Warn(r, int32_t(li + 1), FaultText(fault));
            continue;
        }
        if (rec.layer == 0)
            rec.layer = 'T';
        r.AddRecord(rec);
        LogRecord(r, rec);
    }
    return FinishLineLayout(r, header);
}

// ---- fixed columns -----------------------------------------------------------------------------

bool ParseFixedHeader(std::string_view text, Header& h) {
    h = {};
    std::string line(text);
    const AliasTable& table = FixedAliases();
    for (int32_t e = 0; e < kAliasEntries; ++e) {
        for (std::string_view alias : table[size_t(e)].aliases) {
            const size_t at = FindNoCase(line, alias);
            if (at == std::string::npos)
                continue;
            size_t end = at + alias.size();
            while (end < line.size() && line[end] == ' ')
                ++end;
            std::fill(line.begin() + ptrdiff_t(at), line.begin() + ptrdiff_t(end), '?');
            h.entries |= 1u << e;
            h.columns.push_back({e, int32_t(at), int32_t(alias.size()), int32_t(end - at)});
            break;
        }
    }
    if (!IsHeader(h, 3))
        return false;
    std::sort(h.columns.begin(), h.columns.end(),
              [](const Column& a, const Column& b) { return a.position < b.position; });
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
    ListParser p(r);
    Header h;
    bool header = false;
    const AliasTable& table = FixedAliases();
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (line.empty())
            continue;
        if (!header) {
            ReadUnitsLine(line, true, r.unitsMode);
            if (ParseFixedHeader(line, h)) {
                header = true;
                r.headerFound = true;
                for (size_t c = 0; c < h.columns.size() && c < size_t(kMaxHeaderFields); ++c)
                    r.columnMap[c] = h.columns[c].entry;
                r.records.reserve(lines.size() + 1);
            }
            continue;
        }
        if (IsCommentLine(line)) {
            ReadUnitsLine(line, true, r.unitsMode);
            continue;
        }
        const std::vector<std::string_view> values = FixedValues(line, h);
        if (std::all_of(values.begin(), values.end(), [](std::string_view v) { return v.empty(); }))
            continue;
        ComponentRecord rec = EmptyRecord();
        LineFault fault = LineFault::None;
        for (size_t c = 0; c < values.size() && fault == LineFault::None; ++c) {
            if (values[c].size() > kMaxListFieldLength)
                fault = LineFault::FieldTooLong;
            else
                fault = p.Store(table[size_t(h.columns[c].entry)].kind, values[c], rec);
        }
        if (fault != LineFault::None) {
            Warn(r, int32_t(li + 1), FaultText(fault));
            continue;
        }
        if (rec.layer == 0)
            rec.layer = 'T';
        r.AddRecord(rec);
        LogRecord(r, rec);
    }
    return FinishLineLayout(r, header);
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
        size_t e = text.find_first_of("\r\n", s);
        if (e == std::string_view::npos)
            e = text.size();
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

std::string RefusalOf(std::initializer_list<LayoutResult> layouts) {
    const auto any = [&](bool LayoutResult::*flag) {
        return std::any_of(layouts.begin(), layouts.end(), [&](const LayoutResult& l) { return l.*flag; });
    };
    if (!any(&LayoutResult::headerFound))
        return "no header line names a designator, X, Y and rotation";
    if (!any(&LayoutResult::hadRecords))
        return "no component lines under the header";
    return "no rotation column";
}

} // namespace

bool ParseListLength(std::string_view field, int32_t unitsMode, double& inch) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    char number[16];
    size_t n = 0;
    while (i < field.size() && n < 15) {
        const char c = field[i];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ','))
            break;
        number[n++] = c == ',' ? '.' : c;
        ++i;
    }
    if (n == 0)
        return false;
    double v = 0;
    ParseDecimal(std::string_view(number, n), v);
    const std::string_view rest = field.substr(i);
    if (ContainsNoCase(rest, "mil"))
        v /= 1000.0;
    else if (ContainsNoCase(rest, "mm"))
        v /= 25.4;
    else if (ContainsNoCase(rest, "in"))
        ;
    else if (unitsMode == 1)
        v /= 1000.0;
    else if (unitsMode == 2)
        v /= 25.4;
    inch = v;
    return true;
}

namespace {

// Reads the decoded text of a placement file.
bool ReadComponentListText(ComponentListReader& r, std::string_view text) {
    r.columnsRead = 0;
    r.refusal.clear();
    r.warnings.clear();
    r.ClearRecords();
    Lines lines = SplitLines(text);
    if (lines.empty()) {
        r.refusal = "the file is empty";
        return false;
    }
    if (lines.size() > size_t(kMaxListLines)) {
        r.refusal = "the file has more than 100,000 lines";
        return false;
    }
    // Overlong lines are left out with a warning rather than read cut.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxListLineLength) {
            Warn(r, int32_t(i + 1), "the line is longer than 2,046 characters");
            lines[i] = {};
        }
    }
    // Each layout reports its own skipped lines; a refused file keeps those of the first layout
    // that found a header.
    const std::vector<std::string> common = r.warnings;
    const LayoutResult delimited = ReadDelimited(r, lines);
    if (delimited.ok)
        return true;
    const std::vector<std::string> delimitedWarnings = r.warnings;
    r.warnings = common;
    r.unitsMode = 0;
    const LayoutResult sectioned = ReadSectioned(r, text, lines);
    if (sectioned.ok)
        return true;
    r.warnings = common;
    const LayoutResult fixed = ReadFixed(r, lines);
    if (fixed.ok)
        return true;
    if (delimited.headerFound)
        r.warnings = delimitedWarnings;
    r.ClearRecords();
    r.refusal = RefusalOf({delimited, sectioned, fixed});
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
    return ReadComponentListText(r, AsUtf8(DecodeMarkedText(bytes)));
}

bool ReadComponentList(ComponentListReader& r) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadTextFileAsAnsi(r.fileName, &block, &length)) {
        r.ClearRecords();
        r.refusal = "the file cannot be read";
        return false;
    }
    // The file's bytes go before the records are made: a large list needs the room.
    const std::string text = AsUtf8(std::string(block, size_t(length)));
    MemFreeAndNull(&block);
    return ReadComponentListText(r, text);
}
