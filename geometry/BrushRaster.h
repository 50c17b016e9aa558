#pragma once
// A round tool brush over a 1-bit raster (rows of `stride` bytes, most significant bit first,
// 1 = set). Stamps the brush, sweeps it along lines and tests whether it lies clear of or
// wholly on set pixels. Works over bits the caller owns.
#include <array>
#include <cstdint>
#include <vector>

struct BrushSpan {
    int32_t halfWidth; // the disc covers x - halfWidth .. x + halfWidth
    int32_t dy;        // of row y + dy
};

struct BrushPoint {
    int32_t dx;
    int32_t dy;
};

// One point of a polygonised circle; the owner copies its circle outline into `pointList`.
struct CirclePoint {
    int32_t dx;
    int32_t dy;
    double angle;
};

class BrushRaster {
public:
    BrushRaster() = default;
    BrushRaster(uint8_t* bits, int32_t width, int32_t height, int32_t stride, uint32_t byteSize);

    void Release();
    void FreeShapes();
    void FreeMasks();

    bool SetBrushDiameter(int32_t d);
    bool BuildBrush(int32_t d);
    // A brush of the pixels whose centre lies within d / 2 of its own (2 * (d / 2) + 1 across,
    // symmetric): tested against copper, it keeps every copper pixel centre further than the
    // radius of a tool of diameter d from the tool's centre.
    bool SetCentredDisc(int32_t d);

    void StampBrush(int32_t x, int32_t y);
    void FillDisc(int32_t x, int32_t y);
    void ClearDisc(int32_t x, int32_t y);
    void StampOutline(int32_t x, int32_t y);
    void StampInnerOutline(int32_t x, int32_t y);
    void StampPointList(int32_t x, int32_t y);
    void StampPoints(int32_t x, int32_t y, const BrushPoint* points, int32_t n);
    void StampLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void StampPointListLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    bool BrushIsClear(int32_t x, int32_t y) const;
    bool BrushIsCovered(int32_t x, int32_t y) const;
    // Some pixel of the disc is clear, or the disc reaches the raster's edge.
    bool BrushTouchesClear(int32_t x, int32_t y) const {
        return !InteriorLoose(x, y) || !BrushIsCovered(x, y);
    }
    bool DiscIsSet(int32_t x, int32_t y) const;
    bool DiscIsClear(int32_t x, int32_t y) const;
    bool OutlineIsSet(int32_t x, int32_t y) const;
    bool OutlineIsClear(int32_t x, int32_t y) const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint32_t byteSize = 0;
    uint8_t* bits = nullptr;
    bool valid = false;
    int32_t diameter = 0;
    bool centredDisc = false;
    std::vector<CirclePoint> pointList;
    std::vector<BrushPoint> outline;
    std::vector<BrushSpan> spans;
    std::vector<BrushPoint> innerOutline;
    int32_t maxY = 0;
    int32_t maxX = 0;
    int32_t radius = 0;
    int32_t maskWords = 0;
    uint32_t maskBytes = 0;
    std::array<std::vector<uint8_t>, 8> masks;
    int32_t maskWordBits = 0;
    int32_t maskCentre = 0;

private:
    bool BuildMasks();
    int32_t MaskRows() const { return diameter == 2 ? 3 : diameter; }
    int32_t MaskRowBytes() const { return maskWords * maskWordBits / 8; }
    // The mask slot and first raster byte of a word-path access, or null when the access would
    // leave the buffer (then the caller takes the span path).
    const uint8_t* MaskFor(int32_t x, int32_t y, int64_t* offset) const;
    bool InteriorStrict(int32_t x, int32_t y) const;
    bool InteriorLoose(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y) { bits[int64_t(y) * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7)); }
    bool Pixel(int32_t x, int32_t y) const {
        return bits[int64_t(y) * stride + (x >> 3)] & (0x80 >> (x & 7));
    }
    void SpanDisc(int32_t x, int32_t y, bool set);
    bool SpanTest(int32_t x, int32_t y, bool wantSet) const;
    void StampPointsInside(int32_t x, int32_t y, const std::vector<BrushPoint>& pts);
};
