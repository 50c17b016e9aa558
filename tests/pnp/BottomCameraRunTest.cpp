// The runs on the simulated machine and its two simulated cameras. With "Use Bottom Camera": parts
// that lie off-centre and turned in their pockets are picked where the pocket is, centred over the
// bottom camera and set down on their board points, on the board as loaded and on one moved and
// turned on the desk. Where each part landed is read from the simulator and compared with the
// placement list, not with the program's records. With either camera: a place with no part to
// pick ends the run before anything is counted.
#include "SimCamerasFixture.h"

#include "board/DeskGlobals.h"
#include "pnp/ComponentListFile.h"
#include "pnp/MountStates.h"
#include "pnp/PnpRuns.h"

#include <cmath>
#include <map>

namespace {

constexpr double kMm = 1 / 25.4;

// The board's placement list: millimetres, rotation counter-clockwise seen from above.
struct Row {
    const char* designator;
    double xMm, yMm, rotation;
};
const Row kRows[] = {
    {"R1", 10, 10, 0}, {"R2", 30, 12, 90}, {"C1", 20, 30, 180}, {"C2", 42, 36, 270}, {"R3", 8, 40, 0},
};

// How a part lies in its pocket: its centre off the pocket's centre and its turn against the
// strip. The run picks at the pocket's centre, so the nozzle holds it off its axis.
struct Lie {
    double dxMm, dyMm, turnDeg;
};

double AngleDiff(double a, double b) {
    return std::remainder(a - b, 360.0);
}

class BottomCameraRunTest : public SimCamerasFixture {
protected:
    // Where the bottom camera looks up (inch), and the correction its saved profile adds to the
    // nozzle's position over it.
    static constexpr double kBottomX = 1.0, kBottomY = 6.0;
    double profileCorrectionX = 0, profileCorrectionY = 0;

    ProjectObject* board = nullptr;
    std::vector<std::string> items;
    size_t focus = 0;
    std::vector<std::string> mounted;
    // The pockets of the strip: a row along X.
    static constexpr double kPocketX = 1.0, kPocketY = 1.5, kPitch = 0.3;
    // Each pocket's part, by pocket.
    std::vector<int32_t> pocketParts;

    void SetUp() override {
        SimCamerasFixture::SetUp();
        if (HasFatalFailure())
            return;
        ViewSide = 'T';
        PnpSide = 'T';
        DirectMode = false;
        Cameras.slot[1].offsetX = float(kBottomX);
        Cameras.slot[1].offsetY = float(kBottomY);
        WireWindow();
    }

    void TearDown() override {
        DirectMode = false;
        SimCamerasFixture::TearDown();
    }

    bool bottomCamera = true;
    std::vector<std::string> popups;

    // The window round the run: the component panel walks the list's items in order, and the
    // camera switch brings the nozzle over the bottom camera as the camera window does.
    void WireWindow() {
        PnpHost& h = Pnp();
        h.useBottomCamera = [this] { return bottomCamera; };
        h.popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        h.focusedDesignator = [this] {
            return focus < std::size(kRows) ? std::string(kRows[focus].designator) : std::string();
        };
        h.activateCamera = [this](int slot, bool move, int32_t z) { return SwitchCamera(slot, move, z); };
        h.panelExists = [] { return true; };
        h.prepareSelectedComponent = [this](bool centre) {
            return PrepareComponent(centre, focus < items.size() ? items[focus] : std::string());
        };
        h.setSelectedState = [this](int32_t state) {
            if (state == 2 && focus < items.size())
                mounted.push_back(items[focus]);
            return true;
        };
        h.selectNextNotMounted = [this] {
            if (focus + 1 >= items.size())
                return false;
            ++focus;
            return true;
        };
        h.moveToLastComponent = [] { return MoveToLastComponent(); };
        // The selection handler loads the focused component and, with the bottom camera active,
        // turns the nozzle to its angle.
        h.refreshPnpSelection = [this] {
            if (focus < items.size() && LoadComponentOfItem(items[focus]) && IsBottomCameraActive())
                TurnNozzleToCurrentComponent();
        };
        h.getFreePocket = [this](int32_t k, double& x, double& y, double& angle) {
            if (k < 0 || size_t(k) >= pocketParts.size())
                return -1;
            x = kPocketX + k * kPitch;
            y = kPocketY;
            angle = 0;
            return k;
        };
    }

