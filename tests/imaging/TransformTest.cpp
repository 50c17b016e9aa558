#include "ImagingTestUtil.h"
#include "imaging/ScreenWarp.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using imaging_test::Frame;
using imaging_test::Texture;

cv::Mat Oracle(const cv::Mat& img, cv::Point2f centre, double angle, double scale) {
    cv::Mat out;
    cv::warpAffine(img, out, cv::getRotationMatrix2D(centre, angle, scale), img.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(RotateScreen, NearZeroAngleLeavesTheFrameAndOthersRotate) {
    const cv::Mat scene = Texture(90, 70, 1);
    Frame f(scene);
    EXPECT_EQ(Exp_RotateScreenRGB(0, f.w, f.h, f.data(), 0.0009, 1.0), f.bytes());
    EXPECT_TRUE(Same(f.mat(), scene));
    EXPECT_EQ(Exp_RotateScreenRGB(0, f.w, f.h, f.data(), 30.0, 1.0), f.bytes());
    EXPECT_TRUE(Same(f.mat(), Oracle(scene, {45, 35}, 30.0, 1.0)));
    EXPECT_EQ(Exp_RotateScreenRGB(2, f.w, f.h, f.data(), 30.0, 1.0), 0);
}

TEST(RotateScreen, MatrixIsCachedPerCameraUntilAngleOrScaleChange) {
    const cv::Mat scene = Texture(120, 90, 2);
    Frame a(scene);
    ASSERT_EQ(Exp_RotateScreenRGB(1, a.w, a.h, a.data(), -0.6, 1.0), a.bytes());
    Frame b(scene);
    ASSERT_EQ(Exp_RotateScreenRGB(1, b.w, b.h, b.data(), -0.6005, 1.0), b.bytes());
    EXPECT_TRUE(Same(b.mat(), Oracle(scene, {60, 45}, -0.6, 1.0)));
    // The other camera has its own cache.
    Frame c(scene);
    ASSERT_EQ(Exp_RotateScreenRGB(0, c.w, c.h, c.data(), 45.0, 1.0), c.bytes());
    Frame d(scene);
    ASSERT_EQ(Exp_RotateScreenRGB(1, d.w, d.h, d.data(), -0.6005, 1.0), d.bytes());
    EXPECT_TRUE(Same(d.mat(), Oracle(scene, {60, 45}, -0.6, 1.0)));
    Frame e(scene);
    ASSERT_EQ(Exp_RotateScreenRGB(1, e.w, e.h, e.data(), -0.6, 1.5), e.bytes());
    EXPECT_TRUE(Same(e.mat(), Oracle(scene, {60, 45}, -0.6, 1.5)));
}

// The per-frame rotation takes a fast path for small angles; it must give OpenCV's warp to the
// byte, at camera sizes and at odd ones whose rows end inside a 16-pixel group, on raw noise (every
// weight and both rounding directions) and on a frame of full-scale pixels; near the top and bottom
// edge the rows above and below the image count as zeros.
TEST(RotateScreen, FastPathEqualsTheWarpByteForByte) {
    struct Case {
        int w, h;
        double angle, scale;
    };
    const Case cases[] = {
        {1920, 1080, -0.6, 1.0}, {1280, 720, -0.6, 1.0}, {1280, 720, 0.6, 1.0},   {640, 481, -2.5, 1.0},
        {640, 480, 2.0, 1.001},  {333, 97, -0.001, 1.0}, {17, 9, -0.6, 1.0},      {16, 3, 0.8, 1.0},
        {2, 2, -0.6, 1.0},       {1, 5, 1.0, 1.0},       {1920, 1080, 10.0, 1.0}, {801, 600, -1.3, 0.999},
        {1080, 1920, 2.8, 1.0},
    };
    cv::RNG rng(7);
    for (const Case& c : cases) {
        for (const bool full : {false, true}) {
            cv::Mat scene(c.h, c.w, CV_8UC3);
            if (full)
                scene.setTo(cv::Scalar::all(255));
            else
                rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
            // A different angle first, so the camera's cached matrix is made for this frame size.
            Frame reset(c.w, c.h);
            ASSERT_EQ(Exp_RotateScreenRGB(0, reset.w, reset.h, reset.data(), 45.0, 1.0), reset.bytes());
            Frame f(scene);
            ASSERT_EQ(Exp_RotateScreenRGB(0, f.w, f.h, f.data(), c.angle, c.scale), f.bytes());
            const cv::Mat want = Oracle(scene, {c.w * 0.5f, c.h * 0.5f}, c.angle, c.scale);
            EXPECT_TRUE(Same(f.mat(), want)) << c.w << "x" << c.h << " angle " << c.angle << " scale "
                                             << c.scale << (full ? " full-scale" : " noise");
            // The next frame reuses the prepared warp.
            Frame g(scene);
            ASSERT_EQ(Exp_RotateScreenRGB(0, g.w, g.h, g.data(), c.angle, c.scale), g.bytes());
            EXPECT_TRUE(Same(g.mat(), want)) << c.w << "x" << c.h << " angle " << c.angle << " second frame";
        }
    }
}

// The frame pipeline makes its rotation matrix and warps without OpenCV: the matrix must be
// OpenCV's to the bit, and the warp of any band of rows (read from the untouched frame) the same
// rows of OpenCV's warp, including the first and last band and bands cut short by the frame end;
// with and without the 512-bit groups, and in place as the library runs it. Noise at angles up to
// the fast path's limit gives short runs of source pixels, every weight and both roundings.
TEST(ScreenWarp, MatrixAndBandsOfRowsEqualOpenCv) {
    struct Case {
        int w, h;
        double angle;
        int band;
    };
    const Case cases[] = {
        {1920, 1080, -0.6, 32}, {1280, 720, 0.6, 32},  {641, 479, -2.5, 32},  {640, 480, 1.7, 7},
        {17, 9, -0.6, 4},       {16, 3, 0.8, 32},      {333, 97, -0.0011, 1}, {2, 2, -0.6, 1},
        {1080, 1920, 2.8, 64},  {801, 600, -2.85, 32},
    };
    cv::RNG rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " angle " << c.angle << " band " << c.band);
        const cv::Point2f centre(static_cast<float>(c.w * 0.5), static_cast<float>(c.h * 0.5));
        const cv::Mat matrix = cv::getRotationMatrix2D(centre, c.angle, 1.0);
        double m[6];
        imaging::RotationMatrix2D(centre.x, centre.y, c.angle, 1.0, m);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m[i], matrix.at<double>(i / 3, i % 3)) << "element " << i;

        cv::Mat scene(c.h, c.w, CV_8UC3);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat original = scene.clone();
        const cv::Mat want = Oracle(original, centre, c.angle, 1.0);
        for (const bool wide : {true, false}) { // 512-bit vectors where the machine has them, or not
            imaging::ScreenWarp::AllowWideVectors(wide);
            imaging::ScreenWarp warp;
            ASSERT_TRUE(warp.Prepare(c.w, c.h, m));
            cv::Mat out(c.h, c.w, CV_8UC3, cv::Scalar::all(7));
            for (int y0 = 0; y0 < c.h; y0 += c.band)
                warp.RunRows(scene.data, y0, std::min(y0 + c.band, c.h), out.ptr<uint8_t>(y0));
            EXPECT_TRUE(Same(out, want)) << (wide ? "wide" : "256-bit");
            EXPECT_TRUE(Same(scene, original));
            Frame inPlace(original);
            warp.Run(inPlace.data());
            EXPECT_TRUE(Same(inPlace.mat(), want)) << (wide ? "wide" : "256-bit") << " in place";
        }
        imaging::ScreenWarp::AllowWideVectors(true);
    }
}

