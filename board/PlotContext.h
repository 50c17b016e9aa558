#pragma once
// The drawing and CAM state of one layer: its 1-bit raster and work raster, its primitives (a copy
// of the Gerber parser's list), traced outlines and vector contours, attached drill, G-code,
// component-list or vector-text data, its rotation, the snapshot of the main view with the
// layer-to-screen transform computed from it, and the undo stack of the paint view.
//
// Units: dots of the layer's raster (1/DPI inch, Y down); screen values in pixels.
#include "base/KeyedArray.h"
#include "board/AttachedData.h"
#include "board/Canvas.h"
#include "board/PackedRaster.h"
#include "board/ViewState.h"
#include "formats/GerberWriter.h"
#include "formats/PrimitiveList.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct PlotPrimitive;
struct MonoRows;
class GerberRaster;
class ExcellonReader;
struct DrillHit;
class TRubOutClass;
class BrushRaster;

// One traced outline: background pixels along a copper edge, in raster pixels.
struct TracedOutline {
    int32_t count = 0;
    int32_t* points = nullptr; // count x, y pairs; a counted block with room for two more points
    uint32_t byteLength = 0;
    KeyedArray* sideList = nullptr;
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    uint8_t closed = 0;
    uint8_t oriented = 0;
};

// One vector contour of a plot, keyed by its outline's key. The element stream holds 0x28 runs
// (42 bytes) and 0x58 arcs (90 bytes): a 16-bit tag and little-endian doubles in raster dots.
struct PlotContour {
    int32_t elementCount = 0;
    uint8_t* elements = nullptr; // counted block, freed with the list
    int32_t boundsLeft = 0, boundsTop = 0, boundsRight = 0, boundsBottom = 0;
    uint8_t closed = 0;
    uint8_t oriented = 0;
    int32_t elementBytes = 0;
    int32_t lastElementOffset = 0;
    uint8_t visible = 1;
    int32_t tool = 0; // 0 route tool (T0), 9 cut tool (T1)
    uint8_t selected = 0;
    int32_t spare[4] = {0, 0, 0, 0};
    // Written by the contour analysis.
    int32_t nesting = 2; // 2 outermost, 1 inside another contour
    double area = 0;     // signed, dots squared
    double centroidX = 0, centroidY = 0;
    int32_t containerCount = 0;
};

// An arc element of a vector text, converted to layer dots.
struct TextArc {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // start, end
    double cx = 0, cy = 0;                 // centre
    double radius = 0;
    double startAngle = 0, endAngle = 0; // radians
    uint8_t fullCircle = 0;
};

// A dispenser centre line: count points as x, y pairs of raster pixels in a counted block
// (base/Memory.h) that the plot's centre-line list owns.
struct DispenserLine {
    int32_t count = 0;
    int32_t* points = nullptr;
};
// A dispenser dot: its centre in raster pixels.
struct DispenserDot {
    int32_t x = 0;
    int32_t y = 0;
};

// Joins two open outlines that share an end point and stores the result under key; false when
// joined, true when they do not join or memory ran out.
bool MergeOutline(KeyedArray* list, TracedOutline& stored, TracedOutline& added, uint64_t key);
// The outline points at the segment's direction + pi/2 (A) and - pi/2 (B) of a pen of the given
// width (distance is half of it); false for a zero-length segment or no outline.
bool GetPerpendicularOffsets(double x1, double y1, double x2, double y2, double distance, int32_t& ax,
                             int32_t& ay, int32_t& bx, int32_t& by);
bool OffsetCorner(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                  double& outX, double& outY);
bool OffsetPoint(double px, double py, double x1, double y1, double x2, double y2, double& outX,
                 double& outY);
// Length of a contour element stream in dots (runs only; the closing segment when closed).
double GetElementStreamLength(const uint8_t* elements, int32_t elementCount, bool closed);

