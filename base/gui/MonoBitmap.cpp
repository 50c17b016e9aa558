/*
 * Moves 1-bit pictures between packed rows and QImage, rotates images and writes BMP files.
 * Cropping runs ExtractMonoRect and feeds its rows to CreateMonoDib, so both rely on the stride
 * from MonoStride. Rotation sizes its output with RotateRectBounds and then places the source
 * pixels one by one. SaveBitmapFile picks the depth, packs the rows and leaves checks and file
 * layout to WriteBmpFile. Failure comes back as a null image or false.
 */
#include "base/gui/MonoBitmap.h"

#include "base/Files.h"
#include "base/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

int32_t MonoStride(int32_t width) {
    // Rounds up to whole 32-bit words: widths 1 to 32 take 4 bytes, width 33 takes 8.
    return ((width + 31) / 32) * 4;
}

QImage CreateMonoDib(int32_t width, int32_t height, const uint8_t* rows, int64_t byteCount, int32_t stride) {
    if (width <= 0 || height <= 0 || !rows || stride <= 0)
        return {};
    // The product is taken in 64 bits so that a large height cannot overflow it. Each of the
    // height rows must be present in full, padding included.
    if (stride != MonoStride(width) || byteCount < int64_t(stride) * height)
        return {};
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull())
        return {};
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // 96 dpi in pixels per metre.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    // Limits the copy to what both row layouts hold, so neither buffer is overrun.
    const int32_t copy = std::min<int32_t>(stride, int32_t(image.bytesPerLine()));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), rows + int64_t(y) * stride, size_t(copy));
    return image;
}

bool ExtractMonoRect(const QImage& image, MonoRect* rect, std::vector<uint8_t>* rows, int32_t* width,
                     int32_t* height, int32_t* stride) {
    if (image.isNull() || image.depth() != 1 || !rect || !rows)
        return false;
    // right and bottom are exclusive. On a 16 x 8 image, {-5, 2, 20, 10} becomes {0, 2, 16, 8},
    // which gives 16 x 6 pixels. The clamped values stay in *rect even when the result is empty
    // and false is returned.
    rect->left = std::max(rect->left, 0);
    rect->top = std::max(rect->top, 0);
    rect->right = std::min(rect->right, image.width());
    rect->bottom = std::min(rect->bottom, image.height());
    const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0)
        return false;
    const int32_t s = MonoStride(w);
    // Zero filling lets the loop write only the set bits and leaves the padding 0.
    rows->assign(size_t(s) * size_t(h), 0);
    const bool lsb = image.format() == QImage::Format_MonoLSB;
    for (int32_t y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(rect->top + y);
        uint8_t* dst = rows->data() + size_t(y) * size_t(s);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = rect->left + x;
            // The source may number its bits from either end, the output starts at the most
            // significant bit. Pixel 9 is in byte 1: shift 1 for MonoLSB, shift 6 otherwise. Bits
            // are copied as colour indexes; the colour table is not consulted.
            const bool bit = lsb ? (src[sx >> 3] >> (sx & 7)) & 1 : (src[sx >> 3] >> (7 - (sx & 7))) & 1;
            if (bit)
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (stride)
        *stride = s;
    return true;
}

// The rectangle is taken by value, so the clamping does not reach the caller. The result gets the
// black and white table of CreateMonoDib, whatever table the source had.
QImage CropMonoBitmap(const QImage& image, MonoRect rect) {
    std::vector<uint8_t> rows;
    int32_t w = 0, h = 0, s = 0;
    if (!ExtractMonoRect(image, &rect, &rows, &w, &h, &s))
        return {};
    return CreateMonoDib(w, h, rows.data(), int64_t(rows.size()), s);
}

bool FlipRowsVertically(int32_t bitsPerPixel, int32_t width, int32_t height, uint8_t* rows) {
    if (bitsPerPixel != 1)
        return false;
    if (height <= 0 || !rows)
        return true;
    const size_t s = size_t(MonoStride(width));
    std::vector<uint8_t> tmp(s);
    // Stopping at half the height swaps each pair once. With 5 rows, 0 and 4 then 1 and 3 change
    // places and row 2 stays.
    for (int32_t i = 0; i < height / 2; ++i) {
        uint8_t* a = rows + size_t(i) * s;
        uint8_t* b = rows + size_t(height - 1 - i) * s;
        std::memcpy(tmp.data(), a, s);
        std::memcpy(a, b, s);
        std::memcpy(b, tmp.data(), s);
    }
    return true;
}

int32_t BitsPerPixelOf(int32_t planes, int32_t bitCount) {
    // The product is rounded up to a supported depth: 3 planes of 8 bits give 24, 1 plane of 2
    // bits gives 4.
    const uint16_t p = uint16_t(planes * bitCount);
    if (p == 1)
        return 1;
    if (p < 5)
        return 4;
    if (p < 9)
        return 8;
    if (p <= 16)
        return 16;
    if (p < 25)
        return 24;
    return 32;
}

void RotateRectBounds(MonoRect* rect, double c, double s) {
    if (!rect)
        return;
    const double xs[4] = {double(rect->left), double(rect->right), double(rect->right), double(rect->left)};
    const double ys[4] = {double(rect->top), double(rect->top), double(rect->bottom), double(rect->bottom)};
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t i = 0; i < 4; ++i) {
        // The casts cut towards zero. A quarter turn (c = 0, s = 1) of {0, 0, 10, 4} gives {0,
        // -10, 4, 0}; left and top can thus be negative, and RotateBitmap32 subtracts them.
        const int32_t x = int32_t(xs[i] * c + ys[i] * s);
        const int32_t y = int32_t(ys[i] * c - xs[i] * s);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    *rect = {minX, minY, maxX, maxY};
}

