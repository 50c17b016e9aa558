#pragma once
// The packed blob: the 16-byte head {original length, packed length, additive checksum of the packed
// bytes, 0} followed by the packed form of base/Deflate.h. Stream records and packed files carry it.
#include "base/Deflate.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t PackedBlobHeadSize = 16;

// Head and packed bytes; empty when there is nothing to pack or packing fails.
std::vector<uint8_t> MakePackedBlob(const void* bytes, int32_t n);

// Checks the head against the size (packed length, checksum) and unpacks to exactly the head's
// original length, refusing one above maxLength before anything is allocated. 1 with a new counted
// block (free it with MemFreeAndNull) and its length; 0 with nothing handed out.
int UnpackPackedBlob(const void* blob, int64_t size, void** out, int32_t* length,
                     int64_t maxLength = UnpackDefaultLimit);
