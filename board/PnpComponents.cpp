// Components of a component-list layer: one component handed to the placement jobs in machine-desk
// inch with its machine angle, the screen rectangle of the selected components, and the drawing of
// the components of the shown side (positions, dots, designators, comments and bodies).
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

uint64_t SelectionKey(int32_t listKey, int32_t index) {
    // The list key sits above the low 24 bits: list 2, index 5 gives 33554437. An index must stay
    // below 16777216 or it runs into the next list's keys.
    return (static_cast<uint64_t>(static_cast<uint32_t>(listKey)) << 24) + static_cast<uint64_t>(index);
}

// Restores the plot's mirror flag when the call ends.
class MirrorScope {
public:
    // The old value is saved before the body overwrites it. The flag is held by reference and must
    // outlive the scope.
    MirrorScope(uint8_t& flag, uint8_t value) : flag_(flag), saved_(flag) { flag = value; }
    ~MirrorScope() { flag_ = saved_; }
    // A copy would restore the flag a second time, so copying is barred.
    MirrorScope(const MirrorScope&) = delete;
    MirrorScope& operator=(const MirrorScope&) = delete;

private:
    uint8_t& flag_;
    uint8_t saved_;
};

} // namespace

// Index and designator must both match a component on the shown side, so a stale index is refused.
// The out record is written only on success.
bool PlotContext::GetPnpComponent(const char* designator, int32_t index, ComponentPlacement* out, bool bottom,
                                  int32_t* columnFlags, ComponentPlacement* raw) {
    if (pnpList == nullptr)
        return false;
    // Filled before the index is checked, so the caller learns the columns even when the call then
    // returns false.
    if (columnFlags != nullptr)
        *columnFlags = pnpList->ColumnFlags();
    const int32_t count = pnpList->ComponentCount();
    if (count <= 0 || index < 0 || index >= count)
        return false;
    ComponentPlacement c;
    if (!pnpList->ComponentAt(index, c))
        return false;
    if (c.layer != ViewSide || designator == nullptr || c.designator != std::string_view(designator))
        return false;
    // This copy keeps the values as listed, before the rotation, shifts and angle conversion
    // below.
    if (raw != nullptr)
        *raw = c;
    const double d = view.RasterDpi;
    const std::pair<double*, double*> positions[3] = {
        {&c.midX, &c.midY}, {&c.refX, &c.refY}, {&c.padX, &c.padY}};
    if (rotated) {
        for (const auto& [px, py] : positions) {
            // Positions are in inches while Rotate and the shifts work in dots, so each value is
            // scaled by the resolution and back.
            double x = *px * d, y = *py * d;
            Rotate(x, y);
            *px = x / d;
            *py = y / d;
        }
        c.angle += rotAngle * 180.0 / layer::kPi;
    }
    // The bottom request counts only in machine mode; elsewhere the component is placed as on the
    // top.
    const bool b = MachineModeActive != 0 && bottom;
    // At 1000 dots per inch, x = 2 with a shift of 500 and no world offset gives 2.5. Unless b is
    // set, y is also flipped against the desk height: y = 1 on a desk of 10000 dots gives 9.
    for (const auto& [px, py] : positions) {
        *px = (*px * d + shiftX + view.WorldOffsetX) / d;
        if (b)
            *py = (*py * d + shiftY + view.WorldOffsetY) / d + deskYBase;
        else
            *py = -(*py * d + shiftY - view.DeskHeightDots + view.WorldOffsetY) / d;
    }
    // Adding 100 full turns keeps fmod's result from going negative for angles down to -36000. A
    // listed 90 becomes 270, and for the bottom 180 - 270 = -90, which the last step brings back
    // to 270. That step also turns 360 into 0.
    const double a1 = 360.0 - std::fmod(c.angle + 36000.0, 360.0);
    const double a2 = b ? 180.0 - a1 : a1;
    c.angle = std::fmod(a2 + 36000.0, 360.0);
    if (out != nullptr)
        *out = c;
    return true;
}

