/*
 * Holds the block, copy, grey and colour conversion routines against plain reference code or
 * values worked out by hand. The sprite routines come in families that stamp a sprite into a
 * raster, test that it meets no set bit, or test that it lies wholly on set bits. One table lists
 * their members, so a single randomised loop compares them all with the byte-wise Naive model. The
 * remaining tests fix what random data would hardly pin down: zero lengths, masked strides, guard
 * bytes, overlap, rounding and clamping.
 */
#include "base/BlockRoutines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using OrFn = void (*)(void*, const void*, int64_t, int64_t);
using CheckFn = int32_t (*)(const void*, const void*, int64_t, int64_t);

// One width of the sprite family with its three routines. They share one argument order: raster,
// sprite, stride (or packed width and stride), rows.
struct Member {
    const char* name;
    int unitSize;
    int fixedWidth; // 0: generic, width packed into the third argument
    OrFn stamp;
    CheckFn check;
    CheckFn checkInv;
};

// Builds the label and the three routine names from one token, so an entry cannot mix routines of
// different widths.
#define VK_MEMBER(name, unit, width)                                                                         \
    Member {                                                                                                 \
#name, unit, width, Asm_x64::OR_memory_blocks_##name##_x64,                                          \
            Asm_x64::check_memory_blocks_##name##_x64, Asm_x64::check_inv_memory_blocks_##name##_x64         \
    }
const Member kMembers[] = {
    VK_MEMBER(DWORDx1, 4, 1), VK_MEMBER(DWORDx2, 4, 2), VK_MEMBER(DWORDx3, 4, 3), VK_MEMBER(DWORDx4, 4, 4),
    VK_MEMBER(DWORDx5, 4, 5), VK_MEMBER(DWORDx6, 4, 6), VK_MEMBER(DWORDx7, 4, 7), VK_MEMBER(DWORDx8, 4, 8),
    VK_MEMBER(DWORD, 4, 0),   VK_MEMBER(WORDx1, 2, 1),  VK_MEMBER(WORD, 2, 0),
};
#undef VK_MEMBER

// Byte-wise reference: a unit meets the raster exactly where its bytes do.
struct Naive {
    // Refers to the caller's buffers without copying them, so both must stay alive and unchanged
    // until the last comparison.
    const std::vector<uint8_t>& raster;
    const std::vector<uint8_t>& sprite;
    int64_t rowBytes;
    // Applies to the raster alone; the rows of the sprite follow each other without a gap.
    int64_t stride;
    int64_t rows;

    // Free means that no bit is set in both, so a sprite without set bits is free everywhere.
    bool Free() const {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t j = 0; j < rowBytes; ++j)
                if (raster[r * stride + j] & sprite[r * rowBytes + j])
                    return false;
        return true;
    }
    // Inside means that each set bit of the sprite is also set in the raster; an empty sprite
    // passes here as well.
    bool Inside() const {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t j = 0; j < rowBytes; ++j) {
                const uint8_t s = sprite[r * rowBytes + j];
                if ((raster[r * stride + j] & s) != s)
                    return false;
            }
        return true;
    }
    std::vector<uint8_t> Stamped() const {
        std::vector<uint8_t> out = raster;
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t j = 0; j < rowBytes; ++j)
                out[r * stride + j] |= sprite[r * rowBytes + j];
        return out;
    }
};

// Density is the chance in percent of each single bit being set; 0 gives all-zero bytes.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n, int density) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (static_cast<int>(rng() % 100) < density)
                b = static_cast<uint8_t>(b | (1 << bit));
    }
    return v;
}

