/*
 * Checks how points become canvas calls: moves, lines, arcs and rectangles gather in the global
 * PolylineBuffer, go out as polylines when the chain breaks or the pen changes, and pass through
 * the screen rotation on the way. The canvas of a RecordingPass records each call, so the tests
 * compare point counts, end points and pen state instead of pixels. Buffer, rotation mode and
 * merge mode are globals that several tests leave changed, so each drawing test declares its own
 * RecordingPass before touching them. The last test covers the desk margins computed from
 * settings.
 */
#include "BoardTestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Op = RecordingCanvas::Op;

namespace {

// Runs along rows of 1000 points, so no two points are equal: point 999 is {999, 0} and point 1000
// is {0, 1}. A lost or repeated boundary point therefore shows up in a comparison.
std::vector<ScreenPoint> Line(int32_t n) {
    std::vector<ScreenPoint> points(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        points[i] = {i % 1000, i / 1000};
    return points;
}

} // namespace

TEST(PolylineBuffer, MoveToTheLastPointContinuesThePolyline) {
    RecordingPass pass;
    PolylineBuffer::MoveTo(1, 1);
    PolylineBuffer::LineTo(5, 1);
    // This move names the point the buffer already ends with, so it adds nothing; a second {5, 1}
    // would make the count 4.
    PolylineBuffer::MoveTo(5, 1);
    PolylineBuffer::LineTo(5, 9);
    EXPECT_EQ(PolylineBuffer::count, 3);
    EXPECT_TRUE(pass.canvas.Calls().empty());
    PolylineBuffer::MoveTo(0, 0); // breaks the chain: the three points are drawn
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].points, (std::vector<ScreenPoint>{{1, 1}, {5, 1}, {5, 9}}));
    EXPECT_EQ(PolylineBuffer::count, 1);
}

TEST(PolylineBuffer, LongPolylinesGoOutInChunksThatShareTheirBoundaryPoint) {
    RecordingPass pass;
    // Only the counts and the end points are compared below, so the recorder need not hold
    // millions of points.
    pass.canvas.SetKeepAllPoints(false);
    // Two chunks of 1599900 points sharing one: 2 * 1599900 - 1 = 3199799. The shared point keeps
    // the segment between the chunks from being lost.
    const std::vector<ScreenPoint> points = Line(3199799);
    PolylineBuffer::Flush(points.data(), static_cast<int32_t>(points.size()));
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pointCount, 1599900u);
    EXPECT_EQ(calls[1].pointCount, 1599900u);
    EXPECT_EQ(calls[1].points.front(), calls[0].points.back());
    EXPECT_EQ(calls[1].points.back(), points.back());
}

TEST(PolylineBuffer, GrowsByHalfAndKeepsItsPoints) {
    RecordingPass pass;
    EXPECT_EQ(PolylineBuffer::capacity, 10000);
    PolylineBuffer::MoveTo(0, 0);
    // The move and 10000 lines make 10001 points, one more than the starting capacity, so the
    // buffer has to grow exactly at the last line.
    for (int32_t i = 1; i <= 10000; ++i)
        PolylineBuffer::LineTo(i, 0);
    EXPECT_EQ(PolylineBuffer::capacity, 15001);
    EXPECT_EQ(PolylineBuffer::count, 10001);
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 10001u);
    // After drawing, the last point stays behind as the first of the next polyline, so a following
    // LineTo joins on without a gap.
    EXPECT_EQ(PolylineBuffer::count, 1);
    EXPECT_EQ(PolylineBuffer::points[0], (ScreenPoint{10000, 0}));
}