// A rectangle in inch; the corners need not be ordered.
struct LayerWindow {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Layer kinds 9 to 22 are Gerber-type layers.
bool IsGerberLayerKind(int32_t kind);
// Chords of a whole circle of the radius for a chord height near the tolerance; 0 for radii not
// above 1.1 x ArcPrecision; at least 6 and at most maxSegments.
int32_t CircleSegmentCount(double radius, double tolerance, int32_t maxSegments);
// Correction from v to its nearest whole dot, with the sign rule of the layer placement.
double SubDotCorrection(double v);

// Owned data of a higher layer (G-code program, vector text) with the function that frees it.
struct OwnedAttachment {
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
    void Reset() {
        if (object != nullptr && destroy != nullptr)
            destroy(object);
        object = nullptr;
        destroy = nullptr;
    }
};

// A G-code program or a vector text handed to a plot: `gcode.object` always holds a GcodeSource*
// and `vectorText.object` a VectorTextSource*, so the drawing can read them.
OwnedAttachment MakeGcodeAttachment(std::unique_ptr<GcodeSource> program);
OwnedAttachment MakeVectorTextAttachment(std::unique_ptr<VectorTextSource> text);

// 0 raster plot of a Gerber-type layer, 1 tool-path plot built from another plot's raster, 2 plain
// plot (image, drill, component list, G-code, vector text).
enum PlotMode : int32_t { kPlotRaster = 0, kPlotToolPath = 1, kPlotPlain = 2 };

class PlotContext {
public:
    static constexpr int32_t kUndoLevels = 32;
    static constexpr int32_t kDispenserTools = 64;
    static constexpr uint32_t kElementChunk = 133120;
    static constexpr uint32_t kElementSlack = 130; // bytes beyond the usable capacity

    PlotContext() = default;
    // The constructor form of Init.
    PlotContext(int32_t mode, double originX, double originY, const MonoRows* bitmap, double shiftX,
                double shiftY, const PrimitiveList* sourcePrimitives, const char* fileName,
                void* dispenserData, const GerberRaster* raster) {
        Init(mode, originX, originY, bitmap, shiftX, shiftY, sourcePrimitives, fileName, dispenserData,
             raster);
    }
    ~PlotContext() { Release(); }
    PlotContext(const PlotContext&) = delete;
    PlotContext& operator=(const PlotContext&) = delete;

    // Sets the record up; returns the trace buffer when a bitmap was given and everything it
    // needs was allocated, else null (the record is usable either way).
    int32_t* Init(int32_t mode, double originX, double originY, const MonoRows* bitmap, double shiftX,
                  double shiftY, const PrimitiveList* sourcePrimitives, const char* fileName,
                  void* dispenserData, const GerberRaster* raster);
    // Frees everything the record owns; safe on a released or never-initialised record.
    void Release();
    void Destroy() { Release(); }

    // Takes bits (a counted block, freed by Release) as the raster; the visited raster is dropped
    // until the next trace. False when bits is null.
    bool AllocateRaster(int32_t width, int32_t height, int32_t stride, uint8_t* bits);
    // The zeroed visited raster of the raster's size, made on first use; false without a raster or
    // when the allocation fails.
    bool EnsureVisitedBits();
    // Takes a packed raster of the size as the raster, with the trace buffer made as Init makes
    // it: rasterBits stays null until UnpackRaster. False (nothing taken) without packed bytes.
    bool AdoptPackedRaster(int32_t width, int32_t height, int32_t stride, PackedRaster packed);
    // Takes a raster of the size that is painted when it is first read (UnpackRaster,
    // CopyRasterBytes, RasterForReading): `paint` gives it packed, empty when it fails. The trace
    // buffer is made as Init makes it. Any thread may be the first to read it.
    bool AdoptDeferredRaster(int32_t width, int32_t height, int32_t stride,
                             std::function<PackedRaster()> paint);
    // The raster unpacked into rasterBits (for good) when it is packed; true when rasterBits
    // holds a raster. Everything that reads or writes rasterBits of a layer calls it first.
    bool UnpackRaster();
    // A raster, packed, not painted yet, or neither.
    bool HasRaster() const;
    // The raster's bytes, unpacked when packed (the plot keeps it as it is); false without one.
    bool CopyRasterBytes(std::vector<uint8_t>& out) const;
    // The raster's bytes to read: rasterBits, or a packed raster unpacked into scratch (the plot
    // keeps it packed); null without a raster.
    const uint8_t* RasterForReading(std::vector<uint8_t>& scratch) const;
    void SetPlacement(double x, double y);
    void SetRubOutSettings(double width, double step);
    // A frame of the given width (0: one pixel) round the raster; bits are only set.
    void FillRasterBorder(int32_t width);

    bool InitTracePoints();
    bool ResetTracePoints();
    bool GrowTracePoints();
    void ResetElementBuffer(bool clearLastRun = true);
    void FreeElementBuffer();
    bool PrepareElementBuffer();
    bool GrowElementBuffer();
    bool DeleteBitmap();
    void ClearUndoStack();
    void FreeDispenserDots();
    // Frees every centre line's points and the list.
    void FreeDispenserLines();
    // A raster pixel on the board view (layer rotation, scale, offsets, bottom mirror).
    ScreenPoint RasterPixelToScreen(int32_t x, int32_t y) const;

