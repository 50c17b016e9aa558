// The plot side of the contour commands: hit test and rectangle selection, flag changes with an
// immediate redraw of each changed contour, and the analysis that classifies contours by nesting.
#include "base/ColorMap.h"
#include "base/KeyedArray.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The element stream's points as the area and hit tests walk it: the first start point, then the
// end of every element (an arc's start on a mirrored plot); runs flagged for the segment test.
struct PathPoint {
    double x, y;
    bool run; // the point ends a straight run from the previous point
};

// Gives the first start and one point for each known element, at most n + 1 in all; null or empty
// input gives none. An unknown tag leaves the offset where it is, so the remaining rounds read the
// same tag and add nothing.
std::vector<PathPoint> WalkPath(const uint8_t* elements, int32_t n, bool mirrorY) {
    std::vector<PathPoint> pts;
    if (elements == nullptr || n <= 0)
        return pts;
    pts.reserve(size_t(n) + 1);
    size_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t tag = layer::ReadTag(elements + at);
        if (tag != layer::kRunTag && tag != layer::kArcTag)
            continue; // an unknown tag does not advance
        double v[4];
        std::memcpy(v, elements + at + 2, sizeof v);
        if (pts.empty())
            pts.push_back({v[0], v[1], false});
        if (tag == layer::kRunTag)
            pts.push_back({v[2], v[3], true});
        else
            pts.push_back(mirrorY ? PathPoint{v[0], v[1], false} : PathPoint{v[2], v[3], false});
        at += tag == layer::kRunTag ? layer::kRunBytes : layer::kArcBytes;
    }
    return pts;
}

} // namespace

// Finds the foot of the perpendicular from the three side lengths; t is its distance from the
// first end. For (0,0)-(10,0) and the point (3,4), pa2 = 25 and pb2 = 65 give t = (-4 + 10) / 2 =
// 3 and h2 = 25 - 9 = 16, so the distance is 4 and tol has to exceed it.
bool IsNearSegment(double x1, double y1, double x2, double y2, double x, double y, double tol) {
    const double l = std::hypot(x2 - x1, y2 - y1);
    const double pa2 = (x - x1) * (x - x1) + (y - y1) * (y - y1);
    // A segment without length is treated as a point, which also avoids dividing by zero below.
    if (l <= 1e-8)
        return std::sqrt(pa2) < tol;
    const double pb2 = (x - x2) * (x - x2) + (y - y2) * (y - y2);
    const double t = ((pa2 - pb2) / l + l) / 2;
    // Points beyond either end are not near, however large tol is.
    if (t > l || t < 0)
        return false;
    const double h2 = pa2 - t * t;
    if (h2 >= 0)
        return std::sqrt(h2) < tol;
    // Rounding can push h2 just below zero for a point on the line, where sqrt would give NaN.
    return std::fabs(h2) < 1e-6 && tol > 1e-6;
}

// Boxes are left, top, right, bottom. A shared edge does not count as inside, so of two equal
// boxes neither contains the other.
bool IsBoxStrictlyInside(const int32_t inner[4], const int32_t outer[4]) {
    auto between = [](int32_t v, int32_t lo, int32_t hi) { return lo < v && v < hi; };
    return between(inner[0], outer[0], outer[2]) && between(inner[2], outer[0], outer[2]) &&
           between(inner[1], outer[1], outer[3]) && between(inner[3], outer[1], outer[3]);
}

// Only straight runs can be hit, plus the closing line of a closed contour with two or more
// elements; the stretch of an arc is passed over.
bool PlotContext::IsNearContourPath(const uint8_t* elements, int32_t n, bool closed, double x, double y,
                                    double tol) const {
    const auto pts = WalkPath(elements, n, mirrorY != 0);
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i].run && IsNearSegment(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, x, y, tol))
            return true;
    if (n >= 2 && closed && pts.size() >= 2)
        return IsNearSegment(pts.back().x, pts.back().y, pts.front().x, pts.front().y, x, y, tol);
    return false;
}

