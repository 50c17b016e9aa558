// Contour commands on the plot: the hit test with the tool tolerances, selection by flags, the
// contour area, and the nesting analysis that hides the inner outline of tool-width rings.
#include "BoardTestEnv.h"
#include "base/KeyedArray.h"
#include "board/PlotContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A closed rectangle of four runs; the streams outlive the plot's list (owned here).
std::vector<uint8_t> RectStream(double l, double t, double r, double b, bool reversed) {
    double pts[5][2] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
    if (reversed)
        std::swap(pts[1], pts[3]);
    std::vector<uint8_t> s(4 * 42, 0);
    for (int i = 0; i < 4; ++i) {
        const uint16_t tag = 0x28;
        const double v[5] = {pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], 2};
        std::memcpy(s.data() + i * 42, &tag, 2);
        std::memcpy(s.data() + i * 42 + 2, v, sizeof v);
    }
    return s;
}

struct ContourPlot {
    PlotContext plot;
    std::vector<std::vector<uint8_t>> streams;
    ContourPlot() {
        plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        plot.view.ScaleX = plot.view.ScaleY = 1;
        plot.view.RouteToolDots = 8;
        plot.view.CutToolDots = 40;
        plot.contours = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(PlotContour)), 1, 10);
    }
    ~ContourPlot() {
        for (int32_t i = 0; i < plot.contours->Count(); ++i) // the streams are ours
            static_cast<PlotContour*>(plot.contours->PayloadAt(i))->elements = nullptr;
    }
    void Add(int32_t l, int32_t t, int32_t r, int32_t b, bool reversed = false) {
        streams.push_back(RectStream(l, t, r, b, reversed));
        PlotContour c;
        c.elementCount = 4;
        c.elements = streams.back().data();
        c.boundsLeft = l, c.boundsTop = t, c.boundsRight = r, c.boundsBottom = b;
        c.closed = 1;
        plot.contours->Insert(uint64_t(plot.contours->Count() + 1), &c);
    }
    const PlotContour& At(int32_t i) const {
        return *static_cast<const PlotContour*>(plot.contours->PayloadAt(i));
    }
};

TEST(ContourSelection, ClickHitsWithinTheCutToolRadius) {
    RecordingPass pass;
    ContourPlot c;
    c.Add(100, 100, 300, 200);
    const double r = 40 / 2.0;
    EXPECT_FALSE(c.plot.ToggleContourNear(200, 100 - 1.4 * r));
    EXPECT_EQ(c.At(0).visible, 1);
    EXPECT_TRUE(c.plot.ToggleContourNear(200, 100 - 0.9 * r));
    EXPECT_EQ(c.At(0).visible, 0);
    // Beyond a run's end (its foot off the run) is no hit, even near the corner.
    EXPECT_FALSE(IsNearSegment(0, 0, 10, 0, 12, 0, 5));
    EXPECT_TRUE(IsNearSegment(0, 0, 10, 0, 5, 3, 5));
}

TEST(ContourSelection, FlagsChangeOnlyWhereTheyDiffer) {
    RecordingPass pass;
    ContourPlot c;
    c.Add(0, 0, 10, 10);
    c.Add(20, 0, 30, 10);
    EXPECT_EQ(c.plot.SetContourSelection(true, false, 1), 2);
    EXPECT_EQ(c.plot.SetContourSelection(true, false, 1), 0);
    EXPECT_EQ(c.plot.SetToolOfSelectedContours(true, 9), 2);
    EXPECT_EQ(c.plot.SetSelectedContoursVisible(false, true, 0), 2);
    EXPECT_EQ(c.At(1).visible, 0);
    EXPECT_EQ(c.plot.SetContourSelection(false, true, 0), 2);
    EXPECT_EQ(c.At(0).selected, 0);
    const int32_t rect[4] = {-5, -5, 15, 15};
    EXPECT_EQ(c.plot.SelectContoursInRect(rect, false), 1);
    EXPECT_EQ(c.At(0).selected, 1);
}

TEST(ContourSelection, AreaAndNesting) {
    ContourPlot c;
    c.Add(0, 0, 1, 1);
    double cx = 0, cy = 0;
    const double a = c.plot.GetContourArea(c.At(0).elements, 4, true, cx, cy);
    EXPECT_DOUBLE_EQ(std::fabs(a), 1.0);
    EXPECT_DOUBLE_EQ(cx, 0.5);
    EXPECT_DOUBLE_EQ(cy, 0.5);

    // A ring as wide as the cut tool: its inner outline is hidden; an island elsewhere stays.
    ContourPlot r;
    r.Add(0, 0, 200, 200);
    r.Add(40, 40, 160, 160, true); // a hole: margins 40 = the cut tool, centroids together
    r.Add(60, 60, 70, 70, true);   // a small hole off the centre: kept
    r.Add(300, 300, 320, 320);
    r.plot.ClassifyContours();
    EXPECT_EQ(r.At(0).nesting, 2);
    EXPECT_EQ(r.At(1).nesting, 1);
    EXPECT_EQ(r.At(1).containerCount, 1);
    EXPECT_EQ(r.At(0).visible, 1);
    EXPECT_EQ(r.At(1).visible, 0);
    EXPECT_EQ(r.At(2).visible, 1) << "a hole that is no ring";
    EXPECT_EQ(r.At(3).visible, 1);
}

} // namespace
