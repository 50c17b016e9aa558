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

// The orientation origins (the width and height terms of the screen rotation) of a view of
// width x height pixels: mode 0 none, 1 the height, 2 both, 3 the width. False for a mode outside
// 0..3, which leaves both as they are.
inline bool OrientationOriginFor(int mode, int32_t width, int32_t height, int32_t* originX,
                                 int32_t* originY) {
    if (mode < 0 || mode > 3)
        return false;
    *originX = mode == 2 || mode == 3 ? width : 0;
    *originY = mode == 1 || mode == 2 ? height : 0;
    return true;
}
