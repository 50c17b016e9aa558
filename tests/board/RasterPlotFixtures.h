#pragma once
// Raster plots made in the test: a plain raster of its own, 1-bit rows (most significant bit
// first) read and set by pixel, and traced outlines given by their points alone.
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/PlotContext.h"

#include <cstring>
#include <memory>
#include <vector>

inline bool RasterBit(const uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    return bits[size_t(y) * stride + x / 8] & (0x80 >> (x % 8));
}

inline bool RasterBit(const PlotContext& plot, int32_t x, int32_t y) {
    return RasterBit(plot.rasterBits, plot.rasterStride, x, y);
}

inline void SetRasterBit(uint8_t* bits, int32_t stride, int32_t x, int32_t y) {
    bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
}

// A plot with a width x height raster (rows padded to 32 bits), every byte the fill.
inline void InitRasterPlot(PlotContext& plot, int32_t w, int32_t h, uint8_t fill = 0) {
    plot.Init(kPlotRaster, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const int32_t stride = (w + 31) / 32 * 4;
    auto* bits = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(stride * h)));
    std::memset(bits, fill, size_t(stride) * h);
    plot.AllocateRaster(w, h, stride, bits);
}

// An outline of the points under the key, without bounds or orientation.
inline void AddPointOutline(PlotContext& plot, uint64_t key, const std::vector<int32_t>& xy, bool closed) {
    if (!plot.outlines)
        plot.outlines = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(TracedOutline)), 1, 100);
    TracedOutline o;
    o.count = static_cast<int32_t>(xy.size() / 2);
    o.points = static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>((xy.size() + 4) * sizeof(int32_t))));
    std::memcpy(o.points, xy.data(), xy.size() * sizeof(int32_t));
    o.closed = closed;
    plot.outlines->Insert(key, &o);
}