// Signed area from the cross products of neighbouring points; the sign follows the direction of
// travel. The closed square (0,0), (2,0), (2,2), (0,2) gives s = 8, area 4 and centroid (1,1);
// walked backwards its area is -4. When the result is 0, cx and cy are left untouched, so the
// caller has to set them first.
double PlotContext::GetContourArea(const uint8_t* elements, int32_t n, bool closed, double& cx,
                                   double& cy) const {
    auto pts = WalkPath(elements, n, mirrorY != 0);
    if (n >= 2 && closed && pts.size() >= 2 &&
        (pts.back().x != pts.front().x || pts.back().y != pts.front().y)) {
        // The repeated last point adds a cross product of 0; the line back to the first point is
        // what closes the sum.
        pts.push_back(pts.back());
        pts.push_back(pts.front());
    }
    if (pts.size() < 2)
        return 0;
    double s = 0, sx = 0, sy = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const double c = pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
        s += c;
        sx += (pts[i].x + pts[i + 1].x) * c;
        sy += (pts[i].y + pts[i + 1].y) * c;
    }
    if (s == 0)
        return 0;
    const double area = s * 0.5;
    cx = sx / (6 * area);
    cy = sy / (6 * area);
    return area;
}

bool PlotContext::ToggleContourAt(int32_t x, int32_t y) {
    if (!contours)
        return false;
    double lx = x, ly = y;
    ScreenToLayer(lx, ly);
    return ToggleContourNear(lx, ly);
}

// Toggles the first contour in array order whose path lies within half a tool width of the point,
// and no other: its selection in image mode, its visibility otherwise.
bool PlotContext::ToggleContourNear(double x, double y) {
    if (!contours)
        return false;
    const bool image = imageScaleMode == 1;
    const double rR = view.RouteToolDots / 2, rC = view.CutToolDots / 2;
    // Margins for the quick box test that precedes the walk along the path: the rounded radius
    // plus 2. A RouteToolDots of 11 gives 5.5, rounded to 6, so 8.
    const auto mR = static_cast<int32_t>(std::floor(rR + 0.5) + 2.0);
    const auto mC = static_cast<int32_t>(std::floor(rC + 0.5) + 2.0);
    const auto px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    KeyedArrayLock lock(*contours);
    for (int32_t i = 0; i < contours->Count(); ++i) {
        PlotContour c;
        if (!contours->GetAt(i, &c))
            continue;
        const bool route = image && c.tool == 0;
        const int32_t m = route ? mR : mC;
        const double d = route ? rR : rC;
        if (px < c.boundsLeft - m || px > c.boundsRight + m || py < c.boundsTop - m ||
            py > c.boundsBottom + m)
            continue;
        if (!IsNearContourPath(c.elements, c.elementCount, c.closed != 0, x, y, d))
            continue;
        if (image)
            c.selected = !c.selected;
        else
            c.visible = !c.visible;
        // c is a copy, so the change has to be written back.
        contours->PutAt(i, &c);
        SetPenWidth(layer::ContourPenWidth(view, c.tool));
        DrawElementStream(c.elements, c.elementCount, c.closed != 0);
        if (image && c.selected) {
            SetPenColor(ColorMapColour("Rubout selection"));
            SetPenWidth(0);
            DrawElementStream(c.elements, c.elementCount, c.closed != 0);
        }
        PolylineBuffer::FlushContinue();
        return true;
    }
    return false;
}

