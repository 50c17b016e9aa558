#pragma once
// Doubles into int32 for pixel and dot values that may come from files: out-of-range values stop
// at the int32 limits and NaN becomes 0, instead of an undefined conversion.
#include <cmath>
#include <cstdint>

inline int32_t ClampToInt32(double v) {
    if (!(v == v))
        return 0;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}
