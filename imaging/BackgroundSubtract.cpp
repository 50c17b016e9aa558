// Background subtraction: one library-wide adaptive subtractor, and removal against a fixed image.
#include "imaging/ImageLib.h"
#include "imaging/VideoModule.h"

#include <opencv2/imgproc.hpp>

#include <string>

namespace imaging {

namespace {

// Shared by every handle: a new create replaces it for all of them.
cv::Ptr<cv::BackgroundSubtractor> g_subtractor;

// The handle carries one of these codes: create picks the factory by it, and close releases the
// shared subtractor for these two values.
constexpr int kMog2 = 1;
constexpr int kKnn = 2;

// The installed video module, loaded on the first create; a failure is logged once.
const VideoFactories& Video() {
    // The initialiser runs on the first call, so a result without factories is kept as well, and
    // later creates do not load again.
    static const VideoFactories factories = [] {
        std::string error;
        VideoFactories f = LoadVideoFactories(VKOCV64_VIDEO_MODULE, error);
        // The missing mog2 factory stands for a failed load; create still tests each factory
        // pointer before calling it.
        if (f.mog2 == nullptr)
            ImageLibLog("Background subtraction not available: %s\r\n", error.c_str());
        return f;
    }();
    return factories;
}

} // namespace

} // namespace imaging

using namespace imaging;

extern "C" {

bool Exp_CreateBackgroundSubtractor(int type, int history, double threshold, bool detectShadows,
                                    BackgroundSubtractorHandle* handle) {
    // Without a handle nothing changes, so the current shared subtractor stays in use.
    if (!handle)
        return false;
    return Guarded(false, "Exp_CreateBackgroundSubtractor", [&] {
        handle->type = type;
        if (type == kMog2)
            g_subtractor = Video().mog2 ? Video().mog2(history, threshold, detectShadows) : nullptr;
        else if (type == kKnn)
            g_subtractor = Video().knn ? Video().knn(history, threshold, detectShadows) : nullptr;
        // The handle borrows this pointer and g_subtractor owns the object. Apply and close do not
        // call through the field; close merely tests it for null.
        handle->subtractor = g_subtractor.get();
        if (g_subtractor)
            g_subtractor->clear();
        return handle->subtractor != nullptr;
    });
}

// Works on g_subtractor, not on the pointer in the handle, so each frame trains the one shared
// model. The image is replaced by its foreground, with the background black.
bool Exp_BackgroundSubtractorApply(BackgroundSubtractorHandle* handle, int w, int h, uint8_t* img,
                                   double learningRate) {
    if (!handle || !g_subtractor || !ValidImage(w, h, img))
        return false;
    return Guarded(false, "Exp_BackgroundSubtractorApply", [&] {
        const cv::Mat frame = WrapImage(w, h, img);
        cv::Mat fgMask, out;
        g_subtractor->apply(frame, fgMask, learningRate);
        // A frame ANDed with itself is unchanged, so this is a masked copy. OpenCV zeroes a
        // destination it allocates for a masked operation, which makes the pixels outside the mask
        // black.
        cv::bitwise_and(frame, frame, out, fgMask);
        return WriteBack(out, w, h, img) != 0;
    });
}

// Clearing the pointer at the end makes a second close of the same handle do nothing.
void Exp_CloseBackgroundSubtractor(BackgroundSubtractorHandle* handle) {
    if (!handle || !handle->subtractor)
        return;
    if (handle->type == kMog2 || handle->type == kKnn)
        g_subtractor.reset();
    handle->subtractor = nullptr;
}

int Exp_RemoveBackgroundRGB(int w, int h, uint8_t* img, const uint8_t* background, int blurSize,
                            int threshold) {
    if (!ValidImage(w, h, img) || !background)
        return 0;
    return Guarded(0, "Exp_RemoveBackgroundRGB", [&] {
        const cv::Mat frame = WrapImage(w, h, img);
        cv::Mat diff;
        cv::absdiff(WrapImage(w, h, background), frame, diff);
        if (blurSize > 2)
            cv::blur(diff, diff, cv::Size(blurSize, blurSize), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        cv::Mat mask = cv::Mat::zeros(h, w, CV_8U);
        // The threshold is meant per channel but compared with the sum of three. With threshold 20
        // the limit is 60: differences 10, 20, 30 sum to 60 and stay background, while 61 counts
        // as foreground.
        const int limit = 3 * threshold;
        for (int y = 0; y < h; ++y) {
            const uint8_t* d = diff.ptr<uint8_t>(y);
            uint8_t* m = mask.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x, d += 3)
                if (d[0] + d[1] + d[2] > limit)
                    m[x] = 255;
        }
        cv::Mat out;
        cv::bitwise_and(frame, frame, out, mask);
        return WriteBack(out, w, h, img);
    });
}

} // extern "C"
