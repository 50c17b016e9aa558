#pragma once
// Low-level block operations: copy, move, fill, OR and invert of memory blocks, and the sprite
// families that stamp a 1-bit sprite into a 1-bit raster or test it against the raster row by row.
// Units are combined as they lie in memory (loads and stores of the same width on both sides), so
// the results never depend on the bit order within a byte; unaligned addresses are fine.
#include <cstdint>

namespace Asm_x64 {

// ---- sprite family -----------------------------------------------------------------------------
// (raster, sprite, third, rows). Fixed-width members: third = raster stride in bytes. Generic
// members: third = (sprite width in units << 32) | stride (stride masked with 0x7FFFFFFF).
// Sprite rows lie back to back; rows and width are at least 1. Zero sprite units never fail a test.
// OR: raster unit |= sprite unit. check: 1 when no set sprite bit meets a set raster bit.
// check_inv: 1 when every set sprite bit meets a set raster bit.
#define VK_SPRITE_FAMILY(name)                                                                               \
    void OR_memory_blocks_##name##_x64(void* raster, const void* sprite, int64_t third, int64_t rows);       \
    int32_t check_memory_blocks_##name##_x64(const void* raster, const void* sprite, int64_t third,          \
                                             int64_t rows);                                                  \
    int32_t check_inv_memory_blocks_##name##_x64(const void* raster, const void* sprite, int64_t third,      \
                                                 int64_t rows);
VK_SPRITE_FAMILY(DWORDx1)
VK_SPRITE_FAMILY(DWORDx2)
VK_SPRITE_FAMILY(DWORDx3)
VK_SPRITE_FAMILY(DWORDx4)
VK_SPRITE_FAMILY(DWORDx5)
VK_SPRITE_FAMILY(DWORDx6)
VK_SPRITE_FAMILY(DWORDx7)
VK_SPRITE_FAMILY(DWORDx8)
VK_SPRITE_FAMILY(DWORD)
VK_SPRITE_FAMILY(WORDx1)
VK_SPRITE_FAMILY(WORD)
#undef VK_SPRITE_FAMILY
void OR_memory_blocks_BYTE_x64(void* raster, const void* sprite, int64_t third, int64_t rows);

// ---- blocks ------------------------------------------------------------------------------------
// Blocks must not overlap.
void* memcpy_x64(void* destination, const void* source, int64_t n);
// Overlapping blocks are fine.
void* memmove_x64(void* destination, const void* source, int64_t n);
// Fills with the low byte of value.
void* memset_x64(void* destination, int64_t value, int64_t n);
void OR_memory_blocks_x64(void* destination, const void* source, int64_t n);
void invert_memory_block_x64(void* block, int32_t n);

} // namespace Asm_x64

// ---- byte helpers over bitmap rows and pixel buffers -------------------------------------------
void InvertMemoryBlock(void* block, int32_t n);
void OrBlock(void* destination, const void* source, int64_t n);
// Per row: raster byte j |= sprite byte j for j < width; raster advances by stride, sprite by width.
void OrBlockRowsBytes(uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride, int32_t rows);
// 1 when in every row each sprite byte before the row's first zero sprite byte has all its set
// bits set (Inside) or clear (Free) in the raster.
int32_t TestBlockInsideBytes(const uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride,
                             int32_t rows);
int32_t TestBlockFreeBytes(const uint8_t* raster, const uint8_t* sprite, int32_t width, int32_t stride,
                           int32_t rows);
void AndBytes(uint8_t* destination, const uint8_t* source, int64_t n);
void OrBytes(uint8_t* destination, const uint8_t* source, int64_t n);
void AndInt32s(int32_t* destination, const int32_t* source, int64_t count);
void OrInt32s(int32_t* destination, const int32_t* source, int64_t count);
void AndBlock(void* destination, const void* source, int64_t n);

// Grey weights apply to the pixel bytes in memory order: 77, 150, 29.
void RgbToLumaSums(const uint8_t* pixels, uint16_t* out, int64_t count);
void RgbToGray8(const uint8_t* pixels, uint8_t* out, int64_t count);
uint32_t SumUInt16(const uint16_t* values, int64_t count);

// Planar YUV 4:2:2 (Y plane of width x height, then U and V planes of half that) to RGB24.
// destination holds width x height x 3 bytes.
void Yuv422PlanarToRgb(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void Yuv422PlanarToRgbB(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void Yuv422PlanarToRgbFloat(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
