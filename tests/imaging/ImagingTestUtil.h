#pragma once
// Frames for the image library tests: packed 24-bit buffers of exactly w*h*3 bytes, so the
// address sanitizer sees any read past a packed image.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace imaging_test {

struct Frame {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;

    Frame() = default;
    Frame(int width, int height, uint8_t fill = 0)
        : w(width), h(height), px(static_cast<std::size_t>(width) * height * 3, fill) {}
    explicit Frame(const cv::Mat& m) : Frame(m.cols, m.rows) { m.copyTo(mat()); }

    cv::Mat mat() { return cv::Mat(h, w, CV_8UC3, px.data()); }
    uint8_t* data() { return px.data(); }
    int bytes() const { return w * h * 3; }
};

// Smooth random texture: good for correlation and phase measurements.
inline cv::Mat Texture(int w, int h, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat noise(h, w, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    cv::GaussianBlur(noise, out, cv::Size(0, 0), 2.0);
    cv::normalize(out, out, 0, 255, cv::NORM_MINMAX);
    return out;
}

} // namespace imaging_test