    bool SwitchCamera(int slot, bool move, int32_t z) {
        int32_t code = 0;
        if (!SelectCameraProfile(slot, 0) || !StartCamera(slot, &code))
            return false;
        if (slot == 1 && move) {
            const MachinePosition p = GetMachinePosition();
            const int32_t x = int32_t(std::lround((kBottomX + profileCorrectionX) * 1e4));
            const int32_t y = int32_t(std::lround((kBottomY + profileCorrectionY) * 1e4));
            if (!MoveRelativeAndWait(x - p.x, y - p.y, 0, 0, 0))
                return false;
            if (z != kPositionNotSet && !MoveRelativeAndWait(0, 0, z - GetMachinePosition().z, 0, 0))
                return false;
        }
        return true;
    }

    // The board's list on the desk, one panel item per row.
    void LoadBoard() {
        std::string text = "Designator,Footprint,Comment,X(mm),Y(mm),Layer,Rotation\n";
        for (const Row& r : kRows)
            text += std::string(r.designator) + ",0805,10k," + std::to_string(r.xMm) + "," +
                    std::to_string(r.yMm) + ",T," + std::to_string(r.rotation) + "\n";
        auto list = std::make_unique<ComponentListReader>("board.csv", 0, 0);
        ASSERT_TRUE(ReadComponentListBytes(*list, text)) << list->refusal;
        list->SetListId(1, true);
        auto o = std::make_unique<ProjectObject>();
        ASSERT_TRUE(o->AttachPnpList(0, 0, std::move(list), false));
        o->pnpOptions = 1;
        board = AddProjectObject(std::move(o));
        items.clear();
        for (int32_t row = 0; row < int32_t(std::size(kRows)); ++row) {
            ComponentRecord r{};
            std::snprintf(r.designator, sizeof r.designator, "%s", kRows[row].designator);
            r.listId = 1;
            r.ownerObjectId = 1;
            r.row = row;
            items.push_back(DesignatorItemText(r));
        }
        focus = 0;
        mounted.clear();
    }

    // The board loaded afresh in the middle of the desk, away from the strip, then moved by
    // (shiftX, shiftY) inch and turned about its first point (the world's Y runs against the
    // desk's).
    void LoadBoardAt(double shiftXInch, double shiftYInch, double turnRad) {
        InitProjectObjects();
        LoadBoard();
        ASSERT_FALSE(HasFatalFailure());
        const double r = LiveViewState.RasterDpi;
        board->SetPosition(board->x + (2.5 + shiftXInch) * r, board->y - (2.0 + shiftYInch) * r, false);
        board->Refresh();
        if (turnRad != 0) {
            ASSERT_TRUE(board->RotateBy(turnRad, board->x, board->y));
        }
        board->Refresh();
    }

    // One part per pocket, lying as given: across the strip, as its pocket holds it.
    void FillPockets(const std::vector<Lie>& lies) {
        machine.controller->ClearParts();
        pocketParts.clear();
        for (size_t k = 0; k < lies.size(); ++k)
            pocketParts.push_back(AddPart(kPocketX + double(k) * kPitch + lies[k].dxMm * kMm,
                                          kPocketY + lies[k].dyMm * kMm, lies[k].turnDeg - 90));
    }

    // The reel-type run from its start button to its end, the main timer's ticks driving it; the
    // nozzle at whatever angle the run before left it.
    void RunReel() {
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(int32_t(std::lround(kPocketX * 1e4)) - CameraOffsetStepsX - p.x,
                                        int32_t(std::lround(kPocketY * 1e4)) - CameraOffsetStepsY - p.y, 0, 0,
                                        0));
        ASSERT_TRUE(WaitSimIdle());
        StartOrStopRun(PnpRunKind::ReelType);
        for (int tick = 0; tick < 1000 && IsAnyPnpRunActive(); ++tick)
            ServeRunSteps();
        ASSERT_FALSE(IsAnyPnpRunActive());
        ASSERT_TRUE(WaitSimIdle());
    }

    struct Landing {
        std::string designator;
        double x, y, angle;         // where the part lies (inch, degrees)
        double fileX, fileY, fileA; // the list's place (inch, degrees)
    };