TEST(RotateImage, TurnsAboutTheGivenPoint) {
    const cv::Mat scene = Texture(81, 61, 3);
    Frame f(scene);
    EXPECT_EQ(Exp_RotateImageRGB(f.w, f.h, f.data(), 90.0, 0.8, 10.0, 20.0), f.bytes());
    EXPECT_TRUE(Same(f.mat(), Oracle(scene, {10, 20}, 90.0, 0.8)));
}

TEST(AddImages, BlendsPrivateCopiesAndWritesIntoDestination) {
    const cv::Mat a = Texture(64, 48, 4);
    const cv::Mat b = Texture(64, 48, 5);
    Frame dst(a), src(b);
    EXPECT_EQ(Exp_AddImagesRGB(dst.w, dst.h, dst.data(), src.data(), nullptr, 0.25, 0, 200.0, 100.0),
              dst.bytes());
    cv::Mat expected;
    cv::addWeighted(a, 0.25, b, 0.75, 0, expected);
    EXPECT_TRUE(Same(dst.mat(), expected));
    EXPECT_TRUE(Same(src.mat(), b));

    // Bit 0 greys the destination copy, bit 3 turns the source copy into edges.
    Frame dst2(a), src2(b);
    EXPECT_EQ(Exp_AddImagesRGB(dst2.w, dst2.h, dst2.data(), src2.data(), nullptr, 0.5, 1 | 8, 50.0, 20.0),
              dst2.bytes());
    cv::Mat g, ga, eb, gb;
    cv::cvtColor(a, g, cv::COLOR_BGR2GRAY);
    cv::cvtColor(g, ga, cv::COLOR_GRAY2BGR);
    cv::cvtColor(b, g, cv::COLOR_BGR2GRAY);
    cv::Canny(g, eb, 50.0, 20.0, 3, true);
    cv::cvtColor(eb, gb, cv::COLOR_GRAY2BGR);
    cv::addWeighted(ga, 0.5, gb, 0.5, 0, expected);
    EXPECT_TRUE(Same(dst2.mat(), expected));
}