TEST(BlockRoutines, SpriteFamiliesMatchNaiveLoops) {
    // The fixed seed repeats the same trials on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        // The first index is the test (0 free, 1 inside), the second its answer; the counts prove
        // at the end that neither test gave one answer throughout.
        int results[2][2] = {};
        for (int trial = 0; trial < 400; ++trial) {
            const int64_t width = m.fixedWidth ? m.fixedWidth : 1 + static_cast<int64_t>(rng() % 12);
            const int64_t rows = 1 + static_cast<int64_t>(rng() % 9);
            const int64_t rowBytes = width * m.unitSize;
            // Adds 0 to 6 bytes to the row, so rows lie close together or apart and often start at
            // addresses that are no multiple of the unit.
            const int64_t stride = rowBytes + static_cast<int64_t>(rng() % 7);
            // Generic routines take the width in units in the upper 32 bits and the stride in
            // bytes below: width 3 and stride 100 make (3 << 32) + 100.
            const int64_t third = m.fixedWidth ? stride : (width << 32) + stride;
            // Unaligned start inside the buffers.
            const size_t offset = rng() % 3;
            // Sprite bits are set at 1 to 5 percent and raster bits at 0, 4 or 8 percent. Denser
            // data would nearly always collide and leave the free answer untested.
            std::vector<uint8_t> sprite =
                RandomBytes(rng, static_cast<size_t>(rows * rowBytes), 1 + trial % 5);
            std::vector<uint8_t> raster =
                RandomBytes(rng, static_cast<size_t>(rows * stride) + offset, trial % 3 * 4);
            if (trial % 4 == 0) {
                // Raster covering the sprite, so containment can succeed.
                for (int64_t r = 0; r < rows; ++r)
                    for (int64_t j = 0; j < rowBytes; ++j)
                        raster[offset + r * stride + j] |= sprite[r * rowBytes + j];
            }
            // A copy from before the stamping: the reference must work on the old raster while the
            // routine changes the real one in place.
            std::vector<uint8_t> window(raster.begin() + static_cast<ptrdiff_t>(offset), raster.end());
            const Naive naive{window, sprite, rowBytes, stride, rows};
            const int free = m.check(raster.data() + offset, sprite.data(), third, rows);
            const int inside = m.checkInv(raster.data() + offset, sprite.data(), third, rows);
            // Also guards the counting below, where the answer serves as an array index and must
            // be 0 or 1.
            ASSERT_EQ(free, naive.Free() ? 1 : 0);
            ASSERT_EQ(inside, naive.Inside() ? 1 : 0);
            ++results[0][free];
            ++results[1][inside];
            m.stamp(raster.data() + offset, sprite.data(), third, rows);
            // Compares the gaps between the rows too, so a routine writing past the row width is
            // caught.
            ASSERT_EQ(std::vector<uint8_t>(raster.begin() + static_cast<ptrdiff_t>(offset), raster.end()),
                      naive.Stamped());
        }
        // Both outcomes were exercised.
        EXPECT_GT(results[0][0], 0);
        EXPECT_GT(results[0][1], 0);
        EXPECT_GT(results[1][0], 0);
        EXPECT_GT(results[1][1], 0);
    }
}

