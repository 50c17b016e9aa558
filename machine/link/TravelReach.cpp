#include "machine/link/TravelReach.h"

#include "base/Text.h"
#include "machine/link/SetupBlock.h"

std::optional<XYTravel> MachineXYTravel() {
    XYTravel t;
    int32_t z = 0;
    double rz = 0;
    if (!GetMachineTravelSteps(t.xSteps, t.ySteps, z, t.resX, t.resY, rz) || t.resX <= 0 || t.resY <= 0)
        return std::nullopt;
    return t;
}

std::string TravelReachRefusal(const std::string& command, int32_t x, int32_t y,
                               const std::optional<XYTravel>& travel, bool mm) {
    const std::string lead = "\"" + command + "\" did not move: ";
    if (!travel)
        return lead + "the machine's travel is not known (its set-up was not read).";
    const auto length = [mm](int32_t steps, double resolution) {
        const double inch = steps / resolution;
        return mm ? FormatText("%.3f mm", inch * 25.4) : FormatText("%.4f in", inch);
    };
    struct Axis {
        const char* name;
        int32_t at, end;
        double resolution;
    };
    const Axis axes[] = {{"X", x, travel->xSteps, travel->resX}, {"Y", y, travel->ySteps, travel->resY}};
    for (const Axis& a : axes) {
        if (a.at >= 0 && a.at <= a.end)
            continue;
        const bool below = a.at < 0;
        return lead +
               FormatText("the head would go to %s %s, past the %s%c limit at %s of the machine's travel.",
                          a.name, length(a.at, a.resolution).c_str(), a.name, below ? '-' : '+',
                          length(below ? 0 : a.end, a.resolution).c_str());
    }
    return {};
}