TEST(ScreenRotation, PointsTurnByTheModeTable) {
    struct Case {
        int32_t mode;
        // The values fit a screen of 1920 by 1080: mode 1 gives (y, 1080 - x), mode 2 gives (1920
        // - x, 1080 - y) and mode 3 gives (1920 - y, x).
        ScreenPoint expected;
    } const cases[] = {{0, {10, 20}}, {1, {20, 1070}}, {2, {1910, 1060}}, {3, {1900, 10}}};
    RecordingPass pass;
    for (const Case& c : cases) {
        ScreenRotationMode = c.mode;
        EXPECT_EQ(RotateScreenPoint({10, 20}), c.expected) << "mode " << c.mode;
    }
}

TEST(ScreenRotation, LongRotatedPolylineLosesNoPoints) {
    RecordingPass pass;
    pass.canvas.SetKeepAllPoints(false);
    ScreenRotationMode = 1;
    const std::vector<ScreenPoint> points = Line(kRotatedPointsCapacity + 5);
    DrawScreenPolyline(&pass.canvas, points.data(), static_cast<int32_t>(points.size()));
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pointCount, static_cast<size_t>(kRotatedPointsCapacity));
    // The 5 points left over plus the repeated last point of the first call.
    EXPECT_EQ(calls[1].pointCount, 6u);
    EXPECT_EQ(calls[1].points.front(), calls[0].points.back());
    EXPECT_EQ(calls[1].points.back(), RotateScreenPoint(points.back()));

    // Through the buffer: a whole chunk of the unrotated size still arrives complete.
    pass.canvas.Clear();
    const std::vector<ScreenPoint> longer = Line(PolylineBuffer::kChunkLength + 10);
    PolylineBuffer::Flush(longer.data(), static_cast<int32_t>(longer.size()));
    size_t drawn = 0;
    // Each call after the first repeats one point, so counting segments and adding 1 at the end
    // gives the number of distinct points, however many calls there are.
    for (const auto& call : pass.canvas.Calls())
        drawn += call.pointCount - 1;
    EXPECT_EQ(drawn + 1, longer.size());
    EXPECT_EQ(pass.canvas.Calls().back().points.back(), RotateScreenPoint(longer.back()));

    // A polygon larger than the rotation scratch is drawn whole.
    pass.canvas.Clear();
    DrawScreenPolygon(&pass.canvas, points.data(), static_cast<int32_t>(points.size()));
    // Unlike a polyline, a polygon cannot be split: each piece would be closed and filled as a
    // shape of its own.
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, points.size());
}

TEST(ScreenRotation, SuspendNestsAndRestores) {
    RecordingPass pass;
    ScreenRotationMode = 3;
    SuspendScreenRotation();
    // The second suspend must not save the mode again: it is 0 by now, and the 3 to restore would
    // be lost. Only the resume matching the first suspend brings it back.
    SuspendScreenRotation();
    EXPECT_EQ(ScreenRotationMode, 0);
    ResumeScreenRotation();
    EXPECT_EQ(ScreenRotationMode, 0);
    ResumeScreenRotation();
    EXPECT_EQ(ScreenRotationMode, 3);
    ResumeScreenRotation(); // unbalanced: nothing
    EXPECT_EQ(ScreenRotationMode, 3);
}

TEST(Arcs, ChordCountsFollowTheRadius) {
    RecordingPass pass;
    // Start and end coincide at {30, 10}, which means a whole turn and not an empty arc.
    PolylineBuffer::AddArc(30, 10, 30, 10, 10, 10, true); // full circle, radius 20
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 16u); // 15 chords

    pass.canvas.Clear();
    // FlushContinue left {30, 10} in the buffer; moving away replaces it, so the next arc has to
    // begin its own polyline. A lone point is dropped without a canvas call.
    PolylineBuffer::MoveTo(-1, -1);
    PolylineBuffer::AddArcInt(30, 10, 30, 10, 10, 10, false, true);
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].pointCount, 15u); // 14 chords
}