QImage RotateBitmap32(const QImage& image, double angle, QRgb fill) {
    if (image.isNull())
        return {};
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    const double c = std::cos(angle), s = std::sin(angle);
    MonoRect box{0, 0, source.width(), source.height()};
    RotateRectBounds(&box, c, s);
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0)
        return {};
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // Filled first because the loop goes over source pixels: a destination pixel that none of them
    // reaches keeps this colour, and where several land on one, the last wins.
    out.fill(fill);
    for (int32_t y = 0; y < source.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int32_t x = 0; x < source.width(); ++x) {
            // The pixel's centre is mapped, then shifted by the box origin. In a quarter turn of a
            // 10 x 4 image, pixel (0, 0) lands at dx = 0, dy = floor(-0.5 + 10) = 9.
            const double cx = x + 0.5, cy = y + 0.5;
            const auto dx = int32_t(std::floor(cx * c + cy * s - box.left));
            const auto dy = int32_t(std::floor(cy * c - cx * s - box.top));
            // The box was cut to whole numbers, so edge pixels can fall just outside it; without
            // this test they would be written past the image.
            if (dx >= 0 && dx < w && dy >= 0 && dy < h)
                reinterpret_cast<QRgb*>(out.scanLine(dy))[dx] = row[x];
        }
    }
    return out;
}

int32_t BmpStride(int32_t width, int32_t bitsPerPixel) {
    // Widened to 64 bits before multiplying. 10 pixels at 24 bits are 240 bits, padded to 32
    // bytes.
    return int32_t((int64_t(width) * bitsPerPixel + 31) / 32 * 4);
}

bool WriteBmpFile(const std::string& path, const BmpImageInfo& info, const uint8_t* rows, int64_t byteCount) {
    const int32_t bpp = info.bitsPerPixel;
    // INT32_MIN is refused because its absolute value does not fit an int32_t, and std::abs is
    // applied below.
    if (path.empty() || !rows || info.width <= 0 || info.height == 0 || info.height == INT32_MIN ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return false;
    const int64_t imageBytes = int64_t(BmpStride(info.width, bpp)) * std::abs(info.height);
    const int32_t paletteCount = bpp <= 8 ? 1 << bpp : 0;
    // The pixel rows start after both heads and the palette: at byte 62 for 1 bit, 1078 for 8 bits
    // and 54 without a palette.
    const int64_t offset = 14 + 40 + 4 * paletteCount;
    if (byteCount < imageBytes || offset + imageBytes > INT32_MAX)
        return false;

    std::vector<uint8_t> head(size_t(offset), 0);
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    StoreLe32(p + 2, uint32_t(offset + imageBytes));
    StoreLe32(p + 10, uint32_t(offset));
    StoreLe32(p + 14, 40);
    StoreLe32(p + 18, uint32_t(info.width));
    // The cast keeps the sign bits, so a height of -480 is stored as 0xFFFFFE20 and readers take
    // the rows from the top down.
    StoreLe32(p + 22, uint32_t(info.height));
    p[26] = 1; // planes
    p[28] = uint8_t(bpp);
    StoreLe32(p + 34, uint32_t(imageBytes));
    StoreLe32(p + 38, 3780); // 96 dpi in pixels per metre
    StoreLe32(p + 42, 3780);
    for (int32_t i = 0; i < paletteCount; ++i) {
        // Blue, green, red, reserved: black to white in even steps.
        const auto level = uint8_t(i * 255 / (paletteCount - 1));
        std::memset(p + 54 + 4 * i, level, 3);
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(rows), std::streamsize(imageBytes));
    out.close();
    // Tested after close, so a failed open, write or final flush is reported.
    return !out.fail();
}

bool SaveBitmapFile(const std::string& path, const QImage& image) {
    if (image.isNull())
        return false;
    // The table must be black then white, in that order, because WriteBmpFile writes that palette
    // for 1 bit. A reversed table goes the 32-bit way and keeps its colours. Converting to
    // Format_Mono also puts MonoLSB bits into the order BMP needs.
    const bool blackAndWhite = image.depth() == 1 && image.colorTable().size() == 2 &&
                               image.colorTable()[0] == qRgb(0, 0, 0) &&
                               image.colorTable()[1] == qRgb(255, 255, 255);
    const QImage rows = blackAndWhite ? image.convertToFormat(QImage::Format_Mono)
                                      : image.convertToFormat(QImage::Format_RGB32);
    const BmpImageInfo info{rows.width(), -rows.height(), blackAndWhite ? 1 : 32};
    const int32_t stride = BmpStride(info.width, info.bitsPerPixel);
    // QImage rows are 4-byte aligned as well, but may carry more bytes than the BMP row.
    std::vector<uint8_t> packed(size_t(stride) * size_t(rows.height()));
    for (int32_t y = 0; y < rows.height(); ++y)
        std::memcpy(packed.data() + size_t(y) * size_t(stride), rows.constScanLine(y), size_t(stride));
    return WriteBmpFile(path, info, packed.data(), int64_t(packed.size()));
}

bool DeleteNumberedBitmaps(const std::string& prefix, int32_t first, int32_t last) {
    if (last < first)
        return false;
    bool any = false;
    // The 64-bit counter lets the loop end when last is INT32_MAX. The deletion stands left of ||
    // so that it is tried for each number, even after a success.
    for (int64_t n = first; n <= last; ++n)
        any = DeleteFileForced(prefix + std::to_string(n) + ".BMP") || any;
    return any;
}
