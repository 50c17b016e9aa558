/*
 * Keeps a round brush as row spans, circle outlines and eight bit masks, one for each position of
 * the centre within a byte. Setting a diameter builds the spans and outlines, then the masks from
 * the spans, so stamping or testing the brush needs a diameter first. StampBrush, BrushIsClear and
 * BrushIsCovered try the masks, which work on whole bytes, and fall back to the pixel-wise spans
 * when the mask rows would leave the buffer. The shapes and masks belong to the object, the raster
 * bits to the caller.
 */
#include "geometry/BrushRaster.h"

#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Halves go up, not away from zero: 2.5 gives 3 but -2.5 gives -2, so rounded offsets need not
// mirror about the centre.
int32_t RoundHalfUp(double v) {
    return int32_t(std::floor(v + 0.5));
}

// Walks a circle of radius r by repeated addition of `step`, dropping repeats of the last point.
std::vector<BrushPoint> CirclePoints(double r, double step) {
    std::vector<BrushPoint> pts;
    pts.reserve(size_t(std::numbers::pi / step * 4 + 4));
    // Running one step past the full turn keeps rounding in the sum from leaving a gap, so the
    // first point can appear again at the end. A radius of 0 gives the single point (0, 0).
    for (double a = 0; a <= 2 * std::numbers::pi + step; a += step) {
        const BrushPoint p{RoundHalfUp(std::cos(a) * r), RoundHalfUp(std::sin(a) * r)};
        if (pts.empty() || pts.back().dx != p.dx || pts.back().dy != p.dy)
            pts.push_back(p);
    }
    return pts;
}

// The mask words are read and written most significant byte first, as the raster's bits are,
// so a word operation is the same as the byte operation on each of its bytes.
void OrRows(uint8_t* dst, int32_t stride, const uint8_t* mask, int32_t rowBytes, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += stride, mask += rowBytes)
        for (int32_t i = 0; i < rowBytes; ++i)
            dst[i] |= mask[i];
}

// True when no mask bit meets a set raster bit (inverse: every mask bit meets a set bit).
bool CheckRows(const uint8_t* src, int32_t stride, const uint8_t* mask, int32_t rowBytes, int32_t rows,
               bool inverse) {
    for (int32_t r = 0; r < rows; ++r, src += stride, mask += rowBytes)
        for (int32_t i = 0; i < rowBytes; ++i) {
            const uint8_t hit = inverse ? uint8_t(~src[i] & mask[i]) : uint8_t(src[i] & mask[i]);
            if (hit)
                return false;
        }
    return true;
}

} // namespace

BrushRaster::BrushRaster(uint8_t* bits_, int32_t width_, int32_t height_, int32_t stride_, uint32_t byteSize_)
    : width(width_), height(height_), stride(stride_), byteSize(byteSize_), bits(bits_),
      valid(bits_ != nullptr), maxY(height_ - 1), maxX(width_ - 1) {}

void BrushRaster::FreeShapes() {
    outline.clear();
    spans.clear();
    innerOutline.clear();
}

void BrushRaster::FreeMasks() {
    for (auto& m : masks)
        m.clear();
    maskBytes = 0;
}

void BrushRaster::Release() {
    FreeShapes();
    FreeMasks();
}

bool BrushRaster::SetBrushDiameter(int32_t d) {
    // A centred disc stores its odd width in diameter, so an equal number there does not mean an
    // equal brush and the shapes are rebuilt.
    if (d == diameter && diameter != 0 && !centredDisc)
        return true;
    return BuildBrush(d);
}

bool BrushRaster::SetCentredDisc(int32_t d) {
    FreeShapes();
    d = std::max(d, 2);
    const int32_t reach = d / 2;
    centredDisc = true;
    diameter = 2 * reach + 1;
    radius = reach;
    spans.reserve(size_t(diameter));
    for (int32_t dy = -reach; dy <= reach; ++dy) {
        int32_t half = 0;
        // Integer form of (half + 1)^2 + dy^2 < (d / 2)^2, free of rounding. For d = 5 the rows -2
        // to 2 get half-widths 1, 2, 2, 2, 1.
        while (4 * ((half + 1) * (half + 1) + dy * dy) < d * d)
            ++half;
        spans.push_back({half, dy});
    }
    // This angle moves about an eighth of a pixel along the rim, so successive rounded points are
    // neighbours and the outline has no holes.
    const double step = std::asin(1.0 / diameter) / 4;
    outline = CirclePoints(reach, step);
    innerOutline = CirclePoints(std::max(0, reach - 1), step);
    return BuildMasks();
}

