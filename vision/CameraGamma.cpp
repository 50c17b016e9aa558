/*
 * Keeps one gamma record per camera and rebuilds its lookup table whenever the factors are set.
 * Setting and fetching both ask which camera is active at the moment of the call and work on that
 * record. The fetched pointer leads into the live record, so a later change shows through it.
 */
#include "vision/CameraGamma.h"

#include "base/Settings.h"
#include "vision/CameraConfig.h"

#include <algorithm>
#include <cmath>

CameraGamma CameraGammaTop;
CameraGamma CameraGammaBottom;

void ResetCameraGamma(CameraGamma& record) {
    // A fresh record's table is all zeros, so the identity mapping has to be filled in.
    record = CameraGamma{};
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        record.table[i] = {level, level, level};
    }
}

void WriteGammaSettings(std::string_view section, const CameraGamma& record) {
    WriteMainIniDouble(section, "GammaB", record.gammaB);
    WriteMainIniDouble(section, "GammaG", record.gammaG);
    WriteMainIniDouble(section, "GammaR", record.gammaR);
}

static CameraGamma& ActiveGammaRecord() {
    return IsBottomCameraActive() ? CameraGammaBottom : CameraGammaTop;
}

void SetActiveCameraGamma(double b, double g, double r) {
    CameraGamma& record = ActiveGammaRecord();
    record.gammaB = std::clamp(b, 0.1, 10.0);
    record.gammaG = std::clamp(g, 0.1, 10.0);
    record.gammaR = std::clamp(r, 0.1, 10.0);
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        // The product is cut, not rounded: factor 2.0 takes level 128 to 64.25, stored as 64.
        const auto mapped =
            static_cast<uint8_t>(static_cast<int>(255.0 * std::pow(i / 255.0, record.gammaG)));
        record.table[i] = {level, mapped, level};
    }
    auto differs = [](double v) { return std::fabs(v - 1.0) > 0.01; };
    record.active = differs(record.gammaB) || differs(record.gammaG) || differs(record.gammaR);
}

const std::array<std::array<uint8_t, 3>, 256>* GetActiveGammaTable() {
    const CameraGamma& record = ActiveGammaRecord();
    return record.active ? &record.table : nullptr;
}
