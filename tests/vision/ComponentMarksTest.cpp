// The selected component's marks over the camera picture: where each mark lands for the
// component's angle and the view's turn, the width of its dot, which marks the list's columns
// allow, and that the live view draws them about the window's centre.
#include "vision/ComponentMarks.h"
#include "vision/LiveViewPainter.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <tuple>
#include <vector>

namespace {

class ComponentMarksView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "vision_tests";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr)
            static QGuiApplication app(argc, argv);
    }
};

int CountColour(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

} // namespace

TEST_F(ComponentMarksView, MarkTurnsWithTheComponentAndTheView) {
    // Pad 0.1 inch right of the reference point (Y down, as the list stores it), 100 px per inch,
    // reference point drawn at (200, 100).
    struct Case {
        double componentDeg, viewDeg, x, y;
    };
    for (const Case& c : {Case{0, 0, 210, 100}, Case{90, 0, 200, 110}, Case{0, 90, 200, 110},
                          Case{90, -90, 210, 100}, Case{180, 0, 190, 100}, Case{0, -90, 200, 90}}) {
        const ComponentMarks m{1.0, 1.0, 1.1, 1.0, 0, 0, c.componentDeg, kMarkAColumns};
        double x = 0, y = 0;
        ComponentMarkPoint(m, m.markAX, m.markAY, 200, 100, 100, c.viewDeg, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-4) << c.componentDeg << " " << c.viewDeg;
        EXPECT_NEAR(y, c.y, 1e-4) << c.componentDeg << " " << c.viewDeg;
    }
    EXPECT_EQ(ComponentMarkWidth(true, 100), 2);  // 0.01 inch + 1
    EXPECT_EQ(ComponentMarkWidth(false, 100), 1); // 0.8 + 1, truncated
    EXPECT_EQ(ComponentMarkWidth(true, 1000), 11);
    EXPECT_EQ(ComponentMarkWidth(false, 0), 1);
    EXPECT_DOUBLE_EQ(NozzleAngleDegrees(6400), 90.0);
    EXPECT_DOUBLE_EQ(NozzleAngleDegrees(-6400), 270.0);
    EXPECT_DOUBLE_EQ(NozzleAngleDegrees(25600 * 3 + 12800), 180.0);
}

TEST_F(ComponentMarksView, ColumnsChooseTheMarks) {
    struct Case {
        uint32_t columns;
        bool a, b;
    };
    for (const Case& c : {Case{0xCC, true, true}, Case{0xC0, true, false}, Case{0x0C, false, true},
                          Case{0x44, false, false}, Case{0x3F, false, true}}) {
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(Qt::black);
        const ComponentMarks m{0, 0, 0.3, 0, 0, 0.3, 0, c.columns};
        {
            QPainter painter(&image);
            DrawComponentMarks(painter, m, 50, 50, 100, 0);
        }
        EXPECT_EQ(CountColour(image, kMarkAColour) > 0, c.a) << std::hex << c.columns;
        EXPECT_EQ(CountColour(image, kMarkBColour) > 0, c.b) << std::hex << c.columns;
        if (c.a) {
            EXPECT_EQ(image.pixelColor(80, 50), kMarkAColour); // the dot at the pad
        }
        if (c.b) {
            EXPECT_EQ(image.pixelColor(50, 80), kMarkBColour); // the dot at the centre
        }
    }
}

TEST_F(ComponentMarksView, LiveViewDrawsTheMarksAboutTheWindowCentre) {
    std::vector<uint8_t> frame(64 * 48 * 3, 0), turn;
    QImage target(300, 200, QImage::Format_RGB32);
    LiveViewParams p;
    p.pixelsPerInch = 100;
    p.gridSpacing = 100; // no ticks
    const ComponentMarks m{0, 0, 0.3, 0.2, 0, 0, 0, kMarkAColumns};
    p.componentMarks = &m;
    // The pad (0.3, 0.2) inch off the reference point, which lies at the window's centre (150, 100);
    // each quarter turn of the view (the nozzle at 0) carries it a quarter round.
    for (const auto& [rotation, x, y] :
         {std::tuple{0, 180, 120}, {1, 170, 70}, {2, 120, 80}, {3, 130, 130}}) {
        p.rotation = rotation;
        PaintLiveView(target, {frame.data(), 64, 48}, turn, p);
        double ex = 0, ey = 0;
        ComponentMarkPoint(m, m.markAX, m.markAY, 150, 100, 100, -90.0 * rotation, &ex, &ey);
        EXPECT_NEAR(ex, x, 1e-3) << rotation;
        EXPECT_NEAR(ey, y, 1e-3) << rotation;
        EXPECT_EQ(target.pixelColor(x, y), kMarkAColour) << rotation;
    }
    p.componentMarks = nullptr;
    PaintLiveView(target, {frame.data(), 64, 48}, turn, p);
    EXPECT_EQ(CountColour(target, kMarkAColour), 0);
}
