#include "base/Checksums.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint16_t(0xA001u ^ (c >> 1)) : uint16_t(c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc16Table = MakeCrc16Table();

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (int64_t i = 0; p && i < length; ++i)
        crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Crc32(const void* data, int64_t length) {
    return length <= 0 ? 0 : Crc32Update(0, data, length);
}

uint32_t Crc32UpdateBitwise(uint32_t reg, const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; p && i < length; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

uint16_t Crc16Arc(const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t crc = 0;
    for (int64_t i = 0; p && i < length; ++i)
        crc = uint16_t(kCrc16Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

uint32_t SumWords32(const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int64_t i = 0;
    for (; p && i + 4 <= length; i += 4)
        sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    for (; p && i < length; ++i)
        sum += p[i];
    return sum;
}

uint32_t SumBytes16(const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    const int64_t n = length > 0 ? length % 65536 : 0;
    for (int64_t i = 0; p && i < n; ++i)
        sum += p[i];
    return sum;
}

bool BytesEqual(const void* a, const void* b, int64_t count) {
    if (count <= 0)
        return true;
    if (!a || !b)
        return false;
    return std::memcmp(a, b, size_t(count)) == 0;
}

bool BytesMatch(const void* a, const void* b, int64_t count) {
    return BytesEqual(a, b, count);
}
