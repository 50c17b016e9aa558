#include "imaging/ScreenWarp.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace imaging {

namespace {

// OpenCV's warp: source coordinates in 1/1024 pixel, rounded to 1/32 pixel for the weights.
constexpr int kAbBits = 10;
constexpr int kAbScale = 1 << kAbBits;
constexpr int kInterBits = 5;
constexpr int kTab = 1 << kInterBits;
constexpr int kRoundDelta = kAbScale / kTab / 2;
constexpr int kGroup = 16;

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}

constexpr int kWide = 32;

std::atomic<bool> wideAllowed{true};

// RoundToInt(double): to nearest, ties to even, with the same instruction.
int RoundToInt(double v) {
    return _mm_cvtsd_si32(_mm_set_sd(v));
}

// GCC only: clang takes the targets from the functions' attributes alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// Two vectors of 8 ints in 0..255 as 16 bytes in order.
__attribute__((target("avx2"))) inline __m128i ToBytes(__m256i a, __m256i b) {
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
}

__attribute__((target("avx2"))) inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Source coordinates in 1/32 pixel of 8 pixels: the row start plus the column steps.
__attribute__((target("avx2"))) inline __m256i Coords(__m256i rowStart, const int* delta) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(rowStart, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(delta))),
        kAbBits - kInterBits);
}

// One group of 16 pixels of an output row from column x, when their sources are 16 consecutive
// pixels of one source row pair whose columns lie inside the image; returns how many leading pixels
// continue the first one's run with both source columns inside (16 when the group was written). rows[-1] and
// rows[h] are rows of zeros, the constant border above and below the image; a pair further out gives zeros.
// dst holds the output from column xs on.
__attribute__((target("avx2"), always_inline)) inline int Group(const uint8_t* const* rows, uint8_t* dst,
                                                                int xs, int w, int h, int X0, int Y0,
                                                                const int* adelta, const int* bdelta, int x) {
    const __m256i x0v = _mm256_set1_epi32(X0), y0v = _mm256_set1_epi32(Y0);
    const __m256i Xa = Coords(x0v, adelta + x), Xb = Coords(x0v, adelta + x + 8);
    const __m256i Ya = Coords(y0v, bdelta + x), Yb = Coords(y0v, bdelta + x + 8);
    const int sx0 = (X0 + adelta[x]) >> kAbBits;
    const int sy0 = (Y0 + bdelta[x]) >> kAbBits;
    // Within a row the source column steps by 0 or 1, or by 1 or 2 (the scale is near 1), and the
    // source row never turns back, so the first and last pixel tell whether all 16 are one run.
    const bool oneRun = ((X0 + adelta[x + kGroup - 1]) >> kAbBits) == sx0 + kGroup - 1 &&
                        ((Y0 + bdelta[x + kGroup - 1]) >> kAbBits) == sy0;
    if (oneRun && (sy0 < -1 || sy0 > h - 1)) {
        std::memset(dst + static_cast<std::size_t>(x - xs) * 3, 0, kGroup * 3);
        return kGroup;
    }
    // The 16 + 1 source columns must lie inside the image.
    if (!oneRun || sx0 < 0 || sx0 + kGroup > w - 1) {
        const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i wantA = _mm256_add_epi32(_mm256_set1_epi32(sx0), iota);
        const __m256i wantB = _mm256_add_epi32(wantA, _mm256_set1_epi32(8));
        const __m256i sy0v = _mm256_set1_epi32(sy0);
        const __m256i okA = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_srai_epi32(Xa, kInterBits), wantA),
                                             _mm256_cmpeq_epi32(_mm256_srai_epi32(Ya, kInterBits), sy0v));
        const __m256i okB = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_srai_epi32(Xb, kInterBits), wantB),
                                             _mm256_cmpeq_epi32(_mm256_srai_epi32(Yb, kInterBits), sy0v));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(okA))) |
                              (static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(okB))) << 8);
        // Pixels whose source has its right neighbour in the image still count: the group that
        // ends with them can be written at the right edge.
        return std::min({std::countr_one(mask), kGroup - 1, std::max(w - 1 - sx0, 0)});
    }

    const __m256i m31 = _mm256_set1_epi32(kTab - 1);
    const __m128i fx = ToBytes(_mm256_and_si256(Xa, m31), _mm256_and_si256(Xb, m31));
    const __m128i fy = ToBytes(_mm256_and_si256(Ya, m31), _mm256_and_si256(Yb, m31));
    // Pixel weights spread over the three bytes of each pixel.
    const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                               _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                               _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
    const uint8_t* r0 = rows[sy0] + static_cast<std::size_t>(sx0) * 3;
    const uint8_t* r1 = rows[sy0 + 1] + static_cast<std::size_t>(sx0) * 3;
    uint8_t* out = dst + static_cast<std::size_t>(x - xs) * 3;
    const __m256i round = _mm256_set1_epi16(1 << (kInterBits - 1));
    for (int k = 0; k < 3; ++k) {
        const __m256i wx = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(fx, spread[k]));
        const __m256i wy512 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(fy, spread[k])), 9);
        const int o = 16 * k;
        const __m256i a = Load16(r0 + o), b = Load16(r0 + o + 3), c = Load16(r1 + o), d = Load16(r1 + o + 3);
        // Horizontal then vertical, exact in integers: with h = 32*left + fx*(right - left) per row,
        // v = 32*h0 + fy*(h1 - h0) is OpenCV's weighted sum / 32 and the result is (v + 512) >> 10.
        // That equals (h0 + floor(fy*(h1 - h0)/32) + 16) >> 5, all in 16 bits: the floor is the
        // high half of 4*(h1 - h0) times 512*fy (|4*(h1 - h0)| <= 32640, 512*fy <= 15872).
        const __m256i h0 = _mm256_add_epi16(_mm256_slli_epi16(a, kInterBits),
                                            _mm256_mullo_epi16(wx, _mm256_sub_epi16(b, a)));
        const __m256i h1 = _mm256_add_epi16(_mm256_slli_epi16(c, kInterBits),
                                            _mm256_mullo_epi16(wx, _mm256_sub_epi16(d, c)));
        const __m256i dh4 = _mm256_slli_epi16(_mm256_sub_epi16(h1, h0), 2);
        const __m256i r = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(h0, _mm256_mulhi_epi16(dh4, wy512)), round), kInterBits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                         _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
    }
    return kGroup;
}

