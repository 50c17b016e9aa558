#pragma once
// The screen-rotation mapping of rectangles shared by objects, groups and layer documents.
#include "board/Canvas.h"

// Maps both corners by ScreenRotationMode (1: (x, y) -> (y, H - x); 2: (W - x, H - y);
// 3: (W - y, x)) and orders them again so that left <= right and top <= bottom.
void MapRectThroughScreenRotation(ScreenRect& rect);
