/*
 * Converts points between desk inches, view pixels and client pixels, and updates the ViewState
 * fields those conversions read. DeskToClient scales and scrolls first and turns last;
 * ClientToDesk undoes this in reverse. SetDeskSize supplies the dot sizes from which SetZoom
 * derives pixel sizes, and UpdateScrollLayout needs both. Scroll offsets and the centre point are
 * written as a pair, so that after a zoom change the scroll can be rebuilt from the centre.
 */
#include "board/ViewTransform.h"

#include "board/ScreenRotation.h"

#include <algorithm>
#include <cmath>

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundHalfUp(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

// Expects a mode already in 0..3; -1 or 5 would count as not turned.
bool Turned(int mode) {
    return mode == 1 || mode == 3;
}

// Pages (client sizes) along view X and view Y.
void Pages(int mode, int32_t clientWidth, int32_t clientHeight, int32_t& pageX, int32_t& pageY) {
    pageX = Turned(mode) ? clientHeight : clientWidth;
    pageY = Turned(mode) ? clientWidth : clientHeight;
}

int32_t ClampScroll(int32_t offset, int32_t deskPixels, int32_t page) {
    // A desk of 1000 pixels in a page of 600 allows -400..0. When the page is larger, the max
    // makes both bounds 0, which also keeps the clamp's range valid.
    const int32_t lowest = -std::max(deskPixels - page, 0);
    return std::clamp(offset, lowest, 0);
}

} // namespace

RotationFrame MakeRotationFrame(int mode, int32_t clientWidth, int32_t clientHeight) {
    RotationFrame r;
    // The remainder of a negative number is negative in C++, hence the second step: -1 becomes 3,
    // and 5 becomes 1.
    r.mode = ((mode % 4) + 4) % 4;
    r.rotOriginX = (r.mode == 2 || r.mode == 3) ? clientWidth : 0;
    r.rotOriginY = (r.mode == 1 || r.mode == 2) ? clientHeight : 0;
    return r;
}

// Desk Y grows upwards and view Y downwards, so Y is measured from DeskHeight. OriginY then lifts
// y = 0 by the bottom margin.
ViewPoint DeskToView(const ViewState& v, double xInch, double yInch) {
    return {xInch * v.RasterDpi * v.ScaleX + v.ScrollX + v.OriginX,
            (v.DeskHeight - yInch) * v.RasterDpi * v.ScaleY + v.ScrollY + v.OriginY};
}

// With a client height of 600, mode 1 takes view point (100, 50) to (50, 500).
ViewPoint ViewToClient(const RotationFrame& r, ViewPoint p) {
    switch (r.mode) {
    case 1:
        return {p.y, r.rotOriginY - p.x};
    case 2:
        return {r.rotOriginX - p.x, r.rotOriginY - p.y};
    case 3:
        return {r.rotOriginX - p.y, p.x};
    default:
        return p;
    }
}

// Exact inverse of ViewToClient for the same frame; a change to one needs the matching change in
// the other.
ViewPoint ClientToView(const RotationFrame& r, ViewPoint p) {
    switch (r.mode) {
    case 1:
        return {r.rotOriginY - p.y, p.x};
    case 2:
        return {r.rotOriginX - p.x, r.rotOriginY - p.y};
    case 3:
        return {p.y, r.rotOriginX - p.x};
    default:
        return p;
    }
}

DeskPoint ViewToDesk(const ViewState& v, const DeskFrame& d, ViewPoint p) {
    DeskPoint out;
    // Offsets are in pixels, so they come off before the division by the scale. SetZoom must have
    // set the scales, as they start at zero.
    out.x = (p.x - v.ScrollX - v.OriginX) / v.ScaleX / v.RasterDpi;
    out.yRaw = (p.y - v.ScrollY - v.OriginY) / v.ScaleY / v.RasterDpi;
    // Y is quantised to whole machine steps; X is not.
    out.ySteps = v.DeskHeightSteps - RoundHalfUp(out.yRaw * d.machineResY);
    // Rebuilt from the integer, so y matches the machine target exactly. With 120000 desk steps at
    // 10000 per inch, a yRaw of 3.00004 gives 90000 steps and y = 9.
    out.y = out.ySteps / d.machineResY;
    out.xSteps = RoundHalfUp(out.x * d.machineResX);
    return out;
}