// The rectangle and count accumulate over calls, so several lists can share one rectangle; the
// caller must zero count before the first.
bool PlotContext::GetPnpScreenRect(int32_t* rect, int32_t* count, int32_t listKey) {
    if (pnpList == nullptr || rect == nullptr || count == nullptr || pnpList->ComponentCount() <= 0)
        return false;
    // The mirror is forced on for the bottom side in machine mode and off otherwise, whatever the
    // plot's own flag, and is restored on every return.
    MirrorScope mirror(mirrorY, MachineModeActive && ViewSide == 'B' ? 1 : 0);
    const int32_t flags = pnpList->ColumnFlags();
    if (!(flags & (kColumnMidX | kColumnRefX | kColumnPadX)))
        return *count > 0;
    ComponentPlacement c;
    for (int32_t i = 0; i < pnpList->ComponentCount(); ++i) {
        if (!pnpList->ComponentAt(i, c) || c.layer != ViewSide ||
            !pnpList->IsSelected(SelectionKey(listKey, i)))
            continue;
        ScreenPoint s;
        // One point stands for the component: mid if listed, else pad, else reference.
        if (flags & kColumnMidX)
            s = World(c.midX, c.midY);
        else if (flags & kColumnPadX)
            s = World(c.padX, c.padY);
        else
            s = World(c.refX, c.refY);
        // The first component sets all four sides; growing from a zeroed rectangle would wrongly
        // take in the origin.
        if (*count == 0) {
            rect[0] = rect[2] = s.x;
            rect[1] = rect[3] = s.y;
        } else {
            rect[0] = std::min(rect[0], s.x);
            rect[2] = std::max(rect[2], s.x);
            rect[1] = std::min(rect[1], s.y);
            rect[3] = std::max(rect[3], s.y);
        }
        ++*count;
    }
    return *count > 0;
}

