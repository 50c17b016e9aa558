/*
 * Keeps a 24-bit picture together with copies of it turned by 90, 180 and 270 degrees, and
 * compares other pictures against those copies to find the best orientation. SetSquareImage
 * centres the pixels on a black square, fills planes 1 to 3 through the quarter-turn routines at
 * the top, and can then run CheckSymmetry. MatchAgainst depends on that work and refuses a buffer
 * whose valid is 0. Allocate and Release keep byteSize in step with the planes, and byteSize 0
 * marks a buffer without storage. CopyFrom and RotateInPlace bring new pixels into plane 0 alone.
 * The rest is the shared ComponentImages table and small helpers for geometry, folders and touch
 * input.
 */
#include "vision/ImageBuffer.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "imaging/VkOCV64.h"

#include <immintrin.h>

#include <QInputDevice>
#include <QPointingDevice>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

std::array<std::unique_ptr<ImageBuffer>, 8> ComponentImages;

namespace {

// Side of a tile in pixels: 32 rows of 96 bytes, so a full tile reads about 3 KB and writes as
// much.
constexpr int64_t kTurnTile = 32;

// Byte offset in an image without row padding: row 2, column 5 of a 100-pixel-wide image is (200 +
// 5) * 3 = 615. The 64-bit parameters keep the product from overflowing int.
inline std::size_t PixelOffset(int64_t row, int64_t col, int64_t rowPixels) {
    return static_cast<std::size_t>((row * rowPixels + col) * 3);
}

inline void CopyPixel(const uint8_t* src, uint8_t* dst) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

// A block of a w x h image: rows r0..r1-1, columns c0..c1-1, held at src with rows stride bytes
// apart (pixel (r0, c0) first).
struct Block {
    // w and h measure the whole source image, not the block, because they decide where the block
    // lands in the turned image. Rows and columns count from the image's corner, so At subtracts
    // r0 and c0 before stepping from src.
    int w, h, r0, r1, c0, c1;
    const uint8_t* src;
    int64_t stride;
    const uint8_t* At(int64_t r, int64_t c) const { return src + (r - r0) * stride + (c - c0) * 3; }
};

// Turns a block a quarter turn (toRight: clockwise) into its place in the turned image dst. Tiles
// keep the rows read and the rows written in cache; inside a tile each destination row is written
// front to back with 4-byte moves, whose fourth byte is still in the source row and is overwritten
// by the next pixel written.
void TurnTiled(const Block& b, uint8_t* dst, bool toRight) {
    const int w = b.w, h = b.h;
    for (int64_t t0 = b.r0; t0 < b.r1; t0 += kTurnTile)
        for (int64_t c0 = b.c0; c0 < b.c1; c0 += kTurnTile) {
            // Tiles at the lower and right edge of the block are cut short here, so n below can be
            // less than kTurnTile.
            const int64_t t1 = std::min<int64_t>(t0 + kTurnTile, b.r1),
                          c1 = std::min<int64_t>(c0 + kTurnTile, b.c1);
            const int64_t n = t1 - t0;
            // For h = 100 and source rows 0 to 31, the clockwise case starts at destination column
            // 68 with row 31 and ends at column 99 with row 0.
            for (int64_t c = c0; c < c1; ++c) {
                // Clockwise: row c, column h-1-r, so the source runs up from row t1-1.
                // Anticlockwise: row w-1-c, column r, source down from row t0.
                uint8_t* out =
                    toRight ? dst + PixelOffset(c, h - t1, h) : dst + PixelOffset(w - 1 - c, t0, h);
                const uint8_t* in = toRight ? b.At(t1 - 1, c) : b.At(t0, c);
                const int64_t step = toRight ? -b.stride : b.stride;
                int64_t i = 0;
                // A 4-byte read needs another pixel to its right inside the block. The block's
                // last column may end the source buffer, so it goes entirely through the 3-byte
                // loop below.
                if (c + 1 < b.c1) {
                    for (; i + 1 < n; ++i, out += 3, in += step) {
                        uint32_t v;
                        std::memcpy(&v, in, 4);
                        std::memcpy(out, &v, 4);
                    }
                }
                // The last pixel of each run is copied as exactly 3 bytes. A fourth byte would
                // spill into the neighbouring pixel, which in the clockwise case belongs to the
                // tile written before this one, or past the end of dst.
                for (; i < n; ++i, out += 3, in += step)
                    CopyPixel(in, out);
            }
        }
}

bool HaveAvx2() {
    // The processor is asked once; the local static keeps the answer for later calls.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Eight pixels (24 bytes) as the low three bytes of eight 32-bit lanes; reads exactly 24 bytes.
__attribute__((target("avx2"))) inline __m256i LoadPixels8(const uint8_t* p) {
    // The two 16-byte loads overlap: bytes 0 to 15 go to the lower half and bytes 8 to 23 to the
    // upper. A single 32-byte load would read past the eighth pixel.
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    // The byte shuffle works within each 128-bit half. Pixel 4 starts at byte 12, which is byte 4
    // of the upper half, so the second row of indices starts at 4; -1 writes a zero.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(v, spread);
}

// The eight pixels of LoadPixels8's layout packed back into 24 bytes; writes exactly 24 bytes.
__attribute__((target("avx2"))) inline void StorePixels8(uint8_t* p, __m256i v) {
    // Drops each lane's fourth byte, leaving 12 packed bytes at the bottom of each 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Closes the gap between the halves by moving 32-bit lanes 4, 5 and 6 down behind 0, 1 and 2,
    // which makes 24 contiguous bytes.
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    // Stored as 16 + 8 bytes, so the pixels after these eight, which may already be finished, stay
    // untouched.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
}

// TurnTiled with 8 x 8 pixel blocks transposed in registers; the right and bottom rest that does
// not fill a block goes pixel by pixel.
__attribute__((target("avx2"))) void TurnTiledAvx2(const Block& b, uint8_t* dst, bool toRight) {
    const int w = b.w, h = b.h;
    // Ends of the part that divides into whole blocks: a block with columns 0 to 99 gives w8 = 96,
    // leaving columns 96 to 99 for the pixel loop.
    const int w8 = b.c0 + (b.c1 - b.c0) / 8 * 8, h8 = b.r0 + (b.r1 - b.r0) / 8 * 8;
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    // Strips of 8 source columns, top to bottom: each strip writes 8 whole destination rows front
    // to back, while the few source bytes it reads per row stay cached for the next strip.
    for (int64_t c0 = b.c0; c0 < w8; c0 += 8)
        for (int64_t rb = b.r0; rb < h8; rb += 8) {
            __m256i t[8];
            for (int i = 0; i < 8; ++i)
                t[i] = LoadPixels8(b.At(rb + i, c0));
            // 8 x 8 transpose of 32-bit lanes: t[j] becomes column c0 + j, rows rb..rb+7.
            __m256i u[8];
            // First stage: interleaves neighbouring rows, so each 128-bit half holds two columns
            // of two rows.
            for (int i = 0; i < 8; i += 2) {
                u[i] = _mm256_unpacklo_epi32(t[i], t[i + 1]);
                u[i + 1] = _mm256_unpackhi_epi32(t[i], t[i + 1]);
            }
            // Second stage: joins the row pairs, so each half holds one column of four rows. The
            // lower halves have columns 0 to 3, the upper ones columns 4 to 7.
            for (int i = 0; i < 8; i += 4)
                for (int k = 0; k < 2; ++k) {
                    t[i + k] = _mm256_unpacklo_epi64(u[i + k], u[i + k + 2]);
                    t[i + k + 2] = _mm256_unpackhi_epi64(u[i + k], u[i + k + 2]);
                }
            // Last stage: 0x20 joins the two lower halves and 0x31 the two upper ones, which
            // completes columns of eight rows.
            for (int k = 0; k < 4; ++k) {
                u[k] = _mm256_permute2x128_si256(t[k], t[k + 4], 0x20);
                u[k + 4] = _mm256_permute2x128_si256(t[k], t[k + 4], 0x31);
            }
            // u[0..3] hold columns 0, 2, 1, 3 and u[4..7] columns 4, 6, 5, 7 of the block.
            static constexpr int kColumn[8] = {0, 2, 1, 3, 4, 6, 5, 7};
            for (int k = 0; k < 8; ++k) {
                const int64_t c = c0 + kColumn[k];
                // Clockwise, source rows rb to rb+7 belong in columns h-1-rb down to h-8-rb. The
                // eight pixels are therefore reversed and stored from the lowest column.
                // Anticlockwise they already run in the right order.
                if (toRight)
                    StorePixels8(dst + PixelOffset(c, h - 8 - rb, h),
                                 _mm256_permutevar8x32_epi32(u[k], reverse));
                else
                    StorePixels8(dst + PixelOffset(w - 1 - c, rb, h), u[k]);
            }
        }
    const auto turnPixel = [&](int64_t r, int64_t c) {
        CopyPixel(b.At(r, c),
                  toRight ? dst + PixelOffset(c, h - 1 - r, h) : dst + PixelOffset(w - 1 - c, r, h));
    };
    // Rows inside the 8-row blocks only lack the columns from w8 on; the rows from h8 down are
    // done in full.
    for (int64_t r = b.r0; r < b.r1; ++r)
        for (int64_t c = r < h8 ? w8 : b.c0; c < b.c1; ++c)
            turnPixel(r, c);
}

void Turn(const Block& b, uint8_t* dst, bool toRight) {
    if (HaveAvx2())
        TurnTiledAvx2(b, dst, toRight);
    else
        TurnTiled(b, dst, toRight);
}

} // namespace

void QuarterTurnPortable(int w, int h, const uint8_t* src, uint8_t* dst, bool toRight) {
    TurnTiled(Block{w, h, 0, h, 0, w, src, static_cast<int64_t>(w) * 3}, dst, toRight);
}

// The whole image is passed as a single tile with unpadded rows.
void QuarterTurn90(int w, int h, const uint8_t* src, uint8_t* dst) {
    QuarterTurnTile(90, w, h, 0, h, 0, w, src, static_cast<int64_t>(w) * 3, dst);
}

void QuarterTurn180(int w, int h, const uint8_t* src, uint8_t* dst) {
    QuarterTurnTile(180, w, h, 0, h, 0, w, src, static_cast<int64_t>(w) * 3, dst);
}

void QuarterTurn270(int w, int h, const uint8_t* src, uint8_t* dst) {
    QuarterTurnTile(270, w, h, 0, h, 0, w, src, static_cast<int64_t>(w) * 3, dst);
}

void QuarterTurnTile(int rotation, int w, int h, int r0, int r1, int c0, int c1, const uint8_t* tile,
                     int64_t tileStride, uint8_t* dst) {
    // An empty tile or one reaching outside the image leaves dst untouched. For valid tiles dst
    // must not overlap the tile, since pixels are written before all of the source has been read.
    if (r0 < 0 || c0 < 0 || r1 > h || c1 > w || r0 >= r1 || c0 >= c1)
        return;
    const Block b{w, h, r0, r1, c0, c1, tile, tileStride};
    const int64_t stride = static_cast<int64_t>(w) * 3;
    switch (rotation) {
    case 90:
        // W rows of H pixels; result(row c, column H - 1 - r) = input(row r, column c).
        Turn(b, dst, true);
        break;
    case 180:
        // The pixel sequence reversed: row r becomes row H - 1 - r, read backwards.
        for (int64_t r = r0; r < r1; ++r) {
            // In a 4 x 3 image, pixel (0, 1) goes to row 2, column 2.
            uint8_t* out = dst + (h - 1 - r) * stride;
            for (int64_t c = c0; c < c1; ++c)
                CopyPixel(b.At(r, c), out + (w - 1 - c) * 3);
        }
        break;
    case 270:
        // W rows of H pixels; result(row W - 1 - c, column r) = input(row r, column c).
        Turn(b, dst, false);
        break;
    default:
        // Without a turn the tile keeps its position; only its row spacing changes from tileStride
        // to the packed stride of the full image.
        for (int64_t r = r0; r < r1; ++r)
            std::memcpy(dst + r * stride + c0 * 3, b.At(r, c0), static_cast<std::size_t>(c1 - c0) * 3);
        break;
    }
}

// Puts every field back to its default before allocating, so symmetry flags and angles of an
// earlier use don't survive. The outcome of Allocate shows only in byteSize, which is 0 after a
// failure.
void ImageBuffer::Init(int w, int h, int bpp) {
    Release();
    *this = ImageBuffer{};
    width = w;
    height = h;
    bitsPerPixel = bpp;
    expectedLong = w;
    expectedShort = h;
    score = score2 = kNoImageScore;
    Allocate();
}

// Leaves either four zeroed planes of equal size or none at all. Width, height and bitsPerPixel
// have to be set beforehand, and they keep their values on failure.
bool ImageBuffer::Allocate() {
    // The size allows for a width rounded up to 4 pixels: 5 x 5 at 24 bits takes 8 * 5 * 3 = 120
    // bytes. The quarter turns still pack rows at the real width.
    const int64_t paddedWidth = (static_cast<int64_t>(width) + 3) / 4 * 4;
    const int64_t size = paddedWidth * height * bitsPerPixel / 8;
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || size > UINT32_MAX) {
        Release();
        return false;
    }
    // Old storage is given back before new storage is requested, so the two sizes are not held
    // together. Planes of the right size are kept and just cleared.
    if (!HasAllPlanes() || size != byteSize)
        Release();
    try {
        for (auto& plane : planes)
            plane.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        // Some planes may already have been filled when memory ran out; they are dropped too.
        Release();
        return false;
    }
    byteSize = static_cast<uint32_t>(size);
    return true;
}

