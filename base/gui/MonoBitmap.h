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

// A 32-bit copy of the image turned by `angle` (radians, (x, y) -> (x c + y s, y c - x s)), sized to
// the turned bounding box and filled with `fill` first; each source pixel goes to the destination
// pixel nearest to where its centre lands. The board drawing passes the first colour of its layer
// colour map as `fill`.
QImage RotateBitmap32(const QImage& image, double angle, QRgb fill);

// What WriteBmpFile needs to know of the rows: a negative height means rows from the top down, as
// in the BMP information head. Rows are padded to 4 bytes; 1, 4, 8, 24 and 32 bits per pixel.
struct BmpImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};
// Row bytes of a BMP row: ((width x bits + 31) / 32) x 4.
int32_t BmpStride(int32_t width, int32_t bitsPerPixel);
// Writes a standard BMP file: the 14-byte file head, the 40-byte information head, the palette of
// the paletted depths (1 bit: black and white; 4 and 8 bits: grey steps) and the rows. True when
// everything was written and the file closed; false for rows shorter than the image needs.
bool WriteBmpFile(const std::string& path, const BmpImageInfo& info, const uint8_t* rows, int64_t byteCount);
// The image as a BMP file: a black-and-white 1-bit image at 1 bit per pixel, anything else at 32.
bool SaveBitmapFile(const std::string& path, const QImage& image);

// Deletes "<prefix><n>.BMP" for n = first..last; true when any deletion reported success (a missing
// file counts as deleted), false when last < first.
bool DeleteNumberedBitmaps(const std::string& prefix, int32_t first, int32_t last);
