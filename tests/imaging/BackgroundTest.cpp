#include "ImagingTestUtil.h"
#include "imaging/VideoModule.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

using imaging_test::Frame;
using imaging_test::Texture;

// Teaches a new subtractor of `type` a still scene, then shows it a square that was not there:
// empty when the square is kept and the scene blanked, else what went wrong.
std::string LearnSceneThenShowSquare(int type) {
    BackgroundSubtractorHandle handle{};
    if (!Exp_CreateBackgroundSubtractor(type, 50, type == 1 ? 64.0 : 400.0, false, &handle))
        return "no subtractor";
    const cv::Mat scene = Texture(80, 60, 2);
    for (int i = 0; i < 20; ++i) {
        Frame f(scene);
        if (!Exp_BackgroundSubtractorApply(&handle, f.w, f.h, f.data(), -1))
            return "learning frame failed";
    }
    Frame f(scene);
    f.mat()(cv::Rect(30, 20, 20, 20)).setTo(cv::Scalar(255, 0, 255));
    std::string wrong;
    if (!Exp_BackgroundSubtractorApply(&handle, f.w, f.h, f.data(), 0))
        wrong = "last frame failed";
    else if (f.mat().at<cv::Vec3b>(30, 40) != cv::Vec3b(255, 0, 255))
        wrong = "the square was blanked";
    else if (f.mat().at<cv::Vec3b>(5, 5) != cv::Vec3b(0, 0, 0))
        wrong = "the learned scene was kept";
    Exp_CloseBackgroundSubtractor(&handle);
    return wrong;
}

TEST(BackgroundSubtractor, ApplyWithoutHandleOrSubtractorLeavesTheFrame) {
    Frame f(Texture(64, 48, 1));
    const Frame before = f;
    EXPECT_FALSE(Exp_BackgroundSubtractorApply(nullptr, f.w, f.h, f.data(), -1));
    EXPECT_EQ(f.px, before.px);

    BackgroundSubtractorHandle handle{};
    ASSERT_TRUE(Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &handle));
    Exp_CloseBackgroundSubtractor(&handle);
    EXPECT_EQ(handle.subtractor, nullptr);
    EXPECT_FALSE(Exp_BackgroundSubtractorApply(&handle, f.w, f.h, f.data(), -1));
    EXPECT_EQ(f.px, before.px);

    // An unknown type creates nothing when there is no subtractor yet.
    EXPECT_FALSE(Exp_CreateBackgroundSubtractor(3, 50, 64.0, true, &handle));
    EXPECT_EQ(handle.subtractor, nullptr);
    EXPECT_EQ(handle.type, 3);
}

TEST(BackgroundSubtractor, LearnedBackgroundIsBlankedAndANewObjectKept) {
    for (int type : {1, 2})
        EXPECT_EQ(LearnSceneThenShowSquare(type), "") << type;
}

// OpenCV's video module stays out of a fresh process (a program start) until the first
// subtractor, which then works as one made at start would.
TEST(BackgroundSubtractor, VideoModuleLoadsOnFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (dlopen(VKOCV64_VIDEO_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
                std::fputs("loaded at start\n", stderr);
                std::_Exit(2);
            }
            if (const std::string wrong = LearnSceneThenShowSquare(1); !wrong.empty()) {
                std::fprintf(stderr, "first use: %s\n", wrong.c_str());
                std::_Exit(3);
            }
            std::exit(dlopen(VKOCV64_VIDEO_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VideoModule, FactoriesOnlyFromTheRealModule) {
    struct Case {
        const char* soname;
        bool found;
        const char* errorNames; // a piece of the error text
    };
    const Case cases[] = {
        {VKOCV64_VIDEO_MODULE, true, ""},
        {"libvk-no-such-module.so.0", false, "libvk-no-such-module.so.0"},
        // Loads, but is not the video module.
        {VK_OPENCV_CORE_MODULE, false, "lacks"},
    };
    for (const Case& c : cases) {
        std::string error;
        const imaging::VideoFactories f = imaging::LoadVideoFactories(c.soname, error);
        EXPECT_EQ(f.mog2 != nullptr, c.found) << c.soname;
        EXPECT_EQ(f.knn != nullptr, c.found) << c.soname;
        EXPECT_EQ(error.empty(), c.found) << c.soname;
        EXPECT_NE(error.find(c.errorNames), std::string::npos) << c.soname << ": " << error;
    }
}

TEST(BackgroundSubtractor, SecondCreateReplacesTheSubtractorForEveryHandle) {
    BackgroundSubtractorHandle first{}, second{};
    ASSERT_TRUE(Exp_CreateBackgroundSubtractor(1, 50, 64.0, true, &first));
    ASSERT_TRUE(Exp_CreateBackgroundSubtractor(2, 50, 400.0, true, &second));
    EXPECT_EQ(second.type, 2);
    // A type the library does not know keeps the current one.
    BackgroundSubtractorHandle third{};
    EXPECT_TRUE(Exp_CreateBackgroundSubtractor(7, 50, 1.0, true, &third));
    EXPECT_EQ(third.subtractor, second.subtractor);
    Frame f(Texture(32, 24, 3));
    EXPECT_TRUE(Exp_BackgroundSubtractorApply(&first, f.w, f.h, f.data(), -1));
    Exp_CloseBackgroundSubtractor(&second);
    EXPECT_FALSE(Exp_BackgroundSubtractorApply(&first, f.w, f.h, f.data(), -1));
}

TEST(RemoveBackground, KeepsOnlyPixelsThatDiffer) {
    const cv::Mat scene = Texture(41, 31, 4);
    {
        Frame f(scene), bg(scene);
        EXPECT_EQ(Exp_RemoveBackgroundRGB(f.w, f.h, f.data(), bg.data(), 5, 10), f.bytes());
        EXPECT_EQ(cv::countNonZero(f.mat().reshape(1)), 0);
    }
    {
        // Threshold 0: one changed pixel stays, and blur size 2 does not spread it.
        Frame f(scene), bg(scene);
        bg.mat().at<cv::Vec3b>(10, 10)[1] ^= 1;
        EXPECT_EQ(Exp_RemoveBackgroundRGB(f.w, f.h, f.data(), bg.data(), 2, 0), f.bytes());
        cv::Mat grey;
        cv::cvtColor(f.mat(), grey, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::countNonZero(f.mat().reshape(1)) > 0, true);
        EXPECT_EQ(f.mat().at<cv::Vec3b>(10, 10), scene.at<cv::Vec3b>(10, 10));
        EXPECT_EQ(f.mat().at<cv::Vec3b>(10, 11), cv::Vec3b(0, 0, 0));
    }
    {
        // A blur of 3 spreads a strong difference to its neighbours.
        Frame f(scene), bg(scene);
        bg.mat().at<cv::Vec3b>(10, 10) = cv::Vec3b(scene.at<cv::Vec3b>(10, 10)) + cv::Vec3b(0, 0, 0);
        bg.mat().at<cv::Vec3b>(10, 10)[0] = static_cast<uint8_t>(scene.at<cv::Vec3b>(10, 10)[0] ^ 0xFF);
        EXPECT_EQ(Exp_RemoveBackgroundRGB(f.w, f.h, f.data(), bg.data(), 3, 1), f.bytes());
        EXPECT_EQ(f.mat().at<cv::Vec3b>(10, 11), scene.at<cv::Vec3b>(10, 11));
    }
}

} // namespace
