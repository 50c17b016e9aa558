#pragma once
// Scan-line polygon fill into 1-bit or 8-bit rasters, and point-in-polygon tests.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

struct IntPoint32 {
    int32_t x;
    int32_t y;
};

struct FloatPoint {
    float x;
    float y;
};

struct PolygonFillTarget {
    uint8_t oneBit;    // nonzero: 1-bit raster
    uint8_t fillValue; // byte written in 8-bit mode
    uint8_t* bits;     // row 0
    int32_t stride;    // bytes per row
    int32_t width;     // pixels per row; spans are clipped to 0 .. width - 1
    int32_t height;    // rows; rows outside 0 .. height - 1 are skipped
    // Nonzero: spans run from the left crossing to the right crossing inclusive, both rounded
    // down as the line stepping does (otherwise from the truncated left crossing to one before
    // the truncated right one).
    uint8_t withBoundary = 0;
};

struct FillEdge {
    int32_t x0, y0; // the end with the smaller y
    int32_t x1, y1;
    double x;        // x on the current scan line
    double dxPerRow; // (x1 - x0) / (y1 - y0)
};

// The fills clip to width x height; the raster must hold height rows of stride bytes.
bool FillPolygonBytes(uint8_t* bits, int32_t stride, int32_t width, int32_t height, const IntPoint32* points,
                      int32_t count, int oneBit, int fillFlag);
bool FillPolygonBits(uint8_t* bits, int32_t stride, int32_t width, int32_t height, const IntPoint32* points,
                     int32_t count);
// The pixels of the line (x0, y0)-(x1, y1): one per step along the major axis, the minor axis
// following in 17.15 fixed point. Steps first .. last of 0 .. LineSteps are plotted. The Gerber
// renderer's line stamps and the boundary of FillPolygonBitsWithBoundary both step lines this way,
// so a region's fill lights the pixels its traced outline lights.
inline int64_t LineSteps(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return std::max(std::llabs(int64_t(x1) - x0), std::llabs(int64_t(y1) - y0));
}
template <class Plot>
void StepLinePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t first, int64_t last, Plot plot) {
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    if (adx >= ady) {
        const int64_t step = dy * 32768 / (adx == 0 ? 1 : adx);
        const int64_t sx = dx >= 0 ? 1 : -1;
        for (int64_t k = first; k <= last; ++k)
            plot(int32_t(x0 + k * sx), int32_t(y0 + ((k * step) >> 15)));
    } else {
        const int64_t step = dx * 32768 / ady;
        const int64_t sy = dy >= 0 ? 1 : -1;
        for (int64_t k = first; k <= last; ++k)
            plot(int32_t(x0 + ((k * step) >> 15)), int32_t(y0 + k * sy));
    }
}

// A 1-bit fill that holds its own boundary: spans that reach the edges' pixels, and every edge (horizontal
// ones too) drawn with StepLinePixels. An outline traced along the same edges meets the fill without an unlit
// pixel between them.
bool FillPolygonBitsWithBoundary(uint8_t* bits, int32_t stride, int32_t width, int32_t height,
                                 const IntPoint32* points, int32_t count);
void FillPolygon(int32_t count, const IntPoint32* points, const PolygonFillTarget& target);
void FillSpan(int32_t x0, int32_t x1, int32_t y, const PolygonFillTarget& target);
int CompareFillEdges(const FillEdge& a, const FillEdge& b);

// 1 inside, 0 outside, -1 on the boundary.
int32_t PointInPolygon(FloatPoint point, const FloatPoint* polygon, int32_t count);
// 1 inside, 0 outside (parity of a ray towards larger y).
int32_t PointInIntPolygon(const IntPoint32* points, int32_t count, float x, float y);
