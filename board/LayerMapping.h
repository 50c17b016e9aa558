#pragma once
// Small helpers shared by the layer drawing files: unaligned little-endian reads of element
// streams, pixel tests of 1-bit rows and rounding.
#include "base/ColorMap.h"
#include "base/KeyedArray.h"
#include "board/ViewState.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace layer {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr uint32_t kOlive = 0x008080;
// The pen of a plot's origin marker, drawn after its primitives.
inline constexpr uint32_t kOriginMarkerColour = 0x0000D7FF;

// floor(v + 0.5) as an integer, by truncation and a correction (no library call per point).
inline int32_t RoundPixel(double v) {
    v += 0.5;
    if (!(v > -2147483647.0 && v < 2147483647.0)) // far off-screen or NaN: pinned, never UB
        return v > 0 ? 2147483647 : -2147483647;
    const auto t = static_cast<int32_t>(v);
    return t - (v < t ? 1 : 0);
}

// A list whose payloads are records of type T; another list is not walked, its payloads would not
// fit the record they are copied into.
template <class T> bool Holds(const KeyedArray* list) {
    return list != nullptr && list->PayloadSize() == sizeof(T);
}

// The four tool-path colours of contours and vector text (one grey for plots in the alternative
// colours).
struct ToolPathColours {
    uint32_t top, bottom, closed4, open5;
};

inline ToolPathColours GetToolPathColours(bool alt) {
    if (alt)
        return {0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2};
    return {ColorMapColour("Tool path Top"), ColorMapColour("Tool path Bottom"),
            ColorMapColour("Tool path 4"), ColorMapColour("Tool path 5")};
}

// Pen width of a contour drawn with its tool's width (tool 9: the cut tool, else the route tool),
// one pixel narrower than the tool; the thin pen below 2 pixels and in the thin-line view.
inline int32_t ContourPenWidth(const ViewState& view, int32_t tool) {
    const double d = tool == 9 ? view.CutToolDots : view.RouteToolDots;
    const auto w = static_cast<int32_t>(std::floor(d * view.PixelsPerDot + 0.5));
    return (LiveViewState.ViewMode & kViewThinLines) || w < 2 ? 0 : w - 1;
}

// Colour of the thin pass over contours and vector text by the view flags.
inline uint32_t ThinPassColour(const ToolPathColours& c, uint32_t flags, bool closed) {
    if (flags & kViewPlainColours)
        return kOlive;
    if ((flags & 0xB000) == 0xB000)
        return closed ? c.top : c.bottom;
    return closed ? c.closed4 : c.open5;
}

inline uint16_t ReadTag(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Contour element streams: each element is its 2-byte tag and payload, a run's x1, y1, x2, y2 and
// step count or an arc's x1, y1, x2, y2, centre, start and end angle and 24 more bytes.
inline constexpr uint16_t kRunTag = 0x28;
inline constexpr uint16_t kArcTag = 0x58;
inline constexpr size_t kRunBytes = 42;
inline constexpr size_t kArcBytes = 90;

// The i-th double after the 2-byte tag of an element.
inline double ReadDouble(const uint8_t* element, int i) {
    uint64_t bits;
    std::memcpy(&bits, element + 2 + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big)
        bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
}

// Key of a raster pixel in the outline, edge segment and arc lists: (y << 32) | x.
inline uint64_t PixelKey(int32_t x, int32_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x);
}

inline bool PixelSet(const uint8_t* bits, int32_t stride, int64_t x, int64_t y) {
    return (bits[y * stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

inline void SetPixel(uint8_t* bits, int32_t stride, int64_t x, int64_t y) {
    bits[y * stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

inline void ClearPixel(uint8_t* bits, int32_t stride, int64_t x, int64_t y) {
    bits[y * stride + (x >> 3)] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Boxes given with their corners in either order; touching counts as overlap.
inline bool BoxesOverlap(double ax1, double ay1, double ax2, double ay2, double bx1, double by1, double bx2,
                         double by2) {
    return std::fmax(ax1, ax2) >= std::fmin(bx1, bx2) && std::fmin(ax1, ax2) <= std::fmax(bx1, bx2) &&
           std::fmax(ay1, ay2) >= std::fmin(by1, by2) && std::fmin(ay1, ay2) <= std::fmax(by1, by2);
}

} // namespace layer
