#pragma once
// Small rules the Excellon reader's files share.
#include "formats/Excellon.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

inline int32_t ClampDigits(int32_t v) {
    return std::clamp(v, 0, ExcellonMaxDigits);
}

inline bool ToolOutOfRange(int32_t n) {
    return n == ExcellonInvalidNumber || n > 999 || n < 0;
}

inline void CopyText(char* dst, size_t size, std::string_view src) {
    const size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// "line 12: the tool number of T1200C0.8 is outside 1..999".
inline std::string ToolRangeText(std::string_view line, int32_t number) {
    return "line " + std::to_string(number) + ": the tool number of " + std::string(line.substr(0, 40)) +
           " is outside 1..999";
}

// True when `visit` is for the number after an X or Y in the text (its sign left off).
template <typename Visit> bool AnyPlace(std::string_view text, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 'X' && text[i] != 'Y')
            continue;
        size_t k = i + 1;
        if (k < text.size() && (text[k] == '-' || text[k] == '+'))
            ++k;
        size_t end = k;
        while (end < text.size() && (text[end] == '.' || std::isdigit(static_cast<unsigned char>(text[end]))))
            ++end;
        if (visit(text.substr(k, end - k)))
            return true;
        i = end - 1;
    }
    return false;
}

// True when a repeat line's X or Y offset has a digit other than zero: a repeat that moves.
inline bool RepeatMoves(std::string_view text) {
    return AnyPlace(
        text, [](std::string_view n) { return n.find_first_of("123456789") != std::string_view::npos; });
}

// A place on a hole or route line written with a leading zero and more digits: "X01095", not "X0".
inline bool WritesLeadingZero(std::string_view line) {
    // A dwell (G04X0100) gives a time, not a place.
    return !line.empty() &&
           (line[0] == 'X' || line[0] == 'Y' || (line[0] == 'G' && line.rfind("G04", 0) != 0)) &&
           AnyPlace(line, [](std::string_view n) {
               return n.find('.') == std::string_view::npos && n.size() >= 2 && n[0] == '0' &&
                      n.find_first_not_of('0') != std::string_view::npos;
           });
}