    // Every component of the list, from the part of the pocket the run took for it.
    std::vector<Landing> Landings() {
        std::map<int32_t, sim::SimPart> parts;
        for (const sim::SimPart& p : machine.controller->Parts())
            parts[p.id] = p;
        std::vector<Landing> out;
        for (size_t k = 0; k < std::size(kRows); ++k) {
            const sim::SimPart& p = parts.at(pocketParts.at(k));
            EXPECT_EQ(p.state, sim::SimPartState::OnDesk) << kRows[k].designator;
            EXPECT_EQ(p.timesPlaced, 1) << kRows[k].designator;
            out.push_back({kRows[k].designator, p.xInch, p.yInch, p.angleDeg, kRows[k].xMm * kMm,
                           kRows[k].yMm * kMm, kRows[k].rotation});
        }
        return out;
    }

    // The board's pose on the desk from the landings alone: the turn and shift that carry the
    // list's points closest onto them (least squares). Every part must then lie on its point
    // within 0.05 mm and be turned by the same turn within 0.5 degrees.
    static double ExpectOneRigidPose(const std::vector<Landing>& landed) {
        double mx = 0, my = 0, fx = 0, fy = 0;
        for (const Landing& l : landed) {
            mx += l.x;
            my += l.y;
            fx += l.fileX;
            fy += l.fileY;
        }
        const double n = double(landed.size());
        mx /= n, my /= n, fx /= n, fy /= n;
        double dot = 0, cross = 0;
        for (const Landing& l : landed) {
            const double ax = l.fileX - fx, ay = l.fileY - fy, bx = l.x - mx, by = l.y - my;
            dot += ax * bx + ay * by;
            cross += ax * by - ay * bx;
        }
        const double turn = std::atan2(cross, dot);
        const double c = std::cos(turn), s = std::sin(turn);
        for (const Landing& l : landed) {
            const double ax = l.fileX - fx, ay = l.fileY - fy;
            const double wantX = mx + c * ax - s * ay, wantY = my + s * ax + c * ay;
            EXPECT_NEAR(l.x, wantX, 0.05 * kMm) << l.designator;
            EXPECT_NEAR(l.y, wantY, 0.05 * kMm) << l.designator;
            EXPECT_NEAR(AngleDiff(l.angle, l.fileA + turn * 180 / M_PI), 0, 0.5)
                << l.designator << " lies at " << l.angle;
        }
        return turn * 180 / M_PI;
    }
};

