#include "base/gui/MonoBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int32_t MonoStride(int32_t width) {
    return ((width + 31) / 32) * 4;
}

QImage CreateMonoDib(int32_t width, int32_t height, const uint8_t* rows, int64_t byteCount, int32_t stride) {
    if (width <= 0 || height <= 0 || !rows || stride <= 0)
        return {};
    if (stride != MonoStride(width) || byteCount < int64_t(stride) * height)
        return {};
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull())
        return {};
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // 96 dpi in pixels per metre.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    const int32_t copy = std::min<int32_t>(stride, int32_t(image.bytesPerLine()));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), rows + int64_t(y) * stride, size_t(copy));
    return image;
}

bool ExtractMonoRect(const QImage& image, MonoRect* rect, std::vector<uint8_t>* rows, int32_t* width,
                     int32_t* height, int32_t* stride) {
    if (image.isNull() || image.depth() != 1 || !rect || !rows)
        return false;
    rect->left = std::max(rect->left, 0);
    rect->top = std::max(rect->top, 0);
    rect->right = std::min(rect->right, image.width());
    rect->bottom = std::min(rect->bottom, image.height());
    const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0)
        return false;
    const int32_t s = MonoStride(w);
    rows->assign(size_t(s) * size_t(h), 0);
    const bool lsb = image.format() == QImage::Format_MonoLSB;
    for (int32_t y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(rect->top + y);
        uint8_t* dst = rows->data() + size_t(y) * size_t(s);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = rect->left + x;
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
        const int32_t x = int32_t(xs[i] * c + ys[i] * s);
        const int32_t y = int32_t(ys[i] * c - xs[i] * s);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    *rect = {minX, minY, maxX, maxY};
}
