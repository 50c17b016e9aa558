#include "pnp/ListValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace listfile {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from) {
    if (pattern.empty() || pattern.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + pattern.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, pattern.size()), pattern))
            return i;
    return std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view pattern) {
    return FindNoCase(text, pattern) != std::string_view::npos;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool ReadLibraryDecimal(std::string_view s, double& value) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ParseAnyAngle(std::string_view field, double& value) {
    const size_t comma = field.find(',');
    if (comma == std::string_view::npos)
        return ParseDecimal(field, value);
    char number[32];
    if (field.size() >= sizeof number || field.find_first_of(",.", comma + 1) != std::string_view::npos ||
        field.find('.') != std::string_view::npos)
        return false;
    std::memcpy(number, field.data(), field.size());
    number[comma] = '.';
    return ParseDecimal(std::string_view(number, field.size()), value);
}

bool ReadAnyLength(std::string_view field, int32_t unitsMode, double& inch, bool& byMode) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    const size_t start = i;
    // One pass finds the number's extent (at most 15 digits, signs, points and commas) and, in
    // its plain form [-]digits[.digits], its value.
    const size_t limit = std::min(field.size(), start + 15);
    bool plain = true, point = false, comma = false;
    int32_t marks = 0; // points and commas
    uint64_t mantissa = 0;
    size_t digits = 0, fraction = 0;
    if (i < limit && field[i] == '-')
        ++i;
    for (; i < limit; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point && digits > 0) {
            point = true;
            ++marks;
        } else if (c == '+' || c == '-' || c == '.' || c == ',') {
            plain = false;
            comma = comma || c == ',';
            marks += c == '.' || c == ',' ? 1 : 0;
        } else {
            break;
        }
    }
    // A comma is a decimal comma; with another comma or a point beside it ("1,234.5") the number
    // could be read two ways, and is not read.
    if (i == start || (comma && marks > 1))
        return false;
    // Spreadsheets write tiny and huge values with an exponent ("1E-05", "2,54E+01"): it belongs to
    // the number, and is no unit word.
    size_t exponent = i;
    if (digits > 0 && i + 1 < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        size_t k = i + 1 + (field[i + 1] == '+' || field[i + 1] == '-' ? 1 : 0);
        const size_t first = k;
        while (k < field.size() && k - i < 5 && IsDigit(field[k]))
            ++k;
        exponent = k > first ? k : i;
    }
    double v = 0;
    if (plain && digits > 0 && exponent == i) {
        v = double(mantissa) / kPlainDecimalPow10[fraction];
        v = field[start] == '-' ? -v : v;
    } else if (comma || exponent != i) {
        char number[24];
        for (size_t k = start; k < exponent; ++k)
            number[k - start] = field[k] == ',' ? '.' : field[k];
        ParseDecimal(std::string_view(number, exponent - start), v);
    } else {
        ParseDecimal(field.substr(start, i - start), v);
    }
    i = exponent;
    const std::string_view rest = field.substr(i);
    const bool words = rest.find_first_not_of(' ') != std::string_view::npos;
    int32_t units = -1;
    if (words)
        units = ContainsNoCase(rest, "mil")  ? 1
                : ContainsNoCase(rest, "mm") ? 2
                : ContainsNoCase(rest, "in") ? 0
                                             : -1;
    byMode = units < 0;
    units = byMode ? unitsMode : units;
    inch = units == 1 ? v / 1000.0 : units == 2 ? v / 25.4 : v;
    return true;
}

} // namespace listfile
