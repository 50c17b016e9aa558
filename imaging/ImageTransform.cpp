// Rotation (with a per-camera cached matrix), blending, object cut-out and perspective transform.
#include "imaging/ImageLib.h"
#include "imaging/ScreenWarp.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace imaging {

namespace {

// Turns, blends and cuts out packed 24-bit images inside the caller's own buffer, and computes
// perspective matrices. The exports check their arguments, then run the work under a guard that
// turns exceptions into the failure value. Results are built in separate matrices and copied back
// at the end, except in the fast screen rotation, which works in place. Only that rotation keeps
// state between calls: one cache entry per camera, used under its lock from the matrix check to
// the end of the warp.
struct RotationCache {
    cv::Mat matrix;
    double angle = 0.0;
    double scale = 1.0;
    // The frame size and fast warp prepared for the matrix.
    int w = 0, h = 0;
    // False when Prepare refused the matrix or size; frames then take the general OpenCV path.
    bool fast = false;
    ScreenWarp warp;
    // A camera switch can overlap the old capture thread with the new one on the same index.
    std::mutex lock;
};

std::array<RotationCache, 2> g_rotation;

// The output keeps the input's size, so corners turned out of the frame are lost and uncovered
// areas become black. The result has its own memory, which lets callers pass a view of the buffer
// they will overwrite.
cv::Mat Rotated(const cv::Mat& img, const cv::Mat& m) {
    cv::Mat out;
    cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

// Grey or edge version of a blend input, kept in three channels.
void PrepareBlendInput(cv::Mat& img, bool grey, bool edges, double canny1, double canny2) {
    if (grey) {
        cv::Mat g;
        cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
        cv::cvtColor(g, img, cv::COLOR_GRAY2BGR);
    }
    // With both flags set, the edges are taken from the already grey image and replace it. Each
    // edge pixel is 255 in all three channels, every other pixel 0.
    if (edges) {
        cv::Mat g, e;
        cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
        cv::Canny(g, e, canny1, canny2, 3, true);
        cv::cvtColor(e, img, cv::COLOR_GRAY2BGR);
    }
}

// The object turned upright about its own centre.
cv::Mat Upright(int W, int H, const uint8_t* img, const ObjectBox& box) {
    // OpenCV turns counter-clockwise for positive angles, so the negated angle undoes a
    // counter-clockwise tilt. Scale 1 keeps the box's width and height valid as pixel sizes for
    // the cut.
    const cv::Mat M = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(box.centreX), static_cast<float>(box.centreY)), -box.angle, 1.0);
    return Rotated(WrapImage(W, H, img), M);
}

// Tested before taking a sub-matrix, because OpenCV throws on a rectangle that leaves the image.
bool Inside(const cv::Rect& r, const cv::Mat& m) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= m.cols &&
           r.y + r.height <= m.rows;
}

// Replaces the image with the upright object centred on a black square and sets both sizes to its
// side. A 100 x 50 box centred at (200, 150) is cut from left 150, top 125; its diagonal 111
// rounds up to a side of 112, and the cut lands at row 31, column 6. On false the image and sizes
// are unchanged.
bool CopyObject(int* w, int* h, uint8_t* img, const ObjectBox& box) {
    const int W = *w;
    const int H = *h;
    const float cx = static_cast<float>(box.centreX);
    const float cy = static_cast<float>(box.centreY);
    const int left = static_cast<int>(cx - box.width * 0.5 + 0.5);
    const int top = static_cast<int>(cy - box.height * 0.5 + 0.5);
    if (left < 0 || top < 0 || static_cast<int>(box.width * 0.5 + cx + 0.5) >= W ||
        static_cast<int>(box.height * 0.5 + cy + 0.5) >= H)
        return false;
    const cv::Mat r = Upright(W, H, img, box);
    const cv::Rect cutRect(left, top, static_cast<int>(box.width), static_cast<int>(box.height));
    if (!Inside(cutRect, r))
        return false;
    const cv::Mat cut = r(cutRect);

    // Square canvas of the diagonal, rounded up to a multiple of 8: any later turn fits.
    const int s = (static_cast<int>(std::sqrt(box.width * box.width + box.height * box.height)) + 7) / 8 * 8;
    // The caller's buffer must hold a square of the longer side, not just the frame: for 640 x 480
    // that is 640 * 640 * 3 = 1228800 bytes.
    const long long side = std::max(W, H);
    if (static_cast<long long>(s) * s > side * side)
        return false;
    *w = *h = s;
    const std::size_t stride = static_cast<std::size_t>(s) * 3;
    // The buffer can be cleared now because the cut points into the rotated copy, not into the
    // caller's image.
    std::memset(img, 0, stride * static_cast<std::size_t>(s));
    const int row0 = static_cast<int>((s - box.height) * 0.5);
    const int col0 = static_cast<int>((s - box.width) * 0.5);
    const std::size_t rowBytes = static_cast<std::size_t>(cut.cols) * 3;
    for (int y = 0; y < cut.rows; ++y)
        std::memcpy(img + static_cast<std::size_t>(row0 + y) * stride + static_cast<std::size_t>(col0) * 3,
                    cut.ptr<uint8_t>(y), rowBytes);
    std::memset(img, 0, 3);
    return true;
}

