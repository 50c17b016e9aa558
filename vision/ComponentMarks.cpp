/*
 * Places and paints a component's two marks over the picture: DrawComponentMarks gets each screen
 * point from ComponentMarkPoint and the dot's size from ComponentMarkWidth, then joins the dot to
 * (cx, cy).
 */
#include "vision/ComponentMarks.h"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <numbers>

void ComponentMarkPoint(const ComponentMarks& m, double mx, double my, double cx, double cy, double p,
                        double thetaDeg, double* x, double* y) {
    constexpr float kRad = std::numbers::pi_v<float> / 180.0f;
    const float dx = static_cast<float>(mx - m.refX), dy = static_cast<float>(my - m.refY);
    const float phi = static_cast<float>(m.angleDeg) * kRad;
    // The two turns add up to angleDeg plus thetaDeg. With 90 and 0 degrees, p = 100 and an offset
    // of (0.1, 0), u is 0 and v 0.1, so the mark lands 10 pixels below (cx, cy).
    const float u = std::cos(phi) * dx - std::sin(phi) * dy;
    const float v = std::sin(phi) * dx + std::cos(phi) * dy;
    const float t = -static_cast<float>(thetaDeg) * kRad;
    const auto fp = static_cast<float>(p);
    *x = static_cast<float>(cx) + (u * std::cos(t) + v * std::sin(t)) * fp;
    *y = static_cast<float>(cy) + (v * std::cos(t) - u * std::sin(t)) * fp;
}

int32_t ComponentMarkWidth(bool markA, double p) {
    // The cast cuts to whole pixels: p = 450 gives 5 for A (5.5) and 4 for B (4.6).
    return static_cast<int32_t>((markA ? 0.01 : 0.008) * p + 1.0);
}

void DrawComponentMarks(QPainter& painter, const ComponentMarks& m, double cx, double cy, double p,
                        double thetaDeg) {
    if (!(p > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto mark = [&](bool markA, double mx, double my) {
        double x = 0, y = 0;
        ComponentMarkPoint(m, mx, my, cx, cy, p, thetaDeg, &x, &y);
        QPen pen(markA ? kMarkAColour : kMarkBColour);
        // With a round cap a wide point is painted as a disc; width 0 further down is Qt's
        // one-pixel line at any scale.
        pen.setCapStyle(Qt::RoundCap);
        pen.setWidth(ComponentMarkWidth(markA, p));
        painter.setPen(pen);
        painter.drawPoint(QPointF(x, y));
        pen.setWidth(0);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, y), QPointF(cx, cy));
    };
    if ((m.columns & kMarkAColumns) == kMarkAColumns)
        mark(true, m.markAX, m.markAY);
    if ((m.columns & kMarkBColumns) == kMarkBColumns)
        mark(false, m.markBX, m.markBY);
    painter.restore();
}
