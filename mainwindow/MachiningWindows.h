#pragma once
// Machining windows ("Regions"): up to 128 axis-aligned rectangles on the desk (inch, X from the
// desk's left edge, Y up from its bottom edge) whose union, without holes, limits what a machine
// job works on. Each added rectangle is one undo step; undo and redo move the count between 0 and
// the high-water mark.
#include "board/ViewState.h"
#include "geometry/polygon/PolygonTypes.h"

#include <QColor>
#include <QPointF>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

struct MachiningRect {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

class MachiningWindows {
public:
    static constexpr int MaxRects = 128;

    // rasterDpi: R of the integer outline (one unit = 1 / (R * 25400) inch).
    explicit MachiningWindows(double rasterDpi = 1000.0);

    // False when 128 rectangles are in force; else stores the ordered rectangle, records an undo
    // step and rebuilds the outline.
    bool Add(double x1, double y1, double x2, double y2);
    // Undo: false at 0; the slot's data stays for a redo.
    bool RemoveLast();
    // Redo: false at the high-water mark.
    bool RestoreNext();
    // Strictly inside the union; a point on the boundary is outside.
    bool Contains(double x, double y) const;
    void ClearOutline();

    int Count() const { return count_; }
    int HighWater() const { return highWater_; }
    const VkVCalcBIB::IntPaths& Outline() const { return outline_; }

    // Undo record of kind 20 on Add; a change of the count by undo or redo; a rebuilt outline.
    std::function<void()> onAdded;
    std::function<void()> onUndoRedo;
    std::function<void()> onRebuilt;

private:
    void Rebuild();
    std::array<MachiningRect, MaxRects> rects_{};
    int count_ = 0;
    int highWater_ = 0;
    double raster_;
    VkVCalcBIB::IntPaths outline_;
};

// The outline's rings in view pixels (each closed back to its first point).
std::vector<std::vector<QPointF>> MachiningOutlineOnScreen(const MachiningWindows& windows,
                                                           const ViewState& v);
// Draws the outline in lime, dashed, with NOT-XOR: drawing it twice restores the picture.
void DrawMachiningOutline(QPainter& painter, const MachiningWindows& windows, const ViewState& v);
// A yellow frame of a rectangle (inch), dashed or solid, NOT-XOR.
void XorRectFrame(QPainter& painter, const QColor& colour, const MachiningRect& r, int penStyle,
                  const ViewState& v);

// The main window's list (absent until the first "Add Regions").
MachiningWindows& CreateMachiningWindows(double rasterDpi);
void DestroyMachiningWindows();
MachiningWindows* CurrentMachiningWindows();
