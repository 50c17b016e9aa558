#include "vision/SimBoardPose.h"

#include <QPainter>
#include <QTransform>

#include <cmath>
#include <numbers>

void PoseBoardPoint(const SimBoardPose& pose, double x, double y, double* deskX, double* deskY) {
    const double a = pose.turnDeg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const double dx = x - pose.aboutX, dy = y - pose.aboutY;
    *deskX = pose.aboutX + c * dx - s * dy + pose.shiftX;
    *deskY = pose.aboutY + s * dx + c * dy + pose.shiftY;
}

SimDeskRenderer PosedBoardRenderer(SimDeskRenderer board, const SimBoardPose& pose) {
    return [board = std::move(board), pose](const SimCameraView& view, QImage& image) {
        // The board point under the camera centre: the pose undone.
        const double a = pose.turnDeg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
        const double dx = view.deskX - pose.shiftX - pose.aboutX, dy = view.deskY - pose.shiftY - pose.aboutY;
        SimCameraView boardView = view;
        boardView.deskX = pose.aboutX + c * dx + s * dy;
        boardView.deskY = pose.aboutY - s * dx + c * dy;
        // The board's picture round that point, large enough to cover the frame when turned.
        const int side = static_cast<int>(std::ceil(std::hypot(image.width(), image.height()))) + 2;
        QImage picture(side, side, QImage::Format_RGB32);
        board(boardView, picture);
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QTransform t;
        const QPointF to = SimPictureCentre(image.width(), image.height()),
                      from = SimPictureCentre(side, side);
        t.translate(to.x(), to.y());
        t.rotate(-pose.turnDeg); // rows grow downwards: a counter-clockwise turn on the desk
        t.translate(-from.x(), -from.y());
        p.setTransform(t);
        p.drawImage(0, 0, picture);
    };
}