void PlotContext::DrawPnpComponents(int32_t listKey) {
    if (pnpList == nullptr || pnpList->ComponentCount() <= 0)
        return;
    const ScreenRect& client = BoardViewClientRect;
    // The client rectangle may have its sides swapped, so they are ordered before the visibility
    // test.
    const int32_t rcLeft = std::min(client.left, client.right), rcRight = std::max(client.left, client.right);
    const int32_t rcTop = std::min(client.top, client.bottom), rcBottom = std::max(client.top, client.bottom);

    const double d = view.RasterDpi;
    const auto p = static_cast<float>(view.PixelsPerDot * d / 1000.0); // pixels per mil
    const auto t = static_cast<int32_t>(std::floor(40.0 * p + 0.5));   // text height
    // The added 1 keeps the dots at least a pixel wide when zoomed far out.
    const auto dMid = static_cast<int32_t>(8.0 * p + 1.0);
    const auto dRef = static_cast<int32_t>(12.0 * p + 1.0);
    const auto dPad = static_cast<int32_t>(10.0 * p + 1.0);
    // Allowance in pixels around the anchor for texts and dots: a text height of 4 gives 140. It
    // is 64-bit so that a huge zoom cannot overflow the tests below.
    const int64_t h = 10 * static_cast<int64_t>(t) + 100;
    const bool thin = (LiveViewState.ViewMode & kViewThinLines) != 0;

    const uint32_t textColour = PnpBlinkPhase ? 0x0000D7FF : 0x00808080;
    MirrorScope mirror(mirrorY, MachineModeActive && ViewSide == 'B' ? 1 : 0);
    // Unselected components are hidden only when all three settings are on.
    const bool filterOff = !(PnpSelectionActive && MachineModeActive && PnpShowOnlySelected);
    const int32_t flags = pnpList->ColumnFlags();
    const bool hasMid = (flags & kColumnMidX) && (flags & kColumnMidY);
    const bool hasRef = (flags & kColumnRefX) && (flags & kColumnRefY);
    const bool hasPad = (flags & kColumnPadX) && (flags & kColumnPadY);

    ComponentPlacement c;
    for (int32_t i = 0; i < pnpList->ComponentCount(); ++i) {
        if (!pnpList->ComponentAt(i, c) || c.layer != ViewSide)
            continue;
        const bool inSet = pnpList->IsSelected(SelectionKey(listKey, i));
        if (!inSet && !filterOff)
            continue;
        const ScreenPoint M = World(c.midX, c.midY);
        const ScreenPoint R = World(c.refX, c.refY);
        const ScreenPoint P = World(c.padX, c.padY);
        const ScreenPoint A = hasRef ? R : M;
        // The visibility test and the texts use this turned anchor, while the lines and dots are
        // given the unturned points.
        const ScreenPoint At = RotateScreenPoint(A);
        if (At.x + h < rcLeft || At.x - h > rcRight || At.y + h < rcTop || At.y - h > rcBottom)
            continue;

        SetPenColor(0x0020E6E6);
        SetPenWidth(0);
        bool started = false;
        // Joins the listed points in the order mid, reference, pad. With a single one present
        // there is a move but no line.
        for (const auto& [present, pt] : {std::pair{hasMid, M}, std::pair{hasRef, R}, std::pair{hasPad, P}}) {
            if (!present)
                continue;
            if (!started)
                PolylineBuffer::MoveTo(pt.x, pt.y);
            else
                PolylineBuffer::LineTo(pt.x, pt.y);
            started = true;
        }
        auto dot = [&](bool present, const ScreenPoint& pt, uint32_t colour, int32_t width) {
            if (!present)
                return;
            SetPenColor(colour);
            SetPenWidth(thin ? 0 : width);
            // A line of zero length marks the point at the width of the pen.
            PolylineBuffer::MoveTo(pt.x, pt.y);
            PolylineBuffer::LineTo(pt.x, pt.y);
        };
        dot(hasMid, M, 0x0020C6C6, dMid);
        dot(hasRef, R, 0x0040A6A6, dRef);
        dot(hasPad, P, 0x006086FF, dPad);

        // The unsigned wrap tests both ends at once: only heights 2 to 1023 go on, since 1 wraps
        // to a huge value. Skipping here also leaves out the body outline below.
        if (static_cast<uint32_t>(t - 2) >= 1022u || DrawCanvas == nullptr)
            continue;
        float a = static_cast<float>(c.angle + rotAngle * 180.0 / layer::kPi);
        // Mirroring reverses the sense of rotation, so this must come before the quarter turns of
        // the screen are added.
        if (mirrorY)
            a = 360.0f - a;
        a = static_cast<float>(a + ScreenRotationMode * 90);
        PolylineBuffer::FlushContinue(); // texts go to the canvas after the lines drawn so far
        CanvasFont font;
        font.face = DeskFontFace;
        font.height = t;
        // Rounded to tenths of a degree: 33.333 becomes 33.3.
        font.angle = std::floor(a * 10.0 + 0.5) / 10.0;
        DrawCanvas->SetFont(font);
        const uint32_t fontColour = inSet ? textColour : 0x00FFFFFF;
        const auto r = static_cast<float>(a * layer::kPi / 180.0);
        const float cs = std::cos(r);
        const float sn = std::sin(r);
        const ScreenPoint wd = DrawCanvas->TextExtent(c.designator);
        // Steps back half the text width along the baseline to centre it. Screen y grows
        // downwards, so a 60 pixel text starts 30 left of the anchor at 0 degrees and 30 below it
        // at 90.
        DrawCanvas->TextOut(At.x - static_cast<int32_t>(cs * wd.x * 0.5),
                            At.y + static_cast<int32_t>(sn * wd.x * 0.5), c.designator, fontColour);
        auto lineAbove = [&](std::string_view text, int lines) {
            const ScreenPoint e = DrawCanvas->TextExtent(text);
            const double ch = static_cast<double>(lines) * e.y;
            // Moves whole line heights at right angles to the baseline, then centres: straight up
            // at 0 degrees, to the left at 90.
            DrawCanvas->TextOut(At.x - static_cast<int32_t>(sn * ch + cs * e.x * 0.5),
                                At.y - static_cast<int32_t>(cs * ch - sn * e.x * 0.5), text, fontColour);
        };
        if ((flags & kColumnComment) && PnpShowComment)
            lineAbove(c.comment, 1);
        // The footprint keeps the second line even when the comment is hidden, so it does not jump
        // when that is switched.
        if ((flags & kColumnFootprint) && PnpShowFootprint)
            lineAbove(c.footprint, 2);
        if ((flags & kColumnSizeX) && (flags & kColumnSizeY)) {
            const double x1 = c.midX - c.sizeX * 0.5, x2 = c.midX + c.sizeX * 0.5;
            const double y1 = c.midY - c.sizeY * 0.5, y2 = c.midY + c.sizeY * 0.5;
            SetPenColor(fontColour);
            SetPenWidth(thin ? 0 : 2);
            // The first corner is repeated to close the outline.
            const ScreenPoint corners[5] = {World(x1, y1), World(x2, y1), World(x2, y2), World(x1, y2),
                                            World(x1, y1)};
            PolylineBuffer::MoveTo(corners[0].x, corners[0].y);
            for (int k = 1; k < 5; ++k)
                PolylineBuffer::LineTo(corners[k].x, corners[k].y);
        }
    }
}
