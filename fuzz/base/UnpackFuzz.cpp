#include "base/Deflate.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    void* out = nullptr;
    int32_t n = 0;
    // A limit like the one a blob head gives keeps hostile input from expanding without bound.
    if (UnpackMemory(data, int32_t(size), &out, &n, 16 << 20))
        MemFreeAndNull(&out);
    // The same bytes as a blob: its head names the length the output block is taken for.
    if (UnpackPackedBlob(data, int64_t(size), &out, &n, 16 << 20))
        MemFreeAndNull(&out);
    return 0;
}
