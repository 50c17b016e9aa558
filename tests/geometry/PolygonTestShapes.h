#pragma once
// Small shapes and measures shared by the polygon engine tests.
#include "geometry/polygon/PolygonTypes.h"

#include <cstdint>

namespace VkVCalcBIB {

// The axis-parallel square of side s with its lower-left corner at (x, y), counter-clockwise.
inline IntPath Square(int64_t x, int64_t y, int64_t s) {
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
}

// The signed areas of all paths added up (holes count negative).
inline double TotalArea(const IntPaths& paths) {
    double a = 0;
    for (const IntPath& p : paths)
        a += IntPathArea(p);
    return a;
}

} // namespace VkVCalcBIB
