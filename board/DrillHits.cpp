// The hits of a drill layer: drawn as round holes and slots, converted into machine-desk inch for
// the hole collections, and its tools merged into a table keyed by diameter.
#include "base/ColorMap.h"
#include "base/NumericHelpers.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"

#include <cmath>

namespace {

// The board model's fields in the tool record (the parts of it the reader leaves to its users).
int32_t& ToolUseCount(DrillTool& t) {
    // Number of tool records merged under one diameter key: CollectDrillTools sets it to 1 for the
    // first record and adds 1 for each later one with the same key.
    return t.extraWord188;
}
double& ToolCountersinkDiameter(DrillTool& t) {
    return t.extraValues[0];
}
double& ToolCountersinkDepth(DrillTool& t) {
    return t.extraValues[1];
}
int32_t& ToolCountersinkCode(DrillTool& t) {
    return t.toolKind;
}
int32_t& ToolCountersinkFlag(DrillTool& t) {
    return t.extraWord448;
}

constexpr int32_t kCountersinkCode = 0x0008005A;

} // namespace

// Draws each hit as one pen stroke as wide as the hole: a round hit is a stroke of zero length, a
// slot runs from its start to its end.
void PlotContext::DrawDrillHits() {
    if (drill == nullptr || drill->hits() == nullptr || drill->hits()->Count() <= 0)
        return;
    const uint32_t flags = view.ViewMode;
    uint32_t colour = ColorMapColour(drill->countersink ? "Countersink" : "Drill");
    // Later assignments win: plain colours override the alternative grey, which overrides the
    // layer colour.
    if (altColours)
        colour = 0xE0E0E0;
    if (flags & kViewPlainColours)
        colour = ColorMapColour("Desktop");
    const bool thin = (LiveViewState.ViewMode & kViewThinLines) != 0;
    const double d = view.RasterDpi;
    const KeyedArray* hits = drill->hits();
    DrillHit hit;
    for (int32_t i = 0; i < hits->Count(); ++i) {
        if (!hits->GetAt(i, &hit))
            break;
        // Marked hits are left out of the picture only; CollectDrillHits does not look at the mark
        // and converts them too.
        if (hit.mark != 0)
            continue;
        const ScreenPoint s = World(hit.startX, hit.startY);
        const ScreenPoint e = hit.slot ? World(hit.endX, hit.endY) : s;
        // Inch to dots to screen pixels, rounded to the nearest: 0.04 inch at 1000 dots per inch
        // and 0.5 pixels per dot gives a pen of 20.
        const auto w = static_cast<int32_t>(std::floor(d * hit.diameter * view.PixelsPerDot + 0.5));
        if (!(flags & kViewDrillMarkersOnly)) {
            // Set again for every hit because the centre marks below change the pen; the cached
            // setters make the repeats cheap when nothing differs.
            SetPenColor(colour);
            SetPenWidth(thin ? 0 : w);
            PolylineBuffer::MoveTo(s.x, s.y);
            PolylineBuffer::LineTo(e.x, e.y);
        }
        if (flags & kViewDrillCentres) {
            // The arms reach just past the hole's edge: w = 20 gives 11 against a radius of 10,
            // and w = 0 still gives a visible cross of 1.
            const int32_t r = w / 2 + 1;
            // Without the holes the cross is the only sign of a hit, so it takes the hole colour
            // and a pen of 3; over a drawn hole it needs its own colour to stand out.
            if (flags & kViewDrillMarkersOnly) {
                SetPenColor(colour);
                SetPenWidth(thin ? 0 : 3);
            } else {
                SetPenColor(ColorMapColour("Drill point"));
                SetPenWidth(0);
            }
            auto cross = [&](const ScreenPoint& c) {
                PolylineBuffer::MoveTo(c.x - r, c.y);
                PolylineBuffer::LineTo(c.x + r, c.y);
                PolylineBuffer::MoveTo(c.x, c.y - r);
                PolylineBuffer::LineTo(c.x, c.y + r);
            };
            cross(s);
            // A slot also gets its centre line and a second cross at its far end.
            if (hit.slot) {
                PolylineBuffer::MoveTo(s.x, s.y);
                PolylineBuffer::LineTo(e.x, e.y);
                cross(e);
            }
        }
    }
}

