// The live view: the frame in the window for each view rotation against OpenCV's rotation, the
// fit of a frame into the window, overlays that come off again when drawn twice, and the view's
// arithmetic (wheel, nozzle turn, click-to-move, first pin, cursor readout).
#include "vision/CameraView.h"
#include "vision/CameraViewOverlays.h"
#include "vision/FootprintOverlay.h"
#include "vision/LiveViewPainter.h"
#include "vision/MaterialArea.h"
#include "vision/VisionStore.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A frame whose every pixel differs, with a bright block in its top-left quarter: reads upright
// only when the block is top left.
std::vector<uint8_t> Pattern(int w, int h) {
    // Rows are packed without padding, w * 3 bytes each, in blue, green, red order.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 3];
            const bool block = x < w / 4 && y < h / 4;
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(y * 5 + x / 3);
            // Outside the block red stays below 200, so a red of 255 identifies the block.
            p[2] = block ? 255 : static_cast<uint8_t>((x + y) % 200);
        }
    return f;
}

// The target's pixels as packed blue, green, red rows.
cv::Mat AsBgr(const QImage& image) {
    cv::Mat m(image.height(), image.width(), CV_8UC3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Reading through pixel() drops the fourth byte of the 32-bit format and any row
            // padding, which leaves plain three-byte pixels that can be compared bytewise.
            const QRgb c = image.pixel(x, y);
            m.at<cv::Vec3b>(y, x) = {static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                                     static_cast<uint8_t>(qRed(c))};
        }
    return m;
}

// The size is compared first, so memcmp never runs past the smaller picture. Both matrices must be
// continuous and of the same element type, because the type itself is not checked.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// Fixture for tests that paint into QImage or change the shared camera view state. The application
// object is created once for the suite, the view state is reset before each test.
class LiveView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
        // static like the object itself.
        static int argc = 1;
        static char name[] = "vision_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, so an existing one is used as it is.
        if (QGuiApplication::instance() == nullptr)
            static QGuiApplication app(argc, argv);
    }
    void SetUp() override {
        // CameraView() hands out state shared by the tests. The wheel test moves all three values
        // and computes its expectations from these starting points, so they are set again each
        // time.
        CameraViewState& v = CameraView();
        v.zoom = 1.0;
        v.componentAlpha = 0.5;
        v.BottomCameraComponentScale = 0.395;
    }
};

} // namespace

