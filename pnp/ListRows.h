#pragma once
// The rows of a placement list's layouts: a field stored into its record by the column's kind,
// records made in place, a row's required values checked and a left-out line warned of, and the
// one loop over the lines that the line layouts (delimited and fixed columns) share.
#include "base/Memory.h"
#include "board/AttachedData.h"
#include "pnp/ComponentList.h"
#include "pnp/ListHeader.h"
#include "pnp/ListValues.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace listfile {

using Lines = std::vector<std::string_view>;

inline constexpr size_t kColumnKinds = size_t(ColumnKind::Mirror) + 1;

// Why a line was not taken whole.
enum class LineFault { None, TextTooLong };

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

// A side field's word: 'T' top, 'B' bottom, 0 a word that names no side; `synonym` when the word
// names the side by another name ("Solder" for the bottom).
struct SideWord {
    char side = 0;
    bool synonym = false;
};
// `mirror`: a mirror column's YES or NO (mirrored parts sit on the bottom).
SideWord ReadSide(std::string_view field, bool mirror);

// Stores the fields of a record by their kinds, and keeps the list's extents.
class FieldStore {
public:
    explicit FieldStore(ComponentListReader& r) : r_(r) { units_.fill(-1); }

    // The units each length column of the header states (StatedUnits); the others are read in the
    // list's.
    void TakeColumnUnits(const Header& h);

    // The columns-read bits of the record being stored (cleared by the caller per line).
    uint32_t rowBits = 0;
    // The row spans lines: a quoted field may hold line breaks.
    bool lineBreaks = false;
    // What the list's lengths show of its decimal mark, and the mark they are read with.
    DecimalMarks marks;
    // The row's side field named no side (`sideRead` false), or named it by a synonym: its text.
    std::string_view sideWord;
    bool sideRead = true;
    // The row's first length field that holds text but no length, and its bit; 0 when none.
    uint32_t unreadBit = 0;
    std::string_view unreadField;
    // The row's first length whose unit word is not the unit its column states (read by the word):
    // its column, -1 when none.
    int32_t clashKind = -1;
    std::string_view clashField;

    // Says the row's first such length, once per column; `lineNumber` is the row's.
    void NoteUnitClash(int32_t lineNumber);

