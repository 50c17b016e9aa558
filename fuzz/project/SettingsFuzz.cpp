// The main settings file and the material area file are user-editable: any bytes must read into
// values inside their limits and write back without harm. The input is the main settings file
// itself, so the readers that only know that file (lens calibrations, camera properties) read it.
#include "base/Settings.h"
#include "imaging/VkOCV64.h"
#include "project/MainSettings.h"
#include "project/Markers.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"
#include "vision/MaterialArea.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string readPath, writePath;
std::filesystem::path root;

void RemoveScratch() {
    std::remove(writePath.c_str());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string MakeScratch() {
    std::string name = "/tmp/vk-settings-fuzz-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (readPath.empty()) {
        char pattern[] = "/tmp/vk-settings-fuzz-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            std::filesystem::create_directories(root / var);
            setenv(var, (root / var).c_str(), 1);
        }
        ResetSettingsPathsForTest();
        readPath = GetMainIniPath();
        Require(!readPath.empty());
        writePath = MakeScratch();
        std::atexit(RemoveScratch);
    }
    if (FILE* f = std::fopen(readPath.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MainSettings s;
    LoadMainSettings(s, readPath, "/prog");
    Require(s.ScreenRotation >= 0 && s.ScreenRotation <= 3);
    Require(s.VideoScreenRotation >= 0 && s.VideoScreenRotation <= 3);
    Require(s.Light1 >= 0 && s.Light1 <= 255 && s.Light2 >= 0 && s.Light2 <= 255);
    Require(s.MaxZoom >= 800 && s.MaxZoom <= 4000);
    Require(s.Skin2 >= 0 && s.Skin2 < 11);
    Require(s.MouseWheel >= 1);
    Require(s.TimeOutPowerDownMs >= 5000 && s.TimeOutPowerDownMs <= 3888000000LL);
    Require(s.CentralOffset >= -3 && s.CentralOffset <= 3);
    Require(s.UnitsMm == 0 || s.UnitsMm == 1);
    Require(s.ReelTypeName.size() <= 125 && s.ModelName.size() <= 11);
    std::remove(writePath.c_str());
    SaveMainSettings(s, writePath);
    // The markers file is an INI file too: a hostile "Items" reads only the sections there are.
    MarkerList markers;
    markers.LoadFile(readPath, false);
    for (const MarkerRecord& m : markers.Items())
        Require(m.size > 0 && m.type >= 0);
    markers.SaveFile(writePath);
    // The same bytes as a bottom camera profile: a loaded light is one the camera can use.
    BottomCameraProfile profile;
    if (LoadBottomCameraProfile(readPath, &profile))
        Require(profile.light >= 1 && profile.light <= 255);
    // The material area file is in the same INI form: at most 64 points, and what it read saves.
    MaterialAreaRecord area;
    LoadMaterialArea(area, readPath);
    Require(area.count >= 0 && area.count <= kMaterialAreaMaxPoints);
    SaveMaterialArea(area, writePath);
    // Lens calibrations ("CAM%i.CAL.*"): a slot loads only whole, and a loaded one is what the image
    // library then holds.
    for (int slot = 0; slot < 2; ++slot) {
        Exp_ResetCameraCalibrationMatrixs(slot);
        if (LoadCameraCalibration(slot)) {
            float m[3][9] = {};
            Require(Exp_GetCameraCalibrationMatrixs(slot, m[0], m[1], m[2]));
        }
        Exp_ResetCameraCalibrationMatrixs(slot);
    }
    Require(!LoadCameraCalibration(2) && !LoadCameraCalibration(-1));
    // Camera properties ("CameraControl.%i"): what was read saves and reads back the same.
    for (int slot = 0; slot < 2; ++slot) {
        CameraPropertySettings read;
        const bool valid = LoadCameraPropertySettings(slot, &read);
        Require(valid == read.valid);
        CameraPropertySettings saved = read;
        Require(SaveCameraPropertySettings(slot, &saved) == valid);
        CameraPropertySettings again;
        Require(LoadCameraPropertySettings(slot, &again) == valid);
        for (int i = 0; i < kCameraPropertyCount; ++i)
            Require(again.entries[i].valid == read.entries[i].valid &&
                    again.entries[i].value == read.entries[i].value &&
                    again.entries[i].automatic == read.entries[i].automatic);
    }
    return 0;
}
