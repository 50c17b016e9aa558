// Contour object detection: threshold, outer outlines, size/shape filters, fitted rectangles.
#include "imaging/GreyConvert.h"
#include "imaging/ImageLib.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

using Outline = std::vector<cv::Point>;

// Frame with the green background blanked (hue 36..86 of OpenCV's 0..179 scale).
cv::Mat GreenKeyed(const cv::Mat& img) {
    cv::Mat hsv, mask;
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(36, 25, 25), cv::Scalar(86, 255, 255), mask);
    // inRange marks the green pixels, so the mask is inverted to copy the others.
    cv::bitwise_not(mask, mask);
    // A new image, so the caller's pixels are not changed by the keying itself.
    cv::Mat keyed = cv::Mat::zeros(img.size(), img.type());
    img.copyTo(keyed, mask);
    return keyed;
}

// Perimeter including the segment from the last point back to the first, cut to a whole number.
// The triangle (0,0), (3,0), (0,4) gives 3 + 5 + 4 = 12; fewer than three points give 0.
int ClosedLength(const Outline& o) {
    if (o.size() < 3)
        return 0;
    float length = 0.0f;
    for (std::size_t i = 0; i < o.size(); ++i) {
        const cv::Point& a = o[i];
        const cv::Point& b = o[(i + 1) % o.size()];
        const float dx = static_cast<float>(b.x - a.x);
        const float dy = static_cast<float>(b.y - a.y);
        length += std::sqrt(dx * dx + dy * dy);
    }
    return static_cast<int>(length);
}

// Even-odd test; a point on an edge or vertex is not inside. A point on or outside the outline's
// bounding box (`box`, from cv::boundingRect) cannot be inside, which saves most of the tests.
bool StrictlyInside(const Outline& polygon, const cv::Rect& box, cv::Point p) {
    if (polygon.size() < 3 || p.x <= box.x || p.y <= box.y || p.x >= box.x + box.width - 1 ||
        p.y >= box.y + box.height - 1)
        return false;
    return cv::pointPolygonTest(polygon, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)),
                                false) > 0;
}

// Outlines that run along the region's border (the region's own frame) are no objects.
void DropBorderOutlines(std::vector<Outline>& outlines, const cv::Rect& roi) {
    // The outline of a full 100 x 50 region has 296 points and the limit is 292, so a frame with a
    // few points missing still qualifies. Shorter outlines are kept even if they touch the border.
    const std::size_t longOutline = static_cast<std::size_t>(std::max(0, 2 * (roi.width + roi.height) - 8));
    std::erase_if(outlines, [&](const Outline& o) {
        if (o.size() < longOutline)
            return false;
        for (auto it = o.rbegin(); it != o.rend(); ++it) {
            // The points already carry the region's offset, hence the comparison with roi.x and
            // roi.y rather than with 0. One point at the border is enough.
            if (it->x <= roi.x + 1 || it->x >= roi.x + roi.width - 1 || it->y <= roi.y + 1 ||
                it->y >= roi.y + roi.height - 1)
                return true;
        }
        return false;
    });
}

// Keeps outlines that are long enough and whose area lies from minArea to maxArea, both ends
// included. The cheap point count comes first and the exact measures follow for what is left.
void SizeFilter(std::vector<Outline>& outlines, const ContourDetectParams& p) {
    // Neighbouring points are at most 1.4142 apart, so n points give a length of at most 1.4142 n.
    // The factor is 1 / 1.42, slightly on the low side, so the count drops nothing that the length
    // would keep: for a minimum of 100 it asks for 70 points, which reach at most 98.99.
    const std::size_t minPoints =
        static_cast<std::size_t>(std::max(0, static_cast<int>(p.minPerimeter * 0.7042253521126761)));
    std::erase_if(outlines, [&](const Outline& o) {
        if (o.size() < minPoints || ClosedLength(o) < p.minPerimeter)
            return true;
        // The area is that of the polygon through the pixel centres: a filled square of 10 x 10
        // pixels counts 81, not 100.
        const double area = std::fabs(cv::contourArea(o));
        return area < p.minArea || area > p.maxArea;
    });
}

