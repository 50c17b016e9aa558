// Exact straight edges of sloped Gerber lines laid over the raster: where the edge raster really
// shows an edge along a line's side, its pixels are taken out and recorded as one segment, which
// the contour building then uses instead of the pixel staircase.
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/PlotPrimitive.h"
#include "formats/StampCircles.h"
#include "geometry/ScanFill.h"

#include <climits>
#include <cmath>
#include <cstring>

void PlotContext::AddEdgeSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t count) {
    if (!segmentList)
        return;
    const EdgeSegment s{double(x1), double(y1), double(x2), double(y2), count};
    // Stored under both end pixels, so the segment can be found from whichever end a contour
    // reaches first.
    segmentList->Insert(layer::PixelKey(x1, y1), &s);
    segmentList->Insert(layer::PixelKey(x2, y2), &s);
}

// Walks the pixels of one line and turns each unbroken stretch of set edge marks into a segment. A
// gap in the marks splits the line, so one call can record several segments or none.
void PlotContext::TakeEdgeRun(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (edgeBits == nullptr)
        return; // no edge raster: no marks to take
    int32_t count = 0, fx = 0, fy = 0, lx = 0, ly = 0;
    auto endRun = [&] {
        // The limit of 3 matches what can be restored: a run of one or two pixels is fully
        // described by its first and last pixel, while a longer one would lose its middle.
        if (count >= 3) {
            AddEdgeSegment(fx, fy, lx, ly, count);
        } else if (count > 0) { // one or two pixels are no edge: put them back
            layer::SetPixel(edgeBits, rasterStride, fx, fy);
            layer::SetPixel(edgeBits, rasterStride, lx, ly);
        }
        count = 0;
    };
    auto visit = [&](int32_t x, int32_t y) {
        // Pixels off the raster are passed over without ending the run; a straight line that has
        // left the raster does not come back in, so the run simply ends at its last inside pixel.
        if (x < 0 || y < 0 || x >= rasterWidth || y >= rasterHeight)
            return;
        if (!layer::PixelSet(edgeBits, rasterStride, x, y)) {
            endRun();
            return;
        }
        // Cleared as soon as it is visited, so that a later line over the same pixels does not
        // record this edge again.
        layer::ClearPixel(edgeBits, rasterStride, x, y);
        if (count++ == 0)
            fx = x, fy = y;
        lx = x;
        ly = y;
    };
    StepLinePixels(x1, y1, x2, y2, 0, LineSteps(x1, y1, x2, y2), visit);
    // Closes a run that lasts to the end of the line, where no unset pixel follows to end it.
    endRun();
}

// Looks for an edge along both long sides of a line, each side being the centre line moved by a
// perpendicular offset.
void PlotContext::ExtractLineEdges(double x1, double y1, double x2, double y2, double halfWidth) {
    int32_t ax = 0, ay = 0, bx = 0, by = 0;
    if (!GetPerpendicularOffsets(x1, y1, x2, y2, halfWidth, ax, ay, bx, by))
        return;
    // Rounds to the nearest pixel with halves going down (2.5 gives 2, 2.6 gives 3). The
    // whole-pixel offsets are added after rounding, so both sides stay exactly parallel to the
    // rounded centre line.
    const auto X1 = int32_t(std::ceil(x1 + shiftX - 0.5)), Y1 = int32_t(std::ceil(y1 + shiftY - 0.5));
    const auto X2 = int32_t(std::ceil(x2 + shiftX - 0.5)), Y2 = int32_t(std::ceil(y2 + shiftY - 0.5));
    TakeEdgeRun(X1 + bx, Y1 + by, X2 + bx, Y2 + by);
    TakeEdgeRun(X1 + ax, Y1 + ay, X2 + ax, Y2 + ay);
}

void PlotContext::ProcessLines() {
    if (linesProcessed)
        return;
    // Set before any other check, so a call that finds no primitives also counts as the one run.
    linesProcessed = 1;
    segmentList = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(EdgeSegment)), 1, 5000);
    if (!primitives) {
        LogPrintf("ProcessLines: ArrayVectorInfo == NULL\n");
        return;
    }
    // The edge marks start as the raster itself; the contour building reads what is left.
    if (edgeBits == nullptr && UnpackRaster() && rasterSize > 0) {
        // A copy, because TakeEdgeRun removes marks and the raster itself must stay whole. If the
        // allocation fails, TakeEdgeRun returns at once and the segment list stays empty.
        edgeBits = static_cast<uint8_t*>(MemAlloc(rasterSize));
        if (edgeBits != nullptr)
            std::memcpy(edgeBits, rasterBits, rasterSize);
    }
    rasterViewSuppressed = 0;
    for (int32_t i = 0; i < primitives->Count(); ++i) {
        PlotPrimitive p;
        if (!primitives->GetAt(i, &p))
            break;
        // Horizontal and vertical lines have no staircase to replace; the test also drops
        // primitives whose two ends coincide.
        if (p.x == p.x1 || p.y == p.y1 || p.kind == 4)
            continue;
        // Lines belonging to a region take the route tool's width instead of their own size.
        const double w = p.regionFlag != 0 ? view.RouteToolDots : p.sizeX;
        // Half a pixel less than the half width puts the line on the centres of the outermost
        // pixels: a width of 10 reaches 5 from the axis, and its last pixel centre lies at 4.5.
        ExtractLineEdges(p.x, p.y, p.x1, p.y1, w * 0.5 - 0.5);
    }
    rasterViewSuppressed = 0;
}

