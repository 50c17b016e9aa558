#pragma once
// Small computations several subsystems share: V-shaped cutter geometry, a point-in-polygon test,
// distances, the machine's soft-limit rectangle, a raster resolution limited by the memory at hand
// and a few integer helpers. Lengths in inch, angles in degrees unless a name says otherwise.
#include <algorithm>
#include <cstdint>

// ---- V-shaped tools ----------------------------------------------------------------------------
// Tool flags: kToolFlagVShape marks a V-shaped tool whose included angle in whole degrees is the
// low 8 bits; the other bits mark the other tool kinds.
inline constexpr uint32_t kToolFlagVShape = 0x80000;
inline constexpr uint32_t kToolFlagKind1 = 0x10000;
inline constexpr uint32_t kToolFlagKind2 = 0x20000;
inline constexpr uint32_t kToolFlagKind3 = 0x100000;

// The depth at which a cone of the included angle is as wide as width; 0 for an angle of 0.
double ConeDepthForWidth(double width, double angleDegrees);
// V-shaped tools: (width - tip width) / (2 tan(angle / 2)) + offset; others default depth + offset.
double ToolDepthForWidth(double width, double tipWidth, uint32_t toolFlags, double offset,
                         double defaultDepth);
// width = tip width - 2 depth tan(angle / 2); always true.
bool WidthAtDepth(double tipWidth, double depth, double angle, double* width, bool angleInRadians);
// The cone through two widths at two depths. False with both outputs 0 when the depths are (almost)
// equal; false with the angle set and the tip width 0 when the angle is below 2.5 degrees.
bool ConeFromTwoWidths(double width1, double width2, double depth1, double depth2, double* angleRadians,
                       double* tipWidth);
// 3 for a V-shaped tool, else 2, 0 or 1 for exactly one of the other kind bits, -1 otherwise.
int ToolKindIndex(uint32_t toolFlags);

// ---- geometry ----------------------------------------------------------------------------------
struct PointF {
    float x = 0;
    float y = 0;
};
// Crossing-number test of the closed polygon; false for fewer than 3 points and for a point on a
// vertex or an edge.
bool PointInPolygonF(const PointF* points, int32_t count, float x, float y);
// The same test telling the outline apart: 1 inside, 0 on a vertex or an edge, -1 outside (and for
// fewer than 3 points).
int PolygonSideF(const PointF* points, int32_t count, float x, float y);
// The squared distance from (px, py) to the infinite line through the two points; 0 when the two
// points (almost) coincide.
double DistanceSquaredToLine(double px, double py, double x1, double y1, double x2, double y2);
// sqrt(dx^2 + dy^2 + dz^2) / divisor; 0 for a divisor of 1e-11 or less.
double VectorLengthOver(double dx, double dy, double dz, double divisor);
// Widens the box [minX, maxX] x [minY, maxY] to hold (x, y); the first point of an empty box sets it.
inline void TakeIntoBox(bool empty, double x, double y, double& minX, double& maxX, double& minY,
                        double& maxY) {
    if (empty) {
        minX = maxX = x;
        minY = maxY = y;
        return;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

// The machine's soft-limit rectangle in motor steps, spanned by two corners in either order.
struct SoftLimits {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool computed = false;
};
// True when no rectangle is set, else when the point lies inside it, edges included.
bool IsInsideSoftLimits(const SoftLimits& limits, int32_t xSteps, int32_t ySteps);

// e - (a - b) c / d, and the same clamped to [-3, 43].
double LinearMap(double a, double b, double c, double d, double e);
double LinearMapClamped(double a, double b, double c, double d, double e);

// ---- raster budget -----------------------------------------------------------------------------
// min(free bytes x 0.6, 16,000,000,000).
double RasterByteBudget(double freeBytes);
// The requested resolution when a raster of the area (square inch) fits the memory budget, else a
// smaller one rounded to hundreds, at least minimumDpi. Logs the memory line and any new value.
double LimitRasterDpi(double areaSquareInch, double dpi, double minimumDpi);
// The same with the physical memory size and the counted allocator's live bytes given.
double LimitRasterDpiWithMemory(double areaSquareInch, double dpi, double minimumDpi, uint64_t physicalBytes,
                                int64_t allocatedBytes);
double LimitRasterDpiForRect(double factor, double width, double height, double dpi, double minimumDpi);

// ---- integers and samples ------------------------------------------------------------------------
// Greatest common divisor of two positive integers by repeated subtraction; 0 when either is not
// positive.
int32_t Gcd(int32_t a, int32_t b);
// n (n-1) ... (n-k+1) / k! in unsigned 64-bit arithmetic.
uint64_t BinomialCoefficient(uint64_t n, uint64_t k);
// The mean of the samples rounded half up; 0 for no samples.
uint16_t AverageU16(const uint16_t* samples, int32_t count);
// 77 R + 150 G + 29 B below 32768 (colour 0x00BBGGRR).
bool IsDarkColor(uint32_t colour);
bool IsSpecialCode(int32_t code);
