#pragma once
// Renders a Gerber file with GerberRaster and with gerbv (the reference renderer, when installed)
// over the same pixel window and counts the pixels that differ.
#include "formats/GerberRaster.h"

#include <QImage>

#include <cstdint>
#include <string>

struct GerberComparison {
    bool rendered = false;  // our raster was made
    bool reference = false; // gerbv produced a picture
    int64_t drawn = 0;      // pixels drawn by either renderer
    int64_t differing = 0;  // pixels drawn by only one of them
    int64_t beyondEdge = 0; // differing pixels with no pixel of the other renderer's state next to them
    int32_t thickSpots = 0; // 3 x 3 blocks of differing pixels (a difference wider than 2 pixels)
    int32_t width = 0, height = 0;
    double dpi = 0; // the resolution compared (lowered for large boards)
    double Fraction() const { return drawn ? double(differing) / double(drawn) : 0; }
    // The share of drawn pixels that differ by more than the one-pixel placement of an edge.
    double BeyondEdgeFraction() const { return drawn ? double(beyondEdge) / double(drawn) : 0; }
};

// The gerbv program, or empty when it is not installed.
std::string GerbvPath();

// Renders with a margin and compares with gerbv at the same dpi. dumpPrefix, when given, receives
// "<prefix>-ours.png", "-gerbv.png" and "-diff.png".
GerberComparison CompareWithGerbv(const std::string& path, double dpi, const std::string& dumpPrefix = {});
