#pragma once
// The holes the hole detector found, marked inside the camera's rectangle of the desk view: a
// cross over each hole's diameter and, when the rectangle is tall enough, its diameter, position
// and quality beside it.
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "vision/HoleDetector.h"

#include <QImage>
#include <QPoint>
#include <span>
#include <string>

// Labels show only in a camera rectangle at least this many pixels high.
inline constexpr int kHoleLabelMinHeight = 80;

// The cross of a hole at desk (x, y) inch, reaching `radius` inch either side, inverted into
// `image`, whose top-left pixel is the client point `origin`; the label (none when empty) is ORed
// 4 pixels right of and below the centre.
void DrawDetectedHoleMarker(QImage& image, QPoint origin, const ViewState& v, const RotationFrame& r,
                            double x, double y, double radius, const std::string& label);

// Every hole from the last to the first; labels only when the rectangle is at least
// kHoleLabelMinHeight high. Returns the number drawn.
int DrawDetectedHoleMarkers(QImage& image, QPoint origin, const ViewState& v, const RotationFrame& r,
                            std::span<const DetectedHole> holes, int rectHeight, bool metric);