// Leaves the dimensions and valid as they are, so a caller that releases without refilling has to
// reset those itself.
void ImageBuffer::Release() {
    bitmap = QImage();
    for (auto& plane : planes)
        FreeList(plane);
    byteSize = 0;
}

bool ImageBuffer::HasAllPlanes() const {
    for (const auto& plane : planes)
        if (plane.empty())
            return false;
    return true;
}

// Expects 24-bit pixels in rows padded to 4 bytes. The return value tells whether an image was
// stored; the outcome of the symmetry check is left in symmetric.
bool ImageBuffer::SetSquareImage(int w, int h, int bpp, const uint8_t* pixels, double expectedLongSide,
                                 double expectedShortSide, bool checkSymmetry) {
    // The side is the longer edge rounded up to a multiple of 8: a 50 x 30 picture gets a 56 x 56
    // square. Such a width needs no padding, so the size test below can use the plain product.
    const int n = (std::max(w, h) + 7) / 8 * 8;
    if (static_cast<int64_t>(bpp) * n * n / 8 != byteSize) {
        Release();
        width = height = n;
        bitsPerPixel = bpp;
        Allocate();
    }
    expectedLong = expectedLongSide;
    expectedShort = expectedShortSide;
    // Also catches a failed Allocate, which leaves plane 0 empty.
    if (!pixels || planes[0].empty() || byteSize == 0 || bpp != 24 || w <= 0 || h <= 0) {
        valid = 0;
        score = kNoImageScore;
        return false;
    }
    uint8_t* dst = planes[0].data();
    // The planes may be reused, so the old picture has to be cleared from the border. Black
    // borders also become transparent in MakeAlphaBitmap.
    std::memset(dst, 0, static_cast<std::size_t>(n) * n * 3);
    const int64_t srcStride = (static_cast<int64_t>(w) * 3 + 3) / 4 * 4;
    // For 50 x 30 in a 56 square this gives top 13 and left 3.
    const int top = (n - h) / 2;
    const int left = (n - w) / 2;
    for (int64_t r = 0; r < h; ++r)
        std::memcpy(dst + PixelOffset(top + r, left, n), pixels + r * srcStride,
                    static_cast<std::size_t>(w) * 3);
    if (!planes[1].empty())
        QuarterTurn90(n, n, dst, planes[1].data());
    if (!planes[2].empty())
        QuarterTurn180(n, n, dst, planes[2].data());
    if (!planes[3].empty())
        QuarterTurn270(n, n, dst, planes[3].data());
    valid = 1;
    // CheckSymmetry compares the turned planes and uses the expected sides, so it can only run
    // after all of them are set.
    if (checkSymmetry) {
        CheckSymmetry();
        score = kNoImageScore;
        return valid != 0;
    }
    symmetric = 0;
    score = kNoImageScore;
    return true;
}

