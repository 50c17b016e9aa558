/*
 * Loads a Gerber drawing from a file or from memory and turns it into a 1-bit bitmap with its
 * area. Init comes first, since it resets the settings that loading and measuring read. Both
 * loaders build a Gerber and pass it to FinishLoad, which decides whether it can be used. Measure
 * then derives the size and offsets from the parsed extents, and Paint needs these to allocate,
 * draw, count and invert the bitmap before moving it to the caller.
 */
#include "formats/GerberRaster.h"

#include "base/Memory.h"
#include "formats/StampCircles.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
uint32_t ClockMs() {
    return GetTicks2ms() * 2;
}

// The set bits of the raster, which is inverted on the way: one pass over whole words (counted
// byte by byte, without the processor's instruction, it took a sixth of a layer's load).
__attribute__((target_clones("popcnt", "default"))) int64_t CountAndInvert(uint8_t* bits, size_t n) {
    // Bits are counted as drawn, before the flip: a byte 0xF0 adds 4 and is stored as 0x0F.
    int64_t count = 0;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bits + i, sizeof word);
        count += std::popcount(word);
        word = ~word;
        std::memcpy(bits + i, &word, sizeof word);
    }
    for (; i < n; ++i) {
        count += std::popcount(bits[i]);
        bits[i] = uint8_t(~bits[i]);
    }
    return count;
}
} // namespace

void GerberRaster::Init(const std::string& name, bool noMargin, bool spare) {
    // Release also clears the circle outline cache, so it has to run before that cache is set up
    // below.
    Release();
    dotsPerInch = 1000.0;
    border = 0;
    invert = 0;
    sizeOnly = 0;
    verbose = 0;
    totalArea = 0;
    grow = 0;
    width = height = stride = 0;
    byteSize = 0;
    originShiftX = originShiftY = drawOffsetX = drawOffsetY = 0;
    fileName = name;
    failure.clear();
    drawsNothing = false;
    noMargin_ = noMargin ? 1 : 0;
    spare_ = spare ? 1 : 0;
    startClock_ = ClockMs();
    InitCircleOutlineCache();
}

void GerberRaster::Release() {
    gerber_.reset();
    bits_.clear();
    bits_.shrink_to_fit();
    ClearCircleOutlineCache();
}

// Takes ownership of the drawing; null means the loader ran out of memory. A drawing with errors
// is kept too, but the result is false and its text goes to failure.
bool GerberRaster::FinishLoad(std::unique_ptr<Gerber> g) {
    gerber_ = std::move(g);
    LogPrintf("  rendering: '%s' [%f dpi]\n", fileName.c_str(), dotsPerInch);
    if (verbose)
        LogPrintf(" ---------- parsing Gerber file \n");
    if (!gerber_) {
        LogPrintf("Fatal error: out of memory\n");
        failure = "out of memory";
        return false;
    }
    for (const std::string& m : gerber_->loadMessages)
        LogPrintf("gerber(%s) warning: %s\n", fileName.c_str(), m.c_str());
    if (gerber_->errorFlag) {
        LogPrintf("gerber(%s) %s\n", fileName.c_str(), gerber_->errorText.c_str());
        failure = gerber_->errorText;
        drawsNothing = gerber_->drawsNothing;
        return false;
    }
    failure.clear();
    return true;
}

bool GerberRaster::Load(double dpi, double growIn, bool fixedSize, bool strokeInversion, uint32_t options) {
    dotsPerInch = dpi;
    grow = std::floor(growIn + 0.5);
    if (dotsPerInch < 1.0)
        LogPrintf("error: %s\n", "DPI setting must be >= +1.000");
    if (border < 0)
        LogPrintf("error: %s\n", "boader setting must positive");
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        LogPrintf("cannot open input file '%s'\n", fileName.c_str());
        failure = "the file cannot be opened";
        return false;
    }
    // The former drawing goes before the new one is built, so the two never take memory together.
    gerber_.reset();
    std::unique_ptr<Gerber> g;
    try {
        g = std::make_unique<Gerber>(f, dotsPerInch, grow, invert != 0, fixedSize, strokeInversion, options);
    } catch (const std::bad_alloc&) {
        g.reset();
    }
    std::fclose(f);
    return FinishLoad(std::move(g));
}

bool GerberRaster::LoadFromMemory(std::string_view content, double dpi, double growIn, bool fixedSize,
                                  bool strokeInversion, uint32_t options) {
    dotsPerInch = dpi;
    grow = std::floor(growIn + 0.5);
    if (dotsPerInch < 1.0)
        LogPrintf("error: %s\n", "DPI setting must be >= +1.000");
    gerber_.reset();
    std::unique_ptr<Gerber> g;
    try {
        g = std::make_unique<Gerber>(content, dotsPerInch, grow, invert != 0, fixedSize, strokeInversion,
                                     options);
    } catch (const std::bad_alloc&) {
        g.reset();
    }
    return FinishLoad(std::move(g));
}

bool GerberRaster::Render(bool fixedSize, bool strokeInversion, MonoRows* out) {
    if (out)
        *out = MonoRows{};
    return Measure(fixedSize, strokeInversion) && Paint(out);
}

