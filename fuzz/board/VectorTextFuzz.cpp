// Vector text files travel inside projects: any bytes must parse and join without harm, and the
// paths read must hold whole segments.
#include "board/StrokeText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StrokeText text("");
    text.ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
    text.JoinPaths();
    for (const StrokePath& p : text.Paths())
        if (p.items.size() != size_t(p.itemCount) * kStrokeSegmentBytes)
            std::abort();
    return 0;
}
