#include "pnp/RunReach.h"

#include "base/Text.h"
#include "board/ProjectObject.h"
#include "machine/link/LimitSwitches.h"
#include "machine/link/TravelReach.h"
#include "pnp/ComponentList.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "pnp/PnpMotion.h"
#include "vision/CameraConfig.h"

#include <optional>
#include <vector>

namespace {

// Where the head stands to bring a tool over a desk point.
enum class Over { Camera, Nozzle, Head };

const char* OverText(Over over) {
    switch (over) {
    case Over::Camera:
        return "the camera over it";
    case Over::Nozzle:
        return "the nozzle over it";
    case Over::Head:
        break;
    }
    return "the head over it";
}

// The head's position in steps with the tool over the desk point (inch).
std::pair<int32_t, int32_t> HeadFor(Over over, double x, double y) {
    switch (over) {
    case Over::Camera:
        return {InchToStepsX(x) - CameraOffsetStepsX, InchToStepsY(y) - CameraOffsetStepsY};
    case Over::Nozzle:
        // The pick and the place take the nozzle's rotation centre there.
        if (JCPS.valid)
            return {InchToStepsX(x - JCPS.Ox), InchToStepsY(y - JCPS.Oy)};
        break;
    case Over::Head:
        break;
    }
    return {InchToStepsX(x), InchToStepsY(y)};
}

std::string DeskPoint(double x, double y, bool mm) {
    const double u = mm ? 25.4 : 1.0;
    return FormatText("X %.3f, Y %.3f %s", x * u, y * u, mm ? "mm" : "in");
}

// "C3's place X .., Y .. in lies past the Y- limit at .. for the camera over it (the head would go
// to Y ..)"; empty when every tool reaches the point.
std::string Outside(const std::string& what, double x, double y, std::initializer_list<Over> tools,
                    const XYTravel& travel, bool mm) {
    for (const Over over : tools) {
        const auto [hx, hy] = HeadFor(over, x, y);
        const auto breach = TravelBreachAt(hx, hy, travel);
        if (!breach)
            continue;
        return FormatText("%s %s lies past the %s limit at %s for %s (the head would go to %c %s)",
                          what.c_str(), DeskPoint(x, y, mm).c_str(), breach->Limit().c_str(),
                          TravelLength(breach->limit, breach->resolution, mm).c_str(), OverText(over),
                          breach->axis, TravelLength(breach->at, breach->resolution, mm).c_str());
    }
    return {};
}

std::string DesignatorOf(const std::string& itemText) {
    return itemText.substr(0, itemText.find(' '));
}

// The first place or pocket of the run outside the travel, in the order the run visits them.
std::string FirstOutside(PnpRunKind kind, const XYTravel& travel, bool mm) {
    const std::vector<std::string> items = Pnp().runItems(kind == PnpRunKind::SingleStep);
    // Without "Visualisation" the free-style and reel-type runs bring the head itself over the place
    // and the nozzle from there; with it (and always in a single step) the camera goes first.
    const Over look = DirectMode && kind != PnpRunKind::SingleStep ? Over::Head : Over::Camera;
    for (size_t k = 0; k < items.size(); ++k) {
        if (kind == PnpRunKind::ReelType) {
            double x = 0, y = 0, angle = 0;
            const int32_t pocket = Pnp().getFreePocket(int32_t(k), x, y, angle);
            if (pocket >= 0) {
                const std::string why = Outside("pocket " + std::to_string(pocket + 1) + " at", x, y,
                                                {Over::Camera, Over::Nozzle}, travel, mm);
                if (!why.empty())
                    return why;
            }
        }
        double x = 0, y = 0;
        if (!ComponentPlaceOfItem(items[k], x, y))
            continue;
        const std::string why =
            Outside(DesignatorOf(items[k]) + "'s place", x, y, {look, Over::Nozzle}, travel, mm);
        if (!why.empty())
            return why;
    }
    return {};
}

} // namespace

std::string PnpRunStartRefusal(PnpRunKind kind, const std::string& run) {
    const std::string lead = "\"" + run + "\" did not start: ";
    // The run would let it go at its first pick and blame the pick.
    if (IsVacuumOn())
        return lead + "a part is on the nozzle: let it go with Vacuum over free desk first.";
    if (const std::string switches = PolledLimitSwitches(); !switches.empty())
        return lead + "the head stands on the limit switch " + switches + ": jog it off the switch first.";
    const std::optional<XYTravel> travel = MachineXYTravel();
    if (!travel)
        return lead + "the machine's travel is not known (its set-up was not read).";
    if (const std::string why = FirstOutside(kind, *travel, Pnp().unitsMm()); !why.empty())
        return lead + why + ": nothing picked.";
    return {};
}

std::string PlacementsOutsideTravelNote() {
    const std::optional<XYTravel> travel = MachineXYTravel();
    if (!travel)
        return {};
    const bool mm = Pnp().unitsMm();
    int32_t outside = 0;
    std::string first;
    for (ProjectObject* o : ProjectObjectList) {
        const ComponentListReader* list = ListOfObject(*o);
        if (list == nullptr || o->visible == 0 || !o->document || !o->document->primaryPlot)
            continue;
        o->Refresh();
        for (size_t i = 0; i < list->records.size(); ++i) {
            const ComponentRecord& r = list->records[i];
            // The panel shows one side; a list without sides shows every component on both.
            if (r.layer == (PnpSide == 'B' ? 'T' : 'B'))
                continue;
            ComponentRecord placed{};
            int32_t flags = 0;
            double x = 0, y = 0;
            if (!GetPnpComponentRecord(*o->document->primaryPlot, r.designator, int32_t(i), &placed,
                                       PnpSide == 'B', &flags, nullptr) ||
                !ComponentPoint(placed, flags, x, y))
                continue;
            const std::string why = Outside(std::string(r.designator) + "'s place", x, y,
                                            {Over::Camera, Over::Nozzle}, *travel, mm);
            if (why.empty())
                continue;
            if (outside++ == 0)
                first = why;
        }
    }
    if (outside == 0)
        return {};
    return FormatText("After the move %i component%s of the placement list lie%s outside the machine's "
                      "travel, the first: %s. A run refuses them.",
                      outside, outside == 1 ? "" : "s", outside == 1 ? "s" : "", first.c_str());
}
