/*
 * Turns drawing calls in screen coordinates into canvas calls. PolylineBuffer gathers points from
 * its move, line and arc methods until the path breaks or the pen changes, then passes them
 * through DrawScreenPolyline, which applies the screen rotation, to the current canvas. Begin has
 * to come first, because it loads the pen cache that the pen and brush setters compare against.
 * Rotation mode, pen cache and waiting points are shared state, so a change made by one caller
 * affects the next. The desk margins are kept here as well.
 */
#include "board/DrawLayer.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "board/ViewState.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

int32_t ScreenRotationMode = 0;
int32_t ScreenRotationHeight = 1080;
int32_t ScreenRotationWidth = 1920;
int32_t RotationSuspendDepth = 0;
int32_t SavedScreenRotationMode = 0;
uint8_t MergePenMode = 0;
thread_local Canvas* BandCanvas = nullptr;

// BandCanvas exists once per thread, so a thread that sets it draws there without redirecting the
// others.
Canvas* CurrentCanvas() {
    return BandCanvas != nullptr ? BandCanvas : DrawCanvas;
}

double ExtendedDeskY = 2.0;
double ExtendedDesk = 4.0;
double ExtendedDeskHeight = 0.0;
double DeskMarginLeft = 8.0;
double DeskMarginRight = 8.0;
double DeskMarginBottom = 8.0;
double DeskMarginTop = 8.0;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Halves round up for either sign: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundPixel(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

// Both angles into [0, 2 pi), then the end moved a turn on so the sweep runs forward from the start.
void ForwardSweep(double& start, double& end) {
    if (start < 0)
        start += kTwoPi;
    if (end < 0)
        end += kTwoPi;
    // A start at pi and an end at pi/2 become pi and 5 pi/2; equal angles become a full turn.
    if (end <= start)
        end += kTwoPi;
}

// Scratch for turned points; its size bounds the points of one rotated canvas call.
std::vector<ScreenPoint>& RotatedPoints() {
    static std::vector<ScreenPoint> rotated(kRotatedPointsCapacity);
    return rotated;
}

// True when there is nothing to turn: nothing to draw, or an unturned screen, where `draw` has
// drawn the points as they are.
bool DrawnUnturned(Canvas* canvas, const ScreenPoint* points, int32_t n,
                   void (Canvas::*draw)(std::span<const ScreenPoint>)) {
    if (canvas == nullptr || points == nullptr || n < 2)
        return true;
    if (ScreenRotationMode != 0)
        return false;
    (canvas->*draw)({points, static_cast<size_t>(n)});
    return true;
}

void SetMargins() {
    // Each side gets the whole extension: an ExtendedDesk of 4 makes both side margins 12.
    DeskMarginLeft = DeskMarginRight = 8.0 + ExtendedDesk;
    DeskMarginBottom = 8.0;
    DeskMarginTop = 8.0 + ExtendedDeskHeight;
}

} // namespace

// Turns a point within a screen of ScreenRotationWidth by ScreenRotationHeight. At 1920 by 1080,
// (100,200) becomes (200,980) in mode 1, (1820,880) in mode 2 and (1720,100) in mode 3.
ScreenPoint RotateScreenPoint(ScreenPoint p) {
    const int32_t h = ScreenRotationHeight;
    const int32_t w = ScreenRotationWidth;
    switch (ScreenRotationMode) {
    case 1:
        return {p.y, h - p.x};
    case 2:
        return {w - p.x, h - p.y};
    case 3:
        return {w - p.y, p.x};
    default:
        return p;
    }
}

void DrawScreenPolyline(Canvas* canvas, const ScreenPoint* points, int32_t n) {
    if (DrawnUnturned(canvas, points, n, &Canvas::Polyline))
        return;
    // Turned in slices of the scratch size; consecutive slices share their boundary point.
    std::vector<ScreenPoint>& rotated = RotatedPoints();
    int32_t start = 0;
    while (n - start >= 2) {
        const int32_t len = std::min(kRotatedPointsCapacity, n - start);
        for (int32_t i = 0; i < len; ++i)
            rotated[i] = RotateScreenPoint(points[start + i]);
        canvas->Polyline({rotated.data(), static_cast<size_t>(len)});
        start += len - 1;
    }
}

