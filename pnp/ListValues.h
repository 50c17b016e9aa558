#pragma once
// The values in a placement list's fields: texts compared without regard to case, decimal numbers,
// lengths with or without a unit word, and angles. The plain forms nearly every field holds are read
// inline in the readers' loops (a list of 100,000 parts has 200,000 lengths and more); any other
// form goes the whole way in ListValues.cpp.
#include "base/PlainDecimal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace listfile {

inline constexpr double kPi = 3.14159265358979323846;

inline char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b);
size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from = 0);
bool ContainsNoCase(std::string_view text, std::string_view pattern);

// The minus sign U+2212, as some locales' spreadsheets write it.
inline constexpr std::string_view kMinusSign = "\xE2\x88\x92";

// The text after a leading minus sign U+2212 (blanks before it skipped); the text itself when it
// has none.
inline std::string_view AfterMinusSign(std::string_view s) {
    const size_t i = s.find_first_not_of(' ');
    return i != std::string_view::npos && s.substr(i, kMinusSign.size()) == kMinusSign
               ? s.substr(i + kMinusSign.size())
               : s;
}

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
// double holds exactly): its value, and where its point stands (npos when it has none). False for
// any other text.
[[gnu::always_inline]] inline bool ReadPlainTail(std::string_view text, size_t i, double& value,
                                                 size_t& pointAt) {
    const char* const s = text.data();
    const size_t n = text.size();
    const bool negative = i < n && s[i] == '-';
    i += negative ? 1 : 0;
    const size_t whole = i;
    uint64_t mantissa = 0;
    for (; i < n && IsDigit(s[i]); ++i)
        mantissa = mantissa * 10 + uint64_t(s[i] - '0');
    size_t fraction = 0, digits = i - whole;
    pointAt = std::string_view::npos;
    if (digits > 0 && i < n && s[i] == '.') {
        pointAt = i;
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

[[gnu::always_inline]] inline bool ReadPlainTail(std::string_view text, size_t i, double& value) {
    size_t pointAt = 0;
    return ReadPlainTail(text, i, value, pointAt);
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

// Whether a number's one mark ('.' or ',') followed by `tail` digits, after `lead` digits beginning
// with `first`, could also separate thousands ("1,250", "12.700"): then it reads two ways.
inline bool ReadsTwoWays(size_t lead, char first, size_t tail) {
    return tail == 3 && lead >= 1 && lead <= 3 && first != '0';
}

// What a list's lengths tell of its decimal mark. A length with one mark followed by three digits
// reads two ways (ReadsTwoWays). One mark followed by other than three digits, or after more than
// three digits or a lone 0, is the decimal mark. Marks in groups of three separate thousands, and
// say the other mark is the decimal one: where the list's single marks show otherwise, such a value
// contradicts the list.
struct DecimalMarks {
    char settled = 0;          // the list's decimal mark, as its values settle it; 0 while they do not
    bool point = false;        // a single mark shows '.' as the decimal mark
    bool comma = false;        // a single mark shows ',' as the decimal mark
    bool groupedPoint = false; // a value with ',' between thousands was read
    bool groupedComma = false; // a value with '.' between thousands was read
    bool pointUnsure = false;  // a value that reads two ways was read with '.' as its decimal mark
    bool commaUnsure = false;  // a value was left unread: its ',' could be either
    bool holdTwoWays = false;  // nothing shows the mark: a value that reads two ways is not read
    std::string_view grouped;  // the row's first number read with a thousands separator

    // A rotation's mark shows the decimal mark as a length's does ("90,00").
    void NoteAngle(std::string_view field) {
        const size_t mark = field.find_first_of(".,");
        if (mark == std::string_view::npos || field.find_first_of(".,", mark + 1) != std::string_view::npos)
            return;
        size_t lead = mark;
        while (lead > 0 && IsDigit(field[lead - 1]))
            --lead;
        size_t end = mark + 1;
        while (end < field.size() && IsDigit(field[end]))
            ++end;
        if (mark > lead && !ReadsTwoWays(mark - lead, field[lead], end - mark - 1))
            (field[mark] == '.' ? point : comma) = true;
    }

    // The mark the values show: the one their single marks show, else the one their thousands
    // separators leave; 0 where they show both or neither.
    char Shown() const {
        if (point != comma)
            return point ? '.' : ',';
        if (point || groupedPoint == groupedComma)
            return 0;
        return groupedPoint ? '.' : ',';
    }
    // Values read before the mark was settled are to be read again with the mark shown; where
    // nothing shows it and a '.' may separate thousands (`pointMayGroup`), a value read with '.' as
    // its decimal mark is read again to be held.
    bool ReadAgain(bool pointMayGroup) const {
        const char shown = Shown();
        if (settled != 0 || holdTwoWays)
            return false;
        if (shown == 0)
            return pointUnsure && pointMayGroup;
        return (shown == ',' && (pointUnsure || groupedPoint)) || (shown == '.' && groupedComma) ||
               commaUnsure;
    }
};

// A length in inch in all its forms: the number at the field's start, then a unit word or else the
// units mode (0 inch, 1 mil, 2 mm); `byMode` tells that no unit word followed the number. Its
// marks are read by `marks` (thousands separators taken out) and tell it what they show.
bool ReadAnyLength(std::string_view field, int32_t unitsMode, double& inch, bool& byMode,
                   DecimalMarks& marks);

// The same, inline in the readers: a field that is a plain number to its end, nearly every one, is
// read here; any other goes the whole way.
[[gnu::always_inline]] inline bool ReadLength(std::string_view field, int32_t unitsMode, double& inch,
                                              bool& byMode, DecimalMarks& marks) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    double v = 0;
    size_t point = 0;
    if (field.size() - i > 15 || !ReadPlainTail(field, i, v, point))
        return ReadAnyLength(field, unitsMode, inch, byMode, marks);
    if (point != std::string_view::npos) {
        const size_t digits = i + (field[i] == '-' ? 1 : 0);
        if (!ReadsTwoWays(point - digits, field[digits], field.size() - point - 1))
            marks.point = true;
        else if (marks.settled == ',' || marks.holdTwoWays)
            return ReadAnyLength(field, unitsMode, inch, byMode, marks);
        else
            marks.pointUnsure = marks.pointUnsure || marks.settled == 0;
    }
    inch = unitsMode == 1 ? v / 1000.0 : unitsMode == 2 ? v / 25.4 : v;
    byMode = true;
    return true;
}

// How a number written with a thousands separator was read: "\"1,000.50\" is read as 1000.50: ','
// separates thousands".
std::string GroupedNumberText(std::string_view number);

// Why a length field gave no value: "the Mid X field \"abc\" is not a number"; for a number that reads two
// ways where the list does not settle its decimal mark, both readings; for a number whose
// thousands separator is the list's decimal mark (`settled`), both marks.
std::string UnreadLengthText(std::string_view name, std::string_view field, char settled);

} // namespace listfile