// A frame buffer large enough for the square canvas: max(w, h)^2 pixels.
Frame CutOutFrame(const cv::Mat& scene) {
    const int side = std::max(scene.cols, scene.rows);
    Frame f(side, side, 99);
    f.w = scene.cols;
    f.h = scene.rows;
    scene.copyTo(f.mat());
    return f;
}

TEST(CopyBitmapObject, UprightObjectIsCentredOnASquareCanvas) {
    const cv::Mat scene = Texture(200, 160, 6);
    Frame f = CutOutFrame(scene);
    int w = f.w, h = f.h;
    const ObjectBox box{0.0, 30.0, 20.0, 100.0, 80.0};
    ASSERT_TRUE(Exp_CopyBitmapObjectRGB(&w, &h, f.data(), &box));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 40);
    const cv::Mat canvas(40, 40, CV_8UC3, f.data());
    // Pasted at row 10, column 5; the cut-out starts at (85, 70) of the frame.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (x || y) {
                ASSERT_EQ(canvas.at<cv::Vec3b>(10 + y, 5 + x), scene.at<cv::Vec3b>(70 + y, 85 + x))
                    << x << "," << y;
            }
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(canvas.at<cv::Vec3b>(9, 20), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(canvas.at<cv::Vec3b>(30, 20), cv::Vec3b(0, 0, 0));
}

TEST(CopyBitmapObject, TurnedObjectComesOutUpright) {
    cv::Mat scene = cv::Mat::zeros(160, 200, CV_8UC3);
    cv::ellipse(scene, cv::RotatedRect({100, 80}, {40, 16}, -30), cv::Scalar(255, 255, 255), cv::FILLED);
    Frame f = CutOutFrame(scene);
    int w = f.w, h = f.h;
    // Drawn turned counter-clockwise on screen by 30 degrees, which detection reports as +30.
    const ObjectBox box{30.0, 44.0, 20.0, 100.0, 80.0};
    ASSERT_TRUE(Exp_CopyBitmapObjectRGB(&w, &h, f.data(), &box));
    ASSERT_EQ(w, 48); // diagonal 48.3
    const cv::Mat canvas(48, 48, CV_8UC3, f.data());
    cv::Mat grey;
    cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect upright = cv::boundingRect(grey > 128);
    EXPECT_NEAR(upright.width, 40, 2);
    EXPECT_NEAR(upright.height, 16, 2);
}