// Returns the bare upright rectangle instead of a square canvas, with 4-byte aligned rows. For a
// positive angle the box's sides are swapped first. A box over the left or top border is narrowed,
// while one over the right or bottom border is refused.
bool CopyObjectOld(int* w, int* h, uint8_t* img, const ObjectBox& box) {
    const int W = *w;
    const int H = *h;
    double bw = box.width;
    double bh = box.height;
    if (box.angle > 0)
        std::swap(bw, bh);
    const float cx = static_cast<float>(box.centreX);
    const float cy = static_cast<float>(box.centreY);
    int left = static_cast<int>(cx - bw * 0.5 + 0.5);
    int top = static_cast<int>(cy - bh * 0.5 + 0.5);
    int cw = static_cast<int>(bw);
    int ch = static_cast<int>(bh);
    if (left < 0) {
        left = 0;
        // Twice the centre distance keeps the cut symmetric about the object: with centre x 30 and
        // width 100, left would be -19, so the cut becomes columns 0 to 59.
        cw = static_cast<int>(2 * cx);
    }
    if (top < 0) {
        top = 0;
        ch = static_cast<int>(2 * cy);
    }
    const cv::Mat r = Upright(W, H, img, box);
    const cv::Rect cutRect(left, top, cw, ch);
    if (!Inside(cutRect, r))
        return false;
    const cv::Mat cut = r(cutRect);
    const long long side = std::max(W, H);
    // Rows are padded to 4 bytes here, so the padded size is what has to fit the caller's buffer.
    const std::size_t stride = (static_cast<std::size_t>(cut.cols) * 3 + 3) / 4 * 4;
    if (static_cast<long long>(cut.rows) * cut.cols > side * side ||
        static_cast<long long>(stride) * cut.rows > side * side * 3)
        return false;
    *h = cut.rows;
    *w = cut.cols;
    for (int y = 0; y < cut.rows; ++y)
        std::memcpy(img + static_cast<std::size_t>(y) * stride, cut.ptr<uint8_t>(y),
                    static_cast<std::size_t>(cut.cols) * 3);
    return cut.rows * cut.cols * 3 > 0;
}

} // namespace

} // namespace imaging

using namespace imaging;