// Sides that differ by less than 5 percent of the long one count as equal: 10 and 9.6 do, 10 and
// 9.4 don't. The first test also keeps a zero length out of the division.
bool ImageBuffer::IsSquareComponent() const {
    return expectedLong <= 1.0 || std::fabs(expectedShort - expectedLong) / expectedLong * 100.0 < 5.0;
}

// An oblong component fits its expected outline only in two opposite turns, so just one pair of
// planes is worth comparing.
bool ImageBuffer::PlaneCompared(int j) const {
    if (IsSquareComponent())
        return true;
    return oddRotationsOnly ? (j == 1 || j == 3) : (j == 0 || j == 2);
}

// Compares plane 0 with itself and with its turned copies. The picture counts as symmetric when
// all the scores obtained lie close together, meaning that a turn makes no visible difference.
bool ImageBuffer::CheckSymmetry() {
    symmetric = 0;
    if (!valid)
        return false;
    const bool square = IsSquareComponent();
    float kept[4];
    int keptIndex[4];
    int nKept = 0;
    for (int j = 0; j < 4; ++j) {
        if (!square && j != 0 && j != 2)
            continue;
        if (planes[j].empty())
            continue;
        const CompareWindow window{static_cast<int32_t>(expectedLong), static_cast<int32_t>(expectedShort),
                                   static_cast<uint32_t>(j)};
        double angle = 0, x = 0, y = 0, scale = 0, s = 0;
        // A failed comparison, or one that needs a further angle of 5 or more to fit, contributes
        // no score.
        if (Exp_CompareImagesRGB(width, height, planes[0].data(), width, height, planes[j].data(), &angle, &x,
                                 &y, &scale, &s, &window) &&
            std::fabs(angle) < 5.0) {
            kept[nKept] = static_cast<float>(s);
            keptIndex[nKept++] = j;
        }
    }
    bool anyDiffer = false;
    int alike = 0;
    for (int m = 0; m < nKept; ++m)
        for (int o = m + 1; o < nKept; ++o) {
            // Scores are compared times 100: 0.952 and 0.945 differ by 0.7 and count as alike,
            // while 0.952 and 0.930 differ by 2.2 and do not.
            const double d = std::fabs(static_cast<double>(kept[m]) - kept[o]) * 100.0;
            const double a = kept[m] * 100.0, b = kept[o] * 100.0;
            if (d > 1.0) {
                LogPrintf("[%i%i]IMAGE RESPONSE NOT SIMETRIC: %f, %f (%f)\r\n", keptIndex[m], keptIndex[o], a,
                          b, d);
                anyDiffer = true;
            } else {
                LogPrintf("[%i%i]IMAGE RESPONSE     SIMETRIC: %f, %f (%f)\r\n", keptIndex[m], keptIndex[o], a,
                          b, d);
                ++alike;
            }
        }
    // One differing pair is enough to deny symmetry. With fewer than two scores there is no pair,
    // and the result is also not symmetric.
    symmetric = !anyDiffer && alike > 0;
    LogPrintf("IMAGE: %s\r\n", symmetric ? "SYMETRIC" : "NOT SIMETRIC");
    return symmetric != 0;
}

