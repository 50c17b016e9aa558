// Drawing of layer documents and project objects into the board view. Kept apart from the rest
// of the model: it is the one place that calls the layer draw dispatcher.
#include "board/BoardGlobals.h"
#include "board/IntRange.h"
#include "board/LayerDocument.h"
#include "board/ProjectObject.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t Trunc(double v) {
    return ClampToInt32(std::trunc(v));
}

} // namespace

// The repaint rectangle (screen pixels) as a layer rectangle in dots relative to the plot
// position, grown by the tool and the plot shift so that nothing at its edge is cut off.
static void ClipToLayerRect(const LayerDocument& doc, const ScreenRect& clip, int32_t out[4]) {
    const ViewState& v = doc.view;
    const double px = std::floor(doc.originX + doc.PlotShiftX() + 0.5);
    const double py = std::floor(doc.originY + doc.PlotShiftY() + 0.5);
    const double dx = std::floor(std::fabs(px - doc.originX) * v.ScaleX + 0.5);
    const double dy = std::floor(std::fabs(py - doc.originY) * v.ScaleY + 0.5);
    const double tool = doc.kind == kLayerMechanical ? v.CutToolDots : v.RouteToolDots;
    const double gx = std::trunc(v.ScaleX * tool + 2.0) + dx;
    const double gy = std::trunc(v.ScaleY * tool + 2.0) + dy;
    const double k = v.DotsPerPixel;
    const double bx = std::trunc(v.ScrollX + v.OriginX);
    out[0] = Trunc((clip.left - bx - gx) * k - px + 0.5);
    out[2] = Trunc((clip.right - bx + gx) * k - px + 0.5);
    if (!doc.bottomMirror) {
        const double by = std::trunc(v.OriginY + v.ScrollY);
        out[1] = Trunc((clip.top - by - gy) * k - py + 0.5);
        out[3] = Trunc((clip.bottom - by + gy) * k - py + 0.5);
    } else {
        const double h = v.ExtDeskHeightDots;
        const double c = v.ScrollY + 0.5 - v.OriginY;
        out[3] = Trunc(h - py - (clip.top - gy - c) * k);
        out[1] = Trunc(h - py - (clip.bottom + gy - c) * k);
    }
}

bool LayerDocument::Draw(const ScreenRect* clip, int32_t pnpOptions) {
    UpdateView();
    int32_t rect[4] = {0, 0, 0, 0};
    const int32_t* layerRect = nullptr;
    if (clip != nullptr) {
        ClipToLayerRect(*this, *clip, rect);
        layerRect = rect;
    }
    const int32_t flags = static_cast<int32_t>(view.ViewMode | 0x10000000u);
    const bool highlight = kind == kLayerGerber && side == ViewLayerIndex;
    if (primaryPlot)
        primaryPlot->Draw(flags, layerRect, highlight, pnpOptions);
    if (secondaryPlot)
        secondaryPlot->Draw(flags, layerRect, false, pnpOptions);
    return true;
}

bool ProjectObject::Draw(const ScreenRect* clip) {
    if (DrawingSuspended || !document)
        return false;
    Refresh();
    return document->Draw(clip, pnpOptions);
}

void DrawProjectObjects(const ScreenRect* clip) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->visible)
            o->Draw(clip);
    }
}
