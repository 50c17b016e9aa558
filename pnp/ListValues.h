#pragma once
// The values in a placement list's fields: texts compared without regard to case, decimal numbers,
// lengths with or without a unit word, and angles. The plain forms nearly every field holds are read
// inline in the readers' loops (a list of 100,000 parts has 200,000 lengths and more); any other
// form goes the whole way in ListValues.cpp.
#include "base/PlainDecimal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace listfile {

inline constexpr double kPi = 3.14159265358979323846;

inline char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b);
size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from = 0);
bool ContainsNoCase(std::string_view text, std::string_view pattern);

// The first character that is not a blank, or 0.
inline char FirstNonBlank(std::string_view s) {
    for (const char c : s)
        if (c != ' ' && c != '\t')
            return c;
    return 0;
}

std::string_view TrimSpaces(std::string_view s);

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text from i to its end in the plain form [-]digits[.digits] with at most 15 digits (which a
// double holds exactly): its value. False for any other text.
[[gnu::always_inline]] inline bool ReadPlainTail(std::string_view text, size_t i, double& value) {
    const char* const s = text.data();
    const size_t n = text.size();
    const bool negative = i < n && s[i] == '-';
    i += negative ? 1 : 0;
    const size_t whole = i;
    uint64_t mantissa = 0;
    for (; i < n && IsDigit(s[i]); ++i)
        mantissa = mantissa * 10 + uint64_t(s[i] - '0');
    size_t fraction = 0, digits = i - whole;
    if (digits > 0 && i < n && s[i] == '.') {
        const size_t point = ++i;
        for (; i < n && IsDigit(s[i]); ++i)
            mantissa = mantissa * 10 + uint64_t(s[i] - '0');
        fraction = i - point;
        digits += fraction;
    }
    if (i != n || i == whole || digits > 15)
        return false;
    // A whole number (a rotation, nearly always) needs no division.
    const double v = fraction == 0 ? double(mantissa) : double(mantissa) / kPlainDecimalPow10[fraction];
    value = negative ? -v : v;
    return true;
}

// The library's reading of a number that is not plain; a value that is not finite counts as none.
bool ReadLibraryDecimal(std::string_view s, double& value);

// The text after its leading blanks and an optional '+'.
[[gnu::always_inline]] inline std::string_view AfterSign(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    return s;
}

// A decimal number at the start of the text (after blanks, an optional '+'); 0 when none. Values
// that are not finite count as none.
[[gnu::always_inline]] inline bool ParseDecimal(std::string_view s, double& value) {
    s = AfterSign(s);
    value = 0;
    return ReadPlainTail(s, 0, value) || ReadLibraryDecimal(s, value);
}

// A rotation in any form ParseAngle reads.
bool ParseAnyAngle(std::string_view field, double& value);

// A rotation: a decimal number, its decimal mark a point or (as spreadsheets of many locales write
// it) a comma. The plain form, nearly every one, is read here.
[[gnu::always_inline]] inline bool ParseAngle(std::string_view field, double& value) {
    return ReadPlainTail(AfterSign(field), 0, value) || ParseAnyAngle(field, value);
}

// A length in inch in all its forms: the number at the field's start, then a unit word or else the
// units mode (0 inch, 1 mil, 2 mm); `byMode` tells that no unit word followed the number.
bool ReadAnyLength(std::string_view field, int32_t unitsMode, double& inch, bool& byMode);

// The same, inline in the readers: a field that is a plain number to its end, nearly every one, is
// read here; any other goes the whole way.
[[gnu::always_inline]] inline bool ReadLength(std::string_view field, int32_t unitsMode, double& inch,
                                              bool& byMode) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    double v = 0;
    if (field.size() - i > 15 || !ReadPlainTail(field, i, v))
        return ReadAnyLength(field, unitsMode, inch, byMode);
    inch = unitsMode == 1 ? v / 1000.0 : unitsMode == 2 ? v / 25.4 : v;
    byMode = true;
    return true;
}

} // namespace listfile