    // Stores one field of a record by its kind.
    LineFault Store(ColumnKind kind, std::string_view field, ComponentRecord& rec);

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
        // A case a kind, alike on purpose: each stores inline with its own field and bit (a table of
        // members costs the 100,000-line loop some 2% more instructions).
        case ColumnKind::MidX:
            StoreX(field, rec.midX, kColumnMidX, ColumnKind::MidX);
            break;
        case ColumnKind::MidY:
            StoreY(field, rec.midY, kColumnMidY, ColumnKind::MidY);
            break;
        case ColumnKind::RefX:
            StoreX(field, rec.refX, kColumnRefX, ColumnKind::RefX);
            break;
        case ColumnKind::RefY:
            StoreY(field, rec.refY, kColumnRefY, ColumnKind::RefY);
            break;
        case ColumnKind::PadX:
            StoreX(field, rec.padX, kColumnPadX, ColumnKind::PadX);
            break;
        case ColumnKind::PadY:
            StoreY(field, rec.padY, kColumnPadY, ColumnKind::PadY);
            break;
        case ColumnKind::Layer:
        case ColumnKind::Mirror: {
            const SideWord side = ReadSide(field, kind == ColumnKind::Mirror);
            sideWord = side.side == 0 || side.synonym ? TrimSpaces(field) : std::string_view();
            sideRead = side.side != 0;
            if (side.side != 0) {
                rec.layer = side.side;
                Mark(kColumnLayer);
            }
            break;
        }
        case ColumnKind::Rotation:
            if (ParseAngle(field, v)) {
                rec.rotation = r_.anglesInDegrees ? v : v * 180.0 / kPi;
                Mark(kColumnAngle);
                marks.NoteAngle(field);
            }
            break;
        case ColumnKind::SizeX:
            StoreSize(field, rec.sizeX, kColumnSizeX, ColumnKind::SizeX);
            break;
        case ColumnKind::SizeY:
            StoreSize(field, rec.sizeY, kColumnSizeY, ColumnKind::SizeY);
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

private:
    // Texts longer than their field hold are refused, never cut: a cut designator or footprint
    // could merge two different parts.
    [[gnu::always_inline]] LineFault CopyText(std::string_view field, char* out, size_t capacity, bool upper,
                                              uint32_t bit) {
        if (lineBreaks)
            return CopyLines(field, out, capacity, upper, bit);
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

    // A text whose line breaks (CR LF, CR or LF) become one blank each: a record's texts are shown
    // on one line and written into files of one line per part.
    LineFault CopyLines(std::string_view field, char* out, size_t capacity, bool upper, uint32_t bit);

    // A position; Y is stored with its sign inverted, its extent as read.
    [[gnu::always_inline]] void StoreX(std::string_view field, double& out, uint32_t bit, ColumnKind kind) {
        StoreAxis(field, out, bit, kind, r_.mirrorX, r_.boundsMinX, r_.boundsMaxX, 1.0);
    }
    [[gnu::always_inline]] void StoreY(std::string_view field, double& out, uint32_t bit, ColumnKind kind) {
        StoreAxis(field, out, bit, kind, r_.mirrorY, r_.boundsMinY, r_.boundsMaxY, -1.0);
    }
    [[gnu::always_inline]] void StoreAxis(std::string_view field, double& out, uint32_t bit, ColumnKind kind,
                                          bool mirror, double& low, double& high, double sign) {
        double v = 0;
        if (!ReadUnitLength(field, kind, v)) {
            NoteUnread(field, bit);
            return;
        }
        if (mirror)
            v = -v;
        low = std::min(low, v);
        high = std::max(high, v);
        out = sign * v;
        Mark(bit);
    }

    [[gnu::always_inline]] void StoreSize(std::string_view field, double& out, uint32_t bit,
                                          ColumnKind kind) {
        double v = 0;
        if (!ReadUnitLength(field, kind, v)) {
            NoteUnread(field, bit);
            return;
        }
        out = v;
        Mark(bit);
    }

    // A length in inch, a number without a unit word in its column's units; one in a file that
    // names no units is noted.
    [[gnu::always_inline]] bool ReadUnitLength(std::string_view field, ColumnKind kind, double& v) {
        bool byMode = false;
        const int32_t own = units_[size_t(kind)];
        if (!ReadLength(field, own >= 0 ? own : r_.unitsMode, v, byMode, marks))
            return false;
        if (!byMode && own >= 0 && clashKind < 0 && !clashNoted_[size_t(kind)])
            FindUnitClash(field, kind, own);
        r_.unitsAssumed = r_.unitsAssumed || (byMode && !r_.unitsStated);
        return true;
    }

    // Sets clashKind where the field's unit word is not `own`.
    void FindUnitClash(std::string_view field, ColumnKind kind, int32_t own);

    void NoteUnread(std::string_view field, uint32_t bit) {
        if (unreadBit == 0 && FirstNonBlank(field) != 0) {
            unreadBit = bit;
            unreadField = field;
        }
    }

    void Mark(uint32_t bit) {
        r_.columnsRead |= bit;
        rowBits |= bit;
    }

    ComponentListReader& r_;
    std::array<double, 4> kept_{};
    std::array<int8_t, kColumnKinds> units_{};          // by kind: the column's stated units, -1 the list's
    std::array<const Column*, kColumnKinds> columns_{}; // by kind: the header's column
    std::array<bool, kColumnKinds> clashNoted_{};
};

// A left-out line says so in its warning; a kept one is a part the job must not place unasked.
void Warn(ComponentListReader& r, int32_t lineNumber, const std::string& why, bool skipped);

// Lists a row kept with a value missing or unsure, once.
inline void ListIncomplete(ComponentListReader& r, int32_t row) {
    if (r.incompleteRows.empty() || r.incompleteRows.back() != row)
        r.incompleteRows.push_back(row);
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
        ListIncomplete(r, row);
    return true;
}

// "the Designator field is longer than 31 characters"
std::string TooLongText(const Column& c, const AliasTable& table);

void LogRecord(const ComponentListReader& r, const ComponentRecord& c);

// Each layout reads with the units asked for until the file names its own.
void ResetForLayout(ComponentListReader& r);

// Room for the records of a list of `count` lines at most.
void ReserveRecords(ComponentListReader& r, size_t count);

// What a line layout read, once its lines are done.
LayoutResult FinishLineLayout(ComponentListReader& r, bool headerFound, const Header& h, LayoutResult res);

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

// The rows of a line layout, one at a time: each row's record is made in place and its fields
// stored by `store`; the row is then kept, or left out with the list's extents as they were.
class RowWriter {
public:
    explicit RowWriter(ComponentListReader& r) : store(r), r_(r), made_(r.records) {}

