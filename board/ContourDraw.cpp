// The vector contours of a plot: their drawing by plot mode, view flags, side and contour state,
// and the length of their element streams.
#include "base/ColorMap.h"
#include "base/Memory.h"
#include "board/DrawLayer.h"
#include "board/LayerMapping.h"
#include "board/PlotContext.h"

#include <algorithm>
#include <cmath>

using layer::kArcBytes;
using layer::kArcTag;
using layer::kRunBytes;
using layer::kRunTag;
using layer::ReadDouble;
using layer::ReadTag;

// Adds up the straight runs and, for a closed stream of two or more elements, the way back from
// the last end to the first start: three sides of a square of 10 give 30 + 10 = 40. Arcs move the
// end point on but add no length. An unknown tag ends the walk, because the size of such an
// element is not known.
double GetElementStreamLength(const uint8_t* elements, int32_t elementCount, bool closed) {
    if (elements == nullptr || elementCount <= 0)
        return 0.0;
    double length = 0;
    double startX = 0, startY = 0, endX = 0, endY = 0;
    const uint8_t* p = elements;
    for (int32_t i = 0; i < elementCount; ++i) {
        const uint16_t tag = ReadTag(p);
        if (tag != kRunTag && tag != kArcTag)
            break;
        const double x1 = ReadDouble(p, 0), y1 = ReadDouble(p, 1);
        endX = ReadDouble(p, 2);
        endY = ReadDouble(p, 3);
        if (i == 0) {
            startX = x1;
            startY = y1;
        }
        if (tag == kRunTag)
            length += std::hypot(endX - x1, endY - y1);
        p += tag == kRunTag ? kRunBytes : kArcBytes;
    }
    if (elementCount >= 2 && closed)
        length += std::hypot(startX - endX, startY - endY);
    return length;
}

double PlotContext::GetContoursLength() {
    if (!layer::Holds<PlotContour>(contours.get()))
        return 0.0;
    double sum = 0;
    contours->Lock();
    PlotContour c;
    for (int32_t i = 0; i < contours->Count(); ++i) {
        if (!contours->GetAt(i, &c))
            continue;
        // visible counts only in plain mode; in other modes hidden contours are measured too.
        if (mode == kPlotPlain && !c.visible)
            continue;
        sum += GetElementStreamLength(c.elements, c.elementCount, c.closed != 0);
    }
    contours->Unlock();
    return sum;
}

// Each record holds a raw pointer to its element stream, so the streams are freed before Clear
// drops the records. The array object itself stays in place.
void PlotContext::ClearContours() {
    if (!contours)
        return;
    // Records of another kind have no element stream to free.
    if (!layer::Holds<PlotContour>(contours.get())) {
        contours->Clear();
        return;
    }
    contours->Lock();
    PlotContour c;
    for (int32_t i = 0; i < contours->Count(); ++i)
        if (contours->GetAt(i, &c))
            MemFreeAndNull(reinterpret_cast<void**>(&c.elements));
    contours->Clear();
    contours->Unlock();
}

// Puts the corners in order or, on a rotated plot, replaces rect by the upright box around its
// four turned corners. With rotSin = 1, rotCos = 0 and the centre at (0,0), the rect 0, 0, 4, 2
// becomes 0, -4, 2, 0.
void PlotContext::RotateRect(int32_t* rect) const {
    if (!rotated) {
        if (rect[0] > rect[2])
            std::swap(rect[0], rect[2]);
        if (rect[1] > rect[3])
            std::swap(rect[1], rect[3]);
        return;
    }
    const double cx = rotCentreIntX, cy = rotCentreIntY;
    const double xs[4] = {double(rect[0]), double(rect[2]), double(rect[2]), double(rect[0])};
    const double ys[4] = {double(rect[1]), double(rect[1]), double(rect[3]), double(rect[3])};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = (ys[i] - cy) * rotSin + (xs[i] - cx) * rotCos + cx;
        const double y = rotCos * (ys[i] - cy) - (xs[i] - cx) * rotSin + cy;
        const int32_t ix = layer::RoundPixel(x), iy = layer::RoundPixel(y);
        minX = i == 0 ? ix : std::min(minX, ix);
        maxX = i == 0 ? ix : std::max(maxX, ix);
        minY = i == 0 ? iy : std::min(minY, iy);
        maxY = i == 0 ? iy : std::max(maxY, iy);
    }
    rect[0] = minX;
    rect[1] = minY;
    rect[2] = maxX;
    rect[3] = maxY;
}

