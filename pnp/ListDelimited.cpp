/*
 * Splits lines of delimited text into fields and follows their quotes. SeparatorsIn tells which
 * separators are worth trying on a line, SplitDelimited cuts it with a FieldCursor, and
 * UnquoteField rebuilds the fields that cannot be plain views of the line. FollowQuotes carries
 * the quote state from one line to the next.
 */
#include "pnp/ListDelimited.h"

#include <algorithm>

// Every line of a file without a header is tried as one: only quotes and separators are looked at,
// found sixteen bytes at a time where the vector unit has them.
uint32_t SeparatorsIn(std::string_view line) {
    uint32_t held = 0;
    bool quoted = false;
    const auto note = [&](char c) {
        // A doubled quote switches twice and so changes nothing. In a;"b,c" the comma is inside
        // quotes, so the result is 2, the semicolon's bit.
        quoted = c == '"' ? !quoted : quoted;
        for (size_t k = 0; k < kListSeparators.size(); ++k)
            held |= !quoted && c == kListSeparators[k] ? 1u << k : 0;
    };
    const char* const data = line.data();
    const size_t n = line.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), tab = _mm_set1_epi8('\t'), semicolon = _mm_set1_epi8(';'),
                  comma = _mm_set1_epi8(',');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i marks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, tab)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, comma)));
        // Marks are taken from the lowest bit up, which is text order; the quote state would be
        // wrong in another order.
        for (auto found = unsigned(_mm_movemask_epi8(marks)); found != 0; found &= found - 1)
            note(data[i + size_t(std::countr_zero(found))]);
    }
#endif
    for (; i < n; ++i)
        note(data[i]);
    return held;
}

// Starts just after the opening quote. From "a""b"c,d it makes a"bc and leaves i on the comma.
// Each character added uses up at least one of the line, so the reserved room is enough for all
// such fields of that line.
std::string_view UnquoteField(std::string_view line, size_t& i, char separator, std::string& out,
                              bool& open) {
    // Room for the whole line at the first such field: views into `out` stay valid.
    if (out.empty())
        out.reserve(line.size());
    const size_t from = out.size();
    const size_t n = line.size();
    open = true;
    while (i < n) {
        if (line[i] == '"') {
            if (i + 1 < n && line[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            ++i;
            open = false;
            break;
        }
        out += line[i++];
    }
    while (i < n && line[i] != separator)
        out += line[i++];
    return std::string_view(out).substr(from);
}

void FollowQuotes(std::string_view line, char separator, QuoteState& s) {
    const size_t n = line.size();
    size_t i = 0;
    // The line begins a field, or goes on inside a quoted one.
    bool fieldStart = !s.open;
    while (i < n) {
        if (s.open) {
            const size_t quote = FindEither(line, i, '"', '"');
            if (quote == n)
                return;
            if (quote + 1 < n && line[quote + 1] == '"') {
                i = quote + 2;
                continue;
            }
            s.open = false;
            // Goes on to the separator search below, so that a further quote in the same field
            // does not open it again.
            i = quote + 1;
        } else if (fieldStart) {
            while (i < n && line[i] == ' ')
                ++i;
            if (i < n && line[i] == '"') {
                s.open = true;
                ++i;
                continue;
            }
        }
        i = FindEither(line, i, separator, separator);
        fieldStart = i < n;
        if (fieldStart) {
            ++s.field;
            ++i;
        }
    }
}

std::string_view SplitDelimited(std::string_view line, char separator, Fields& fields, std::string& unquoted,
                                size_t most) {
    FieldCursor cursor(line, separator, unquoted);
    const size_t cap = std::min(most, Fields::kMost);
    size_t count = 0;
    // The count is tested first: a call to Next at the cap would take a field out of the rest and
    // store it past the limit.
    while (count < cap && cursor.Next(fields.items[count]))
        ++count;
    fields.count = count;
    return cursor.Rest();
}

bool AllBlank(const Fields& fields, std::string_view rest, char separator) {
    // The rest is still unsplit, so its quotes and separators count as blank, as in ,"", for a
    // comma list. The array has no closing zero, hence the explicit size.
    const char blank[] = {' ', '\t', '"', separator};
    return std::all_of(
               fields.begin(), fields.end(),
               [](std::string_view f) { return f.find_first_not_of(" \t") == std::string_view::npos; }) &&
           rest.find_first_not_of(std::string_view(blank, sizeof blank)) == std::string_view::npos;
}
