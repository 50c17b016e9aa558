// The simulated camera's board under a pose the project does not know: a hole of the board shows
// where the pose puts it, measured by the hole detector.
#include "vision/SimBoardPose.h"
#include "vision/HoleDetector.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <cmath>
#include <vector>

namespace {

struct BoardHole {
    double x, y, d;
};

// Dark holes on a light board, drawn by the renderer contract (image up is desk +Y).
SimDeskRenderer HoleBoard(std::vector<BoardHole> holes) {
    return [holes](const SimCameraView& view, QImage& image) {
        image.fill(QColor(200, 200, 200));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30));
        for (const BoardHole& h : holes) {
            p.drawEllipse(SimPicturePoint(view, image, h.x, h.y), h.d / 2 * view.pixelsPerInchX,
                          h.d / 2 * view.pixelsPerInchY);
        }
    };
}

// The hole nearest the frame centre as the detector finds it, in desk inch.
bool SeenAt(const QImage& image, const SimCameraView& view, double* x, double* y) {
    std::vector<uint8_t> bgr(static_cast<size_t>(image.width()) * image.height() * 3);
    for (int r = 0; r < image.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(r));
        for (int c = 0; c < image.width(); ++c) {
            uint8_t* px = &bgr[(static_cast<size_t>(r) * image.width() + c) * 3];
            px[0] = static_cast<uint8_t>(qBlue(line[c]));
            px[1] = static_cast<uint8_t>(qGreen(line[c]));
            px[2] = static_cast<uint8_t>(qRed(line[c]));
        }
    }
    HoleDetector detector(image.width(), image.height());
    std::vector<DetectedHole> holes;
    detector.Detect(bgr.data(), 0, 0, HoleFrameScale{}, 1, nullptr, holes);
    if (holes.size() != 1) {
        return false;
    }
    // Pixel units: x is the column from the centre, machineY the row from the centre (upwards).
    *x = view.deskX + holes[0].x / view.pixelsPerInchX;
    *y = view.deskY + holes[0].machineY / view.pixelsPerInchY;
    return true;
}

TEST(SimBoardPose, AHoleShowsWhereThePosePutsIt) {
    const BoardHole hole{2.0, 1.5, 0.04};
    const SimBoardPose pose{0.05, -0.03, 1.5, 1.0, 1.0};
    double realX = 0, realY = 0;
    PoseBoardPoint(pose, hole.x, hole.y, &realX, &realY);
    const SimDeskRenderer render = PosedBoardRenderer(HoleBoard({hole}), pose);
    // The camera a little off the real hole, as a scan would stand.
    SimCameraView view;
    view.deskX = realX + 0.012;
    view.deskY = realY - 0.008;
    view.pixelsPerInchX = view.pixelsPerInchY = 1600;
    QImage image(640, 480, QImage::Format_RGB32);
    render(view, image);
    double x = 0, y = 0;
    ASSERT_TRUE(SeenAt(image, view, &x, &y));
    EXPECT_NEAR(x, realX, 0.0005);
    EXPECT_NEAR(y, realY, 0.0005);
    // Seen from where the project believes the hole is, it still shows at its real place.
    view.deskX = hole.x;
    view.deskY = hole.y;
    render(view, image);
    ASSERT_TRUE(SeenAt(image, view, &x, &y));
    EXPECT_NEAR(x, realX, 0.0005);
    EXPECT_NEAR(y, realY, 0.0005);
    EXPECT_GT(std::hypot(x - hole.x, y - hole.y), 0.02);
}

} // namespace