TEST(Arcs, TinyArcsAreOneSegmentOrNothing) {
    RecordingPass pass;
    // With a radius of 0.4 both ends round to {10, 10}; the segment is kept though it has no
    // length.
    PolylineBuffer::AddArc(10.4, 10, 10, 10.4, 10, 10, true);
    PolylineBuffer::FlushContinue();
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].points, (std::vector<ScreenPoint>{{10, 10}, {10, 10}}));

    pass.canvas.Clear();
    PolylineBuffer::MoveTo(-5, -5);
    PolylineBuffer::AddArcInt(11, 10, 10, 11, 10.2, 10.2, false, true);
    EXPECT_EQ(PolylineBuffer::count, 1); // nothing added
}

TEST(Arcs, ForwardOnlyChoosesTheStartingEnd) {
    RecordingPass pass;
    PolylineBuffer::AddArc(110, 100, 100, 110, 100, 100, true);
    PolylineBuffer::FlushContinue();
    // The first arc left its end {100, 110} in the buffer, which is also where the reversed arc
    // begins.
    PolylineBuffer::MoveTo(-9, -9);
    PolylineBuffer::AddArc(110, 100, 100, 110, 100, 100, false);
    PolylineBuffer::FlushContinue();
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].points.front(), (ScreenPoint{110, 100}));
    EXPECT_EQ(calls[0].points.back(), (ScreenPoint{100, 110}));
    std::vector<ScreenPoint> reversed(calls[1].points.rbegin(), calls[1].points.rend());
    EXPECT_EQ(reversed, calls[0].points);
}

TEST(Arcs, ChordEqualToTheDiameterSweepsHalfACircle) {
    RecordingPass pass;
    // The chord of 200 is twice the radius of 100, so neither arc is the longer one and the flag
    // must not change the side.
    for (bool major : {false, true}) {
        pass.canvas.Clear();
        PolylineBuffer::MoveTo(-99, -99);
        PolylineBuffer::AddArcInt(-100, 0, 100, 0, 0, 0, major, true);
        PolylineBuffer::FlushContinue();
        ASSERT_EQ(pass.canvas.Calls().size(), 1u);
        const auto& pts = pass.canvas.Calls()[0].points;
        // Both ends of the diameter, and every point on the circle on one side of it.
        EXPECT_EQ(pts.front(), (ScreenPoint{-100, 0}));
        EXPECT_EQ(pts.back(), (ScreenPoint{100, 0}));
        for (const ScreenPoint& p : pts) {
            // Rounding moves a point by up to half a pixel on each axis, about 0.71 in all, which
            // stays within the tolerance of 1.
            EXPECT_NEAR(std::hypot(p.x, p.y), 100.0, 1.0);
            EXPECT_LE(p.y, 0);
        }
    }
}

TEST(Arcs, DirectDrawingUsesTheCanvasWithoutTheBuffer) {
    RecordingPass pass;
    DrawArcDirect(&pass.canvas, 30, 10, 30, 10, 10, 10, false, true);
    // The same 14 chords that AddArcInt makes of this circle.
    EXPECT_EQ(pass.canvas.Count(Op::LineTo), 14u);
    EXPECT_EQ(PolylineBuffer::count, 0);
}

TEST(PenCache, ChangesFlushAndContinueFromTheLastPoint) {
    RecordingPass pass;
    SetPenColor(0x00FF00);
    SetPenWidth(3);
    PolylineBuffer::MoveTo(0, 0);
    PolylineBuffer::LineTo(10, 0);
    SetPenColor(0x00FF00); // unchanged: nothing drawn
    EXPECT_TRUE(pass.canvas.Calls().empty());
    // The pending line has to go out before the canvas gets the new colour, or it would be drawn
    // in blue-for-green mix-up; its end {10, 0} then starts the next polyline.
    SetPenColor(0x0000FF);
    PolylineBuffer::LineTo(10, 10);
    SetPenWidth(-4); // raised to 0
    EXPECT_EQ(pass.canvas.PenWidth(), 0);
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].penColor, 0x00FF00u);
    EXPECT_EQ(calls[0].penWidth, 3);
    EXPECT_EQ(calls[1].penColor, 0x0000FFu);
    EXPECT_EQ(calls[1].points, (std::vector<ScreenPoint>{{10, 0}, {10, 10}}));
}