ViewPoint DeskToClient(const ViewState& v, const RotationFrame& r, double xInch, double yInch) {
    return ViewToClient(r, DeskToView(v, xInch, yInch));
}

DeskPoint ClientToDesk(const ViewState& v, const DeskFrame& d, const RotationFrame& r, ViewPoint p) {
    return ViewToDesk(v, d, ClientToView(r, p));
}

// The bounds are 800 and 4000, so a setting of 500 is raised to 800.
double ClampMaxZoom(double maxZoom) {
    const double last = kZoomSteps[28];
    return std::clamp(maxZoom, last / 5, last);
}

std::vector<double> ZoomListEntries(double maxZoom) {
    std::vector<double> list;
    // Leaving out the last table entry avoids listing 4000 twice. The loop relies on ascending
    // steps, and a maxZoom below 25 yields an empty list.
    for (int i = 0; i < kZoomTableSize - 1 && kZoomSteps[i] <= maxZoom; ++i)
        list.push_back(kZoomSteps[i]);
    return list;
}

double ClampComboZoom(double percent, double maxZoom) {
    return std::clamp(percent, kZoomSteps[1], ClampMaxZoom(maxZoom));
}

double NextZoomIn(const std::vector<double>& list, double current, double maxZoom) {
    const double c = ClampComboZoom(current, maxZoom);
    // The strict comparison moves on from an exact step: 100 and 110 both lead to 125.
    for (double step : list)
        if (step > c)
            return step;
    return c;
}

double NextZoomOut(const std::vector<double>& list, double current, double maxZoom) {
    const double c = ClampComboZoom(current, maxZoom);
    // Searching from the top finds the nearest smaller step, so 110 leads to 100. The 25 entry is
    // passed over because it lies below the typed minimum of 30.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (*it < c && *it >= kZoomSteps[1])
            return *it;
    return c;
}

// The percentage must be positive. ZoomToFitPercent returns 0 for an empty client, and passing
// that on would divide by zero.
void SetZoom(ViewState& v, const DeskFrame& d, double percent) {
    // At 1000 raster dpi and 96 screen dpi, 200 % shows 192 pixels per inch, about 5.21 dots per
    // pixel.
    v.DotsPerPixel = v.RasterDpi / (percent * v.ScreenDpi / 100.0);
    v.PixelsPerDot = 1.0 / v.DotsPerPixel;
    v.ScaleX = v.PixelsPerDot;
    v.ScaleY = v.PixelsPerDot;
    v.DeskWidthPixels = RoundHalfUp(v.DeskWidthDots / v.DotsPerPixel);
    v.DeskHeightPixels = RoundHalfUp(v.DeskHeightDots / v.DotsPerPixel);
    v.OriginX = d.leftMargin * v.RasterDpi * v.PixelsPerDot;
    v.OriginY = -(d.bottomMargin * v.RasterDpi * v.PixelsPerDot);
}

double ZoomPercent(const ViewState& v) {
    return v.RasterDpi * 100.0 / (v.ScreenDpi * v.DotsPerPixel);
}

double ZoomToFitPercent(const ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight) {
    if (clientWidth <= 0 || clientHeight <= 0)
        return 0.0;
    int32_t w = clientWidth;
    int32_t h = clientHeight;
    if (Turned(mode))
        std::swap(w, h);
    // The larger ratio belongs to the tighter axis. A 20 x 10 inch desk in a 10 x 10 inch client
    // gives ratios 2 and 1, hence 50 %.
    return 100.0 / std::max(v.DeskWidth / (w / v.ScreenDpi), v.DeskHeight / (h / v.ScreenDpi));
}

