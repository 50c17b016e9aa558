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

// The detection's threshold of a grey frame: OpenCV's binary threshold to the byte for levels
// inside, on and outside 0..254 (fractions rounded down) and for values to be rounded or clipped.
TEST(BinaryThreshold, EqualsOpenCvForLevelsAndValues) {
    cv::RNG rng(3);
    const cv::Size sizes[] = {{1920, 1080}, {37, 5}, {1, 1}};
    const double levels[] = {-3.0, -0.5, 0.0, 1.5, 2.0, 99.9, 100.0, 128.4, 254.0, 254.99, 255.0, 300.0};
    const double values[] = {255.0, 128.6, 127.5, 300.0, -4.0, 0.0};
    for (const cv::Size& size : sizes) {
        cv::Mat grey(size, CV_8UC1);
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        for (const double level : levels)
            for (const double value : values) {
                cv::Mat want, got(3, 3, CV_8UC1, cv::Scalar(9));
                cv::threshold(grey, want, level, value, cv::THRESH_BINARY);
                imaging::BinaryThreshold(grey, got, level, value);
                EXPECT_EQ(got.size(), want.size());
                EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
                    << size.width << "x" << size.height << " level " << level << " value " << value;
            }
    }
}
