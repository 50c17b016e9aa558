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
    for (const Column& c : h.columns) {
        const ColumnKind kind = DelimitedAliases()[size_t(c.entry)].kind;
        if (IsLengthKind(kind))
            units_[size_t(kind)] = int8_t(StatedUnits(c));
    }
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
        // Without units in the names the list's units are the line's until the row gives its own.
        if (h.namedUnits < 0 && unitsLine > 0 && c.rowUnits != r.unitsMode && !lineNoted) {
            lineNoted = true;
            Warn(r, lineNumber,
                 "the units row gives " + UnitsName(c.rowUnits) + " under " + c.name +
                     " where the units line (line " + std::to_string(unitsLine) + ") gives " +
                     UnitsName(r.unitsMode) + ": read in " + UnitsName(c.rowUnits),
                 false);
        }
    }
    if (h.namedUnits < 0 && rowUnits >= 0) {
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

} // namespace

void NoteMixedUnits(ComponentListReader& r, const Header& h, int32_t headerLine, int32_t rowLine) {
    const Column* first = nullptr;
    const Column* other = nullptr;
    bool unstated = false;
    for (const Column& c : h.columns) {
        if (!IsLengthKind(DelimitedAliases()[size_t(c.entry)].kind))
            continue;
        const int32_t units = StatedUnits(c);
        unstated = unstated || units < 0;
        if (units >= 0 && first == nullptr)
            first = &c;
        else if (units >= 0 && other == nullptr && units != StatedUnits(*first))
            other = &c;
    }
    if (other == nullptr)
        return;
    const bool byRow = first->namedUnits < 0 || other->namedUnits < 0;
    const std::string second = first->namedUnits < 0 && other->namedUnits < 0
                                   ? UnitsName(other->rowUnits) + " under " + other->name
                                   : UnitsSource(*other);
    Warn(r, byRow ? rowLine : headerLine,
         UnitsSource(*first) + " and " + second + ": each column is read in the units it gives" +
             (unstated ? ", those that give none in " + UnitsName(r.unitsMode) : ""),
         false);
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
    // Lengths in units the list does not read would be read in inch.
    if (headerFound && res.missing.empty() && r.unitsMode == kUnreadableUnits)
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
