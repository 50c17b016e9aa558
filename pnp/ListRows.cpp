#include "pnp/ListRows.h"

#include <span>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace listfile {

LineFault FieldStore::Store(ColumnKind kind, std::string_view field, ComponentRecord& rec) {
    return StoreInline(kind, field, rec);
}

LineFault FieldStore::CopyLines(std::string_view field, char* out, size_t capacity, bool upper,
                                uint32_t bit) {
    size_t n = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\r' || c == '\n') {
            i += c == '\r' && i + 1 < field.size() && field[i + 1] == '\n' ? 1 : 0;
            c = ' ';
        }
        if (n == capacity)
            return LineFault::TextTooLong;
        out[n++] = upper ? Upper(c) : c;
    }
    out[n] = '\0';
    if (n > 0)
        Mark(bit);
    return LineFault::None;
}

SideWord ReadSide(std::string_view field, bool mirror) {
    struct Word {
        std::string_view text;
        char side;
        bool synonym;
    };
    static constexpr Word sides[] = {
        {"T", 'T', false},
        {"Top", 'T', false},
        {"TopLayer", 'T', false},
        {"Top Layer", 'T', false},
        {"Top Side", 'T', false},
        {"TopSide", 'T', false},
        {"F", 'T', false},
        {"F.Cu", 'T', false},
        {"Front", 'T', false},
        {"B", 'B', false},
        {"Bottom", 'B', false},
        {"BottomLayer", 'B', false},
        {"Bottom Layer", 'B', false},
        {"Bottom Side", 'B', false},
        {"BottomSide", 'B', false},
        {"Bot", 'B', false},
        {"B.Cu", 'B', false},
        {"Back", 'B', false},
        {"Component", 'T', true},
        {"Component Side", 'T', true},
        {"Solder", 'B', true},
        {"Solder Side", 'B', true},
    };
    static constexpr Word mirrors[] = {
        {"YES", 'B', false}, {"Y", 'B', false}, {"NO", 'T', false}, {"N", 'T', false}};
    const std::string_view word = TrimSpaces(field);
    for (const Word& w : mirror ? std::span<const Word>(mirrors) : std::span<const Word>(sides))
        if (EqualNoCase(word, w.text))
            return {w.side, w.synonym};
    return {};
}

void RowWriter::NoteSide(const ComponentRecord& rec, int32_t lineNumber) {
    // An empty side field leaves the part on the top, as a list without a side column does.
    if (store.sideWord.empty())
        return;
    const std::string word(store.sideWord);
    if (!store.sideRead) {
        Incomplete(lineNumber, "the " + sideName + " field \"" + word + "\" names neither top nor bottom");
        return;
    }
    if (std::find(synonymsNoted_.begin(), synonymsNoted_.end(), word) != synonymsNoted_.end())
        return;
    synonymsNoted_.push_back(word);
    Warn(r_, lineNumber,
         "the " + sideName + " field \"" + word + "\" is read as the " +
             (rec.layer == 'B' ? "bottom" : "top") + " side",
         false);
}

void RowWriter::NoteGrouped(int32_t lineNumber) {
    if (groupedNoted_ || store.marks.grouped.empty())
        return;
    groupedNoted_ = true;
    Warn(r_, lineNumber, GroupedNumberText(store.marks.grouped), false);
}

void FieldStore::TakeColumnUnits(const Header& h) {
    units_.fill(-1);
    columns_.fill(nullptr);
    for (const Column& c : h.columns) {
        const ColumnKind kind = DelimitedAliases()[size_t(c.entry)].kind;
        if (IsLengthKind(kind)) {
            units_[size_t(kind)] = int8_t(StatedUnits(c));
            columns_[size_t(kind)] = &c;
        }
    }
}

namespace {

// The unit word of a length field: what follows the number's last digit.
std::string_view UnitWordOf(std::string_view field) {
    const std::string_view text = TrimSpaces(field);
    size_t end = text.size();
    while (end > 0 && !IsDigit(text[end - 1]))
        --end;
    return TrimSpaces(text.substr(end));
}

} // namespace

void FieldStore::FindUnitClash(std::string_view field, ColumnKind kind, int32_t own) {
    int32_t units = -1;
    if (UnitsRowWord(UnitWordOf(field), units) && units == own)
        return;
    clashKind = int32_t(kind);
    clashField = field;
}

