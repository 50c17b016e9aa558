#include "pnp/ComponentList.h"
#include "pnp/ComponentListFile.h"
#include "pnp/MountStates.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The input is read as a placement file in each units mode, mirrored and not, and each of its
// lines as a line of the mount-state file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int32_t units = -1; units <= 1; ++units) {
        ComponentListReader list("fuzz.csv", units == 0 ? 3 : 0, units);
        const bool read = ReadComponentListBytes(list, bytes);
        // Incomplete rows name records of the list, in order; a refused list names none.
        int32_t previous = -1;
        for (const int32_t row : list.incompleteRows) {
            if (row <= previous || size_t(row) >= list.records.size())
                __builtin_trap();
            previous = row;
        }
        if (read != list.refusal.empty())
            __builtin_trap();
        if (read)
            for (const ComponentRecord& r : list.records)
                (void)MountStateLine(r, 2);
    }
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        ComponentRecord record;
        int32_t state = 0;
        ParseMountStateLine(bytes.substr(start, end - start), record, state);
        DesignatorItem item;
        ParseDesignatorItem(bytes.substr(start, end - start), item);
        start = end + 1;
    }
    return 0;
}
