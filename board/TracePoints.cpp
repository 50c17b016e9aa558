// Trace point appenders, perpendicular offsets of a round pen, world segments, and the mappings
// the layer drawing shares.
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/StampCircles.h"

#include <cmath>

using layer::RoundPixel;

namespace {

// One more point's worth of room, grown by the buffer's rule; false (allocFailed set) when not.
bool GrowForPoint(PlotContext& plot) {
    // The first block must already be allocated, because a null buffer counts as a failed
    // allocation and is not created here.
    if (plot.tracePoints == nullptr) {
        plot.allocFailed = 1;
        return false;
    }
    // A point takes 8 bytes, two int32_t values. The total is raised before the test, and reaching
    // the capacity already asks for growth.
    plot.tracePointBytes += 8;
    if (plot.tracePointBytes >= plot.tracePointCapacity)
        return plot.GrowTracePoints();
    return true;
}

// Points outside the raster are skipped without an error and can still be stored in the trace. The
// bitmap is only requested once the coordinates are known to fit.
void MarkVisited(PlotContext& plot, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= plot.rasterWidth || y >= plot.rasterHeight || !plot.EnsureVisitedBits())
        return;
    layer::SetPixel(plot.visitedBits, plot.rasterStride, x, y);
}

// Coordinates are interleaved, so point 3 goes to elements 6 and 7. Nothing is bounds-checked
// here.
void Store(PlotContext& plot, int64_t x, int64_t y) {
    plot.tracePoints[2 * plot.tracePointCount] = static_cast<int32_t>(x);
    plot.tracePoints[2 * plot.tracePointCount + 1] = static_cast<int32_t>(y);
    ++plot.tracePointCount;
}

} // namespace

// False means either that no room could be made or that the contour has closed, so callers need
// allocFailed to tell the two apart.
bool PlotContext::AppendTracePoint() {
    if (!GrowForPoint(*this))
        return false;
    // The first call stores the previous and the current point, but the current one becomes the
    // start. It returns true at once, since the closing test below would match immediately.
    if (tracePointCount == 0) {
        traceStartX = traceX;
        traceStartY = traceY;
        Store(*this, tracePrevX, tracePrevY);
        Store(*this, traceX, traceY);
        MarkVisited(*this, tracePrevX, tracePrevY);
        MarkVisited(*this, traceX, traceY);
        return true;
    }
    MarkVisited(*this, traceX, traceY);
    Store(*this, traceX, traceY);
    // The closing point is stored before this test, so a closed trace ends with a repeat of its
    // start.
    return !(traceX == traceStartX && traceY == traceStartY);
}

// Here the caller sets traceStartX and traceStartY beforehand. Visited bits are set before room is
// made, so they remain even if growth fails.
bool PlotContext::AppendTracePointFromStart() {
    if (tracePointCount == 0) {
        MarkVisited(*this, traceStartX, traceStartY);
        if (!GrowForPoint(*this))
            return false;
        Store(*this, traceStartX, traceStartY);
    }
    MarkVisited(*this, traceX, traceY);
    if (!GrowForPoint(*this))
        return false;
    Store(*this, traceX, traceY);
    return !(traceX == traceStartX && traceY == traceStartY);
}

// On false the four outputs are left untouched.
bool GetPerpendicularOffsets(double x1, double y1, double x2, double y2, double distance, int32_t& ax,
                             int32_t& ay, int32_t& bx, int32_t& by) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    if (dx == 0 && dy == 0)
        return false;
    CircleOutline outline{};
    if (!GetCircleOutline(2.0 * distance + 1.0, &outline) || outline.angleIndex == nullptr ||
        outline.indexSize <= 0 || outline.indexStep <= 0)
        return false;
    constexpr double kTwoPi = 2.0 * layer::kPi;
    const double t = std::atan2(dy, dx);
    // B lies at the segment angle plus 270 degrees and A opposite it. A segment along +X has t =
    // 0, giving B at 270 and A at 90 degrees. As atan2 stays within -pi..pi, one subtraction per
    // angle is enough to wrap it.
    double aB = t + layer::kPi + layer::kPi / 2.0;
    if (aB >= kTwoPi)
        aB -= kTwoPi;
    double aA = aB + layer::kPi;
    if (aA >= kTwoPi)
        aA -= kTwoPi;
    auto pointAt = [&](double a, int32_t& px, int32_t& py) {
        // Rounds to the nearest table slot. The modulo turns an angle just under a full turn,
        // which rounds up to indexSize, into slot 0.
        int64_t slot = static_cast<int64_t>(std::floor(a / outline.indexStep + 0.5)) % outline.indexSize;
        if (slot < 0)
            slot += outline.indexSize;
        const int32_t index = outline.angleIndex[slot];
        const CircleOutlinePoint& p = outline.points[index < 0 || index >= outline.pointCount ? 0 : index];
        px = p.dx;
        py = p.dy;
    };
    pointAt(aA, ax, ay);
    pointAt(aB, bx, by);
    return true;
}

ScreenPoint PlotContext::Place(double x, double y) const {
    const int32_t sx = RoundPixel(x * view.ScaleX + screenFarX);
    const int32_t sy =
        mirrorY ? RoundPixel(screenFarYMirrored - y * view.ScaleY) : RoundPixel(y * view.ScaleY + screenFarY);
    return {sx, sy};
}

// Scaling to dots comes before the rotation, whereas Place takes its coordinates as they are and
// does not rotate.
ScreenPoint PlotContext::World(double x, double y) const {
    const double d = view.RasterDpi;
    double X = x * d;
    double Y = y * d;
    Rotate(X, Y);
    return S(X, Y);
}

void PlotContext::DrawWorldSegment(const double* segment) {
    const ScreenPoint a = Place(segment[0], segment[1]);
    const ScreenPoint b = Place(segment[2], segment[3]);
    PolylineBuffer::MoveTo(a.x, a.y);
    PolylineBuffer::LineTo(b.x, b.y);
}

// Ownership passes to the attachment as a raw pointer, so destroy must cast back to exactly the
// type released here.
OwnedAttachment MakeGcodeAttachment(std::unique_ptr<GcodeSource> program) {
    OwnedAttachment a;
    a.object = program.release();
    a.destroy = [](void* p) { delete static_cast<GcodeSource*>(p); };
    return a;
}

OwnedAttachment MakeVectorTextAttachment(std::unique_ptr<VectorTextSource> text) {
    OwnedAttachment a;
    a.object = text.release();
    a.destroy = [](void* p) { delete static_cast<VectorTextSource*>(p); };
    return a;
}