TEST(BlockRoutines, SpriteEdgeCases) {
    uint32_t sprite = 1;
    uint32_t raster = 1;
    EXPECT_EQ(Asm_x64::check_memory_blocks_DWORDx1_x64(&raster, &sprite, 4, 1), 0);
    raster = 2;
    EXPECT_EQ(Asm_x64::check_memory_blocks_DWORDx1_x64(&raster, &sprite, 4, 1), 1);
    // Sprite 3 needs bits 0 and 1: raster 1 lacks bit 1 and fails, raster 7 has both and passes.
    sprite = 3;
    raster = 1;
    EXPECT_EQ(Asm_x64::check_inv_memory_blocks_DWORDx1_x64(&raster, &sprite, 4, 1), 0);
    raster = 7;
    EXPECT_EQ(Asm_x64::check_inv_memory_blocks_DWORDx1_x64(&raster, &sprite, 4, 1), 1);

    // All-zero sprite: passes both tests, changes nothing.
    const std::vector<uint32_t> zeros(6, 0);
    std::vector<uint32_t> ones(6, 0x12345678);
    EXPECT_EQ(Asm_x64::check_memory_blocks_DWORDx3_x64(ones.data(), zeros.data(), 12, 2), 1);
    EXPECT_EQ(Asm_x64::check_inv_memory_blocks_DWORDx3_x64(ones.data(), zeros.data(), 12, 2), 1);
    Asm_x64::OR_memory_blocks_DWORDx3_x64(ones.data(), zeros.data(), 12, 2);
    EXPECT_EQ(ones, std::vector<uint32_t>(6, 0x12345678));

    // Generic member: 3 units per row, stride 100 bytes.
    std::vector<uint8_t> big(300, 0);
    const std::vector<uint32_t> spr = {1, 2, 3, 4, 5, 6};
    // The second sprite row, 4 5 6, must land at byte 100, one stride after the first.
    Asm_x64::OR_memory_blocks_DWORD_x64(big.data(), spr.data(), (int64_t{3} << 32) + 100, 2);
    uint32_t got[3];
    std::memcpy(got, big.data() + 100, 12);
    EXPECT_EQ(got[0], 4u);
    EXPECT_EQ(got[2], 6u);
    // Byte 12 is the first one after the three 4-byte units of row 0 and must stay clear.
    EXPECT_EQ(big[12], 0);
    // The stride is masked to 31 bits.
    std::fill(big.begin(), big.end(), 0);
    // Bit 31 is set on top of stride 100. Taken literally, the second row would land more than 2
    // GB further on.
    Asm_x64::OR_memory_blocks_DWORD_x64(big.data(), spr.data(), (int64_t{3} << 32) | 0x80000000LL | 100, 2);
    std::memcpy(got, big.data() + 100, 12);
    EXPECT_EQ(got[1], 5u);

    std::vector<uint8_t> bytes = {0, 0, 0, 0, 0, 0};
    const uint8_t s[4] = {1, 2, 3, 4};
    // Two bytes per row at stride 3 leave bytes 2 and 5 untouched.
    Asm_x64::OR_memory_blocks_BYTE_x64(bytes.data(), s, (int64_t{2} << 32) + 3, 2);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 0, 3, 4, 0}));
}

TEST(BlockRoutines, CopyMoveFillMatchByteLoops) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> block(64);
        for (auto& b : block)
            b = static_cast<uint8_t>(rng());
        // At most 39 bytes from offset 23 at most end at byte 62, within the block of 64.
        const int64_t n = static_cast<int64_t>(rng() % 40);
        const size_t from = rng() % 24;
        const size_t to = rng() % 24;
        std::vector<uint8_t> want = block;
        // Going through a separate buffer makes the expected result independent of how source and
        // target overlap.
        std::vector<uint8_t> tmp(block.begin() + static_cast<ptrdiff_t>(from),
                                 block.begin() + static_cast<ptrdiff_t>(from + static_cast<size_t>(n)));
        std::copy(tmp.begin(), tmp.end(), want.begin() + static_cast<ptrdiff_t>(to));
        EXPECT_EQ(Asm_x64::memmove_x64(block.data() + to, block.data() + from, n), block.data() + to);
        ASSERT_EQ(block, want);

        std::vector<uint8_t> dst(64, 0xAB);
        Asm_x64::memcpy_x64(dst.data() + 1, block.data(), n);
        ASSERT_TRUE(std::equal(block.begin(), block.begin() + n, dst.begin() + 1));
        // The byte just behind the copied range must still hold the filler.
        ASSERT_EQ(dst[static_cast<size_t>(n) + 1], 0xAB);

        std::vector<uint8_t> fill(64, 7);
        // Only the low byte of the value counts, as with the standard memset: 0x1FF fills with
        // 0xFF.
        EXPECT_EQ(Asm_x64::memset_x64(fill.data() + 3, 0x1FF, n), fill.data() + 3);
        for (size_t i = 0; i < fill.size(); ++i)
            ASSERT_EQ(fill[i], i >= 3 && i < 3 + static_cast<size_t>(n) ? 0xFF : 7);
    }
    // 13 bytes moved up by 5 within one block: as a backward byte copy.
    std::vector<uint8_t> block(20);
    std::iota(block.begin(), block.end(), 0);
    std::vector<uint8_t> want = block;
    // Has to run downwards: upwards, byte 5 would already hold 0 when it is read as the source for
    // byte 10.
    for (int i = 12; i >= 0; --i)
        want[static_cast<size_t>(i) + 5] = want[static_cast<size_t>(i)];
    Asm_x64::memmove_x64(block.data() + 5, block.data(), 13);
    EXPECT_EQ(block, want);
}

