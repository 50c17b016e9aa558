// The delimited layout: the header line decides the separator once (the one that splits it into
// the most named columns), and each row under it is split at that separator with CSV quoting, its
// fields stored as they are found; a row with more fields than its header is left out.
#include "pnp/ListDelimited.h"
#include "pnp/ListLayouts.h"

namespace listfile {

namespace {

constexpr int32_t kMaxRecordFields = 53;
// The names a refusal lists of those that name no column.
constexpr size_t kMostUnknownNames = 8;

// A header field's name; a header written as a comment has its '#' before the first.
std::string_view HeaderName(const Fields& fields, size_t f, bool comment) {
    const std::string_view name = TrimSpaces(fields[f]);
    return f == 0 && comment ? TrimSpaces(name.substr(std::min(name.find_first_not_of('#'), name.size())))
                             : name;
}

// A title cell's line breaks (a spreadsheet's wrapped title) and the blanks around them become
// `join`: "Center-X\n(mm)" reads "Center-X (mm)" or "Center-X(mm)".
std::string OneLine(std::string_view name, std::string_view join) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\r' && name[i] != '\n') {
            out += name[i];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
            out.pop_back();
        while (i + 1 < name.size() && std::string_view(" \t\r\n").find(name[i + 1]) != std::string_view::npos)
            ++i;
        out += join;
    }
    return out;
}

// The alias entry a name names, itself or before a unit in brackets.
int32_t EntryOf(const AliasTable& table, std::string_view name, int32_t& bracketUnits) {
    const int32_t e = FindAliasEntry(table, name);
    if (e >= 0)
        return e;
    const std::string_view base = NameBeforeUnit(name, bracketUnits);
    return base.empty() ? -1 : FindAliasEntry(table, base);
}

