#pragma once
// CRC-32 (ISO 3309 / ITU-T V.42, as in gzip and ZIP), CRC-16/ARC, additive sums and byte comparison.
#include <cstdint>

uint32_t Crc32(const void* data, int64_t length);
uint32_t Crc32Update(uint32_t crc, const void* data, int64_t length);
// The same polynomial bit by bit, without the inversions.
uint32_t Crc32UpdateBitwise(uint32_t reg, const void* data, int64_t length);
uint16_t Crc16Arc(const void* data, int64_t length);
uint32_t SumWords32(const void* data, int64_t length);
uint32_t SumBytes16(const void* data, int64_t length);
bool BytesEqual(const void* a, const void* b, int64_t count);
bool BytesMatch(const void* a, const void* b, int64_t count);