void DrawScreenPolygon(Canvas* canvas, const ScreenPoint* points, int32_t n) {
    if (DrawnUnturned(canvas, points, n, &Canvas::Polygon))
        return;
    // A polygon cannot be cut, so a larger one is turned into a block of its own.
    std::vector<ScreenPoint> large;
    std::vector<ScreenPoint>* target = &RotatedPoints();
    if (n > kRotatedPointsCapacity) {
        try {
            large.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            LogPrintf("DRAW: Out of Memory\r\n");
            return;
        }
        target = &large;
    }
    for (int32_t i = 0; i < n; ++i)
        (*target)[i] = RotateScreenPoint(points[i]);
    canvas->Polygon({target->data(), static_cast<size_t>(n)});
}

// The origin is turned like a point, with the screen size taken into account, while the steps are
// directions and only change axis and sign. The cases have to match RotateScreenPoint, or rasters
// and lines would no longer coincide.
void DrawScreenMonoRaster(Canvas* canvas, const MonoRasterView& raster, const RasterPlacement& place,
                          uint32_t colour) {
    if (canvas == nullptr)
        return;
    const double h = ScreenRotationHeight, w = ScreenRotationWidth;
    RasterPlacement turned = place;
    switch (ScreenRotationMode) {
    case 1: // (x, y) -> (y, h - x)
        turned = {place.originY, h - place.originX, place.stepUY, -place.stepUX, place.stepVY, -place.stepVX};
        break;
    case 2: // (x, y) -> (w - x, h - y)
        turned = {w - place.originX, h - place.originY, -place.stepUX,
                  -place.stepUY,     -place.stepVX,     -place.stepVY};
        break;
    case 3: // (x, y) -> (w - y, x)
        turned = {w - place.originY, place.originX, -place.stepUY, place.stepUX, -place.stepVY, place.stepVX};
        break;
    default:
        break;
    }
    canvas->DrawMonoRaster(raster, turned, colour);
}

// ---- the buffer ------------------------------------------------------------------------------

bool PolylineBuffer::Allocate() {
    // Without memory the buffer ends up empty with capacity 0, and MoveTo tries to grow it later.
    try {
        points.assign(kStartCapacity, ScreenPoint{0, 0});
        capacity = kStartCapacity;
        ready = 1;
    } catch (const std::bad_alloc&) {
        points.clear();
        points.shrink_to_fit();
        capacity = 0;
        ready = 0;
    }
    count = 0;
    return ready != 0;
}

// Points still waiting are discarded, not drawn, so a drawing in progress has to be flushed or
// saved before this call.
void PolylineBuffer::Begin() {
    Allocate();
    SyncCanvasState();
    if (CurrentCanvas() != nullptr)
        CurrentCanvas()->SetRasterOp(MergePenMode ? RasterOp::Merge : RasterOp::Copy);
    lastX = lastY = kNoPoint;
}

// Copies the waiting points, the last position and the pen cache without drawing or clearing
// anything.
PolylineBuffer::State PolylineBuffer::Save() {
    State s{{}, lastX, lastY, cache};
    if (count > 0)
        s.points.assign(points.begin(), points.begin() + count);
    return s;
}

