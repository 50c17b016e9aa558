#pragma once
// Value types, arithmetic rules and path predicates shared by the polygon engine and its callers.
// Coordinates are signed 64-bit integers; Y grows downwards, so the engine calls the greatest Y the
// "bottom". Z is a caller label word: low 32 bits a label, high 32 bits a marker.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace VkVCalcBIB {

struct IntPoint {
    int64_t X = 0;
    int64_t Y = 0;
    uint64_t Z = 0;

    IntPoint() = default;
    IntPoint(int64_t x, int64_t y, uint64_t z = 0) : X(x), Y(y), Z(z) {}

    // Z never takes part in a comparison.
    friend bool operator==(const IntPoint& a, const IntPoint& b) { return a.X == b.X && a.Y == b.Y; }
    friend bool operator!=(const IntPoint& a, const IntPoint& b) { return !(a == b); }
};

using IntPath = std::vector<IntPoint>;
using IntPaths = std::vector<IntPath>;

struct IntBounds {
    int64_t Left = 0;
    int64_t Top = 0;
    int64_t Right = 0;
    int64_t Bottom = 0;
};

enum ClipOperation : int32_t { Intersection = 0, Union = 1, Difference = 2, Xor = 3 };
enum FillRule : int32_t { EvenOdd = 0, NonZero = 1, Positive = 2, Negative = 3 };
enum PathRole : int32_t { Subject = 0, Clip = 1 };

// Inverse slope (dx/dy) stored for an edge whose ends have the same Y.
inline constexpr double HorizontalMarker = -1e40;

// Every coordinate the engine computes from doubles is rounded half away from zero.
// The half takes the sign of v (the same as v - 0.5 below zero) without a branch the sweep's
// mixed slopes would mispredict.
inline int64_t RoundHalfAway(double v) {
    return static_cast<int64_t>(v + std::copysign(0.5, v));
}

// Z word halves.
inline uint32_t ZLabel(uint64_t z) {
    return static_cast<uint32_t>(z & 0xFFFFFFFFu);
}
inline uint32_t ZMarker(uint64_t z) {
    return static_cast<uint32_t>(z >> 32);
}
inline uint64_t MakeZ(uint32_t label, uint32_t marker) {
    return (uint64_t{marker} << 32) | label;
}

// The engine's exception. Only two misuse cases reach callers: adding an open clip path while
// open-path handling is on, and running Execute (path list) with open paths stored.
class VkVCalcException : public std::exception {
public:
    explicit VkVCalcException(std::string message) : text(std::move(message)) {}
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Signed 64 x 64 -> 128-bit product as two words.
struct Int128Words {
    uint64_t Low = 0;
    uint64_t High = 0;
};
Int128Words Int128Product(int64_t a, int64_t b);

// Signed area; positive for (0,0),(1,0),(1,1),(0,1). Zero below three points.
double IntPathArea(const IntPath& path);
// True when the area is 0 or greater.
bool IntPathOrientation(const IntPath& path);
// 1 inside, 0 outside, -1 on the boundary (closed polygon). 0 below three points.
// One edge of the crossing test: -1 when the point lies on it, else whether it flips inside.
inline int EdgeStep(const IntPoint& pt, const IntPoint& prev, const IntPoint& next, int& result) {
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
    return 0;
}

int PointInIntPath(const IntPoint& pt, const IntPath& path);

// PointInIntPath for many points against one large path: its edges indexed by the rows of Y they
// span, so a point meets only the edges of its row. Same answers; the path must outlive it.
class IntPathLocator {
public:
    explicit IntPathLocator(const IntPath& path);
    int Locate(const IntPoint& pt) const;

private:
    const IntPath& path_;
    int64_t top_ = 0; // least Y of the path
    int64_t rowHeight_ = 1;
    // Edge indexes (edge i ends at path[i]) of row r: rowEdges_[rowStart_[r] .. rowStart_[r + 1]).
    std::vector<size_t> rowStart_;
    std::vector<uint32_t> rowEdges_;
};

} // namespace VkVCalcBIB
