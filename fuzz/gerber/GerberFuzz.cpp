// Parses and renders arbitrary bytes as a Gerber layer at a low resolution.
#include "formats/GerberRaster.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the options so that grow, mirror and fixed-size paths are reached too.
    const uint8_t sel = size ? data[0] : 0;
    GerberRaster raster;
    raster.Init("fuzz", (sel & 1) != 0);
    const double grow = (sel >> 1) & 3;
    const bool strokeInversion = (sel & 8) != 0;
    const bool fixedSize = (sel & 16) != 0;
    const uint32_t options = (sel >> 5) & 3;
    if (!raster.LoadFromMemory(text, 50, grow, fixedSize, strokeInversion, options))
        return 0;
    // Keep the raster small: skip layers whose bounds would need a large bitmap.
    const Gerber* g = raster.GetGerber();
    if (!(g->maxX - g->minX < 1500) || !(g->maxY - g->minY < 1500))
        return 0;
    MonoRows rows;
    raster.Render(fixedSize, strokeInversion, &rows);
    return 0;
}