TEST(BlockRoutines, ByteHelpers) {
    std::vector<uint8_t> a = {0xF0, 0x0F, 0x55, 0x00, 0xFF};
    const std::vector<uint8_t> b = {0x3C, 0x3C, 0xAA, 0x01, 0x80};
    std::vector<uint8_t> x = a;
    // A length of 0 must leave the target as it was.
    Asm_x64::OR_memory_blocks_x64(x.data(), b.data(), 0);
    EXPECT_EQ(x, a);
    OrBlock(x.data(), b.data(), 5);
    EXPECT_EQ(x, (std::vector<uint8_t>{0xFC, 0x3F, 0xFF, 0x01, 0xFF}));
    x = a;
    AndBlock(x.data(), b.data(), 5);
    EXPECT_EQ(x, (std::vector<uint8_t>{0x30, 0x0C, 0x00, 0x00, 0x80}));
    InvertMemoryBlock(x.data(), 5);
    EXPECT_EQ(x, (std::vector<uint8_t>{0xCF, 0xF3, 0xFF, 0xFF, 0x7F}));

    std::vector<int32_t> i = {-1, 6, 0x100};
    const std::vector<int32_t> j = {0x0F, 3, 0x001};
    AndInt32s(i.data(), j.data(), 3);
    // -1 has all bits set and so yields the mask 0x0F itself; 6 & 3 is 2, and 0x100 shares no bit
    // with 1.
    EXPECT_EQ(i, (std::vector<int32_t>{0x0F, 2, 0}));
    OrInt32s(i.data(), j.data(), 3);
    EXPECT_EQ(i, (std::vector<int32_t>{0x0F, 3, 1}));

    // Rows: raster stride 3, sprite width 2.
    std::vector<uint8_t> raster = {0x01, 0x00, 0xEE, 0x00, 0xF0, 0xEE};
    const std::vector<uint8_t> sprite = {0x01, 0x00, 0x00, 0xF0};
    EXPECT_EQ(TestBlockInsideBytes(raster.data(), sprite.data(), 2, 3, 2), 1)
        << "second row ends at its leading zero byte";
    // The first row shares bit 0x01 with the raster, which is enough to make the block not free.
    EXPECT_EQ(TestBlockFreeBytes(raster.data(), sprite.data(), 2, 3, 2), 0);
    const std::vector<uint8_t> other = {0x02, 0x00, 0x0F, 0x00};
    EXPECT_EQ(TestBlockFreeBytes(raster.data(), other.data(), 2, 3, 2), 1);
    EXPECT_EQ(TestBlockInsideBytes(raster.data(), other.data(), 2, 3, 2), 0);
    // Unlike the check_inv routines, this one stops a row at the sprite's first zero byte. The
    // 0xFF behind it is not compared, although the raster holds 0x00 there, so the answer is 1.
    const std::vector<uint8_t> leadingZero = {0x00, 0xFF};
    EXPECT_EQ(TestBlockInsideBytes(raster.data(), leadingZero.data(), 2, 3, 1), 1);
    OrBlockRowsBytes(raster.data(), other.data(), 2, 3, 2);
    // Only 0x01 | 0x02 and 0x00 | 0x0F change anything; the 0xEE bytes lie in the gap between
    // width 2 and stride 3.
    EXPECT_EQ(raster, (std::vector<uint8_t>{0x03, 0x00, 0xEE, 0x0F, 0xF0, 0xEE}));
}