// Sends the stream to PolylineBuffer in whatever pen is in force. A run is drawn from where the
// buffer stands to the run's end, so the elements have to follow on from each other; an arc only
// moves the position and leaves a gap in the line.
void PlotContext::DrawElementStream(const uint8_t* elements, int32_t count, bool closed) {
    if (elements == nullptr || count <= 0)
        return;
    const double cx = rotCentreIntX, cy = rotCentreIntY;
    auto turn = [&](double& x, double& y) {
        if (!rotated)
            return;
        // nx is kept apart because the formula for y still needs the old x.
        const double nx = (y - cy) * rotSin + (x - cx) * rotCos + cx;
        y = rotCos * (y - cy) - (x - cx) * rotSin + cy;
        x = nx;
    };
    ScreenPoint first{0, 0};
    const uint8_t* p = elements;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t tag = ReadTag(p);
        if (tag != kRunTag && tag != kArcTag)
            break; // an unknown element does not advance: nothing more is drawn
        double x1 = ReadDouble(p, 0), y1 = ReadDouble(p, 1);
        double x2 = ReadDouble(p, 2), y2 = ReadDouble(p, 3);
        turn(x1, y1);
        turn(x2, y2);
        if (i == 0) {
            first = Place(x1, y1);
            PolylineBuffer::MoveTo(first.x, first.y);
        }
        const ScreenPoint end = Place(x2, y2);
        if (tag == kRunTag)
            PolylineBuffer::LineTo(end.x, end.y);
        else
            PolylineBuffer::MoveTo(end.x, end.y);
        p += tag == kRunTag ? kRunBytes : kArcBytes;
    }
    if (closed && count >= 2)
        PolylineBuffer::LineTo(first.x, first.y);
    PolylineBuffer::FlushContinue();
}

// Draws the contours in tool width or, with withWidth off, as zero-width lines. Pen colour and
// width are set anew for each contour, since they can depend on its tool and on whether it is
// closed.
void PlotContext::DrawContours(bool withWidth) {
    if (!layer::Holds<PlotContour>(contours.get()))
        return;
    const layer::ToolPathColours colours = layer::GetToolPathColours(altColours != 0);
    const uint32_t f = view.ViewMode;
    contours->Lock();
    PlotContour c;
    for (int32_t i = 0; i < contours->Count(); ++i) {
        if (!contours->GetAt(i, &c))
            continue;
        // The stored bounds are those of the traced outline, so they are turned and, in image
        // scale mode 1, scaled before they are compared with clipRect. Contours outside it are
        // skipped before any pen is set.
        if (clipEnabled) {
            int32_t box[4] = {c.boundsLeft, c.boundsTop, c.boundsRight, c.boundsBottom};
            if (rotated)
                RotateRect(box);
            if (imageScaleMode == 1) {
                box[0] = layer::RoundPixel(box[0] * imageScaleX);
                box[2] = layer::RoundPixel(box[2] * imageScaleX);
                box[1] = layer::RoundPixel(box[1] * imageScaleY);
                box[3] = layer::RoundPixel(box[3] * imageScaleY);
            }
            if (!layer::BoxesOverlap(box[0], box[1], box[2], box[3], clipRect[0], clipRect[1], clipRect[2],
                                     clipRect[3]))
                continue;
        }
        if (mode == kPlotPlain && !c.visible)
            continue;
        if (withWidth) {
            if (mode == kPlotPlain) {
                // Without this flag plain mode leaves the pen colour as the caller set it.
                if (f & kViewPlainColours)
                    SetPenColor(imageScaleMode == 1 && c.tool != 9 ? layer::kOlive
                                                                   : ColorMapColour("Desktop"));
                SetPenWidth(layer::ContourPenWidth(view, c.tool));
            } else {
                // The plain colours win over the desk colour, and both win over the colour of the
                // side shown.
                if (f & kViewPlainColours)
                    SetPenColor(dispenseLayer ? ColorMapColour("Desktop") : layer::kOlive);
                else if (f & kViewToolPathsDeskColour)
                    SetPenColor(ColorMapColour("Desktop"));
                else if (!c.closed) // a closed contour keeps the pen colour in force
                    SetPenColor(view.SideShown == 0 ? colours.top : colours.bottom);
                SetPenWidth(PenFor(toolDiameter));
            }
        } else {
            // In plain mode the thin pass also keeps the caller's colour.
            if (mode != kPlotPlain)
                SetPenColor(layer::ThinPassColour(colours, f, c.closed != 0));
            SetPenWidth(0);
        }
        DrawElementStream(c.elements, c.elementCount, c.closed != 0);
    }
    contours->Unlock();
}
