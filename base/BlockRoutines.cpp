/*
 * Combines, tests and converts raw memory: sprite stamping and collision tests on rasters, byte
 * and 32-bit AND/OR, and RGB-to-grey and planar YUV-to-RGB conversion. The sprite functions that
 * work in 16- and 32-bit units are thin wrappers generated by a macro around one template,
 * SpriteRows. The byte row tests run through a separate template with a different rule for zero
 * sprite bytes, so the two families are not interchangeable. The AND and OR helpers end in
 * Combine, and the three YUV converters share one plane walker that takes the pixel formula as an
 * argument. Nothing is kept between calls, and buffer sizes are the caller's duty.
 */
#include "base/BlockRoutines.h"

#include <algorithm>
#include <cstring>

namespace {

// Going through memcpy makes unaligned addresses legal; dereferencing a cast pointer would break
// the alignment and aliasing rules.
template <class Unit> Unit LoadUnit(const uint8_t* at) {
    Unit u;
    std::memcpy(&u, at, sizeof u);
    return u;
}

template <class Unit> void StoreUnit(uint8_t* at, Unit u) {
    std::memcpy(at, &u, sizeof u);
}

enum class SpriteOp { Or, Check, CheckInv };

// Width 0: width and stride come packed in the third argument; otherwise it is the stride.
template <class Unit, int FixedWidth, SpriteOp Op>
int32_t SpriteRows(const void* rasterArg, const void* spriteArg, int64_t third, int64_t rows) {
    int64_t width = FixedWidth;
    int64_t stride = third;
    if constexpr (FixedWidth == 0) {
        // Width counts units while stride counts bytes. With 32-bit units and third = (3 << 32) |
        // 40, each row reads 12 sprite bytes and the raster moves on by 40.
        width = third >> 32;
        stride = third & 0x7FFFFFFF;
    }
    // One template serves stamping and testing, so constness is cast away here; only the Or branch
    // writes through the pointer.
    auto* raster = static_cast<uint8_t*>(const_cast<void*>(rasterArg));
    const auto* sprite = static_cast<const uint8_t*>(spriteArg);
    for (int64_t row = 0; row < rows; ++row) {
        for (int64_t k = width - 1; k >= 0; --k) {
            const Unit s = LoadUnit<Unit>(sprite + k * static_cast<int64_t>(sizeof(Unit)));
            // Raster units under an empty sprite unit are neither read nor written, and the row
            // goes on with the next unit.
            if (s == 0)
                continue;
            uint8_t* at = raster + k * static_cast<int64_t>(sizeof(Unit));
            const Unit r = LoadUnit<Unit>(at);
            if constexpr (Op == SpriteOp::Or)
                StoreUnit<Unit>(at, static_cast<Unit>(r | s));
            else if constexpr (Op == SpriteOp::Check) {
                // Any shared bit is a collision, and the first one settles the answer for the
                // whole sprite.
                if ((r & s) != 0)
                    return 0;
            } else if ((r & s) != s) {
                // A partly covered unit fails: sprite 0x06 over raster 0x04 gives 0x04, which
                // differs from 0x06.
                return 0;
            }
        }
        sprite += width * static_cast<int64_t>(sizeof(Unit));
        raster += stride;
    }
    // Reached by a test when no unit failed, hence also for zero rows. The Or wrappers drop this
    // value.
    return 1;
}

} // namespace

namespace Asm_x64 {

// Each use defines the OR, check and check_inv functions for one unit type and width. A width of 0
// selects the packed form of the third argument, so callers of those members must pack it.
#define VK_SPRITE_FAMILY_IMPL(name, Unit, width)                                                             \
    void OR_memory_blocks_##name##_x64(void* raster, const void* sprite, int64_t third, int64_t rows) {      \
        SpriteRows<Unit, width, SpriteOp::Or>(raster, sprite, third, rows);                                  \
    }                                                                                                        \
    int32_t check_memory_blocks_##name##_x64(const void* raster, const void* sprite, int64_t third,          \
                                             int64_t rows) {                                                 \
        return SpriteRows<Unit, width, SpriteOp::Check>(raster, sprite, third, rows);                        \
    }                                                                                                        \
    int32_t check_inv_memory_blocks_##name##_x64(const void* raster, const void* sprite, int64_t third,      \
                                                 int64_t rows) {                                             \
        return SpriteRows<Unit, width, SpriteOp::CheckInv>(raster, sprite, third, rows);                     \
    }