// Tries the prepared planes in turn and reports the best one, with rotation as 0, 90, 180 or 270.
// If the first check fails, result and rotation keep their old contents; later failures leave them
// reset.
bool ImageBuffer::MatchAgainst(int w, int h, int bpp, const uint8_t* pixels, ImageMatchResult* result,
                               double* rotation) const {
    if (!valid || bpp != bitsPerPixel || !pixels || !result || !rotation)
        return false;
    *result = ImageMatchResult{};
    *rotation = 0;
    // The longer expected side must fit into both pictures in either direction, because the planes
    // are compared in several orientations.
    const int m = static_cast<int>(std::max(expectedLong, expectedShort));
    if (m > w || m > h || width < m || height < m)
        return false;
    double kept[4];
    int nKept = 0;
    for (int j = 0; j < 4; ++j) {
        if (!PlaneCompared(j) || planes[j].empty())
            continue;
        const CompareWindow window{static_cast<int32_t>(expectedLong), static_cast<int32_t>(expectedShort),
                                   static_cast<uint32_t>(j)};
        double angle = 0, x = 0, y = 0, scale = 0, s = 0;
        if (!Exp_CompareImagesRGB(w, h, pixels, width, height, planes[j].data(), &angle, &x, &y, &scale, &s,
                                  &window) ||
            std::fabs(angle) >= 5.0)
            continue;
        kept[nKept++] = s;
        // The score starts at 0, so a negative one is never taken, and on a tie the later plane
        // wins.
        if (s >= result->score) {
            result->angle = angle;
            result->x = x;
            result->y = y;
            result->scale = scale;
            result->score = s;
            result->compared = 1;
            *rotation = 90.0 * j;
            // For a symmetric template the other turns would score alike, so the first accepted
            // plane settles it.
            if (symmetric)
                break;
        }
    }
    // The gap covers all pairs, not just the best two: 0.91, 0.40 and 0.88 give 0.03. A small
    // value means that two orientations are hard to tell apart.
    result->scoreGap = 100.0;
    for (int a = 0; a < nKept; ++a)
        for (int b = a + 1; b < nKept; ++b)
            result->scoreGap = std::min(result->scoreGap, std::fabs(kept[a] - kept[b]));
    return result->compared != 0;
}