// Compares the outlines in pairs and drops the one whose first point lies strictly inside the
// other, so the hole of a ring goes and its outer edge stays. The work grows with the square of
// the count; above 1000 outlines the list is left as it is.
void RemoveNested(std::vector<Outline>& outlines) {
    if (outlines.empty() || outlines.size() > 1000)
        return;
    // Runs parallel to outlines: each erase must hit both vectors at the same index, or the quick
    // box test would use the wrong box.
    std::vector<cv::Rect> boxes(outlines.size());
    for (std::size_t k = 0; k < outlines.size(); ++k)
        boxes[k] = cv::boundingRect(outlines[k]);
    for (std::size_t k = 0; k < outlines.size(); ++k) {
        std::size_t j = k + 1;
        while (k < outlines.size() && j < outlines.size()) {
            if (StrictlyInside(outlines[j], boxes[j], outlines[k].front())) {
                // The next outline moves into place k, so the comparison restarts behind it; the
                // loop condition covers the case that k was the last.
                outlines.erase(outlines.begin() + static_cast<std::ptrdiff_t>(k));
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(k));
                j = k + 1;
            } else if (StrictlyInside(outlines[k], boxes[k], outlines[j].front())) {
                // The follower moves into place j, so j must not advance here.
                outlines.erase(outlines.begin() + static_cast<std::ptrdiff_t>(j));
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }
}

// The upper end is excluded: with 10 to 20, a side of 10 fits and one of 20 does not.
bool InRange(double v, double lo, double hi) {
    return lo <= v && v < hi;
}

// Draws the parts chosen by the flags for one accepted object. The index refers to the outline
// list, not to the result list, as the two differ once an outline has been rejected.
void DrawObject(cv::Mat& img, uint32_t drawFlags, const std::vector<Outline>& outlines, int index,
                const cv::RotatedRect& box, const DetectedObject& obj) {
    if (drawFlags & kDrawOutlines)
        cv::drawContours(img, outlines, index, cv::Scalar(255, 255, 0), 1, cv::LINE_8, cv::noArray(),
                         INT_MAX);
    if (drawFlags & kDrawRectangles) {
        cv::Point2f corners[4];
        box.points(corners);
        for (int i = 0; i < 4; ++i)
            cv::line(img, cv::Point(cvRound(corners[i].x), cvRound(corners[i].y)),
                     cv::Point(cvRound(corners[(i + 1) % 4].x), cvRound(corners[(i + 1) % 4].y)),
                     cv::Scalar(0, 255, 255), 1, cv::LINE_AA, 0);
    }
    if (drawFlags & kDrawOrientation) {
        // Degrees to radians plus a quarter turn, because x uses the sine and y the cosine. Angle
        // 0 therefore points right and angle 90 up, and the line runs from the centre half the
        // long side far.
        const double a = obj.angle * 0.017453292222222222 + 1.5707963;
        const cv::Point tip(static_cast<int>(obj.centreX + std::sin(a) * obj.longSide / 2),
                            static_cast<int>(obj.centreY + std::cos(a) * obj.longSide / 2));
        cv::line(img, tip, cv::Point(cvRound(obj.centreX), cvRound(obj.centreY)), cv::Scalar(255, 0, 255), 1,
                 cv::LINE_AA, 0);
    }
}

// OpenCV's Otsu level of an 8-bit image (cv::threshold with THRESH_OTSU): the same histogram and
// the same sums in the same order (not contracted into fused multiply-adds: the library is built
// without an FMA target), so the same level. Eight part histograms keep long runs of equal pixels
// (flat background) from waiting on the count of the pixel before, which costs OpenCV's counting
// half as much again on such frames.
double OtsuLevel(const cv::Mat& grey) {
    constexpr int N = 256;
    std::array<std::array<uint32_t, N>, 8> part{};
    for (int y = 0; y < grey.rows; ++y) {
        const uint8_t* p = grey.ptr<uint8_t>(y);
        int x = 0;
        // Pixel k of each group of eight counts in table k and the rest of the row in table 0; the
        // tables are added up below, so the split does not affect the totals.
        for (; x + 8 <= grey.cols; x += 8) {
            for (int k = 0; k < 8; ++k)
                ++part[static_cast<std::size_t>(k)][p[x + k]];
        }
        for (; x < grey.cols; ++x)
            ++part[0][p[x]];
    }
    std::array<int, N> hist{};
    double mu = 0;
    const double scale = 1. / (static_cast<double>(grey.cols) * grey.rows);
    for (int i = 0; i < N; ++i) {
        uint32_t n = 0;
        for (const auto& h : part)
            n += h[static_cast<std::size_t>(i)];
        hist[static_cast<std::size_t>(i)] = static_cast<int>(n);
        mu += i * static_cast<double>(n);
    }
    mu *= scale;
    double mu1 = 0, q1 = 0, maxSigma = 0, level = 0;
    for (int i = 0; i < N; ++i) {
        const double p = hist[static_cast<std::size_t>(i)] * scale;
        // Turns the mean of the lower class back into a sum, so that the share of level i can be
        // added before dividing by the new weight.
        mu1 *= q1;
        q1 += p;
        const double q2 = 1. - q1;
        // Skips levels that leave one class practically empty, which would divide by zero. In an
        // image of a single grey value this holds for each level, and the result is 0.
        if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON)
            continue;
        mu1 = (mu1 + i * p) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
        // The strict comparison keeps the lowest of equal levels: with half the pixels at 10 and
        // half at 200, levels 10 to 199 separate equally well and 10 wins.
        if (sigma > maxSigma) {
            maxSigma = sigma;
            level = i;
        }
    }
    return level;
}

