#include "base/Deflate.h"

#include "base/LittleEndian.h"
#include "base/Memory.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

constexpr int32_t kGrowStep = 65536;

// A growing counted output block that always keeps one spare byte for a terminating NUL.
struct OutBuffer {
    char* data = nullptr;
    int64_t length = 0;

    ~OutBuffer() { MemFreeAndNull(&data); }
    // Makes room for `extra` more bytes; false when the allocation fails.
    bool Reserve(int64_t extra) {
        const int64_t cap = data ? MemBlockSize(data) : 0;
        if (data && length + extra + 1 <= cap)
            return true;
        // At least a 64 KiB step; geometric beyond that so large buffers are not copied over and over.
        const int64_t want = std::max(length + extra + kGrowStep + 1, cap + cap / 2);
        if (want > 0x7FFFFFFF - 64)
            return false;
        char* grown = static_cast<char*>(MemRealloc(data, static_cast<int32_t>(want)));
        if (!grown)
            return false;
        data = grown;
        return true;
    }
    void Append(const void* bytes, int64_t n) {
        std::memcpy(data + length, bytes, static_cast<size_t>(n));
        length += n;
        data[length] = 0;
    }
    char* Release() {
        char* p = data;
        data = nullptr;
        return p;
    }
};

} // namespace

int PackMemory(const void* input, int32_t n, void** packed, int32_t* packedLength) {
    if (!packed || !packedLength || n < 0 || (!input && n > 0))
        return 0;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    OutBuffer out;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (!out.Reserve(kGrowStep)) {
            deflateEnd(&z);
            return 0;
        }
        const int64_t room = MemBlockSize(out.data) - out.length - 1;
        z.next_out = reinterpret_cast<Bytef*>(out.data + out.length);
        z.avail_out = static_cast<uInt>(room);
        rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&z);
            return 0;
        }
        out.length += room - z.avail_out;
        out.data[out.length] = 0;
    }
    deflateEnd(&z);
    unsigned char trailer[8];
    StoreLe32(trailer,
              static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(input), static_cast<uInt>(n))));
    StoreLe32(trailer + 4, static_cast<uint32_t>(n));
    if (!out.Reserve(8))
        return 0;
    out.Append(trailer, 8);
    *packedLength = static_cast<int32_t>(out.length);
    *packed = out.Release();
    return 1;
}

int UnpackMemory(const void* packed, int32_t packedLength, void** output, int32_t* outputLength,
                 int64_t maxLength) {
    if (!output || !outputLength || !packed || packedLength <= 0)
        return 0;
    maxLength = std::clamp<int64_t>(maxLength, 0, UnpackDefaultLimit);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return 0;
    OutBuffer out;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(packed));
    z.avail_in = static_cast<uInt>(packedLength);
    int rc = Z_OK;
    uint32_t crc = crc32(0, nullptr, 0);
    while (rc != Z_STREAM_END) {
        // Never produce more than the limit: a tiny hostile stream must not expand without bound.
        const int64_t allowed = maxLength - out.length;
        if (allowed + 1 <= 0 || !out.Reserve(std::min<int64_t>(kGrowStep, allowed + 1))) {
            inflateEnd(&z);
            return 0;
        }
        // All the room there is, but never more than one byte past the limit.
        const int64_t chunk =
            std::min<int64_t>({MemBlockSize(out.data) - out.length - 1, allowed + 1, int64_t(0x40000000)});
        z.next_out = reinterpret_cast<Bytef*>(out.data + out.length);
        z.avail_out = static_cast<uInt>(chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        const int64_t produced = chunk - z.avail_out;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data + out.length), static_cast<uInt>(produced));
        out.length += produced;
        out.data[out.length] = 0;
        if (out.length > maxLength || (rc != Z_OK && rc != Z_STREAM_END) ||
            (rc == Z_OK && produced == 0 && z.avail_in == 0)) {
            inflateEnd(&z);
            return 0;
        }
    }
    // zlib hands back unused input, so the trailer starts at the byte after the final block.
    const uInt remaining = z.avail_in;
    const auto* trailer = z.next_in;
    inflateEnd(&z);
    if (remaining < 8 || LoadLe32(trailer) != crc ||
        LoadLe32(trailer + 4) != static_cast<uint32_t>(out.length))
        return 0;
    *outputLength = static_cast<int32_t>(out.length);
    *output = out.length == 0 ? nullptr : out.Release();
    return 1;
}