// One step along a row: a group of `width` pixels at x, or, where the run of pixel x breaks inside
// it, the group that ends at the break (its first pixels are simply written again), or at the row
// end the group that ends with the row. group(gx) writes the group at gx and returns `width`, or
// how many leading pixels continue the first one's run. Returns the pixels done from x, 0 for none.
template <int width, typename GroupAt>
__attribute__((always_inline)) inline int GroupStep(const GroupAt& group, int x, int x0, int x1,
                                                    bool& tailTried) {
    if (x + width <= x1) {
        const int run = group(x);
        if (run == width)
            return width;
        if (run > 0 && x + run - width >= x0 && group(x + run - width) == width)
            return run;
    } else if (!tailTried && x1 - width >= x0) {
        tailTried = true;
        if (group(x1 - width) == width)
            return x1 - x;
    }
    return 0;
}

// Columns x0..x1-1 of one output row (row holds them from x0 on) from the groups, in one function
// so the group's constants stay in registers; pixels no group covers go to scalarPixel(x).
template <typename ScalarPixel>
__attribute__((target("avx2"))) void VectorRow(const uint8_t* const* rows, uint8_t* row, int x0, int x1,
                                               int w, int h, int X0, int Y0, const int* adelta,
                                               const int* bdelta, const ScalarPixel& scalarPixel) {
    // The lambdas carry the target themselves: clang gives them none from the enclosing function.
    const auto group = [&](int gx) __attribute__((target("avx2"))) {
        return Group(rows, row, x0, w, h, X0, Y0, adelta, bdelta, gx);
    };
    bool tailTried = false;
    for (int x = x0; x < x1;) {
        if (const int done = GroupStep<kGroup>(group, x, x0, x1, tailTried)) {
            x += done;
            continue;
        }
        scalarPixel(x);
        ++x;
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx512f,avx512bw")
// GCC 12's 512-bit conversion intrinsics start from an undefined vector and warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Source coordinates in 1/32 pixel of 16 pixels.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Coords16(__m512i rowStart, const int* delta) {
    return _mm512_srai_epi32(_mm512_add_epi32(rowStart, _mm512_loadu_si512(delta)), kAbBits - kInterBits);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Load32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The 1/32 fractions of two vectors of 16 coordinates as 32 words in order.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Fractions(__m512i a, __m512i b) {
    const __m512i m31 = _mm512_set1_epi32(kTab - 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_and_si512(a, m31))),
                              _mm512_cvtepi32_epi16(_mm512_and_si512(b, m31)), 1);
}

