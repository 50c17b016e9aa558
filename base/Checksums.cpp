/*
 * Computes CRC-32, CRC-16/ARC and additive sums over memory blocks and compares blocks. The CRC
 * tables are built at compile time and drive byte loops; on x86-64 a CRC-32 over 64 bytes or more
 * is first folded with carry-less multiplication, and the table loop finishes the tail. Both
 * CRC-32 paths give the same value, so the choice affects speed alone. The checksums treat a null
 * pointer as empty data.
 */
#include "base/Checksums.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Each entry is the effect of eight register shifts on one byte value. For i = 0x80 seven
        // shifts bring the bit down to 1 and the eighth XORs the polynomial in, so t[0x80] is
        // 0xEDB88320.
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

#if defined(__x86_64__)
#define VK_CLMUL __attribute__((target("pclmul,sse4.1")))

VK_CLMUL inline __m128i Load128(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * k (both halves) folded onto the next 128 bits.
VK_CLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

// Folds 64 bytes at a time with carry-less multiplication and reduces the 128-bit remainder to the
// CRC register (bit-reflected constants for the gzip polynomial). `n` is a multiple of 16, >= 64;
// `reg` is the register without the final inversion.
VK_CLMUL uint32_t Crc32Fold(uint32_t reg, const uint8_t* p, int64_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    // The running register goes into the first four bytes, just as the byte loop XORs it into the
    // data; this lets a fold continue an earlier checksum.
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = Fold128(x1, k1k2, Load128(p));
        x2 = Fold128(x2, k1k2, Load128(p + 16));
        x3 = Fold128(x3, k1k2, Load128(p + 32));
        x4 = Fold128(x4, k1k2, Load128(p + 48));
    }
    // The four lanes merge in data order, x1 holding the earliest bytes; another order would give
    // a different remainder.
    x1 = Fold128(x1, k3k4, x2);
    x1 = Fold128(x1, k3k4, x3);
    x1 = Fold128(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16)
        x1 = Fold128(x1, k3k4, Load128(p));

    // 128 -> 64 bits.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
    // Barrett reduction to 32 bits.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Set during static initialization. A call made before that reads false and takes the table loop,
// with the same result.
const bool kHasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Undoes the final inversion of the previous call, so a finished CRC can be passed back in to
    // continue with the next piece; 0 starts a new one.
    crc = ~crc;
#if defined(__x86_64__)
    // Packed project blobs run to tens of megabytes: the byte table would cost as much as inflating them.
    if (p && length >= 64 && kHasClmul) {
        // Rounded down to whole 16-byte blocks: of 100 bytes 96 are folded and 4 are left for the
        // table loop.
        const int64_t folded = length & ~int64_t(15);
        crc = Crc32Fold(crc, p, folded);
        p += folded;
        length -= folded;
    }
#endif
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
    // Words are assembled from bytes in little-endian order, so alignment and host byte order do
    // not matter. Left-over bytes are added singly: 01 00 00 00 02 gives 1 + 2 = 3.
    for (; p && i + 4 <= length; i += 4)
        sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    for (; p && i < length; ++i)
        sum += p[i];
    return sum;
}

uint32_t SumBytes16(const void* data, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    // Only the length modulo 65536 is summed: 65540 bytes add up the first four. At most 65535 *
    // 255 is reached, so the 32-bit sum cannot wrap.
    const int64_t n = length > 0 ? length % 65536 : 0;
    for (int64_t i = 0; p && i < n; ++i)
        sum += p[i];
    return sum;
}

bool BytesEqual(const void* a, const void* b, int64_t count) {
    // Tested before the pointers, so two null blocks of length zero count as equal.
    if (count <= 0)
        return true;
    if (!a || !b)
        return false;
    return std::memcmp(a, b, size_t(count)) == 0;
}

bool BytesMatch(const void* a, const void* b, int64_t count) {
    return BytesEqual(a, b, count);
}
