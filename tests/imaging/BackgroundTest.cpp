#include "ImagingTestUtil.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using imaging_test::Frame;
using imaging_test::Texture;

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
    for (int type : {1, 2}) {
        BackgroundSubtractorHandle handle{};
        ASSERT_TRUE(Exp_CreateBackgroundSubtractor(type, 50, type == 1 ? 64.0 : 400.0, false, &handle));
        const cv::Mat scene = Texture(80, 60, 2);
        for (int i = 0; i < 20; ++i) {
            Frame f(scene);
            ASSERT_TRUE(Exp_BackgroundSubtractorApply(&handle, f.w, f.h, f.data(), -1));
        }
        Frame f(scene);
        f.mat()(cv::Rect(30, 20, 20, 20)).setTo(cv::Scalar(255, 0, 255));
        ASSERT_TRUE(Exp_BackgroundSubtractorApply(&handle, f.w, f.h, f.data(), 0));
        EXPECT_EQ(f.mat().at<cv::Vec3b>(30, 40), cv::Vec3b(255, 0, 255)) << type;
        EXPECT_EQ(f.mat().at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0)) << type;
        Exp_CloseBackgroundSubtractor(&handle);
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
