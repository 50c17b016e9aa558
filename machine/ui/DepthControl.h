#pragma once
// The tool penetration depth dialog's rules for the depth-control head: the depth text in the
// display unit, its reading back in mil and the band a depth must lie in.
#include <string>

struct DepthReading {
    double mil = 0;            // positive = into the material
    bool valid = false;        // -Z travel <= depth <= 50 mil
    bool aboveSurface = false; // a negative depth within the Z travel
};

// "%.3f mm" of -depth / 1000 x 25.4, or "%.1f mil" of -depth.
std::string DepthText(double depthMil, bool metric);
DepthReading ReadDepth(const std::string& text, bool metric);
// The Z travel limit in mil of this machine model.
double DepthZLimitMil();
// The maximum depth error's text: "%.2f (%i um)".
std::string DepthErrorText(double errorMil);
// The progress bar's value for a percentage (above 100 shows 100).
int CalDataProgressValue(int percent);
