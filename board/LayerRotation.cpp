// The rotation state of a plot and the conversions that depend on it: the layer document hands
// the object's accumulated angle to each plot, and every routine that draws, tests or exports
// the plot's content turns its points on the fly.
#include "board/DrawLayer.h"
#include "board/IntRange.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Copied with memcpy because the doubles of an element follow a two-byte tag, so their address
// need not be aligned for a double.
double ReadDouble(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteDouble(uint8_t* p, double v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace

// The angle is absolute, in radians, and replaces the previous one: -pi/2 is stored as 3 pi/2. The
// centre fields are derived from the current shift, so the shift must be set before this call.
void PlotContext::SetRotation(double angle, double cx, double cy) {
    originX = baseOriginX;
    originY = baseOriginY;
    // 2000 pi first, so that fmod (which keeps the sign of its first operand) yields [0, 2 pi).
    const double a = angle == 0.0 ? 0.0 : std::fmod(angle + 6283.185307179586, kTwoPi);
    rotAngle = a;
    // An angle of at most 1e-10 counts as unturned, which lets the point conversions skip the turn
    // altogether.
    rotated = std::fabs(a) > 1e-10 ? 1 : 0;
    rotCos = std::cos(a);
    rotSin = std::sin(a);
    // cx and cy include the shift. This pair has it taken out, for points that are turned before
    // they are shifted.
    rotCentreX = cx - shiftX;
    rotCentreY = cy - shiftY;
    // Rounds to the nearest whole dot with halves going down: 10.5 gives 10, 10.6 gives 11.
    rotCentreIntX = ClampToInt32(std::ceil(cx - 0.5));
    rotCentreIntY = ClampToInt32(std::ceil(cy - 0.5));
}

void PlotContext::TurnAboutIntCentre(double& x, double& y) const {
    if (rotated)
        TurnAbout(x, y, rotCentreIntX, rotCentreIntY);
}

// Works from the screen inwards: first the screen rotation is undone, then scroll and scale, then
// the layer's turn is applied. Each step takes the result of the one before, so the order is
// fixed. In mode 1 with a height of 600, (100, 50) becomes (550, 100).
void PlotContext::ScreenToLayer(double& x, double& y) const {
    const double h = ScreenRotationHeight;
    const double w = ScreenRotationWidth;
    const double sx = x;
    const double sy = y;
    switch (ScreenRotationMode) {
    case 1:
        x = h - sy;
        y = sx;
        break;
    case 2:
        x = w - sx;
        y = h - sy;
        break;
    case 3:
        x = sy;
        y = w - sx;
        break;
    default:
        break;
    }
    x = (x - screenFarX) / view.ScaleX;
    // Inverse of the Y mapping in GetWindowScreenPolygon, where a mirrored view negates Y before
    // adding screenFarYMirrored.
    y = mirrorY ? -(y - screenFarYMirrored) / view.ScaleY : (y - screenFarY) / view.ScaleY;
    if (rotated) {
        // Both results need both old values, hence the copies. This turn is about the layer's
        // origin; no centre enters it.
        const double lx = x;
        const double ly = y;
        x = rotCos * lx - rotSin * ly;
        y = rotCos * ly + rotSin * lx;
    }
}

// The corners go round the outline in order and the first is repeated, so the five points form a
// closed polyline. They are view pixels without the screen rotation.
void PlotContext::GetWindowScreenPolygon(ScreenPoint points[5], const LayerWindow& window) const {
    const double d = view.RasterDpi;
    // Window inches are divided by the image scale to reach unscaled layer dots: 2 inches at 1000
    // dpi and scale 2 is dot 1000. Both scales must be nonzero whatever imageScaleMode is.
    const double x1 = window.x1 * d / imageScaleX;
    const double y1 = window.y1 * d / imageScaleY;
    const double x2 = window.x2 * d / imageScaleX;
    const double y2 = window.y2 * d / imageScaleY;
    const double corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (int i = 0; i < 4; ++i) {
        double x = corners[i][0];
        double y = corners[i][1];
        TurnAboutIntCentre(x, y);
        const double sx = std::floor(x * view.ScaleX + screenFarX + 0.5);
        const double sy = mirrorY ? std::floor(-y * view.ScaleY + screenFarYMirrored + 0.5)
                                  : std::floor(y * view.ScaleY + screenFarY + 0.5);
        points[i] = {ClampToInt32(sx), ClampToInt32(sy)};
    }
    points[4] = points[0];
}

// Encloses the turned corners, so at an oblique angle the rectangle is larger than the window
// itself. The fifth point only repeats the first and is left out.
void PlotContext::GetWindowScreenRect(ScreenRect& rect, const LayerWindow& window) const {
    ScreenPoint p[5];
    GetWindowScreenPolygon(p, window);
    rect = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < 4; ++i) {
        rect.left = std::min(rect.left, p[i].x);
        rect.top = std::min(rect.top, p[i].y);
        rect.right = std::max(rect.right, p[i].x);
        rect.bottom = std::max(rect.bottom, p[i].y);
    }
}

// Turns the stream in place by the full rotAngle, so a second call turns it again.
void PlotContext::RotateContourElements(uint8_t* elements, int32_t count) const {
    if (elements == nullptr)
        return;
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t tag = layer::ReadTag(elements + at);
        uint8_t* v = elements + at + 2;
        // Runs hold two points, arcs three (their centre) and then their two angles.
        const int points = tag == layer::kRunTag ? 2 : tag == layer::kArcTag ? 3 : 0;
        for (int k = 0; k < points; ++k) {
            double x = ReadDouble(v + 16 * k);
            double y = ReadDouble(v + 16 * k + 8);
            Rotate(x, y);
            WriteDouble(v + 16 * k, x);
            WriteDouble(v + 16 * k + 8, y);
        }
        if (tag == layer::kArcTag) {
            // The two angles follow the three points, 3 x 16 = 48 bytes in. They are not brought
            // back into one turn, so the sum can exceed 2 pi.
            WriteDouble(v + 48, ReadDouble(v + 48) + rotAngle);
            WriteDouble(v + 56, ReadDouble(v + 56) + rotAngle);
        }
        if (points != 0)
            at += tag == layer::kRunTag ? layer::kRunBytes : layer::kArcBytes;
        // Any other tag is read again by the next step, changing nothing: the stream's own rule.
    }
}

