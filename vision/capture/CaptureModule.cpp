/*
 * Wraps OpenCV's V4L2 capture in C functions around an opaque stream. VkCaptureOpen hands the
 * stream to the caller, VkCaptureRead lends out the pixels of the frame kept inside it, and
 * VkCaptureClose frees both. A cv::Exception raised while opening or grabbing becomes null or
 * false.
 */
#include "vision/capture/CaptureModule.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <memory>

#define VK_CAPTURE_EXPORT __attribute__((visibility("default")))

struct VkCaptureStream {
    cv::VideoCapture capture;
    cv::Mat frame;
};

extern "C" {

VK_CAPTURE_EXPORT VkCaptureStream* VkCaptureOpen(const char* device, int32_t width, int32_t height,
                                                 double frameRate) {
    try {
        auto stream = std::make_unique<VkCaptureStream>();
        if (!stream->capture.open(device, cv::CAP_V4L2) || !stream->capture.isOpened())
            return nullptr;
        if (width > 0 && height > 0) {
            stream->capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
            stream->capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
        }
        if (frameRate > 0)
            stream->capture.set(cv::CAP_PROP_FPS, frameRate);
        // Ownership passes to the caller here; on the earlier exits the unique_ptr frees the
        // stream.
        return stream.release();
    } catch (const cv::Exception&) {
        return nullptr;
    }
}

VK_CAPTURE_EXPORT bool VkCaptureRead(VkCaptureStream* stream, uint8_t** pixels, int32_t* bytes) {
    *pixels = nullptr;
    *bytes = 0;
    try {
        if (!stream->capture.read(stream->frame) || stream->frame.empty())
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    if (stream->frame.type() != CV_8UC3)
        return true;
    // Rows of a Mat may be padded; the clone packs them, so total() * 3 covers the image: 640 by
    // 480 gives 921600 bytes.
    if (!stream->frame.isContinuous())
        stream->frame = stream->frame.clone();
    *pixels = stream->frame.data;
    *bytes = static_cast<int32_t>(stream->frame.total() * 3);
    return true;
}

VK_CAPTURE_EXPORT void VkCaptureClose(VkCaptureStream* stream) {
    const std::unique_ptr<VkCaptureStream> owned(stream);
}
}