VK_SPRITE_FAMILY_IMPL(DWORDx1, uint32_t, 1)
VK_SPRITE_FAMILY_IMPL(DWORDx2, uint32_t, 2)
VK_SPRITE_FAMILY_IMPL(DWORDx3, uint32_t, 3)
VK_SPRITE_FAMILY_IMPL(DWORDx4, uint32_t, 4)
VK_SPRITE_FAMILY_IMPL(DWORDx5, uint32_t, 5)
VK_SPRITE_FAMILY_IMPL(DWORDx6, uint32_t, 6)
VK_SPRITE_FAMILY_IMPL(DWORDx7, uint32_t, 7)
VK_SPRITE_FAMILY_IMPL(DWORDx8, uint32_t, 8)
VK_SPRITE_FAMILY_IMPL(DWORD, uint32_t, 0)
VK_SPRITE_FAMILY_IMPL(WORDx1, uint16_t, 1)
VK_SPRITE_FAMILY_IMPL(WORD, uint16_t, 0)
#undef VK_SPRITE_FAMILY_IMPL

void OR_memory_blocks_BYTE_x64(void* raster, const void* sprite, int64_t third, int64_t rows) {
    SpriteRows<uint8_t, 0, SpriteOp::Or>(raster, sprite, third, rows);
}

void* memcpy_x64(void* destination, const void* source, int64_t n) {
    // The sign is tested before the cast, since a negative n would become a huge size_t.
    if (n > 0)
        std::memcpy(destination, source, static_cast<size_t>(n));
    return destination;
}

void* memmove_x64(void* destination, const void* source, int64_t n) {
    if (n > 0 && destination != source)
        std::memmove(destination, source, static_cast<size_t>(n));
    return destination;
}

void* memset_x64(void* destination, int64_t value, int64_t n) {
    // Only the low byte counts: a value of 0x1FF fills with 0xFF.
    if (n > 0)
        std::memset(destination, static_cast<uint8_t>(value), static_cast<size_t>(n));
    return destination;
}

void OR_memory_blocks_x64(void* destination, const void* source, int64_t n) {
    OrBytes(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), n);
}

void invert_memory_block_x64(void* block, int32_t n) {
    auto* p = static_cast<uint8_t*>(block);
    for (int32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(p[i] ^ 0xFF);
}

} // namespace Asm_x64

void InvertMemoryBlock(void* block, int32_t n) {
    Asm_x64::invert_memory_block_x64(block, n);
}

void OrBlock(void* destination, const void* source, int64_t n) {
    Asm_x64::OR_memory_blocks_x64(destination, source, n);
}

// Unlike the byte tests below, stamping does not stop at a zero sprite byte; the full width of
// each row is combined.
void OrBlockRowsBytes(uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride, int32_t rows) {
    for (int32_t row = 0; row < rows; ++row) {
        OrBytes(raster, sprite, width);
        raster += stride;
        sprite += width;
    }
}

