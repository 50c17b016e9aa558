#include "geometry/polygon/PolygonTypes.h"

namespace VkVCalcBIB {

Int128Words Int128Product(int64_t a, int64_t b) {
    const bool negate = (a < 0) != (b < 0);
    // Magnitudes as unsigned so that INT64_MIN is handled without overflow.
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    const uint64_t aLo = ua & 0xFFFFFFFFu, aHi = ua >> 32;
    const uint64_t bLo = ub & 0xFFFFFFFFu, bHi = ub >> 32;

    const uint64_t ll = aLo * bLo;
    const uint64_t lh = aLo * bHi;
    const uint64_t hl = aHi * bLo;
    const uint64_t hh = aHi * bHi;

    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    Int128Words r;
    r.Low = (ll & 0xFFFFFFFFu) | (mid << 32);
    r.High = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    if (negate) {
        r.Low = ~r.Low + 1;
        r.High = ~r.High + (r.Low == 0 ? 1 : 0);
    }
    return r;
}

double IntPathArea(const IntPath& path) {
    const size_t n = path.size();
    if (n < 3)
        return 0.0;
    double a = 0.0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        a += (static_cast<double>(path[j].X) + static_cast<double>(path[i].X)) *
             (static_cast<double>(path[j].Y) - static_cast<double>(path[i].Y));
    }
    return -a * 0.5;
}

bool IntPathOrientation(const IntPath& path) {
    return IntPathArea(path) >= 0.0;
}

int PointInIntPath(const IntPoint& pt, const IntPath& path) {
    const size_t n = path.size();
    if (n < 3)
        return 0;
    int result = 0;
    IntPoint prev = path[0];
    for (size_t i = 1; i <= n; ++i) {
        const IntPoint& next = i == n ? path[0] : path[i];
        if (next.Y == pt.Y) {
            if (next.X == pt.X || (prev.Y == pt.Y && ((next.X > pt.X) == (prev.X < pt.X))))
                return -1;
        }
        if ((prev.Y < pt.Y) != (next.Y < pt.Y)) {
            const auto crossTest = [&]() -> int {
                const double d = static_cast<double>(prev.X - pt.X) * static_cast<double>(next.Y - pt.Y) -
                                 static_cast<double>(next.X - pt.X) * static_cast<double>(prev.Y - pt.Y);
                if (d == 0)
                    return -1;
                if ((d > 0) == (next.Y > prev.Y))
                    result = 1 - result;
                return 0;
            };
            if (prev.X >= pt.X) {
                if (next.X > pt.X)
                    result = 1 - result;
                else if (crossTest() < 0)
                    return -1;
            } else if (next.X > pt.X) {
                if (crossTest() < 0)
                    return -1;
            }
        }
        prev = next;
    }
    return result;
}

} // namespace VkVCalcBIB