TEST(CopyBitmapObject, BoxReachingTheFrameEdgeIsRefused) {
    const cv::Mat scene = Texture(200, 160, 7);
    Frame f = CutOutFrame(scene);
    const std::vector<uint8_t> before = f.px;
    int w = f.w, h = f.h;
    const ObjectBox right{0.0, 30.0, 20.0, 185.0, 80.0}; // (int)(15 + 185 + 0.5) == 200
    EXPECT_FALSE(Exp_CopyBitmapObjectRGB(&w, &h, f.data(), &right));
    const ObjectBox left{0.0, 30.0, 20.0, 13.0, 80.0}; // left edge (int)(-1.5) == -1
    EXPECT_FALSE(Exp_CopyBitmapObjectRGB(&w, &h, f.data(), &left));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 160);
    EXPECT_EQ(f.px, before);
    const ObjectBox inside{0.0, 30.0, 20.0, 184.0, 80.0};
    EXPECT_TRUE(Exp_CopyBitmapObjectRGB(&w, &h, f.data(), &inside));
}

TEST(CopyBitmapObjectOld, CutOutKeepsItsSizeWithPaddedRows) {
    const cv::Mat scene = Texture(200, 160, 8);
    Frame f = CutOutFrame(scene);
    int w = f.w, h = f.h;
    const ObjectBox box{0.0, 30.0, 20.0, 100.0, 80.0};
    ASSERT_TRUE(Exp_CopyBitmapObjectRGB_OLD(&w, &h, f.data(), &box));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    const int stride = 92; // 90 bytes padded to 4
    for (int y = 0; y < 20; ++y)
        ASSERT_EQ(std::memcmp(f.data() + y * stride, scene.ptr<uint8_t>(70 + y) + 85 * 3, 90), 0) << y;

    // A positive angle swaps the box's sides.
    Frame g = CutOutFrame(scene);
    w = g.w;
    h = g.h;
    const ObjectBox turned{10.0, 30.0, 20.0, 100.0, 80.0};
    ASSERT_TRUE(Exp_CopyBitmapObjectRGB_OLD(&w, &h, g.data(), &turned));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 30);
}

// A cut-out of a whole square frame fits the caller's max(w, h)^2 pixels packed, but not with
// rows padded to 4 bytes: it is refused instead of written past the buffer.
TEST(CopyBitmapObjectOld, PaddedRowsThatWouldOverrunTheBufferAreRefused) {
    Frame f(Texture(21, 21, 9)); // exactly 21 * 21 * 3 bytes
    int w = f.w, h = f.h;
    const ObjectBox whole{0.0, 21.0, 21.0, 10.5, 10.5};
    EXPECT_FALSE(Exp_CopyBitmapObjectRGB_OLD(&w, &h, f.data(), &whole));
    EXPECT_EQ(w, 21);
    const ObjectBox smaller{0.0, 20.0, 20.0, 10.0, 10.0};
    EXPECT_TRUE(Exp_CopyBitmapObjectRGB_OLD(&w, &h, f.data(), &smaller));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 20);
}

TEST(PerspectiveTransform, MapsTheFourSourcePointsOntoTheDestination) {
    const float square[8] = {0, 0, 100, 0, 100, 100, 0, 100};
    float m[9] = {};
    ASSERT_EQ(Exp_getPerspectiveTransform(square, square, m), 9);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], identity[i], 1e-6) << i;

    const float quad[8] = {10, 20, 230, 5, 250, 190, 0, 170};
    ASSERT_EQ(Exp_getPerspectiveTransform(square, quad, m), 9);
    for (int i = 0; i < 4; ++i) {
        const double x = square[2 * i], y = square[2 * i + 1];
        const double z = m[6] * x + m[7] * y + m[8];
        EXPECT_NEAR((m[0] * x + m[1] * y + m[2]) / z, quad[2 * i], 1e-2);
        EXPECT_NEAR((m[3] * x + m[4] * y + m[5]) / z, quad[2 * i + 1], 1e-2);
    }
}

} // namespace