bool BrushRaster::BuildBrush(int32_t d) {
    FreeShapes();
    d = std::max(d, 2);
    centredDisc = false;
    diameter = d;
    radius = d / 2;
    const double step = std::asin(1.0 / d) / 4;
    const double r = std::max(1.0, d * 0.5 - 0.5);
    outline = CirclePoints(r, step);
    int32_t lastDy = 0;
    bool haveDy = false;
    spans.reserve(size_t(d) + 2);
    // The sweep climbs the right half of the circle from the lowest dy to the highest, and a row
    // takes the width at the first angle that enters it. For d = 5 (r = 2) rows -2 to 2 get
    // half-widths 0, 1, 2, 2, 1: unlike the centred disc, this brush differs above and below its
    // centre.
    for (double v = 3 * std::numbers::pi / 2; v <= 5 * std::numbers::pi / 2; v += step) {
        const int32_t dy = RoundHalfUp(std::sin(v) * r);
        if (!haveDy || dy != lastDy) {
            spans.push_back({RoundHalfUp(std::cos(v) * r), dy});
            lastDy = dy;
            haveDy = true;
        }
    }
    innerOutline = CirclePoints(r - 1, step);
    return BuildMasks();
}

bool BrushRaster::BuildMasks() {
    FreeMasks();
    maskWordBits = diameter < 9 ? 16 : 32;
    // Leaves room for the largest shift: a brush starting at bit 7 of its first byte needs
    // diameter + 7 bits. Diameter 9 needs 16 and gets one 32-bit word, 4 bytes a row; diameter 25
    // needs 32 and gets two words.
    maskWords = (diameter + 7) / maskWordBits + 1;
    const int32_t rowBytes = MaskRowBytes();
    maskBytes = uint32_t(rowBytes * MaskRows());
    maskCentre = diameter / 2;
    for (int32_t i = 0; i < 8; ++i) {
        // i is the bit of the first byte where the brush's left edge falls, c the centre's column.
        // Storing under c % 8 lets MaskFor pick the slot from x alone: with diameter 5, i = 7
        // gives c = 9 and slot 1, which serves x = 17.
        const int32_t c = i + maskCentre;
        std::vector<uint8_t> m(maskBytes + 8, 0);
        for (const BrushSpan& s : spans) {
            const int32_t row = maskCentre + s.dy;
            if (row < 0 || row >= MaskRows())
                continue;
            for (int32_t k = c - s.halfWidth; k <= c + s.halfWidth; ++k)
                if (k >= 0 && k < rowBytes * 8)
                    m[size_t(row * rowBytes + k / 8)] |= uint8_t(0x80 >> (k & 7));
        }
        masks[size_t(c % 8)] = std::move(m);
    }
    return true;
}

// x must have passed an interior test first: a negative x would give a negative remainder and an
// index outside masks.
const uint8_t* BrushRaster::MaskFor(int32_t x, int32_t y, int64_t* offset) const {
    const auto& m = masks[size_t(x % 8)];
    if (m.empty() || !bits)
        return nullptr;
    // Mask rows are wider than the disc, so a disc that fits can still be refused: diameter 9 at x
    // = 20 needs bytes 2 to 5, and with a stride of 5 the row ends at byte 4.
    const int64_t col = (x - maskCentre) / 8;
    const int64_t top = int64_t(y) - maskCentre;
    // Whole mask rows are touched: keep them inside each row and inside the buffer.
    if (col < 0 || top < 0 || col + MaskRowBytes() > stride)
        return nullptr;
    const int64_t last = (top + MaskRows() - 1) * stride + col + MaskRowBytes();
    if (last > int64_t(byteSize) || top + MaskRows() > height)
        return nullptr;
    *offset = top * stride + col;
    return m.data();
}

// Keeps the disc off the outermost pixels too: with radius 4 and width 40, x runs from 5 to 34,
// where the loose test allows 4 to 35.
bool BrushRaster::InteriorStrict(int32_t x, int32_t y) const {
    return radius < x && x + radius < maxX && radius < y && y + radius < maxY;
}

bool BrushRaster::InteriorLoose(int32_t x, int32_t y) const {
    return radius <= x && x + radius <= maxX && radius <= y && y + radius <= maxY;
}

void BrushRaster::SpanDisc(int32_t x, int32_t y, bool set) {
    for (const BrushSpan& s : spans) {
        const int32_t row = y + s.dy;
        if (row <= 0 || row >= height - 1)
            continue;
        const int32_t from = std::max(1, x - s.halfWidth);
        const int32_t to = std::min(x + s.halfWidth, width - 2);
        uint8_t* line = bits + int64_t(row) * stride;
        for (int32_t px = from; px <= to; ++px) {
            const uint8_t bit = uint8_t(0x80 >> (px & 7));
            line[px >> 3] = set ? uint8_t(line[px >> 3] | bit) : uint8_t(line[px >> 3] & ~bit);
        }
    }
}

void BrushRaster::FillDisc(int32_t x, int32_t y) {
    SpanDisc(x, y, true);
}
void BrushRaster::ClearDisc(int32_t x, int32_t y) {
    SpanDisc(x, y, false);
}

void BrushRaster::StampBrush(int32_t x, int32_t y) {
    int64_t offset = 0;
    if (InteriorStrict(x, y)) {
        if (const uint8_t* mask = MaskFor(x, y, &offset)) {
            OrRows(bits + offset, stride, mask, MaskRowBytes(), MaskRows());
            return;
        }
    }
    FillDisc(x, y);
}