// The parts lie off their pockets' centres by up to 0.4 mm and turned by up to 12 degrees; the
// nozzle picks each where the pocket is, so it carries it off its axis. The bottom camera's centring
// measures that offset and the turn, and every part lands on its board point as the list gives it,
// on the board as loaded and on the board moved and turned on the desk.
TEST_F(BottomCameraRunTest, OffCentrePicksLandOnTheirBoardPoints) {
    const std::vector<Lie> lies = {
        {0.3, 0, 0}, {0, -0.35, 4}, {-0.25, 0.2, -8}, {0.4, 0.3, 12}, {-0.3, -0.3, -12},
    };
    struct Case {
        const char* name;
        double shiftXInch, shiftYInch; // the board moved on the desk
        double turnRad;                // and turned about its first point
        bool bentNozzle;               // a nozzle with runout, calibrated
    };
    const Case cases[] = {
        {"board as loaded", 0, 0, 0, false},
        {"board moved and turned", 0.35, -0.2, 0.3, false},
        {"board moved and turned, calibrated bent nozzle", -0.15, 0.25, -0.45, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBoardAt(c.shiftXInch, c.shiftYInch, c.turnRad);
        ASSERT_FALSE(HasFatalFailure());

        JCPS = NozzleRunout{};
        profileCorrectionX = profileCorrectionY = 0;
        machine.controller->SetNozzleRunout(0, 0);
        if (c.bentNozzle) {
            // 0.2 mm at 120 degrees, and the record its calibration gives: the turning centre
            // (Ox, Oy) from where the program puts the nozzle; the bottom camera's profile was
            // taken with that centre over the camera.
            const double radius = 0.2 * kMm, phase = 120 * M_PI / 180;
            machine.controller->SetNozzleRunout(radius, 120);
            JCPS.Ox = -radius * std::cos(phase);
            JCPS.Oy = -radius * std::sin(phase);
            JCPS.valid = true;
            profileCorrectionX = -JCPS.Ox;
            profileCorrectionY = -JCPS.Oy;
        }
        FillPockets(lies);
        RunReel();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(mounted, items) << "each component marked mounted once, in order";
        const std::vector<Landing> landed = Landings();
        const double turn = ExpectOneRigidPose(landed);
        EXPECT_NEAR(std::fabs(turn), std::fabs(c.turnRad) * 180 / M_PI, 0.05);
    }
}

// The machine feels no part on the nozzle: a pocket the camera sees empty after the pick proves a
// part was lifted only if it held one before. The strip's second pocket holds none: the reel-type
// run places R1 from the first pocket and ends at R2, before its pick, counting nothing for it and
// leaving the third pocket's part where it lies; with the bottom camera the empty nozzle seen from
// below ends it. The free-style and single-step runs, started with the camera over that pocket,
// end at R1 the same way.
TEST_F(BottomCameraRunTest, APlaceWithNoPartEndsTheRunBeforeItsPick) {
    struct Case {
        const char* name;
        PnpRunKind kind;
        bool bottom, direct;
        const char* end; // the end line's tail
    } cases[] = {
        {"reel-type, the camera over each pocket", PnpRunKind::ReelType, false, false,
         "Placed: 1 - ended at R2: pocket 2 is empty"},
        {"reel-type, the nozzle straight to each pocket", PnpRunKind::ReelType, false, true,
         "Placed: 1 - ended at R2: pocket 2 is empty"},
        {"reel-type, the bottom camera", PnpRunKind::ReelType, true, false,
         "Placed: 1 - ended at R2: component not detected on the nozzle"},
        {"single-step", PnpRunKind::SingleStep, false, false,
         "Placed: 0 - ended at R1: the camera sees no part to pick under it"},
        {"free-style", PnpRunKind::FreeStyle, false, false,
         "Placed: 0 - ended at R1: the camera sees no part to pick under it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBoardAt(0, 0, 0);
        ASSERT_FALSE(HasFatalFailure());
        bottomCamera = c.bottom;
        DirectMode = c.direct;
        JCPS = NozzleRunout{};
        popups.clear();
        machine.controller->ClearParts();
        pocketParts = {AddPart(kPocketX, kPocketY, 0), -1, AddPart(kPocketX + 2 * kPitch, kPocketY, 0)};
        const std::vector<sim::SimPart> laid = machine.controller->Parts();
        if (c.kind == PnpRunKind::ReelType) {
            RunReel();
        } else {
            // The camera over the empty pocket.
            const MachinePosition p = GetMachinePosition();
            ASSERT_TRUE(MoveRelativeAndWait(
                int32_t(std::lround((kPocketX + kPitch) * 1e4)) - CameraOffsetStepsX - p.x,
                int32_t(std::lround(kPocketY * 1e4)) - CameraOffsetStepsY - p.y, 0, -p.a, 0));
            ASSERT_TRUE(WaitSimIdle());
            StartOrStopRun(c.kind);
            for (int tick = 0; tick < 1000 && IsAnyPnpRunActive(); ++tick)
                ServeRunSteps();
            ASSERT_FALSE(IsAnyPnpRunActive());
            ASSERT_TRUE(WaitSimIdle());
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_TRUE(popups[0].ends_with(c.end)) << popups[0];
        const bool firstPlaced = c.kind == PnpRunKind::ReelType;
        EXPECT_EQ(mounted, firstPlaced ? std::vector<std::string>{items.at(0)} : std::vector<std::string>{});
        // The simulator: the first pocket's part on the board only when it was counted, the third
        // one's in its pocket, nothing on the nozzle.
        EXPECT_EQ(machine.controller->HeldPart(), -1);
        for (const sim::SimPart& p : machine.controller->Parts()) {
            const bool first = p.id == pocketParts[0];
            EXPECT_EQ(p.timesPlaced, first && firstPlaced ? 1 : 0) << p.id;
            for (const sim::SimPart& l : laid)
                if (l.id == p.id && !(first && firstPlaced)) {
                    EXPECT_NEAR(p.xInch, l.xInch, 0.001) << p.id;
                    EXPECT_NEAR(p.yInch, l.yInch, 0.001) << p.id;
                }
        }
    }
}

} // namespace