// Word k*32 + j: the pixel whose weight byte j of the 96-byte group's part k takes.
struct WideSpread {
    alignas(64) uint16_t index[3][kWide];
    constexpr WideSpread() : index{} {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < kWide; ++j)
                index[k][j] = static_cast<uint16_t>((kWide * k + j) / 3);
    }
};
constexpr WideSpread kWideSpread;

// Group with 32 pixels in 512-bit vectors: the same arithmetic, twice the pixels per step.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline int
Group32(const uint8_t* const* rows, uint8_t* dst, int xs, int w, int h, int X0, int Y0, const int* adelta,
        const int* bdelta, int x) {
    const __m512i x0v = _mm512_set1_epi32(X0), y0v = _mm512_set1_epi32(Y0);
    const __m512i Xa = Coords16(x0v, adelta + x), Xb = Coords16(x0v, adelta + x + 16);
    const __m512i Ya = Coords16(y0v, bdelta + x), Yb = Coords16(y0v, bdelta + x + 16);
    const int sx0 = (X0 + adelta[x]) >> kAbBits;
    const int sy0 = (Y0 + bdelta[x]) >> kAbBits;
    const bool oneRun = ((X0 + adelta[x + kWide - 1]) >> kAbBits) == sx0 + kWide - 1 &&
                        ((Y0 + bdelta[x + kWide - 1]) >> kAbBits) == sy0;
    if (oneRun && (sy0 < -1 || sy0 > h - 1)) {
        std::memset(dst + static_cast<std::size_t>(x - xs) * 3, 0, kWide * 3);
        return kWide;
    }
    if (!oneRun || sx0 < 0 || sx0 + kWide > w - 1) {
        const __m512i wantA = _mm512_add_epi32(
            _mm512_set1_epi32(sx0), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m512i wantB = _mm512_add_epi32(wantA, _mm512_set1_epi32(16));
        const __m512i sy0v = _mm512_set1_epi32(sy0);
        const unsigned okA = _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(Xa, kInterBits), wantA) &
                             _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(Ya, kInterBits), sy0v);
        const unsigned okB = _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(Xb, kInterBits), wantB) &
                             _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(Yb, kInterBits), sy0v);
        return std::min({std::countr_one(okA | (okB << 16)), kWide - 1, std::max(w - 1 - sx0, 0)});
    }
    const __m512i fx = Fractions(Xa, Xb), fy = Fractions(Ya, Yb);
    const uint8_t* r0 = rows[sy0] + static_cast<std::size_t>(sx0) * 3;
    const uint8_t* r1 = rows[sy0 + 1] + static_cast<std::size_t>(sx0) * 3;
    uint8_t* out = dst + static_cast<std::size_t>(x - xs) * 3;
    const __m512i round = _mm512_set1_epi16(1 << (kInterBits - 1));
    for (int k = 0; k < 3; ++k) {
        const __m512i idx = _mm512_load_si512(kWideSpread.index[k]);
        const __m512i wx = _mm512_permutexvar_epi16(idx, fx);
        const __m512i wy512 = _mm512_slli_epi16(_mm512_permutexvar_epi16(idx, fy), 9);
        const int o = kWide * k;
        const __m512i a = Load32(r0 + o), b = Load32(r0 + o + 3), c = Load32(r1 + o), d = Load32(r1 + o + 3);
        const __m512i h0 = _mm512_add_epi16(_mm512_slli_epi16(a, kInterBits),
                                            _mm512_mullo_epi16(wx, _mm512_sub_epi16(b, a)));
        const __m512i h1 = _mm512_add_epi16(_mm512_slli_epi16(c, kInterBits),
                                            _mm512_mullo_epi16(wx, _mm512_sub_epi16(d, c)));
        const __m512i dh4 = _mm512_slli_epi16(_mm512_sub_epi16(h1, h0), 2);
        const __m512i r = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_add_epi16(h0, _mm512_mulhi_epi16(dh4, wy512)), round), kInterBits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm512_cvtusepi16_epi8(r));
    }
    return kWide;
}

