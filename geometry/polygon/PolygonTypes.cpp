/*
 * Geometry on integer paths: an exact 128-bit product, a signed area whose sign gives the
 * orientation, and point-in-polygon tests by crossing parity. PointInIntPath walks the whole ring,
 * while IntPathLocator sorts the edges once into rows of Y and then tests just those in the
 * point's row. Both pass their edges to EdgeStep, which flips a running 0/1 result and ends the
 * walk with -1 on a boundary hit.
 */
#include "geometry/polygon/PolygonTypes.h"

#include <algorithm>
#include <utility>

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

    // Three values below 2^32 add up to less than 2^34, so mid cannot overflow; its bits from 32
    // up are the carry into High.
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    Int128Words r;
    r.Low = (ll & 0xFFFFFFFFu) | (mid << 32);
    r.High = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    if (negate) {
        // Two's complement over both words: the + 1 carries into High only when Low wraps to 0.
        // For -1 x 1 both words end as all ones, and a zero product stays zero.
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
        // Converting before adding keeps large coordinates from overflowing int64_t, at the cost
        // of rounding beyond 2^53.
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
        if (EdgeStep(pt, prev, next, result) < 0)
            return -1;
        prev = next;
    }
    return result;
}

IntPathLocator::IntPathLocator(const IntPath& path) : path_(path) {
    const size_t n = path.size();
    if (n < 3)
        return;
    int64_t bottom = path[0].Y;
    top_ = path[0].Y;
    for (const IntPoint& p : path) {
        top_ = std::min(top_, p.Y);
        bottom = std::max(bottom, p.Y);
    }
    const size_t rows = std::max<size_t>(1, n / 4);
    // The + 1 keeps the last row within the planned number: 40 points over a Y span of 100 give 10
    // rows of height 11, and 100 / 11 is row 9.
    rowHeight_ = std::max<int64_t>(1, (bottom - top_) / static_cast<int64_t>(rows) + 1);
    // Only an edge whose Y span holds the point's Y takes part in the test. The rows' edge lists
    // lie end to end (counted first), not in a vector each: a pour's outline has thousands of rows.
    const auto rowSpan = [&](size_t i) {
        const IntPoint& prev = path[i == 0 ? n - 1 : i - 1];
        const int64_t lo = std::min(prev.Y, path[i].Y), hi = std::max(prev.Y, path[i].Y);
        return std::pair<size_t, size_t>(static_cast<size_t>((lo - top_) / rowHeight_),
                                         static_cast<size_t>((hi - top_) / rowHeight_));
    };
    // One entry more than there are rows, so the last row also finds its end at r + 1.
    rowStart_.assign(static_cast<size_t>((bottom - top_) / rowHeight_) + 2, 0);
    for (size_t i = 0; i < n; ++i) {
        const auto [first, last] = rowSpan(i);
        for (size_t r = first; r <= last; ++r)
            ++rowStart_[r + 1];
    }
    for (size_t r = 1; r < rowStart_.size(); ++r)
        rowStart_[r] += rowStart_[r - 1];
    rowEdges_.resize(rowStart_.back());
    // Next free slot of each row, kept in a copy because Locate needs the row starts unchanged.
    std::vector<size_t> filled(rowStart_.begin(), rowStart_.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const auto [first, last] = rowSpan(i);
        for (size_t r = first; r <= last; ++r)
            rowEdges_[filled[r]++] = static_cast<uint32_t>(i);
    }
}

int IntPathLocator::Locate(const IntPoint& pt) const {
    // An empty rowStart_ means a path of fewer than three points.
    if (rowStart_.empty() || pt.Y < top_)
        return 0;
    const size_t row = static_cast<size_t>((pt.Y - top_) / rowHeight_);
    if (row + 1 >= rowStart_.size())
        return 0;
    // The crossings' parity and an on-edge hit do not depend on the order of the edges.
    int result = 0;
    const size_t n = path_.size();
    for (size_t k = rowStart_[row]; k < rowStart_[row + 1]; ++k) {
        const uint32_t i = rowEdges_[k];
        if (EdgeStep(pt, path_[i == 0 ? n - 1 : i - 1], path_[i], result) < 0)
            return -1;
    }
    return result;
}

} // namespace VkVCalcBIB
