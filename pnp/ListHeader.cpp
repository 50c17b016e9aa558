#include "pnp/ListHeader.h"

#include "board/AttachedData.h"
#include "pnp/ListValues.h"

#include <algorithm>

namespace listfile {

// Entry 7 also knows "top/bottom", the side column of gEDA's PcbXY header; the SYM_ names and
// the mirror column are those of Allegro's placement reports.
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
        {ColumnKind::Rotation, {"Rotation", "SYM_ROTATE", "Rotate", "Rot", "Angle"}},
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
         {"Mid X", "Center-X(mil)", "Center-X(mm)", "Center-X", "X", "X (mm)", "X (mil)", "X(mm)", "X(mil)",
          "PosX", "Ref Des Loc X", "SYM_X"}},
        {ColumnKind::MidY,
         {"Mid Y", "Center-Y(mil)", "Center-Y(mm)", "Center-Y", "Y", "Y (mm)", "Y (mil)", "Y(mm)", "Y(mil)",
          "PosY", "Ref Des Loc Y", "SYM_Y"}},
        {ColumnKind::Mirror, {"SYM_MIRROR", "Mirror"}},
    }};
    return table;
}

const AliasTable& FixedAliases() {
    static const AliasTable table = [] {
        AliasTable t = DelimitedAliases();
        t[1].aliases = {"Designator", "Part", "Component", "RefDes", "# Ref", "Ref Des", "Reference", "Ref"};
        // A bare X or Y names a column only as a word of its own, and only after the longer names.
        for (int32_t e : {20, 21}) {
            auto& aliases = t[size_t(e)].aliases;
            const auto bare = std::find_if(aliases.begin(), aliases.end(),
                                           [](std::string_view a) { return a.size() == 1; });
            std::rotate(bare, bare + 1, aliases.end());
        }
        return t;
    }();
    return table;
}

// Every line before a header is tested, so the line is lowered once (on the stack when it is
// short) and searched with the library's find. The unit is the whole word after the label
// ("Units used: millimeters" is no mil list); spreadsheet saves put it in the next cell ("Units
// used:,mm"). A units line naming any other unit (microns, cm) gives kUnreadableUnits.
bool ReadUnitsLine(std::string_view line, bool /*fixed*/, int32_t& units) {
    struct Label {
        std::string_view text; // lower case
        bool namesUnit;        // any word after it is a unit
    };
    // Every spelling a list may state its units in counts: a list whose units line is not read
    // would be read in the units asked for, and said to state none.
    static constexpr Label labels[] = {{"units used:", true}, {"units:", true}, {"uunits =", true},
                                       {"unit =", true},      {"unit=", true},  {"units =", true},
                                       {"units=", true},      {"unit:", true},  {"x,y in", false}};
    static constexpr std::pair<std::string_view, int32_t> words[] = {
        {"mil", 1},        {"mils", 1},        {"mm", 2}, {"millimeter", 2}, {"millimeters", 2},
        {"millimetre", 2}, {"millimetres", 2}, {"in", 0}, {"inch", 0},       {"inches", 0}};
    if (line.find_first_of("uU,") == std::string_view::npos)
        return false;
    char shortLine[256];
    std::string longLine;
    char* out = shortLine;
    if (line.size() > sizeof shortLine) {
        longLine.resize(line.size());
        out = longLine.data();
    }
    for (size_t i = 0; i < line.size(); ++i)
        out[i] = line[i] >= 'A' && line[i] <= 'Z' ? char(line[i] - 'A' + 'a') : line[i];
    const std::string_view lower(out, line.size());
    for (const Label& l : labels) {
        const size_t at = lower.find(l.text);
        if (at == std::string_view::npos)
            continue;
        size_t from = at + l.text.size();
        while (from < lower.size() && std::string_view(" \t,;\"").find(lower[from]) != std::string_view::npos)
            ++from;
        size_t to = from;
        while (to < lower.size() && lower[to] >= 'a' && lower[to] <= 'z')
            ++to;
        const std::string_view word = lower.substr(from, to - from);
        const auto known =
            std::find_if(std::begin(words), std::end(words), [&](const auto& w) { return w.first == word; });
        if (known != std::end(words) || (l.namesUnit && !word.empty())) {
            units = known != std::end(words) ? known->second : kUnreadableUnits;
            return true;
        }
    }
    return false;
}

namespace {

// The unit words of a named column: "mm", then "mil", then "inch" after its first character.
// True when it has one.
bool HeaderUnits(std::string_view name, int32_t& units) {
    const auto after = [&](std::string_view w) { return FindNoCase(name, w, 1) != std::string_view::npos; };
    const bool inch = after("inch"), mil = after("mil"), mm = after("mm");
    units = inch ? 0 : mil ? 1 : mm ? 2 : units;
    return inch || mil || mm;
}

} // namespace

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

namespace {

int32_t RequiredNamed(const Header& h) {
    return int32_t(std::count_if(h.required.begin(), h.required.end(),
                                 [](const RequiredColumn& c) { return c.column >= 0; }));
}

} // namespace

