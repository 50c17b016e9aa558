// Desk <-> view <-> client transforms in the four screen rotations across the zoom range, the
// zoom list and its limits, scrolling and the desk limits.
#include "board/ViewTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ViewState MakeView(const DeskFrame& d, double zoom) {
    ViewState v;
    v.RasterDpi = 1000;
    v.ScreenDpi = 96;
    SetDeskSize(v, d, 11.3, 9.9, 0.94);
    SetZoom(v, d, zoom);
    return v;
}

TEST(ViewTransform, DeskClientDeskRoundTripsInEveryRotationAndZoom) {
    const DeskFrame d{12, 12, 8, 8, 10000, 10000};
    const double zooms[] = {30, 100, 125, 800, 4000};
    const std::pair<double, double> points[] = {
        {0, 0}, {11.3, 9.9}, {1.23456, 7.6543}, {-0.5, 10.2}, {5.5, 0.00004}};
    for (int mode = 0; mode < 4; ++mode)
        for (double zoom : zooms) {
            ViewState v = MakeView(d, zoom);
            // Somewhere in the middle of the desk.
            v.ScrollX = -static_cast<int32_t>(v.DeskWidthPixels / 3);
            v.ScrollY = -static_cast<int32_t>(v.DeskHeightPixels / 4);
            const RotationFrame r = MakeRotationFrame(mode, 1280, 900);
            for (const auto& [x, y] : points) {
                const ViewPoint c = DeskToClient(v, r, x, y);
                const DeskPoint back = ClientToDesk(v, d, r, c);
                EXPECT_NEAR(back.x, x, 1e-9) << mode << " " << zoom;
                // Y is quantised to whole machine steps.
                EXPECT_NEAR(back.y, y, 0.5 / d.machineResY + 1e-9) << mode << " " << zoom;
                EXPECT_DOUBLE_EQ(back.y * d.machineResY, std::round(back.y * d.machineResY));
                EXPECT_EQ(back.xSteps, static_cast<int32_t>(std::floor(x * d.machineResX + 0.5)));
                // And client -> desk -> client within the step quantisation.
                const ViewPoint again = DeskToClient(v, r, back.x, back.y);
                EXPECT_NEAR(std::hypot(again.x - c.x, again.y - c.y), 0.0,
                            0.5 / d.machineResY * v.RasterDpi * v.ScaleY + 1e-6);
            }
        }
}

TEST(ViewTransform, EachRotationTurnsAQuarterCounterClockwise) {
    // A view point to the right of the view origin appears above it after one quarter turn.
    const RotationFrame r1 = MakeRotationFrame(1, 400, 300);
    const ViewPoint o = ViewToClient(r1, {0, 0});
    const ViewPoint right = ViewToClient(r1, {10, 0});
    EXPECT_DOUBLE_EQ(right.x, o.x);
    EXPECT_LT(right.y, o.y);
    const RotationFrame r2 = MakeRotationFrame(2, 400, 300);
    EXPECT_DOUBLE_EQ(ViewToClient(r2, {0, 0}).x, 400);
    EXPECT_DOUBLE_EQ(ViewToClient(r2, {0, 0}).y, 300);
    // Deltas map the same way as points.
    for (int mode = 0; mode < 4; ++mode) {
        const RotationFrame r = MakeRotationFrame(mode, 400, 300);
        const ViewPoint a = ViewToClient(r, {3, 4}), b = ViewToClient(r, {10, 20});
        const ViewPoint delta = ViewDeltaToClient(mode, 7, 16);
        EXPECT_DOUBLE_EQ(b.x - a.x, delta.x) << mode;
        EXPECT_DOUBLE_EQ(b.y - a.y, delta.y) << mode;
        const ViewPoint view = ClientDeltaToView(mode, delta.x, delta.y);
        EXPECT_DOUBLE_EQ(view.x, 7);
        EXPECT_DOUBLE_EQ(view.y, 16);
    }
}

TEST(ViewTransform, ZoomListAndLimits) {
    EXPECT_DOUBLE_EQ(ClampMaxZoom(100), 800);
    EXPECT_DOUBLE_EQ(ClampMaxZoom(9000), 4000);
    const std::vector<double> full = ZoomListEntries(4000);
    EXPECT_EQ(full.size(), 29u);
    EXPECT_DOUBLE_EQ(full.back(), 4000);
    const std::vector<double> small = ZoomListEntries(800);
    EXPECT_DOUBLE_EQ(small.back(), 800);
    EXPECT_DOUBLE_EQ(ZoomListEntries(1100).back(), 1000);
    // 25 % applies as 30 %, and there is no zoom out below it.
    EXPECT_DOUBLE_EQ(ClampComboZoom(25, 4000), 30);
    EXPECT_DOUBLE_EQ(ClampComboZoom(0, 4000), 30);
    EXPECT_DOUBLE_EQ(NextZoomOut(full, 30, 4000), 30);
    EXPECT_DOUBLE_EQ(NextZoomIn(full, 30, 4000), 40);
    EXPECT_DOUBLE_EQ(NextZoomIn(full, 110, 4000), 125);
    EXPECT_DOUBLE_EQ(NextZoomOut(full, 110, 4000), 100);
    EXPECT_DOUBLE_EQ(NextZoomIn(full, 4000, 4000), 4000);
    EXPECT_DOUBLE_EQ(NextZoomIn(small, 800, 800), 800);

    const DeskFrame d{12, 12, 8, 8, 10000, 10000};
    ViewState v = MakeView(d, 100);
    EXPECT_DOUBLE_EQ(ZoomPercent(v), 100);
    EXPECT_DOUBLE_EQ(v.DotsPerPixel, 1000.0 / 96.0);
    EXPECT_EQ(v.DeskWidthPixels, static_cast<int32_t>(std::floor(35.3 * 96 + 0.5)));
    // Fit: the larger of the two ratios wins; a turned screen swaps the sides.
    EXPECT_NEAR(ZoomToFitPercent(v, 0, 3389, 2487), 100.0, 0.1);
    EXPECT_NEAR(ZoomToFitPercent(v, 1, 2487, 3389), 100.0, 0.1);
    EXPECT_DOUBLE_EQ(ZoomToFitPercent(v, 0, 0, 100), 0.0);
}