    // Snapshot of the view and the layer-to-screen offsets; kind -1 only refreshes the view.
    void SetView(const ViewState& view, int32_t kind);
    // Shift mapping of layer dots relative to the shift: truncated (S) and as doubles (Sd).
    ScreenPoint S(double x, double y) const;
    void Sd(double x, double y, double& sx, double& sy) const;
    // The plot's rotation about its relative centre, in place (nothing when not rotated).
    void Rotate(double& x, double& y) const;
    // The turn by the plot's angle about any centre (whether or not the plot is rotated).
    void TurnAbout(double& x, double& y, double cx, double cy) const;

    // Rewrites a working copy of a primitive for the layer rotation (rectangles become quads
    // whatever the rotation). Point vertices of an outline at a private copy first.
    void TransformPrimitive(PlotPrimitive& p) const;

    // ---- layer rotation and coordinate conversions
    // The object's accumulated angle (radians, any value) about (cx, cy) in the plot's dots.
    void SetRotation(double angle, double cx, double cy);
    // A turn about the integer centre, in place, without rounding (nothing when not rotated).
    void TurnAboutIntCentre(double& x, double& y) const;
    // Screen pixels of the board view in, layer dots out: the inverse of the placement mapping.
    void ScreenToLayer(double& x, double& y) const;
    // Outline of a window (inch) on the screen: five points, the fifth equal to the first.
    void GetWindowScreenPolygon(ScreenPoint points[5], const LayerWindow& window) const;
    void GetWindowScreenRect(ScreenRect& rect, const LayerWindow& window) const;
    // Turns one contour element stream in place; unknown tags stop the walk's progress.
    void RotateContourElements(uint8_t* elements, int32_t count) const;
    // RotateContourElements on every contour, under the list's lock.
    void RotateContours();
    // Turns every hit of the attached drill reader in place.
    void RotateDrillHits();
    // Turns every point of every pass of a copper clearing about the integer centre, in place;
    // the points are relative to (offsetX, offsetY) dots.
    void RotateRubOutPaths(TRubOutClass* rubOut, int32_t offsetX, int32_t offsetY) const;
    // shiftX, shiftY, baseOriginX, baseOriginY, placedX, placedY.
    bool GetPlacement(double out[6]) const;
    bool SetPlacementScaled(const double in[6], double factor);

    // ---- edge extraction and contour building
    // Walks the straight edges of sloped primitives across the edge raster (a copy of the raster,
    // made here when missing) and records the edges the raster really shows; once per plot.
    void ProcessLines();
    void ExtractLineEdges(double x1, double y1, double x2, double y2, double halfWidth);
    void TakeEdgeRun(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void AddEdgeSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t count);
    // Draws the recorded segments in red.
    void DrawSegments();
    // Clears the pixel ring of a round flash from the edge raster.
    void EraseFlashRing(const PlotPrimitive& p);
    // Clears the route tool's ring round a raster point from the raster and paints it green.
    void EraseToolRing(int32_t x, int32_t y);
    // Shows the region outlines and recreates the (empty) arc list.
    void ProcessPolyfill();
    void DrawRegionOutline(int32_t first, int32_t last);
    // Turns every traced outline into a contour of runs (and recorded edges); once per plot.
    void BuildContours();
    void ConvertOutline(uint64_t key);

