// The update description as the server sends it: packed, then read for this program's section.
#include "machine/ui/UpdateTransfer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    UpdateInfo info;
    ReadPackedUpdateDescription(data, size, "1.0.0.0", info);
    // The same bytes as an unpacked description, and as a release path.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadUpdateDescriptionText(text, "1.0.0.0", info);
    if (IsUpdatePathAcceptable(info.url))
        UpdateSaveName(info.url);
    UpdateSaveName(text);
    return 0;
}
