/*
 * Packs a byte block behind a 16-byte head and checks that head again before unpacking. Both
 * directions compute the checksum over the packed bytes, so damage is noticed before the unpacker
 * runs.
 */
#include "base/PackedBlob.h"

#include "base/LittleEndian.h"
#include "base/Memory.h"

#include <cstring>
#include <new>

std::vector<uint8_t> MakePackedBlob(const void* bytes, int32_t n) {
    if (!bytes || n <= 0)
        return {};
    void* packed = nullptr;
    int32_t packedLength = 0;
    if (!PackMemory(bytes, n, &packed, &packedLength))
        return {};
    std::vector<uint8_t> blob;
    try {
        blob.resize(size_t(PackedBlobHeadSize) + size_t(packedLength));
    } catch (const std::bad_alloc&) {
        // The packed block does not belong to the vector, so this early exit has to free it too.
        MemFreeAndNull(&packed);
        return {};
    }
    // For 1000 bytes packed into 300 the head holds 1000, 300, the checksum and 0, and the blob is
    // 316 bytes long.
    StoreLe32(blob.data(), uint32_t(n));
    StoreLe32(blob.data() + 4, uint32_t(packedLength));
    StoreLe32(blob.data() + 8, ComputeAdditiveChecksum(packed, packedLength));
    StoreLe32(blob.data() + 12, 0);
    std::memcpy(blob.data() + PackedBlobHeadSize, packed, size_t(packedLength));
    MemFreeAndNull(&packed);
    return blob;
}

int UnpackPackedBlob(const void* blob, int64_t size, void** out, int32_t* length, int64_t maxLength) {
    if (!blob || !out || !length || size < PackedBlobHeadSize || size - PackedBlobHeadSize > 0x7FFFFFFF)
        return 0;
    const auto* head = static_cast<const uint8_t*>(blob);
    const int32_t packedLength = int32_t(size - PackedBlobHeadSize);
    const int32_t original = int32_t(LoadLe32(head));
    // The stored length must match the one derived from the size, so a cut or extended blob is
    // refused.
    if (int32_t(LoadLe32(head + 4)) != packedLength ||
        ComputeAdditiveChecksum(head + PackedBlobHeadSize, packedLength) != LoadLe32(head + 8) ||
        original < 0)
        return 0;
    return UnpackMemoryExact(head + PackedBlobHeadSize, packedLength, original, out, length, maxLength);
}
