// The main settings file and the material area file are user-editable: any bytes must read into
// values inside their limits and write back without harm.
#include "mainwindow/MainSettings.h"
#include "mainwindow/Markers.h"
#include "vision/CameraFiles.h"
#include "vision/MaterialArea.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string readPath, writePath;

void RemoveScratch() {
    std::remove(readPath.c_str());
    std::remove(writePath.c_str());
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
        readPath = MakeScratch();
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
    return 0;
}
