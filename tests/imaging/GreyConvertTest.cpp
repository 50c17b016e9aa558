#include "imaging/GreyConvert.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Every colour once (4096 x 4096 pixels), then sizes whose pixel count leaves a tail after the
// vector loop's 32-pixel steps: the vector loop and the call used by the detection give OpenCV's
// grey to the byte.
TEST(GreyFromRgb, EqualsOpenCvForEveryColourAndOddSizes) {
    cv::Mat cube(4096, 4096, CV_8UC3);
    for (int i = 0; i < 1 << 24; ++i) {
        uint8_t* p = cube.data + static_cast<std::size_t>(i) * 3;
        p[0] = static_cast<uint8_t>(i);
        p[1] = static_cast<uint8_t>(i >> 8);
        p[2] = static_cast<uint8_t>(i >> 16);
    }
    const cv::Mat cases[] = {cube, cube(cv::Rect(0, 0, 37, 3)).clone(), cube(cv::Rect(5, 9, 1, 1)).clone(),
                             cube(cv::Rect(100, 7, 31, 2)).clone(), cube(cv::Rect(0, 0, 1080, 1920)).clone()};
    for (const cv::Mat& rgb : cases) {
        SCOPED_TRACE(testing::Message() << rgb.cols << "x" << rgb.rows);
        cv::Mat want;
        cv::cvtColor(rgb, want, cv::COLOR_RGB2GRAY);
        cv::Mat got;
        imaging::GreyFromRgb(rgb, got);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
        cv::Mat vector;
        if (imaging::GreyFromRgbVector(rgb, vector)) {
            EXPECT_EQ(cv::norm(vector, want, cv::NORM_INF), 0);
        }
    }
}

} // namespace