// Selects the contours whose whole box lies in the rectangle, edges included, and returns how many
// changed state.
int32_t PlotContext::SelectContoursInRect(const int32_t rect[4], bool deselectOutside) {
    if (!contours)
        return 0;
    double x1 = rect[0], y1 = rect[1], x2 = rect[2], y2 = rect[3];
    ScreenToLayer(x1, y1);
    ScreenToLayer(x2, y2);
    const auto r = [](double v) { return static_cast<int32_t>(std::floor(v + 0.5)); };
    // The corners may come in any order and the conversion may swap them, so they are sorted only
    // now.
    const int32_t l = std::min(r(x1), r(x2)), t = std::min(r(y1), r(y2));
    const int32_t rt = std::max(r(x1), r(x2)), b = std::max(r(y1), r(y2));
    int32_t changed = 0;
    KeyedArrayLock lock(*contours);
    for (int32_t i = 0; i < contours->Count(); ++i) {
        PlotContour c;
        if (!contours->GetAt(i, &c))
            continue;
        const bool inside = l <= c.boundsLeft && c.boundsLeft <= rt && t <= c.boundsTop && c.boundsTop <= b &&
                            l <= c.boundsRight && c.boundsRight <= rt && t <= c.boundsBottom &&
                            c.boundsBottom <= b;
        // Contours outside keep their state unless deselectOutside is set.
        const uint8_t want = inside ? 1 : (deselectOutside ? 0 : c.selected);
        if (want == c.selected)
            continue;
        c.selected = want;
        contours->PutAt(i, &c);
        ++changed;
        if (want) {
            SetPenColor(ColorMapColour("Rubout selection"));
            SetPenWidth(0);
        } else {
            SetPenWidth(layer::ContourPenWidth(view, c.tool));
        }
        DrawElementStream(c.elements, c.elementCount, c.closed != 0);
    }
    if (changed > 0)
        PolylineBuffer::FlushContinue();
    return changed;
}

namespace {

// Applies change to every contour it accepts, writing back, counting and redrawing the changed ones.
template <class Change> int32_t ChangeContours(PlotContext& plot, bool redraw, Change change) {
    if (!plot.contours)
        return 0;
    int32_t changed = 0;
    KeyedArrayLock lock(*plot.contours);
    for (int32_t i = 0; i < plot.contours->Count(); ++i) {
        PlotContour c;
        // change works on a copy and reports whether to keep it; after false its edits are lost.
        if (!plot.contours->GetAt(i, &c) || !change(c))
            continue;
        plot.contours->PutAt(i, &c);
        ++changed;
        if (redraw) {
            SetPenWidth(layer::ContourPenWidth(plot.view, c.tool));
            plot.DrawElementStream(c.elements, c.elementCount, c.closed != 0);
            if (c.selected) {
                SetPenColor(ColorMapColour("Rubout selection"));
                SetPenWidth(0);
                plot.DrawElementStream(c.elements, c.elementCount, c.closed != 0);
            }
        }
    }
    if (redraw && changed > 0)
        PolylineBuffer::FlushContinue();
    return changed;
}

} // namespace

int32_t PlotContext::SetToolOfSelectedContours(bool redraw, int32_t tool) {
    return ChangeContours(*this, redraw, [&](PlotContour& c) {
        // A contour that already has the tool is neither counted nor redrawn.
        if (!c.selected || c.tool == tool)
            return false;
        c.tool = tool;
        return true;
    });
}

// With invert set every contour changes and value is ignored.
int32_t PlotContext::SetContourSelection(bool redraw, bool invert, uint8_t value) {
    return ChangeContours(*this, redraw, [&](PlotContour& c) {
        if (!invert && c.selected == value)
            return false;
        c.selected = invert ? !c.selected : value;
        return true;
    });
}

// Touches selected contours only; with toggle set, value is ignored.
int32_t PlotContext::SetSelectedContoursVisible(bool redraw, bool toggle, uint8_t value) {
    return ChangeContours(*this, redraw, [&](PlotContour& c) {
        if (!c.selected || (!toggle && c.visible == value))
            return false;
        c.visible = toggle ? !c.visible : value;
        return true;
    });
}

