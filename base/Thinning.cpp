/*
 * Builds two 256-entry lookup tables at compile time, one per sub-iteration, and uses them to peel
 * the edges of shapes until nothing more can go. ThinBitmap unpacks the bits into one byte per
 * pixel inside a background frame, lets the two passes write back and forth between two buffers,
 * and packs the result into bits again. The frame lets a pass read all eight neighbours without
 * bounds checks, and the 0/1 bytes let it form a table index by multiplication.
 */
#include "base/Thinning.h"

#include "base/Memory.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

// Neighbour bits of a pixel, clockwise from north.
enum : unsigned { kN = 1, kNE = 2, kE = 4, kSE = 8, kS = 16, kSW = 32, kW = 64, kNW = 128 };

// Whether a foreground pixel with these neighbours is deleted, for both sub-iterations.
struct DeleteTables {
    std::array<uint8_t, 256> a{};
    std::array<uint8_t, 256> b{};
};

constexpr DeleteTables MakeTables() {
    DeleteTables t;
    for (unsigned m = 0; m < 256; ++m) {
        const unsigned n = (m & kN) != 0, ne = (m & kNE) != 0, e = (m & kE) != 0, se = (m & kSE) != 0;
        const unsigned s = (m & kS) != 0, sw = (m & kSW) != 0, w = (m & kW) != 0, nw = (m & kNW) != 0;
        // Each term finds a background side followed clockwise by foreground. A sum of 1 means the
        // neighbours form one connected group, so deleting the pixel breaks no line; with only
        // north and south set the sum is 2 and the pixel stays.
        const unsigned c =
            ((1 - n) & (ne | e)) + ((1 - e) & (se | s)) + ((1 - s) & (sw | w)) + ((1 - w) & (nw | n));
        const unsigned n1 = (nw | n) + (ne | e) + (se | s) + (sw | w);
        const unsigned n2 = (n | ne) + (e | se) + (s | sw) + (w | nw);
        const unsigned nmin = n1 < n2 ? n1 : n2;
        // The neighbours are counted in pairs, grouped in two ways, and the smaller count decides.
        // A line end with a single neighbour gets 1 and is kept, so lines do not shrink from their
        // tips.
        const bool candidate = c == 1 && nmin >= 2 && nmin <= 3;
        // The passes favour opposite sides. A left edge with N, NE, E, SE and S set (m = 31) goes
        // in B only, the mirrored right edge (m = 241) in A only, so a line two pixels wide is not
        // wiped out at once.
        t.a[m] = candidate && ((n | ne | (1 - se)) & e) == 0;
        t.b[m] = candidate && ((s | sw | (1 - nw)) & w) == 0;
    }
    return t;
}

constexpr DeleteTables kTables = MakeTables();

int64_t Pass(const uint8_t* in, uint8_t* out, int32_t rows, int32_t columns,
             const std::array<uint8_t, 256>& table) {
    if (!in || !out || rows <= 0 || columns <= 0)
        return 0;
    const size_t cols = size_t(columns);
    std::memcpy(out, in, size_t(rows) * cols);
    int64_t deleted = 0;
    // The border is background by construction and never changes.
    for (int32_t y = 1; y + 1 < rows; ++y) {
        const uint8_t* up = in + size_t(y - 1) * cols;
        const uint8_t* row = up + cols;
        const uint8_t* down = row + cols;
        uint8_t* target = out + size_t(y) * cols;
        size_t x = 1;
        while (x + 1 < cols) {
            // Background runs are skipped eight pixels at a time.
            if (x + 8 < cols) {
                // The check above keeps these eight bytes inside the row. Skipping them is enough
                // because the copy already put their zeros into the output.
                uint64_t eight = 0;
                std::memcpy(&eight, row + x, 8);
                if (eight == 0) {
                    x += 8;
                    continue;
                }
            }
            if (row[x]) {
                // Pixels must be exactly 0 or 1: a larger value could push m past 255 and outside
                // the table.
                const unsigned m = up[x] * kN | up[x + 1] * kNE | row[x + 1] * kE | down[x + 1] * kSE |
                                   down[x] * kS | down[x - 1] * kSW | row[x - 1] * kW | up[x - 1] * kNW;
                if (table[m]) {
                    target[x] = 0;
                    ++deleted;
                }
            }
            ++x;
        }
    }
    return deleted;
}

} // namespace

int64_t ThinPassA(const uint8_t* input, uint8_t* output, int32_t rows, int32_t columns) {
    return Pass(input, output, rows, columns, kTables.a);
}

int64_t ThinPassB(const uint8_t* input, uint8_t* output, int32_t rows, int32_t columns) {
    return Pass(input, output, rows, columns, kTables.b);
}

bool ThinBitmap(const uint8_t* source, uint8_t* destination, int32_t height, int32_t width, int32_t stride) {
    if (!source || !destination || height <= 0 || width <= 0 || int64_t(stride) * 8 < width)
        return false;
    const int64_t rows = int64_t(height) + 2;
    const int64_t columns = int64_t(width) + 2;
    const int64_t bytes = rows * columns;
    // The size is worked out in 64 bits because it is narrowed to 32 bits for MemAlloc below.
    if (bytes >= int64_t(std::numeric_limits<uint32_t>::max()) ||
        rows > std::numeric_limits<int32_t>::max() || columns > std::numeric_limits<int32_t>::max())
        return false;
    // The current image and the one after a sub-iteration: each pass writes into the other.
    auto* current = static_cast<uint8_t*>(MemAlloc(uint32_t(bytes)));
    auto* next = static_cast<uint8_t*>(MemAlloc(uint32_t(bytes)));
    if (!current || !next) {
        MemFreeAndNull(&current);
        MemFreeAndNull(&next);
        return false;
    }
    // The outermost ring stays zero and becomes the frame. The other buffer needs no clearing,
    // since the first pass copies the whole image into it.
    std::memset(current, 0, size_t(bytes));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = source + int64_t(y) * stride;
        uint8_t* work = current + (y + 1) * columns + 1;
        for (int32_t x = 0; x < width; ++x)
            work[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
    }
    // A round that deletes nothing leaves the image as it was: it is stable.
    for (;;) {
        const int64_t a = ThinPassA(current, next, int32_t(rows), int32_t(columns));
        // B reads what A wrote and writes back into current, so current holds the newest image
        // after every round. A round that continues the loop has removed at least one pixel, so
        // the loop ends.
        const int64_t b = ThinPassB(next, current, int32_t(rows), int32_t(columns));
        if (a + b == 0)
            break;
    }
    const int32_t rowBytes = (width + 7) / 8;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = destination + int64_t(y) * stride;
        const uint8_t* work = current + (y + 1) * columns + 1;
        // Setting all bits first covers background and padding, leaving only surviving pixels to
        // clear. A width of 10 fills 2 bytes; bytes from there up to the stride are left alone.
        std::memset(dst, 0xFF, size_t(rowBytes));
        for (int32_t x = 0; x < width; ++x)
            if (work[x])
                dst[x >> 3] = uint8_t(dst[x >> 3] & ~(0x80 >> (x & 7)));
    }
    MemFreeAndNull(&current);
    MemFreeAndNull(&next);
    return true;
}
