#pragma once
// What the registration draws over the desk view, XORed so that drawing twice restores the
// picture: the thumbtacks and registration pins, the guide circle of the second fiducial (centred
// at the first, through the candidate point) and the red crosses of the holes the registration has
// seen often enough. Positions come in machine inch; `toView` maps them to view pixels.
#include "board/Canvas.h"
#include "project/Markers.h"
#include "vision/HoleDetector.h"

#include <functional>
#include <span>

using DeskToViewMap = std::function<ScreenPoint(double xInch, double yInch)>;

// Every visible marker: a pin is a dashed circle of its size and a cross of a fifth of it, a
// thumbtack a cross of its size; a cross longer than 63 pixels is dashed. True when one was drawn.
bool XorThumbtacks(Canvas& canvas, std::span<const MarkerRecord> markers, const DeskToViewMap& toView);
// The silver dashed circle about (cx, cy) through (px, py).
void XorFiducialGuideLine(Canvas& canvas, double cx, double cy, double px, double py,
                          const DeskToViewMap& toView);
// Red crosses, arms as long as the radius, on the holes seen more than five times.
int DrawAfrHoleMarks(Canvas& canvas, std::span<const DetectedHole> holes, const DeskToViewMap& toView);
