/*
 * Projects detected holes from desk inches into client pixels and draws a cross, with a label if
 * the rectangle is tall enough, for each hole of the span.
 */
#include "mainwindow/DetectedHoleMarkers.h"

#include "board/QImageCanvas.h"
#include "vision/CameraViewOverlays.h"

#include <cmath>

void DrawDetectedHoleMarker(QImage& image, QPoint origin, const ViewState& v, const RotationFrame& r,
                            double x, double y, double radius, const std::string& label) {
    const ViewPoint c = DeskToClient(v, r, x, y), e = DeskToClient(v, r, x + radius, y);
    // The radius is measured between two projected points, so it follows the view's zoom and
    // rotation.
    const double pixels = std::hypot(e.x - c.x, e.y - c.y);
    QImageCanvas canvas(image);
    canvas.SetBands(1); // two strokes: no worker threads for them
    DrawHoleMarker(image, canvas, c.x - origin.x(), c.y - origin.y(), pixels, label);
    canvas.Finish();
}

int DrawDetectedHoleMarkers(QImage& image, QPoint origin, const ViewState& v, const RotationFrame& r,
                            std::span<const DetectedHole> holes, int rectHeight, bool metric) {
    int drawn = 0;
    // The index is tested before it is decremented: three holes go 2, 1, 0, and an empty span
    // draws nothing.
    for (size_t i = holes.size(); i-- > 0;) {
        const DetectedHole& h = holes[i];
        std::string label;
        if (rectHeight >= kHoleLabelMinHeight)
            label = FormatHoleLabel({h.x, h.machineY, h.radius, h.radiusPixels, h.roundness}, metric);
        DrawDetectedHoleMarker(image, origin, v, r, h.x, h.machineY, h.radius, label);
        ++drawn;
    }
    return drawn;
}
