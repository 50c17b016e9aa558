#include "base/Deflate.h"

#include "base/Checksums.h"
#include "base/HugePages.h"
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
        constexpr int64_t kMost = 0x7FFFFFFF - 64;
        const int64_t need = length + extra + 1;
        if (need > kMost)
            return false;
        const int64_t want = std::min(kMost, std::max(need + kGrowStep, cap + cap / 2));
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
    StoreLe32(trailer, Crc32Update(0, input, n));
    StoreLe32(trailer + 4, static_cast<uint32_t>(n));
    if (!out.Reserve(8))
        return 0;
    out.Append(trailer, 8);
    *packedLength = static_cast<int32_t>(out.length);
    *packed = out.Release();
    return 1;
}

namespace {

// Output handed to inflate per call: the CRC then reads bytes that are still in the cache.
constexpr int64_t kInflateChunk = 256 * 1024;
// DEFLATE cannot expand beyond 1032:1 (a 258-byte match in two bits), which bounds a size hint.
constexpr int64_t kMaxExpansion = 1032;

struct Inflater {
    z_stream z{};
    bool live = false;
    Inflater() { live = inflateInit2(&z, -15) == Z_OK; }
    ~Inflater() {
        if (live)
            inflateEnd(&z);
    }
};

// Inflates into one block taken for `capacity` bytes. With `exact` the output must be that long;
// otherwise the block grows (never past `limit`) when the stream is longer than the capacity.
int Inflate(const void* packed, int32_t packedLength, int64_t capacity, int64_t limit, bool exact,
            void** output, int32_t* outputLength) {
    Inflater in;
    if (!in.live)
        return 0;
    // One byte more than the capacity: it holds the closing NUL, and a byte written there shows a
    // stream longer than allowed.
    OutBuffer out;
    out.data = static_cast<char*>(MemAlloc(static_cast<uint32_t>(capacity + 1)));
    if (!out.data)
        return 0;
    // A block that may still grow or give back its excess takes no advice (see HugePages.h).
    if (exact)
        AdviseHugePages(out.data, capacity);
    z_stream& z = in.z;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(packed));
    z.avail_in = static_cast<uInt>(packedLength);
    uint32_t crc = 0;
    for (;;) {
        if (out.length == capacity + 1) {
            if (!exact && capacity >= limit && !FitsMemoryBudget(capacity + 1))
                LogPrintf("%s\n", MemoryBudgetRefusal("unpacking", capacity + 1).c_str());
            if (exact || capacity >= limit)
                return 0;
            const int64_t grown = std::min(limit, std::max(capacity + capacity / 2, capacity + kGrowStep));
            char* p = static_cast<char*>(MemRealloc(out.data, static_cast<int32_t>(grown + 1)));
            if (!p)
                return 0;
            out.data = p;
            capacity = grown;
        }
        const int64_t room = std::min(capacity + 1 - out.length, kInflateChunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data + out.length);
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const int64_t produced = room - z.avail_out;
        crc = Crc32Update(crc, out.data + out.length, produced);
        out.length += produced;
        if (rc == Z_STREAM_END)
            break;
        // Damaged, or out of input with room left: cut short.
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out > 0))
            return 0;
    }
    if (out.length > capacity || (exact && out.length != capacity))
        return 0;
    // zlib hands back unused input, so the trailer starts at the byte after the final block.
    if (z.avail_in < 8 || LoadLe32(z.next_in) != crc ||
        LoadLe32(z.next_in + 4) != static_cast<uint32_t>(out.length))
        return 0;
    out.data[out.length] = 0;
    // A size hint far above the real length (bytes after the trailer) gives the excess back.
    if (capacity - out.length > kGrowStep) {
        if (char* p = static_cast<char*>(MemRealloc(out.data, static_cast<int32_t>(out.length + 1))))
            out.data = p;
    }
    *outputLength = static_cast<int32_t>(out.length);
    *output = out.length == 0 ? nullptr : out.Release();
    return 1;
}

// The caller's limit within the int32 lengths and the memory budget.
int64_t UnpackCeiling(int64_t maxLength) {
    return std::clamp<int64_t>(maxLength, 0, std::min(UnpackDefaultLimit, MemoryBudgetBytes()));
}

} // namespace

int UnpackMemory(const void* packed, int32_t packedLength, void** output, int32_t* outputLength,
                 int64_t maxLength) {
    if (!output || !outputLength || !packed || packedLength <= 0)
        return 0;
    maxLength = UnpackCeiling(maxLength);
    // The trailer's length is where the output most likely ends (unless bytes follow the trailer);
    // it only sizes the first block, bounded by what the packed bytes can possibly expand to.
    int64_t hint = kGrowStep;
    if (packedLength >= 8)
        hint = LoadLe32(static_cast<const uint8_t*>(packed) + packedLength - 4);
    hint = std::min({hint, maxLength, int64_t(packedLength) * kMaxExpansion});
    return Inflate(packed, packedLength, hint, maxLength, false, output, outputLength);
}

int UnpackMemoryExact(const void* packed, int32_t packedLength, int32_t length, void** output,
                      int32_t* outputLength, int64_t maxLength) {
    if (!output || !outputLength || !packed || packedLength <= 0 || length < 0)
        return 0;
    // Refused before anything is allocated: a small blob cannot claim a large buffer.
    if (length > UnpackCeiling(maxLength) || int64_t(length) > int64_t(packedLength) * kMaxExpansion) {
        if (!FitsMemoryBudget(length))
            LogPrintf("%s\n", MemoryBudgetRefusal("unpacking", length).c_str());
        return 0;
    }
    return Inflate(packed, packedLength, length, length, true, output, outputLength);
}