void PlotContext::RotateContours() {
    if (!contours)
        return;
    KeyedArrayLock hold(*contours);
    PlotContour c;
    for (int32_t i = 0; i < contours->Count(); ++i) {
        if (contours->GetAt(i, &c))
            RotateContourElements(c.elements, c.elementCount);
    }
}

void PlotContext::RotateDrillHits() {
    auto* reader = static_cast<ExcellonReader*>(drill);
    if (reader == nullptr || reader->hits() == nullptr)
        return;
    KeyedArray& hits = *reader->hits();
    const double d = view.RasterDpi;
    for (int32_t i = 0; i < hits.Count(); ++i) {
        DrillHit h;
        if (!hits.GetAt(i, &h))
            continue;
        // Hits are stored in inches while Rotate works in dots, so each point is scaled up, turned
        // and scaled back.
        double x = h.startX * d;
        double y = h.startY * d;
        Rotate(x, y);
        h.startX = x / d;
        h.startY = y / d;
        if (h.slot) {
            double ex = h.endX * d;
            double ey = h.endY * d;
            Rotate(ex, ey);
            h.endX = ex / d;
            h.endY = ey / d;
        } else {
            // A plain hole has no end of its own; copying the start keeps the end from staying at
            // the unturned place.
            h.endX = h.startX;
            h.endY = h.startY;
        }
        // h is a local copy of the record, so the turn is lost unless it is written back.
        hits.PutAt(i, &h);
    }
}

bool PlotContext::GetPlacement(double out[6]) const {
    out[0] = shiftX;
    out[1] = shiftY;
    out[2] = baseOriginX;
    out[3] = baseOriginY;
    out[4] = placedX;
    out[5] = placedY;
    return true;
}

// Takes the six values in the order GetPlacement writes them, each times factor: a shift of 300
// with factor 2 becomes 600. originX, originY and the rotation centre follow only at the next
// SetRotation.
bool PlotContext::SetPlacementScaled(const double in[6], double factor) {
    shiftX = in[0] * factor;
    shiftY = in[1] * factor;
    baseOriginX = in[2] * factor;
    baseOriginY = in[3] * factor;
    placedX = in[4] * factor;
    placedY = in[5] * factor;
    return true;
}