std::string_view NameBeforeUnit(std::string_view name, int32_t& units) {
    if (name.size() < 3 || (name.back() != ')' && name.back() != ']'))
        return {};
    const size_t open = name.find_last_of(name.back() == ')' ? '(' : '[');
    if (open == std::string_view::npos || open == 0)
        return {};
    const std::string_view word = TrimSpaces(name.substr(open + 1, name.size() - open - 2));
    static constexpr std::pair<std::string_view, int32_t> words[] = {
        {"mm", 2},     {"millimeter", 2}, {"millimeters", 2}, {"millimetre", 2}, {"millimetres", 2},
        {"mil", 1},    {"mils", 1},       {"thou", 1},        {"in", 0},         {"inch", 0},
        {"inches", 0}, {"deg", -1},       {"degree", -1},     {"degrees", -1},   {"\xC2\xB0", -1}};
    for (const auto& [w, u] : words) {
        if (EqualNoCase(word, w)) {
            units = u < 0 ? units : u;
            return TrimSpaces(name.substr(0, open));
        }
    }
    return {};
}

bool UnitsRowWord(std::string_view word, int32_t& units) {
    if (word.size() > 2 && (word.front() == '(' || word.front() == '[') &&
        (word.back() == ')' || word.back() == ']'))
        word = TrimSpaces(word.substr(1, word.size() - 2));
    static constexpr std::pair<std::string_view, int32_t> words[] = {
        {"mm", 2},   {"millimeter", 2}, {"millimeters", 2}, {"millimetre", 2}, {"millimetres", 2}, {"mil", 1},
        {"mils", 1}, {"thou", 1},       {"in", 0},          {"inch", 0},       {"inches", 0},      {"\"", 0},
        {"deg", -1}, {"degree", -1},    {"degrees", -1},    {"\xC2\xB0", -1}};
    for (const auto& [w, u] : words) {
        if (EqualNoCase(word, w)) {
            units = u;
            return true;
        }
    }
    return false;
}

int32_t FindAliasEntry(const AliasTable& table, std::string_view name) {
    for (int32_t e = 0; e < kAliasEntries; ++e) {
        const auto& aliases = table[size_t(e)].aliases;
        if (std::any_of(aliases.begin(), aliases.end(),
                        [&](std::string_view a) { return EqualNoCase(name, a); }))
            return e;
    }
    return -1;
}

// Only a length column's name states units ("Comment" holds "mm" by chance).
void AddColumn(Header& h, ColumnKind kind, Column column, int32_t bracketUnits, int32_t& units, bool& named) {
    h.entries |= 1u << column.entry;
    // Each length column is read in the unit its name states: a list may give X in mm beside Y in
    // mil. The first to state one gives the units of the columns that state none, where no units
    // row or line gives theirs (AcceptHeader, TakeUnitsRow).
    int32_t own = bracketUnits;
    if (IsLengthKind(kind) && (own >= 0 || HeaderUnits(column.name, own))) {
        column.namedUnits = own;
        if (h.namedUnits < 0) {
            units = own;
            named = true;
            h.namedUnits = own;
        }
    }
    h.columns.push_back(std::move(column));
}

std::string UnitsName(int32_t units) {
    static const char* const names[] = {"inch", "mil", "mm"};
    return units >= 0 && units <= 2 ? names[units] : "a unit other than inch, mil and mm";
}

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

std::string SideColumnName(const Header& h) {
    for (const Column& c : h.columns) {
        const ColumnKind kind = DelimitedAliases()[size_t(c.entry)].kind;
        if (kind == ColumnKind::Layer || kind == ColumnKind::Mirror)
            return c.name;
    }
    return {};
}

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
    text += missing.size() == 1 ? " column" : " columns";
    // The cells that named no column may be the one missing, under a name the reader does not know.
    if (!h.unknown.empty()) {
        text += "; the header's " + std::string(h.unknown.size() == 1 ? "cell " : "cells ");
        for (size_t i = 0; i < h.unknown.size(); ++i)
            text += (i == 0 ? "" : i + 1 == h.unknown.size() ? " and " : ", ") + ("\"" + h.unknown[i] + "\"");
        text += h.unknown.size() == 1 ? " is not known" : " are not known";
    }
    return text;
}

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

bool AcceptHeader(const Header& h, int32_t needed, int32_t lineUnits, bool named, int32_t& units,
                  bool& stated) {
    if (!IsHeader(h, needed))
        return false;
    // A units line before the header gives the units of every column that states none; only
    // without one do they take the first unit a column's name states.
    if (!stated)
        units = lineUnits;
    stated = stated || named;
    return true;
}

void NoteCandidate(LayoutResult& res, const Header& h) {
    const int32_t named = RequiredNamed(h);
    if (named < 2 || named <= res.candidateNamed)
        return;
    res.candidateNamed = named;
    res.candidate =
        !h.duplicate.empty() ? "the header names one column twice: " + h.duplicate : MissingColumnsText(h);
}

} // namespace listfile
