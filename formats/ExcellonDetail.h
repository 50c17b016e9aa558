#pragma once
// Small rules the Excellon reader's files share.
#include "formats/Excellon.h"

#include <algorithm>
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
