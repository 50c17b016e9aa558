// Round-tool work over a layer's raster: the preview of offset contour paths with the stretches
// where the tool fits, the drawing of copper-clearing passes, and cutting traced outlines of
// another plot into the raster.
#include "base/BlockRoutines.h"
#include "base/ColorMap.h"
#include "base/KeyedArray.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "geometry/BrushRaster.h"
#include "geometry/CopperClearing.h"
#include "geometry/ScanFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Colours hold red in the lowest byte and blue in the third, the order that the channel arithmetic
// of DrawRubOutPasses relies on.
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlue = 0xFF0000;

} // namespace

// Walks the contours that touch the clip rectangle and previews each one moved sideways by offset.
// The raster is unpacked first because the brush tests read its bits directly.
void PlotContext::PreviewToolPaths(double offset) {
    if (!contours)
        return;
    UnpackRaster();
    BrushRaster brush(rasterBits, rasterWidth, rasterHeight, rasterStride, rasterSize);
    if (!brush.valid)
        return;
    // The brush is one dot smaller than the rounded tool diameter: an offset of 10 gives
    // floor(20.5) - 1 = 19.
    brush.SetBrushDiameter(static_cast<int32_t>(std::floor(2 * offset + 0.5) - 1));
    // WalkToolFit finds the brush through this member. It points at a local object, so it must be
    // cleared again before this function returns.
    previewBrush = &brush;
    {
        KeyedArrayLock lock(*contours);
        for (int32_t i = 0; i < contours->Count(); ++i) {
            const auto* c = static_cast<const PlotContour*>(contours->PayloadAt(i));
            if (c == nullptr)
                continue;
            if (clipEnabled &&
                !layer::BoxesOverlap(c->boundsLeft, c->boundsTop, c->boundsRight, c->boundsBottom,
                                     clipRect[0], clipRect[1], clipRect[2], clipRect[3]))
                continue;
            PreviewContourPath(c->elements, c->elementCount, c->closed != 0, offset);
        }
    }
    previewBrush = nullptr;
}

// Steps through packed records of two sizes, told apart by their tag. The values are copied out
// because they follow a 2-byte tag and need not be aligned. Red lines bridge the gaps between
// moved elements, and blue ones show where the tool fits along straight runs.
void PlotContext::PreviewContourPath(const uint8_t* elements, int32_t n, bool closed, double offset) {
    pathPenDown = 0;
    if (elements == nullptr)
        return;
    double firstX = 0, firstY = 0, lastX = 0, lastY = 0;
    size_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t tag = layer::ReadTag(elements + at);
        double v[11] = {};
        if (tag == layer::kArcTag)
            std::memcpy(v, elements + at + 2, layer::kArcBytes - 2);
        else if (tag == layer::kRunTag)
            std::memcpy(v, elements + at + 2, layer::kRunBytes - 2);
        else
            continue; // an unknown tag does not advance
        if (i == 0) {
            firstX = v[0];
            firstY = v[1];
        }
        lastX = v[2];
        lastY = v[3];
        // Set again for every element, because the tool-fit runs of the element before leave the
        // pen blue.
        SetPenWidth(0);
        SetPenColor(kRed);
        if (tag == layer::kArcTag) {
            PreviewArcElement(v, offset);
            at += layer::kArcBytes;
        } else {
            PreviewRunElement(v, offset);
            at += layer::kRunBytes;
        }
    }
    // A closed contour whose last end is not exactly its first start gets the missing side as one
    // more run, using the original points and not the moved ones.
    if (n >= 2 && closed && (lastX != firstX || lastY != firstY)) {
        const double closing[5] = {lastX, lastY, firstX, firstY, 0};
        PreviewRunElement(closing, offset);
    }
    // pathPenDown is still 0 when no element could be placed, and then there are no end points to
    // connect.
    if (pathPenDown) {
        SetPenWidth((LiveViewState.ViewMode & kViewThinLines) ? 0 : 3);
        SetPenColor(kRed);
        const ScreenPoint a = Place(pathStartX, pathStartY), b = Place(pathLastX, pathLastY);
        PolylineBuffer::MoveTo(a.x, a.y);
        PolylineBuffer::LineTo(b.x, b.y);
    }
}

// Joins the previewed path to the next element's start, or starts the path there.
void PlotContext::JoinPreviewPath(double x, double y) {
    if (pathPenDown) {
        const ScreenPoint a = Place(pathLastX, pathLastY), b = Place(x, y);
        PolylineBuffer::MoveTo(a.x, a.y);
        PolylineBuffer::LineTo(b.x, b.y);
    } else {
        pathStartX = x;
        pathStartY = y;
    }
}