// Appends a converted copy of each readable hit to out, keeping what is already there, and returns
// how many were added.
int32_t PlotContext::CollectDrillHits(bool bottom, KeyedArray* out) {
    // The list's records are copies of DrillHit: a larger payload would read past the hit.
    if (drill == nullptr || drill->hits() == nullptr || out == nullptr ||
        out->PayloadSize() > sizeof(DrillHit))
        return 0;
    // Stays set after the return, so the context keeps the side of the latest collection.
    machineBottom = bottom ? 1 : 0;
    const double d = view.RasterDpi;
    // Inch to dots and shift, then rotation, image scale and offsets, then back to inch. The order
    // matters: the rotation centre is applied to shifted but unscaled dots, so scaling first would
    // move the holes.
    auto convert = [&](double x, double y, double& outX, double& outY) {
        double X = x * d + shiftX;
        double Y = y * d + shiftY;
        if (rotated) { // about the integer centre, unrounded
            const double dx = X - rotCentreIntX;
            const double dy = Y - rotCentreIntY;
            // With rotCos = 0 and rotSin = 1, a point 10 dots right of the centre ends up at the
            // centre's X and 10 less than its Y.
            X = rotCentreIntX + rotCos * dx + rotSin * dy;
            Y = rotCentreIntY + rotCos * dy - rotSin * dx;
        }
        if (imageScaleMode == 1) {
            X *= imageScaleX;
            Y *= imageScaleY;
        }
        outX = (X + extentX + view.WorldOffsetX) / d;
        const double y0 = (Y + extentY + view.WorldOffsetY) / d;
        // The top side flips Y within the desk height: with a height of 12, y0 = 3 becomes 9. The
        // bottom side keeps the direction of Y and only adds the desk base.
        outY = bottom ? y0 + deskYBase : view.DeskHeight - y0;
    };
    const KeyedArray* hits = drill->hits();
    int32_t appended = 0;
    DrillHit hit;
    for (int32_t i = 0; i < hits->Count(); ++i) {
        if (!hits->GetAt(i, &hit))
            break;
        DrillHit converted = hit;
        convert(hit.startX, hit.startY, converted.startX, converted.startY);
        if (hit.slot)
            convert(hit.endX, hit.endY, converted.endX, converted.endY);
        else {
            // A round hit ends where it starts, so whatever end point the source record carried is
            // replaced.
            converted.endX = converted.startX;
            converted.endY = converted.startY;
        }
        // Only hits the list took are counted: a refused append is not a collected hole.
        if (out->Insert(static_cast<uint64_t>(out->Count()) + 1, &converted) != KeyedArray::kFailed)
            ++appended;
    }
    return appended;
}

// Returns the number of tools walked, not of distinct diameters: three tools sharing one key give
// 3.
int32_t PlotContext::CollectDrillTools(KeyedArray* out) {
    if (drill == nullptr || drill->hits() == nullptr || drill->tools() == nullptr || out == nullptr ||
        out->PayloadSize() > sizeof(DrillTool) || drill->tools()->Count() <= 0)
        return 0;
    const KeyedArray* tools = drill->tools();
    int32_t walked = 0;
    DrillTool tool;
    for (int32_t i = 0; i < tools->Count(); ++i) {
        if (!tools->GetAt(i, &tool))
            break;
        // The key is the diameter in ten-thousandths, so 0.0315 becomes 315 and diameters that
        // round to the same step share one entry.
        const double scaled = std::floor(tool.diameter * 10000.0 + 0.5);
        // The range is tested before the cast because converting a negative, NaN or too large
        // double to an unsigned integer is undefined; such diameters all fall under key 0.
        const uint64_t key = scaled > 0 && scaled < 1.8e19 ? static_cast<uint64_t>(scaled) : 0;
        ToolCountersinkFlag(tool) = drill->countersink;
        DrillTool stored;
        // The first record stored for a key wins, including its countersink values and flag; later
        // ones only raise its count. As out is not cleared, counts also add up over several calls
        // with the same table.
        if (out->Lookup(key, &stored)) {
            tool = stored;
            ToolUseCount(tool) += 1;
        } else {
            if (drill->countersink) {
                ToolCountersinkCode(tool) = kCountersinkCode;
                ToolCountersinkDepth(tool) = ConeDepthForWidth(tool.diameter, 90.0);
                ToolCountersinkDiameter(tool) = tool.diameter;
            }
            ToolUseCount(tool) = 1;
        }
        out->Insert(key, &tool);
        ++walked;
    }
    return walked;
}
