#pragma once
// Renders a Gerber file with GerberRaster and with gerbv (the reference renderer, when installed)
// over the same pixel window and counts the pixels that differ.
#include "GerbvReference.h"
#include "formats/GerberRaster.h"

#include <cstdint>
#include <string>

struct GerberComparison : PixelComparison {
    bool rendered = false;  // our raster was made
    bool reference = false; // gerbv produced a picture
    int32_t width = 0, height = 0;
    double dpi = 0;                // the resolution compared (lowered for large boards)
    int64_t pinholes = 0;          // unlit pixels inside a drawn area (CountPinholes), ours
    int64_t referencePinholes = 0; // and gerbv's
};

// Renders with a margin and compares with gerbv at the same dpi. dumpPrefix, when given, receives
// "<prefix>-ours.png", "-gerbv.png" and "-diff.png".
GerberComparison CompareWithGerbv(const std::string& path, double dpi, const std::string& dumpPrefix = {});