// Paints the same frame in all four view rotations and demands equality to the byte. Rotation r of
// the view is r quarter turns counter-clockwise, so 3 equals one clockwise turn.
TEST_F(LiveView, WindowOfTheTurnedFrameSizeEqualsOpenCvRotation) {
    const int w = 64, h = 48;
    std::vector<uint8_t> frame = Pattern(w, h);
    // This matrix only wraps the vector's memory, so the frame must stay alive and keep its size
    // while source is in use.
    const cv::Mat source(h, w, CV_8UC3, frame.data());
    struct Case {
        int rotation;
        int code; // -1: none
    };
    // Counter-clockwise quarter turns of the view.
    for (const Case c : {Case{0, -1}, Case{1, cv::ROTATE_90_COUNTERCLOCKWISE}, Case{2, cv::ROTATE_180},
                         Case{3, cv::ROTATE_90_CLOCKWISE}}) {
        // The clone covers rotation 0. For quarter turns cv::rotate gives the result new
        // dimensions, 48 x 64 instead of 64 x 48.
        cv::Mat expected = source.clone();
        if (c.code >= 0)
            cv::rotate(source, expected, c.code);
        // A target of exactly the turned size lets the frame be drawn pixel for pixel; any scaling
        // would blend pixels and break the exact comparison.
        QImage target(expected.cols, expected.rows, QImage::Format_RGB32);
        std::vector<uint8_t> turn;
        LiveViewParams p;
        p.rotation = c.rotation;
        // Overlays would change pixels that the reference does not have.
        p.overlays = false;
        const QRect drawn = PaintLiveView(target, {frame.data(), w, h}, turn, p);
        EXPECT_EQ(drawn, QRect(0, 0, expected.cols, expected.rows)) << c.rotation;
        EXPECT_TRUE(SameImage(AsBgr(target), expected)) << "rotation " << c.rotation;
    }
    // Upright: the bright block on top left, in the window and in the clipboard's copy.
    QImage upright(w, h, QImage::Format_RGB32);
    std::vector<uint8_t> turn;
    LiveViewParams p;
    p.overlays = false;
    PaintLiveView(upright, {frame.data(), w, h}, turn, p);
    // The block covers 16 x 12 pixels, so (2, 2) lies inside it and the opposite corner outside.
    EXPECT_EQ(qRed(upright.pixel(2, 2)), 255);
    EXPECT_NE(qRed(upright.pixel(w - 3, h - 3)), 255);
    const QImage copy = FrameImage({frame.data(), w, h});
    EXPECT_TRUE(SameImage(AsBgr(copy), source));
    // The desk's camera rectangle: the same turn stretched into its rectangle.
    QImage desk(100, 100, QImage::Format_RGB32);
    desk.fill(Qt::black);
    {
        // The inner scope ends the painter before the picture is read back.
        QPainter painter(&desk);
        // The rectangle has the frame's own size and lies off the origin, so the crop below checks
        // the placement without any scaling.
        PaintFrameInRect(painter, QRect(10, 20, w, h), {frame.data(), w, h}, 0, turn);
    }
    EXPECT_TRUE(SameImage(AsBgr(desk.copy(10, 20, w, h)), source));
}

TEST_F(LiveView, FrameFitsTheWindowCentred) {
    double upright = 0, rotated = 0;
    // The tighter side decides. Upright the height does: 515 / 480 = 1.0729 against 903 / 640 =
    // 1.411. On its side the frame's 640 must fit into 515, which gives about 0.805.
    ComputeVideoViewScales(640, 480, 903, 515, &upright, &rotated);
    EXPECT_NEAR(upright, 1.0729, 1e-4);
    EXPECT_NEAR(rotated, 1.0 / std::max(480.0 / 903, 640.0 / 515), 1e-12);
    const QRect r = LiveViewFrameRect(903, 515, 640, 480, 0, upright, 1.0);
    // 640 * 1.0729 = 686.7 rounds to 687, and the height fills the window, so only the left and
    // right margins remain.
    EXPECT_EQ(r.size(), QSize(687, 515));
    EXPECT_EQ(r.x(), 108); // (903 - 687) / 2
    EXPECT_EQ(r.y(), 0);
    // A quarter turn lays the frame on its side.
    EXPECT_EQ(LiveViewFrameRect(903, 515, 640, 480, 1, upright, 1.0).size(), QSize(515, 687));

    // Everything drawn with a frame and an empty window area both end well.
    std::vector<uint8_t> frame = Pattern(640, 480), turn;
    QImage target(903, 515, QImage::Format_RGB32);
    LiveViewParams p;
    p.scale = upright;
    p.pixelsPerInch = 100;
    p.gridSpacing = 0.1;
    FootprintOverlay footprint;
    footprint.Init();
    p.footprint = &footprint;
    EXPECT_EQ(PaintLiveView(target, {frame.data(), 640, 480}, turn, p).size(), QSize(687, 515));
    // An empty frame yields an empty rectangle, by which a caller can tell that no picture was
    // placed.
    EXPECT_TRUE(PaintLiveView(target, {}, turn, p).isEmpty());

    // The selected footprint lands in the turned frame's rectangle, turned with nozzle and view.
    QRectF footprintRect;
    double footprintAngle = 0, footprintScale = 0;
    // The callback records its arguments instead of drawing. It captures locals by reference, so p
    // must not be painted with after they are gone.
    p.selectedFootprint = [&](QPainter&, const QRectF& rect, double ppi, double angle) {
        footprintRect = rect;
        footprintScale = ppi;
        footprintAngle = angle;
    };
    p.rotation = 1;
    p.nozzleAngleDeg = 30;
    const QRect turned = PaintLiveView(target, {frame.data(), 640, 480}, turn, p);
    EXPECT_EQ(footprintRect, QRectF(turned));
    // The callback gets the plain pixels per inch, not multiplied by the view's scale of 1.0729.
    EXPECT_EQ(footprintScale, 100);
    // One quarter turn of the view takes 90 degrees off the nozzle's 30, which leaves -60.
    EXPECT_DOUBLE_EQ(footprintAngle, 30 - 90);
}

