/*
 * Keeps a list of desk rectangles and turns it into a merged integer outline, which serves both
 * the point test and the drawing. Adding, undoing and redoing only move a count over a fixed
 * array, and each then rebuilds the outline from the rectangles in force. The drawing functions
 * map that outline or a single rectangle to view pixels. One instance for the main window is held
 * here and reached through the functions at the end.
 */
#include "mainwindow/MachiningWindows.h"

#include "board/ViewTransform.h"
#include "geometry/polygon/PathUtils.h"
#include "geometry/polygon/VkVCalc.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace VkVCalcBIB;

namespace {

std::unique_ptr<MachiningWindows> current;

// Truncates toward zero: at a raster of 1000, 1 inch becomes 25,400,000 units.
int64_t ToUnits(double inch, double raster) {
    return int64_t(std::trunc(inch * raster * 25400.0));
}

} // namespace

// Zero, a negative value or NaN falls back to 1000, so the scale is never zero.
MachiningWindows::MachiningWindows(double rasterDpi) : raster_(rasterDpi > 0 ? rasterDpi : 1000.0) {}

bool MachiningWindows::Add(double x1, double y1, double x2, double y2) {
    if (count_ >= MaxRects)
        return false;
    rects_[size_t(count_)] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    // A new rectangle after an undo overwrites the undone one: redo ends here.
    ++count_;
    highWater_ = count_;
    // Called before Rebuild, so the handler sees the new count but the old outline; undo and redo
    // notify after the rebuild.
    if (onAdded)
        onAdded();
    Rebuild();
    return true;
}

bool MachiningWindows::RemoveLast() {
    if (count_ == 0)
        return false;
    --count_;
    Rebuild();
    if (onUndoRedo)
        onUndoRedo();
    return true;
}

bool MachiningWindows::RestoreNext() {
    // After three adds and two undos the count is 1 and the mark 3, so two redos are possible; an
    // Add at that point sets both to 2.
    if (count_ >= highWater_)
        return false;
    ++count_;
    Rebuild();
    if (onUndoRedo)
        onUndoRedo();
    return true;
}

void MachiningWindows::ClearOutline() {
    outline_.clear();
}

// The union of the rectangles; a second pass with every ring turned negative fills the holes the
// first one left, so the outline is the set of outer boundaries.
void MachiningWindows::Rebuild() {
    outline_.clear();
    // Undoing the last rectangle leaves through here, with an empty outline and no onRebuilt call.
    if (count_ == 0)
        return;
    IntPaths rings;
    for (int i = 0; i < count_; ++i) {
        const MachiningRect& r = rects_[size_t(i)];
        const int64_t x0 = ToUnits(r.minX, raster_), y0 = ToUnits(r.minY, raster_);
        const int64_t x1 = ToUnits(r.maxX, raster_), y1 = ToUnits(r.maxY, raster_);
        // With Y up these corners run clockwise, which gives the negative winding that the
        // Negative fill rule counts as inside.
        rings.push_back({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
    }
    VkVCalc engine;
    engine.AddPaths(rings, Subject, true);
    IntPaths first;
    engine.Execute(Union, first, Negative, Positive);
    engine.Clear();
    for (IntPath& p : first)
        if (IntPathOrientation(p))
            ReverseIntPath(p);
    engine.AddPaths(first, Subject, true);
    engine.Execute(Union, outline_, Negative, Positive);
    if (onRebuilt)
        onRebuilt();
}

// Reads the outline, not the rectangles: after ClearOutline every point is outside until the next
// rebuild. Since the rings have no holes, one hit is enough.
bool MachiningWindows::Contains(double x, double y) const {
    const IntPoint p(int64_t(std::floor(x * raster_ * 25400.0 + 0.5)),
                     int64_t(std::floor(y * raster_ * 25400.0 + 0.5)));
    for (auto it = outline_.rbegin(); it != outline_.rend(); ++it)
        if (PointInIntPath(p, *it) == 1)
            return true;
    return false;
}

std::vector<std::vector<QPointF>> MachiningOutlineOnScreen(const MachiningWindows& windows,
                                                           const ViewState& v) {
    // The view's raster converts the desk height to outline units, so it must equal the raster the
    // windows were created with.
    const double R = v.RasterDpi;
    std::vector<std::vector<QPointF>> out;
    for (const IntPath& ring : windows.Outline()) {
        if (ring.empty())
            continue;
        std::vector<QPointF> pts;
        for (const IntPoint& p : ring)
            pts.emplace_back(std::floor(v.ScrollX + double(p.X) * v.ScaleX / 25400.0 + v.OriginX + 0.5),
                             std::floor(v.ScrollY +
                                        v.ScaleY / 25400.0 * (v.DeskHeight * R * 25400.0 - double(p.Y)) +
                                        v.OriginY + 0.5));
        pts.push_back(pts.front());
        out.push_back(std::move(pts));
    }
    return out;
}

void DrawMachiningOutline(QPainter& painter, const MachiningWindows& windows, const ViewState& v) {
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    painter.setPen(QPen(QColor(0, 255, 0), 0, Qt::DashLine));
    for (const std::vector<QPointF>& ring : MachiningOutlineOnScreen(windows, v))
        painter.drawPolyline(ring.data(), int(ring.size()));
    painter.restore();
}

void XorRectFrame(QPainter& painter, const QColor& colour, const MachiningRect& r, int penStyle,
                  const ViewState& v) {
    // The view flips Y and may swap corners, so they are sorted again after the mapping.
    const ViewPoint a = DeskToView(v, r.minX, r.minY), b = DeskToView(v, r.maxX, r.maxY);
    const double ax = std::trunc(a.x), ay = std::trunc(a.y), bx = std::trunc(b.x), by = std::trunc(b.y);
    const double x0 = std::min(ax, bx), x1 = std::max(ax, bx);
    const double y0 = std::min(ay, by), y1 = std::max(ay, by);
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    painter.setPen(QPen(colour, 0, penStyle == 1 ? Qt::DashLine : Qt::SolidLine));
    painter.drawRect(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
    painter.restore();
}

MachiningWindows& CreateMachiningWindows(double rasterDpi) {
    // Replaces an earlier list, so references to it become invalid and its callbacks must be set
    // again on the new one.
    current = std::make_unique<MachiningWindows>(rasterDpi);
    return *current;
}

void DestroyMachiningWindows() {
    current.reset();
}

MachiningWindows* CurrentMachiningWindows() {
    return current.get();
}