TEST(BlockRoutines, GreyAndSums) {
    // Four pixels of three bytes: white, red, blue and green.
    const uint8_t pixels[] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0};
    uint8_t grey[4] = {};
    RgbToGray8(pixels, grey, 4);
    EXPECT_EQ(grey[0], 255);
    // The weights are 77, 150 and 29 of 256, rounded down: red gives 77 * 255 / 256 = 76.7, so 76.
    EXPECT_EQ(grey[1], 76);
    EXPECT_EQ(grey[2], 28);
    EXPECT_EQ(grey[3], 149);
    uint16_t sums[4] = {};
    RgbToLumaSums(pixels, sums, 4);
    // The weights add up to 256, so white reaches 256 * 255 = 65280 and still fits 16 bits.
    EXPECT_EQ(sums[0], 65280);
    EXPECT_EQ(sums[3], 150 * 255);
    // The total is 130560, more than 16 bits can hold, so the sum has to be kept in a wider type.
    EXPECT_EQ(SumUInt16(sums, 4), 65280u + 77 * 255 + 29 * 255 + 150 * 255);
    EXPECT_EQ(SumUInt16(sums, 0), 0u);
}

TEST(BlockRoutines, Yuv422PlanarToRgb) {
    // 2 x 2: Y plane of 4, then U and V planes of 2 each.
    const uint8_t frame[] = {16, 235, 128, 128, /*U*/ 128, 200, /*V*/ 128, 60};
    uint8_t rgb[12] = {};
    Yuv422PlanarToRgb(frame, rgb, 2, 2);
    // Repeats the fixed-point formula with factors scaled by 4096, hence the shift by 12. It takes
    // u and v with 128 already subtracted.
    const auto expect = [](int y, int u, int v, const uint8_t* out) {
        const auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
        EXPECT_EQ(out[0], clamp((4096 * y + 5727 * v) >> 12));
        EXPECT_EQ(out[1], clamp((4096 * y - 2378 * v - 1617 * u) >> 12));
        EXPECT_EQ(out[2], clamp((4096 * y + 8324 * u) >> 12));
    };
    expect(16, 0, 0, rgb);
    expect(235, 0, 0, rgb + 3);
    // The last two pixels share the second chroma pair: 200 - 128 = 72 and 60 - 128 = -68. Blue
    // comes to 274 before clamping.
    expect(128, 72, -68, rgb + 6);
    expect(128, 72, -68, rgb + 9);
    EXPECT_EQ(rgb[0], 16);
    EXPECT_EQ(rgb[8], 255) << "blue clamps";

    uint8_t rgbB[12] = {};
    Yuv422PlanarToRgbB(frame, rgbB, 2, 2);
    // This variant has to agree byte for byte with the first one.
    EXPECT_EQ(std::memcmp(rgb, rgbB, 12), 0);

    uint8_t rgbF[12] = {};
    Yuv422PlanarToRgbFloat(frame, rgbF, 2, 2);
    // The float variant has its own factors and cannot be compared with the others directly: the
    // fixed-point red of this pixel is 32.
    EXPECT_EQ(rgbF[6], 50);  // 128 + 1.13983 * -68 = 50.49 truncated
    EXPECT_EQ(rgbF[7], 139); // 128 - 0.39466 * 72 + 0.5806 * 68 = 139.06
    EXPECT_EQ(rgbF[8], 255);

    uint8_t untouched[3] = {9, 9, 9};
    // A 1 x 1 picture has no pair of pixels to share a chroma sample, and the output keeps its 9.
    Yuv422PlanarToRgb(frame, untouched, 1, 1);
    EXPECT_EQ(untouched[0], 9);
}

} // namespace
