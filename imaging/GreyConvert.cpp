#include "imaging/GreyConvert.h"
#include "imaging/ImageLib.h"

#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <cstdint>

namespace imaging {

namespace {

// OpenCV's fixed-point weights of RGB2GRAY for 8-bit images (15 bits, summing to 32768).
constexpr int kW0 = 9798, kW1 = 19235, kW2 = 3735, kShift = 15;

inline uint8_t GreyPixel(const uint8_t* p) {
    return static_cast<uint8_t>((p[0] * kW0 + p[1] * kW1 + p[2] * kW2 + (1 << (kShift - 1))) >> kShift);
}

// Grey of 8 pixels (24 bytes, read exactly) as eight 32-bit lanes: the two first channels go as
// 16-bit pairs into one multiply-add, the third with the rounding term into the other.
__attribute__((target("avx2"))) inline __m256i Grey8(const uint8_t* p, __m256i w01, __m256i w2r) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    // Lane 0 holds pixels 0..3 from byte 0, lane 1 pixels 4..7 from byte 4.
    const __m256i first = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, //
                                           4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
    const __m256i third = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, //
                                           6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
    const __m256i one = _mm256_set1_epi32(1 << 16);
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, first), w01),
                         _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v, third), one), w2r));
    return _mm256_srli_epi32(sum, kShift);
}

__attribute__((target("avx2"))) void GreyRowsAvx2(const uint8_t* src, uint8_t* dst, std::size_t n) {
    const __m256i w01 = _mm256_set1_epi32((kW1 << 16) | kW0);
    const __m256i w2r = _mm256_set1_epi32(((1 << (kShift - 1)) << 16) | kW2);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8_t* p = src + i * 3;
        const __m256i a = _mm256_packs_epi32(Grey8(p, w01, w2r), Grey8(p + 24, w01, w2r));
        const __m256i b = _mm256_packs_epi32(Grey8(p + 48, w01, w2r), Grey8(p + 72, w01, w2r));
        // The packs work per 128-bit lane: the groups of four pixels come out as 0 8 16 24 4 12 20 28.
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    for (; i < n; ++i)
        dst[i] = GreyPixel(src + i * 3);
}

} // namespace

bool GreyFromRgbVector(const cv::Mat& rgb, cv::Mat& grey) {
    if (!HaveAvx2() || rgb.type() != CV_8UC3 || !rgb.isContinuous())
        return false;
    grey.create(rgb.size(), CV_8UC1);
    GreyRowsAvx2(rgb.data, grey.data, rgb.total());
    return true;
}

void BinaryThreshold(const cv::Mat& grey, cv::Mat& bw, double level, double maxValue) {
    CV_Assert(grey.type() == CV_8UC1);
    bw.create(grey.size(), CV_8UC1);
    // As OpenCV does for 8-bit images: the level rounded down, the value rounded and saturated, and
    // a level outside 0..254 makes every pixel the same.
    const int ithresh = cvFloor(level);
    const uint8_t on = cv::saturate_cast<uint8_t>(cvRound(maxValue));
    if (ithresh < 0 || ithresh >= 255) {
        bw.setTo(ithresh >= 255 ? 0 : on);
        return;
    }
    const auto t = static_cast<uint8_t>(ithresh);
    // Above t means at least t + 1 (at most 255 here): the unsigned maximum with t + 1 is the pixel.
    const __m128i above = _mm_set1_epi8(static_cast<char>(t + 1)),
                  value = _mm_set1_epi8(static_cast<char>(on));
    for (int y = 0; y < grey.rows; ++y) {
        const uint8_t* in = grey.ptr<uint8_t>(y);
        uint8_t* out = bw.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 16 <= grey.cols; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i set = _mm_cmpeq_epi8(_mm_max_epu8(v, above), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(set, value));
        }
        for (; x < grey.cols; ++x)
            out[x] = in[x] > t ? on : 0;
    }
}

void GreyFromRgb(const cv::Mat& rgb, cv::Mat& grey) {
    if (!GreyFromRgbVector(rgb, grey))
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
}

} // namespace imaging
