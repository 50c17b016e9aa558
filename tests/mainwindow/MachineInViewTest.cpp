// Which point the desk view follows and how far it scrolls to bring it in.
#include "mainwindow/MachineInView.h"

#include <gtest/gtest.h>

namespace {

// These table-driven checks cover two pure steps of the desk view. ChooseMachineInViewTarget picks
// spindle, needle or camera from the mode flags and says whether to centre it.
// ScrollToBringIntoView turns a point in the view into a scroll distance. The two are tested
// apart, so neither test feeds a target into the scroll.
TEST(MachineInView, TheFollowedPoint) {
    // Spindle at (10000, 20000) steps, camera at (30000, 40000); the needle sits 0.5 in, 1 in
    // from the spindle at 10,000 steps per inch: (5000, 10000).
    const auto inputs = [](bool centre, bool chase, bool tracking, bool running, bool rect) {
        MachineInViewInputs in;
        in.centre = centre;
        in.chaseCamera = chase;
        in.needleTracking = tracking;
        in.needleRunning = running;
        in.cameraRectValid = rect;
        in.spindleX = 10000;
        in.spindleY = 20000;
        in.cameraX = 30000;
        in.cameraY = 40000;
        // Adding the offsets to the spindle would give (15000, 30000), so the expected (5000,
        // 10000) catches a wrong sign.
        in.needleOffsetX = 0.5;
        in.needleOffsetY = 1.0;
        in.resolutionX = in.resolutionY = 10000;
        return in;
    };
    struct Case {
        const char* name;
        MachineInViewInputs in;
        double x, y;
        // True only for rows that follow the camera with its rectangle valid; the needle and
        // spindle rows expect false.
        bool toCentre;
    } cases[] = {
        {"spindle", inputs(false, false, false, false, false), 10000, 20000, false},
        {"needle while dispensing, even when asked to centre", inputs(true, false, true, true, true), 5000,
         10000, false},
        {"camera centred when its rectangle is shown", inputs(true, false, false, false, true), 30000, 40000,
         true},
        {"camera without its rectangle: only into view", inputs(true, false, false, false, false), 30000,
         40000, false},
        {"chase-camera mode", inputs(false, true, true, false, true), 30000, 40000, true},
        {"needle of a fitted dispenser at rest", inputs(false, false, true, false, true), 5000, 10000, false},
        {"a run without needle tracking follows the spindle", inputs(false, false, false, true, true), 10000,
         20000, false},
    };
    for (const Case& c : cases) {
        const MachineInViewTarget t = ChooseMachineInViewTarget(c.in);
        EXPECT_DOUBLE_EQ(t.x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(t.y, c.y) << c.name;
        EXPECT_EQ(t.toCentre, c.toCentre) << c.name;
    }
}

// Each delta is the view's centre minus the point: in an 800 by 300 view, x = 10 gives 400 - 10 =
// 390. The margin is inclusive, so 10 px scrolls and 11 px does not. Axes are judged separately:
// (200, 290) moves y by 150 - 290 = -140 and leaves x alone, though x is off centre.
TEST(MachineInView, ScrollOnlyNearTheEdgesUnlessCentred) {
    struct Case {
        const char* name;
        ViewPoint at;
        bool toCentre;
        int32_t dx, dy;
    } cases[] = {
        {"well inside", {200, 150}, false, 0, 0},
        {"11 px from the left edge", {11, 150}, false, 0, 0},
        {"10 px from the left edge", {10, 150}, false, 390, 0},
        {"beyond the right edge", {900, 150}, false, -500, 0},
        {"10 px from the bottom", {200, 290}, false, 0, -140},
        {"above the top", {-40, -30}, false, 440, 180},
        {"centred from inside", {200, 100}, true, 200, 50},
    };
    for (const Case& c : cases) {
        const ScrollDelta d = ScrollToBringIntoView(c.at, 800, 300, c.toCentre);
        EXPECT_EQ(d.dx, c.dx) << c.name;
        EXPECT_EQ(d.dy, c.dy) << c.name;
    }
}

} // namespace