// Overlays are removed by drawing them again at the same place. This holds only if the second pass
// touches exactly the same pixels as the first, so both passes use identical geometry.
TEST_F(LiveView, OverlaysDrawnTwiceRestoreThePicture) {
    std::vector<uint8_t> frame = Pattern(320, 240);
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // The frame stores blue first while qRgb takes red first, hence the reversed indices.
            const uint8_t* px = &frame[(static_cast<size_t>(y) * 320 + x) * 3];
            image.setPixel(x, y, qRgb(px[2], px[1], px[0]));
        }
    // A deep copy, so that painting into image cannot alter the reference.
    const QImage before = image.copy();
    // The centre (160, 120) is half of the 320 x 240 picture, at a scale of 1 and without
    // rotation.
    PainterGeometry g{1.0, 1.0, 0.0, 160, 120, 320, 240};
    MeasuringLine line;
    line.x1 = 0.1;
    line.y1 = 0.1;
    line.x2 = 0.6;
    line.y2 = 0.4;
    // At 200 pixels an inch the end point (0.6, 0.4) lies 120 and 80 pixels from the centre, well
    // inside. The second line's 0.79 and -0.59 give 158 and 118, two pixels short of the border.
    line.pixelsPerInchX = line.pixelsPerInchY = 200;
    MaterialAreaRecord area;
    for (const auto& [x, y] : {std::pair{10.0, 10.0}, {200.0, 30.0}, {150.0, 200.0}})
        AddMaterialAreaPoint(area, x, y);
    // The area's points are already picture pixels, so the projection only cuts them to integers
    // and ignores its context pointer.
    const auto toView = [](double x, double y, void*, int32_t* px, int32_t* py) {
        *px = static_cast<int32_t>(x);
        *py = static_cast<int32_t>(y);
    };
    for (int pass = 0; pass < 2; ++pass) {
        QImageCanvas canvas(image);
        PaintMeasuringLine(image, canvas, g, line, {0, 0, 320, 240});
        // The text lands at the frame's edge when it does not fit beside the end point.
        PaintMeasuringLine(image, canvas, g, {0, 0, 0.79, -0.59, 0, 0, 200, 200, false}, {0, 0, 320, 240});
        DrawHoleMarker(image, canvas, 80.3, 60.7, 12.0, "");
        DrawMaterialAreaOutline(canvas, area, toView, nullptr);
        // Finish comes before the comparison, so the picture is examined only once the canvas has
        // completed its drawing.
        canvas.Finish();
        // Without this check the test would also pass if nothing had been drawn at all.
        if (pass == 0)
            EXPECT_NE(image, before);
    }
    EXPECT_EQ(image, before);
}