extern "C" {

int Exp_RotateScreenRGB(int camera, int w, int h, uint8_t* img, double angleDeg, double scale) {
    if ((camera != 0 && camera != 1) || !ValidImage(w, h, img))
        return 0;
    // A turn this small leaves the frame as it is, whatever the scale, and counts as success.
    if (std::fabs(angleDeg) < 0.001)
        return w * h * 3;
    return Guarded(0, "Exp_RotateScreenRGB", [&] {
        RotationCache& cache = g_rotation[static_cast<std::size_t>(camera)];
        const std::lock_guard guard(cache.lock);
        // Compared with the values the matrix was built from, not with the last call's, so slow
        // drift adds up until it triggers a rebuild.
        if (cache.matrix.empty() || std::fabs(angleDeg - cache.angle) > 0.001 ||
            std::fabs(scale - cache.scale) > 0.0001) {
            cache.matrix = cv::getRotationMatrix2D(
                cv::Point2f(static_cast<float>(w * 0.5), static_cast<float>(h * 0.5)), angleDeg, scale);
            cache.angle = angleDeg;
            cache.scale = scale;
            // The warp's tables derive from the matrix; size 0 matches no valid frame and so
            // forces a new Prepare below.
            cache.w = cache.h = 0;
        }
        if (cache.w != w || cache.h != h) {
            double forward[6];
            for (int i = 0; i < 6; ++i)
                forward[i] = cache.matrix.at<double>(i / 3, i % 3);
            // A refusal is remembered too, so it is not retried for each frame. At scale 1 a turn
            // of 2 degrees is accepted, but 3 degrees is not, as its sine 0.052 exceeds the 0.05
            // limit.
            cache.fast = cache.warp.Prepare(w, h, forward);
            cache.w = w;
            cache.h = h;
        }
        if (!cache.fast)
            return WriteBack(Rotated(WrapImage(w, h, img), cache.matrix), w, h, img);
        // Run changes the warp's own row buffers, so the lock must still be held here.
        cache.warp.Run(img);
        return w * h * 3;
    });
}

int Exp_RotateImageRGB(int w, int h, uint8_t* img, double angleDeg, double scale, double cx, double cy) {
    if (!ValidImage(w, h, img))
        return 0;
    return Guarded(0, "Exp_RotateImageRGB", [&] {
        const cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)),
                                                  angleDeg, scale);
        return WriteBack(Rotated(WrapImage(w, h, img), M), w, h, img);
    });
}

// Flag bits 1 and 4 ask for grey and edges on dst, 2 and 8 the same on src; flags 9 blends a grey
// dst with the edges of src. With alpha 0.25, a dst value of 200 and a src value of 100 give 125.
int Exp_AddImagesRGB(int w, int h, uint8_t* dst, const uint8_t* src, void* /*ignored*/, double alpha,
                     int flags, double canny1, double canny2) {
    if (!ValidImage(w, h, dst) || !src)
        return 0;
    return Guarded(0, "Exp_AddImagesRGB", [&] {
        // The preparation overwrites its input, so clones keep src unchanged, and dst too if
        // OpenCV throws.
        cv::Mat a = WrapImage(w, h, dst).clone();
        cv::Mat b = WrapImage(w, h, src).clone();
        PrepareBlendInput(a, flags & 1, flags & 4, canny1, canny2);
        PrepareBlendInput(b, flags & 2, flags & 8, canny1, canny2);
        cv::Mat out;
        cv::addWeighted(a, alpha, b, 1.0 - alpha, 0.0, out);
        if (out.channels() != 3)
            cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
        return WriteBack(out, w, h, dst);
    });
}

bool Exp_CopyBitmapObjectRGB(int* w, int* h, uint8_t* img, const ObjectBox* box) {
    if (!w || !h || !box || !ValidImage(*w, *h, img))
        return false;
    return Guarded(false, "Exp_CopyBitmapObjectRGB", [&] { return CopyObject(w, h, img, *box); });
}

bool Exp_CopyBitmapObjectRGB_OLD(int* w, int* h, uint8_t* img, const ObjectBox* box) {
    if (!w || !h || !box || !ValidImage(*w, *h, img))
        return false;
    return Guarded(false, "Exp_CopyBitmapObjectRGB_OLD", [&] { return CopyObjectOld(w, h, img, *box); });
}

// Points are x, y pairs matched by index, so both lists need the same corner order. The 3 x 3
// matrix is written row by row, out[5] being row 1, column 2, and the return value is the number
// of elements written, 9 on success.
int Exp_getPerspectiveTransform(const float src[8], const float dst[8], float out[9]) {
    if (!src || !dst || !out)
        return 0;
    return Guarded(0, "Exp_getPerspectiveTransform", [&] {
        std::vector<cv::Point2f> from, to;
        for (int i = 0; i < 4; ++i) {
            from.emplace_back(src[2 * i], src[2 * i + 1]);
            to.emplace_back(dst[2 * i], dst[2 * i + 1]);
        }
        const cv::Mat M = cv::getPerspectiveTransform(from, to, cv::DECOMP_LU);
        if (M.empty())
            return 0;
        cv::Mat d;
        M.convertTo(d, CV_64F);
        d = d.reshape(1, 1);
        const int n = std::min(9, d.cols);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<float>(d.at<double>(0, i));
        return n;
    });
}

} // extern "C"
