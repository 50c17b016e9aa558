#pragma once
// OpenCV's video module (the background subtractors), loaded on first use: it brings OpenCV's
// deep-learning module and protobuf with it, which a start of the program need not map.
#include <opencv2/video/background_segm.hpp>

#include <string>

namespace imaging {

struct VideoFactories {
    // The module's own factories; decltype leaves them unreferenced, so nothing links the module.
    decltype(&cv::createBackgroundSubtractorMOG2) mog2 = nullptr;
    decltype(&cv::createBackgroundSubtractorKNN) knn = nullptr;
};

// Loads the module named `soname` (kept for the process) and takes both factories; on failure both
// stay null and `error` says why.
VideoFactories LoadVideoFactories(const char* soname, std::string& error);

} // namespace imaging
