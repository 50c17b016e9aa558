// Layer dots to desk inch, the machining-window tests of layer content, and small helpers on the
// polygon engine's integer paths.
#include "board/LayerPointConversion.h"

#include "board/BoardGlobals.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "geometry/polygon/PathUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// A point already in the plot's dots and already turned, to desk inch.
void WorldConvert(const PlotContext& plot, double& x, double& y) {
    const double d = plot.view.RasterDpi;
    // The image scale applies in mode 1 only, and before the extent and world offset are added;
    // scaling the sum would move the layer's placement as well.
    const double sx = plot.imageScaleMode == 1 ? x * plot.imageScaleX : x;
    const double sy = plot.imageScaleMode == 1 ? y * plot.imageScaleY : y;
    x = (sx + plot.extentX + plot.view.WorldOffsetX) / d;
    const double yd = (sy + plot.extentY + plot.view.WorldOffsetY) / d;
    // Y is measured down from the desk height in inches: with DeskHeight 10, yd 3 gives 7. With
    // machineBottom set, yd is not flipped and deskYBase is added instead.
    y = plot.machineBottom ? yd + plot.deskYBase : plot.view.DeskHeight - yd;
}

// x and y are copies, so the caller's point stays as it is. The turn comes first because its
// centre is in dots, not desk inches.
bool InWindows(const PlotContext& plot, double x, double y) {
    plot.TurnAboutIntCentre(x, y);
    WorldConvert(plot, x, y);
    return MachiningWindowsContains(x, y);
}

} // namespace

void PlotContext::LayerToWorld(double& x, double& y) const {
    // The shift goes in before the turn, since rotCentreIntX and rotCentreIntY are rounded from a
    // centre that still contains the shift.
    double X = x + shiftX;
    double Y = y + shiftY;
    TurnAboutIntCentre(X, Y);
    WorldConvert(*this, X, Y);
    x = X;
    y = Y;
}

bool PlotContext::IsElementStreamInWindows(const uint8_t* elements, int32_t elementCount) const {
    if (elements == nullptr || elementCount == 0)
        return false;
    size_t at = 0;
    bool first = true;
    for (int32_t i = 0; i < elementCount; ++i) {
        const uint8_t* e = elements + at;
        const uint16_t tag = layer::ReadTag(e);
        if (tag != layer::kRunTag && tag != layer::kArcTag)
            continue; // not advanced: the stream's rule for unknown tags
        // Later elements are judged by their end point alone, which covers their start too as long
        // as each begins where the one before ended.
        if (first && !InWindows(*this, layer::ReadDouble(e, 0), layer::ReadDouble(e, 1)))
            return false;
        first = false;
        if (!InWindows(*this, layer::ReadDouble(e, 2), layer::ReadDouble(e, 3)))
            return false;
        // A nonzero byte 65 behind the two-byte tag makes the arc's centre, doubles 4 and 5, count
        // as well.
        if (tag == layer::kArcTag && e[2 + 65] != 0 &&
            !InWindows(*this, layer::ReadDouble(e, 4), layer::ReadDouble(e, 5)))
            return false;
        at += tag == layer::kRunTag ? layer::kRunBytes : layer::kArcBytes;
    }
    return true;
}

// A null or empty list passes here, whereas the other two tests reject it. These points get the
// shift added; the others are tested as they stand.
bool PlotContext::ArePointsInWindows(const double* xy, int32_t count) const {
    for (int32_t i = 0; xy != nullptr && i < count; ++i) {
        if (!InWindows(*this, xy[2 * i] + shiftX, xy[2 * i + 1] + shiftY))
            return false;
    }
    return true;
}

bool PlotContext::ArePathPointsInWindows(const float* xy, int32_t count) const {
    if (xy == nullptr || count <= 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!InWindows(*this, xy[2 * i], xy[2 * i + 1]))
            return false;
    }
    return true;
}

void ReleaseFillBuffer() {
    // The primitive renderer keeps its fill points per pass; nothing outlives a pass.
}

// s is minus twice the enclosed area: the corners (0,0), (1,0), (1,1), (0,1) sum to -2 and give
// true. A zero area gives false.
bool HasPositiveArea(const double* xyz, int32_t n) {
    if (xyz == nullptr || n < 3)
        return false;
    double s = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = i + 1 == n ? 0 : i + 1;
        s += (xyz[3 * i + 1] - xyz[3 * j + 1]) * (xyz[3 * i] + xyz[3 * j]);
    }
    return s < 0;
}

bool PathOrientation(const VkVCalcBIB::IntPath& path) {
    return VkVCalcBIB::IntPathArea(path) >= 0;
}

// target is emptied before source is read, so the two must be different paths.
void CopyIntPathReversed(const VkVCalcBIB::IntPath& source, VkVCalcBIB::IntPath& target) {
    target.clear();
    target.reserve(source.size());
    target.assign(source.rbegin(), source.rend());
}

void GetPathBounds(const VkVCalcBIB::IntPath& path, PathRect& bounds) {
    if (path.empty())
        return;
    const VkVCalcBIB::IntBounds b = VkVCalcBIB::IntPathBounds(path);
    bounds = PathRect{b.Left, b.Top, b.Right, b.Bottom};
}

bool RectsOverlap(const PathRect& a, const PathRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}
