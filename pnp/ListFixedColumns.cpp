// The fixed-column layout: a report whose header words mark where its columns stand, the values of
// each row found by the blank-separated tokens under those words.
#include "pnp/ListDelimited.h"
#include "pnp/ListLayouts.h"

namespace listfile {

namespace {

// The length of a bracketed unit that follows a header word at `end` (after at most one blank),
// "(mil)" in "Center-X (mil)"; 0 when none follows.
size_t BracketAfter(std::string_view line, size_t end) {
    size_t i = end < line.size() && line[end] == ' ' ? end + 1 : end;
    if (i >= line.size() || (line[i] != '(' && line[i] != '['))
        return 0;
    const size_t close = line.find(line[i] == '(' ? ')' : ']', i);
    return close == std::string_view::npos || close - i > 12 ? 0 : close + 1 - end;
}

// Where a one-letter name stands as a word of its own in the header `text`: blanks (or the line's
// ends) before it, a blank or a bracketed unit after it. `line` is the text with the names found
// so far blotted out.
size_t FindAlias(std::string_view line, std::string_view text, std::string_view alias) {
    size_t at = FindNoCase(line, alias);
    if (alias.size() > 1)
        return at;
    for (; at != std::string_view::npos; at = FindNoCase(line, alias, at + 1)) {
        const size_t end = at + 1;
        if ((at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') &&
            (end == text.size() || std::string_view(" \t([").find(text[end]) != std::string_view::npos))
            return at;
    }
    return at;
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
            const size_t at = FindAlias(line, text, alias);
            if (at == std::string::npos)
                continue;
            const size_t word = alias.size() + BracketAfter(line, at + alias.size());
            size_t end = at + word;
            while (end < line.size() && line[end] == ' ')
                ++end;
            std::fill(line.begin() + ptrdiff_t(at), line.begin() + ptrdiff_t(end), '?');
            const std::string_view name = text.substr(at, word);
            int32_t bracketUnits = -1;
            NameBeforeUnit(name, bracketUnits);
            AddColumn(h, table[size_t(e)].kind,
                      {e, int32_t(at), int32_t(word), int32_t(end - at), std::string(name)}, bracketUnits,
                      newUnits, named);
            break;
        }
    }
    std::sort(h.columns.begin(), h.columns.end(),
              [](const Column& a, const Column& b) { return a.position < b.position; });
    // The words left where no name stood, for a refusal to name.
    for (size_t i = 0; i < line.size() && h.unknown.size() < 8;) {
        while (i < line.size() && std::string_view(" \t?").find(line[i]) != std::string_view::npos)
            ++i;
        const size_t start = i;
        while (i < line.size() && std::string_view(" \t?").find(line[i]) == std::string_view::npos)
            ++i;
        if (i > start)
            h.unknown.emplace_back(text.substr(start, i - start));
    }
    FindRequiredColumns(h);
    return AcceptHeader(h, 3, newUnits, named, units, stated);
}

struct Token {
    size_t start, end;
};

// The values of one report line by column. Numbers stand right-aligned under left-placed header
// words, so cutting at the header positions splits them: a value is the whole blank-separated
// token. A line with one token per column takes them in order, unless the line is aligned to the
// header (most of its tokens start where a header word starts) and a token would be taken for a
// column it does not stand under: a value of two words and an empty one give as many tokens.
// Otherwise each token goes to the column whose header word it overlaps, or else to the column it
// starts in, and the tokens of one column make its value together.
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
    const auto inOrder = [&] {
        const auto under = [&](size_t c) {
            return tokens[c].end > size_t(h.columns[c].position) &&
                   (c + 1 == nc || tokens[c].start < size_t(h.columns[c + 1].position));
        };
        size_t c = 0;
        while (c < nc && under(c))
            ++c;
        if (c == nc)
            return true;
        const auto aligned = std::count_if(tokens.begin(), tokens.end(), [&](const Token& t) {
            return std::any_of(h.columns.begin(), h.columns.end(),
                               [&](const Column& k) { return size_t(k.position) == t.start; });
        });
        return size_t(aligned) * 2 <= nc;
    };
    if (tokens.size() == nc && inOrder()) {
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
        } else if (column + 1 < nc && span[column].first != std::string_view::npos &&
                   span[column + 1].first == std::string_view::npos &&
                   IsLengthKind(FixedAliases()[size_t(h.columns[column].entry)].kind)) {
            // A length is one token (its unit word may follow): a second one under its word is the
            // next column's value, written where a short line ends.
            int32_t units = 0;
            if (!UnitsRowWord(line.substr(t.start, t.end - t.start), units) || units < 0)
                column = column + 1;
        }
        span[column].first = std::min(span[column].first, t.start);
        span[column].second = std::max(span[column].second, t.end);
    }
    for (size_t c = 0; c < nc; ++c)
        if (span[c].first != std::string_view::npos)
            values[c] = line.substr(span[c].first, span[c].second - span[c].first);
    return values;
}

class FixedLayout {
public:
    static constexpr bool kFixed = true;

    // Blanks between the columns say nothing of the decimal mark.
    static bool PointMayGroup() { return true; }

    explicit FixedLayout(ComponentListReader& r) : r_(r) {}

    Header header;

    bool FindHeader(std::string_view line, bool, LayoutResult& res) {
        if (!ParseFixedHeader(line, header, r_.unitsMode, r_.unitsStated)) {
            NoteCandidate(res, header);
            return false;
        }
        for (size_t c = 0; c < header.columns.size() && c < size_t(kMaxHeaderFields); ++c)
            r_.columnMap[c] = header.columns[c].entry;
        return true;
    }

    // A report's header and rows are one line each; its units are in its header.
    static size_t HeaderEnd(const Lines&, size_t first) { return first; }
    static size_t RowEnd(const Lines&, size_t first) { return first; }
    static bool ReadUnitsRow(std::string_view, int32_t, int32_t) { return false; }

    // A report's row is its line: it is read whole (true).
    bool ReadRow(std::string_view line, int32_t lineNumber, RowWriter& rows, bool) {
        const std::vector<std::string_view> values = FixedValues(line, header);
        if (std::all_of(values.begin(), values.end(), [](std::string_view v) { return v.empty(); }))
            return true;
        const AliasTable& table = FixedAliases();
        ComponentRecord& rec = rows.Begin();
        LineFault fault = LineFault::None;
        size_t c = 0;
        for (; c < values.size() && fault == LineFault::None; ++c)
            fault = rows.store.Store(table[size_t(header.columns[c].entry)].kind, values[c], rec);
        if (fault != LineFault::None) {
            rows.Skip(lineNumber, TooLongText(header.columns[c - 1], table));
            return true;
        }
        const auto why = [&](const Column& column) {
            const size_t at = size_t(&column - header.columns.data());
            return values[at].empty() ? "the row has no value in the " + column.name + " column"
                                      : UnreadLengthText(column.name, values[at], rows.store.marks.settled);
        };
        if (!rows.Check(header, lineNumber, why))
            return true;
        if (rows.store.unreadBit != 0) {
            const auto unread = std::find_if(values.begin(), values.end(), [&](std::string_view v) {
                return v.data() == rows.store.unreadField.data();
            });
            rows.NoteUnreadLength(header, lineNumber, header.columns[size_t(unread - values.begin())].name);
        }
        rows.Keep(rec, lineNumber);
        return true;
    }

private:
    ComponentListReader& r_;
};

} // namespace

LayoutResult ReadFixed(ComponentListReader& r, const Lines& lines) {
    FixedLayout layout(r);
    return ReadLineLayout(r, lines, layout);
}

} // namespace listfile
