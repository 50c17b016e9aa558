#pragma once
// Renders a Gerber file with GerberRaster and with gerbv (the reference renderer, when installed)
// over the same pixel window and counts the pixels that differ.
#include "GerbvReference.h"
#include "formats/GerberRaster.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct GerberComparison : PixelComparison {
    bool rendered = false;  // our raster was made
    bool reference = false; // gerbv produced a picture
    int32_t width = 0, height = 0;
    double dpi = 0;                // the resolution compared (lowered for large boards)
    int64_t pinholes = 0;          // unlit pixels inside a drawn area (CountPinholes), ours
    int64_t referencePinholes = 0; // and gerbv's
    int64_t holes = 0;             // unlit pixels of ours inside gerbv's copper (CountHolesInCopper)
};

// One byte per pixel of a rendered layer, 1 where it is drawn (0 bits of a positive image).
std::vector<uint8_t> LitPixels(const MonoRows& rows);

// The drawn extents of a picture of w x h pixels (1 = drawn): left, top, right, bottom, inclusive;
// left > right when nothing is drawn.
std::array<int32_t, 4> LitExtents(std::span<const uint8_t> lit, int32_t w, int32_t h);

// Renders with a margin and compares with gerbv at the same dpi. dumpPrefix, when given, receives
// "<prefix>-ours.png", "-gerbv.png" and "-diff.png".
// referencePath, when given, is the file gerbv draws instead: the same drawing in a form gerbv reads.
GerberComparison CompareWithGerbv(const std::string& path, double dpi, const std::string& dumpPrefix = {},
                                  const std::string& referencePath = {});