double ZoomToShowPercent(const ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight,
                         double boxWidthDots, double boxHeightDots, double maxZoom) {
    const double fit = ZoomToFitPercent(v, mode, clientWidth, clientHeight);
    // The negated comparisons also reject NaN, which a plain <= 0 test would let through.
    if (fit <= 0 || !(boxWidthDots > 0) || !(boxHeightDots > 0) || !(v.RasterDpi > 0))
        return 0.0;
    int32_t w = clientWidth;
    int32_t h = clientHeight;
    if (Turned(mode))
        std::swap(w, h);
    const double widthIn = boxWidthDots * 1.1 / v.RasterDpi, heightIn = boxHeightDots * 1.1 / v.RasterDpi;
    const double zoom = 100.0 / std::max(widthIn / (w / v.ScreenDpi), heightIn / (h / v.ScreenDpi));
    return std::max(fit, std::min(zoom, maxZoom));
}

ViewPoint ClientDeltaToView(int mode, double dx, double dy) {
    ViewPoint p{};
    ScreenOffsetToView(mode, dx, dy, &p.x, &p.y);
    return p;
}

// These are the turns of ViewToClient without the origins, which cancel out in a difference.
ViewPoint ViewDeltaToClient(int mode, double dx, double dy) {
    switch (mode) {
    case 1:
        return {dy, -dx};
    case 2:
        return {-dx, -dy};
    case 3:
        return {-dy, dx};
    default:
        return {dx, dy};
    }
}

// Stores x unclamped; callers limit it first. With a page of 800 and x = -300, the centre is 700
// pixels into the desk, converted to dots so that it survives a zoom change.
void SetScrollX(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t x) {
    int32_t pageX = 0, pageY = 0;
    Pages(mode, clientWidth, clientHeight, pageX, pageY);
    v.ScrollX = x;
    v.CentreX = (pageX / 2 - x) * v.DotsPerPixel;
}

void SetScrollY(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t y) {
    int32_t pageX = 0, pageY = 0;
    Pages(mode, clientWidth, clientHeight, pageX, pageY);
    v.ScrollY = y;
    v.CentreY = (pageY / 2 - y) * v.DotsPerPixel;
}

ScrollLayout UpdateScrollLayout(ViewState& v, int mode, int32_t panelWidth, int32_t panelHeight) {
    int32_t extentW = static_cast<int32_t>(v.DeskWidthDots / v.DotsPerPixel);
    int32_t extentH = static_cast<int32_t>(v.DeskHeightDots / v.DotsPerPixel);
    // The extents are swapped into client orientation to be compared with the panel; Pages later
    // turns the visible size back to view axes.
    if (Turned(mode))
        std::swap(extentW, extentH);
    ScrollLayout layout;
    layout.visibleWidth = std::min(extentW, panelWidth);
    layout.visibleHeight = std::min(extentH, panelHeight);
    int32_t pageX = 0, pageY = 0;
    Pages(mode, layout.visibleWidth, layout.visibleHeight, pageX, pageY);
    // Inverts the centre formula of SetScrollX: a centre at 700 pixels and a page of 800 give
    // -300.
    const int32_t x = -static_cast<int32_t>(std::floor(v.CentreX / v.DotsPerPixel - pageX * 0.5 + 0.5));
    const int32_t y = -static_cast<int32_t>(std::floor(v.CentreY / v.DotsPerPixel - pageY * 0.5 + 0.5));
    // Storing the clamped offset also moves the centre to what is really shown at a desk edge.
    SetScrollX(v, mode, layout.visibleWidth, layout.visibleHeight, ClampScroll(x, v.DeskWidthPixels, pageX));
    SetScrollY(v, mode, layout.visibleWidth, layout.visibleHeight, ClampScroll(y, v.DeskHeightPixels, pageY));
    layout.left = std::max(0, (panelWidth - layout.visibleWidth) / 2);
    layout.top = std::max(0, (panelHeight - layout.visibleHeight) / 2);
    return layout;
}