namespace {

// A row's test ends at its first zero sprite byte.
template <bool Inside>
int32_t TestBlockBytes(const uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride,
                       int32_t rows) {
    for (int32_t row = 0; row < rows; ++row) {
        // For the sprite row 0x81, 0x00, 0xFF only 0x81 is tested. SpriteRows would skip the zero
        // and go on to test the last byte, so a sprite with gaps can give different answers in the
        // two families.
        for (int32_t j = 0; j < width && sprite[j] != 0; ++j) {
            const uint8_t hit = raster[j] & sprite[j];
            if (Inside ? hit != sprite[j] : hit != 0)
                return 0;
        }
        raster += stride;
        sprite += width;
    }
    return 1;
}

// The operators promote narrow types to int, hence the cast back to T. n counts elements, not
// bytes, and zero or a negative n changes nothing.
template <class T, class Op> void Combine(T* destination, const T* source, int64_t n, Op op) {
    for (int64_t i = 0; i < n; ++i)
        destination[i] = static_cast<T>(op(destination[i], source[i]));
}

int32_t Luma(const uint8_t* pixel) {
    // The weights add up to 256, so a white pixel gives 256 * 255 = 65280, which still fits the
    // uint16_t of RgbToLumaSums.
    return 77 * pixel[0] + 150 * pixel[1] + 29 * pixel[2];
}

uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

template <class PixelPair>
void Yuv422Planar(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                  PixelPair pair) {
    const int64_t area = static_cast<int64_t>(width) * height;
    // Too small an area or a null pointer leaves the destination untouched, with no error
    // reported.
    if (area < 2 || !source || !destination)
        return;
    // For 4 x 2 pixels the area is 8: Y takes bytes 0 to 7, U 8 to 11 and V 12 to 15.
    const uint8_t* u = source + area;
    const uint8_t* v = u + area / 2;
    for (int64_t i = 0; i < area / 2; ++i) {
        // Chroma is stored with an offset of 128, so a byte of 128 means no colour. Two
        // neighbouring Y samples share one U and V pair and fill six output bytes.
        const int32_t cu = u[i] - 128;
        const int32_t cv = v[i] - 128;
        pair(source[2 * i], cu, cv, destination + 6 * i);
        pair(source[2 * i + 1], cu, cv, destination + 6 * i + 3);
    }
}

// Fixed point with 12 fraction bits, so 4096 stands for 1.0. With y = 128 and v = 127 the first
// byte is 1251617 >> 12 = 305, which the clamp turns into 255.
void YuvPixelInt(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    out[0] = Clamp255((4096 * y + 5727 * v) >> 12);
    out[1] = Clamp255((4096 * y - 2378 * v - 1617 * u) >> 12);
    out[2] = Clamp255((4096 * y + 8324 * u) >> 12);
}

uint8_t TruncClamp(double v) {
    // Clamping first keeps the conversion to int in range. The bounds lie one outside the byte
    // range, so 300.7 becomes 256 and then 255, and -0.5 truncates to 0.
    return Clamp255(static_cast<int32_t>(std::clamp(v, -1.0, 256.0)));
}

// The factors differ from YuvPixelInt's, not just the arithmetic: y = 100 with v = 100 gives 213
// in the first byte here and 239 there.
void YuvPixelFloat(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    out[0] = TruncClamp(y + 1.13983 * v);
    out[1] = TruncClamp(y - 0.39466 * u - 0.5806 * v);
    out[2] = TruncClamp(y + 2.03211 * u);
}

} // namespace

int32_t TestBlockInsideBytes(const uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride,
                             int32_t rows) {
    return TestBlockBytes<true>(raster, sprite, width, stride, rows);
}

int32_t TestBlockFreeBytes(const uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride,
                           int32_t rows) {
    return TestBlockBytes<false>(raster, sprite, width, stride, rows);
}

void AndBytes(uint8_t* destination, const uint8_t* source, int64_t n) {
    Combine(destination, source, n, [](uint8_t a, uint8_t b) { return a & b; });
}

void OrBytes(uint8_t* destination, const uint8_t* source, int64_t n) {
    Combine(destination, source, n, [](uint8_t a, uint8_t b) { return a | b; });
}

void AndInt32s(int32_t* destination, const int32_t* source, int64_t count) {
    Combine(destination, source, count, [](int32_t a, int32_t b) { return a & b; });
}

void OrInt32s(int32_t* destination, const int32_t* source, int64_t count) {
    Combine(destination, source, count, [](int32_t a, int32_t b) { return a | b; });
}

void AndBlock(void* destination, const void* source, int64_t n) {
    AndBytes(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), n);
}

void RgbToLumaSums(const uint8_t* pixels, uint16_t* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<uint16_t>(Luma(pixels + 3 * i));
}

void RgbToGray8(const uint8_t* pixels, uint8_t* out, int64_t count) {
    // Dividing by the weight sum of 256 drops the fraction: the bytes 255, 0, 0 give 19635 >> 8 =
    // 76.
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(Luma(pixels + 3 * i) >> 8);
}

uint32_t SumUInt16(const uint16_t* values, int64_t count) {
    // The sum wraps modulo 2^32. Up to 65537 values fit whatever they hold, as 65537 * 65535 =
    // 4294967295.
    uint32_t sum = 0;
    for (int64_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

void Yuv422PlanarToRgb(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
    Yuv422Planar(source, destination, width, height, YuvPixelInt);
}

void Yuv422PlanarToRgbB(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
    // Gives the same bytes as Yuv422PlanarToRgb, as both pass the same pixel formula.
    Yuv422Planar(source, destination, width, height, YuvPixelInt);
}

void Yuv422PlanarToRgbFloat(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
    Yuv422Planar(source, destination, width, height, YuvPixelFloat);
}
