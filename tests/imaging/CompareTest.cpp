#include "ImagingTestUtil.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using imaging_test::Frame;
using imaging_test::Texture;

struct Result {
    double angle = -1, x = -1, y = -1, scale = -1, score = -1;
};

int CompareWindowed(Frame& a, Frame& b, CompareWindow window, Result& r) {
    return Exp_CompareImagesRGB(a.w, a.h, a.data(), b.w, b.h, b.data(), &r.angle, &r.x, &r.y, &r.scale,
                                &r.score, &window);
}

TEST(CompareImages, WindowDecidesTheTemplateSize) {
    struct Case {
        CompareWindow window;
        int w1, h1;
        int expected;
    };
    const Case cases[] = {
        {{10, 10, 0}, 6, 6, 1},   // 6 x 6 template fills image 1
        {{9, 40, 0}, 60, 60, 0},  // below 10 pixels on a side
        {{40, 20, 1}, 16, 36, 1}, // turned: 16 wide, 36 high
        {{40, 20, 0}, 16, 36, 0}, // not turned: 36 wide does not fit
        {{40, 20, 1}, 16, 35, 0}, // one row short of the template
    };
    for (const Case& c : cases) {
        Frame a(Texture(80, 80, 1));
        Frame b(Texture(c.w1, c.h1, 2));
        Result r;
        EXPECT_EQ(CompareWindowed(a, b, c.window, r), c.expected)
            << c.window.width << "x" << c.window.height << " flags " << c.window.flags;
        if (c.expected == 0) {
            EXPECT_EQ(r.score, -1); // outputs untouched
        }
    }
}

TEST(CompareImages, IdenticalImagesScoreOne) {
    Frame a(Texture(64, 48, 3));
    Frame b = a;
    Result r;
    // A window 4 larger than the image makes the template the whole image.
    ASSERT_EQ(CompareWindowed(a, b, {68, 52, 0}, r), 1);
    EXPECT_NEAR(r.score, 1.0, 1e-4);
    EXPECT_EQ(r.x, 32.0);
    EXPECT_EQ(r.y, 24.0);
    EXPECT_EQ(r.angle, 0.0);
    EXPECT_EQ(r.scale, 1.0);

    Result d;
    EXPECT_EQ(Exp_CompareImagesDiffRGB(a.w, a.h, a.data(), b.w, b.h, b.data(), &d.angle, &d.x, &d.y, &d.scale,
                                       &d.score),
              1);
    EXPECT_DOUBLE_EQ(d.score, 1.0);
    EXPECT_EQ(d.x, 32.0);
}

// Widths whose rows are not a multiple of 4 bytes: packed buffers of exactly w*h*3 bytes are read
// as packed rows (the sanitizer catches a read past the end).
TEST(CompareImages, DiffReadsPackedRowsAndCentresDifferentSizes) {
    Frame bright(5, 3, 255);
    Frame dark(7, 5, 0);
    Result d;
    EXPECT_EQ(Exp_CompareImagesDiffRGB(bright.w, bright.h, bright.data(), dark.w, dark.h, dark.data(),
                                       &d.angle, &d.x, &d.y, &d.scale, &d.score),
              1);
    // 15 white pixels on a 7 x 5 canvas against black.
    EXPECT_NEAR(d.score, 1.0 - 15.0 * 255.0 / (127.0 * 35.0), 1e-12);
    EXPECT_EQ(d.x, 2.5);
    EXPECT_EQ(d.y, 1.5);

    // Rows of different grey levels: a padded reading would mix the rows.
    Frame rows(5, 4);
    for (int y = 0; y < rows.h; ++y)
        rows.mat().row(y).setTo(cv::Scalar::all(40 * (y + 1)));
    Frame black(5, 4, 0);
    EXPECT_EQ(Exp_CompareImagesDiffRGB(rows.w, rows.h, rows.data(), black.w, black.h, black.data(), &d.angle,
                                       &d.x, &d.y, &d.scale, &d.score),
              1);
    EXPECT_NEAR(d.score, 1.0 - 5.0 * (40 + 80 + 120 + 160) / (127.0 * 20.0), 1e-12);
}

TEST(CompareImages, OrbScoreOfIdenticalTexturesIsTheZeroDistanceScore) {
    Frame a(Texture(161, 121, 4));
    Frame b = a;
    Result r;
    EXPECT_EQ(Exp_CompareImagesRGB_Old2(a.w, a.h, a.data(), b.w, b.h, b.data(), &r.angle, &r.x, &r.y,
                                        &r.scale, &r.score),
              1);
    EXPECT_NEAR(r.score, 100.0 / 70.0, 1e-9);
    EXPECT_EQ(r.x, 80.5);

    Frame flat(33, 21, 128);
    EXPECT_EQ(Exp_CompareImagesRGB_Old2(flat.w, flat.h, flat.data(), flat.w, flat.h, flat.data(), &r.angle,
                                        &r.x, &r.y, &r.scale, &r.score),
              1);
    EXPECT_EQ(r.score, 0.0); // no key points, no matches
}

TEST(CalcImageOffset, IdenticalImagesGiveNoOffset) {
    Frame a(Texture(256, 192, 5));
    Frame b = a;
    Result r;
    double response = 0;
    ASSERT_TRUE(
        Exp_CalcImageOffsetRGB(a.w, a.h, a.data(), b.data(), &r.angle, &r.x, &r.y, &r.scale, &response));
    EXPECT_NEAR(r.angle, 0.0, 0.1);
    EXPECT_NEAR(r.scale, 1.0, 0.01);
    EXPECT_NEAR(r.x, 128.0, 0.05);
    EXPECT_NEAR(r.y, 96.0, 0.05);
    EXPECT_GT(response, 0.9);
}

TEST(CalcImageOffset, ShiftedImageGivesItsOffset) {
    const cv::Mat scene = Texture(360, 280, 6);
    const cv::Point2d shifts[] = {{3.0, -5.0}, {-7.25, 2.5}, {10.5, 8.75}};
    for (const cv::Point2d s : shifts) {
        Frame a(scene(cv::Rect(40, 40, 256, 192)));
        // Image 1 shows the scene moved by s: its pixel (x, y) is the scene at (x - s.x, y - s.y).
        const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, s.x - 40, 0, 1, s.y - 40);
        cv::Mat moved;
        cv::warpAffine(scene, moved, M, cv::Size(256, 192), cv::INTER_CUBIC);
        Frame b(moved);
        Result r;
        double response = 0;
        ASSERT_TRUE(
            Exp_CalcImageOffsetRGB(a.w, a.h, a.data(), b.data(), &r.angle, &r.x, &r.y, &r.scale, &response));
        EXPECT_NEAR(std::abs(r.x - 128.0), std::abs(s.x), 0.5) << s;
        EXPECT_NEAR(std::abs(r.y - 96.0), std::abs(s.y), 0.5) << s;
        EXPECT_NEAR(r.angle, 0.0, 0.5);
        EXPECT_NEAR(r.scale, 1.0, 0.02);
    }
}

} // namespace
