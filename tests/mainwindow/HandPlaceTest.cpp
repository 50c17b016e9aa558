// Pick and Place of the Board & camera group by hand, with the cameras on: a loose part picked with
// the camera a little beside it, the camera brought beside a designator's place and the part set
// down there. Where the part went down is taken from the simulator and compared with the demo's
// placement file, not with the program's records; the mount marks and the console must agree.
#include "tests/mainwindow/DemoJobFixture.h"
#include "tests/mainwindow/MachinePageDriver.h"

#include "base/ui/TtyConsole.h"

#include <cstdlib>
#include <set>

namespace {

constexpr double kAtPlaceMm = 0.5;

struct HandPlaceCase {
    const char* selected;    // the designator clicked in the panel
    const char* at;          // whose place the camera is brought beside for the set-down
    double pickDx, pickDy;   // the camera from the part at the pick, mm
    double placeDx, placeDy; // the camera from the place at the set-down, mm
    int quarterTurns = 0;    // clicks on the nozzle's +90 button between pick and place
};

class HandPlace : public DemoJob {
protected:
    // At rest, and the link's reading of the position caught up with the simulator.
    bool Settled() {
        const auto sim = machine_.controller->Snapshot();
        const auto p = ::GetMachinePosition();
        return !IsMachineOperationActive() && !sim.moving && p.x == sim.x && p.y == sim.y;
    }
    sim::SimPart PartOf(int32_t id) {
        for (const sim::SimPart& p : machine_.controller->Parts())
            if (p.id == id)
                return p;
        return {};
    }
    std::string Console(TFormCNC& form) {
        form.Console()->DrainAll();
        return std::string(form.Console()->Buffer().Text());
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The number after "said" in the text (the first such).
    static double NumberAfter(const std::string& text, const std::string& said) {
        const size_t at = text.find(said);
        return at == std::string::npos ? -1 : std::atof(text.c_str() + at + said.size());
    }
};

} // namespace

// A part set down by hand counts where the part lies, not where the nozzle stood: the camera saw
// the part beside its centre when it was picked, and the part keeps that offset on the nozzle,
// turned with it. It marks the designator at whose place it lies within 0.5 mm, the selected one
// or another, and nothing otherwise; the console names the distance judged.
TEST_F(HandPlace, APlaceCountsWhereThePartLiesAtAnyDesignatorsPlace) {
    TFormCNC form;
    PrepareLoose(form);
    if (HasFatalFailure())
        return;
    std::map<std::string, Placement> rows;
    for (const Placement& p : DemoPlacements())
        if (p.side == 'T')
            rows[p.designator] = p;
    const BoardFrame board = BoardOnDesk('T');
    ASSERT_LT(board.worstHole, 0.01 * kMm);
    const auto padOf = [&](const std::string& designator) {
        const Placement& f = rows.at(designator);
        std::pair<double, double> at;
        board.Place(f.xMm * kMm, f.yMm * kMm, &at.first, &at.second);
        return at;
    };
    const HandPlaceCase cases[] = {
        // The nozzle 0.45 mm beside C1's place, and the part lying 0.35 mm right and 0.4 mm down of
        // the nozzle.
        {"C1", "C1", -0.35, 0.4, 0.45, 0},
        // At R3's pads with C1 selected.
        {"C1", "R3", 0, 0, 0, 0},
        // The nozzle 0.7 mm off, and the part lying 0.3 mm off.
        {"C2", "C2", 0.4, 0, 0.7, 0},
        {"C3", "C3", 0, 0.3, 0, 1.0},
        {"C4", "C4", 0, 0, 0.8, 0},
        {"C5", "C5", 0.3, 0, 3.3, 0},
        // The part turned with the nozzle between pick and place: off by its turned offset (on the
        // place or 0.85 mm or more beside it, as the turn goes).
        {"C6", "C6", 0.5, 0, 0.5, 0, 1},
        {"R4", "R4", 0.6, 0, 0, 0.6, 1},
    };
    std::vector<int32_t> handParts;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const HandPlaceCase& c = cases[k];
        SCOPED_TRACE(std::string(c.selected) + " set down at " + c.at + " case " + std::to_string(k));
        sim::SimPartSpec spec;
        spec.xInch = 1.0 + 0.3 * double(k);
        spec.yInch = 6.5;
        const int32_t id = machine_.controller->AddPart(spec);
        handParts.push_back(id);
        ClickDesignator(form, c.selected);
        if (HasFatalFailure())
            return;
        const sim::SimPart lying = PartOf(id);
        CameraTo(lying.xInch + c.pickDx * kMm, lying.yInch + c.pickDy * kMm);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
        ClickOnItsPage(form, "TntSpeedButtonPickComponent");
        ASSERT_TRUE(PumpUntil([&] { return Settled() && machine_.controller->HeldPart() == id; }));
        // A turn the pick's lift undid is clicked once more: the part goes down turned.
        const auto turned = [&] { return std::fabs(AngleDiff(PartOf(id).angleDeg, lying.angleDeg)) > 45; };
        for (int q = 0; q < c.quarterTurns || (c.quarterTurns != 0 && !turned() && q < 4); ++q) {
            ClickOnItsPage(form, "TntSpeedButtonRotateComponent90plus");
            ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
        }
        const auto [padX, padY] = padOf(c.at);
        CameraTo(padX + c.placeDx * kMm, padY + c.placeDy * kMm);
        if (HasFatalFailure())
            return;
        const int placesBefore = Count(Console(form), "Place: ");
        ClickOnItsPage(form, "TntSpeedButtonPlaceComponent");
        ASSERT_TRUE(PumpUntil([&] { return Settled() && machine_.controller->HeldPart() == -1; }));
        const sim::SimPart down = PartOf(id);
        ASSERT_EQ(down.timesPlaced, 1);
        if (c.quarterTurns != 0) {
            ASSERT_TRUE(turned()) << "the part was not turned";
        }

        // The designator whose place the part lies nearest, as the file and the simulator have it.
        std::string nearest;
        double nearestMm = 1e9;
        for (const auto& [designator, row] : rows) {
            const auto [x, y] = padOf(designator);
            if (const double d = std::hypot(down.xInch - x, down.yInch - y) / kMm; d < nearestMm) {
                nearestMm = d;
                nearest = designator;
            }
        }
        ASSERT_GT(std::fabs(nearestMm - kAtPlaceMm), 0.1) << "the case lies at the limit: " << nearestMm;
        const bool mounted = nearestMm <= kAtPlaceMm;
        const std::string said = Console(form);
        ASSERT_EQ(Count(said, "Place: "), placesBefore + 1);
        const size_t line = said.rfind("Place: ");
        const std::string place =
            said.substr(line, said.find_first_of(std::string("\r\n\0", 3), line) - line);
        if (mounted) {
            EXPECT_NE(place.find(": " + nearest + " is marked mounted"), std::string::npos) << place;
            EXPECT_NEAR(NumberAfter(place, "went down "), nearestMm, 0.1) << place;
            EXPECT_NE(place.find(" mm from " + nearest + "'s place"), std::string::npos) << place;
        } else {
            EXPECT_EQ(place.find("marked mounted"), std::string::npos) << place;
            const auto [sx, sy] = padOf(c.selected);
            const double selectedMm = std::hypot(down.xInch - sx, down.yInch - sy) / kMm;
            EXPECT_NEAR(NumberAfter(place, " in, "), selectedMm, 0.1) << place;
            // The point said is where the part lies.
            EXPECT_NEAR(NumberAfter(place, "went down at X "), down.xInch, 0.06 * kMm) << place;
            EXPECT_NEAR(NumberAfter(place, ", Y "), down.yInch, 0.06 * kMm) << place;
        }
        if (!mounted || nearest != c.selected) {
            EXPECT_NE(place.find(std::string(c.selected) + " stays unmounted."), std::string::npos) << place;
        }

        // Every designator of the side is marked mounted exactly when a hand part lies on its place:
        // a run skips none the hand left open, and sets no part on one the hand placed.
        std::set<std::string> covered;
        for (const int32_t part : handParts) {
            const sim::SimPart p = PartOf(part);
            for (const auto& [designator, row] : rows) {
                const auto [x, y] = padOf(designator);
                if (std::hypot(p.xInch - x, p.yInch - y) / kMm <= kAtPlaceMm)
                    covered.insert(designator);
            }
        }
        TFormFilterPNP& panel = *form.FormFilterPNP;
        auto* list = panel.findChild<QListWidget*>("ListBoxDesignator");
        for (const auto& [designator, row] : rows) {
            ASSERT_TRUE(panel.FindDesignator(QString::fromStdString(designator)));
            EXPECT_EQ(panel.StateOfItem(list->currentRow()) == kMountMounted, covered.count(designator) == 1)
                << designator;
        }
    }
    EXPECT_TRUE(machineBoxes_.empty()) << machineBoxes_.front();
    form.SetNoPrompt(true);
    form.close();
}
