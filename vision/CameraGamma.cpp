#include "vision/CameraGamma.h"

#include "base/Settings.h"

CameraGamma CameraGammaTop;
CameraGamma CameraGammaBottom;

void ResetCameraGamma(CameraGamma& record) {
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
