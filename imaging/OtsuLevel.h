// Otsu's threshold of an 8-bit grey image, the same level cv::threshold(THRESH_OTSU) picks: the
// same histogram and the same double arithmetic, but the histogram is counted into four tables, so
// runs of equal pixels (large uniform areas of a camera frame) do not queue on one counter.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace imaging {

inline double OtsuLevel(const cv::Mat& grey) {
    constexpr int N = 256;
    std::array<std::array<int, N>, 4> part{};
    for (int y = 0; y < grey.rows; ++y) {
        const uint8_t* p = grey.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= grey.cols; x += 4) {
            ++part[0][p[x]];
            ++part[1][p[x + 1]];
            ++part[2][p[x + 2]];
            ++part[3][p[x + 3]];
        }
        for (; x < grey.cols; ++x)
            ++part[0][p[x]];
    }
    std::array<int, N> h{};
    for (int i = 0; i < N; ++i)
        h[static_cast<std::size_t>(i)] =
            part[0][static_cast<std::size_t>(i)] + part[1][static_cast<std::size_t>(i)] +
            part[2][static_cast<std::size_t>(i)] + part[3][static_cast<std::size_t>(i)];

    double mu = 0;
    const double scale = 1. / (grey.cols * grey.rows);
    for (int i = 0; i < N; ++i)
        mu += i * static_cast<double>(h[static_cast<std::size_t>(i)]);
    mu *= scale;
    double mu1 = 0, q1 = 0;
    double maxSigma = 0, maxVal = 0;
    for (int i = 0; i < N; ++i) {
        const double p = h[static_cast<std::size_t>(i)] * scale;
        mu1 *= q1;
        q1 += p;
        const double q2 = 1. - q1;
        if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON)
            continue;
        mu1 = (mu1 + i * p) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
        if (sigma > maxSigma) {
            maxSigma = sigma;
            maxVal = i;
        }
    }
    return maxVal;
}

} // namespace imaging
