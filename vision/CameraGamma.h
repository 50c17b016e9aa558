#pragma once
// Gamma correction of the two cameras: per-channel factors and the lookup table applied to frames
// while the record is active. The factors are saved as "GammaTop" / "GammaBottom" at shutdown.
#include <array>
#include <cstdint>
#include <string_view>

struct CameraGamma {
    uint8_t active = 0; // 0: the table is not applied to frames
    double gammaB = 1.0;
    double gammaG = 1.0;
    double gammaR = 1.0;
    std::array<std::array<uint8_t, 3>, 256> table{}; // {B, G, R} per input level
};

extern CameraGamma CameraGammaTop;
extern CameraGamma CameraGammaBottom;

// Neutral: factors 1.0, identity table, not active.
void ResetCameraGamma(CameraGamma& record);
// Writes the three factors ("%f") to keys "GammaB", "GammaG", "GammaR" of the section.
void WriteGammaSettings(std::string_view section, const CameraGamma& record);

// Sets the factors of the active camera's record (bottom while the bottom camera is active), each
// clamped to 0.1..10.0; the table maps green by its factor and keeps blue and red. The record is
// active when any factor differs from 1.0 by more than 0.01.
void SetActiveCameraGamma(double b, double g, double r);
// The active camera's table while its record is active, else null.
const std::array<std::array<uint8_t, 3>, 256>* GetActiveGammaTable();
