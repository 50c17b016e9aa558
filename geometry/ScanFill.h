#pragma once
// Scan-line polygon fill into 1-bit or 8-bit rasters, and point-in-polygon tests.
#include <cstdint>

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
void FillPolygon(int32_t count, const IntPoint32* points, const PolygonFillTarget& target);
void FillSpan(int32_t x0, int32_t x1, int32_t y, const PolygonFillTarget& target);
int CompareFillEdges(const FillEdge& a, const FillEdge& b);

// 1 inside, 0 outside, -1 on the boundary.
int32_t PointInPolygon(FloatPoint point, const FloatPoint* polygon, int32_t count);
// 1 inside, 0 outside (parity of a ray towards larger y).
int32_t PointInIntPolygon(const IntPoint32* points, int32_t count, float x, float y);