// VectorRow with the 32-pixel groups first, the 16-pixel ones where a run is shorter.
template <typename ScalarPixel>
__attribute__((target("avx512f,avx512bw"))) void
VectorRow512(const uint8_t* const* rows, uint8_t* row, int x0, int x1, int w, int h, int X0, int Y0,
             const int* adelta, const int* bdelta, const ScalarPixel& scalarPixel) {
    const auto wide = [&](int gx) __attribute__((target("avx512f,avx512bw"))) {
        return Group32(rows, row, x0, w, h, X0, Y0, adelta, bdelta, gx);
    };
    const auto group = [&](int gx) __attribute__((target("avx512f,avx512bw"))) {
        return Group(rows, row, x0, w, h, X0, Y0, adelta, bdelta, gx);
    };
    bool wideTailTried = false, tailTried = false;
    for (int x = x0; x < x1;) {
        int done = GroupStep<kWide>(wide, x, x0, x1, wideTailTried);
        if (!done)
            done = GroupStep<kGroup>(group, x, x0, x1, tailTried);
        if (done) {
            x += done;
            continue;
        }
        scalarPixel(x);
        ++x;
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

} // namespace

void RotationMatrix2D(float cx, float cy, double angleDeg, double scale, double out[6]) {
    const double angle = angleDeg * (3.14159265358979323846 / 180);
    const double alpha = std::cos(angle) * scale;
    const double beta = std::sin(angle) * scale;
    const double x = cx, y = cy;
    out[0] = alpha;
    out[1] = beta;
    out[2] = (1 - alpha) * x - beta * y;
    out[3] = -beta;
    out[4] = alpha;
    out[5] = beta * x + (1 - alpha) * y;
}

void ScreenWarp::AllowWideVectors(bool allow) {
    wideAllowed = allow;
}

bool ScreenWarp::Prepare(int w, int h, const double forward[6]) {
    w_ = h_ = 0;
    if (w <= 0 || h <= 0 || w >= SHRT_MAX || h >= SHRT_MAX)
        return false;
    double M[6];
    std::copy(forward, forward + 6, M);
    // The inverse map, computed as cv::warpAffine does.
    double D = M[0] * M[4] - M[1] * M[3];
    D = D != 0 ? 1. / D : 0;
    const double A11 = M[4] * D, A22 = M[0] * D;
    M[0] = A11;
    M[1] *= -D;
    M[3] *= -D;
    M[4] = A22;
    const double b1 = -M[0] * M[2] - M[1] * M[5];
    const double b2 = -M[3] * M[2] - M[4] * M[5];
    M[2] = b1;
    M[5] = b2;
    // Runs of consecutive source pixels are long only for a near-unit scale and a small angle.
    if (std::fabs(M[0] - 1.0) > 0.002 || std::fabs(M[3]) > 0.05)
        return false;
    adelta_.assign(static_cast<std::size_t>(w), 0);
    bdelta_.assign(static_cast<std::size_t>(w), 0);
    rowX_.assign(static_cast<std::size_t>(h), 0);
    rowY_.assign(static_cast<std::size_t>(h), 0);
    for (int x = 0; x < w; ++x) {
        adelta_[static_cast<std::size_t>(x)] = RoundToInt(M[0] * x * kAbScale);
        bdelta_[static_cast<std::size_t>(x)] = RoundToInt(M[3] * x * kAbScale);
    }
    for (int y = 0; y < h; ++y) {
        rowX_[static_cast<std::size_t>(y)] = RoundToInt((M[1] * y + M[2]) * kAbScale) + kRoundDelta;
        rowY_[static_cast<std::size_t>(y)] = RoundToInt((M[4] * y + M[5]) * kAbScale) + kRoundDelta;
    }
    // Rows are warped in place from the top: output row y reads source rows down to the lowest
    // first-row of any of its pixels, so the ring keeps the original rows back to there.
    int back = 0;
    for (int y = 0; y < h; ++y)
        for (const int x : {0, w - 1}) {
            const int Y = (rowY_[static_cast<std::size_t>(y)] + bdelta_[static_cast<std::size_t>(x)]) >>
                          (kAbBits - kInterBits);
            back = std::max(back, y - (Y >> kInterBits));
        }
    ringRows_ = std::min(h, back + 2);
    w_ = w;
    h_ = h;
    vector_ = HaveAvx2() && w >= kGroup + 1;
    wide_ = vector_ && HaveAvx512() && w >= kWide + 1 && wideAllowed.load();
    return true;
}

// Pixels x0..x1-1 of output row y into out, one at a time; samples outside the image count as 0.
void ScreenWarp::RunScalar(uint8_t* out, int y, int x0, int x1) const {
    const int X0 = rowX_[static_cast<std::size_t>(y)], Y0 = rowY_[static_cast<std::size_t>(y)];
    uint8_t* D = out;
    for (int x = x0; x < x1; ++x, D += 3) {
        const int X = (X0 + adelta_[static_cast<std::size_t>(x)]) >> (kAbBits - kInterBits);
        const int Y = (Y0 + bdelta_[static_cast<std::size_t>(x)]) >> (kAbBits - kInterBits);
        const int sx = std::clamp(X >> kInterBits, SHRT_MIN, SHRT_MAX);
        const int sy = std::clamp(Y >> kInterBits, SHRT_MIN, SHRT_MAX);
        const int fx = X & (kTab - 1), fy = Y & (kTab - 1);
        const bool inX0 = sx >= 0 && sx < w_, inX1 = sx + 1 >= 0 && sx + 1 < w_;
        const bool inY0 = sy >= 0 && sy < h_, inY1 = sy + 1 >= 0 && sy + 1 < h_;
        if (!(inX0 || inX1) || !(inY0 || inY1)) { // all four samples outside: the border colour
            D[0] = D[1] = D[2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const auto at = [&](bool in, int xx, int yy) {
                return in ? static_cast<int>(rows_[static_cast<std::size_t>(
                                yy + 1)][static_cast<std::size_t>(xx) * 3 + static_cast<std::size_t>(c)])
                          : 0;
            };
            const int h0 = (kTab - fx) * at(inX0 && inY0, sx, sy) + fx * at(inX1 && inY0, sx + 1, sy);
            const int h1 = (kTab - fx) * at(inX0 && inY1, sx, sy + 1) + fx * at(inX1 && inY1, sx + 1, sy + 1);
            D[c] = static_cast<uint8_t>(((kTab - fy) * h0 + fy * h1 + (1 << (2 * kInterBits - 1))) >>
                                        (2 * kInterBits));
        }
    }
}

// Source row y is rows_[y + 1]; the first and last entries are the zero rows around the image.
void ScreenWarp::BindRows(const uint8_t* src) {
    const std::size_t stride = static_cast<std::size_t>(w_) * 3;
    zeros_.resize(stride);
    rows_.resize(static_cast<std::size_t>(h_) + 2);
    rows_.front() = rows_.back() = zeros_.data();
    for (int y = 0; y < h_; ++y)
        rows_[static_cast<std::size_t>(y) + 1] = src + static_cast<std::size_t>(y) * stride;
}

void ScreenWarp::RunRow(uint8_t* out, int y, int x0, int x1) {
    if (!vector_ || x1 - x0 < kGroup) {
        RunScalar(out, y, x0, x1);
        return;
    }
    if (wide_ && x1 - x0 >= kWide) {
        VectorRow512(rows_.data() + 1, out, x0, x1, w_, h_, rowX_[static_cast<std::size_t>(y)],
                     rowY_[static_cast<std::size_t>(y)], adelta_.data(), bdelta_.data(),
                     [&](int x) { RunScalar(out + static_cast<std::size_t>(x - x0) * 3, y, x, x + 1); });
        return;
    }
    VectorRow(rows_.data() + 1, out, x0, x1, w_, h_, rowX_[static_cast<std::size_t>(y)],
              rowY_[static_cast<std::size_t>(y)], adelta_.data(), bdelta_.data(),
              [&](int x) { RunScalar(out + static_cast<std::size_t>(x - x0) * 3, y, x, x + 1); });
}

void ScreenWarp::Run(uint8_t* img) {
    const std::size_t stride = static_cast<std::size_t>(w_) * 3;
    BindRows(img);
    ring_.resize(static_cast<std::size_t>(ringRows_) * stride);
    for (int y = 0; y < h_; ++y) {
        // Row y is about to be overwritten: later rows still read its original.
        uint8_t* saved = ring_.data() + static_cast<std::size_t>(y % ringRows_) * stride;
        std::memcpy(saved, img + static_cast<std::size_t>(y) * stride, stride);
        rows_[static_cast<std::size_t>(y) + 1] = saved;
        RunRow(img + static_cast<std::size_t>(y) * stride, y, 0, w_);
    }
}

void ScreenWarp::RunRows(const uint8_t* src, int y0, int y1, uint8_t* out) {
    const std::size_t stride = static_cast<std::size_t>(w_) * 3;
    BindRows(src);
    for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y)
        RunRow(out + static_cast<std::size_t>(y - y0) * stride, y, 0, w_);
}

} // namespace imaging
