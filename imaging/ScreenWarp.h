// Per-frame screen rotation of 24-bit frames, byte-equal to cv::warpAffine(INTER_LINEAR,
// BORDER_CONSTANT 0) with the same matrix, for the small correction angles a camera runs on
// every frame. Source coordinates use the same 10-bit fixed-point steps and 1/32-pixel weights
// as OpenCV's warp, so results match to the byte.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace imaging {

class ScreenWarp {
public:
    // Takes the forward 2x3 matrix (as cv::getRotationMatrix2D gives it) for a w x h frame.
    // Returns false when the fast path would not pay off; the caller then uses cv::warpAffine.
    bool Prepare(int w, int h, const cv::Mat& forward);
    // Rotates the w*h*3 bytes of img in place.
    void Run(uint8_t* img);

private:
    void RunScalar(uint8_t* dst, int y, int x0, int x1) const;
    int w_ = 0, h_ = 0, ringRows_ = 1;
    bool vector_ = false;
    std::vector<int> adelta_, bdelta_, rowX_, rowY_;
    // Source row addresses: original rows already overwritten live in the ring.
    std::vector<const uint8_t*> rows_;
    std::vector<uint8_t> zeros_;
    std::vector<uint8_t> ring_;
};

} // namespace imaging
