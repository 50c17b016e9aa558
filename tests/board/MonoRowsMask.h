#pragma once
// 1-bit rasters (most significant bit first) to and from 8-bit OpenCV masks, for the tests that
// check traced or cleared rasters against OpenCV.
#include "formats/GerberRaster.h"

#include <opencv2/core.hpp>

#include <cstdint>

inline bool MonoRowsBit(const MonoRows& r, int32_t x, int32_t y) {
    return (r.bits[static_cast<size_t>(y) * r.stride + x / 8] & (0x80 >> (x % 8))) != 0;
}

// Set bits where the mask is nonzero, rows stride bytes apart.
inline MonoRows MonoRowsOfMask(const cv::Mat& mask, int32_t stride) {
    MonoRows rows;
    rows.width = mask.cols;
    rows.height = mask.rows;
    rows.stride = stride;
    rows.bits.assign(static_cast<size_t>(rows.stride) * rows.height, 0);
    for (int32_t y = 0; y < rows.height; ++y)
        for (int32_t x = 0; x < rows.width; ++x)
            if (mask.at<uint8_t>(y, x))
                rows.bits[static_cast<size_t>(y) * rows.stride + x / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
    return rows;
}

// 255 where a bit is set, 0 elsewhere.
inline cv::Mat MaskOfMonoRows(const MonoRows& r) {
    cv::Mat m(r.height, r.width, CV_8UC1, cv::Scalar(0));
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            if (MonoRowsBit(r, x, y))
                m.at<uint8_t>(y, x) = 255;
    return m;
}
