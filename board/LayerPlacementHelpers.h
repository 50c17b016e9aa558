#pragma once
// Small helpers of the layer unit: tolerances from the main settings and a raster window copy.
#include <cstdint>

// The global arc tolerance (initially 0.49).
extern double ArcToleranceBase;

// With a = d / 4 and T = "ROTOL[mil]": T when a > T, a when a > 1, else d times 0.4, 0.35 or
// 0.3 for T of at least 2.6, at least 1.8, or below.
double ToleranceForTool(double d);
// min(ArcToleranceBase, arc_precision x 2.5).
double ArcToleranceLimit();
double GetArcToleranceBase();
// crnr_precision x project tool diameter x 25400.
double CornerTolerance();
// |a - b| <= 0.0015.
bool IsNearlyEqual(double a, double b);
// ANDs into rows x columns bytes the raster bytes of the window whose top left pixel is
// (windowX, windowY), shifted when windowX is not on a byte boundary; outside rows and bytes read 0.
void AndRasterWindow(uint8_t* buffer, int32_t rows, int32_t columns, const uint8_t* raster, int32_t stride,
                     int32_t rasterHeight, int32_t windowX, int32_t windowY);
// The main window sums this over all objects; always 0.
int32_t LayerNeedsUpdate();
