#include "pnp/ListDelimited.h"

#include <algorithm>

uint32_t SeparatorsIn(std::string_view line) {
    uint32_t held = 0;
    bool quoted = false;
    for (const char c : line) {
        quoted = c == '"' ? !quoted : quoted;
        for (size_t k = 0; k < kListSeparators.size(); ++k)
            held |= !quoted && c == kListSeparators[k] ? 1u << k : 0;
    }
    return held;
}

std::string_view UnquoteField(std::string_view line, size_t& i, char separator, std::string& out) {
    // Room for the whole line at the first such field: views into `out` stay valid.
    if (out.empty())
        out.reserve(line.size());
    const size_t from = out.size();
    const size_t n = line.size();
    while (i < n) {
        if (line[i] == '"') {
            if (i + 1 < n && line[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        out += line[i++];
    }
    while (i < n && line[i] != separator)
        out += line[i++];
    return std::string_view(out).substr(from);
}

std::string_view SplitDelimited(std::string_view line, char separator, Fields& fields, std::string& unquoted,
                                size_t most) {
    FieldCursor cursor(line, separator, unquoted);
    const size_t cap = std::min(most, Fields::kMost);
    size_t count = 0;
    while (count < cap && cursor.Next(fields.items[count]))
        ++count;
    fields.count = count;
    return cursor.Rest();
}

bool AllBlank(const Fields& fields, std::string_view rest, char separator) {
    const char blank[] = {' ', '\t', '"', separator};
    return std::all_of(
               fields.begin(), fields.end(),
               [](std::string_view f) { return f.find_first_not_of(" \t") == std::string_view::npos; }) &&
           rest.find_first_not_of(std::string_view(blank, sizeof blank)) == std::string_view::npos;
}
