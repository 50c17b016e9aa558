/*
 * Keeps one component rectangle, sized in inches, and projects it into two screen views,
 * remembering for each where the corners landed. Draw has to come first in a view: it records
 * corners, centre and angle, HitCorner tests a screen point against them, and DragCorner turns the
 * movement of the corner found into a new size. Both views share that size, so a stretch made in
 * one appears in the other at its next Draw. The first pin is kept in polar form around the
 * component's centre.
 */
#include "vision/FootprintOverlay.h"

#include "base/Memory.h"
#include "board/Canvas.h"
#include "board/ViewState.h"

#include <cmath>
#include <numbers>

std::unique_ptr<FootprintOverlay> TheFootprintOverlay;

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

int32_t RoundPixel(double v) {
    return static_cast<int32_t>(std::lround(v));
}

} // namespace

bool CreateFootprintOverlay() {
    if (!TheFootprintOverlay) {
        TheFootprintOverlay = std::make_unique<FootprintOverlay>();
        TheFootprintOverlay->Init();
    }
    return true;
}

bool FreeFootprintOverlay() {
    TheFootprintOverlay.reset();
    return true;
}

// Follows the first pin mark, not the mere existence of the overlay: one that was created and
// drawn but has no pin marked gives false.
bool IsFootprintOverlayShown() {
    return TheFootprintOverlay && TheFootprintOverlay->firstPinSet;
}

void FootprintOverlay::Init() {
    placed = 1;
    sizeX = 0.2;
    sizeY = 0.1;
    angle = 0;
    sinAngle = 0;
    cosAngle = 1;
    for (int v = 0; v < 2; ++v) {
        for (int k = 0; k < 4; ++k)
            cornerX[v][k] = cornerY[v][k] = 0;
        centreX[v] = centreY[v] = 0;
        viewAngle[v] = 0;
    }
    scaleX = scaleY = 1.0;
    firstPinSet = 0;
    firstPinRadius = firstPinAngle = 0;
}

// The stored corners and centre stay as last drawn, so they match the new size and angle only
// after the next Draw of that view.
void FootprintOverlay::SetPlacement(uint8_t view, double sizeXInch, double sizeYInch, double angleDeg) {
    sizeX = sizeXInch;
    sizeY = sizeYInch;
    angle = angleDeg;
    placed = 1;
    viewAngle[view & 1] = angleDeg;
    sinAngle = std::sin(angleDeg * kDegToRad);
    cosAngle = std::cos(angleDeg * kDegToRad);
}

void FootprintOverlay::SetFirstPin(double radius, double angleDeg) {
    firstPinSet = 1;
    firstPinRadius = radius;
    firstPinAngle = angleDeg;
}

bool FootprintOverlay::ClearFirstPin() {
    const bool wasSet = firstPinSet != 0;
    firstPinSet = 0;
    firstPinRadius = 0;
    firstPinAngle = 0;
    return wasSet;
}

// Rotates the point about the component's centre, scales it to pixels and flips y, because screen
// y grows downwards. A positive angle turns clockwise on the screen: at 90 degrees the point (1,
// 0) lands at X = cx, Y = cy + sy, below the centre.
void FootprintOverlay::MapToScreen(double px, double py, double sx, double sy, double angleDeg, double cx,
                                   double cy, double* X, double* Y) {
    const double c = std::cos(angleDeg * kDegToRad), s = std::sin(angleDeg * kDegToRad);
    *X = cx + (px * c + py * s) * sx;
    *Y = cy - (py * c - px * s) * sy;
}

bool FootprintOverlay::HitCorner(int32_t x, int32_t y, uint8_t view, int32_t* corner) const {
    *corner = -1;
    const int v = view & 1;
    for (int k = 0; k < 4; ++k) {
        const float dx = static_cast<float>(cornerX[v][k] - x);
        const float dy = static_cast<float>(cornerY[v][k] - y);
        const double d2 = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
        // A hit lies less than 7 pixels away: 4 across and 5 down gives 41 and hits, 7 straight
        // across gives 49 and misses. Where corners crowd together, the lowest index wins.
        if (d2 < 49.0) {
            *corner = k;
            LogPrintf("ON CORNER %i d2=%f\r\n", k, d2);
            return true;
        }
    }
    return false;
}