TEST(PenCache, MergeModeIsReselectedOnEveryPenChange) {
    RecordingPass pass;
    MergePenMode = 1;
    PolylineBuffer::Begin();
    EXPECT_EQ(pass.canvas.GetRasterOp(), RasterOp::Merge);
    // Changes the operation on the canvas directly, behind the pen functions, to show that a
    // colour change selects Merge again.
    pass.canvas.SetRasterOp(RasterOp::Xor);
    SetPenColor(0x123456);
    EXPECT_EQ(pass.canvas.GetRasterOp(), RasterOp::Merge);
    MergePenMode = 0;
    PolylineBuffer::Begin();
    EXPECT_EQ(pass.canvas.GetRasterOp(), RasterOp::Copy);
}

TEST(PolylineBuffer, RectangleIsOneClosedPolyline) {
    RecordingPass pass;
    PolylineBuffer::DrawRect({1, 2, 30, 40});
    ASSERT_EQ(pass.canvas.Calls().size(), 1u);
    EXPECT_EQ(pass.canvas.Calls()[0].points,
              (std::vector<ScreenPoint>{{1, 2}, {30, 2}, {30, 40}, {1, 40}, {1, 2}}));
}

TEST(ClippedPolyline, StretchesOutsideTheWidenedClipBoxAreLeftOut) {
    RecordingPass pass;
    pass.canvas.SetClipRect({0, 0, 100, 100});
    LiveViewState.ScaleX = 1.0;
    LiveViewState.RouteToolDots = 0.0; // margin floor(0.5) + floor(2.5) + 2 = 4
    // The margin widens the box to -4..104, edges included: {104, 104} is still in and {105, 105}
    // is out. Points outside end a run, and {20, 20}, left alone after the last break, draws
    // nothing.
    const ScreenPoint points[] = {{10, 10}, {50, 10},   {500, 10},  {600, 10},
                                  {50, 50}, {104, 104}, {105, 105}, {20, 20}};
    DrawClippedScreenPolyline(points, 8);
    const auto& calls = pass.canvas.Calls();
    ASSERT_EQ(calls.size(), 2u) << pass.canvas.Describe();
    EXPECT_EQ(calls[0].points, (std::vector<ScreenPoint>{{10, 10}, {50, 10}}));
    EXPECT_EQ(calls[1].points, (std::vector<ScreenPoint>{{50, 50}, {104, 104}}));
}

TEST(DeskExtents, SettingsAreClampedIntoTheMargins) {
    TempSettingsEnv env;
    struct Case {
        double value;
        double margin;
    } const cases[] = {{70.0, 58.0}, {-3.0, 8.0}, {4.0, 12.0}};
    for (const Case& c : cases) {
        WriteSettingsDouble("ExtendedDesk[in]", c.value);
        WriteSettingsDouble("ExtendedDeskHeight[in]", 1.5);
        LoadExtendedDeskSettings();
        EXPECT_DOUBLE_EQ(DeskMarginLeft, c.margin) << c.value;
        EXPECT_DOUBLE_EQ(DeskMarginRight, c.margin) << c.value;
        // The width setting widens left and right alike, while the height setting goes to the top
        // only: 8 + 1.5 = 9.5.
        EXPECT_DOUBLE_EQ(DeskMarginBottom, 8.0);
        EXPECT_DOUBLE_EQ(DeskMarginTop, 9.5);
    }
    SetExtendedDesk(4.0, 0.0);
    EXPECT_DOUBLE_EQ(DeskMarginTop, 8.0);
    EXPECT_DOUBLE_EQ(DeskMarginLeft, 12.0);
}
