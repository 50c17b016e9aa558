#pragma once
// Measures of a copper clearing with OpenCV, shared by the clearing's tests and its benchmark: the
// tool discs along the paths, the share of the area a round tool can reach that they cover, and the
// copper they cut.
#include "geometry/CopperClearing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Marks (255) every pixel whose centre lies within d / 2 of a path: the tool of diameter d moved
// along every path of the list.
inline void DrawToolDiscs(const std::vector<RubOutPath>& paths, int32_t d, cv::Mat& discs) {
    const double r = d / 2.0, r2 = r * r + 1e-9;
    const int32_t reach = static_cast<int32_t>(std::ceil(r));
    auto sweep = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
        const int32_t x0 = std::max(0, std::min(ax, bx) - reach),
                      x1 = std::min(discs.cols - 1, std::max(ax, bx) + reach);
        const int32_t y0 = std::max(0, std::min(ay, by) - reach),
                      y1 = std::min(discs.rows - 1, std::max(ay, by) + reach);
        const double vx = bx - ax, vy = by - ay, vv = vx * vx + vy * vy;
        for (int32_t y = y0; y <= y1; ++y) {
            uint8_t* row = discs.ptr<uint8_t>(y);
            for (int32_t x = x0; x <= x1; ++x) {
                const double t = vv > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / vv, 0.0, 1.0) : 0.0;
                const double dx = x - ax - t * vx, dy = y - ay - t * vy;
                if (dx * dx + dy * dy <= r2)
                    row[x] = 255;
            }
        }
    };
    for (const RubOutPath& p : paths) {
        const int32_t n = p.Count();
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = std::min(i + 1, n - 1);
            sweep(p.points[size_t(i) * 2], p.points[size_t(i) * 2 + 1], p.points[size_t(j) * 2],
                  p.points[size_t(j) * 2 + 1]);
        }
    }
}

// The tool of diameter d drawn along every path as OpenCV strokes of that thickness, the way the
// clearing's pictures and the peer pipeline draw it: a little wider than DrawToolDiscs.
inline void DrawToolStrokes(const std::vector<RubOutPath>& paths, int32_t d, cv::Mat& strokes) {
    for (const RubOutPath& p : paths) {
        std::vector<cv::Point> pts;
        pts.reserve(size_t(p.Count()));
        for (int32_t i = 0; i < p.Count(); ++i)
            pts.emplace_back(p.points[size_t(i) * 2], p.points[size_t(i) * 2 + 1]);
        cv::polylines(strokes, pts, false, cv::Scalar(255), d);
    }
}

// The tool of diameter d as a structuring element: the pixels whose centre lies within d / 2 of
// the middle one, the same disc DrawToolDiscs draws.
inline cv::Mat ToolDisc(int32_t d) {
    const int32_t reach = d / 2;
    cv::Mat k(2 * reach + 1, 2 * reach + 1, CV_8UC1, cv::Scalar(0));
    for (int32_t y = -reach; y <= reach; ++y)
        for (int32_t x = -reach; x <= reach; ++x)
            if (4 * (x * x + y * y) <= d * d)
                k.at<uint8_t>(y + reach, x + reach) = 1;
    return k;
}

// The share of the area a tool of diameter d can reach without touching copper (the opening of the
// free area, 255 = free, with the tool's disc) that the discs cover. The clearing keeps a frame
// round the raster, and the pass's border band keeps the tool half a diameter further in: that
// strip is not asked for.
inline double ReachableCoverage(const cv::Mat& free, const cv::Mat& discs, int32_t d) {
    cv::Mat padded, opening;
    cv::copyMakeBorder(free, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::rectangle(padded, cv::Rect(0, 0, padded.cols, padded.rows), cv::Scalar(0), 2 * (d / 2 + 2));
    cv::morphologyEx(padded, opening, cv::MORPH_OPEN, ToolDisc(d));
    opening = opening(cv::Rect(1, 1, free.cols, free.rows));
    cv::Mat both;
    cv::bitwise_and(opening, discs, both);
    const double open = cv::countNonZero(opening);
    return open > 0 ? cv::countNonZero(both) / open : 1.0;
}

// Copper pixels under the discs, the copper eroded by one pixel first: a tool whose rim grazes the
// copper's edge pixels is the raster's own rounding, one reaching further in cuts the copper.
inline int32_t CopperCut(const cv::Mat& free, const cv::Mat& discs) {
    cv::Mat copper, eroded;
    cv::copyMakeBorder(~free, copper, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::erode(copper, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat cut;
    cv::bitwise_and(eroded(cv::Rect(1, 1, free.cols, free.rows)), discs, cut);
    return cv::countNonZero(cut);
}

// The least distance from a tool centre (the vertices, and the segments between them at one-pixel
// steps) to the centre of a copper pixel; the raster's edge is not copper. Centres outside the
// raster count as on copper.
inline double CentreClearance(const cv::Mat& free, const std::vector<RubOutPath>& paths) {
    cv::Mat freeBeyond, dist;
    cv::copyMakeBorder(free, freeBeyond, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::distanceTransform(freeBeyond, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double least = 1e9;
    for (const RubOutPath& p : paths)
        for (int32_t i = 0; i < p.Count(); ++i) {
            const cv::Point a(p.points[size_t(i) * 2], p.points[size_t(i) * 2 + 1]);
            const cv::Point b = i + 1 < p.Count()
                                    ? cv::Point(p.points[size_t(i + 1) * 2], p.points[size_t(i + 1) * 2 + 1])
                                    : a;
            const int32_t steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
            for (int32_t s = 0; s <= steps; ++s) {
                const int32_t x = steps ? a.x + int32_t(std::lround(double(b.x - a.x) * s / steps)) : a.x;
                const int32_t y = steps ? a.y + int32_t(std::lround(double(b.y - a.y) * s / steps)) : a.y;
                if (x < 0 || y < 0 || x >= free.cols || y >= free.rows)
                    return 0;
                least = std::min(least, double(dist.at<float>(y + 1, x + 1)));
            }
        }
    return least;
}