// Takes over the resolution and plane 0, but not the turned planes, the symmetry flags or
// displayAngle. A null source changes nothing.
bool ImageBuffer::CopyFrom(const ImageBuffer* other) {
    if (!other)
        return false;
    resolutionX = other->resolutionX;
    resolutionY = other->resolutionY;
    score = kNoImageScore;
    if (static_cast<int64_t>(other->width) * other->height * other->bitsPerPixel / 8 != byteSize) {
        Release();
        width = other->width;
        height = other->height;
        bitsPerPixel = other->bitsPerPixel;
        expectedLong = width;
        expectedShort = height;
        Allocate();
    }
    // Stays 0 until the pixels are in, so a failed copy can't pass for a usable image.
    valid = 0;
    if (byteSize == 0 || planes[0].size() < byteSize || other->planes[0].size() < byteSize)
        return false;
    std::memcpy(planes[0].data(), other->planes[0].data(), byteSize);
    valid = 1;
    return true;
}

// Turns plane 0 within its own memory and leaves planes 1 to 3 as they were. The size test ensures
// three bytes for each pixel before the library gets the pointer.
bool ImageBuffer::RotateInPlace(double angleDeg, double scale, double cx, double cy) {
    if (planes[0].empty() || byteSize < static_cast<uint64_t>(width) * height * 3)
        return false;
    valid = Exp_RotateImageRGB(width, height, planes[0].data(), angleDeg, scale, cx, cy) != 0;
    return valid != 0;
}

