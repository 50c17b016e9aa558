// The real camera's reader is a module of its own: OpenCV's video I/O and the libraries it brings
// load with the first real camera, not with the program.
#include "vision/CaptureBackend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

bool Mapped(const char* library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(CaptureReader, VideoInputLoadsWithTheFirstRealCamera) {
    // A repeated run finds the module loaded by the run before.
    if (!Mapped("libVkCapture.so"))
        EXPECT_FALSE(Mapped("libopencv_videoio"));
    const auto source = MakeV4l2CaptureBackend()->Open({"/nonexistent/video99", "none", ""});
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->Open([](int64_t, uint8_t*, int32_t) {}, [] {}));
    EXPECT_TRUE(Mapped("libVkCapture.so"));
    EXPECT_TRUE(Mapped("libopencv_videoio"));
}

} // namespace
