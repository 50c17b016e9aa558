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
    // Spreadsheets of some locales write the minus sign U+2212.
    const std::string_view unsigned_ = AfterMinusSign(field);
    if (unsigned_.size() != field.size()) {
        double v = 0;
        if (unsigned_.empty() || unsigned_.front() == '-' || unsigned_.front() == '+' ||
            !ParseAnyAngle(unsigned_, v))
            return false;
        value = -v;
        return true;
    }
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

namespace {

// How a number's marks read: none, one decimal mark, thousands separators (with or without a
// decimal mark after them), a mark that reads two ways, or marks no number has.
enum class MarkForm { None, Decimal, Grouped, TwoWays, Invalid };

struct Marks {
    MarkForm form = MarkForm::None;
    char mark = 0;        // Decimal, TwoWays: the mark; Grouped: the thousands separator
    bool decimal = false; // Grouped: a decimal mark follows the groups
};

// The marks of a number's digits (no sign): thousands groups of three after a lead of one to three
// digits, and one decimal mark after them.
Marks FormOf(std::string_view digits) {
    size_t first = std::string_view::npos, last = 0, count = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] == '.' || digits[i] == ',') {
            first = std::min(first, i);
            last = i;
            ++count;
        }
    }
    if (count == 0)
        return {};
    const size_t tail = digits.size() - last - 1;
    if (count == 1)
        return {ReadsTwoWays(first, digits[0], tail) ? MarkForm::TwoWays : MarkForm::Decimal, digits[first]};
    // Groups of three between the marks, each mark the first one's; the last may be the other mark.
    const char separator = digits[first];
    const bool decimal = digits[last] != separator;
    bool grouped = first >= 1 && first <= 3 && (decimal || tail == 3) && (last - first) % 4 == 0 &&
                   count == (last - first) / 4 + 1;
    for (size_t i = first; grouped && i < last; i += 4)
        grouped = digits[i] == separator && i + 4 <= last && (digits[i + 4] == '.' || digits[i + 4] == ',') &&
                  (i + 4 == last || digits[i + 4] == separator);
    return grouped ? Marks{MarkForm::Grouped, separator, decimal} : Marks{MarkForm::Invalid};
}

char OtherMark(char mark) {
    return mark == '.' ? ',' : '.';
}

} // namespace

namespace {

// A mark that groups thousands and is never a decimal mark (a blank, the no-break spaces of
// French locales, the apostrophes of Swiss ones) at s[i]: its length in bytes, or 0. An 8-bit
// list is read as Latin-1, where the Windows code page's apostrophe (0x92) is U+0092.
size_t GroupMarkAt(std::string_view s, size_t i) {
    static constexpr std::string_view marks[] = {" ",       "'", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x99",
                                                 "\xC2\x92"};
    for (const std::string_view m : marks)
        if (s.substr(i, m.size()) == m)
            return m.size();
    return 0;
}

// The unit words a length may end in, and how many of each make an inch.
bool UnitWordPerInch(std::string_view word, double& perInch) {
    static constexpr std::pair<std::string_view, double> words[] = {{"mil", 1000},
                                                                    {"mils", 1000},
                                                                    {"thou", 1000},
                                                                    {"mm", 25.4},
                                                                    {"millimeter", 25.4},
                                                                    {"millimeters", 25.4},
                                                                    {"millimetre", 25.4},
                                                                    {"millimetres", 25.4},
                                                                    {"cm", 2.54},
                                                                    {"centimeter", 2.54},
                                                                    {"centimeters", 2.54},
                                                                    {"centimetre", 2.54},
                                                                    {"centimetres", 2.54},
                                                                    {"um", 25400},
                                                                    {"\xC2\xB5m", 25400},
                                                                    {"\xCE\xBCm", 25400},
                                                                    {"micron", 25400},
                                                                    {"microns", 25400},
                                                                    {"in", 1},
                                                                    {"inch", 1},
                                                                    {"inches", 1},
                                                                    {"\"", 1},
                                                                    {"\xE2\x80\xB3", 1}};
    for (const auto& [w, p] : words) {
        if (EqualNoCase(word, w)) {
            perInch = p;
            return true;
        }
    }
    return false;
}

// The end of the number at s[start]: digits, signs, points and commas, and thousands groups
// after a mark of GroupMarkAt (one kind of mark a number, three digits a group, none after its
// decimal mark). `group` is the mark, empty when there is none.
size_t NumberEnd(std::string_view s, size_t start, std::string_view& group) {
    size_t i = start;
    bool decimal = false;
    while (i < s.size()) {
        const char c = s[i];
        if (IsDigit(c) || c == '+' || c == '-' || c == '.' || c == ',') {
            decimal = decimal || c == '.' || c == ',';
            ++i;
            continue;
        }
        const size_t g = decimal || i == start || !IsDigit(s[i - 1]) ? 0 : GroupMarkAt(s, i);
        const size_t k = i + g;
        if (g == 0 || k + 3 > s.size() || !IsDigit(s[k]) || !IsDigit(s[k + 1]) || !IsDigit(s[k + 2]) ||
            (k + 3 < s.size() && IsDigit(s[k + 3])) || (!group.empty() && group != s.substr(i, g)))
            break;
        group = s.substr(i, g);
        i = k + 3;
    }
    return i;
}

bool UnitWordOrNothing(std::string_view rest) {
    double perInch = 0;
    rest = TrimSpaces(rest);
    return rest.empty() || UnitWordPerInch(rest, perInch);
}

} // namespace

