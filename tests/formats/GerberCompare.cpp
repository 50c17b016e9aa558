/*
 * Renders a Gerber file and measures how its pixels differ from gerbv's picture of the same area.
 * Both pictures are held as one byte per pixel with equal width and height, which the comparison
 * and the counts rely on. CompareWithGerbv fills its result in stages, and the comparison figures
 * are set only once reference is true.
 */
#include "GerberCompare.h"

#include <algorithm>
#include <vector>

std::vector<uint8_t> LitPixels(const MonoRows& rows) {
    std::vector<uint8_t> lit(size_t(rows.width) * size_t(rows.height));
    for (int32_t y = 0; y < rows.height; ++y) {
        // Rows lie stride bytes apart. The leftmost pixel is a byte's highest bit, so x = 10 reads
        // bit 5 of byte 1.
        const uint8_t* row = rows.bits.data() + size_t(y) * size_t(rows.stride);
        for (int32_t x = 0; x < rows.width; ++x)
            // A 0 bit is dark (under a negative image, the background).
            lit[size_t(y) * size_t(rows.width) + size_t(x)] = !((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    return lit;
}

std::array<int32_t, 4> LitExtents(std::span<const uint8_t> lit, int32_t w, int32_t h) {
    // Starts inside out, so the first lit pixel sets all four. A picture with none returns w, h,
    // -1, -1.
    std::array<int32_t, 4> e{w, h, -1, -1};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (lit[size_t(y) * size_t(w) + size_t(x)]) {
                e[0] = std::min(e[0], x);
                e[1] = std::min(e[1], y);
                e[2] = std::max(e[2], x);
                e[3] = std::max(e[3], y);
            }
    return e;
}

GerberComparison CompareWithGerbv(const std::string& path, double dpi, const std::string& dumpPrefix,
                                  const std::string& referencePath) {
    GerberComparison c;
    GerberRaster raster;
    raster.Init(path, false);
    MonoRows rows;
    if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0))
        return c;
    c.rendered = true;
    const int32_t biggest = std::max(rows.width, rows.height);
    // The picture is rendered again at a lower resolution, so c.dpi can differ from the value
    // passed in.
    if (biggest > kGerbvLargestWindow) {
        dpi = DpiToFitGerbv(dpi, biggest);
        raster.Init(path, false);
        if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0))
            return c;
    }
    c.dpi = dpi;
    c.width = rows.width;
    c.height = rows.height;
    const int32_t w = rows.width, h = rows.height;
    const std::vector<uint8_t> mine = LitPixels(rows);
    c.pinholes = CountPinholes(mine, w, h);
    // gerbv's window starts at its lower-left corner in inches; it snaps the origin to whole
    // pixels, and the remaining offset is found by the comparison's alignment.
    const std::vector<uint8_t> theirs =
        GerbvLitPixels(referencePath.empty() ? path : referencePath, dpi, w, h, -raster.originShiftX / dpi,
                       (raster.originShiftY - h) / dpi);
    if (theirs.empty())
        return c;
    c.reference = true;
    // Assigns the base part only, keeping the fields set above. It also supplies dx and dy for the
    // hole count.
    static_cast<PixelComparison&>(c) = ComparePixels(mine, theirs, w, h);
    c.referencePinholes = CountPinholes(theirs, w, h);
    c.holes = CountHolesInCopper(mine, theirs, w, h, c.dx, c.dy);
    if (!dumpPrefix.empty())
        SaveComparisonPictures(dumpPrefix, mine, theirs, w, h, c);
    return c;
}