TEST_F(LiveView, CorrectionAngleFontHeightsAndScoreLabelsAsTables) {
    // The angle is brought near zero by whole quarter turns: 178.5 - 180 = -1.5, 46 - 90 = -44,
    // -91 + 90 = -1 and 400 - 360 = 40. An angle of 44 is close enough to stay.
    for (const auto& [angle, shown] :
         {std::pair{178.5, -1.5}, {44.0, 44.0}, {46.0, -44.0}, {-91.0, -1.0}, {359.0, -1.0}, {400.0, 40.0}})
        EXPECT_DOUBLE_EQ(FoldCorrectionAngle(angle), shown) << angle;
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", FoldCorrectionAngle(178.5));
    EXPECT_STREQ(text, "-1.50");

    EXPECT_EQ(CorrectionFontHeight(0.15), 3);
    // The height is computed first and judged separately: 3 is too small and 4 is drawn, while
    // 1024 is too large.
    EXPECT_FALSE(CorrectionFontHeightDrawn(3));
    EXPECT_TRUE(CorrectionFontHeightDrawn(4));
    EXPECT_FALSE(CorrectionFontHeightDrawn(1024));
    EXPECT_EQ(ScoreLabelFontHeight(0.1), 3);
    // 34.2 * 30 = 1026, beyond the largest height drawn; 1023 still is.
    EXPECT_EQ(ScoreLabelFontHeight(34.2), 1026);
    EXPECT_FALSE(ScoreLabelFontHeightDrawn(3));
    EXPECT_TRUE(ScoreLabelFontHeightDrawn(1023));
    EXPECT_FALSE(ScoreLabelFontHeightDrawn(1026));

    DetectedObject o{};
    // Both flags are set so that the score alone decides in the table below. The threshold of 0.5
    // is inclusive.
    o.alive = o.candidate = 1;
    for (const auto& [score, shown] : {std::pair{0.49, false}, {0.5, true}, {0.93, true}}) {
        o.matchScore = score;
        EXPECT_EQ(ScoreLabelShown(o), shown) << score;
    }
    // The score is still 0.93 from the last row, so the missing candidate flag alone hides the
    // label.
    o.candidate = 0;
    EXPECT_FALSE(ScoreLabelShown(o));
    EXPECT_EQ(ScoreLabelText(0.5), "\u219050.0%");
    // The gap between the best and the next template rotation brightens the green.
    for (const auto& [extra, green] : {std::pair{-1.0, 0xA0u}, {0.0, 0xA0u}, {0.016, 0xB0u}, {1.0, 0xE0u}})
        EXPECT_EQ(ScoreLabelColour(extra), green << 8) << extra;
}

TEST_F(LiveView, MeasuringTextAndHoleLabels) {
    // The first line is the length, then come the signed X and Y parts and the angle in degrees.
    // One inch reads 25.400mm.
    EXPECT_EQ(MeasuringLineText(1.0, 0.0, true),
              " \x01 25.400mm\r\n\x01X 25.400mm\r\n\x01Y 0.000mm\r\n \x03 0.000\x02");
    // The length stays positive while Y keeps its sign, and straight down in Y reads -90 degrees.
    EXPECT_EQ(MeasuringLineText(0.0, -0.5, false),
              " \x01 0.5000\"\r\n\x01X 0.0000\"\r\n\x01Y -0.5000\"\r\n \x03 -90.000\x02");
    // The third value is a radius and the label shows the diameter: 2 * 0.02 inch = 0.04 inch,
    // which is 1.016 mm or 40 mil.
    HoleLabelSource h{1.0, 2.0, 0.02, 10, 97.5};
    EXPECT_EQ(FormatHoleLabel(h, true), "\x04:1.016mm\nX:25.4000mm\nY:50.8000mm\nQ:97.50%");
    EXPECT_EQ(FormatHoleLabel(h, false), "\x04:40.00mil\nX:1.00000\nY:2.00000\nQ:97.50%");
    // A hole on the frame's left edge gets no label; one inside sits where the frame shows it.
    HoleLabels labels;
    // Half sizes of 0.32 and 0.24 inch at 1000 pixels an inch describe exactly a 640 x 480 frame
    // centred on (1, 2).
    labels.centreX = 1.0;
    labels.centreY = 2.0;
    labels.halfWidth = 0.32;
    labels.halfHeight = 0.24;
    labels.pixelsPerInchX = labels.pixelsPerInchY = 1000;
    const QRect rect = LiveViewFrameRect(640, 480, 640, 480, 0, 1.0, 1.0);
    double x = 0, y = 0;
    EXPECT_FALSE(HoleLabelPoint(labels, {labels.centreX - labels.halfWidth, 2.0, 0.01, 5, 90}, rect, 640, 480,
                                0, 1.0, &x, &y));
    ASSERT_TRUE(HoleLabelPoint(labels, {1.1, 2.05, 0.01, 5, 90}, rect, 640, 480, 0, 1.0, &x, &y));
    // 0.1 inch right of the centre is 320 + 100 = 420. 0.05 inch up is 240 - 50 = 190, because
    // screen Y runs downwards.
    EXPECT_NEAR(x, 420, 1e-9);
    EXPECT_NEAR(y, 190, 1e-9);
}