bool ReadAnyLength(std::string_view field, int32_t unitsMode, double& inch, bool& byMode,
                   DecimalMarks& marks) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    // Spreadsheets of some locales write the minus sign U+2212.
    const bool minus = field.substr(i, kMinusSign.size()) == kMinusSign;
    i += minus ? kMinusSign.size() : 0;
    const size_t start = i;
    // The number, whole: a longer one read in part would be another value.
    std::string_view group;
    i = NumberEnd(field, start, group);
    if (i == start || (minus && (field[start] == '-' || field[start] == '+')))
        return false;
    bool digit = false;
    for (size_t k = start; k < i && !digit; ++k)
        digit = IsDigit(field[k]);
    // Spreadsheets write tiny and huge values with an exponent ("1E-05", "2,54E+01"): it belongs to
    // the number, and is no unit word.
    size_t exponent = i;
    if (digit && i + 1 < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        size_t k = i + 1 + (field[i + 1] == '+' || field[i + 1] == '-' ? 1 : 0);
        const size_t first = k;
        while (k < field.size() && k - i < 5 && IsDigit(field[k]))
            ++k;
        exponent = k > first ? k : i;
    }
    // What follows the number is a unit word or nothing: a word the reader does not know would
    // otherwise read the number in the list's units, or a number cut at a mark as its first group.
    const std::string_view rest = TrimSpaces(field.substr(exponent));
    double perInch = 0;
    if (!rest.empty() && !UnitWordPerInch(rest, perInch))
        return false;
    // The number written plainly: its sign, its digits without thousands separators, a point for
    // its decimal mark, its exponent.
    std::string_view number = field.substr(start, i - start);
    std::string plain = minus ? "-" : "";
    if (number.front() == '-' || number.front() == '+') {
        plain += number.front();
        number.remove_prefix(1);
    }
    double v = 0;
    if (number.find_first_of("+-") != std::string_view::npos) {
        // Signs inside: the library reads what it can of it.
        if (minus || !group.empty() || !ParseDecimal(field.substr(start, i - start), v))
            return false;
    } else if (!group.empty()) {
        // Groups marked by a blank or an apostrophe: a point or comma after them is the decimal
        // mark, and the first group has one to three digits.
        const size_t lead = number.find(group);
        const size_t mark = number.find_first_of(".,");
        if (lead == 0 || lead > 3 ||
            (mark != std::string_view::npos &&
             number.find_first_of(".,", mark + 1) != std::string_view::npos))
            return false;
        if (mark != std::string_view::npos)
            (number[mark] == '.' ? marks.point : marks.comma) = true;
        for (size_t k = 0; k < number.size(); ++k)
            if (IsDigit(number[k]) || k == mark)
                plain += k == mark ? '.' : number[k];
        plain += field.substr(i, exponent - i);
        if (!ParseDecimal(plain, v))
            return false;
    } else {
        const Marks form = FormOf(number);
        char decimal = 0; // the mark read as the decimal mark
        switch (form.form) {
        case MarkForm::None:
            break;
        case MarkForm::Invalid:
            return false;
        case MarkForm::Decimal:
            decimal = form.mark;
            (decimal == '.' ? marks.point : marks.comma) = true;
            break;
        case MarkForm::Grouped:
            decimal = OtherMark(form.mark);
            if (marks.settled != 0 && marks.settled != decimal)
                return false;
            (decimal == '.' ? marks.groupedPoint : marks.groupedComma) = true;
            break;
        case MarkForm::TwoWays:
            if (marks.settled != 0) {
                decimal = marks.settled == form.mark ? form.mark : 0;
            } else if (form.mark == '.' && !marks.holdTwoWays) {
                // As the C library reads it, until the list shows otherwise.
                decimal = '.';
                marks.pointUnsure = true;
            } else {
                marks.commaUnsure = true;
                return false;
            }
            break;
        }
        const bool grouped = form.form != MarkForm::None && decimal != form.mark;
        for (const char c : number)
            if (IsDigit(c) || c == decimal)
                plain += c == decimal ? '.' : c;
        plain += field.substr(i, exponent - i);
        if (!ParseDecimal(plain, v))
            return false;
        if (grouped && marks.grouped.empty())
            marks.grouped = field.substr(start, i - start);
    }
    byMode = rest.empty();
    if (!byMode)
        inch = v / perInch;
    else
        inch = unitsMode == 1 ? v / 1000.0 : unitsMode == 2 ? v / 25.4 : v;
    return true;
}

