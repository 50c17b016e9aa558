#include "ImagingTestUtil.h"
#include "imaging/VkOCV64.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using imaging_test::Frame;

ContourDetectParams OpenParams() {
    ContourDetectParams p{};
    p.threshold = 128;
    p.maxValue = 255;
    p.minArea = 10;
    p.maxArea = 1e9;
    p.sideAMin = 0;
    p.sideAMax = 1e6;
    p.sideBMin = 0;
    p.sideBMax = 1e6;
    p.minPerimeter = 10;
    return p;
}

struct Detection {
    bool found = false;
    std::vector<DetectedObject> objects;
};

Detection Detect(Frame& f, ContourDetectParams p, uint32_t drawFlags = 0) {
    DetectedObjectList list{};
    list.drawFlags = drawFlags;
    uint64_t reserved = 77;
    Detection d;
    d.found = Exp_DetectObjectsContoursRGB(f.w, f.h, f.data(), &p, nullptr, &list, &reserved);
    EXPECT_EQ(reserved, 0u);
    if (list.items)
        d.objects.assign(list.items, list.items + list.count);
    Exp_FreeDOCS(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    return d;
}

// A box with its edges where the geometry puts them: drawn 8 times larger, then averaged down,
// so a pixel is bright when more than half of it lies inside.
void FillBox(cv::Mat img, cv::Point2f centre, cv::Size2f size, float angle, cv::Scalar colour) {
    constexpr int k = 8;
    cv::Point2f corners[4];
    cv::RotatedRect(centre, size, angle).points(corners);
    std::vector<cv::Point> poly;
    for (const cv::Point2f& c : corners)
        poly.emplace_back(cvRound((c.x + 0.5f) * k - 0.5f), cvRound((c.y + 0.5f) * k - 0.5f));
    cv::Mat big = cv::Mat::zeros(img.rows * k, img.cols * k, CV_8U);
    cv::fillConvexPoly(big, poly, cv::Scalar(255), cv::LINE_8);
    cv::Mat cover;
    cv::resize(big, cover, img.size(), 0, 0, cv::INTER_AREA);
    img.setTo(colour, cover > 127);
}

// Angle difference modulo 180 degrees (a rectangle looks the same turned half way).
double AngleError(double a, double b) {
    double d = std::fmod(a - b, 180.0);
    if (d < 0)
        d += 180.0;
    return std::min(d, 180.0 - d);
}

TEST(DetectObjects, FilledRectanglesAtKnownAngleAndSize) {
    struct Case {
        float angle, longSide, shortSide;
    };
    const Case cases[] = {{0, 80, 40}, {30, 100, 30}, {-45, 60, 50}, {75, 90, 20}, {12.5f, 120, 70}};
    for (const Case& c : cases) {
        Frame f(400, 300, 0);
        const cv::Point2f centre(190.5f, 150.25f);
        FillBox(f.mat(), centre, {c.longSide, c.shortSide}, c.angle, cv::Scalar::all(255));
        const Detection d = Detect(f, OpenParams());
        ASSERT_TRUE(d.found) << c.angle;
        ASSERT_EQ(d.objects.size(), 1u);
        const DetectedObject& o = d.objects[0];
        EXPECT_NEAR(o.longSide, c.longSide, 1.0) << c.angle;
        EXPECT_NEAR(o.shortSide, c.shortSide, 1.0) << c.angle;
        EXPECT_NEAR(o.centreX, centre.x, 1.0);
        EXPECT_NEAR(o.centreY, centre.y, 1.0);
        // Image y points down: a box turned clockwise on screen reads as a negative angle.
        EXPECT_LT(AngleError(o.angle, -c.angle), 1.0) << c.angle << " got " << o.angle;
        EXPECT_NEAR(o.area, c.longSide * c.shortSide, 0.05 * c.longSide * c.shortSide);
        EXPECT_EQ(o.matchScore, 0.0);
        EXPECT_EQ(o.matchValue, -65536.0);
        EXPECT_EQ(o.lifetime, 0);
    }
}

TEST(DetectObjects, RingKeepsOnlyItsOuterOutlineWhenNestedAreRemoved) {
    Frame f(300, 240, 0);
    cv::circle(f.mat(), {150, 120}, 60, cv::Scalar::all(255), cv::FILLED);
    cv::circle(f.mat(), {150, 120}, 35, cv::Scalar::all(0), cv::FILLED);
    ContourDetectParams p = OpenParams();
    EXPECT_EQ(Detect(f, p).objects.size(), 2u);
    p.removeNested = 1;
    const Detection d = Detect(f, p);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_NEAR(d.objects[0].longSide, 120, 1.5);
}

TEST(DetectObjects, BlankFrameFindsNothingAndIsNotDrawnOn) {
    Frame f(120, 90, 30);
    const Frame before = f;
    const Detection d = Detect(f, OpenParams(), kDrawOutlines | kDrawRectangles | kDrawOrientation);
    EXPECT_FALSE(d.found);
    EXPECT_TRUE(d.objects.empty());
    EXPECT_EQ(f.px, before.px);
}

TEST(DetectObjects, ObjectsComeInReverseOutlineOrder) {
    Frame f(300, 200, 0);
    FillBox(f.mat(), {70, 60}, {40, 20}, 0, cv::Scalar::all(255));
    FillBox(f.mat(), {200, 140}, {60, 30}, 20, cv::Scalar::all(255));
    cv::Mat grey, bw;
    cv::cvtColor(f.mat(), grey, cv::COLOR_RGB2GRAY);
    cv::threshold(grey, bw, 128, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(bw, outlines, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(outlines.size(), 2u);
    const Detection d = Detect(f, OpenParams());
    ASSERT_EQ(d.objects.size(), 2u);
    EXPECT_NEAR(d.objects[0].centreX, cv::minAreaRect(outlines[1]).center.x, 1e-4);
    EXPECT_NEAR(d.objects[1].centreX, cv::minAreaRect(outlines[0]).center.x, 1e-4);
}

TEST(DetectObjects, SideMaximumIsExclusiveAndAreaMaximumInclusive) {
    Frame f(200, 160, 0);
    FillBox(f.mat(), {100, 80}, {60, 30}, 0, cv::Scalar::all(255));
    const DetectedObject seen = Detect(f, OpenParams()).objects.at(0);

    ContourDetectParams p = OpenParams();
    p.sideAMax = seen.longSide;
    p.sideBMax = seen.longSide;
    EXPECT_FALSE(Detect(f, p).found);
    p.sideAMax = seen.longSide + 0.01;
    EXPECT_TRUE(Detect(f, p).found);

    p = OpenParams();
    p.maxArea = seen.area;
    EXPECT_TRUE(Detect(f, p).found);
    p.maxArea = seen.area - 0.5;
    EXPECT_FALSE(Detect(f, p).found);
    p = OpenParams();
    p.minPerimeter = 200; // outline is about 180 long
    EXPECT_FALSE(Detect(f, p).found);
}

TEST(DetectObjects, RegionOfInterestDropsItsBorderOutlineAndLowersMaxArea) {
    const cv::Rect roi(50, 40, 100, 80);
    ContourDetectParams p = OpenParams();
    p.roiX = roi.x;
    p.roiY = roi.y;
    p.roiWidth = roi.width;
    p.roiHeight = roi.height;

    // The whole region bright with a dark hole: the region's own frame goes, the hole stays.
    Frame f(300, 200, 0);
    f.mat()(roi).setTo(cv::Scalar::all(255));
    f.mat()(cv::Rect(90, 70, 20, 20)).setTo(cv::Scalar::all(0));
    ContourDetectParams q = p;
    const Detection d = Detect(f, q);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_NEAR(d.objects[0].centreX, 99.5, 1.0);
    EXPECT_NEAR(d.objects[0].centreY, 79.5, 1.0);
    q = p;
    DetectedObjectList list{};
    uint64_t reserved = 0;
    Exp_DetectObjectsContoursRGB(f.w, f.h, f.data(), &q, nullptr, &list, &reserved);
    Exp_FreeDOCS(&list);
    EXPECT_EQ(q.maxArea, 96.0 * 76.0);

    // A short outline that touches the region's edge stays.
    Frame g(300, 200, 0);
    g.mat()(cv::Rect(50, 60, 10, 10)).setTo(cv::Scalar::all(255));
    EXPECT_EQ(Detect(g, p).objects.size(), 1u);
}

TEST(DetectObjects, GreenKeyBlanksTheBackgroundAndDrawsIntoTheKeyedImage) {
    Frame f(200, 160);
    f.mat().setTo(cv::Scalar(40, 200, 40)); // green
    FillBox(f.mat(), {100, 80}, {50, 30}, 0, cv::Scalar(230, 230, 230));
    ContourDetectParams p = OpenParams();
    p.flags = 1;
    const Detection d = Detect(f, p, kDrawRectangles);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_NEAR(d.objects[0].longSide, 50, 1.0);
    const cv::Vec3b corner = f.mat().at<cv::Vec3b>(5, 5);
    EXPECT_EQ(corner, cv::Vec3b(0, 0, 0));
    // The rectangle is drawn in (0, 255, 255) around the object.
    cv::Mat yellow;
    cv::inRange(f.mat(), cv::Scalar(0, 200, 200), cv::Scalar(60, 255, 255), yellow);
    EXPECT_GT(cv::countNonZero(yellow), 100);
}

// Drops every outline whose first point lies strictly inside another (checked pair by pair with
// cv::pointPolygonTest, no shortcuts), as the detection does for up to 1000 outlines.
std::vector<std::vector<cv::Point>> WithoutNested(std::vector<std::vector<cv::Point>> outlines) {
    if (outlines.size() > 1000)
        return outlines;
    const auto inside = [](const std::vector<cv::Point>& polygon, cv::Point p) {
        return polygon.size() >= 3 && cv::pointPolygonTest(polygon, cv::Point2f(p), false) > 0;
    };
    for (std::size_t k = 0; k < outlines.size(); ++k) {
        std::size_t j = k + 1;
        while (k < outlines.size() && j < outlines.size()) {
            if (inside(outlines[j], outlines[k].front())) {
                outlines.erase(outlines.begin() + static_cast<std::ptrdiff_t>(k));
                j = k + 1;
            } else if (inside(outlines[k], outlines[j].front())) {
                outlines.erase(outlines.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }
    return outlines;
}

// The detection counts its own Otsu histogram, binarises into a framed image of its own and
// searches outlines in place there; on a busy camera-sized frame (flat background, noise, rings) it
// must find exactly what OpenCV's cvtColor, threshold and findContours find, for each threshold
// mode, on the whole frame and in a region that cuts through parts. With open limits every outline
// is an object, so the lists compare one to one (reverse outline order), also after the nested
// outlines are removed.
TEST(DetectObjects, EqualsOpenCvsThresholdAndOutlinesOnABusyFrame) {
    const int w = 1280, h = 720;
    cv::Mat scene(h, w, CV_8UC3, cv::Scalar(60, 90, 70));
    cv::RNG rng(11);
    for (int i = 0; i < 60; ++i) {
        const cv::Point2f centre(rng.uniform(20.f, w - 20.f), rng.uniform(20.f, h - 20.f));
        const cv::Size2f size(rng.uniform(8.f, 90.f), rng.uniform(4.f, 50.f));
        const int level = rng.uniform(90, 256);
        FillBox(scene, centre, size, rng.uniform(-90.f, 90.f), cv::Scalar(level, level - 20, level - 40));
    }
    // Rings with a part in their hole: outlines inside outlines, for the nested removal.
    for (int i = 0; i < 8; ++i) {
        const cv::Point centre(80 + 150 * i, i % 2 ? 640 : 380);
        cv::circle(scene, centre, 45, cv::Scalar(230, 210, 190), cv::FILLED);
        cv::circle(scene, centre, 28, cv::Scalar(60, 90, 70), cv::FILLED);
        FillBox(scene, centre, cv::Size2f(20.f + i, 10.f), 15.f * i, cv::Scalar(220, 200, 180));
    }
    cv::GaussianBlur(scene, scene, cv::Size(0, 0), 1.2);
    cv::Mat noise(h, w, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::add(scene, noise, scene);

    struct Case {
        double threshold;
        cv::Rect roi;
    };
    const cv::Rect region(173, 91, 700, 500);
    const Case cases[] = {{0, {}}, {0, region}, {1, {}}, {140, {}}, {140, region}, {0, {0, 0, w, h}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " region " << c.roi);
        cv::Mat grey, bw;
        cv::cvtColor(scene, grey, cv::COLOR_RGB2GRAY);
        const int type = cv::THRESH_BINARY | (c.threshold < 0.5   ? cv::THRESH_OTSU
                                              : c.threshold < 1.5 ? cv::THRESH_TRIANGLE
                                                                  : 0);
        cv::threshold(grey, bw, c.threshold, 255, type);
        std::vector<std::vector<cv::Point>> outlines;
        if (c.roi.area() > 0)
            cv::findContours(bw(c.roi), outlines, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, c.roi.tl());
        else
            cv::findContours(bw, outlines, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        ASSERT_GT(outlines.size(), 20u);

        ContourDetectParams p = OpenParams();
        p.threshold = c.threshold;
        p.minArea = 0;
        p.minPerimeter = 0;
        p.maxArea = 1e12;
        p.roiX = c.roi.x;
        p.roiY = c.roi.y;
        p.roiWidth = c.roi.width;
        p.roiHeight = c.roi.height;
        Frame f(scene);
        const Detection d = Detect(f, p);
        ASSERT_EQ(d.objects.size(), outlines.size());
        for (std::size_t i = 0; i < outlines.size(); ++i) {
            const std::vector<cv::Point>& o = outlines[outlines.size() - 1 - i];
            const cv::RotatedRect box = cv::minAreaRect(o);
            const DetectedObject& got = d.objects[i];
            EXPECT_EQ(got.centreX, box.center.x) << i;
            EXPECT_EQ(got.centreY, box.center.y) << i;
            EXPECT_EQ(got.longSide, std::max(box.size.width, box.size.height)) << i;
            EXPECT_EQ(got.area, std::fabs(cv::contourArea(o))) << i;
        }

        // Removing nested outlines keeps those the plain even-odd tests keep, in the same order.
        const std::vector<std::vector<cv::Point>> kept = WithoutNested(outlines);
        ASSERT_LT(kept.size(), outlines.size());
        p.removeNested = 1;
        Frame g(scene);
        const Detection n = Detect(g, p);
        ASSERT_EQ(n.objects.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(n.objects[i].area, std::fabs(cv::contourArea(kept[kept.size() - 1 - i]))) << i;
    }
}

TEST(DetectObjects, FreeClearsTheList) {
    Frame f(200, 160, 0);
    FillBox(f.mat(), {100, 80}, {40, 30}, 0, cv::Scalar::all(255));
    ContourDetectParams p = OpenParams();
    DetectedObjectList list{};
    list.drawFlags = kDrawOutlines;
    uint64_t reserved = 5;
    ASSERT_TRUE(Exp_DetectObjectsContoursRGB(f.w, f.h, f.data(), &p, nullptr, &list, &reserved));
    // A second call frees the first result itself.
    ASSERT_TRUE(Exp_DetectObjectsContoursRGB(f.w, f.h, f.data(), &p, nullptr, &list, &reserved));
    EXPECT_EQ(list.count, 1);
    Exp_FreeDOCS(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.drawFlags, 0u);
}

} // namespace