    // ---- tool-path preview, rub-out drawing and tool cutting
    // Paints, over red joins, the stretches of every contour offset by `offset` dots where the
    // tool disc lies wholly on set pixels, in blue.
    void PreviewToolPaths(double offset);
    void PreviewContourPath(const uint8_t* elements, int32_t elementCount, bool closed, double offset);
    void PreviewArcElement(const double* arc, double offset);
    void PreviewRunElement(const double* run, double offset);
    void JoinPreviewPath(double x, double y);
    void WalkToolFit(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void DrawToolFitRun(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The passes of a copper clearing in a colour gradient; points are relative to the offsets.
    void DrawRubOutPasses(TRubOutClass* rubOut, int32_t offsetX, int32_t offsetY, double scale,
                          bool useWidths);
    // Clears from this raster the area the route (or, with toolSelect 2, the cut) tool sweeps
    // along every traced outline of source.
    bool CutOutlinesIntoRaster(PlotContext* source, int32_t toolSelect);
    uint8_t pathPenDown = 0;
    double pathStartX = 0, pathStartY = 0, pathLastX = 0, pathLastY = 0;
    double pathLastRawX = 0, pathLastRawY = 0;
    BrushRaster* previewBrush = nullptr; // alive only during PreviewToolPaths

    // ---- contour selection, hit test and classification
    // A click (board-view pixel) toggles the contour under it: `selected` on an image layer,
    // `visible` elsewhere.
    bool ToggleContourAt(int32_t x, int32_t y);
    bool ToggleContourNear(double x, double y);
    bool IsNearContourPath(const uint8_t* elements, int32_t elementCount, bool closed, double x, double y,
                           double tolerance) const;
    // rect: left, top, right, bottom in board-view pixels; the number of contours changed.
    int32_t SelectContoursInRect(const int32_t rect[4], bool deselectOutside);
    int32_t SetToolOfSelectedContours(bool redraw, int32_t tool);
    int32_t SetContourSelection(bool redraw, bool invert, uint8_t value);
    int32_t SetSelectedContoursVisible(bool redraw, bool toggle, uint8_t value);
    void ClassifyContours();
    double GetContourArea(const uint8_t* elements, int32_t elementCount, bool closed, double& centroidX,
                          double& centroidY) const;

    // ---- rectangle erasing and its undo
    // rect: x1, y1, x2, y2 in inch of the marking frame (layer dots / DPI, Y up). Marks the items
    // inside (markOutside 0) or not inside (1); the number of primitive records walked.
    int32_t EditPrimitivesInRect(const double rect[4], bool markOutside);
    void MarkDrillHitsInRect(const double rect[4], bool markOutside);
    // Marks records first..last by whether all points (inch) lie inside the rectangle.
    void MarkPrimitiveRange(int32_t first, int32_t last, const double* points, int32_t n);
    void MarkCirclePrimitive(int32_t index, const PlotPrimitive& p);
    void MarkPolygonPrimitive(int32_t index, const PlotPrimitive& p);
    bool IsInEditRect(double x, double y) const;
    double DotsToInchX(double x) const { return x / view.RasterDpi; }
    double DotsToInchY(double y) const { return -y / view.RasterDpi; }
    // Saves a snapshot (32 levels, the oldest dropped) and deletes the marked items; true when
    // something was deleted.
    bool PushUndoAndDeleteMarked();
    bool Undo();
    void ClearPrimitiveMarks();
    void ClearDrillMarks();
    bool HasEdits() const { return editCount > 0; }
    void ClearEdits() { editCount = 0; }

    // ---- layer point conversion
    // Layer dots in, desk inch out (layer rotation, origin and bottom mirror applied).
    void LayerToWorld(double& x, double& y) const;
    // Window tests of a contour element stream, a double point list and a float point list.
    bool IsElementStreamInWindows(const uint8_t* elements, int32_t elementCount) const;
    bool ArePointsInWindows(const double* xy, int32_t count) const;
    bool ArePathPointsInWindows(const float* xy, int32_t count) const;

    // Pen width of a size in dots: floor(s x scale + 0.5); 0 under the live thin-lines bit.
    int32_t PenFor(double size) const;
    int32_t PenForScale(double size, double scale) const;
    void DrawDot(double x, double y) const;
    void SelectFillColours(bool clear, bool flash) const;
    uint32_t FlashColour() const;
    void DrawPolygonFlash(const PlotPrimitive& p) const;
    void DrawOffsetPolygonFlash(const PlotPrimitive& p) const;
    void DrawOutlineFlash(const PlotPrimitive& p) const;
    void DrawThermalFlash(const PlotPrimitive& p) const;
    void DrawMoireFlash(const PlotPrimitive& p) const;

    // Draws the primitives: filter 0x10000 the fill pass, anything else the outline pass.
    void DrawPrimitives(int32_t filter);

    // Draws the whole plot onto DrawCanvas in the fixed pass order: outlines, primitives, vector
    // text or contours, the attached drill hits, components, G-code and dispenser overlay, and the
    // origin marker. clipRect: left, top, right, bottom in the plot's raster dots, or null for no
    // clipping. allowTransparent permits the merge-pen fill pass; listKey is the component
    // selection key base (the object's pnpOptions).
    void Draw(int32_t flags, const int32_t* clipRect, bool allowTransparent, int32_t listKey);
    // The two-pass (wide, then thin) drawing of contours and of vector text on their own.
    void DrawContoursWithOutline();
    void DrawVectorTextWithOutline();
    // An image layer's raster in its place, its ink in the side's flash colour.
    void DrawImageRaster();
    // Dispenser dots of the enabled tools and the dispenser centre lines.
    void DrawDispenserOverlay();
    void DrawDispenserDots(const KeyedArray* dots, double diameter, uint32_t colour);
    void DrawDispenserLine(const DispenserLine& line, double width, uint32_t colour);

    // ---- trace points, world segments
    // Appends the cursor to the trace run; false when the run closed or the buffer cannot grow.
    bool AppendTracePoint();
    bool AppendTracePointFromStart();
    // A segment x1, y1, x2, y2 in layer dots as a line of the polyline buffer.
    void DrawWorldSegment(const double* segment);

    // ---- raster outline tracing and raster views
    // Rebuilds `outlines` from the raster; false without a raster or when storing failed.
    bool TraceRasterContours();
    bool TraceStepA();
    bool TraceStepB();
    bool TraceStepFourWay();
    bool AddTracedOutline(KeyedArray* list);
    // Grey picture of the raster (copper dark); null image for a non-positive size.
    QImage MakeThumbnail(int32_t width, int32_t height) const;
    void RenderGreyThumbnail(int32_t width, int32_t height, uint32_t* pixels) const;
    void ShowRasterPixels();
    // Frees every outline's points and empties the list.
    void ClearOutlines();

    // ---- outline drawing
    void DrawOutlines();
    bool DrawOutline(KeyedArray* list, uint64_t key, bool lock);
    void DrawClippedOutline(const ScreenPoint* points, int32_t count);
    void SplitOutlineCorners(KeyedArray* list, uint64_t key, bool lock);
    void DrawOutlineStretch(const int32_t* from, const int32_t* to);
    // rect: x1, y1, x2, y2 in layer dots, or null to switch clipping off.
    void SetClipRect(const int32_t* rect);

    // ---- contours
    void DrawContours(bool withWidth);
    double GetContoursLength();
    void DrawElementStream(const uint8_t* elements, int32_t count, bool closed);
    // Bounding box of the rectangle's corners after the layer rotation (normalised when not turned).
    void RotateRect(int32_t* rect) const;
    // Frees every contour's element stream and empties the list.
    void ClearContours();

    // ---- drill hits
    void DrawDrillHits();
    // Appends every hit converted to machine-desk inch; the number the list accepted.
    int32_t CollectDrillHits(bool bottom, KeyedArray* out);
    int32_t CollectDrillTools(KeyedArray* out);

    // ---- components
    // The component at index when it is on the shown side and carries the designator: its
    // positions in machine-desk inch and its machine angle. columnFlags is filled whenever there is
    // a list; raw (may be null) receives the record unconverted.
    bool GetPnpComponent(const char* designator, int32_t index, ComponentPlacement* out, bool bottom,
                         int32_t* columnFlags, ComponentPlacement* raw);
    // Grows rect (left, top, right, bottom) over the selected components and adds their number.
    bool GetPnpScreenRect(int32_t* rect, int32_t* count, int32_t listKey);
    void DrawPnpComponents(int32_t listKey);

    // ---- G-code and vector text
    void DrawGcodeProgram();
    void DrawVectorText(bool withWidth);
    bool DrawVectorTextPath(const uint8_t* elements, int32_t elementCount, bool closed);
    // An arc of a text path in dots; false when it cannot reach the clip rectangle (the caller
    // then draws the chord).
    bool DrawTextArc(const TextArc& arc);
    void AddLayerPointToPolyline(const PlotPrimitive& primitive);
    // World mapping of a point in inch (rotation included).
    ScreenPoint World(double x, double y) const;
    // Placement mapping of a point in layer dots relative to the placement.
    ScreenPoint Place(double x, double y) const;
    // The attached program and text as the drawing reads them (null when none).
    const GcodeSource* GcodeView() const { return static_cast<const GcodeSource*>(gcode.object); }
    const VectorTextSource* VectorTextView() const {
        return static_cast<const VectorTextSource*>(vectorText.object);
    }

    // ---- export as RS-274X and Excellon (formats/GerberWriter.h, formats/ExcellonWriter.h)
    // The layer in its own coordinates, mirrored by the flags; false when nothing was written.
    bool WriteGerberFile(const char* path, const char* title, int32_t mirrorFlags);
    // The layer's body in desk coordinates into gerberWriter.body, sharing the caller's aperture
    // list; the caller takes the text and resets the writer.
    int32_t WriteGerberBody(KeyedArray* apertures, int32_t mirrorFlags);
    void ResetGerberWriter() { gerberWriter.Reset(); }
    // The attached drill layer's holes; false without holes or when the file cannot be written.
    bool WriteExcellonFile(const char* path, const char* title, int32_t flags);
    // What the Gerber writer reads of this layer (valid while the layer is unchanged). Image
    // layers give their contours through the contour view list.
    GerberLayerView GerberView() const;
    std::vector<GerberContourView> contourViews;
    GerberWriterState gerberWriter;

    // ---- placement and mode
    double originX = 0, originY = 0;
    int32_t mode = 0;

    // ---- lists and rasters
    std::unique_ptr<KeyedArray> outlines;
    uint8_t* rasterBits = nullptr;  // counted block; set bit = copper, MSB = leftmost pixel
    uint8_t* visitedBits = nullptr; // counted block of the same size, made by the first trace
    // The raster while rasterBits is null (a loaded layer); painted into it on first read when
    // the layer's load left it to then.
    mutable PackedRaster packedRaster;
    bool hasBitmap = false;
    int32_t rasterWidth = 0, rasterHeight = 0, rasterStride = 0;
    uint32_t rasterSize = 0;
    Canvas* canvas = nullptr;
    double placeX = 0, placeY = 0;
    int64_t traceX = 0, traceY = 0, traceStartX = 0, traceStartY = 0, tracePrevX = 0, tracePrevY = 0;
    int64_t traceMaxX = 0, traceMinX = 0, traceMaxY = 0, traceMinY = 0;
    int32_t* tracePoints = nullptr; // counted block of x, y pairs
    uint32_t tracePointBytes = 0;
    uint32_t tracePointCapacity = 0;
    int64_t tracePointCount = 0;
    uint32_t allocFailed = 0;
    int32_t layerKind = 0;
    double toolDiameter = 0;
    uint8_t clipEnabled = 0;
    int32_t clipRect[4] = {0, 0, 0, 0}; // x1, y1, x2, y2 in dots including the shift
    int32_t* segmentPoints = nullptr;
    std::unique_ptr<KeyedArray> arcList;
    double shiftX = 0, shiftY = 0;
    double baseOriginX = 0, baseOriginY = 0;
    double screenOffsetX = 0, screenOffsetY = 0, screenOffsetYMirrored = 0;
    double screenFarX = 0, screenFarY = 0, screenFarYMirrored = 0;
    double farX = 0, farY = 0;
    double placedX = 0, placedY = 0;
    int32_t scrollX = 0, scrollY = 0, screenBaseX = 0, screenBaseY = 0;
    std::unique_ptr<PrimitiveList> primitives;
    ViewState view;
    int32_t rubOutIndex = -1;
    double rubOutWidth = 0;
    double rubOutStep = 100.0;
    int64_t lastOutlineKey = 0;
    uint8_t traceOuter = 0;
    std::unique_ptr<KeyedArray> segmentList;
    uint8_t* edgeBits = nullptr; // counted block, created by the edge extraction
    uint8_t linesProcessed = 0;
    uint8_t rasterViewSuppressed = 0;
    uint8_t* elementBuffer = nullptr; // counted block
    uint32_t elementCapacity = 0, elementLength = 0;
    int32_t elementCount = 0, pendingRunCount = 0;
    uint32_t lastElementOffset = 0;
    uint8_t lastRunValid = 0;
    std::unique_ptr<KeyedArray> contours;
    std::string fileName;  // at most 260 characters
    std::string shortName; // the name without folder, at most 255 characters
    uint8_t showArcRadii = 0;

    // ---- attached data
    ExcellonReader* drill = nullptr;        // not owned
    ComponentListSource* pnpList = nullptr; // not owned
    OwnedAttachment gcode;
    OwnedAttachment vectorText;

    // ---- rotation
    uint8_t rotated = 0;
    double rotCos = 1.0, rotSin = 0, rotAngle = 0;
    double rotCentreX = 0, rotCentreY = 0;
    int32_t rotCentreIntX = 0, rotCentreIntY = 0;

    // ---- others
    uint8_t mirrorY = 0;
    uint8_t machineBottom = 0;
    double deskYBase = 0;
    double extentY = 0, extentX = 0;
    int32_t imageScaleMode = 0;
    double imageScaleX = 1.0, imageScaleY = 1.0;
    double imageDpiX = 1000.0, imageDpiY = 1000.0;
    std::unique_ptr<KeyedArray> holeList;
    uint8_t dispenseLayer = 0;
    uint8_t shrinkFlashes = 0;
    double flashShrink = 0;
    double boardLeft = 0, boardTop = 0, boardRight = 0, boardBottom = 0;
    uint8_t textMirrored = 0;
    double textMirrorBase = 0;
    std::unique_ptr<KeyedArray> pathList;
    double distanceClampCount = 0;
    double pitchX = 0, pitchY = 0;
    std::unique_ptr<KeyedArray> regionList;
    std::unique_ptr<KeyedArray> markList;
    void* dispenserData = nullptr; // not owned
    int32_t writerAperture = -1;   // writer state: current aperture and D code
    int32_t writerDCode = -1;
    double editRect[4] = {0, 0, 0, 0};
    // One level: the primitive list or the drill hits as they were before an edit.
    struct UndoLevel {
        std::unique_ptr<PrimitiveList> primitives;
        std::unique_ptr<KeyedArray> hits;
    };
    std::array<UndoLevel, kUndoLevels> undoStack;
    int32_t undoDepth = 0;
    int32_t editCount = 0;
    int32_t editSpare = 0;
    uint8_t editMarkOutside = 0;
    std::array<std::unique_ptr<KeyedArray>, kDispenserTools> dispenserDots;
    uint8_t dispenserFlag = 0;
    std::unique_ptr<KeyedArray> dispenseList; // payload DispenserLine
    int32_t dispenserIndex = -1;
    // The dispensing jobs' layout state (thinned raster, tool snapshot), freed with the plot.
    OwnedAttachment dispenserState;
    uint8_t positiveImage = 1;
    uint8_t altColours = 0;

    // What the fill pass needs to know of a primitive record to pass it by without reading it:
    // the box of everything it draws (dots before the shift, pens included; a region's first edge
    // holds the box of the whole region), the box the clip test of the pass uses (shift and grow
    // included), its mark and kind. Records not bounded here carry kBoxOpen and are always read.
    struct PrimitiveBox {
        int32_t left, top, right, bottom;
        int32_t clipLeft, clipTop, clipRight, clipBottom;
        int32_t next;   // region start: the record after the region
        uint32_t flags; // kBox* bits
    };
    static constexpr uint32_t kBoxOpen = 1, kBoxMarked = 2, kBoxShape = 4, kBoxRegion = 8,
                              kBoxRegionStart = 16, kBoxRegionDraws = 32, kBoxClear = 64, kBoxNoClipBox = 128,
                              kBoxNewPolygon = 256, kBoxNextMarked = 512;
    // The boxes of the current primitive list (rebuilt when the list, its marks or the shift
    // changed); empty when they cannot be made. A region edge's box has its number among the
    // list's region edges in clipLeft.
    const std::vector<PrimitiveBox>& PrimitiveBoxes();
    // The number of region edges in the list, valid with the boxes.
    int32_t RegionEdgeCount() const { return regionEdgeCount_; }
    // The box of all the records, valid with the boxes.
    const PrimitiveBox& AllPrimitivesBox() const { return boxesAll_; }
    // Runs of records in a row, valid with the boxes, so a band passes by a run that cannot reach
    // its rows without reading its records' boxes: the box of what the unmarked records draw, the
    // box of their clip-test boxes, and how many of them are shapes and how many have a clip-test
    // box. kBoxOpen: a record must be read (not bounded, a region edge, or no clip-test box);
    // kBoxMarked: every record is marked. Short runs first, then long runs of several short ones.
    struct BoxBlock {
        int32_t left, top, right, bottom;
        int32_t clipLeft, clipTop, clipRight, clipBottom;
        int32_t shapes, tested;
        uint32_t flags;
    };
    const std::vector<BoxBlock>& BoxBlocks() const { return boxBlocks_; }
    // Runs of region edges in a row (short runs of kEdgeRun edges first, then long runs of
    // kEdgeLongRun), valid with the boxes, so a band passes by a run of a large pour whose edge ends
    // all lie on one side of its rows without reading its edges: the lowest and highest end row
    // (dots) and the last of its unmarked edges (-1: every edge is marked). kEdgeRunRead: an edge
    // must be read (an arc, a region's first edge or an end that is not finite).
    struct EdgeRun {
        double top, bottom;
        int32_t last;
        uint32_t read;
    };
    static constexpr int32_t kEdgeRun = 16, kEdgeLongRun = 256;
    static constexpr uint32_t kEdgeRunRead = 1;
    const std::vector<EdgeRun>& EdgeRuns() const { return edgeRuns_; }
    // The rows (dots before the shift) of each record for a band's walk, valid with the boxes, so
    // the walk finds the records that reach its rows in a small array instead of the boxes: an
    // unmarked record passed by from its box has its box's rows; one always read (a region's first
    // edge, no box or no clip-test box) every row; one never read by itself (marked, or a region
    // edge read with its region) none, top below bottom.
    struct RowSpan {
        int32_t top, bottom;
    };
    const std::vector<RowSpan>& RowSpans() const { return rowSpans_; }
    void InvalidatePrimitiveBoxes() { boxesCount_ = -1; }

    // The fill pass may be drawn in bands (set by Draw where nothing drawn after the pass can
    // continue its last polyline); secondPass: the outline pass follows it.
    void AllowBands(bool allow, bool secondPass) {
        bandsAllowed_ = allow;
        bandsBeforeSecondPass_ = secondPass;
    }

private:
    // A raster to paint on first read; `paint` is cleared once it ran.
    struct DeferredPaint {
        std::mutex lock;
        std::function<PackedRaster()> paint;
    };
    // Paints a deferred raster into packedRaster when it has not been yet.
    void PaintPendingRaster() const;
    void DropDeferredRaster() { deferredRaster_.reset(); }
    std::shared_ptr<DeferredPaint> deferredRaster_;

    void ResetFields();
    // Runs the pass once for each band of the current canvas, each band worker starting from the
    // polyline and pens pending here; false when the canvas does not split.
    bool DrawPassInBands(const std::function<bool()>& pass, const ScreenRect& area,
                         const std::function<RowWork()>& work);
    // The work of the rows of the current canvas's clip box at the view's scale (rowWork_ shared
    // out between the rows its bins cover), kept in rows.
    RowWork ScreenRowWork(std::vector<float>& rows) const;
    void StoreBoxBlocks();
    void StoreEdgeRuns();
    void StoreRowSpans();
    // What the fill pass reads of region edge number k at record i: the record's place and the
    // flags of its shape.
    struct RegionEdge {
        double x, y, x1, y1, radius;
        int32_t regionFlag, drawType, arcDirection;
        uint8_t clear, marked;
    };
    RegionEdge RegionEdgeAt(int32_t record) const;
    void StoreRowWork();
    bool bandsAllowed_ = false;
    bool bandsBeforeSecondPass_ = false;
    std::vector<PrimitiveBox> boxes_;
    int32_t regionEdgeCount_ = 0;
    std::vector<BoxBlock> boxBlocks_;
    std::vector<EdgeRun> edgeRuns_;
    std::vector<RowSpan> rowSpans_;
    // The fill pass's work over the rows of the records, valid with the boxes, for sharing a
    // layer's rows out between bands: kWorkBins bins of equal height from rowWorkTop_ (dots before
    // the shift), each the records that reach its rows (one over several bins shared out between
    // them, one without a box over all) and the region edges that end there; empty when no record
    // has a box.
    static constexpr int32_t kWorkBins = 1024;
    std::vector<float> rowWork_;
    double rowWorkTop_ = 0, rowWorkBinHeight_ = 1;
    PrimitiveBox boxesAll_{}; // of every record; kBoxOpen when one is not bounded
    // The list state the boxes are of: first record, count, change count and shift.
    const void* boxesFirst_ = nullptr;
    int32_t boxesCount_ = -1;
    int32_t boxesChange_ = -1;
    double boxesShiftX_ = 0, boxesShiftY_ = 0;
};

// A straight edge recorded by the edge extraction, in raster pixels; stored under the keys
// (y << 32) | x of both end pixels.
struct EdgeSegment {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t count = 0;
};
// An arc record of the arc list: start, end, centre, start and end angle, then 24 bytes of which
// the second marks an arc that stands for its whole outline.
struct ContourArcRecord {
    double values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t extra[24] = {};
};
static_assert(sizeof(ContourArcRecord) == 88);

bool IsNearSegment(double x1, double y1, double x2, double y2, double x, double y, double tolerance);
// Boxes of left, top, right, bottom: every side of inner strictly inside outer.
bool IsBoxStrictlyInside(const int32_t inner[4], const int32_t outer[4]);

// Delete every record whose mark equals value; true when any was deleted.
bool DeletePrimitivesWithMark(PrimitiveList* list, int32_t value);
bool DeleteDrillHitsWithMark(KeyedArray* list, int32_t value);

// Layer-engine stubs other subsystems call.
double GetDefaultFeedRate();
double GetToolZOffset(int32_t tool);
bool ProcessLayerGeometry(PlotContext* plot);

// Turns of a point by an angle (radians): x' = cos a x + sin a y, y' = cos a y - sin a x.
void RotatePoint(double& x, double& y, double a);
void RotatePointAboutInPlace(double& x, double& y, double a, double cx, double cy);
bool IsProperCorner(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
int32_t CornerDotTerm(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// The line A y + B x + C = 0 through both points.
void LineThroughPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double& A, double& B, double& C);

// Fills a polygon of screen points without outline, in the clear colour for clear polarity (XOR
// in the fill colour under MergePenMode).
void FillScreenPolygon(bool clear, uint32_t fillColour, uint32_t clearColour, const ScreenPoint* points,
                       int32_t n);
