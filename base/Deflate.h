#pragma once
// In-memory DEFLATE: the packed form is a raw DEFLATE stream followed by the CRC-32 and the
// length of the unpacked data (the body and trailer of a gzip member without its header).
#include <cstdint>

// Largest output UnpackMemory produces unless the caller names a smaller limit: lengths are int32.
// The memory budget (base/Memory.h) bounds every limit as well.
inline constexpr int64_t UnpackDefaultLimit = 0x7FFFFFF0;

// 1 with a new counted block (caller frees it with MemFreeAndNull) and its length; 0 on failure.
int PackMemory(const void* input, int32_t n, void** packed, int32_t* packedLength);

// 1 with a new counted block holding the unpacked bytes (null for an empty result); 0 when the
// data is damaged, cut short, or would unpack to more than maxLength bytes.
int UnpackMemory(const void* packed, int32_t packedLength, void** output, int32_t* outputLength,
                 int64_t maxLength = UnpackDefaultLimit);

// As UnpackMemory when the unpacked length is known beforehand: the output block is taken once for
// `length` bytes, and any other unpacked length fails. A length above maxLength (or above what the
// packed bytes could expand to) fails before anything is allocated.
int UnpackMemoryExact(const void* packed, int32_t packedLength, int32_t length, void** output,
                      int32_t* outputLength, int64_t maxLength = UnpackDefaultLimit);
