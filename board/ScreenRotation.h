#pragma once
// The screen-rotation mapping of rectangles shared by objects, groups and layer documents.
#include "board/Canvas.h"

// Maps both corners by ScreenRotationMode (1: (x, y) -> (y, H - x); 2: (W - x, H - y);
// 3: (W - y, x)) and orders them again so that left <= right and top <= bottom.
void MapRectThroughScreenRotation(ScreenRect& rect);

// An offset on the screen turned back into the unturned view's axes for `mode` quarter turns:
// 1: (dx, dy) -> (-dy, dx); 2: (-dx, -dy); 3: (dy, -dx); any other mode leaves it as it is.
inline void ScreenOffsetToView(int mode, double dx, double dy, double* x, double* y) {
    switch (mode) {
    case 1:
        *x = -dy, *y = dx;
        return;
    case 2:
        *x = -dx, *y = -dy;
        return;
    case 3:
        *x = dy, *y = -dx;
        return;
    default:
        *x = dx, *y = dy;
        return;
    }
}