TEST_F(LiveView, WheelNotchesChangeZoomOpacityScaleAndResolution) {
    CameraViewState& v = CameraView();
    // A wheel delta of 120 is one notch, and a notch changes the zoom by 1/15. Without a key the
    // wheel acts on the zoom.
    WheelResult r = ApplyVideoWheel(120, WheelKeys::None, false, {});
    EXPECT_TRUE(r.zoomChanged);
    EXPECT_NEAR(v.zoom, 1.0 + 1.0 / 15, 1e-12);
    // The zoom is held between 1 and 8. At a limit a further notch outwards reports no change,
    // while a notch back inwards still works.
    v.zoom = 8.0;
    EXPECT_FALSE(ApplyVideoWheel(120, WheelKeys::None, false, {}).zoomChanged) << "a notch at the limit";
    r = ApplyVideoWheel(-120, WheelKeys::None, false, {});
    EXPECT_TRUE(r.zoomChanged && r.zoomSmaller);
    v.zoom = 1.0;
    EXPECT_FALSE(ApplyVideoWheel(-120, WheelKeys::None, false, {}).zoomChanged);
    // Q with the top camera zooms.
    EXPECT_TRUE(ApplyVideoWheel(120, WheelKeys::Q, false, {}).zoomChanged);

    ApplyVideoWheel(120, WheelKeys::A, false, {});
    EXPECT_NEAR(v.componentAlpha, 0.55, 1e-12);
    // Thirty notches of 0.05 exceed the whole range, so the value must end on the limit itself.
    // That is why the comparison can be exact.
    for (int i = 0; i < 30; ++i)
        ApplyVideoWheel(120, WheelKeys::A, false, {});
    EXPECT_EQ(v.componentAlpha, 1.0);
    for (int i = 0; i < 30; ++i)
        ApplyVideoWheel(-120, WheelKeys::A, false, {});
    EXPECT_EQ(v.componentAlpha, 0.05);

    ApplyVideoWheel(120, WheelKeys::B, true, {});
    // With the bottom camera a notch moves the component scale by 0.05 / 30, and 0.2 is its lower
    // limit.
    EXPECT_NEAR(v.BottomCameraComponentScale, 0.395 + 0.05 / 30, 1e-12);
    v.BottomCameraComponentScale = 0.2;
    ApplyVideoWheel(-120, WheelKeys::B, true, {});
    EXPECT_EQ(v.BottomCameraComponentScale, 0.2);

    // Static variables can be used by the lambdas below without a capture. sets counts the writes,
    // which shows whether a refused notch still stored something.
    static float resX = 4996, resY = 4900;
    static int sets = 0;
    WheelResolution res;
    res.get = [](float* x, float* y) {
        *x = resX;
        *y = resY;
        return true;
    };
    res.set = [](float x, float y) {
        resX = x;
        resY = y;
        ++sets;
        return true;
    };
    // A delta of 0 is no notch and must leave the resolution alone.
    EXPECT_FALSE(ApplyVideoWheel(0, WheelKeys::Q, true, res).resolutionChanged);
    EXPECT_FALSE(ApplyVideoWheel(120, WheelKeys::Q, true, res).resolutionChanged) << "5001 is not below 5000";
    // A notch is worth 5 on both axes: 4996 + 5 = 5001 was refused, 4996 - 5 = 4991 is accepted.
    EXPECT_TRUE(ApplyVideoWheel(-120, WheelKeys::Q, true, res).resolutionChanged);
    EXPECT_EQ(resX, 4991.0f);
    EXPECT_EQ(resY, 4895.0f);
    // One write in three calls: the refused notches never reached set.
    EXPECT_EQ(sets, 1);
}