TEST(ViewTransform, ScrollingStaysOnTheDeskAndCentresASmallDesk) {
    const DeskFrame d{12, 12, 8, 8, 10000, 10000};
    ViewState v = MakeView(d, 30);
    // The desk is smaller than the panel: no scroll, the view centred.
    v.CentreX = v.DeskWidthDots / 2;
    v.CentreY = v.DeskHeightDots / 2;
    ScrollLayout layout = UpdateScrollLayout(v, 0, 3000, 2000);
    EXPECT_EQ(v.ScrollX, 0);
    EXPECT_EQ(v.ScrollY, 0);
    EXPECT_EQ(layout.left, (3000 - layout.visibleWidth) / 2);
    EXPECT_EQ(layout.visibleHeight, static_cast<int32_t>(v.DeskHeightDots / v.DotsPerPixel));

    SetZoom(v, d, 400);
    layout = UpdateScrollLayout(v, 0, 800, 600);
    EXPECT_EQ(layout.visibleWidth, 800);
    EXPECT_LT(v.ScrollX, 0);
    EXPECT_GE(v.ScrollX, -(v.DeskWidthPixels - 800));
    // Scrolling far past an edge stops at the edge; the applied delta says how far it went.
    for (int mode = 0; mode < 4; ++mode) {
        ViewState w = v;
        ScrollByPixels(w, mode, 800, 600, 1000000, 1000000);
        ScrollByPixels(w, mode, 800, 600, 1000000, 1000000);
        const ViewPoint none = ScrollByPixels(w, mode, 800, 600, 5, 5);
        EXPECT_EQ(none.x, 0) << mode;
        EXPECT_EQ(none.y, 0) << mode;
        EXPECT_LE(w.ScrollX, 0);
        EXPECT_LE(w.ScrollY, 0);
        const ViewPoint back = ScrollByPixels(w, mode, 800, 600, -10, -20);
        EXPECT_EQ(back.x, -10) << mode;
        EXPECT_EQ(back.y, -20) << mode;
    }
}

TEST(ViewTransform, JogButtonsPointTheWayTheDeskMoves) {
    // Each button takes the place of the direction its axis points on the turned screen: one
    // quarter turn counter-clockwise sends desk left (X-) down (Y-'s place) and desk down right.
    const std::array<int, 4> expected[] = {{0, 1, 2, 3}, {2, 3, 1, 0}, {1, 0, 3, 2}, {3, 2, 0, 1}};
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_EQ(JogButtonPlaces(mode), expected[mode]) << mode;
    // Four quarter turns, done one after the other, come back home.
    std::array<int, 4> place = {0, 1, 2, 3};
    for (int turn = 0; turn < 4; ++turn)
        for (int& p : place)
            p = JogButtonPlaces(1)[p];
    EXPECT_EQ(place, (std::array<int, 4>{0, 1, 2, 3}));
    // Two quarter turns one after the other are the half turn.
    std::array<int, 4> twice = {0, 1, 2, 3};
    for (int turn = 0; turn < 2; ++turn)
        for (int& p : twice)
            p = JogButtonPlaces(1)[p];
    EXPECT_EQ(twice, JogButtonPlaces(2));
}

TEST(ViewTransform, DeskLimitsAllowTwoMillimetresOfOvertravel) {
    const DeskFrame d{12, 12, 8, 8, 10000, 10000};
    ViewState v = MakeView(d, 100);
    EXPECT_TRUE(IsInsideSoftLimits(DeskLimits{}, -999999, 999999));
    const DeskLimits l = UpdateDeskLimits(v, d, 0.5);
    EXPECT_TRUE(IsInsideSoftLimits(l, -787, 0));
    EXPECT_TRUE(IsInsideSoftLimits(l, 0, -787));
    EXPECT_FALSE(IsInsideSoftLimits(l, -827, 0)); // 2.1 mm
    EXPECT_FALSE(IsInsideSoftLimits(l, 0, -827));
    EXPECT_TRUE(IsInsideSoftLimits(l, 113000, 0));
    EXPECT_FALSE(IsInsideSoftLimits(l, 113001, 0));
    EXPECT_DOUBLE_EQ(v.ExtDeskHeight, v.DeskHeight + 1.0);
    EXPECT_NEAR(v.InnerDeskHeight, 2 * (9.9 * 0.5 - 0.5), 1e-12);
    double x = -1, y = 20;
    ClampToDesk(v, d, x, y);
    EXPECT_DOUBLE_EQ(x, 0);
    EXPECT_NEAR(y, 9.9, 1e-12);
}

} // namespace
