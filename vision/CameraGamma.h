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
