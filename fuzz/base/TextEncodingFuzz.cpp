// The UTF loaders and converters on arbitrary bytes: every sequence is bounded by the data.
#include "base/Memory.h"
#include "base/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// An exact-size counted copy, so that a read past the data is caught.
char* Copy(const uint8_t* data, size_t size) {
    auto* block = static_cast<char*>(MemAlloc(uint32_t(size)));
    // An empty input or a null block skips the copy.
    if (block && size)
        std::memcpy(block, data, size);
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 1048576 bytes are skipped, which also keeps the int32_t casts below in range.
    if (size > (1u << 20))
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)DecodeMarkedText(bytes);
    (void)SplitTextLines(bytes);
    (void)IsValidUtf8(bytes);
    for (size_t i = 0; i < size; ++i)
        (void)Utf8DecodeChar(data, size, &i);

    int32_t n = int32_t(size);
    char* block = Copy(data, size);
    // The free after this branch also runs on success, so it relies on block being null by then.
    if (Utf8ToAsciiEntities(&block, &n))
        MemFreeAndNull(&block);
    MemFreeAndNull(&block);

    // The previous call could change both, so the next converter starts from a new copy and
    // length.
    n = int32_t(size);
    block = Copy(data, size);
    (void)NormalizeTextEncoding(&block, &n);
    MemFreeAndNull(&block);

    const std::u16string wide = DecodeUtf16(bytes, false);
    char* ascii = nullptr;
    if (WideToAsciiEntities(wide.data(), int32_t(wide.size()), &ascii, &n))
        MemFreeAndNull(&ascii);

    char16_t* buffer = nullptr;
    AppendWide(&buffer, wide.data(), int32_t(wide.size()));
    // The guard also protects data[0]. With 4 characters and a first byte of 14 the position is 14
    // % 5 = 4, the very end, and 3 characters are written past it, so the buffer has to grow.
    if (!wide.empty())
        WriteWideAt(&buffer, int32_t(data[0] % (wide.size() + 1)), wide.data(), int32_t(wide.size() / 2 + 1));
    MemFreeAndNull(&buffer);
    return 0;
}
