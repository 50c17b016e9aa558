/*
 * Asks for one tag as number, string and three kinds of blob, so the readers also meet records of
 * another type.
 */
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"

#include <cstddef>
#include <cstdint>

// Walks a stream as the project reader does: peek, read by tag, skip on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TaggedRecordStream s(0);
    s.Attach(data, int32_t(size));
    // The cap of 64 rounds ends the walk even if SkipFound makes no headway.
    for (int i = 0; i < 64 && s.PeekTag() != 0; ++i) {
        const int32_t tag = s.PeekTag();
        void* blob = nullptr;
        int32_t n = 0;
        char text[64];
        s.GetInt(tag, 0);
        s.GetDouble(tag, 0);
        s.GetString(tag, text, sizeof text);
        // blob is released only after a successful read.
        if (s.GetBlob(tag, &blob, &n))
            MemFreeAndNull(&blob);
        if (s.GetPackedBlob(tag, &blob, &n))
            MemFreeAndNull(&blob);
        const uint8_t* keyed = nullptr;
        s.FindKeyedBlob(tag, &keyed, &n);
        s.SkipFound();
    }
    return 0;
}
