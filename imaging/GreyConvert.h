#pragma once
// Grey image of a packed 24-bit frame for the contour detection.

#include <opencv2/core.hpp>

namespace imaging {

// cv::cvtColor(COLOR_RGB2GRAY) of an 8-bit 3-channel image into grey (made w x h, 8-bit), to the
// byte: the first byte of a pixel weighs 9798, the second 19235, the third 3735, over 32768. With
// AVX2 a vector loop does it, elsewhere OpenCV.
void GreyFromRgb(const cv::Mat& rgb, cv::Mat& grey);
// The vector loop alone (rgb continuous); false without AVX2 on the machine.
bool GreyFromRgbVector(const cv::Mat& rgb, cv::Mat& grey);
// cv::threshold(grey, bw, level, maxValue, THRESH_BINARY) of an 8-bit grey image, to the byte, on
// the calling thread: a frame's threshold is too little work to hand to a thread pool, whose
// workers then spin on a machine that is busy with other work.
void BinaryThreshold(const cv::Mat& grey, cv::Mat& bw, double level, double maxValue);

} // namespace imaging