void FieldStore::NoteUnitClash(int32_t lineNumber) {
    if (clashKind < 0 || columns_[size_t(clashKind)] == nullptr)
        return;
    const Column& c = *columns_[size_t(clashKind)];
    clashNoted_[size_t(clashKind)] = true;
    const std::string stated = c.namedUnits >= 0
                                   ? "the column's name gives " + UnitsName(c.namedUnits)
                                   : "the units row gives " + UnitsName(c.rowUnits) + " under it";
    int32_t units = -1;
    const std::string_view written = UnitWordOf(clashField);
    const std::string word =
        UnitsRowWord(written, units) && units >= 0 ? UnitsName(units) : std::string(written);
    Warn(r_, lineNumber,
         "the " + c.name + " field \"" + std::string(TrimSpaces(clashField)) + "\" gives " + word +
             " where " + stated + ": read in " + word,
         false);
}

void NoteNamedUnits(ComponentListReader& r, const Header& h, int32_t unitsLine, int32_t lineUnits,
                    int32_t headerLine) {
    if (unitsLine == 0)
        return;
    const auto named = std::find_if(h.columns.begin(), h.columns.end(), [&](const Column& c) {
        return c.namedUnits >= 0 && c.namedUnits != lineUnits;
    });
    if (named == h.columns.end())
        return;
    Warn(r, headerLine,
         "the " + named->name + " column's name gives " + UnitsName(named->namedUnits) +
             " where the units line (line " + std::to_string(unitsLine) + ") gives " + UnitsName(lineUnits) +
             ": read in " + UnitsName(named->namedUnits),
         false);
}

void TakeUnitsRow(ComponentListReader& r, const Header& h, int32_t lineNumber, int32_t unitsLine) {
    bool nameNoted = false, lineNoted = false;
    int32_t rowUnits = -1; // the row's word under the first length column whose name gives none
    for (const Column& c : h.columns) {
        if (c.rowUnits < 0)
            continue;
        if (c.namedUnits >= 0) {
            if (c.rowUnits != c.namedUnits && !nameNoted)
                Warn(r, lineNumber,
                     "the units row gives " + UnitsName(c.rowUnits) + " under " + c.name +
                         ", whose name gives " + UnitsName(c.namedUnits) + ": read in " +
                         UnitsName(c.namedUnits),
                     false);
            nameNoted = nameNoted || c.rowUnits != c.namedUnits;
            continue;
        }
        rowUnits = rowUnits < 0 ? c.rowUnits : rowUnits;
        if (unitsLine > 0 && c.rowUnits != r.unitsMode && !lineNoted) {
            lineNoted = true;
            Warn(r, lineNumber,
                 "the units row gives " + UnitsName(c.rowUnits) + " under " + c.name +
                     " where the units line (line " + std::to_string(unitsLine) + ") gives " +
                     UnitsName(r.unitsMode) + ": read in " + UnitsName(c.rowUnits),
                 false);
        }
    }
    // A column the row gives no word under keeps the units line's; without a line or a unit in
    // the names it takes the row's first word.
    if (h.namedUnits < 0 && unitsLine == 0 && rowUnits >= 0) {
        r.unitsMode = rowUnits;
        r.unitsStated = true;
    }
}

namespace {

// "the Mid X(mm) column's name gives mm", "the units row gives mil under Mid Y"
std::string UnitsSource(const Column& c) {
    return c.namedUnits >= 0 ? "the " + c.name + " column's name gives " + UnitsName(c.namedUnits)
                             : "the units row gives " + UnitsName(c.rowUnits) + " under " + c.name;
}

// "A", "A and B", "A, B and C"
std::string JoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

} // namespace

