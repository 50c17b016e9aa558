// The registration's drawings over the desk: thumbtacks and pins, the guide circle and the seen
// holes, on a recording canvas (what is drawn, where and how) and on a picture (XOR twice restores).
#include "mainwindow/RegistrationOverlay.h"

#include "board/QImageCanvas.h"
#include "board/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// 100 pixels per inch, desk Y up, 10 inch high.
ScreenPoint Map(double x, double y) {
    // Desk Y grows upwards and screen Y downwards, hence 10 - y: desk (1, 2) goes to pixel (100,
    // 800). Rounding rather than truncating keeps a product such as 295.9999 from landing one
    // pixel short, which the exact pixel checks below would notice.
    return {static_cast<int32_t>(std::lround(x * 100)), static_cast<int32_t>(std::lround((10 - y) * 100))};
}

TEST(RegistrationOverlay, MarkersAsPinsAndTacks) {
    struct Case {
        MarkerRecord marker;
        // Zero also means that XorThumbtacks must return false.
        int strokes;       // polylines drawn
        PenStyle crossPen; // of the cross strokes
    };
    const Case cases[] = {
        {{10000, 20000, 0x00FFFF, kThumbtack, 1, 500}, 2, PenStyle::Solid},        // 10 px arms
        {{10000, 20000, 0x00FFFF, kThumbtack, 1, 5000}, 2, PenStyle::Dash},        // 100 px arms
        {{30000, 40000, 0xC0C0C0, kRegistrationPin, 1, 5000}, 3, PenStyle::Solid}, // circle + cross
        {{30000, 40000, 0xC0C0C0, kRegistrationPin, 0, 5000}, 0, PenStyle::Solid}, // hidden
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        const MarkerRecord list[] = {c.marker};
        EXPECT_EQ(XorThumbtacks(canvas, list, &Map), c.strokes > 0);
        // Stops the test on a wrong count, since front() and back() below need recorded calls.
        ASSERT_EQ(static_cast<int>(canvas.Calls().size()), c.strokes);
        if (c.strokes == 0)
            continue;
        for (const RecordingCanvas::Call& call : canvas.Calls()) {
            EXPECT_EQ(call.rasterOp, RasterOp::Xor);
            EXPECT_EQ(call.penWidth, 0);
            EXPECT_EQ(call.penColor, static_cast<uint32_t>(c.marker.color));
        }
        // Relies on the drawing order: a pin's circle comes first and the cross's vertical stroke
        // last.
        const RecordingCanvas::Call& last = canvas.Calls().back();
        EXPECT_EQ(last.penStyle, c.crossPen);
        // The cross's vertical stroke is centred on the marker.
        const ScreenPoint centre = Map(c.marker.x / 1e4, c.marker.y / 1e4);
        EXPECT_EQ((last.points[0].y + last.points[1].y) / 2, centre.y);
        EXPECT_EQ(last.points[0].x, centre.x);
        if (c.marker.type == kRegistrationPin) {
            const RecordingCanvas::Call& circle = canvas.Calls().front();
            EXPECT_EQ(circle.penStyle, PenStyle::Dash);
            // Size 5000 is 0.5 inch, so 50 pixels. Rounding a point to whole pixels shifts it by
            // up to about 0.7, which the tolerance of 1 covers.
            for (const ScreenPoint& p : circle.points)
                EXPECT_NEAR(std::hypot(p.x - centre.x, p.y - centre.y), 50.0, 1.0);
        }
    }
}

TEST(RegistrationOverlay, GuideCirclePassesThroughTheCandidate) {
    RecordingCanvas canvas;
    // The first point is the centre, pixel (200, 700). The candidate lies 0.3 and 0.4 inch away,
    // so the radius is 0.5 inch, or 50 pixels.
    XorFiducialGuideLine(canvas, 2.0, 3.0, 2.3, 3.4, &Map);
    ASSERT_EQ(canvas.Calls().size(), 1u);
    const RecordingCanvas::Call& c = canvas.Calls()[0];
    EXPECT_EQ(c.penColor, 0xC0C0C0u);
    EXPECT_EQ(c.penStyle, PenStyle::Dash);
    EXPECT_EQ(c.rasterOp, RasterOp::Xor);
    EXPECT_EQ(c.points.front().x, c.points.back().x) << "closed";
    for (const ScreenPoint& p : c.points)
        EXPECT_NEAR(std::hypot(p.x - 200, p.y - 700), 50.0, 1.0);
    // A candidate on the first point draws nothing.
    RecordingCanvas none;
    XorFiducialGuideLine(none, 2.0, 3.0, 2.0, 3.0, &Map);
    EXPECT_TRUE(none.Calls().empty());
}

TEST(RegistrationOverlay, OnlyHolesSeenMoreThanFiveTimesAreMarked) {
    std::vector<DetectedHole> holes(3);
    // Five votes is the highest count still left out, and six on the next hole the lowest that is
    // marked.
    holes[0].x = 1.0, holes[0].machineY = 1.0, holes[0].radius = 0.02, holes[0].votes = 5;
    holes[1].x = 2.0, holes[1].machineY = 2.0, holes[1].radius = 0.03, holes[1].votes = 6;
    holes[2].x = 3.0, holes[2].machineY = 3.0, holes[2].radius = 0.04, holes[2].votes = 40;
    RecordingCanvas canvas;
    // The result counts holes, not strokes: two holes with two strokes each give the four calls
    // below.
    EXPECT_EQ(DrawAfrHoleMarks(canvas, holes, &Map), 2);
    ASSERT_EQ(canvas.Calls().size(), 4u);
    // Last to first: the 40-vote hole first, arms as long as its radius, red.
    EXPECT_EQ(canvas.Calls()[0].points[0], (ScreenPoint{296, 700}));
    // Radius 0.04 inch is 4 pixels either side of the centre at x 300.
    EXPECT_EQ(canvas.Calls()[0].points[1], (ScreenPoint{304, 700}));
    // Red sits in the low byte of the pen colour.
    EXPECT_EQ(canvas.Calls()[0].penColor, 0x0000FFu);
    // Calls 0 and 1 belong to the 40-vote hole, so call 2 opens the six-vote one: centre (200,
    // 800), less 3 pixels.
    EXPECT_EQ(canvas.Calls()[2].points[0], (ScreenPoint{197, 800}));
}

TEST(RegistrationOverlay, DrawingTwiceRestoresThePicture) {
    QImage image(600, 1000, QImage::Format_RGB32);
    // A varied background lets a wrongly restored pixel show up where a flat colour could hide it.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
    const QImage before = image.copy();
    const MarkerRecord list[] = {{10000, 20000, 0x00FFFF, kThumbtack, 1, 5000},
                                 {30000, 40000, 0xC0C0C0, kRegistrationPin, 1, 5000}};
    {
        QImageCanvas canvas(image);
        XorThumbtacks(canvas, list, &Map);
        XorFiducialGuideLine(canvas, 2.0, 3.0, 2.3, 3.4, &Map);
        canvas.Finish();
    }
    // Without this check, a canvas that drew nothing would pass the final comparison.
    EXPECT_NE(image, before);
    {
        // XOR with the same value twice gives back the original, so this pass must repeat the same
        // shapes and colours and hit the same pixels, gaps between dashes included.
        QImageCanvas canvas(image);
        XorThumbtacks(canvas, list, &Map);
        XorFiducialGuideLine(canvas, 2.0, 3.0, 2.3, 3.4, &Map);
        canvas.Finish();
    }
    EXPECT_EQ(image, before);
}

} // namespace
