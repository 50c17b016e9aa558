/*
 * Checks a target point against the machine's X and Y travel before a move starts and words the
 * refusal. TravelReachRefusal leads: without a known travel it refuses outright, otherwise it asks
 * TravelBreachAt for the first axis outside and lets the breach describe itself. An empty string
 * means the move may start.
 */
#include "machine/link/TravelReach.h"

#include "base/Text.h"
#include "machine/link/SetupBlock.h"

// Resolutions of zero or below count as no travel, because TravelLength divides by them. Z is
// fetched only because the call delivers it.
std::optional<XYTravel> MachineXYTravel() {
    XYTravel t;
    int32_t z = 0;
    double rz = 0;
    if (!GetMachineTravelSteps(t.xSteps, t.ySteps, z, t.resX, t.resY, rz) || t.resX <= 0 || t.resY <= 0)
        return std::nullopt;
    return t;
}

std::string TravelLength(int32_t steps, double resolution, bool mm) {
    const double inch = steps / resolution;
    return mm ? FormatText("%.3f mm", inch * 25.4) : FormatText("%.4f in", inch);
}

std::string TravelBreach::Limit() const {
    return std::string(1, axis) + (below ? '-' : '+');
}

std::string TravelBreach::Text(bool mm) const {
    return FormatText("the head would go to %c %s, past the %s limit at %s of the machine's travel", axis,
                      TravelLength(at, resolution, mm).c_str(), Limit().c_str(),
                      TravelLength(limit, resolution, mm).c_str());
}

// Both ends are inclusive: with xSteps 5000, x = 0 and x = 5000 pass, while 5001 is a breach with
// limit 5000.
std::optional<TravelBreach> TravelBreachAt(int32_t x, int32_t y, const XYTravel& travel) {
    const TravelBreach axes[] = {{'X', x < 0, x, x < 0 ? 0 : travel.xSteps, travel.resX},
                                 {'Y', y < 0, y, y < 0 ? 0 : travel.ySteps, travel.resY}};
    for (const TravelBreach& a : axes)
        if (a.below || a.at > a.limit)
            return a;
    return std::nullopt;
}

std::string TravelReachRefusal(const std::string& command, int32_t x, int32_t y,
                               const std::optional<XYTravel>& travel, bool mm) {
    const std::string lead = "\"" + command + "\" did not move: ";
    if (!travel)
        return lead + "the machine's travel is not known (its set-up was not read).";
    if (const auto breach = TravelBreachAt(x, y, *travel))
        return lead + breach->Text(mm) + ".";
    return {};
}