// Replaces the buffer's contents with a saved state. The canvas is not touched, so its pen has to
// match the restored cache. When memory runs out it returns false and no points are waiting.
bool PolylineBuffer::Restore(const State& s) {
    count = 0;
    if (capacity < static_cast<int32_t>(s.points.size()) || capacity == 0) {
        try {
            points.assign(std::max<size_t>(kStartCapacity, s.points.size()), ScreenPoint{0, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        capacity = static_cast<int32_t>(points.size());
    }
    ready = 1;
    std::copy(s.points.begin(), s.points.end(), points.begin());
    count = static_cast<int32_t>(s.points.size());
    lastX = s.lastX;
    lastY = s.lastY;
    cache = s.cache;
    return true;
}

void PolylineBuffer::Release() {
    points.clear();
    points.shrink_to_fit();
    count = capacity = 0;
    ready = 0;
}

bool PolylineBuffer::Grow() {
    // The extra 1 lets growth start from nothing: 0, 1, 2, 4, 7.
    const int32_t newCapacity = capacity + capacity / 2 + 1;
    try {
        points.resize(static_cast<size_t>(newCapacity));
    } catch (const std::bad_alloc&) {
        return false;
    }
    capacity = newCapacity;
    ready = 1;
    return true;
}

// Needed after the canvas's pen or brush was changed directly; otherwise a setter may take its
// value for unchanged and skip it.
void PolylineBuffer::SyncCanvasState() {
    if (CurrentCanvas() == nullptr)
        return;
    cache.penWidth = CurrentCanvas()->PenWidth();
    cache.penColor = CurrentCanvas()->PenColor();
    cache.brushColor = CurrentCanvas()->BrushColor();
    cache.penMode = static_cast<uint8_t>(CurrentCanvas()->GetPenStyle());
}

// Draws n points in pieces that share their end points: 10 points with a chunkLength of 4 go out
// as 0-3, 3-6 and 6-9. chunkLength must be at least 2, or start would not advance.
void PolylineBuffer::DrawChunked(const ScreenPoint* pts, int32_t n) {
    int32_t start = 0;
    while (n - start >= 2) {
        const int32_t len = std::min(cache.chunkLength, n - start);
        DrawScreenPolyline(CurrentCanvas(), pts + start, len);
        start += len - 1;
    }
}

void PolylineBuffer::MoveTo(int32_t x, int32_t y) {
    // A move to the current position keeps the path in one piece, so parts that meet are drawn as
    // one polyline.
    if (x == lastX && y == lastY && count != 0)
        return;
    if (count >= 2)
        DrawChunked(points.data(), count);
    count = 0;
    if (capacity == 0 && !Grow())
        return;
    points[0] = {x, y};
    lastX = x;
    lastY = y;
    count = 1;
}

void PolylineBuffer::LineTo(int32_t x, int32_t y) {
    // If the buffer cannot grow, the point is dropped and the last position stays.
    if (count >= capacity && !Grow())
        return;
    points[count++] = {x, y};
    lastX = x;
    lastY = y;
}

// Draws what is waiting but keeps the last point as the start of what follows, so a line can go on
// after a pen change without a gap.
void PolylineBuffer::FlushContinue() {
    if (count >= 2)
        DrawChunked(points.data(), count);
    if (count > 0) {
        points[0] = {lastX, lastY};
        count = 1;
    }
}

// Draws the caller's own points at once; those waiting in the buffer stay there.
void PolylineBuffer::Flush(const ScreenPoint* pts, int32_t n) {
    if (pts == nullptr || n < 2)
        return;
    DrawChunked(pts, n);
}

void PolylineBuffer::DrawRect(const ScreenRect& r) {
    MoveTo(r.left, r.top);
    LineTo(r.right, r.top);
    LineTo(r.right, r.bottom);
    LineTo(r.left, r.bottom);
    LineTo(r.left, r.top);
    FlushContinue();
}

// Approximates the arc by steps chords, that is steps + 1 points at radius m. With forward off the
// same arc is walked from a1 back to a0.
void PolylineBuffer::AddArcPoints(double a0, double a1, double m, double cx, double cy, int32_t steps,
                                  bool forward) {
    const double step = (a1 - a0) / steps;
    auto at = [&](double a) {
        return ScreenPoint{RoundPixel(std::cos(a) * m + cx), RoundPixel(std::sin(a) * m + cy)};
    };
    const ScreenPoint first = at(forward ? a0 : a1);
    MoveTo(first.x, first.y);
    for (int32_t i = 1; i <= steps; ++i) {
        const ScreenPoint p = at(forward ? a0 + i * step : a1 - i * step);
        LineTo(p.x, p.y);
    }
}

// Adds the arc that runs at rising angle from the first end to the second, or a full circle when
// both are the same. The radius is the mean of the two ends' distances from the centre, which
// evens out small differences. For distinct ends and a radius of at most 1, a straight line takes
// its place.
void PolylineBuffer::AddArc(double x1, double y1, double x2, double y2, double cx, double cy, bool forward) {
    const double r1 = std::hypot(x1 - cx, y1 - cy);
    double m;
    double a0;
    double a1;
    if (x1 != x2 || y1 != y2) {
        m = (r1 + std::hypot(x2 - cx, y2 - cy)) / 2.0;
        if (m <= 1.0) {
            MoveTo(RoundPixel(x1), RoundPixel(y1));
            LineTo(RoundPixel(x2), RoundPixel(y2));
            return;
        }
        a0 = std::atan2(y1 - cy, x1 - cx);
        a1 = std::atan2(y2 - cy, x2 - cx);
        ForwardSweep(a0, a1);
    } else {
        m = r1;
        if (m < 1.0) {
            MoveTo(RoundPixel(cx), RoundPixel(cy));
            LineTo(RoundPixel(cx), RoundPixel(cy));
            return;
        }
        a0 = 0.0;
        a1 = kTwoPi;
    }
    // Larger arcs get more chords: a radius of 50 gives floor(10.5) + 11 = 21.
    const auto steps = static_cast<int32_t>(std::floor(m / 5.0 + 0.5)) + 11;
    AddArcPoints(a0, a1, m, cx, cy, steps, forward);
}

namespace {

// An arc in chord form: from angle t to u at radius m in steps chords; single for a circle too
// small to be more than its centre point.
struct ChordSteps {
    double t = 0, u = 0, m = 0;
    int32_t steps = 0;
    bool single = false;
};

// Chord form shared by AddArcInt and DrawArcDirect; nothing when nothing is drawn.
std::optional<ChordSteps> ChordArc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx, double cy,
                                   bool major) {
    ChordSteps a;
    double &t = a.t, &u = a.u, &m = a.m;
    const double r1 = std::hypot(x1 - cx, y1 - cy);
    if (x1 != x2 || y1 != y2) {
        m = (r1 + std::hypot(x2 - cx, y2 - cy)) / 2.0;
        if (m < 1.0)
            return std::nullopt;
        const double dx = static_cast<double>(x2) - x1;
        const double dy = static_cast<double>(y2) - y1;
        // Cosine of the angle the chord spans, by the law of cosines. Rounding can carry it past 1
        // or -1, where acos gives NaN, so values at the limits are handled apart.
        const double c = 1.0 + (dx * dx + dy * dy) / (-2.0 * m * m);
        double d;
        if (c > 0.9999999999999)
            d = 0.0;
        else if (c < -0.999999999999)
            d = kPi;
        else
            d = std::acos(c);
        // f is the direction of the arc's middle, a quarter turn back from the chord. With ends
        // (10,0) and (0,10) around (0,0), d = pi/2, the chord points to 3 pi/4, f = pi/4, and the
        // arc runs from 0 to pi/2. This needs the second end to follow the first at rising angle,
        // with major set when that way is longer than half a turn.
        double f = std::atan2(dy, dx) - kPi / 2.0;
        if (f < 0)
            f += kTwoPi;
        const double h = major ? (kTwoPi - d) / 2.0 : d / 2.0;
        t = f - h;
        u = f + h;
        ForwardSweep(t, u);
    } else {
        m = r1;
        if (m < 1.0) {
            a.single = true;
            return a;
        }
        t = 0.0;
        u = kTwoPi;
    }
    a.steps = static_cast<int32_t>(std::floor(m / 5.0 + 0.5)) + 10;
    return a;
}

} // namespace

void PolylineBuffer::AddArcInt(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx, double cy,
                               bool major, bool forward) {
    const std::optional<ChordSteps> arc = ChordArc(x1, y1, x2, y2, cx, cy, major);
    if (!arc)
        return;
    if (arc->single) {
        // Two equal points are enough for the buffer to draw; a single one would be skipped.
        MoveTo(RoundPixel(cx), RoundPixel(cy));
        LineTo(RoundPixel(cx), RoundPixel(cy));
        return;
    }
    AddArcPoints(arc->t, arc->u, arc->m, cx, cy, arc->steps, forward);
}

// Same geometry as AddArcInt, but sent straight to the canvas: the screen rotation is not applied,
// and points waiting in the buffer are not drawn first.
void DrawArcDirect(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx, double cy,
                   bool major, bool forward) {
    if (canvas == nullptr)
        return;
    const std::optional<ChordSteps> arc = ChordArc(x1, y1, x2, y2, cx, cy, major);
    if (!arc)
        return;
    if (arc->single) {
        canvas->MoveTo(RoundPixel(cx), RoundPixel(cy));
        canvas->LineTo(RoundPixel(cx), RoundPixel(cy));
        return;
    }
    const double t = arc->t, u = arc->u, m = arc->m;
    const int32_t steps = arc->steps;
    const double step = (u - t) / steps;
    auto at = [&](double a) {
        return ScreenPoint{RoundPixel(std::cos(a) * m + cx), RoundPixel(std::sin(a) * m + cy)};
    };
    const ScreenPoint first = at(forward ? t : u);
    canvas->MoveTo(first.x, first.y);
    for (int32_t i = 1; i <= steps; ++i) {
        const ScreenPoint p = at(forward ? t + i * step : u - i * step);
        canvas->LineTo(p.x, p.y);
    }
}

// Draws the stretches of the polyline whose points lie in box. Crossings are not tested: a segment
// between two outside points is left out even if it cuts through the box.
void DrawScreenPolylineInside(Canvas* canvas, const ScreenPoint* pts, int32_t n, const ScreenRect& box) {
    if (canvas == nullptr || pts == nullptr || n < 2)
        return;
    auto inside = [&](const ScreenPoint& p) {
        return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
    };
    constexpr int32_t kLongestRun = 15000;
    int32_t start = 0;
    int32_t len = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (inside(pts[i])) {
            if (len == 0)
                start = i;
            ++len;
            if (len > kLongestRun) {
                DrawScreenPolyline(canvas, pts + start, len);
                start = i; // the next run goes on from the last point drawn
                len = 1;
            }
        } else if (len == 1) {
            ++len; // the segment that leaves the rectangle is kept
        } else if (len >= 2) {
            DrawScreenPolyline(canvas, pts + start, len);
            len = 0;
        }
    }
    if (len >= 2)
        DrawScreenPolyline(canvas, pts + start, len);
}

void DrawClippedScreenPolyline(const ScreenPoint* pts, int32_t n) {
    if (CurrentCanvas() == nullptr || pts == nullptr || n < 2)
        return;
    const double scale = LiveViewState.ScaleX;
    // The clip box is widened by the route tool's width plus a reserve: at scale 2 and 10 dots, 20
    // + (4 + 2) = 26 pixels on each side.
    const int32_t margin = RoundPixel(scale * LiveViewState.RouteToolDots) +
                           static_cast<int32_t>(std::floor(2.0 * scale + 0.5) + 2.0);
    ScreenRect box = CurrentCanvas()->ClipBox();
    box.left -= margin;
    box.top -= margin;
    box.right += margin;
    box.bottom += margin;
    DrawScreenPolylineInside(CurrentCanvas(), pts, n, box);
}

// ---- rotation suspension, pens -----------------------------------------------------------------

void SuspendScreenRotation() {
    // Calls may nest. Only the outermost saves the mode; an inner one would save the 0 set here.
    if (RotationSuspendDepth++ == 0) {
        SavedScreenRotationMode = ScreenRotationMode;
        ScreenRotationMode = 0;
    }
}

void ResumeScreenRotation() {
    // A call without a matching suspend is ignored, so it cannot restore a stale mode.
    if (RotationSuspendDepth <= 0)
        return;
    if (--RotationSuspendDepth == 0)
        ScreenRotationMode = SavedScreenRotationMode;
}

void LogPenWidth(int32_t width) {
    LogPrintf("WIDTH: %i\n", width);
}

namespace {

// A cached pen or brush value: nothing when unchanged; otherwise the pending polyline is drawn
// first, then cache and canvas change and the merge operation is selected again when it is on.
template <typename Cache, typename Value, typename Apply>
void ChangeCached(Cache& cache, Value value, Apply apply) {
    if (cache == static_cast<Cache>(value))
        return;
    // The waiting points were meant for the old pen, so they have to go out before it changes.
    PolylineBuffer::FlushContinue();
    cache = static_cast<Cache>(value);
    if (CurrentCanvas() == nullptr)
        return;
    apply(*CurrentCanvas());
    if (MergePenMode)
        CurrentCanvas()->SetRasterOp(RasterOp::Merge);
}

} // namespace

void SetPenColor(uint32_t colour) {
    ChangeCached(PolylineBuffer::cache.penColor, colour, [&](Canvas& c) { c.SetPenColor(colour); });
}

void SetPenWidth(int32_t width) {
    // Negative widths count as 0, before the comparison with the cache.
    width = std::max(width, 0);
    ChangeCached(PolylineBuffer::cache.penWidth, width, [&](Canvas& c) { c.SetPenWidth(width); });
}

void SetBrushColor(uint32_t colour) {
    ChangeCached(PolylineBuffer::cache.brushColor, colour, [&](Canvas& c) { c.SetBrushColor(colour); });
}

void SetPenStyle(PenStyle style) {
    if (PolylineBuffer::cache.penMode == static_cast<uint8_t>(style))
        return;
    PolylineBuffer::FlushContinue();
    PolylineBuffer::cache.penMode = static_cast<uint8_t>(style);
    if (CurrentCanvas() != nullptr)
        CurrentCanvas()->SetPenStyle(style);
}

// ---- desk extents ------------------------------------------------------------------------------

void LoadExtendedDeskSettings() {
    // ExtendedDeskY is held to 0 to 20 and ExtendedDesk to 0 to 50; the height is taken as read.
    ExtendedDeskY = std::min(20.0, std::max(0.0, ReadSettingsDouble("ExtendedDeskY[in]", ExtendedDeskY)));
    ExtendedDesk = std::min(50.0, std::max(0.0, ReadSettingsDouble("ExtendedDesk[in]", ExtendedDesk)));
    ExtendedDeskHeight = ReadSettingsDouble("ExtendedDeskHeight[in]", 0.0);
    SetMargins();
}

// Takes the values as given, without the limits of LoadExtendedDeskSettings, and recomputes the
// margins.
void SetExtendedDesk(double extendedDesk, double extendedDeskHeight) {
    ExtendedDesk = extendedDesk;
    ExtendedDeskHeight = extendedDeskHeight;
    SetMargins();
}

void ResetDeskBottomMargin() {
    DeskMarginBottom = 8.0;
}
double GetExtraDeskYMargin() {
    return 0.0;
}
double GetDeskYReference() {
    return DeskYReference;
}
double GetDeskUsableWidth() {
    // With both side margins at 12, a desk 100 wide leaves 76.
    return LiveViewState.DeskWidth - DeskMarginLeft - DeskMarginRight;
}
double GetDeskUsableHeight() {
    return LiveViewState.DeskHeight - DeskMarginBottom - DeskMarginTop;
}
double GetDeskZ() {
    return LiveViewState.DeskZ;
}
