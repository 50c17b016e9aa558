#pragma once
// Internals shared by the export families of libVkOCV64.so (not installed, not seen by callers).
#include "imaging/VkOCV64.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace imaging {

// Debug log of the library: printf-style, sent to the "VK2kRAS" channel in pieces of at most
// 368 bytes; after a failed send it keeps quiet for 2500 ms. Returns the formatted length, -1 on a
// formatting error, 0 while paused. Never fails the caller.
int ImageLibLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a matrix of doubles: "title[cols][rows]:" then one line per row of "[r][c] value, ".
void PrintMatrixToLog(std::string_view title, const cv::Mat& matrix);

// The log's own on/off switch: on unless the environment sets VK_IMAGING_LOG=0 at load.
bool LogEnabled();

// Milliseconds of the monotonic tick clock (32 bits, wraps).
uint32_t TickMs();

// True when the machine runs AVX2 (asked once): the vector loops' gate.
inline bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// A caller's packed 24-bit buffer as an 8-bit 3-channel matrix, without copying.
inline cv::Mat WrapImage(int w, int h, const uint8_t* data) {
    return cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(data));
}

// True for a plausible image: positive sizes and a buffer.
inline bool ValidImage(int w, int h, const uint8_t* data) {
    return w > 0 && h > 0 && data != nullptr;
}

// Copies `result` into the caller's buffer when it is 8-bit 3-channel and exactly w x h;
// returns w*h*3 then, else 0 with the buffer untouched.
int WriteBack(const cv::Mat& result, int w, int h, uint8_t* dst);

// Runs an export body; an OpenCV (or allocation) error becomes the export's failure value, so
// nothing is thrown across the library boundary.
template <typename R, typename F> R Guarded(R failure, const char* name, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        ImageLibLog("%s: %s\r\n", name, e.what());
    } catch (...) {
        ImageLibLog("%s: failed\r\n", name);
    }
    return failure;
}

} // namespace imaging
