// Rubber-band erasing: marking by the rectangle (inside or outside), region contours decided as a
// whole, the 32-level snapshot stack with its undo, and the edit counter.
#include "BoardTestEnv.h"
#include "base/KeyedArray.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/PrimitiveList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Strokes 10 dots wide and dots of the given size, of kind 1.
PlotPrimitive Line(double x, double y, double x1, double y1, int32_t regionFlag = 0) {
    PlotPrimitive p = Stroke(1, x, y, x1, y1, 10, 10);
    p.regionFlag = regionFlag;
    return p;
}

PlotPrimitive Flash(double x, double y, double size) {
    return ::Flash(1, x, y, size, size);
}

struct ErasePlot {
    PlotContext plot;
    explicit ErasePlot(const std::vector<PlotPrimitive>& prims) {
        plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        plot.primitives = std::make_unique<PrimitiveList>();
        for (size_t i = 0; i < prims.size(); ++i)
            plot.primitives->Append(prims[i]);
    }
    std::vector<int> Marks() const {
        std::vector<int> m;
        for (int32_t i = 0; i < plot.primitives->Count(); ++i)
            m.push_back(plot.primitives->At(i).marked);
        return m;
    }
    int32_t Count() const { return plot.primitives->Count(); }
};

// The marking frame: dots / 1000 in X, minus dots / 1000 in Y. Rectangle 0..1 inch x -1..0 inch
// holds the layer dots 0..1000 in both axes.
constexpr double kRect[4] = {0, -1, 1, 0};

TEST(RectangleErase, MarksInsideOrOutsideByPoints) {
    ErasePlot e({Line(100, 100, 900, 900), Line(100, 100, 1500, 100), Flash(990, 500, 200)});
    EXPECT_EQ(e.plot.EditPrimitivesInRect(kRect, false), 3);
    // The half-inside line is not inside; the flash counts by its centre, not its pad.
    EXPECT_EQ(e.Marks(), (std::vector<int>{1, 0, 1}));
    e.plot.EditPrimitivesInRect(kRect, true);
    EXPECT_EQ(e.Marks(), (std::vector<int>{0, 1, 0}));
}

// A region contour gets one mark from all its points; edges that follow a closed contour without a
// new-contour flag form their own range and never mark the records before them.
TEST(RectangleErase, RegionContoursAreDecidedWhole) {
    ErasePlot e({
        Line(5000, 5000, 5100, 5100),                // a stroke far outside
        Line(100, 100, 200, 100, kRegionNewPolygon), // contour 1, inside
        Line(200, 100, 200, 200, 1),
        Line(200, 200, 100, 100, 1),
        Line(300, 300, 800, 300, 1), // contour 2 without a new flag, inside
        Line(800, 300, 300, 400, 1),
        Line(300, 400, 300, 300, 1),
        Line(100, 600, 1500, 600, kRegionNewPolygon), // contour 3, half outside
        Line(1500, 600, 100, 700, 1),
        Line(100, 700, 100, 600, 1),
    });
    e.plot.EditPrimitivesInRect(kRect, false);
    EXPECT_EQ(e.Marks(), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(e.plot.PushUndoAndDeleteMarked());
    EXPECT_EQ(e.Count(), 4) << "the far stroke and the half-outside contour stay";
}

TEST(RectangleErase, UndoKeepsThirtyTwoLevels) {
    std::vector<PlotPrimitive> prims;
    for (int i = 0; i < 40; ++i)
        prims.push_back(Flash(i * 100 + 50, 500, 20)); // 0..9 inside the one-inch rectangle
    ErasePlot e(prims);
    EXPECT_FALSE(e.plot.Undo()) << "nothing to undo";
    EXPECT_FALSE(e.plot.HasEdits());
    // 33 pushes, each deleting the flash that the moving rectangle holds.
    for (int i = 0; i < 33; ++i) {
        const double rect[4] = {(i * 100 + 10) / 1000.0, -1, (i * 100 + 90) / 1000.0, 0};
        e.plot.EditPrimitivesInRect(rect, false);
        EXPECT_TRUE(e.plot.PushUndoAndDeleteMarked()) << i;
    }
    EXPECT_EQ(e.Count(), 7);
    EXPECT_EQ(e.plot.undoDepth, 32);
    EXPECT_TRUE(e.plot.HasEdits());
    e.plot.ClearEdits();
    EXPECT_FALSE(e.plot.HasEdits());
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(e.plot.Undo()) << i;
    EXPECT_FALSE(e.plot.Undo());
    EXPECT_TRUE(e.plot.HasEdits());
    // The oldest snapshot was dropped: the state after the first push comes back.
    EXPECT_EQ(e.Count(), 39);
    EXPECT_EQ(e.plot.primitives->At(0).x, 150);
    for (int m : e.Marks())
        EXPECT_EQ(m, 0);
}

TEST(RectangleErase, PushWithoutMarksStillAddsALevel) {
    ErasePlot e({Flash(5000, 5000, 20), Flash(6000, 5000, 20)});
    e.plot.EditPrimitivesInRect(kRect, false);
    EXPECT_FALSE(e.plot.PushUndoAndDeleteMarked());
    EXPECT_EQ(e.plot.undoDepth, 1);
    EXPECT_FALSE(e.plot.HasEdits());
    EXPECT_TRUE(e.plot.Undo());
    EXPECT_EQ(e.Count(), 2);
    EXPECT_TRUE(e.plot.HasEdits());
}

// A turned drill layer: marking tests the turned hits, leaves the stored ones alone, gives the
// same marks when repeated, and the erase goes back with undo.
TEST(RectangleErase, TurnedDrillHitsMarkWithoutMoving) {
    ExcellonReader drill;
    drill.Init(std::string(VK_TEST_DATA_DIR) + "/board/model/holes.drl", 0);
    ASSERT_TRUE(drill.Load());
    ASSERT_EQ(drill.hits()->Count(), 3);
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.drill = &drill;
    plot.SetRotation(std::numbers::pi / 2, 0, 0); // (x, y) dots -> (y, -x)
    std::vector<double> before;
    for (int32_t i = 0; i < 3; ++i) {
        DrillHit h;
        drill.hits()->GetAt(i, &h);
        before.insert(before.end(), {h.startX, h.startY});
    }
    // A small rectangle round the second hit as the turned layer shows it (marking frame: Y up).
    double tx = before[2] * 1000, ty = before[3] * 1000;
    plot.Rotate(tx, ty);
    const double rect[4] = {tx / 1000 - 0.05, -ty / 1000 - 0.05, tx / 1000 + 0.05, -ty / 1000 + 0.05};
    EXPECT_NE(tx, before[2] * 1000) << "the hit is turned";
    std::vector<int> marks[2];
    for (auto& m : marks) {
        EXPECT_EQ(plot.EditPrimitivesInRect(rect, false), 0);
        for (int32_t i = 0; i < 3; ++i) {
            DrillHit h;
            drill.hits()->GetAt(i, &h);
            m.push_back(h.mark);
            EXPECT_EQ(h.startX, before[size_t(i) * 2]);
            EXPECT_EQ(h.startY, before[size_t(i) * 2 + 1]);
        }
    }
    EXPECT_EQ(marks[0], marks[1]);
    EXPECT_EQ(std::count(marks[0].begin(), marks[0].end(), 1), 1);
    EXPECT_TRUE(plot.PushUndoAndDeleteMarked());
    EXPECT_EQ(drill.hits()->Count(), 2);
    EXPECT_TRUE(plot.Undo());
    EXPECT_EQ(drill.hits()->Count(), 3);
    plot.drill = nullptr;
}

} // namespace
