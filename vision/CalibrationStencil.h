#pragma once
// The lens-calibration stencils: a symmetric grid of round dots sized to fill most of a camera's
// field of view, written as a Gerber file the operator prints or cuts, and the pattern size the
// frame pipeline then searches for.
#include <cstdint>
#include <functional>
#include <string>

struct StencilLayout {
    int columns = 24;
    int rows = 0;
    double pitchInch = 0;
    double dotInch = 0;
};

// From the camera's start profile (0 top, 1 bottom); false when that profile cannot start a
// capture.
bool ComputeStencilLayout(int camera, StencilLayout* out);
std::string StencilGerberText(const StencilLayout& layout);
// The camera's start profile has a frame size and a resolution a stencil can be made for.
bool IsCameraCalibrated(int camera);

// What the main window does with a stencil: import the Gerber file as a layer (top side for the
// top camera, bottom side for the bottom camera), switch its origin placement off and on again,
// and add the caption as vector text. Unset members do nothing (an unset import fails).
struct StencilHost {
    std::function<bool(const std::string& path, int camera)> importLayer;
    std::function<bool()> originPlacement;
    std::function<void(bool on)> setOriginPlacement;
    // Writes the caption into a vector-text file and adds it as a text object at (x, y) inch.
    std::function<bool(const std::string& caption, const std::string& fileName, double x, double y,
                       int camera)>
        addCaption;
};

// Writes "Stencil%ix%i" into the work folder and imports it; sets the pattern size outputs.
// False (outputs unchanged) for an unusable profile; else the import's result.
bool MakeCalibrationStencil(const StencilHost& host, int camera, int32_t* columns, int32_t* rows,
                            std::string* path = nullptr);