// Moves both ends of the arc along their own angles, arc[6] at the start and arc[7] at the end, in
// radians. From (100, 50) with angle 0 and offset 10 the start becomes (110, 50). The arc itself
// is not drawn here; its ends only carry the path on.
void PlotContext::PreviewArcElement(const double* arc, double offset) {
    const double sx = arc[0] + std::cos(arc[6]) * offset, sy = arc[1] + std::sin(arc[6]) * offset;
    pathLastRawX = arc[2];
    pathLastRawY = arc[3];
    const double ex = arc[2] + std::cos(arc[7]) * offset, ey = arc[3] + std::sin(arc[7]) * offset;
    // Has to come before pathLastX and pathLastY change, since the joining line starts at the old
    // values.
    JoinPreviewPath(sx, sy);
    pathLastX = ex;
    pathLastY = ey;
    pathPenDown = 1;
}

void PlotContext::PreviewRunElement(const double* run, double offset) {
    int32_t ax = 0, ay = 0, dx = 0, dy = 0;
    // A run without a usable perpendicular is left out and the path state stays untouched, so the
    // next element joins on from the previous end.
    if (!GetPerpendicularOffsets(run[0], run[1], run[2], run[3], offset, ax, ay, dx, dy))
        return;
    const double sx = run[0] + dx, sy = run[1] + dy, ex = run[2] + dx, ey = run[3] + dy;
    JoinPreviewPath(sx, sy);
    pathLastX = ex;
    pathLastY = ey;
    pathLastRawX = run[2];
    pathLastRawY = run[3];
    pathPenDown = 1;
    WalkToolFit(static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(ex),
                static_cast<int32_t>(ey));
}

// Steps along the line pixel by pixel and gathers neighbouring pixels where the brush fits into
// one run. If it fits from the 4th to the 7th pixel, a single line between those two is drawn.
void PlotContext::WalkToolFit(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (previewBrush == nullptr)
        return;
    bool open = false;
    int32_t rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
    auto visit = [&](int32_t px, int32_t py) {
        // Pixels outside the raster are passed over before the brush is asked about them. They
        // neither extend nor end an open run.
        if (px < 0 || py < 0 || px >= rasterWidth || py >= rasterHeight)
            return;
        if (previewBrush->OutlineIsSet(px, py) && previewBrush->DiscIsSet(px, py)) {
            if (!open) {
                open = true;
                rx0 = px;
                ry0 = py;
            }
            rx1 = px;
            ry1 = py;
        } else if (open) {
            DrawToolFitRun(rx0, ry0, rx1, ry1);
            open = false;
        }
    };
    StepLinePixels(x0, y0, x1, y1, 0, LineSteps(x0, y0, x1, y1), visit);
    // A run that reaches the last pixel has no misfit after it to end it, so it is drawn here.
    if (open)
        DrawToolFitRun(rx0, ry0, rx1, ry1);
}

void PlotContext::DrawToolFitRun(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    SetPenColor(kBlue);
    const ScreenPoint a = Place(x0, y0), b = Place(x1, y1);
    PolylineBuffer::MoveTo(a.x, a.y);
    PolylineBuffer::LineTo(b.x, b.y);
}

// Draws the passes in order, each in its own shade between two configured colours, and skips paths
// that lie outside the clip rectangle. The stored points are not changed; offset and turn are
// applied while drawing.
void PlotContext::DrawRubOutPasses(TRubOutClass* rubOut, int32_t offsetX, int32_t offsetY, double scale,
                                   bool useWidths) {
    if (rubOut == nullptr || rubOut->passCount < 1)
        return;
    const bool bottom = view.SideShown == 1;
    uint32_t from = ColorMapColour(bottom ? "Rubout Bottom from" : "Rubout Top from");
    uint32_t to = ColorMapColour(bottom ? "Rubout Bottom to" : "Rubout Top to");
    // Equal end colours make every step 0, so all passes come out in the same shade.
    if (view.ViewMode & kViewPlainColours)
        from = to = layer::kOlive;
    const int32_t n = std::min(rubOut->passCount, TRubOutClass::kMaxPasses);
    auto channel = [](uint32_t c, int i) { return double((c >> (8 * i)) & 0xFF); };
    for (int32_t k = 0; k < n; ++k) {
        // The tool diameter in screen pixels: 8 dots at 0.5 pixels per dot and scale 1 give 4.
        // Thin-line view or useWidths off draws with width 0 instead, but w still widens the clip
        // box below.
        const auto w = static_cast<int32_t>(
            std::floor(rubOut->passDiameters[size_t(k)] * view.PixelsPerDot * scale + 0.5));
        const bool thin = (LiveViewState.ViewMode & kViewThinLines) != 0;
        SetPenWidth(useWidths && w > 0 && !thin ? w : 0);
        uint32_t colour = 0;
        for (int c = 0; c < 3; ++c) {
            // Dividing by n + 1 keeps the shades strictly between the end colours. For 3 passes
            // from 200 to 0 the step is 50, and the passes get 150, 100 and 50.
            const double step = (channel(from, c) - channel(to, c)) / (n + 1);
            const auto v = static_cast<int32_t>(std::floor(channel(from, c) - step * (k + 1) + 0.5));
            colour |= uint32_t(std::clamp(v, 0, 255)) << (8 * c);
        }
        SetPenColor(colour);
        for (RubOutPath& path : rubOut->passPaths[size_t(k)]) {
            if (path.points.empty())
                continue;
            if (clipEnabled) {
                // The box is worked out once and kept without the offset, so it also serves later
                // draws at other offsets.
                if (!path.boxKnown) {
                    path.minX = path.maxX = path.points[0];
                    path.minY = path.maxY = path.points[1];
                    for (size_t i = 0; i + 1 < path.points.size(); i += 2) {
                        path.minX = std::min(path.minX, path.points[i]);
                        path.maxX = std::max(path.maxX, path.points[i]);
                        path.minY = std::min(path.minY, path.points[i + 1]);
                        path.maxY = std::max(path.maxY, path.points[i + 1]);
                    }
                    path.boxKnown = 1;
                }
                // Widened by the pen width and one more, so that a path just outside the clip
                // rectangle still shows the edge of its stroke.
                int32_t box[4] = {path.minX + offsetX - 1 - w, path.minY + offsetY - 1 - w,
                                  path.maxX + offsetX + 1 + w, path.maxY + offsetY + 1 + w};
                if (rotated)
                    RotateRect(box);
                if (scale != 1.0)
                    for (int32_t& v : box)
                        v = static_cast<int32_t>(v * scale);
                if (!layer::BoxesOverlap(box[0], box[1], box[2], box[3], clipRect[0], clipRect[1],
                                         clipRect[2], clipRect[3]))
                    continue;
            }
            auto point = [&](size_t i) {
                double x = double(path.points[i]) + offsetX, y = double(path.points[i + 1]) + offsetY;
                // Rounds the turned point to whole dots exactly as RotateRubOutPaths does, so a
                // path turned on the fly lands on the same dots as one turned in store.
                if (rotated) {
                    TurnAboutIntCentre(x, y);
                    x = std::floor(x - offsetX + 0.5) + offsetX;
                    y = std::floor(y - offsetY + 0.5) + offsetY;
                }
                return Place(x, y);
            };
            const ScreenPoint first = point(0);
            PolylineBuffer::MoveTo(first.x, first.y);
            // A path of one point would otherwise be a bare move; the line to the same place gives
            // the pen something to draw.
            if (path.points.size() == 2)
                PolylineBuffer::LineTo(first.x, first.y);
            for (size_t i = 2; i + 1 < path.points.size(); i += 2) {
                const ScreenPoint p = point(i);
                PolylineBuffer::LineTo(p.x, p.y);
            }
            PolylineBuffer::FlushContinue();
        }
    }
}