// The point's direction from the window centre gives a target angle in steps, 25600 to a full
// turn. The delta is the target minus machineA, reduced by whole turns to the shorter way.
TEST_F(LiveView, NozzleTurnsTheShortWayToAPoint) {
    struct Case {
        double x, y;
        int32_t rotation, machineA, delta;
    };
    // A 200 x 100 window, centre (100, 50).
    for (const Case c : {
             Case{150, 50, 0, 0, 0},         // straight right: A 0
             Case{150, 50, 0, 25600 * 3, 0}, // whole turns do not count
             Case{150, 50, 0, 1, -1},
             Case{100, 100, 0, 0, 6400}, // below (screen Y down): a quarter turn
             Case{50, 50, 0, 0, 12800},  // half a turn: the tie keeps the positive way
             Case{150, 50, 1, 0, 6400},  // the view turned a quarter
             Case{150, 50, 0, -5, 5},
         })
        EXPECT_EQ(NozzleDeltaToPoint(c.x, c.y, 200, 100, c.rotation, c.machineA), c.delta)
            << c.x << "," << c.y << " rot " << c.rotation << " A " << c.machineA;
    // 25599 from 1: -2 steps, not +25598. A point just above the right axis targets 25599.
    const double angle = 2 * M_PI * 25599.0 / 25600 - 2 * M_PI;
    // The angle is one step short of a full turn. At a radius of 1000 pixels that step is about a
    // quarter of a pixel, so the test needs fractional coordinates. 25599 - 1 = 25598 is then
    // shortened by 25600 to -2.
    EXPECT_EQ(NozzleDeltaToPoint(100 + 1000 * std::cos(angle), 50 + 1000 * std::sin(angle), 200, 100, 0, 1),
              -2);
}

TEST_F(LiveView, ClickMoveFirstPinAndCursorReadout) {
    // At the exact centre no move.
    StepDelta d = ClickMoveSteps(320, 240, 640, 480, 0, 1.0, false, 10, 10);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    // 10 pixels right and 10 up at zoom 2 are 5 frame pixels each way, times 10 steps = 50.
    d = ClickMoveSteps(330, 230, 640, 480, 0, 2.0, false, 10, 10);
    EXPECT_EQ(d.x, 50);
    EXPECT_EQ(d.y, 50); // up on the screen is +Y on the machine
    // The bottom camera flag reverses both axes for the same click.
    const StepDelta b = ClickMoveSteps(330, 230, 640, 480, 0, 2.0, true, 10, 10);
    EXPECT_EQ(b.x, -50);
    EXPECT_EQ(b.y, -50);
    // With the view turned by a quarter, a click to the right becomes a move along -Y, with no X
    // part left.
    const StepDelta turned = ClickMoveSteps(330, 240, 640, 480, 1, 1.0, false, 10, 10);
    EXPECT_EQ(turned.x, 0);
    EXPECT_EQ(turned.y, -100);

    // 10 steps a pixel, 1000 steps an inch: 0.01 inch a pixel.
    double r = 0, angle = 0;
    EXPECT_FALSE(FirstPinFromPoint(320.05, 240, 640, 480, 0, 1.0, 0, 10, 10, 1000, 1000, &r, &angle))
        << "0.0005 inch is too close";
    // 200 pixels * 0.01 inch = 2.0 inches, which is still accepted. Half a pixel more gives 2.005
    // and is refused.
    ASSERT_TRUE(FirstPinFromPoint(520, 240, 640, 480, 0, 1.0, 0, 10, 10, 1000, 1000, &r, &angle));
    EXPECT_DOUBLE_EQ(r, 2.0);
    EXPECT_NEAR(angle, 0.0, 1e-9);
    EXPECT_FALSE(FirstPinFromPoint(520.5, 240, 640, 480, 0, 1.0, 0, 10, 10, 1000, 1000, &r, &angle));

    // The position is the machine position plus the offset: (10000 + 500) / 10000 = 1.05 and
    // (20000 - 500) / 10000 = 1.95. The cursor adds 10 pixels * 10 steps / 10000 = 0.01 on each
    // axis, with up on the screen as +Y.
    const InchPoint p =
        CursorReadout(330, 230, 640, 480, 0, 1.0, 10000, 20000, 500, -500, 10, 10, 10000, 10000);
    EXPECT_NEAR(p.x, 1.05 + 0.01, 1e-12);
    EXPECT_NEAR(p.y, 1.95 + 0.01, 1e-12);
}

