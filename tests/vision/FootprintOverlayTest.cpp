#include "VisionTestUtil.h"

#include "board/DrawLayer.h"
#include "board/RecordingCanvas.h"
#include "board/ViewState.h"
#include "vision/FootprintOverlay.h"

TEST(FootprintOverlayTest, InitialOutline) {
    FootprintOverlay f;
    f.Init();
    EXPECT_EQ(f.sizeX, 0.2);
    EXPECT_EQ(f.sizeY, 0.1);
    EXPECT_EQ(f.angle, 0);
    EXPECT_EQ(f.firstPinSet, 0);
    EXPECT_FALSE(f.ClearFirstPin());
}

TEST(FootprintOverlayTest, CornersHitAndDrag) {
    FootprintOverlay f;
    f.Init();
    // An upright outline of 40 x 20 pixels round (100, 100): corner 1 at (+20, +10) local pixels.
    f.cornerX[1][1] = 120;
    f.cornerY[1][1] = 90;
    f.centreX[1] = 100;
    f.centreY[1] = 100;
    f.cornerX[1][0] = 80;
    f.cornerY[1][0] = 90;
    int32_t corner = 0;
    EXPECT_TRUE(f.HitCorner(121, 91, 1, &corner));
    EXPECT_EQ(corner, 1);
    EXPECT_FALSE(f.HitCorner(127, 90, 1, &corner)); // d2 = 49 is not a hit
    EXPECT_EQ(corner, -1);
    // Two corners within reach: the lower number wins.
    f.cornerX[1][2] = 121;
    f.cornerY[1][2] = 90;
    EXPECT_TRUE(f.HitCorner(121, 90, 1, &corner));
    EXPECT_EQ(corner, 1);

    EXPECT_TRUE(f.DragCorner(140, 90, 1, 1));
    EXPECT_DOUBLE_EQ(f.sizeX, 0.4);
    EXPECT_DOUBLE_EQ(f.sizeY, 0.1);
    EXPECT_FALSE(f.DragCorner(105, 90, 1, 1)); // local X below 8 pixels
    EXPECT_DOUBLE_EQ(f.sizeX, 0.4);
}

TEST(FootprintOverlayTest, DrawStoresTheCornersAndDrawsThePin) {
    FootprintOverlay f;
    f.Init();
    f.SetFirstPin(0.05, 0);
    RecordingCanvas canvas;
    const ViewState saved = LiveViewState;
    f.Draw(&canvas, 100, 100, 90, 200, 150, 1);
    EXPECT_EQ(LiveViewState.Canvas, saved.Canvas);
    // Turned by 90 degrees: corner 0 (-0.1, +0.05) lands at (200 + 5, 150 - 10).
    EXPECT_NEAR(f.cornerX[1][0], 205, 1e-9);
    EXPECT_NEAR(f.cornerY[1][0], 140, 1e-9);
    int32_t corner = -1;
    EXPECT_TRUE(f.HitCorner(205, 140, 1, &corner));
    EXPECT_EQ(corner, 0);
    EXPECT_FALSE(canvas.Calls().empty());
}

// The desk may be turned while the outline is drawn (its turn comes in the angle): the outline
// lands where it is mapped, and the desk's rotation, canvas and pens stay as they were.
TEST(FootprintOverlayTest, DrawingIgnoresAndKeepsTheDesksDrawingState) {
    FootprintOverlay f;
    f.Init();
    f.SetFirstPin(0.05, 0);
    RecordingCanvas desk;
    RecordingCanvas canvas;
    canvas.SetPenColor(0x123456);
    canvas.SetPenWidth(3);
    struct Case {
        int32_t rotation;
        uint32_t viewMode;
        size_t calls; // outline, pin line, pin dot
    } cases[] = {{0, 0, 3}, {1, 0, 3}, {3, kViewThinLines, 2}};
    const int32_t savedRotation = ScreenRotationMode;
    const uint32_t savedMode = LiveViewState.ViewMode;
    Canvas* const savedCanvas = DrawCanvas;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        ScreenRotationMode = c.rotation;
        LiveViewState.ViewMode = c.viewMode;
        DrawCanvas = &desk;
        canvas.Clear();
        f.Draw(&canvas, 100, 100, 0, 200, 150, 0);
        EXPECT_EQ(ScreenRotationMode, c.rotation);
        EXPECT_EQ(DrawCanvas, &desk);
        EXPECT_TRUE(desk.Calls().empty());
        ASSERT_EQ(canvas.Calls().size(), c.calls) << canvas.Describe();
        // Upright 20 x 10 pixels round (200, 150), closed.
        const std::vector<ScreenPoint> outline = {{190, 145}, {210, 145}, {210, 155}, {190, 155}, {190, 145}};
        EXPECT_EQ(canvas.Calls()[0].points, outline);
        EXPECT_EQ(canvas.Calls()[0].penColor, 0xFF0000u);
        EXPECT_EQ(canvas.Calls()[1].points, (std::vector<ScreenPoint>{{200, 150}, {205, 150}}));
        if (c.calls == 3) {
            EXPECT_EQ(canvas.Calls()[2].penWidth, 13);
        }
        EXPECT_EQ(canvas.PenColor(), 0x123456u);
        EXPECT_EQ(canvas.PenWidth(), 3);
    }
    ScreenRotationMode = savedRotation;
    LiveViewState.ViewMode = savedMode;
    DrawCanvas = savedCanvas;
}
