// The sectioned layout: a units line, the component definitions of each board side, and the
// placements of each side that name those definitions by index.
#include "pnp/ListDelimited.h"
#include "pnp/ListLayouts.h"

#include <map>

namespace listfile {

namespace {

constexpr int32_t kMaxSectionTokens = 53;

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
    for (size_t i = 0; i <= line.size() && tokens.size() < size_t(kMaxSectionTokens); ++i) {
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

// The letters of a definition line's texts: the text they fill, its most characters, its column.
struct DefinitionText {
    char letter;
    std::string Definition::*text;
    size_t most;
    uint32_t bit;
};

constexpr DefinitionText kDefinitionTexts[] = {
    {'N', &Definition::designator, 31, kColumnDesignator},
    {'P', &Definition::footprint, 63, kColumnFootprint},
    {'G', &Definition::comment, 127, kColumnComment},
};

// The lettered values of a line whose first token is `code` ("950 NR1 P0603 ..."), each given to
// `f(letter, value)`; false when the line is not of that code.
template <typename F> bool ForEachLettered(std::string_view line, std::string_view code, F&& f) {
    const std::vector<std::string_view> tokens = SectionTokens(line);
    if (tokens.empty() || tokens[0] != code)
        return false;
    for (size_t i = 1; i < tokens.size(); ++i)
        if (!tokens[i].empty())
            f(tokens[i][0], tokens[i].substr(1));
    return true;
}

bool ParseDefinitionLine(std::string_view line, ComponentListReader& r, Definition& d) {
    int32_t fields = 0;
    bool haveX = false, haveY = false, haveIndex = false;
    const bool definition = ForEachLettered(line, "950", [&](char letter, std::string_view value) {
        double v = 0;
        switch (letter) {
        case 'N':
        case 'P':
        case 'G': {
            const DefinitionText& t =
                *std::find_if(std::begin(kDefinitionTexts), std::end(kDefinitionTexts),
                              [&](const DefinitionText& k) { return k.letter == letter; });
            (d.*t.text).assign(value.substr(0, t.most));
            r.columnsRead |= t.bit;
            ++fields;
            break;
        }
        case 'X':
        case 'Y': {
            // The first of each only.
            const bool y = letter == 'Y';
            bool& have = y ? haveY : haveX;
            if (!have && ParseListLength(value, r.unitsMode, y ? d.sizeY : d.sizeX)) {
                have = true;
                r.columnsRead |= y ? kColumnSizeY : kColumnSizeX;
                ++fields;
            }
            break;
        }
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
    });
    return definition && haveIndex && fields > 0;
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
                        FieldStore& p, ComponentRecord& rec) {
    rec = ComponentRecord{};
    rec.layer = side;
    int32_t fields = 0;
    int32_t positions[2] = {0, 0}; // X and Y values read: mid, pad, then ref
    const bool placement = ForEachLettered(line, "941", [&](char letter, std::string_view value) {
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
        case 'X':
        case 'Y': {
            static constexpr ColumnKind kinds[2][3] = {
                {ColumnKind::MidX, ColumnKind::PadX, ColumnKind::RefX},
                {ColumnKind::MidY, ColumnKind::PadY, ColumnKind::RefY}};
            const size_t axis = letter == 'Y' ? 1 : 0;
            if (positions[axis] < 3) {
                p.Store(kinds[axis][positions[axis]++], value, rec);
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
    });
    return placement && fields > 4;
}

void StripQuotes(char* text) {
    const size_t n = std::strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        std::memmove(text, text + 1, n - 2);
        text[n - 2] = '\0';
    }
}

} // namespace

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
    FieldStore p(r);
    const std::string_view starts[2] = {"PCB \"COMPONENT SIDE\"", "PCB \"SOLDER SIDE\""};
    const std::string_view ends[2] = {"ENDPCB \"COMPONENT SIDE\"", "ENDPCB \"SOLDER SIDE\""};
    for (int side = 0; side < 2; ++side) {
        ForEachLine(BetweenMarkers(text, starts[side], ends[side]), [&](std::string_view line) {
            ComponentRecord rec;
            if (ParsePlacementLine(line, side == 0 ? 'T' : 'B', defs[side], p, rec)) {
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

} // namespace listfile