// The edges are not treated alike: rows above or below the raster are skipped, while a span
// crossing the left or right edge fails the test whichever state is wanted.
bool BrushRaster::SpanTest(int32_t x, int32_t y, bool wantSet) const {
    for (const BrushSpan& s : spans) {
        const int32_t row = y + s.dy;
        if (row < 0 || row > height - 1)
            continue;
        if (x - s.halfWidth < 0 || x + s.halfWidth > width - 1)
            return false;
        for (int32_t px = x - s.halfWidth; px <= x + s.halfWidth; ++px)
            if (Pixel(px, row) != wantSet)
                return false;
    }
    return true;
}

bool BrushRaster::BrushIsClear(int32_t x, int32_t y) const {
    int64_t offset = 0;
    if (InteriorLoose(x, y))
        if (const uint8_t* mask = MaskFor(x, y, &offset))
            return CheckRows(bits + offset, stride, mask, MaskRowBytes(), MaskRows(), false);
    return SpanTest(x, y, false);
}

bool BrushRaster::BrushIsCovered(int32_t x, int32_t y) const {
    // Near the edge the answer is covered, so a caller looking for open ground places no brush
    // there; BrushTouchesClear therefore tests the edge itself.
    if (!InteriorLoose(x, y))
        return true;
    int64_t offset = 0;
    if (const uint8_t* mask = MaskFor(x, y, &offset))
        return CheckRows(bits + offset, stride, mask, MaskRowBytes(), MaskRows(), true);
    // The word access would leave the buffer: the same answer from the spans.
    return SpanTest(x, y, true);
}

bool BrushRaster::DiscIsSet(int32_t x, int32_t y) const {
    return SpanTest(x, y, true);
}
bool BrushRaster::DiscIsClear(int32_t x, int32_t y) const {
    return SpanTest(x, y, false);
}

bool BrushRaster::OutlineIsSet(int32_t x, int32_t y) const {
    for (const BrushPoint& p : outline) {
        const int32_t X = x + p.dx, Y = y + p.dy;
        if (X < 0 || X > width - 1)
            continue;
        if (Y < 0 || Y > height - 1 || !Pixel(X, Y))
            return false;
    }
    return true;
}

bool BrushRaster::OutlineIsClear(int32_t x, int32_t y) const {
    for (const BrushPoint& p : outline) {
        const int32_t X = x + p.dx, Y = y + p.dy;
        if (X <= 0 || X >= width - 1)
            continue;
        if (Y < 0 || Y > height - 1 || Pixel(X, Y))
            return false;
    }
    return true;
}

void BrushRaster::StampPointsInside(int32_t x, int32_t y, const std::vector<BrushPoint>& pts) {
    for (const BrushPoint& p : pts) {
        const int32_t X = x + p.dx, Y = y + p.dy;
        if (X > 0 && X < width - 1 && Y > 0 && Y < height - 1)
            SetPixel(X, Y);
    }
}

void BrushRaster::StampOutline(int32_t x, int32_t y) {
    StampPointsInside(x, y, outline);
}
void BrushRaster::StampInnerOutline(int32_t x, int32_t y) {
    StampPointsInside(x, y, innerOutline);
}

void BrushRaster::StampPointList(int32_t x, int32_t y) {
    for (const CirclePoint& p : pointList) {
        const int32_t X = x + p.dx, Y = y + p.dy;
        if (X > 0 && X < width - 1 && Y > 0 && Y < height - 1)
            SetPixel(X, Y);
    }
}

void BrushRaster::StampPoints(int32_t x, int32_t y, const BrushPoint* points, int32_t n) {
    // The caller keeps these points inside the raster; points outside are dropped rather than
    // written past the buffer.
    for (int32_t i = 0; points && i < n; ++i) {
        const int32_t X = x + points[i].dx, Y = y + points[i].dy;
        if (X >= 0 && X < width && Y >= 0 && Y < height)
            SetPixel(X, Y);
    }
}

// Draws only the ring at each step of the centre line; the two discs fill the middles that the
// rings leave open at the ends.
void BrushRaster::StampLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    StepLinePixels(x0, y0, x1, y1, 0, LineSteps(x0, y0, x1, y1), [this](int32_t x, int32_t y) {
        if (x < 0 || x >= width || y < 0 || y >= height)
            return;
        if (InteriorStrict(x, y)) {
            for (const BrushPoint& p : outline)
                SetPixel(x + p.dx, y + p.dy);
        } else {
            StampPointsInside(x, y, outline);
        }
    });
    FillDisc(x0, y0);
    if (x1 != x0 || y1 != y0)
        FillDisc(x1, y1);
}

void BrushRaster::StampPointListLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    StepLinePixels(x0, y0, x1, y1, 0, LineSteps(x0, y0, x1, y1), [this](int32_t x, int32_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            StampPointList(x, y);
    });
}