std::string GroupedNumberText(std::string_view number) {
    const size_t lead = !number.empty() && (number.front() == '-' || number.front() == '+') ? 1 : 0;
    const Marks form = FormOf(number.substr(lead));
    const char separator = form.mark;
    std::string plain;
    for (const char c : number)
        if (c != separator)
            plain += c == OtherMark(separator) ? '.' : c;
    return "\"" + std::string(number) + "\" is read as " + plain + ": '" + std::string(1, separator) +
           "' separates thousands";
}

std::string UnreadLengthText(std::string_view name, std::string_view field, char settled) {
    const std::string_view text = TrimSpaces(field);
    // After a minus sign U+2212, read as '-'.
    const std::string_view body = AfterMinusSign(text);
    const std::string sign = body.size() != text.size() ? "-" : "";
    size_t end = 0;
    while (end < body.size() && (IsDigit(body[end]) || body[end] == ',' || body[end] == '.' ||
                                 (end == 0 && sign.empty() && (body[end] == '-' || body[end] == '+'))))
        ++end;
    const std::string_view number = body.substr(0, end);
    const size_t lead = !number.empty() && (number.front() == '-' || number.front() == '+') ? 1 : 0;
    const Marks form = FormOf(number.substr(lead));
    const std::string quoted = "the " + std::string(name) + " field \"" + std::string(text) + "\"";
    if (form.form == MarkForm::Grouped && settled == form.mark)
        return quoted + " separates thousands with '" + std::string(1, settled) +
               "', which the list's other values write as their decimal mark";
    if (form.form != MarkForm::TwoWays || !UnitWordOrNothing(body.substr(end))) {
        // A number followed by what is no unit word is named with its text.
        if (number.find_first_of("0123456789") != std::string_view::npos)
            return quoted + " is not a length";
        return quoted + " is not a number";
    }
    std::string asDecimal = sign + std::string(number), asThousands = sign;
    asDecimal[sign.size() + number.find(form.mark)] = '.';
    for (const char c : number)
        if (c != form.mark)
            asThousands += c;
    return quoted + " reads as " + asDecimal + " or as " + asThousands +
           ": no value of the list shows whether '" + std::string(1, form.mark) +
           "' is its decimal mark or a thousands separator";
}

} // namespace listfile
