/*
 * Pure calculations on their arguments: cutting width against depth for V-shaped tools, point and
 * line geometry, a raster resolution that fits in memory, and small integer and sample helpers.
 * Degenerate input mostly yields a fixed result such as 0, -1 or false instead of an error.
 * Nothing here keeps state between calls; only the resolution limiter reaches outside, reading the
 * machine's memory and the allocator's live bytes and writing to the debug log.
 */
#include "base/NumericHelpers.h"

#include "base/BlockRoutines.h"
#include "base/Memory.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

double HalfAngleTan(double angleDegrees) {
    return std::tan(angleDegrees * kDegree / 2.0);
}

} // namespace

// ---- V-shaped tools ----------------------------------------------------------------------------

double ConeDepthForWidth(double width, double angleDegrees) {
    if (angleDegrees == 0)
        return 0;
    // The angle is the full one between the flanks, so half of it relates half the width to the
    // depth: width 2 at 90 degrees gives depth 1.
    return width / (2.0 * HalfAngleTan(angleDegrees));
}

double ToolDepthForWidth(double width, double tipWidth, uint32_t toolFlags, double offset,
                         double defaultDepth) {
    if (!(toolFlags & kToolFlagVShape))
        return defaultDepth + offset;
    // The low byte of a V tool's flags is its angle in degrees. Width 1.2 with tip 0.2 at 90
    // degrees gives 0.5 plus the offset.
    return ConeDepthForWidth(width - tipWidth, double(toolFlags & 0xFF)) + offset;
}

bool WidthAtDepth(double tipWidth, double depth, double angle, double* width, bool angleInRadians) {
    const double radians = angleInRadians ? angle : angle * kDegree;
    if (width)
        *width = tipWidth - 2.0 * depth * std::tan(radians / 2.0);
    return true;
}

bool ConeFromTwoWidths(double width1, double width2, double depth1, double depth2, double* angleRadians,
                       double* tipWidth) {
    double angle = 0;
    double tip = 0;
    bool ok = false;
    if (std::fabs(depth2 - depth1) >= 1e-10) {
        angle = 2.0 * std::atan((width2 - width1) / (2.0 * (depth2 - depth1)));
        ok = angle >= 2.5 * kDegree;
        if (ok) {
            const double t = std::tan(angle / 2.0);
            tip = ((width1 - 2.0 * depth1 * t) + (width2 - 2.0 * depth2 * t)) / 2.0;
        }
    }
    if (angleRadians)
        *angleRadians = angle;
    if (tipWidth)
        *tipWidth = tip;
    return ok;
}

int ToolKindIndex(uint32_t toolFlags) {
    // Tested first because a V tool's angle bits would defeat the whole-word comparison below.
    if (toolFlags & kToolFlagVShape)
        return 3;
    switch (toolFlags) {
    case kToolFlagKind1:
        return 2;
    case kToolFlagKind2:
        return 0;
    case kToolFlagKind3:
        return 1;
    default:
        return -1;
    }
}

// ---- geometry ----------------------------------------------------------------------------------

bool PointInPolygonF(const PointF* points, int32_t count, float x, float y) {
    // A point on the outline counts as not inside.
    return PolygonSideF(points, count, x, y) > 0;
}

// Returns 1 inside, 0 on the outline, -1 outside or for fewer than three points. It toggles at
// each edge crossed on the way towards larger y.
int PolygonSideF(const PointF* points, int32_t count, float x, float y) {
    if (!points || count < 3)
        return -1;
    bool inside = false;
    PointF previous = points[count - 1];
    for (int32_t i = 0; i < count; ++i) {
        const PointF p = points[i];
        if (x == p.x && y == p.y)
            return 0;
        // Strict on both ends, so a vertex shared by two edges is not counted twice.
        if ((x > p.x) != (x > previous.x)) {
            const PointF& a = p.x < previous.x ? p : previous;
            const PointF& b = p.x < previous.x ? previous : p;
            const float l = (b.x - a.x) * (y - a.y);
            const float m = (x - a.x) * (b.y - a.y);
            if (std::fabs(l - m) < 1e-10f)
                return 0;
            if (l < m)
                inside = !inside;
        } else if (x == p.x && x == previous.x && y >= std::min(p.y, previous.y) &&
                   y <= std::max(p.y, previous.y)) {
            // The crossing rule never looks at vertical edges; a point on one is on the outline too.
            return 0;
        }
        previous = p;
    }
    return inside ? 1 : -1;
}

