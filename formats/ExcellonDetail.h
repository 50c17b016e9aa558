#pragma once
// Small rules the Excellon reader's files share.
#include "formats/Excellon.h"

#include <algorithm>
#include <cstring>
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
