#pragma once
// The common short form of a number in the files the program reads, "[-]digits[.digits]" with at
// most 15 digits, read exactly without the library: the digits make an integer a double holds and
// one division by an exact power of ten rounds as strtod and from_chars do.
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr double kPlainDecimalPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The whole text in that form: true with its value; false for any other text (value unchanged).
inline bool ReadPlainDecimal(std::string_view s, double& value) {
    size_t i = !s.empty() && s.front() == '-' ? 1 : 0;
    const size_t first = i;
    uint64_t mantissa = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        mantissa = mantissa * 10 + uint64_t(s[i++] - '0');
    const size_t whole = i - first;
    size_t fraction = 0;
    if (whole > 0 && i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fraction)
            mantissa = mantissa * 10 + uint64_t(s[i] - '0');
    if (whole == 0 || i != s.size() || whole + fraction > 15)
        return false;
    const double v = double(mantissa) / kPlainDecimalPow10[fraction];
    value = first == 1 ? -v : v;
    return true;
}
