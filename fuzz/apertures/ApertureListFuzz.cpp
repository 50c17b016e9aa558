#include "formats/ApertureList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a list, writes it back and reads that again. Sizes below the writer's five decimals may
// read back as no size, so the second read can only lose apertures, never gain any.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ApertureList list = ParseApertureList(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<ApertureEntry> entries;
    for (const auto& [d, e] : list)
        entries.push_back(e);
    const std::string text = MergeApertureListText({}, entries);
    if (ParseApertureList(text).size() > list.size())
        __builtin_trap();
    ApertureFormatRecord f;
    (void)BuildRs274xHeader(f, entries);
    return 0;
}
