#pragma once
// gerbv's PNG export as the reference picture of a Gerber layer, and the pixel comparison of a
// picture of ours with it.
#include <QImage>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The gerbv program, or empty when it is not installed.
std::string GerbvPath();

// gerbv refuses windows larger than this many pixels on a side.
constexpr int32_t kGerbvLargestWindow = 2000;

// A lower dpi at which a picture whose larger side is `biggestSide` pixels at `dpi` fits gerbv's
// largest window, with a little room for the raster's row padding.
double DpiToFitGerbv(double dpi, double biggestSide);

// One byte per pixel of an RGB32 picture, 1 where it is lit, rows from the top.
std::vector<uint8_t> LitPixels(const QImage& picture);

// A layer known to differ from gerbv, and why; matched by the end of its path.
struct KnownDifference {
    const char* path;
    const char* reason;
};
const char* KnownReason(const std::string& path, std::span<const KnownDifference> known);

// gerbv's picture of a window of `width` x `height` pixels at `dpi`, its lower-left corner at
// (originX, originY) inches: one byte per pixel, 1 where gerbv draws, rows from the top. Empty when
// gerbv is missing or makes no picture of that size.
std::vector<uint8_t> GerbvLitPixels(const std::string& path, double dpi, int32_t width, int32_t height,
                                    double originX, double originY);

// The same for a window of any size: gerbv draws it in tiles of its largest window.
std::vector<uint8_t> GerbvLitPixelsTiled(const std::string& path, double dpi, int32_t width, int32_t height,
                                         double originX, double originY);

// gerbv's picture of the window drawn at `factor` times the dpi and reduced to the window's pixels
// by area: a pixel is drawn when at least half of its factor x factor samples are. At 100 dpi gerbv
// draws flashes of about a pixel faintly or not at all (a QFP's 0.28 mm pads: nothing in its plain
// picture, 3 % grey in its antialiased one); the finer picture shows how much of each pixel they
// cover.
std::vector<uint8_t> GerbvLitPixelsByArea(const std::string& path, double dpi, int32_t width, int32_t height,
                                          double originX, double originY, int32_t factor = 2);

// gerbv's export of a file in one of its formats ("rs274x", "drill"); false when gerbv is missing
// or fails.
bool GerbvExport(const std::string& input, const std::string& format, const std::string& output);

struct PixelComparison {
    int64_t referenceLit = 0; // pixels gerbv draws
    int64_t drawn = 0;        // pixels drawn by either side
    int64_t differing = 0;    // pixels drawn by only one side
    int64_t beyondEdge = 0;   // differing pixels with nothing of the other side's drawing next to them
    int32_t thickSpots = 0;   // 3 x 3 blocks drawn by the same side only: a lost or extra feature
    int32_t dx = 0, dy = 0;   // the whole-pixel alignment used
    double Fraction() const { return drawn ? double(differing) / double(drawn) : 0; }
    // The share of drawn pixels that differ by more than the one-pixel placement of an edge.
    double BeyondEdgeFraction() const { return drawn ? double(beyondEdge) / double(drawn) : 0; }
};

// Pixels that are not lit while their four neighbours are: pinholes inside a drawn area.
int64_t CountPinholes(std::span<const uint8_t> lit, int32_t w, int32_t h);

// Holes in drawn copper: unlit pixels of ours, in unlit islands of at most kLargestHole pixels
// (4-connected, away from the picture's edge), every pixel of which gerbv draws as copper at the
// alignment (dx, dy). Gaps of the design are larger or not copper in gerbv's picture.
constexpr int32_t kLargestHole = 16;
int64_t CountHolesInCopper(std::span<const uint8_t> mine, std::span<const uint8_t> theirs, int32_t w,
                           int32_t h, int32_t dx, int32_t dy);

// Compares two pictures of w x h pixels (1 = drawn) at the whole-pixel alignment within one pixel
// that fits best: the two renderers place pixel centres differently.
PixelComparison ComparePixels(std::span<const uint8_t> mine, std::span<const uint8_t> theirs, int32_t w,
                              int32_t h);

// Writes "<prefix>-ours.png", "-gerbv.png" and "-diff.png" (red: ours only, green: gerbv only, grey:
// both) at the comparison's alignment.
void SaveComparisonPictures(const std::string& prefix, std::span<const uint8_t> mine,
                            std::span<const uint8_t> theirs, int32_t w, int32_t h, const PixelComparison& c);
