#pragma once
// A Gerber file rendered to a 1-bit raster: parses the file into a Gerber object, sizes a bitmap
// around the drawn area (with a 0.15 inch margin unless told otherwise), paints it and hands out
// packed rows in which drawn objects of a positive image are 0 bits on a background of 1 bits,
// together with the shift that maps the parser's dot coordinates onto bitmap pixels.
#include "formats/Gerber.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Packed 1-bit rows, top row first, most significant bit first, stride a multiple of 4 bytes.
struct MonoRows {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bits;
};

class GerberRaster {
public:
    // The largest bitmap made.
    static constexpr int64_t kMaxBitmapBytes = 0x7FF00000;
    static constexpr double kMarginInch = 0.15;

    GerberRaster() = default;
    ~GerberRaster() { Release(); }
    GerberRaster(const GerberRaster&) = delete;
    GerberRaster& operator=(const GerberRaster&) = delete;

    void Init(const std::string& fileName, bool noMargin, bool spare = false);
    bool Load(double dpi, double grow, bool fixedSize, bool strokeInversion, uint32_t options);
    // Parses content held in memory instead of the file (same results).
    bool LoadFromMemory(std::string_view content, double dpi, double grow, bool fixedSize,
                        bool strokeInversion, uint32_t options);
    // Paints the loaded layer; false (out empty) when no bitmap was made. Measure, then Paint.
    bool Render(bool fixedSize, bool strokeInversion, MonoRows* out);
    // Works out the bitmap's size and the shift of the loaded layer (width, height, stride,
    // originShiftX/Y) without painting it; false when no bitmap would be made.
    bool Measure(bool fixedSize, bool strokeInversion);
    // Paints the measured layer and frees its draw list; false (out empty) when it fails.
    bool Paint(MonoRows* out);
    bool LoadAndRender(double dpi, double grow, MonoRows* out, bool fixedSize, bool strokeInversion,
                       uint32_t options);
    bool IsPositiveImage() const { return !gerber_ || gerber_->positiveImage != 0; }
    void Release();

    Gerber* GetGerber() { return gerber_.get(); }
    const Gerber* GetGerber() const { return gerber_.get(); }

    // Settings the callers leave at their defaults.
    double dotsPerInch = 1000.0;
    double border = 0;    // millimetres of extra space on each side
    uint8_t invert = 0;   // start with a negative image
    uint8_t sizeOnly = 0; // Render stops after working out the size
    int32_t verbose = 0;

    // Results.
    double maxX = 0, minX = 0, maxY = 0, minY = 0;
    int32_t width = 0, height = 0, stride = 0;
    int64_t byteSize = 0;
    double totalArea = 0; // square centimetres painted
    double grow = 0;
    double originShiftX = 0, originShiftY = 0;
    double drawOffsetX = 0, drawOffsetY = 0;
    std::string fileName;
    // Why the last Load or Render failed, in words for the user; empty after a success.
    std::string failure;
    // The last Load failed only because the layer is empty (Gerber::drawsNothing).
    bool drawsNothing = false;

private:
    bool FinishLoad(std::unique_ptr<Gerber> g);

    uint32_t startClock_ = 0;
    uint32_t renderClock_ = 0;
    uint8_t noMargin_ = 0;
    uint8_t spare_ = 0;
    std::unique_ptr<Gerber> gerber_;
    std::vector<uint8_t> bits_;
};
