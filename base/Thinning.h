#pragma once
// Thinning of filled shapes to one-pixel-wide centre lines: the two-sub-iteration parallel
// algorithm of Z. Guo and R. W. Hall (1989) on 1-bit images.
#include <cstdint>

// Thins the foreground of a 1-bit image (rows of `stride` bytes, most significant bit leftmost; a
// clear bit is foreground) into the destination: every pixel of every row is written, a surviving
// foreground pixel as a clear bit, everything else (the padding bits of the last byte too) as a set
// bit. The source is not changed; the two images may not overlap. False, with nothing written, for
// sizes that do not fit or when the working images cannot be allocated.
bool ThinBitmap(const uint8_t* source, uint8_t* destination, int32_t height, int32_t width, int32_t stride);

// One sub-iteration on working images of rows x columns bytes (1 = foreground) that have a
// background border of one pixel: the output starts as a copy of the input and loses the pixels
// the sub-iteration deletes, each decided from the input alone. Returns the pixels deleted.
int64_t ThinPassA(const uint8_t* input, uint8_t* output, int32_t rows, int32_t columns);
int64_t ThinPassB(const uint8_t* input, uint8_t* output, int32_t rows, int32_t columns);
