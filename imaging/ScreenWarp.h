// Per-frame screen rotation of 24-bit frames, byte-equal to cv::warpAffine(INTER_LINEAR,
// BORDER_CONSTANT 0) with the same matrix, for the small correction angles a camera runs on
// every frame. Source coordinates use the same 10-bit fixed-point steps and 1/32-pixel weights
// as OpenCV's warp, so results match to the byte. Free of OpenCV: the frame pipeline runs it
// directly, fused with its quarter turn, besides the library's own per-frame rotation.
#pragma once

#include <cstdint>
#include <vector>

namespace imaging {

// The forward 2x3 matrix, row by row, that cv::getRotationMatrix2D gives for the centre
// (cx, cy), the angle in degrees (counter-clockwise) and the scale.
void RotationMatrix2D(float cx, float cy, double angleDeg, double scale, double out[6]);

class ScreenWarp {
public:
    // Takes the forward 2x3 matrix for a w x h frame. Returns false when the fast path would not
    // pay off; the caller then uses cv::warpAffine.
    bool Prepare(int w, int h, const double forward[6]);
    // Whether warps prepared from now on may use 512-bit vectors where the machine has them (on by
    // default; off lets the 256-bit path be compared on such a machine).
    static void AllowWideVectors(bool allow);
    // Rotates the w*h*3 bytes of img in place.
    void Run(uint8_t* img);
    // Output rows y0..y1-1 of the rotation of src (left unchanged) into out, packed one after
    // the other.
    void RunRows(const uint8_t* src, int y0, int y1, uint8_t* out);

private:
    void BindRows(const uint8_t* src);
    void RunRow(uint8_t* out, int y, int x0, int x1);
    void RunScalar(uint8_t* out, int y, int x0, int x1) const;
    int w_ = 0, h_ = 0, ringRows_ = 1;
    bool vector_ = false, wide_ = false;
    std::vector<int> adelta_, bdelta_, rowX_, rowY_;
    // Source row addresses: original rows already overwritten live in the ring.
    std::vector<const uint8_t*> rows_;
    std::vector<uint8_t> zeros_;
    std::vector<uint8_t> ring_;
};

} // namespace imaging