bool GerberRaster::Measure(bool fixedSize, bool strokeInversion) {
    if (!gerber_)
        return false;
    renderClock_ = ClockMs();
    maxX = gerber_->maxX;
    minX = gerber_->minX;
    maxY = gerber_->maxY;
    minY = gerber_->minY;
    if (!fixedSize && !strokeInversion && !noMargin_) {
        const double m = kMarginInch * dotsPerInch;
        maxX += m;
        minX -= m;
        maxY += m;
        minY -= m;
    }
    // The border is in millimetres and counts for both sides: 1 at 254 dpi adds 20 dots.
    const double b = border * 2 * dotsPerInch / 25.4;
    const double spanX = maxX - minX, spanY = maxY - minY;
    // A span of 100.3 dots without a border gives floor(104.8) = 104, rounded up below to 128
    // pixels or 16 bytes a row. Whole groups of 32 leave no unused bits at a row's end, so the
    // area count can run over the entire buffer.
    const double w = std::floor(spanX + b + 4 + 0.5), h = std::floor(spanY + b + 4 + 0.5);
    // The size is checked in 64 bits (and as doubles first) before anything is allocated.
    const bool sane = std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w < 2e9 && h < 2e9;
    // Converting NaN or an out-of-range double to an integer is undefined, so a size that failed
    // the check becomes 0 here and is refused below. The 2e9 limit leaves room to round up within
    // int32_t.
    const int64_t w64 = sane ? ((int64_t(w) + 31) / 32) * 32 : 0;
    const int64_t h64 = sane ? int64_t(h) : 0;
    const int64_t stride64 = w64 / 8;
    LogPrintf(" size [in]: %.3f x %.3f\n size [dts]: %i x %i\n", double(w64) / dotsPerInch,
              double(h64) / dotsPerInch, int32_t(std::min<int64_t>(w64, INT32_MAX)),
              int32_t(std::min<int64_t>(h64, INT32_MAX)));
    // A size-only run also ends with false, which keeps Render from going on to Paint; failure
    // stays as it was.
    if (sizeOnly)
        return false;
    const int64_t bytes = stride64 * h64;
    if (!sane || bytes > kMaxBitmapBytes) {
        LogPrintf("error: %s\n", "Error: bitmap memory size > 2.0 GB ");
        failure = "the drawing is too large for a bitmap";
        return false;
    }
    // Refused before the bitmap is taken: a few bytes of Gerber can span a hundred inches.
    if (!FitsMemoryBudget(bytes)) {
        char extent[96];
        std::snprintf(extent, sizeof extent, "the bitmap of %.1f x %.1f in at %.0f dpi",
                      double(w64) / dotsPerInch, double(h64) / dotsPerInch, dotsPerInch);
        failure = MemoryBudgetRefusal(extent, bytes);
        LogPrintf("gerber(%s) %s\n", fileName.c_str(), failure.c_str());
        return false;
    }
    width = int32_t(w64);
    height = int32_t(h64);
    stride = int32_t(stride64);
    byteSize = bytes;
    // The rounding remainder is split between both sides. With a span of 100.3 and no border this
    // is (100 - 100.3) * 0.5 - minX + 1, so minX lands at 0.85 and maxX at 101.15.
    drawOffsetX = (std::floor(spanX + b + 0.5) - spanX) * 0.5 - minX + 1;
    drawOffsetY = (std::floor(spanY + b + 0.5) - spanY) * 0.5 - minY + 1;
    originShiftX = drawOffsetX;
    originShiftY = drawOffsetY;
    return true;
}

bool GerberRaster::Paint(MonoRows* out) {
    if (out)
        *out = MonoRows{};
    if (!gerber_ || width <= 0 || height <= 0)
        return false;
    const int64_t bytes = byteSize;
    const bool positive = gerber_->positiveImage != 0;
    try {
        // The background is the opposite of what ordinary nodes paint: 0 under a positive image, 1
        // under a negative one. The inversion after drawing flips both.
        bits_.assign(size_t(bytes), positive ? 0 : 0xFF);
    } catch (const std::bad_alloc&) {
        bits_.clear();
        failure = "out of memory";
        return false;
    }
    gerber_->Draw(bits_.data(), stride, drawOffsetX, drawOffsetY, width, height, byteSize);
    gerber_->ReleaseDrawData();
    // Drawing can fail as well, for instance when memory runs out for a region's edges, so the
    // flag is read again after Draw.
    if (gerber_->errorFlag) {
        LogPrintf("gerber: %s\n", gerber_->errorText.c_str());
        failure = gerber_->errorText;
        return false;
    }
    const int64_t count = CountAndInvert(bits_.data(), bits_.size());
    // Converts pixels to square centimetres: at 1000 dpi a million set bits are one square inch,
    // 6.4516 cm2.
    const double area = double(count) * 2.54 * 2.54 / (dotsPerInch * dotsPerInch);
    totalArea += area;
    LogPrintf("  total area [cm2]:    %.8f", area);
    LogPrintf("\n");
    LogPrintf("Time taken [s]: %5.3f, draw [s]: %5.3f\n", (ClockMs() - startClock_) / 1000.0,
              (ClockMs() - renderClock_) / 1000.0);
    if (out) {
        out->width = width;
        out->height = height;
        out->stride = stride;
        out->bits = std::move(bits_);
    }
    bits_ = {};
    return true;
}

bool GerberRaster::LoadAndRender(double dpi, double growIn, MonoRows* out, bool fixedSize,
                                 bool strokeInversion, uint32_t options) {
    // Cleared here too, because a failed Load returns before Render could do it.
    if (out)
        *out = MonoRows{};
    if (!Load(dpi, growIn, fixedSize, strokeInversion, options))
        return false;
    return Render(fixedSize, strokeInversion, out);
}