// Must be called again after plane 0 changes, since the bitmap is a separate copy. It is cleared
// first, so a failure leaves a null image, which DrawComponentImage skips.
bool ImageBuffer::MakeAlphaBitmap() {
    bitmap = QImage();
    if (width != height || planes[0].empty())
        return false;
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    const uint8_t* src = planes[0].data();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = src + PixelOffset(y, x, width);
            // Only pure black turns transparent; a pixel of (1, 0, 0) stays opaque. The bytes are
            // stored blue, green, red, hence the swapped order in qRgba.
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            line[x] = qRgba(p[2], p[1], p[0], black ? 0 : 255);
        }
    }
    bitmap = image;
    return true;
}

QImage CreateDibFromPixels(int w, int h, const uint8_t* pixels) {
    if (w <= 0 || h <= 0 || !pixels)
        return QImage();
    QImage image(w, h, QImage::Format_BGR888);
    if (image.isNull())
        return image;
    // Source rows of 5 pixels take 16 bytes, not 15. Copying row by row leaves the spacing of the
    // QImage rows to Qt.
    const int64_t stride = (static_cast<int64_t>(w) * 3 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), pixels + y * stride, static_cast<std::size_t>(w) * 3);
    image.setDotsPerMeterX(96);
    image.setDotsPerMeterY(96);
    return image;
}

