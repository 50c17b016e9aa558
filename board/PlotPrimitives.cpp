/*
 * Plane geometry for plot primitives: turning points, testing corners, fitting lines, and applying
 * the layer rotation to one primitive in place. TransformPrimitive picks by draw type and kind
 * which fields hold positions, angles or relative offsets, since each needs a different treatment.
 */
#include "board/PlotContext.h"
#include "formats/GerberWriter.h"
#include "formats/PlotPrimitive.h"

#include <cmath>

// The angle is in radians and a positive one turns +x towards -y: (1, 0) turned by pi/2 gives (0,
// -1).
void RotatePoint(double& x, double& y, double a) {
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double nx = c * x + s * y;
    y = c * y - s * x;
    x = nx;
}

void RotatePointAboutInPlace(double& x, double& y, double a, double cx, double cy) {
    double dx = x - cx;
    double dy = y - cy;
    RotatePoint(dx, dy, a);
    x = dx + cx;
    y = dy + cy;
}

bool IsProperCorner(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
    const double a = static_cast<double>(x2 - x1) * (x2 - x1) + static_cast<double>(y2 - y1) * (y2 - y1);
    const double b = static_cast<double>(x3 - x2) * (x3 - x2) + static_cast<double>(y3 - y2) * (y3 - y2);
    // The root is the product of both edge lengths, so with integer points this fails only when an
    // edge has zero length. Collinear points still pass.
    return !(2.0 * std::sqrt(a * b) < 1e-6);
}

int32_t CornerDotTerm(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
    // 32-bit arithmetic as the callers expect; computed unsigned so an overflow wraps, not traps.
    auto sq = [](int32_t d) { return static_cast<uint32_t>(d) * static_cast<uint32_t>(d); };
    const uint32_t a = sq(x2 - x1) + sq(y2 - y1);
    const uint32_t b = sq(x2 - x3) + sq(y2 - y3);
    const uint32_t c = sq(x3 - x1) + sq(y3 - y1);
    // By the law of cosines this is twice the dot product of the edges leaving point 2. For (1,0),
    // (0,0), (0,1) it is 1 + 1 - 2 = 0, a right angle.
    return static_cast<int32_t>(a + b - c);
}

// The line is A*y + B*x + C = 0, with A belonging to y. Points (0,1) and (2,5) give A = 1, B = -2,
// C = -1. Coincident points take the first branch and yield a vertical line.
void LineThroughPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double& A, double& B, double& C) {
    if (x1 == x2) {
        A = 0;
        B = 1;
        C = -static_cast<double>(x1);
    } else if (y1 == y2) {
        A = 1;
        B = 0;
        C = -static_cast<double>(y1);
    } else {
        A = 1;
        B = static_cast<double>(y1 - y2) / static_cast<double>(x2 - x1);
        C = -static_cast<double>(y1) - x1 * B;
    }
}

void PlotContext::TransformPrimitive(PlotPrimitive& p) const {
    if (p.drawType == kDrawArc) {
        Rotate(p.x, p.y);
        // An arc keeps its start and end angles in x1 and y1, so these are shifted by the
        // rotation, not turned as a point.
        p.x1 -= rotAngle;
        p.y1 -= rotAngle;
        return;
    }
    // Corner or vertex offsets relative to (x, y) turned with the centre.
    auto turnRelative = [&](double* xs, double* ys, int32_t n, int32_t stride) {
        const double cx0 = p.x;
        const double cy0 = p.y;
        double ccx = cx0;
        double ccy = cy0;
        Rotate(ccx, ccy);
        for (int32_t i = 0; i < n; ++i) {
            double vx = cx0 + xs[i * stride];
            double vy = cy0 + ys[i * stride];
            Rotate(vx, vy);
            xs[i * stride] = vx - ccx;
            ys[i * stride] = vy - ccy;
        }
        p.x = p.x1 = ccx;
        p.y = p.y1 = ccy;
    };
    switch (p.kind) {
    case 3:
    case 7:
        // The offset is folded into the position and then zeroed, otherwise drawing would add it a
        // second time.
        p.x += p.offsetX;
        p.y += p.offsetY;
        Rotate(p.x, p.y);
        p.offsetX = p.offsetY = 0;
        p.x1 = p.x;
        p.y1 = p.y;
        if (p.kind == 7)
            p.angle += rotAngle;
        return;
    case 6:
        Rotate(p.x, p.y);
        p.angle += rotAngle;
        p.x1 = p.x;
        p.y1 = p.y;
        return;
    case 4:
        // A width and a height cannot describe a turned rectangle, so it becomes four corner
        // offsets first.
        RectangleToQuad(p);
        turnRelative(p.cornerX, p.cornerY, 4, 1);
        return;
    case 10:
        turnRelative(p.cornerX, p.cornerY, 4, 1);
        return;
    case 9:
        if (p.vertices == nullptr)
            return;
        // Vertices lie as x, y pairs, hence the stride of 2, and vertexCount + 1 points are
        // rewritten in place. A caller that must keep the stored outline passes a private copy, as
        // DrawPrimitives does.
        turnRelative(p.vertices, p.vertices + 1, p.vertexCount + 1, 2);
        return;
    default:
        Rotate(p.x, p.y);
        Rotate(p.x1, p.y1);
        return;
    }
}