    FieldStore store;

    // The record of the next row, all zero.
    ComponentRecord& Begin() {
        store.rowBits = 0;
        store.sideWord = {};
        store.sideRead = true;
        store.unreadBit = 0;
        store.clashKind = -1;
        store.marks.grouped = {};
        store.KeepExtents();
        return made_.Next();
    }
    // The row's place in the list.
    int32_t Row() const { return int32_t(made_.Count()); }
    // Leaves the row out silently (a line of blank fields), or with a warning.
    void Drop() {
        store.RestoreExtents();
        made_.Drop();
    }
    void Skip(int32_t lineNumber, const std::string& why) {
        Warn(r_, lineNumber, why, true);
        Drop();
    }
    // The row's required values (CheckRequired); false when the row was left out.
    template <typename Why> bool Check(const Header& h, int32_t lineNumber, Why&& why) {
        if (CheckRequired(r_, h, store.rowBits, lineNumber, Row(), why))
            return true;
        Drop();
        return false;
    }
    // Notes a row kept with a required value missing.
    void Incomplete(int32_t lineNumber, const std::string& why) {
        Warn(r_, lineNumber, why, false);
        ListIncomplete(r_, Row());
    }
    // A length field of a column the row does not need that holds no length: the row is not
    // placed unasked (the required columns say so in Check).
    void NoteUnreadLength(const Header& h, int32_t lineNumber, const std::string& name) {
        if (store.unreadBit != 0 && (h.requiredBits & store.unreadBit) == 0)
            Incomplete(lineNumber, UnreadLengthText(name, store.unreadField, store.marks.settled));
    }
    // A side column's name, once the header is found.
    std::string sideName;

    void Keep(ComponentRecord& rec, int32_t lineNumber) {
        NoteSide(rec, lineNumber);
        NoteGrouped(lineNumber);
        store.NoteUnitClash(lineNumber);
        if (rec.layer == 0)
            rec.layer = 'T';
        rec.row = Row();
        LogRecord(r_, rec);
        made_.Keep();
    }
    void Finish() { made_.Finish(); }

private:
    // A side the reader does not know is not taken as top unasked: the row is listed. A side
    // named by a synonym is said once per word.
    void NoteSide(const ComponentRecord& rec, int32_t lineNumber);
    // The first number read with a thousands separator is said, with how it was read.
    void NoteGrouped(int32_t lineNumber);

