#pragma once
// OpenCV contrib's Guo-Hall thinning as the reference of ThinBitmap. OpenCV runs the two
// sub-iterations in the other order and leaves its outer border alone, so the image goes in padded
// by one background pixel and turned by 180 degrees, and comes back turned and cropped.
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include <cstdint>
#include <vector>

// Rows of 1-bit pixels (clear bit = foreground, most significant bit first) thinned by OpenCV, as
// one byte per pixel (1 = foreground).
inline std::vector<uint8_t> GuoHallReference(const uint8_t* bits, int32_t height, int32_t width,
                                             int32_t stride) {
    cv::Mat padded = cv::Mat::zeros(height + 2, width + 2, CV_8U);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (!(bits[size_t(y) * size_t(stride) + size_t(x / 8)] & (0x80 >> (x % 8))))
                padded.at<uint8_t>(y + 1, x + 1) = 255;
    cv::Mat turned, thinned, back;
    cv::rotate(padded, turned, cv::ROTATE_180);
    cv::ximgproc::thinning(turned, thinned, cv::ximgproc::THINNING_GUOHALL);
    cv::rotate(thinned, back, cv::ROTATE_180);
    std::vector<uint8_t> out(size_t(height) * size_t(width));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[size_t(y) * size_t(width) + size_t(x)] = back.at<uint8_t>(y + 1, x + 1) ? 1 : 0;
    return out;
}

// The same layout from ThinBitmap's destination rows.
inline std::vector<uint8_t> ForegroundOf(const uint8_t* bits, int32_t height, int32_t width, int32_t stride) {
    std::vector<uint8_t> out(size_t(height) * size_t(width));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[size_t(y) * size_t(width) + size_t(x)] =
                (bits[size_t(y) * size_t(stride) + size_t(x / 8)] & (0x80 >> (x % 8))) ? 0 : 1;
    return out;
}
