#pragma once
// Packed 1-bit rows (stride a multiple of 4 bytes, most significant bit first, top row first)
// turned into a drawable image, and the few helpers that go with them. A 0 bit is black and a 1
// bit white.
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

struct MonoRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Row bytes of packed 1-bit rows of width w: ((w + 31) / 32) * 4.
int32_t MonoStride(int32_t width);

// A Format_Mono image with the colour table {black, white} holding a copy of the rows; a null
// image when it cannot be made, when the rows are too short or when the stride differs from the
// image's own row bytes.
QImage CreateMonoDib(int32_t width, int32_t height, const uint8_t* rows, int64_t byteCount, int32_t stride);

// Copies a rectangle of a 1-bit image into new packed rows; the rectangle is clamped to the image
// and written back. False when it is empty.
bool ExtractMonoRect(const QImage& image, MonoRect* rect, std::vector<uint8_t>* rows, int32_t* width,
                     int32_t* height, int32_t* stride);
QImage CropMonoBitmap(const QImage& image, MonoRect rect);

// Swaps row i with row height - 1 - i; only 1 bit per pixel is handled.
bool FlipRowsVertically(int32_t bitsPerPixel, int32_t width, int32_t height, uint8_t* rows);
int32_t BitsPerPixelOf(int32_t planes, int32_t bitCount);
// The bounding box of the rectangle's corners mapped by (x, y) -> (x c + y s, y c - x s).
void RotateRectBounds(MonoRect* rect, double c, double s);