// `units` and `stated` change only when the line is a header.
bool ParseDelimitedHeader(const Fields& fields, bool comment, Header& h, int32_t& units, bool& stated) {
    h = {};
    const AliasTable& table = DelimitedAliases();
    int32_t newUnits = units;
    bool named = false;
    const size_t count = std::min(fields.size(), size_t(kMaxHeaderFields));
    for (size_t f = 0; f < count; ++f) {
        std::string_view name = HeaderName(fields, f, comment);
        if (name.size() > kMaxListFieldLength)
            continue;
        int32_t bracketUnits = -1;
        int32_t e = EntryOf(table, name, bracketUnits);
        std::string spaced;
        if (e < 0 && name.find_first_of("\r\n") != std::string_view::npos) {
            spaced = OneLine(name, " ");
            e = EntryOf(table, spaced, bracketUnits);
            if (e < 0)
                e = EntryOf(table, OneLine(name, ""), bracketUnits);
            name = spaced;
        }
        if (e < 0) {
            if (!name.empty() && h.unknown.size() < kMostUnknownNames)
                h.unknown.emplace_back(name);
            continue;
        }
        if (h.entries & (1u << e)) {
            for (const Column& c : h.columns)
                if (c.entry == e)
                    h.duplicate = "\"" + c.name + "\" and \"" + std::string(name) + "\"";
            FindRequiredColumns(h);
            return false;
        }
        AddColumn(h, table[size_t(e)].kind, {e, int32_t(f), 0, 0, std::string(name)}, bracketUnits, newUnits,
                  named);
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
    return AcceptHeader(h, 2, newUnits, named, units, stated);
}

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
        const bool read =
            kind <= ColumnKind::SizeY || kind == ColumnKind::PinCount || kind == ColumnKind::Mirror;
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

class DelimitedLayout {
public:
    static constexpr bool kFixed = false;

    explicit DelimitedLayout(ComponentListReader& r) : r_(r) {}

    Header header;

    // Tries a line as a header split at each separator it holds, and takes the one that names
    // most columns; the others go towards the nearest header a refusal names.
    bool FindHeader(std::string_view line, bool comment, LayoutResult& res) {
        bool found = false;
        int32_t units = r_.unitsMode;
        bool stated = r_.unitsStated;
        const uint32_t held = SeparatorsIn(line);
        for (size_t k = 0; k < kListSeparators.size(); ++k) {
            if ((held & (1u << k)) == 0)
                continue;
            const char separator = kListSeparators[k];
            SplitDelimited(line, separator, fields_, unquoted_);
            Header tried;
            int32_t triedUnits = r_.unitsMode;
            bool triedStated = r_.unitsStated;
            if (!ParseDelimitedHeader(fields_, comment, tried, triedUnits, triedStated)) {
                res.headerTooLong = res.headerTooLong || tried.tooManyFields;
                NoteCandidate(res, tried);
                continue;
            }
            if (found && tried.columns.size() <= header.columns.size())
                continue;
            found = true;
            joinRows_ = true;
            header = std::move(tried);
            units = triedUnits;
            stated = triedStated;
            shape_ = {separator, fields_.size(), {}};
            for (size_t f = 0; f < fields_.size(); ++f)
                shape_.names.push_back(OneLine(HeaderName(fields_, f, comment), " "));
        }
        r_.unitsMode = units;
        r_.unitsStated = stated;
        if (found) {
            for (const Column& c : header.columns)
                r_.columnMap[c.position] = c.entry;
            plan_ = PlanFields(header, DelimitedAliases());
            split_ = std::max(plan_.size(), size_t(1));
        }
        return found;
    }

    // A list separated by commas writes '.' as its decimal point: the locales whose decimal mark
    // is a comma (and whose thousands separator a point) separate cells by semicolons or tabs.
    bool PointMayGroup() const { return shape_.separator != ','; }

    // The last line of a header whose quoted title cells hold line breaks, as Python's csv reads
    // it: lines are joined while a quote is open, within the most characters a row may have.
    static size_t HeaderEnd(const Lines& lines, size_t first) {
        bool open = false;
        for (size_t li = first; li < lines.size(); ++li) {
            if (JoinedLines(lines, first, li).size() > kMaxListLineLength)
                return first;
            for (const char c : lines[li])
                open = c == '"' ? !open : open;
            if (!open)
                return li;
        }
        return first;
    }

    // A row of unit words under the header (",,,mil,mil,deg,"): each length column's word gives its
    // units, as TakeUnitsRow orders them. False when the line holds anything else.
    bool ReadUnitsRow(std::string_view line, int32_t lineNumber, int32_t unitsLine) {
        SplitDelimited(line, shape_.separator, fields_, unquoted_);
        std::vector<int32_t> words(header.columns.size(), -1);
        bool any = false;
        for (size_t f = 0; f < fields_.size(); ++f) {
            const std::string_view word = TrimSpaces(fields_[f]);
            if (word.empty())
                continue;
            int32_t u = -1;
            if (!UnitsRowWord(word, u))
                return false;
            any = true;
            const auto under = std::find_if(header.columns.begin(), header.columns.end(),
                                            [&](const Column& c) { return size_t(c.position) == f; });
            if (u >= 0 && under != header.columns.end() &&
                IsLengthKind(DelimitedAliases()[size_t(under->entry)].kind))
                words[size_t(under - header.columns.begin())] = u;
        }
        if (!any)
            return false;
        for (size_t c = 0; c < words.size(); ++c)
            header.columns[c].rowUnits = words[c];
        TakeUnitsRow(r_, header, lineNumber, unitsLine);
        return true;
    }

    // The last line of the row that begins on line `first`: a quoted field holding a line break
    // goes on over the next lines to its closing quote, as CSV readers take it. A quote that no
    // line closes within the most characters a row may have is read to the end of its line, as
    // a quoted last field is, with a warning; from there on no quote joins lines, so that each
    // line is followed once.
    size_t RowEnd(const Lines& lines, size_t first) {
        QuoteState s;
        FollowQuotes(lines[first], shape_.separator, s);
        if (!s.open)
            return first;
        const size_t opened = s.field;
        for (size_t li = first + 1; joinRows_ && li < lines.size(); ++li) {
            if (JoinedLines(lines, first, li).size() > kMaxListLineLength)
                break;
            FollowQuotes(lines[li], shape_.separator, s);
            if (!s.open)
                return li;
        }
        joinRows_ = false;
        const std::string field = opened < shape_.names.size() ? "the " + shape_.names[opened] + " field"
                                                               : "field " + std::to_string(opened + 1);
        Warn(r_, int32_t(first + 1), "the quote that opens " + field + " is not closed", false);
        return first;
    }

    // Made in place: a list of 100,000 records is not copied record by record. The fields are
    // stored as the cursor finds them; a line short of a required value is split again to say
    // why. A line whose last field opens a quote it does not close (`mayGoOn`) is left unread,
    // and false returned: its row goes on over the next lines (RowEnd).
    bool ReadRow(std::string_view line, int32_t lineNumber, RowWriter& rows, bool mayGoOn) {
        // What the row's fields tell the list, for a line read again as part of a longer row.
        const DecimalMarks marks = rows.store.marks;
        const uint32_t columnsRead = r_.columnsRead;
        const bool unitsAssumed = r_.unitsAssumed;
        ComponentRecord& rec = rows.Begin();
        LineFault fault = LineFault::None;
        FieldCursor cursor(line, shape_.separator, unquoted_);
        std::string_view field;
        size_t position = 0, unreadAt = 0;
        for (; position < plan_.size() && cursor.Next(field); ++position) {
            const FieldPlan& f = plan_[position];
            if (f.stored && (fault = rows.store.StoreInline(f.kind, field, rec)) != LineFault::None)
                break;
            unreadAt = rows.store.unreadBit == 0 ? position + 1 : unreadAt;
        }
        // A row of more fields than its header has a separator inside a value: what follows that
        // value stands under the wrong columns.
        size_t count = position + (fault != LineFault::None ? 1 : 0);
        bool beyond = false;
        for (; cursor.Next(field); ++count)
            beyond = beyond || (count >= shape_.fields && FirstNonBlank(field) != 0);
        if (mayGoOn && cursor.EndsOpen()) {
            rows.store.marks = marks;
            r_.columnsRead = columnsRead;
            r_.unitsAssumed = unitsAssumed;
            rows.Drop();
            return false;
        }
        if (beyond) {
            rows.Skip(lineNumber, "the row has " + std::to_string(count) + " fields where the header has " +
                                      std::to_string(shape_.fields));
            return true;
        }
        if (fault != LineFault::None) {
            const auto column = std::find_if(header.columns.begin(), header.columns.end(),
                                             [&](const Column& c) { return size_t(c.position) == position; });
            rows.Skip(lineNumber, TooLongText(*column, DelimitedAliases()));
            return true;
        }
        const bool complete = (rows.store.rowBits & header.requiredBits) == header.requiredBits;
        if (!complete) {
            const std::string_view rest = SplitDelimited(line, shape_.separator, fields_, unquoted_, split_);
            if (AllBlank(fields_, rest, shape_.separator)) {
                rows.Drop();
                return true;
            }
            const size_t used = fields_.size();
            const auto why = [&](const Column& c) {
                if (size_t(c.position) >= used)
                    return "the row ends before the " + c.name + " column";
                if (TrimSpaces(fields_[size_t(c.position)]).empty())
                    return "the " + c.name + " field is empty";
                return UnreadLengthText(c.name, fields_[size_t(c.position)], rows.store.marks.settled);
            };
            if (!rows.Check(header, lineNumber, why))
                return true;
        }
        if (rows.store.unreadBit != 0)
            rows.NoteUnreadLength(header, lineNumber, shape_.names[unreadAt]);
        if (complete && count < plan_.size()) {
            // A row that ends before a column read may have lost a value before its end (a side
            // would be taken as top): its part is not placed unasked.
            rows.Incomplete(lineNumber, "the row ends before the " + shape_.names[count] + " column");
        }
        rows.Keep(rec, lineNumber);
        return true;
    }

private:
    ComponentListReader& r_;
    Fields fields_;
    std::string unquoted_;
    HeaderShape shape_;
    std::vector<FieldPlan> plan_;
    size_t split_ = 0; // fields a record line needs split
    bool joinRows_ = true;
};

} // namespace

LayoutResult ReadDelimited(ComponentListReader& r, const Lines& lines) {
    DelimitedLayout layout(r);
    return ReadLineLayout(r, lines, layout);
}

} // namespace listfile