ViewPoint ScrollByPixels(ViewState& v, int mode, int32_t clientWidth, int32_t clientHeight, int32_t dx,
                         int32_t dy) {
    const ViewPoint vd = ClientDeltaToView(mode, dx, dy);
    int32_t pageX = 0, pageY = 0;
    Pages(mode, clientWidth, clientHeight, pageX, pageY);
    const int32_t newX = ClampScroll(v.ScrollX - static_cast<int32_t>(vd.x), v.DeskWidthPixels, pageX);
    const int32_t newY = ClampScroll(v.ScrollY - static_cast<int32_t>(vd.y), v.DeskHeightPixels, pageY);
    // Must be computed before the setters overwrite the old offsets. A move stopped completely by
    // the clamp reports 0, so callers can tell how far the picture went.
    const ViewPoint applied = ViewDeltaToClient(mode, v.ScrollX - newX, v.ScrollY - newY);
    SetScrollX(v, mode, clientWidth, clientHeight, newX);
    SetScrollY(v, mode, clientWidth, clientHeight, newY);
    return applied;
}

std::array<int, 4> JogButtonPlaces(int mode) {
    // In mode 2 the two buttons of each axis trade places; in modes 1 and 3 the X pair takes the Y
    // places and the reverse.
    switch (((mode % 4) + 4) % 4) {
    case 1:
        return {2, 3, 1, 0};
    case 2:
        return {1, 0, 3, 2};
    case 3:
        return {3, 2, 0, 1};
    default:
        return {0, 1, 2, 3};
    }
}

DeskLimits UpdateDeskLimits(ViewState& v, const DeskFrame& d, double centralOffset) {
    // The offset widens the extended height and narrows the inner one on both sides. A 28 inch
    // desk with 8 inch margins and an offset of 1 gives 30 and 10.
    v.ExtDeskHeight = v.DeskHeight + 2 * centralOffset;
    v.ExtDeskHeightDots = v.ExtDeskHeight * v.RasterDpi;
    v.ExtDeskHeightSteps = RoundHalfUp(v.ExtDeskHeight * d.machineResY);
    v.InnerDeskHeight = 2 * ((v.DeskHeight - d.bottomMargin - d.topMargin) * 0.5 - centralOffset);
    // 0.07874 inch is 2 mm of overtravel below the origin.
    DeskLimits limits;
    // At 10000 steps per inch this is 787.4, rounded to 787 before the sign is applied.
    limits.x1 = -RoundHalfUp(0.07874 * d.machineResX);
    limits.y1 = -RoundHalfUp(0.07874 * d.machineResY);
    limits.x2 = RoundHalfUp((v.DeskWidth - d.leftMargin - d.rightMargin) * d.machineResX);
    limits.y2 = RoundHalfUp(v.DeskHeight * d.machineResY);
    limits.computed = true;
    return limits;
}

void ClampToDesk(const ViewState& v, const DeskFrame& d, double& x, double& y) {
    const double w = v.DeskWidth - d.leftMargin - d.rightMargin;
    const double h = v.DeskHeight - d.bottomMargin - d.topMargin;
    // The inner max matters when margins exceed the desk: std::clamp is undefined for an upper
    // bound below the lower one, and the coordinate becomes 0 instead.
    x = std::clamp(x, 0.0, std::max(0.0, w));
    y = std::clamp(y, 0.0, std::max(0.0, h));
}

// Pixel sizes and the extended heights are not refreshed here, so SetZoom and UpdateDeskLimits
// have to follow. A usable width of 12 with 8 inch margins gives 28 inches, or 28000 dots at 1000
// dpi.
void SetDeskSize(ViewState& v, const DeskFrame& d, double usableWidth, double usableHeight, double deskZ) {
    v.DeskWidth = usableWidth + d.leftMargin + d.rightMargin;
    v.DeskHeight = usableHeight + d.bottomMargin + d.topMargin;
    v.DeskZ = deskZ;
    v.DeskWidthDots = v.DeskWidth * v.RasterDpi;
    v.DeskHeightDots = v.DeskHeight * v.RasterDpi;
    v.DeskHeightSteps = RoundHalfUp(v.DeskHeight * d.machineResY);
    v.RouteToolDots = v.RouteToolMil / 1000.0 * v.RasterDpi;
    v.CutToolDots = v.CutToolMil / 1000.0 * v.RasterDpi;
}