void NoteColumnUnits(ComponentListReader& r, const Header& h, int32_t headerLine, int32_t rowLine,
                     int32_t unitsLine) {
    // The stated sources in the header's order, the units row's words under one another together.
    std::vector<std::string> sources, unstated;
    std::vector<const Column*> rowColumns;
    const Column* lender = nullptr; // the column whose unit the columns that state none take
    bool mixed = false, byRow = false;
    int32_t seen = -1;
    const auto flushRow = [&] {
        if (rowColumns.empty())
            return;
        std::vector<std::string> words;
        for (const Column* c : rowColumns)
            words.push_back(UnitsName(c->rowUnits) + " under " + c->name);
        sources.push_back("the units row gives " + JoinedNames(words));
        rowColumns.clear();
    };
    for (const Column& c : h.columns) {
        if (!IsLengthKind(DelimitedAliases()[size_t(c.entry)].kind))
            continue;
        const int32_t own = StatedUnits(c);
        const int32_t units = own >= 0 ? own : r.unitsMode;
        mixed = mixed || (seen >= 0 && units != seen);
        seen = units;
        if (own < 0) {
            unstated.push_back(c.name);
            continue;
        }
        if (c.namedUnits >= 0) {
            flushRow();
            sources.push_back(UnitsSource(c));
        } else {
            byRow = true;
            rowColumns.push_back(&c);
        }
        // The columns that state none take the list's units: a name's first, else the row's.
        if (own == r.unitsMode && (lender == nullptr || (lender->namedUnits < 0 && c.namedUnits >= 0)))
            lender = &c;
    }
    flushRow();
    if (unstated.empty() && !mixed)
        return;
    // The units the columns that state none are read in, and where they come from; where nothing
    // states them the list says it was read in the units asked for.
    std::string taken;
    const bool lent = unitsLine == 0 && lender != nullptr && !unstated.empty();
    if (unitsLine > 0)
        taken = ", as the units line (line " + std::to_string(unitsLine) + ") gives";
    else if (lent)
        taken = lender->namedUnits >= 0 ? ", the unit the " + lender->name + " column's name gives"
                                        : ", the unit the units row gives under " + lender->name;
    const int32_t line = byRow || (lent && lender->namedUnits < 0) ? rowLine : headerLine;
    if (!mixed) {
        if (lent)
            Warn(r, line,
                 JoinedNames(unstated) + (unstated.size() == 1 ? " gives" : " give") +
                     " no unit and no units line or row gives one: read in " + UnitsName(r.unitsMode) + taken,
                 false);
        return;
    }
    std::string text = JoinedNames(sources) + ": each column is read in the units it gives";
    if (!unstated.empty())
        text += ", those that give none (" + JoinedNames(unstated) + ") in " + UnitsName(r.unitsMode) + taken;
    Warn(r, line, text, false);
}

std::string LongLineText() {
    static_assert(kMaxListLineLength == 65536, "the text names the limit");
    return "the line is longer than 65,536 characters";
}

void Warn(ComponentListReader& r, int32_t lineNumber, const std::string& why, bool skipped) {
    std::string text = "line " + std::to_string(lineNumber) + ": " + why + (skipped ? " (line skipped)" : "");
    LogPrintf("Component list '%s' %s\n", r.fileName.c_str(), text.c_str());
    r.warnings.push_back(std::move(text));
}

std::string TooLongText(const Column& c, const AliasTable& table) {
    size_t capacity = sizeof ComponentRecord::comment - 1;
    switch (table[size_t(c.entry)].kind) {
    case ColumnKind::Designator:
        capacity = sizeof ComponentRecord::designator - 1;
        break;
    case ColumnKind::Footprint:
        capacity = sizeof ComponentRecord::footprint - 1;
        break;
    default:
        break;
    }
    return "the " + c.name + " field is longer than " + std::to_string(capacity) + " characters";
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

// 100,000 records take 32 MB: on 2 MB pages that memory is mapped in a few steps rather than
// 8,000, each a trap that is costly on a virtual machine.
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

namespace {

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

} // namespace

// A header without a designator, X, Y or rotation column gives no list: its parts could not be
// named, would sit on the board's zero or be turned wrong.
LayoutResult FinishLineLayout(ComponentListReader& r, bool headerFound, const Header& h, LayoutResult res) {
    res.headerFound = headerFound;
    res.hadRecords = !r.records.empty();
    if (headerFound)
        res.missing = MissingColumnsText(h);
    // Lengths in units the list does not read would be read in inch: those of a column that
    // states no unit of its own.
    const bool lineUnitsRead = std::any_of(h.columns.begin(), h.columns.end(), [](const Column& c) {
        return IsLengthKind(DelimitedAliases()[size_t(c.entry)].kind) && StatedUnits(c) < 0;
    });
    if (headerFound && res.missing.empty() && r.unitsMode == kUnreadableUnits && lineUnitsRead)
        res.missing = "the units line names a unit other than inch, mil and mm";
    if (r.unitsMode == kUnreadableUnits)
        r.unitsMode = r.DefaultUnits();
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

} // namespace listfile