// Works out area and centroid of each contour, then from the bounding boxes its nesting (2 inside
// no other, 1 inside another), and from these which contours are visible. Earlier tool and
// visibility choices are overwritten.
void PlotContext::ClassifyContours() {
    if (!contours)
        return;
    const bool image = imageScaleMode == 1;
    KeyedArrayLock lock(*contours);
    const int32_t n = contours->Count();
    std::vector<PlotContour> all(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        PlotContour& c = all[size_t(i)];
        if (!contours->GetAt(i, &c))
            continue;
        double cx = 0, cy = 0;
        c.area = GetContourArea(c.elements, c.elementCount, c.closed != 0, cx, cy);
        c.centroidX = cx;
        c.centroidY = cy;
        c.visible = image ? 1 : 0;
        c.tool = 0;
        c.nesting = 2;
        c.containerCount = 0;
        contours->PutAt(i, &c);
    }
    // Comparing all pairs grows with the square of n, so it is left out above 10000 contours; the
    // records then keep the values just written.
    if (image || n > 10000)
        return;
    auto box = [](const PlotContour& c, int32_t out[4]) {
        out[0] = c.boundsLeft;
        out[1] = c.boundsTop;
        out[2] = c.boundsRight;
        out[3] = c.boundsBottom;
    };
    for (int32_t i = 0; i < n; ++i) {
        int32_t bi[4];
        box(all[size_t(i)], bi);
        for (int32_t j = i + 1; j < n; ++j) {
            int32_t bj[4];
            box(all[size_t(j)], bj);
            if (IsBoxStrictlyInside(bj, bi)) {
                all[size_t(j)].nesting = 1;
                ++all[size_t(j)].containerCount;
            } else if (IsBoxStrictlyInside(bi, bj)) {
                all[size_t(i)].nesting = 1;
                ++all[size_t(i)].containerCount;
                // i needs no further tests: whatever lies in i also lies in j and is found from
                // there. The count can therefore stay below the number of boxes around i: with A
                // inside B inside C, stored in that order, A stops at 1.
                break;
            }
        }
    }
    // Contours inside no other are shown, nested ones only when their signed area is negative.
    for (PlotContour& c : all)
        if (c.nesting == 2 || (c.nesting == 1 && c.area < 0))
            c.visible = 1;
    // The inner outline of a ring as wide as the cut tool is no path of its own.
    const double cut = view.CutToolDots;
    // Limits for the gap between the two boxes: a cut tool of 10 dots gives lo = 10 - 4 = 6 and hi
    // = floor(14.14 + 1.5) = 15.
    const auto lo = static_cast<int32_t>(std::floor(cut + 0.5) - 4.0);
    const auto hi = static_cast<int32_t>(std::floor(cut * 1.4142135623731 + 1.0 + 0.5));
    const double reach = cut * 2.5;
    for (int32_t i = 0; i < n; ++i) {
        const PlotContour& o = all[size_t(i)];
        if (o.nesting != 2)
            continue;
        int32_t bo[4];
        box(o, bo);
        for (int32_t j = i + 1; j < n; ++j) {
            PlotContour& in = all[size_t(j)];
            int32_t bj[4];
            box(in, bj);
            if (!in.visible || in.nesting != 1 || !IsBoxStrictlyInside(bj, bo))
                continue;
            // Centroids further apart than 2.5 tool widths rule out a ring.
            if (std::hypot(in.centroidX - o.centroidX, in.centroidY - o.centroidY) > reach)
                continue;
            // The gap has to fit on all four sides. A pair is tried only when the outer contour
            // comes earlier in the array.
            const int32_t margins[4] = {bj[0] - bo[0], bj[1] - bo[1], bo[2] - bj[2], bo[3] - bj[3]};
            if (std::all_of(std::begin(margins), std::end(margins),
                            [&](int32_t m) { return lo <= m && m <= hi; }))
                in.visible = 0;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        contours->PutAt(i, &all[size_t(i)]);
}
