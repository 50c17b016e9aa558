#pragma once
// The desk drawing layer: every desk picture is made of screen polylines that go through one
// process-wide point buffer onto DrawCanvas. The buffer starts a new polyline only when a point
// breaks the chain, draws in large chunks, caches the canvas pen and brush so drawing code can skip
// redundant changes, and turns every point by the screen rotation just before it is drawn. Also
// the desk extents (the extended desk margins round the machine's working area).
#include "board/Canvas.h"

#include <cstdint>
#include <vector>

class PolylineBuffer {
public:
    static constexpr int32_t kNoPoint = -999999999; // lastX/lastY: no current polyline
    static constexpr int32_t kStartCapacity = 10000;
    static constexpr int32_t kChunkLength = 1599900; // points per canvas call

    // Start of a drawing pass: buffer for 10000 points, cache read from DrawCanvas, raster
    // operation Merge under MergePenMode else Copy, no current polyline.
    static void Begin();
    // The allocation part of Begin alone; returns ready.
    static bool Allocate();
    static void Release();
    // Capacity + capacity / 2 + 1 points; false (array kept) when memory runs out.
    static bool Grow();

    static void MoveTo(int32_t x, int32_t y);
    static void LineTo(int32_t x, int32_t y);
    // Draws the buffered polyline and keeps its last point as the start of the next run.
    static void FlushContinue();
    // Draws a point array in chunks; nothing for fewer than 2 points.
    static void Flush(const ScreenPoint* points, int32_t n);
    static void DrawRect(const ScreenRect& rect); // left, top, right, bottom corners
    // Arc from start to end about the centre, as chord points (screen pixels). Start = end is a
    // full circle. forward only chooses the end the polyline starts from.
    static void AddArc(double x1, double y1, double x2, double y2, double cx, double cy, bool forward);
    // The arc found from its chord and the centre's radius; major picks the long way round.
    static void AddArcInt(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx, double cy, bool major,
                          bool forward);
    // Re-reads pen width, pen colour, brush colour and pen style of DrawCanvas into the cache.
    static void SyncCanvasState();

    // What is known of the canvas, so that unchanged pens are not set again, and the points of
    // one canvas call.
    struct Cache {
        int64_t brushColor = -1; // -1 until first read
        int64_t penColor = -1;
        int32_t penWidth = -1;
        uint8_t penMode = 255; // pen style (PenStyle number)
        int32_t chunkLength = kChunkLength;
    };

    // The pending polyline, its chain and the cache, as a band worker takes them over.
    struct State {
        std::vector<ScreenPoint> points; // the pending ones only
        int32_t lastX, lastY;
        Cache cache;
    };
    static State Save();
    // False (buffer empty) when memory runs out.
    static bool Restore(const State& state);

    // State (of the UI thread; band workers draw with their own).
    static inline thread_local std::vector<ScreenPoint> points;
    static inline thread_local int32_t count = 0;
    static inline thread_local int32_t capacity = 0;
    static inline thread_local uint8_t ready = 0;
    static inline thread_local int32_t lastX = kNoPoint;
    static inline thread_local int32_t lastY = kNoPoint;
    static thread_local Cache cache; // defined after the class, as its default values need

private:
    static void DrawChunked(const ScreenPoint* points, int32_t n);
    static void AddArcPoints(double a0, double a1, double m, double cx, double cy, int32_t steps,
                             bool forward);
};

inline thread_local PolylineBuffer::Cache PolylineBuffer::cache;

// The canvas the drawing of this thread goes to: DrawCanvas, or on a band worker its band's.
Canvas* CurrentCanvas();
// Set on a band worker while it draws its band (null elsewhere).
extern thread_local Canvas* BandCanvas;

// Screen rotation: 0 none, 1 = 90, 2 = 180, 3 = 270 degrees.
extern int32_t ScreenRotationMode;
// Client height (modes 1 and 2) and width (modes 2 and 3) the rotation needs; set by the board
// view's resize handler.
extern int32_t ScreenRotationHeight;
extern int32_t ScreenRotationWidth;
extern int32_t RotationSuspendDepth;
extern int32_t SavedScreenRotationMode;
inline constexpr int32_t kRotatedPointsCapacity = 0x100000; // points turned per canvas call

// Set around the drawing of a transparent layer: pen colour changes reselect the Merge operation.
extern uint8_t MergePenMode;

// Desk extents, inch.
extern double ExtendedDeskY;
extern double ExtendedDesk;
extern double ExtendedDeskHeight;
extern double DeskMarginLeft;
extern double DeskMarginRight;
extern double DeskMarginBottom;
extern double DeskMarginTop;

// A view point turned by the current screen rotation.
ScreenPoint RotateScreenPoint(ScreenPoint p);

// Polyline / polygon on a canvas after the screen rotation. A rotated polyline longer than the
// rotation scratch is drawn in slices that share their boundary points, so nothing is lost.
void DrawScreenPolyline(Canvas* canvas, const ScreenPoint* points, int32_t n);
void DrawScreenPolygon(Canvas* canvas, const ScreenPoint* points, int32_t n);
// A 1-bit raster placed in view pixels, turned with the screen like the polylines.
void DrawScreenMonoRaster(Canvas* canvas, const MonoRasterView& raster, const RasterPlacement& place,
                          uint32_t colour);
// The arc of PolylineBuffer::AddArcInt drawn at once with MoveTo/LineTo on a canvas.
void DrawArcDirect(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx, double cy,
                   bool major, bool forward);
// Draws the points, leaving out stretches outside the canvas clip box widened by the route tool.
void DrawClippedScreenPolyline(const ScreenPoint* points, int32_t n);
// Draws the runs of points inside the box (bounds included): a point outside ends a run, a run of
// one point keeps the segment that leaves the box, and runs are drawn in pieces of 15000 points.
void DrawScreenPolylineInside(Canvas* canvas, const ScreenPoint* points, int32_t n, const ScreenRect& box);

// Nestable: the outermost suspend turns the screen rotation off, its resume restores it.
void SuspendScreenRotation();
void ResumeScreenRotation();

void LogPenWidth(int32_t width);
// Cached pen and brush changes: when the value differs, the pending polyline is drawn (and
// continued from its last point), then the canvas and the cache change.
void SetPenColor(uint32_t colour);
void SetPenWidth(int32_t width);
void SetBrushColor(uint32_t colour);
void SetPenStyle(PenStyle style);

void LoadExtendedDeskSettings();
void SetExtendedDesk(double extendedDesk, double extendedDeskHeight);
void ResetDeskBottomMargin();
double GetExtraDeskYMargin();
double GetDeskYReference();
double GetDeskUsableWidth();
double GetDeskUsableHeight();
double GetDeskZ();
