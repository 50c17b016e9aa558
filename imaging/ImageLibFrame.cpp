// Library frame: debug log, write-back of results and the exports that belong to no family.
#include "imaging/ImageLib.h"

#include "platform/Clock.h"
#include "platform/LogSink.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Formats log text and sends it through the platform sink, copies finished images back to callers,
// and answers a few small exports. Logging first checks the on/off switch and the pause; a failed
// send starts the pause and a successful one clears it. That state sits in two atomics shared by
// all threads, without a lock. Matrices go through the same log function, one call per row.
constexpr std::string_view kLogChannel = "VK2kRAS";
constexpr std::size_t kLogPieceBytes = 368;
constexpr std::size_t kLogBufferBytes = 8192;
constexpr uint32_t kLogPauseMs = 2500;

// Tick until which the log stays quiet after a failed send (0 = no pause), and whether the send
// was dropped at a full queue: the lines left out in that pause are then counted in the log.
std::atomic<uint32_t> g_logPause{0};
std::atomic<bool> g_logPauseCounts{false};

const bool g_logEnabled = [] {
    const char* v = std::getenv("VK_IMAGING_LOG");
    return !(v && std::strcmp(v, "0") == 0);
}();

// The signed difference stays right when the 32-bit tick wraps: at tick 0xFFFFFFF0 with a pause
// until 100 it is -116, so the pause still holds.
bool Paused() {
    const uint32_t pause = g_logPause.load();
    return pause != 0 && static_cast<int32_t>(TickMs() - pause) < 0;
}

bool LeftOutInPause() {
    if (!Paused())
        return false;
    if (g_logPauseCounts)
        platform::LogSinkCountDropped(kLogChannel, 1);
    return true;
}

} // namespace

bool LogEnabled() {
    return g_logEnabled;
}

uint32_t TickMs() {
    return platform::SystemTickMs();
}

int ImageLibLog(const char* format, ...) {
    if (!g_logEnabled || LeftOutInPause())
        return 0;
    std::vector<char> text(kLogBufferBytes);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (length < 0)
        return -1;
    // Text is cut to the buffer, but the full length is returned: a 10000-byte line sends 8191
    // bytes and returns 10000.
    const std::size_t bytes = std::min<std::size_t>(std::strlen(text.data()), text.size() - 1);
    if (length == 0)
        length = static_cast<int>(bytes);
    // Another thread may have started a pause while this one was formatting.
    if (LeftOutInPause())
        return length;
    const platform::LogSinkResult result =
        platform::LogSinkWrite(kLogChannel, std::string_view(text.data(), bytes), kLogPieceBytes);
    if (result == platform::LogSinkResult::Sent) {
        g_logPause = 0;
    } else {
        // Stored before the tick, so a thread that sees the new pause does not count by the
        // previous pause's flag.
        g_logPauseCounts = result == platform::LogSinkResult::Dropped;
        g_logPause = TickMs() + kLogPauseMs;
    }
    return length;
}

void PrintMatrixToLog(std::string_view title, const cv::Mat& matrix) {
    // Checked once up front, so a matrix skipped here counts as one left-out line.
    if (!g_logEnabled || LeftOutInPause())
        return;
    cv::Mat m;
    matrix.convertTo(m, CV_64F);
    // Channels become extra columns, as at<double> needs a single channel: 2 rows by 3 columns of
    // 3 channels print as [9][2].
    m = m.reshape(1);
    ImageLibLog("%.*s[%i][%i]:\r\n", static_cast<int>(title.size()), title.data(), m.cols, m.rows);
    for (int r = 0; r < m.rows; ++r) {
        std::string line;
        char item[96];
        for (int c = 0; c < m.cols; ++c) {
            std::snprintf(item, sizeof item, "[%i][%i] %f, ", r, c, m.at<double>(r, c));
            line += item;
        }
        ImageLibLog("%s\r\n", line.c_str());
    }
}

int WriteBack(const cv::Mat& result, int w, int h, uint8_t* dst) {
    if (!dst || result.type() != CV_8UC3 || result.cols != w || result.rows != h)
        return 0;
    cv::Mat target = WrapImage(w, h, dst);
    // The target already has the right size and type, so copyTo fills the caller's memory instead
    // of allocating.
    if (result.data != target.data)
        result.copyTo(target);
    return w * h * 3;
}

} // namespace imaging

using namespace imaging;

extern "C" {

bool Exp_GetVkOpenCVBuildInfo(char* buffer, int maxLength) {
    if (!buffer || maxLength <= 0)
        return true;
    return Guarded(true, "Exp_GetVkOpenCVBuildInfo", [&] {
        const std::string& info = cv::getBuildInformation();
        // One byte is kept for the terminator: maxLength 10 gives at most 9 characters, maxLength
        // 1 an empty string.
        const std::size_t n = std::min<std::size_t>(info.size(), static_cast<std::size_t>(maxLength) - 1);
        std::memcpy(buffer, info.data(), n);
        buffer[n] = '\0';
        return true;
    });
}

bool Exp_setUseOptimized(int on) {
    cv::setUseOptimized(on != 0);
    return true;
}

int Exp_getInverseMatrix() {
    return 0;
}

} // extern "C"
