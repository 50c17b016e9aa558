/*
 * Draws registration markers, the guide circle and the crosses on detected holes. Positions in
 * inches pass through the caller's map to become pixels, and Cross and Circle then stroke the
 * mapped points under a PenScope. Markers and guide circle are XORed, so the same call repeated
 * with the same map takes them off again. The hole crosses overwrite the picture instead, and a
 * second call does not remove them.
 */
#include "mainwindow/RegistrationOverlay.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr uint32_t kSilver = 0xC0C0C0;
constexpr uint32_t kRed = 0x0000FF; // 0x00BBGGRR

// The old pen is read in the initializer list, before the body changes it, and put back when the
// scope ends.
class PenScope {
public:
    PenScope(Canvas& c, uint32_t colour, PenStyle style, RasterOp op)
        : c_(c), colour_(c.PenColor()), width_(c.PenWidth()), style_(c.GetPenStyle()), op_(c.GetRasterOp()) {
        c.SetPenColor(colour);
        c.SetPenWidth(0);
        c.SetPenStyle(style);
        c.SetRasterOp(op);
    }
    ~PenScope() {
        c_.SetPenColor(colour_);
        c_.SetPenWidth(width_);
        c_.SetPenStyle(style_);
        c_.SetRasterOp(op_);
    }
    PenScope(const PenScope&) = delete;
    PenScope& operator=(const PenScope&) = delete;

private:
    Canvas& c_;
    uint32_t colour_;
    int32_t width_;
    PenStyle style_;
    RasterOp op_;
};

void Segment(Canvas& c, ScreenPoint a, ScreenPoint b) {
    const ScreenPoint line[2] = {a, b};
    c.Polyline(line);
}

// A cross of half-length `half` inch about (x, y).
void Cross(Canvas& c, double x, double y, double half, const DeskToViewMap& toView, bool dashLong,
           uint32_t colour, RasterOp op) {
    const ScreenPoint l = toView(x - half, y), r = toView(x + half, y);
    const ScreenPoint t = toView(x, y + half), b = toView(x, y - half);
    // Measured on the mapped points, so one cross can turn from solid to dashed as the view zooms
    // in; exactly 63 pixels is still solid.
    const bool dashed = dashLong && (std::abs(r.x - l.x) > 63 || std::abs(b.y - t.y) > 63);
    PenScope pen(c, colour, dashed ? PenStyle::Dash : PenStyle::Solid, op);
    Segment(c, l, r);
    Segment(c, t, b);
}

void Circle(Canvas& c, double cx, double cy, double radius, const DeskToViewMap& toView, uint32_t colour) {
    const ScreenPoint centre = toView(cx, cy), edge = toView(cx + radius, cy);
    const double pixels = std::hypot(edge.x - centre.x, edge.y - centre.y);
    // Three chords for every four pixels of radius, held between 16 and 720: a radius of 100
    // pixels gives 75, one of 10 gives 16.
    const int n = std::max(16, static_cast<int>(std::min(720.0, pixels * 0.75)));
    std::vector<ScreenPoint> points;
    points.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        // The last index wraps to angle 0, so the end point equals the first and the outline
        // closes without a rounding gap.
        const double a = 2 * std::numbers::pi * (i % n) / n;
        points.push_back(toView(cx + radius * std::cos(a), cy + radius * std::sin(a)));
    }
    PenScope pen(c, colour, PenStyle::Dash, RasterOp::Xor);
    c.Polyline(points);
}

} // namespace

bool XorThumbtacks(Canvas& canvas, std::span<const MarkerRecord> markers, const DeskToViewMap& toView) {
    bool drawn = false;
    for (const MarkerRecord& m : markers) {
        if (m.visible == 0 || m.size <= 0) {
            continue;
        }
        // Markers store ten-thousandths of an inch: a size of 500 becomes 0.05, and a pin's inner
        // cross gets arms of 0.01.
        const double x = m.x / 10000.0, y = m.y / 10000.0, size = m.size / 10000.0;
        const uint32_t colour = static_cast<uint32_t>(m.color) & 0xFFFFFF;
        if (m.type == kRegistrationPin) {
            Circle(canvas, x, y, size, toView, colour);
            Cross(canvas, x, y, size / 5, toView, true, colour, RasterOp::Xor);
        } else {
            Cross(canvas, x, y, size, toView, true, colour, RasterOp::Xor);
        }
        drawn = true;
    }
    return drawn;
}

void XorFiducialGuideLine(Canvas& canvas, double cx, double cy, double px, double py,
                          const DeskToViewMap& toView) {
    const double radius = std::hypot(px - cx, py - cy);
    if (radius > 0) {
        Circle(canvas, cx, cy, radius, toView, kSilver);
    }
}

int DrawAfrHoleMarks(Canvas& canvas, std::span<const DetectedHole> holes, const DeskToViewMap& toView) {
    int n = 0;
    for (size_t i = holes.size(); i-- > 0;) {
        const DetectedHole& h = holes[i];
        if (h.votes > 5) {
            Cross(canvas, h.x, h.machineY, h.radius, toView, false, kRed, RasterOp::Copy);
            ++n;
        }
    }
    return n;
}
