// The hole detector on synthetic frames: dark discs on a bright board and bright discs on a dark
// one, blurred and noisy, measured against the drawn circles and against OpenCV's Hough circles.
#include "vision/HoleDetector.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Disc {
    double x, y, r;
};

// A BGR frame with anti-aliased discs (sub-pixel centres through cv::circle's shift), blurred, with
// uniform noise of +- noise grey levels.
cv::Mat DiscFrame(int width, int height, const std::vector<Disc>& discs, int board, int hole, int noise,
                  uint32_t seed) {
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(board, board, board));
    constexpr int kShift = 4;
    for (const Disc& d : discs) {
        cv::circle(img, cv::Point(cvRound(d.x * 16), cvRound(d.y * 16)), cvRound(d.r * 16),
                   cv::Scalar(hole, hole, hole), cv::FILLED, cv::LINE_AA, kShift);
    }
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.2);
    if (noise > 0) {
        cv::theRNG().state = seed;
        cv::Mat n(img.size(), CV_16SC3);
        cv::randu(n, cv::Scalar::all(-noise), cv::Scalar::all(noise + 1));
        cv::Mat wide;
        img.convertTo(wide, CV_16SC3);
        wide += n;
        wide.convertTo(img, CV_8UC3);
    }
    return img;
}

// Pixel units: one step per pixel and one step per inch, camera at the origin.
HoleFrameScale PixelScale() {
    return HoleFrameScale{};
}

struct Found {
    double x, y, r;
};

std::vector<Found> Detect(HoleDetector& detector, const cv::Mat& frame) {
    std::vector<DetectedHole> holes;
    EXPECT_TRUE(detector.Detect(frame.data, 0, 0, PixelScale(), 1, nullptr, holes));
    std::vector<Found> out;
    for (const DetectedHole& h : holes) {
        out.push_back({h.x + frame.cols / 2, frame.rows * 0.5 - h.machineY, h.radiusPixels});
    }
    return out;
}

const Found* Nearest(const std::vector<Found>& found, const Disc& d) {
    const Found* best = nullptr;
    double bestDistance = 1e9;
    for (const Found& f : found) {
        const double distance = std::hypot(f.x - d.x, f.y - d.y);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &f;
        }
    }
    return best;
}

struct FrameCase {
    const char* name;
    int width, height;
    int board, hole, noise;
};

class HoleDetectorFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(HoleDetectorFrames, FindsEveryDiscWhereHoughCirclesDoes) {
    const FrameCase& c = GetParam();
    std::mt19937 rng(7);
    const double scale = c.width / 640.0;
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::vector<Disc> discs = {
        {c.width * 0.25 + frac(rng), c.height * 0.3 + frac(rng), 22.3 * scale},
        {c.width * 0.7 + frac(rng), c.height * 0.35 + frac(rng), 35.6 * scale},
        {c.width * 0.45 + frac(rng), c.height * 0.72 + frac(rng), 16.8 * scale},
    };
    const cv::Mat frame = DiscFrame(c.width, c.height, discs, c.board, c.hole, c.noise, 11);
    HoleDetector detector(c.width, c.height);
    const std::vector<Found> found = Detect(detector, frame);
    ASSERT_EQ(found.size(), discs.size());

    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(grey, circles, cv::HOUGH_GRADIENT_ALT, 1.0, 20 * scale, 300, 0.9,
                     static_cast<int>(10 * scale), static_cast<int>(60 * scale));
    // The radius is measured on the frame's own edge, not on the blurred mask's, so it holds on
    // large frames as well.
    const double radiusTolerance = 1.0;
    for (const Disc& d : discs) {
        const Found* f = Nearest(found, d);
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->x, d.x, 0.5) << "disc r=" << d.r;
        EXPECT_NEAR(f->y, d.y, 0.5) << "disc r=" << d.r;
        EXPECT_NEAR(f->r, d.r, radiusTolerance) << "disc r=" << d.r;
        const cv::Vec3f* hough = nullptr;
        for (const cv::Vec3f& h : circles) {
            if (std::hypot(h[0] - d.x, h[1] - d.y) < 3) {
                hough = &h;
            }
        }
        ASSERT_NE(hough, nullptr) << "Hough missed disc r=" << d.r;
        // Hough's centres fall on whole pixels and its radii read about 0.7 pixel high.
        EXPECT_NEAR(f->x, (*hough)[0], 1.5);
        EXPECT_NEAR(f->y, (*hough)[1], 1.5);
        EXPECT_NEAR(f->r, (*hough)[2], radiusTolerance + 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, HoleDetectorFrames,
                         ::testing::Values(FrameCase{"DarkOnBright640", 640, 480, 200, 40, 0},
                                           FrameCase{"DarkOnBrightNoisy640", 640, 480, 190, 50, 12},
                                           FrameCase{"BrightOnDark640", 640, 480, 40, 220, 8},
                                           FrameCase{"DarkOnBright1080p", 1920, 1080, 200, 40, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HoleDetector, BlankAndEdgeOnlyFramesGiveNothing) {
    HoleDetector detector(640, 480);
    for (const int level : {0, 128, 255}) {
        const cv::Mat blank = DiscFrame(640, 480, {}, level, level, 10, 3);
        EXPECT_TRUE(Detect(detector, blank).empty()) << "level " << level;
    }
    // Too small to be a hole: radius below 10 pixels.
    const cv::Mat small = DiscFrame(640, 480, {{320, 240, 6}}, 200, 40, 0, 3);
    EXPECT_TRUE(Detect(detector, small).empty());
}

TEST(HoleDetector, MachineCoordinatesFollowTheCameraAndScale) {
    const cv::Mat frame = DiscFrame(640, 480, {{400.0, 300.0, 25.0}}, 200, 40, 0, 3);
    HoleFrameScale scale;
    scale.stepsPerPixelX = 2.0;
    scale.stepsPerPixelY = 2.0;
    scale.resolutionX = scale.resolutionY = 1000.0;
    scale.deskHeightSteps = 9000;
    scale.cameraTrackY = 3000;
    HoleDetector detector(640, 480);
    std::vector<DetectedHole> holes;
    ASSERT_TRUE(detector.Detect(frame.data, 5000, 3000, scale, 42, nullptr, holes));
    ASSERT_EQ(holes.size(), 1u);
    const DetectedHole& h = holes[0];
    EXPECT_NEAR(h.x, (5000 + (400 - 320) * 2.0) / 1000.0, 0.001);
    EXPECT_NEAR(h.machineY, (3000 - (300 - 240) * 2.0) / 1000.0, 0.001);
    EXPECT_NEAR(h.boardY, 9.0 - h.machineY, 1e-9);
    EXPECT_NEAR(h.radius, 0.050, 0.002);
    EXPECT_EQ(h.tick, 42);
    EXPECT_GT(h.votes, 10);
}

TEST(HoleDetector, AbortStopsTheScan) {
    const cv::Mat frame = DiscFrame(640, 480, {{320, 240, 25}}, 200, 40, 0, 3);
    HoleDetector detector(640, 480);
    std::atomic<bool> abort{true};
    std::vector<DetectedHole> holes;
    EXPECT_FALSE(detector.Detect(frame.data, 0, 0, PixelScale(), 1, &abort, holes));
    EXPECT_TRUE(holes.empty());
}

TEST(CircleCentre3, LargeFrameCoordinatesDoNotOverflow) {
    // A circle round (1500, 900) of radius 120 on a 1920 x 1080 plane: 32-bit products overflow here.
    const int32_t p1[2] = {1620, 900}, p2[2] = {1500, 1020}, p3[2] = {1380, 900};
    int32_t cx = 0, cy = 0;
    int64_t r2 = 0;
    ASSERT_TRUE(CircleCentre3(p1, p2, p3, 1920, 1080, &cx, &cy, &r2));
    EXPECT_EQ(cx, 1500);
    EXPECT_EQ(cy, 900);
    EXPECT_EQ(r2, 120 * 120);
    const int32_t q1[2] = {0, 0}, q2[2] = {10, 10}, q3[2] = {20, 20}; // collinear
    EXPECT_FALSE(CircleCentre3(q1, q2, q3, 1920, 1080, &cx, &cy, &r2));
}

// Observation weights of the registration merge: idle at the same position 3, with the feed hold
// 5, a new position 1 (or 3 with the feed hold).
TEST(MergeRegistrationHoles, ObservationWeights) {
    struct Case {
        int weightByte;
        bool paused;
        int weight;
    };
    for (const Case c : {Case{0, false, 1}, Case{1, false, 3}, Case{0, true, 3}, Case{1, true, 5}}) {
        std::vector<DetectedHole> list;
        DetectedHole h;
        h.x = 1.0;
        h.boardY = 2.0;
        h.radius = 0.02;
        ASSERT_TRUE(MergeRegistrationHoles(list, std::span(&h, 1), c.weightByte, c.paused));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].votes, 1);
        DetectedHole moved = h;
        moved.x = 1.001;
        EXPECT_TRUE(MergeRegistrationHoles(list, std::span(&moved, 1), c.weightByte, c.paused));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].votes, 1 + c.weight);
        EXPECT_NEAR(list[0].x, (1.0 + 1.001 * c.weight) / (1 + c.weight), 1e-12);
    }
}

TEST(MergeRegistrationHoles, SeenAgainInPlaceIsNoChangeAndOthersAreNew) {
    std::vector<DetectedHole> list;
    DetectedHole h;
    h.x = 1.0;
    h.boardY = 2.0;
    h.radius = 0.02;
    MergeRegistrationHoles(list, std::span(&h, 1), 0, false);
    DetectedHole again = h;
    again.x += 0.0001; // weighted in at half: moves 0.00005 inch
    EXPECT_FALSE(MergeRegistrationHoles(list, std::span(&again, 1), 0, false));
    DetectedHole other = h;
    other.radius = 0.03; // a different size is another hole
    EXPECT_TRUE(MergeRegistrationHoles(list, std::span(&other, 1), 0, false));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(MergeRegistrationHoles(list, {}, 0, false));
}

} // namespace