// Clears the tool's disc from this raster at every outline point of source, tracing source first
// if it has no outlines yet. False means a missing source, a raster that cannot be unpacked or an
// invalid brush; having nothing to cut still counts as success.
bool PlotContext::CutOutlinesIntoRaster(PlotContext* source, int32_t toolSelect) {
    if (source == nullptr || !UnpackRaster())
        return false;
    const double t = toolSelect == 2 ? LiveViewState.CutToolDots : LiveViewState.RouteToolDots;
    const auto d = static_cast<int32_t>(std::floor(t + 0.5));
    BrushRaster brush(rasterBits, rasterWidth, rasterHeight, rasterStride, rasterSize);
    if (!brush.valid)
        return false;
    // The brush is 3 dots smaller than the rounded tool but at least 2: a tool of 20 gives 17, and
    // one of 4 gives 2.
    brush.SetBrushDiameter(d - 3 > 1 ? d - 3 : 2);
    double width = 10.0, step = 10.0;
    if (!source->outlines || source->outlines->Count() == 0) {
        rubOutIndex = -1;
        rubOutWidth = 10.0;
        rubOutStep = 5.0;
        source->TraceRasterContours();
        width = 15.0;
        step = 5.0;
    }
    // Rounded distance between the two origins, which shifts source points into this raster. With
    // origins of 100 here and 130.4 in source, floor(0.5 + 30.4) gives 30.
    const auto ox = static_cast<int32_t>(std::floor(0.5 - (baseOriginX - source->baseOriginX)));
    const auto oy = static_cast<int32_t>(std::floor(0.5 - (baseOriginY - source->baseOriginY)));
    // Tested again, because the trace above may have produced no outlines.
    if (source->outlines) {
        rubOutIndex = -1;
        rubOutWidth = width;
        rubOutStep = step;
        // Stamping on the inverted raster and inverting back clears the swept discs.
        InvertMemoryBlock(rasterBits, static_cast<int32_t>(rasterSize));
        for (int32_t i = source->outlines->Count() - 1; i >= 0; --i) {
            const auto* o = static_cast<const TracedOutline*>(source->outlines->PayloadAt(i));
            if (o == nullptr || o->points == nullptr)
                continue;
            // The disc is set down at the points alone, with nothing drawn between them, so a
            // gap-free cut relies on outline points that lie close together.
            for (int32_t k = 0; k < o->count; ++k)
                brush.StampBrush(o->points[k * 2] + ox, o->points[k * 2 + 1] + oy);
        }
        // Must run whenever the first inversion did, otherwise the raster stays negative; the loop
        // between them therefore skips bad outlines and does not return early.
        InvertMemoryBlock(rasterBits, static_cast<int32_t>(rasterSize));
    }
    return true;
}