// Outer and inner outlines of a binary image, each point offset by `offset`.
std::vector<Outline> FindOutlines(const cv::Mat& binary, cv::Point offset) {
    std::vector<Outline> outlines;
    cv::findContours(binary, outlines, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, offset);
    return outlines;
}

// Runs the whole detection: grey, binary, outlines, filters, then a fitted rectangle per outline.
// True means at least one object. The caller must have released list.items before, as the pointer
// is overwritten here.
bool DetectObjects(int w, int h, uint8_t* img, ContourDetectParams& params, DetectedObjectList& list,
                   uint64_t* reserved) {
    cv::Mat work = WrapImage(w, h, img);
    // Kept per thread: a fresh frame-sized grey and binary image on every frame costs page faults.
    thread_local cv::Mat grey, bw;
    if (params.flags & 1u)
        work = GreenKeyed(work);
    GreyFromRgb(work, grey);
    // The threshold doubles as a selector: 0 chooses Otsu, 1 the triangle method, and values from
    // 1.5 up are the level itself.
    if (params.threshold < 0.5)
        BinaryThreshold(grey, bw, OtsuLevel(grey), params.maxValue);
    else if (params.threshold < 1.5)
        cv::threshold(grey, bw, params.threshold, params.maxValue, cv::THRESH_BINARY | cv::THRESH_TRIANGLE);
    else
        BinaryThreshold(grey, bw, params.threshold, params.maxValue);

    std::vector<Outline> outlines;
    // A region without width or height means the whole frame; the border filter and the area cap
    // are then left out.
    if (params.roiHeight < 1 || params.roiWidth < 1) {
        outlines = FindOutlines(bw, {0, 0});
    } else {
        const cv::Rect roi(params.roiX, params.roiY, params.roiWidth, params.roiHeight);
        // The intersection differs from the region as soon as a part sticks out: at frame width
        // 640, x 600 with width 100 is cut to 40 and refused. This must come before bw(roi).
        if ((roi & cv::Rect(0, 0, w, h)) != roi)
            throw cv::Exception(cv::Error::StsOutOfRange, "region outside the frame", __func__, __FILE__,
                                __LINE__);
        // The offset moves the points back to frame coordinates, which the filters, the drawing
        // and the reported centres use.
        outlines = FindOutlines(bw(roi), roi.tl());
        // Caps the area at the region less 4 pixels per direction: 100 x 50 gives 96 * 46 = 4416.
        // The cap is stored in the caller's parameters and remains there after the call.
        const double roiArea = static_cast<double>(roi.width - 4) * (roi.height - 4);
        if (roiArea < params.maxArea)
            params.maxArea = roiArea;
        DropBorderOutlines(outlines, roi);
    }
    SizeFilter(outlines, params);
    if (params.removeNested)
        RemoveNested(outlines);

    list.count = 0;
    if (!outlines.empty()) {
        // Sized for the case that each outline becomes an object, so the loop below needs no
        // bounds check. The memory is released with std::free, so it has to come from the C
        // allocator.
        list.items = static_cast<DetectedObject*>(std::calloc(outlines.size() + 1, sizeof(DetectedObject)));
        if (!list.items)
            return false;
    }

    // Rectangles nearly as large as the shorter frame side are rejected: in a 640 x 480 frame the
    // limit is 474.
    const double sideLimit = std::min(w, h) - 6;
    int count = 0;
    // Runs from the last outline to the first, which sets the order of the objects in the list.
    for (int i = static_cast<int>(outlines.size()) - 1; i >= 0; --i) {
        const Outline& o = outlines[static_cast<std::size_t>(i)];
        const cv::RotatedRect box = cv::minAreaRect(o);
        double longSide, shortSide, angle;
        // Makes the result independent of which side OpenCV calls the width. The angle follows the
        // long side and its sign is turned: width 20, height 50 at 30 degrees becomes long side 50
        // at 60 degrees.
        if (box.size.width > box.size.height) {
            longSide = box.size.width;
            shortSide = box.size.height;
            angle = -box.angle;
        } else {
            longSide = box.size.height;
            shortSide = box.size.width;
            angle = 90.0 - box.angle;
        }
        if (longSide > sideLimit || shortSide > sideLimit)
            continue;
        // The ranges A and B may match the two sides either way round, so the caller need not know
        // which one is longer.
        const bool fits = (InRange(longSide, params.sideAMin, params.sideAMax) &&
                           InRange(shortSide, params.sideBMin, params.sideBMax)) ||
                          (InRange(shortSide, params.sideAMin, params.sideAMax) &&
                           InRange(longSide, params.sideBMin, params.sideBMax));
        if (!fits)
            continue;
        DetectedObject& obj = list.items[count++];
        obj = DetectedObject{};
        obj.angle = angle;
        obj.longSide = longSide;
        obj.shortSide = shortSide;
        obj.centreX = box.center.x;
        obj.centreY = box.center.y;
        obj.area = std::fabs(cv::contourArea(o));
        obj.matchScore = 0.0;
        obj.matchValue = -65536.0;
        if (list.drawFlags)
            DrawObject(work, list.drawFlags, outlines, i, box, obj);
    }
    list.count = count;
    // After green keying the drawing went into a separate image and has to be copied to the
    // caller's, which then shows the blanked background too. Otherwise work is the caller's buffer
    // already.
    if (list.drawFlags && work.cols == w && work.rows == h && work.data != img)
        work.copyTo(WrapImage(w, h, img));
    if (count > 0 && reserved)
        *reserved = 0;
    return count > 0;
}

} // namespace

} // namespace imaging

using namespace imaging;

extern "C" {

bool Exp_DetectObjectsContoursRGB(int w, int h, uint8_t* img, ContourDetectParams* params, void* /*ignored*/,
                                  DetectedObjectList* list, uint64_t* reserved) {
    if (reserved)
        *reserved = 0;
    if (!list)
        return false;
    // Releases the result of the previous call, so one list can serve frame after frame. On first
    // use items must therefore be null, not uninitialised.
    if (list->items) {
        std::free(list->items);
        list->items = nullptr;
    }
    // A list without items never claims any.
    list->count = 0;
    if (!params || !ValidImage(w, h, img))
        return false;
    return Guarded(false, "Exp_DetectObjectsContoursRGB",
                   [&] { return DetectObjects(w, h, img, *params, *list, reserved); });
}

// Leaves an empty list that can be freed again or reused. The drawing flags are cleared as well,
// so they have to be set anew before the next detection.
void Exp_FreeDOCS(DetectedObjectList* list) {
    if (!list)
        return;
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->drawFlags = 0;
}

} // extern "C"
