#include "pnp/ListRows.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace listfile {

LineFault FieldStore::Store(ColumnKind kind, std::string_view field, ComponentRecord& rec) {
    return StoreInline(kind, field, rec);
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