    ComponentListReader& r_;
    MadeRecords made_;
    std::vector<std::string> synonymsNoted_;
    bool groupedNoted_ = false;
};

inline bool IsCommentLine(std::string_view line) {
    return FirstNonBlank(line) == '#';
}

// "the line is longer than 65,536 characters"
std::string LongLineText();

// The text of lines first to last together, line breaks included (the lines are views into one
// text, in order).
inline std::string_view JoinedLines(const Lines& lines, size_t first, size_t last) {
    const char* const begin = lines[first].data();
    return {begin, size_t(lines[last].data() + lines[last].size() - begin)};
}

// A unit in a length column's name comes before a units line's: where the two differ, the header's
// line `headerLine` says so.
void NoteNamedUnits(ComponentListReader& r, const Header& h, int32_t unitsLine, int32_t lineUnits,
                    int32_t headerLine);

// A units row under the header (line `lineNumber`), its words in the header's columns' rowUnits: a
// unit in a length column's name comes before the row's word under it, and that before a units
// line's (line `unitsLine`, 0 when none). Where they differ the row's line says so. A list without
// a units line whose header names no units takes its units (those of the columns the row gives no
// word under) from the row's first length column.
void TakeUnitsRow(ComponentListReader& r, const Header& h, int32_t lineNumber, int32_t unitsLine);

// Length columns read in different units are each read in their own: the list says so, naming
// every column that states a unit with it and the unit the others are read in (the units line's,
// line `unitsLine`, else the one they take from another column). Where the list reads in one unit
// columns that take it from another column, it names them and that column. On the header's line,
// or on the units row's (`rowLine`) where the row gives one of them.
void NoteColumnUnits(ComponentListReader& r, const Header& h, int32_t headerLine, int32_t rowLine,
                     int32_t unitsLine);

// The loop a line layout reads its lines in: before the header each line may state units and is
// tried as the header (`layout.FindHeader(line, comment, res)`); after it a comment line may
// state units, and every other line begins a row (`layout.ReadRow(row, lineNumber, rows, mayGoOn)`)
// that ends on line `layout.RowEnd(lines, li)` where its line leaves a quote open. A line too long for a
// header or a row is left out unread: a huge line costs no search.
template <typename Layout>
LayoutResult ReadLinesOnce(ComponentListReader& r, const Lines& lines, Layout& layout, DecimalMarks& marks) {
    ResetForLayout(r);
    LayoutResult res;
    bool header = false, rowsBegun = false;
    size_t rowsRead = 0;
    int32_t unitsLine = 0;  // the last units line's number
    int32_t headerLine = 0; // the header's (last) line
    RowWriter rows(r);
    rows.store.marks = marks;
    for (size_t li = 0; li < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (line.empty())
            continue;
        if (line.size() > kMaxListLineLength) {
            if (header)
                Warn(r, int32_t(li + 1), LongLineText(), true);
            else if (res.longLine == 0)
                res.longLine = int32_t(li + 1);
            continue;
        }
        const bool comment = IsCommentLine(line);
        if (!header || comment) {
            const bool stated = ReadUnitsLine(line, Layout::kFixed, r.unitsMode);
            unitsLine = stated ? int32_t(li + 1) : unitsLine;
            r.unitsStated = stated || r.unitsStated;
        }
        if (!header) {
            const int32_t lineUnits = r.unitsMode;
            // A title cell may hold line breaks: the header is then read as its rows are.
            const size_t last = layout.HeaderEnd(lines, li);
            bool found = last > li && layout.FindHeader(JoinedLines(lines, li, last), comment, res);
            if (found)
                li = last;
            else
                found = layout.FindHeader(line, comment, res);
            if (found) {
                header = true;
                r.headerFound = true;
                headerLine = int32_t(li + 1);
                NoteNamedUnits(r, layout.header, unitsLine, lineUnits, headerLine);
                rows.store.TakeColumnUnits(layout.header);
                rows.sideName = SideColumnName(layout.header);
                // A row may span lines: no more rows than a list may have.
                ReserveRecords(r, std::min(lines.size() - li, size_t(kMaxListLines)));
            }
        } else if (!comment) {
            // Spreadsheet exports may put the columns' units in a row of their own under the header.
            const bool first = !rowsBegun;
            rowsBegun = true;
            if (first) {
                const bool unitsRow = layout.ReadUnitsRow(line, int32_t(li + 1), unitsLine);
                rows.store.TakeColumnUnits(layout.header);
                NoteColumnUnits(r, layout.header, headerLine, int32_t(li + 1), unitsLine);
                if (unitsRow)
                    continue;
            }
            // A list has at most kMaxListLines parts: the header and the lines around them are
            // not counted.
            if (rowsRead++ == size_t(kMaxListLines)) {
                res.tooManyRows = true;
                break;
            }
            // Nearly every row is its line: it is read so, and only a line that leaves a quote
            // open is followed to the row's end and read again with the lines it joins.
            rows.store.lineBreaks = false;
            if (!layout.ReadRow(line, int32_t(li + 1), rows, true)) {
                const size_t last = layout.RowEnd(lines, li);
                rows.store.lineBreaks = last > li;
                layout.ReadRow(JoinedLines(lines, li, last), int32_t(li + 1), rows, false);
                li = last;
            }
        }
    }
    rows.Finish();
    marks = rows.store.marks;
    if (res.tooManyRows)
        r.ClearRecords();
    return FinishLineLayout(r, header, layout.header, res);
}

// The lines read once, and again where values read before the list's other values showed its
// decimal mark would read otherwise with it (a "1.250" read as 1.25 in a list that writes decimal
// commas; a "1,250" left unread in a list that shows either mark), or where no value shows the
// mark, a '.' may separate thousands (Layout::PointMayGroup) and a "1.250" was read as 1.25: its
// row is then held, as a "1,250" is.
template <typename Layout>
LayoutResult ReadLineLayout(ComponentListReader& r, const Lines& lines, Layout& layout) {
    const size_t warned = r.warnings.size();
    DecimalMarks marks;
    const LayoutResult res = ReadLinesOnce(r, lines, layout, marks);
    if (!marks.ReadAgain(layout.PointMayGroup()))
        return res;
    r.warnings.resize(warned);
    const char shown = marks.Shown();
    marks = {};
    marks.settled = shown;
    marks.holdTwoWays = shown == 0;
    return ReadLinesOnce(r, lines, layout, marks);
}

} // namespace listfile