TEST_F(LiveView, MaterialAreaPointsAndFile) {
    MaterialAreaRecord area;
    // A record holds 64 points. The next one is refused and leaves the count as it was.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(AddMaterialAreaPoint(area, i, i * 0.5));
    EXPECT_FALSE(AddMaterialAreaPoint(area, 1, 1)) << "the 65th point";
    EXPECT_EQ(area.count, 64);

    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/Default.MA";
    ASSERT_TRUE(SaveMaterialArea(area, path));
    MaterialAreaRecord read;
    ASSERT_TRUE(LoadMaterialArea(read, path));
    ASSERT_EQ(read.count, 64);
    // The points are stored as floats. 63 and 31.5 are exact in binary, so they survive the file
    // unchanged.
    EXPECT_EQ(read.points[63][0], 63.0f);
    EXPECT_EQ(read.points[63][1], 31.5f);

    // One point deletes the old file and writes nothing.
    MaterialAreaRecord one;
    AddMaterialAreaPoint(one, 1, 2);
    // False here does not mean that nothing happened: the file saved above is gone afterwards.
    EXPECT_FALSE(SaveMaterialArea(one, path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(LoadMaterialArea(read, path));
    // A failed load also empties the record, which still held 64 points from the load before.
    EXPECT_EQ(read.count, 0);

    // A count of 1 is rejected, 2 is the least that loads, and 100 is cut to the capacity of 64.
    for (const auto& [items, loaded] : {std::pair{1, 0}, {2, 2}, {100, 64}}) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before it is loaded.
        std::ofstream(path) << "[MaterialArea]\nItems=" << items << "\npt[0].x=1.5\npt[1].y=2.5\n";
        EXPECT_EQ(LoadMaterialArea(read, path), loaded > 0) << items;
        EXPECT_EQ(read.count, loaded) << items;
    }
    EXPECT_EQ(read.points[0][0], 1.5f);
    EXPECT_EQ(read.points[0][1], 0.0f) << "a missing coordinate reads 0";

    // Fewer than three points contain everything; a triangle its inside and edges.
    EXPECT_TRUE(MaterialAreaContains(one, 50, 50));
    // The slanted side runs along x + y = 4: (1, 1) is inside, (2, 0) lies on the lower edge, and
    // (3, 3) with a sum of 6 is outside.
    MaterialAreaRecord tri;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {4.0, 0.0}, {0.0, 4.0}})
        AddMaterialAreaPoint(tri, x, y);
    EXPECT_TRUE(MaterialAreaContains(tri, 1, 1));
    EXPECT_TRUE(MaterialAreaContains(tri, 2, 0));
    EXPECT_FALSE(MaterialAreaContains(tri, 3, 3));
}