// Only the size changes here. The stored corner moves at the next Draw, so a Draw must come
// between two drags, or the second one applies the first stretch again.
bool FootprintOverlay::DragCorner(int32_t x, int32_t y, uint8_t view, int32_t corner) {
    if (corner < 0 || corner > 3)
        return false;
    const int v = view & 1;
    const double cx = centreX[v], cy = centreY[v];
    const double theta = viewAngle[v] * kDegToRad;
    const double c = std::cos(theta), s = std::sin(theta);
    const double dx0 = cornerX[v][corner] - cx, dy0 = cy - cornerY[v][corner];
    const double dx1 = x - cx, dy1 = cy - y;
    // The inverse of the rotation in MapToScreen: a runs along the component's width and b along
    // its height, 0 for the corner as drawn and 1 for the pointer.
    const double a0 = dx0 * c - dy0 * s, b0 = dy0 * c + dx0 * s;
    const double a1 = dx1 * c - dy1 * s, b1 = dy1 * c + dx1 * s;
    // Close to a centre line the ratios below would explode or shrink the size to nothing.
    if (std::fabs(b0) < 8.0 || std::fabs(a0) < 8.0 || std::fabs(a1) < 8.0 || std::fabs(b1) < 8.0)
        return false;
    // A corner drawn 50 pixels out along the width and pulled to 75 turns 0.2 inch into 0.3. The
    // absolute value keeps the size positive when the pointer crosses the centre.
    sizeX = std::fabs(a1 / a0) * sizeX;
    sizeY = std::fabs(b1 / b0) * sizeY;
    return true;
}

void FootprintOverlay::Draw(Canvas* canvas, double sx, double sy, double angleDeg, double cx, double cy,
                            uint8_t view) {
    const int v = view & 1;
    scaleX = sx;
    scaleY = sy;
    const double w = 0.5 * sizeX, h = 0.5 * sizeY;
    angle = angleDeg;
    viewAngle[v] = angleDeg;
    placed = 1;
    sinAngle = std::sin(angleDeg * kDegToRad);
    cosAngle = std::cos(angleDeg * kDegToRad);

    // The corners run around the rectangle, so joining neighbours gives the outline; their order
    // is also the index HitCorner reports.
    const double local[4][2] = {{-w, +h}, {+w, +h}, {+w, -h}, {-w, -h}};
    for (int k = 0; k < 4; ++k)
        MapToScreen(local[k][0], local[k][1], sx, sy, angleDeg, cx, cy, &cornerX[v][k], &cornerY[v][k]);
    centreX[v] = cx;
    centreY[v] = cy;
    if (canvas == nullptr)
        return;
    // Straight onto the canvas: nothing of the desk's drawing state (its screen rotation, its
    // canvas, the shared polyline buffer) is used or changed.
    const uint32_t savedColour = canvas->PenColor();
    const int32_t savedWidth = canvas->PenWidth();
    const auto at = [](double x, double y) { return ScreenPoint{RoundPixel(x), RoundPixel(y)}; };
    canvas->SetPenColor(0xFF0000);
    canvas->SetPenWidth(0);
    const ScreenPoint outline[5] = {at(cornerX[v][0], cornerY[v][0]), at(cornerX[v][1], cornerY[v][1]),
                                    at(cornerX[v][2], cornerY[v][2]), at(cornerX[v][3], cornerY[v][3]),
                                    at(cornerX[v][0], cornerY[v][0])};
    canvas->Polyline(outline);
    if (firstPinSet) {
        // The pin's angle belongs to the component's frame and MapToScreen adds the view's turn,
        // so the mark rotates with the outline.
        const double phi = firstPinAngle * kDegToRad;
        double px = 0, py = 0;
        MapToScreen(firstPinRadius * std::cos(phi), firstPinRadius * std::sin(phi), sx, sy, angleDeg, cx, cy,
                    &px, &py);
        const ScreenPoint pin = at(px, py);
        const ScreenPoint line[2] = {at(cx, cy), pin};
        canvas->SetPenColor(0x6086FF);
        canvas->Polyline(line);
        // A round dot at the pin, unless the desk view draws thin lines.
        if ((LiveViewState.ViewMode & kViewThinLines) == 0) {
            const ScreenPoint dot[2] = {pin, pin};
            canvas->SetPenWidth(13);
            canvas->Polyline(dot);
        }
    }
    canvas->SetPenColor(savedColour);
    canvas->SetPenWidth(savedWidth);
}
