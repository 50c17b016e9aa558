#pragma once
// The round object nearest the frame centre, taken from the vision store's contour detection (not
// from the circle finder) and reported as a hole record in machine inch. Any thread; it holds the
// store's lock while it reads.
#include "vision/HoleDetector.h"

#include <cstdint>

// cameraX, cameraY: the camera's position in machine steps (machine position plus the camera
// offset); deskHeightInch for the record's desk-view Y. False when no object lies within 0.06 inch
// of the frame centre, when it is more than 1.5 mm off or when its sides differ by half or more.
bool FindCentredHole(int32_t cameraX, int32_t cameraY, double deskHeightInch, DetectedHole* out);
