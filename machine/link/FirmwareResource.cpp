/*
 * Converts between a plain firmware image and its stored form. Packing comes before scrambling, so
 * unpacking must descramble first.
 */
#include "machine/link/FirmwareResource.h"

#include "base/Memory.h"
#include "base/PackedBlob.h"
#include "machine/link/FirmwareScrambler.h"

std::vector<uint8_t> MakeFirmwareResource(std::span<const uint8_t> image) {
    std::vector<uint8_t> blob = MakePackedBlob(image.data(), int32_t(image.size()));
    ScrambleBuffer(blob.data(), blob.size());
    return blob;
}

bool UnpackFirmwareResource(std::span<const uint8_t> resource, std::vector<uint8_t>& image) {
    image.clear();
    if (resource.size() < size_t(PackedBlobHeadSize))
        return false;
    // Descrambling works in place and the resource is read-only, hence the copy.
    std::vector<uint8_t> copy(resource.begin(), resource.end());
    DescrambleBuffer(copy.data(), copy.size());
    void* unpacked = nullptr;
    int32_t length = 0;
    if (!UnpackPackedBlob(copy.data(), int64_t(copy.size()), &unpacked, &length, MaxFirmwareImageBytes) ||
        !unpacked)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(unpacked);
    image.assign(bytes, bytes + length);
    // The unpacked buffer belongs to this function and is freed once image holds its bytes.
    MemFreeAndNull(&unpacked);
    return true;
}