// Measures to the endless line, not the segment: (0,3) against (0,0)-(4,0) gives 144 / 16 = 9.
double DistanceSquaredToLine(double px, double py, double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double lengthSquared = dx * dx + dy * dy;
    if (lengthSquared < 1e-9)
        return 0;
    const double cross = (px - x1) * dy - (py - y1) * dx;
    return cross * cross / lengthSquared;
}

double VectorLengthOver(double dx, double dy, double dz, double divisor) {
    if (divisor <= 1e-11)
        return 0;
    return std::sqrt(dx * dx + dy * dy + dz * dz) / divisor;
}

bool IsInsideSoftLimits(const SoftLimits& l, int32_t x, int32_t y) {
    // Until limits are computed, every position passes.
    if (!l.computed)
        return true;
    return std::min(l.x1, l.x2) <= x && x <= std::max(l.x1, l.x2) && std::min(l.y1, l.y2) <= y &&
           y <= std::max(l.y1, l.y2);
}

double LinearMap(double a, double b, double c, double d, double e) {
    return e - (a - b) * c / d;
}

double LinearMapClamped(double a, double b, double c, double d, double e) {
    return std::clamp(LinearMap(a, b, c, d, e), -3.0, 43.0);
}

// ---- raster budget -----------------------------------------------------------------------------

double RasterByteBudget(double freeBytes) {
    return std::min(freeBytes * 0.6, 16e9);
}

// Need grows with the square of the resolution, hence the square root. With 1e9 bytes physical and
// none allocated the budget is 6e8; 1000 square inches at 1000 dpi need 2.4e9, so the result is
// 500. The minimum wins even over the budget.
double LimitRasterDpiWithMemory(double areaSquareInch, double dpi, double minimumDpi, uint64_t physicalBytes,
                                int64_t allocatedBytes) {
    const double physical = double(physicalBytes);
    const double allocated = double(allocatedBytes);
    LogPrintf("Physical memory: %.3f (%i) MB, allocated: %i MB\r\n", physical, int(physical / 1048576.0),
              int(allocated / 1048576.0));
    const double budget = RasterByteBudget(std::max(200e6, physical - 1.5 * allocated));
    const double need = areaSquareInch * 2.4e6 * (dpi / 1000.0) * (dpi / 1000.0);
    if (need <= budget)
        return dpi;
    const double reduced = 100.0 * std::floor(std::sqrt(budget / need) * dpi / 100.0 + 0.5);
    LogPrintf("new_dpi = %f\n", reduced);
    return std::max(reduced, minimumDpi);
}

double LimitRasterDpi(double areaSquareInch, double dpi, double minimumDpi) {
    return LimitRasterDpiWithMemory(areaSquareInch, dpi, minimumDpi, PhysicalMemoryBytes(), MemLiveBytes());
}

double LimitRasterDpiForRect(double factor, double width, double height, double dpi, double minimumDpi) {
    return LimitRasterDpi(factor * width * height, dpi, minimumDpi);
}

// ---- integers and samples ------------------------------------------------------------------------

int32_t Gcd(int32_t a, int32_t b) {
    // Subtraction never ends with a zero or negative operand.
    if (a <= 0 || b <= 0)
        return 0;
    while (a != b) {
        if (a > b)
            a -= b;
        else
            b -= a;
    }
    return a;
}

uint64_t BinomialCoefficient(uint64_t n, uint64_t k) {
    uint64_t numerator = 1;
    uint64_t factorial = 1;
    // For n = 5, k = 2 this builds 20 and 2, giving 10; a k above n multiplies by zero.
    for (uint64_t i = 0; i < k; ++i) {
        numerator *= n - i;
        factorial *= i + 1;
    }
    return factorial == 0 ? 0 : numerator / factorial;
}

uint16_t AverageU16(const uint16_t* samples, int32_t count) {
    if (!samples || count <= 0)
        return 0;
    float total = 0;
    // 65500 samples of 65535 total 4,292,542,500, which still fits in 32 unsigned bits.
    for (int32_t start = 0; start < count; start += 65500)
        total += float(SumUInt16(samples + start, std::min(65500, count - start)));
    return uint16_t(std::floor(total / float(count) + 0.5f));
}

bool IsDarkColor(uint32_t colour) {
    const uint32_t r = colour & 0xFF;
    const uint32_t g = (colour >> 8) & 0xFF;
    const uint32_t b = (colour >> 16) & 0xFF;
    // The weights add up to 256, so the limit is grey 128: grey 127 gives 32512 and is dark, 128
    // is not.
    return 77 * r + 150 * g + 29 * b < 32768;
}

bool IsSpecialCode(int32_t code) {
    switch (code) {
    case 10:
    case 12:
    case 15:
    case 16:
    case 20:
    case 23:
    case 24:
        return true;
    default:
        return false;
    }
}