bool CreateComponentImages(int width, int height) {
    bool ok = true;
    for (int i = 0; i < 8; ++i) {
        if (i == 3) {
            ComponentImages[i].reset();
            continue;
        }
        auto image = std::make_unique<ImageBuffer>();
        image->Init(width, height, 24);
        // A slot whose allocation failed still gets its object, just without planes; the false
        // return reports it and the loop goes on.
        ok = ok && image->byteSize != 0;
        ComponentImages[i] = std::move(image);
    }
    return ok;
}

void DestroyComponentImages() {
    for (auto& image : ComponentImages)
        image.reset();
}

bool ComputePolarOffset(const PolarPoint& centre, const PolarPoint& point, PolarOffset* out) {
    *out = PolarOffset{};
    const double dx = point.x - centre.x;
    const double dy = point.y - centre.y;
    // Points closer than 0.0001 on both axes have no meaningful direction, so they get a fixed one
    // instead of one decided by rounding noise.
    double angle = (std::fabs(dx) <= 0.0001 && std::fabs(dy) <= 0.0001)
                       ? -std::numbers::pi / 2
                       : std::atan2(dy, dx) - std::numbers::pi / 2;
    // From (0, 0) to (2, 0), atan2 gives 0, the quarter turn makes it -90 degrees, and this step
    // 270. The radius is then 1 and the offset (1, 0).
    if (angle < 0)
        angle += 2 * std::numbers::pi;
    out->angle = angle;
    out->radius = std::sqrt(dx * dx + dy * dy) * 0.5;
    out->offsetX = dx * 0.5;
    out->offsetY = dy * 0.5;
    out->valid = 1;
    LogPrintf("alfa=%.3fdeg, R=%.4f, O(%.4f, %.4f)\r\n", angle * 180.0 / std::numbers::pi, out->radius,
              -out->offsetX, -out->offsetY);
    return true;
}

// Steps 0, 1, 2, 3 and back to 0; any value above 3 also goes to 0.
int CycleModeIndex(uint8_t value) {
    return value <= 2 ? value + 1 : 0;
}

bool HasFolderPart(const std::string& path) {
    return !ExtractFolderFromPath(path).empty();
}

// The root's own name isn't tested. When nothing is found, out keeps its old value.
bool FindFolderRecursive(const std::string& root, const std::string& wanted, std::string* out, int* visits) {
    namespace fs = std::filesystem;
    if (visits)
        ++*visits;
    std::error_code ec;
    std::vector<fs::path> folders;
    // The error-code forms don't throw: a folder that can't be read ends its own listing and the
    // search continues elsewhere.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Links are skipped, so a link to a parent folder can't make the recursion endless.
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            folders.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the first match the same on each run.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        const std::string name = folder.filename().string();
        if (name.size() == wanted.size() && FindTextNoCase(name, wanted) == 0) {
            *out = root + "/" + name;
            return true;
        }
        // A folder's whole subtree comes before its next sibling, so a/x is found ahead of x.
        if (FindFolderRecursive(folder.string(), wanted, out, visits))
            return true;
    }
    return false;
}

int LogTouchSupport() {
    int touches = 0;
    // Takes the largest count of any touch screen rather than their sum, and 0 when there is none.
    for (const QInputDevice* device : QInputDevice::devices())
        if (device->type() == QInputDevice::DeviceType::TouchScreen)
            if (const auto* pointing = qobject_cast<const QPointingDevice*>(device))
                touches = std::max(touches, pointing->maximumPoints());
    LogPrintf("SM_MAXIMUMTOUCHES=%i GestureReady=%i\r\n", touches, 0);
    return touches;
}