void PlotContext::DrawSegments() {
    if (!segmentList)
        return;
    SetPenColor(0x0000FF);
    for (int32_t i = 0; i < segmentList->Count(); ++i) {
        EdgeSegment s;
        if (!segmentList->GetAt(i, &s))
            continue;
        const double seg[4] = {s.x1, s.y1, s.x2, s.y2};
        DrawWorldSegment(seg);
    }
    PolylineBuffer::FlushContinue();
}

// Takes the outline of a round flash out of the edge marks. Only equal sizes above 2 and up to
// 2000 qualify, and the negated comparisons also turn away NaN.
void PlotContext::EraseFlashRing(const PlotPrimitive& p) {
    if (edgeBits == nullptr || !(p.sizeX > 2.0 && p.sizeX <= 2000.0) || !(p.sizeY > 2.0) ||
        p.sizeY != p.sizeX)
        return;
    double d = p.sizeX;
    if (shrinkFlashes) {
        // The shrunken diameter must pass the lower limit too: size 10 with a shrink of 3 looks
        // for a ring of 7, while size 5 is left alone.
        if (!(p.sizeX - flashShrink > 2.0))
            return;
        d = p.sizeX - flashShrink;
    }
    CircleOutline ring{};
    if (!GetCircleOutline(d, &ring) || ring.points == nullptr)
        return;
    const auto cx = static_cast<int32_t>(std::ceil(p.x + p.offsetX + shiftX - 0.5));
    const auto cy = static_cast<int32_t>(std::ceil(p.y + p.offsetY + shiftY - 0.5));
    const auto r = static_cast<int32_t>(std::floor(ring.radius + 0.5));
    // A ring that does not fit wholly on the raster is left untouched rather than erased in part.
    if (cx < 0 || cy < 0 || cx - r < 0 || cy - r < 0 || cx + r >= rasterWidth || cy + r >= rasterHeight)
        return;
    for (int32_t i = 0; i < ring.pointCount; ++i) {
        const int32_t x = cx + ring.points[i].dx, y = cy + ring.points[i].dy;
        if (x < 0 || y < 0 || x >= rasterWidth || y >= rasterHeight)
            continue;
        layer::ClearPixel(edgeBits, rasterStride, x, y);
    }
}

// Unlike EraseFlashRing this clears pixels in the raster itself. The centre is given in raster
// pixels, which is why the shift is taken off again before the screen mapping.
void PlotContext::EraseToolRing(int32_t x, int32_t y) {
    if (mode != kPlotRaster || !UnpackRaster())
        return;
    CircleOutline ring{};
    if (!GetCircleOutline(view.RouteToolDots, &ring) || ring.points == nullptr)
        return;
    SetPenColor(0x00FF00);
    // A start value no screen point takes, so the first pixel inside the raster is not mistaken
    // for a repeat.
    ScreenPoint last{INT32_MIN, INT32_MIN};
    for (int32_t i = 0; i < ring.pointCount; ++i) {
        const int32_t px = x + ring.points[i].dx, py = y + ring.points[i].dy;
        if (px < 0 || py < 0 || px >= rasterWidth || py >= rasterHeight)
            continue;
        layer::ClearPixel(rasterBits, rasterStride, px, py);
        const ScreenPoint s = S(px - shiftX, py - shiftY);
        if (s.x != last.x && s.y != last.y && canvas != nullptr) {
            PolylineBuffer::MoveTo(s.x, s.y);
            PolylineBuffer::LineTo(s.x, s.y);
            last = s;
        }
    }
    PolylineBuffer::FlushContinue();
}

// Both bounds are included, so fewer than four primitives draw nothing: 3 to 6 is drawn, 3 to 5 is
// not.
void PlotContext::DrawRegionOutline(int32_t first, int32_t last) {
    if (!primitives || last - first < 3)
        return;
    SetPenWidth(4);
    SetPenColor(0xFF0000);
    ScreenPoint start{};
    for (int32_t i = first; i <= last; ++i) {
        PlotPrimitive p;
        if (!primitives->GetAt(i, &p))
            continue;
        const ScreenPoint a = S(p.x, p.y), b = S(p.x1, p.y1);
        if (i == first) {
            PolylineBuffer::MoveTo(a.x, a.y);
            start = a;
        } else {
            // Joins the previous piece to this one, so a small gap between them is bridged by a
            // straight line.
            PolylineBuffer::LineTo(a.x, a.y);
        }
        if (b.x != a.x && b.y != a.y)
            PolylineBuffer::LineTo(b.x, b.y);
    }
    // Closes the outline back to the first piece's start, whether or not the last piece ended
    // there.
    PolylineBuffer::LineTo(start.x, start.y);
    PolylineBuffer::FlushContinue();
    SetPenWidth(1);
}

void PlotContext::ProcessPolyfill() {
    if (!primitives) {
        LogPrintf("ProcessPolyfill: ArrayVectorInfo == NULL\n");
        return;
    }
    // Each call starts with a new, empty arc list; records from an earlier call are dropped.
    arcList = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(ContourArcRecord)), 1, 5000);
    int32_t first = -1;
    for (int32_t i = 0; i < primitives->Count(); ++i) {
        PlotPrimitive p;
        if (!primitives->GetAt(i, &p))
            break;
        if (p.regionFlag != 0) {
            if (first < 0)
                first = i;
            continue;
        }
        // The first primitive outside a region ends the run before it: with flags 0, 1, 1, 1, 1, 0
        // the outline of 1 to 4 is drawn at index 5.
        if (first >= 0)
            DrawRegionOutline(first, i - 1);
        first = -1;
    }
    // A region that runs to the end of the list has no following primitive to end it, so it is
    // drawn here.
    if (first >= 0)
        DrawRegionOutline(first, primitives->Count() - 1);
}
