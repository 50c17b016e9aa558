#pragma once
// 32-bit little-endian fields of the stored formats (stream records, packed heads and trailers).
#include <cstdint>

inline void StoreLe32(void* at, uint32_t v) {
    auto* p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t LoadLe32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
