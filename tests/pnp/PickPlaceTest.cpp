// Pick and place on the simulated controller: the moves and Z sequence of a cycle at each speed
// level, the descents with and without known heights, the failure codes, the runout and
// bottom-camera corrections of the place.
#include "PnpMachineFixture.h"

#include "machine/link/WireProtocol.h"
#include "pnp/PnpRuns.h"

#include <cmath>
#include <cstdio>

namespace {

using ZMove = std::pair<int32_t, int32_t>; // (Z change, rate)

class PickPlaceTest : public PnpMachineFixture {
protected:
    void SetUp() override {
        PnpMachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Pnp().messageBox = [this](const std::string& text, const std::string& caption, int style) {
            boxes.push_back(text + "|" + caption + "|" + std::to_string(style));
            return 1;
        };
        // A desk the nozzle touches well below the nozzle height: the moves end where they aim.
        SurfaceAt(-1000);
    }

    // Moves the head and forgets the motion so far.
    void StartAt(int32_t x, int32_t y, int32_t z, int32_t a) {
        PlaceHead(x, y, z, a);
        machine.controller->RecordMotion(true);
    }

    bool VacuumOutputs(uint8_t value) {
        const auto s = Sim();
        return s.auxOutputs[0] == value && s.auxOutputs[2] == value;
    }

    std::vector<std::string> boxes;
};

// 10000 steps per inch: nozzle height 394, slow zone top 2363, slow zone 1969 steps.
TEST_F(PickPlaceTest, PickThenPlaceMovesAndZSequenceAtEachSpeedLevel) {
    struct Case {
        int32_t level;
        int32_t fast, slow; // rates of 271 ipm x L and 20 ipm x (L - 1) / 2 + 1
        bool liftAndTurnInOneMove;
    };
    // 45166, 3333, 90333, 6666 steps/s as the wire carries them (multiples of 4); 135500 is above
    // the Z axis's maximum rate, which the link sends instead.
    const Case cases[] = {{1, 45168, 3336, false}, {2, 90336, 5000, false}, {3, 121952, 6668, true}};
    CameraOffsetStepsX = 5000;
    CameraOffsetStepsY = -3000;
    for (const Case& c : cases) {
        SCOPED_TRACE("speed level " + std::to_string(c.level));
        SpeedLevel = c.level;
        PnpRun = PnpRunState{};
        StartAt(20000, 10000, kStartZ, 3200);

        ASSERT_TRUE(PickComponent(false));
        ASSERT_TRUE(WaitSimIdle());
        const std::vector<ZMove> down = {{-16637, c.fast}, {-1969, c.slow}};
        std::vector<ZMove> expected = down;
        expected.insert(expected.end(), {{1969, c.slow}, {16637, c.fast}});
        EXPECT_EQ(ZMoves(kStartZ), expected);
        // The nozzle went down where the camera looked, turned to 0, and took the component.
        EXPECT_EQ(PnpRun.PickupX, 25000);
        EXPECT_EQ(PnpRun.PickupY, 7000);
        EXPECT_EQ(PnpRun.PickupZ, kStartZ);
        EXPECT_TRUE(VacuumOutputs(1));
        EXPECT_TRUE(ShowComponentBody);
        EXPECT_NEAR(PnpRun.PendingRotation, 3200 * 2 * M_PI / 25600, 1e-12);
        // The lift turns the component back by the angle it was seen at.
        int turns = 0;
        int32_t a = 3200, z = kStartZ;
        for (const sim::SimMotionRecord& m : machine.controller->Motion()) {
            if (m.target[3] != a) {
                ++turns;
                EXPECT_EQ(m.target[2] != z, c.liftAndTurnInOneMove && turns == 2);
            }
            a = m.target[3];
            z = m.target[2];
        }
        EXPECT_EQ(turns, 2) << "to 0 over the component, back by the pick angle";
        // The camera came back over the pick point.
        EXPECT_EQ(Sim().x, 20000);
        EXPECT_EQ(Sim().y, 10000);
        EXPECT_EQ(NormalizedA(Sim().a), 25600 - 3200);

        StartAt(40000, 30000, kStartZ, Sim().a);
        ASSERT_TRUE(PlaceComponent());
        ASSERT_TRUE(WaitSimIdle());
        expected = down;
        expected.insert(expected.end(), {{1969, c.slow}, {16637, c.fast}});
        EXPECT_EQ(ZMoves(kStartZ), expected);
        EXPECT_EQ(PnpRun.LastPlaceX, 45000);
        EXPECT_EQ(PnpRun.LastPlaceY, 27000);
        EXPECT_TRUE(VacuumOutputs(0));
        EXPECT_FALSE(ShowComponentBody);
        // The camera is back over the placed point and the nozzle turned back.
        EXPECT_EQ(Sim().x, 40000);
        EXPECT_EQ(Sim().y, 30000);
        EXPECT_EQ(NormalizedA(Sim().a), 0);
        EXPECT_EQ(PnpRun.PendingRotation, 0);
        EXPECT_EQ(Sim().limitModeNormal, 1);
        EXPECT_EQ(Sim().limitOverrideMask, 0);
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(IsMachineOperationActive());
    EXPECT_TRUE(WaitLogged("Pick Pump delay = 225ms\r\n"));  // level 1
    EXPECT_TRUE(WaitLogged("Place Pump delay = 175ms\r\n")); // level 2
    EXPECT_TRUE(WaitLogged("Juki corr: undef\r\n"));
}

TEST_F(PickPlaceTest, DescentsWithoutHeightsAndFromInsideTheSlowZone) {
    // Without the heights the descent is one slow five-inch move that the desk ends.
    TwoStageDescent = false;
    SurfaceAt(394);
    StartAt(0, 0, kStartZ, 0);
    ASSERT_TRUE(PickComponent_Ex(0.5, 0.5));
    ASSERT_TRUE(WaitSimIdle());
    std::vector<ZMove> moves = ZMoves(kStartZ);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.front(), ZMove(-50000, 5000));
    EXPECT_EQ(Sim().z, kStartZ) << "lifted back to the Z reference";

    // Already inside the slow zone: one slow move down, nothing up first.
    TwoStageDescent = true;
    SurfaceAt(-1000);
    StartAt(0, 0, 2000, 0);
    ASSERT_TRUE(PlaceComponent_Ex(0.5, 0.5));
    ASSERT_TRUE(WaitSimIdle());
    moves = ZMoves(2000);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.front(), ZMove(-1606, 5000));
    EXPECT_EQ(Sim().z, 2000) << "lifted back to where the place began";
}

TEST_F(PickPlaceTest, NoZReferenceOrABusyMachineRefusesWithoutMoving) {
    struct Case {
        const char* name;
        bool pick;
        bool zReference, busy;
        const char* code;
    };
    const Case cases[] = {
        {"pick, no Z reference", true, false, false, "PickComponent_Ex ERR=1\r\n"},
        {"pick, busy", true, true, true, "PickComponent_Ex ERR=1\r\n"},
        {"place, no Z reference", false, false, false, "PlaceComponent_Ex ERR=1\r\n"},
        {"place, busy", false, true, true, "PlaceComponent_Ex ERR=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAt(1000, 1000, kStartZ, 0);
        Machine().zReferenceKnown = c.zReference;
        Machine().busy = c.busy;
        EXPECT_FALSE(c.pick ? PickComponent_Ex(0.5, 0.5) : PlaceComponent_Ex(0.5, 0.5));
        Machine().busy = false;
        Machine().zReferenceKnown = true;
        EXPECT_TRUE(WaitLogged(c.code));
        EXPECT_TRUE(machine.controller->Motion().empty());
        EXPECT_TRUE(VacuumOutputs(0));
    }
    // Through the pick button the failure cleans up and says so.
    Machine().zReferenceKnown = false;
    EXPECT_FALSE(PickComponent(false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Component not detected!|VkPNP -> Error!|32");
    EXPECT_FALSE(ShowComponentBody);
    EXPECT_FALSE(IsMachineOperationActive());
    EXPECT_TRUE(machine.controller->Motion().empty()) << "no pick-up place to go back to";
}

TEST_F(PickPlaceTest, EmergencyStopsEndTheCycleWithTheirCodes) {
    enum Stage { Descent, PumpDelay, Lift, ZReferenceLost };
    struct Case {
        bool pick;
        Stage stage;
        const char* code;
    };
    const Case cases[] = {
        {true, Descent, "PickComponent_Ex ERR=2"},          {true, PumpDelay, "PickComponent_Ex ERR=3"},
        {true, ZReferenceLost, "PickComponent_Ex ERR=4"},   {true, Lift, "PickComponent_Ex ERR=5"},
        {false, Descent, "PlaceComponent_Ex ERR=2"},        {false, PumpDelay, "PlaceComponent_Ex ERR=3"},
        {false, ZReferenceLost, "PlaceComponent_Ex ERR=4"}, {false, Lift, "PlaceComponent_Ex ERR=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Machine().emStop = false;
        Machine().stopRequested = false;
        Machine().zReferenceKnown = true;
        DoEmStop(false);
        ASSERT_TRUE(WaitUntil([this] { return !Sim().emergencyStop; }));
        StartAt(0, 0, kStartZ, 0);
        SetVacuum(!c.pick);
        ASSERT_TRUE(WaitUntil([&] { return VacuumOutputs(c.pick ? 0 : 1); }));
        // The vacuum has changed once the nozzle is down.
        const auto vacuumChanged = [this, pick = c.pick] { return VacuumOutputs(pick ? 1 : 0); };
        std::function<bool()> when;
        switch (c.stage) {
        case Descent:
            when = [this] { return Sim().z < 5000; };
            break;
        case PumpDelay:
        case ZReferenceLost:
            when = vacuumChanged;
            break;
        case Lift:
            when = [this, vacuumChanged] { return vacuumChanged() && Sim().z > 5000; };
            break;
        }
        if (c.stage == ZReferenceLost)
            DuringWaits(when, [] { Machine().zReferenceKnown = false; });
        else
            DuringWaits(when, [] { DoEmStop(true); });
        EXPECT_FALSE(c.pick ? PickComponent_Ex(0.5, 0.5) : PlaceComponent_Ex(0.5, 0.5));
        SetMessagePumpHooks(MessagePumpHooks{});
        EXPECT_TRUE(WaitLogged(std::string(c.code) + "\r\n"));
        EXPECT_EQ(IsEmStop(), c.stage != ZReferenceLost);
    }
    DoEmStop(false);
}

TEST_F(PickPlaceTest, RunoutCorrectionByHand) {
    struct Case {
        bool valid;
        double R, alfa, Ox, Oy, angle;
        int32_t dX, dY;
    };
    // cX = Ox - R sin(angle - alfa), cY = Oy - R cos(angle - alfa); d = -trunc(c x 10000).
    const Case cases[] = {
        {false, 0.002, 0, 0.001, 0.001, 1.0, 0, 0},
        {true, 0, 0, 0.00127, -0.00127, 0, -12, 12},             // 12.7 and -12.7 cut towards 0
        {true, 0.001, 0, 0.00003, 0, M_PI / 6, 4, 8},            // -4.7, -8.66
        {true, 0.00155, M_PI / 2, 0.00025, 0, M_PI / 2, -2, 15}, // phase cancels the angle
        {true, 0.00155, 0, 0, 0, 3 * M_PI / 2, -15, 0},          // 270 degrees
    };
    for (const Case& c : cases) {
        JCPS = NozzleRunout{};
        JCPS.valid = c.valid;
        JCPS.R = c.R;
        JCPS.alfa = c.alfa;
        JCPS.Ox = c.Ox;
        JCPS.Oy = c.Oy;
        int32_t dX = 99, dY = 99;
        GetNozzleOffsetCorrection(c.angle, dX, dY);
        EXPECT_EQ(dX, c.dX) << c.angle;
        EXPECT_EQ(dY, c.dY) << c.angle;
    }
    EXPECT_TRUE(WaitLogged("Juki corr: undef\r\n"));
    EXPECT_TRUE(
        WaitLogged("Juki corr PLACE: (1.3mil, -1.3mil) (JCPS.R=0.00mil JCPS.alfa=0.0000 Angle=0.0000, "
                   "JCPS.Ox=1.27mil, JCPS.Oy=-1.27mil)\r\n"));
}

TEST_F(PickPlaceTest, PlaceTargetFollowsTheNozzleAngleUnlessTheBottomCameraMeasured) {
    struct Case {
        int32_t a;
        bool measured;
        int32_t dX, dY;
    };
    // R 1.55 mil at phase 0; the bottom camera saw the component 12.35 mil right, 4.55 mil down.
    const Case cases[] = {
        {0, false, 0, 15},
        {6400, false, 15, 0},
        {0, true, -123, 60},
        {6400, true, -123, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + (c.measured ? " measured" : ""));
        JCPS = NozzleRunout{};
        JCPS.valid = true;
        JCPS.R = 0.00155;
        StartAt(0, 0, kStartZ, c.a);
        BottomCorrection.valid = c.measured;
        BottomCorrection.dX = 0.01235;
        BottomCorrection.dY = -0.00455;
        ASSERT_TRUE(PlaceComponentAt(1.0, 2.0));
        EXPECT_EQ(PnpRun.LastPlaceX, 10000 + c.dX);
        EXPECT_EQ(PnpRun.LastPlaceY, 20000 + c.dY);
        EXPECT_EQ(PnpRun.LastPlaceA, c.a) << "the place does not turn the nozzle";
        EXPECT_FALSE(BottomCorrection.valid) << "used once";
    }
}

TEST_F(PickPlaceTest, WithTheBottomCameraThePickMeasuresTheComponentOnTheNozzle) {
    std::vector<std::string> calls;
    Pnp().useBottomCamera = [] { return true; };
    Pnp().activateCamera = [&](int camera, bool move, int32_t z) {
        calls.push_back("camera " + std::to_string(camera) + (move ? " moved at " : " at ") +
                        std::to_string(z));
        return true;
    };
    Pnp().refreshPnpSelection = [&] {
        calls.push_back(BottomCorrection.capturing ? "selection while capturing" : "selection");
    };
    Pnp().resetCameraAreaCache = [&] { calls.push_back("camera area"); };
    StartAt(1000, 1000, kStartZ, 0);
    // The seek finds nothing here: the pick fails after lifting the component.
    EXPECT_FALSE(PickComponent_Ex(0.5, 0.5));
    const std::vector<std::string> expected = {"camera 1 moved at " + std::to_string(kStartZ),
                                               "selection while capturing", "camera area"};
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(BottomCorrection.capturing);
    EXPECT_TRUE(WaitLogged("Component Correction Bottom Cam FAIL\r\n"));
    EXPECT_TRUE(VacuumOutputs(1)) << "the component stays on the nozzle for the caller";

    EXPECT_FALSE(BottomCorrection.valid) << "a centring that failed measured nothing";

    // The main timer measures the centring moves against the capture start: a nozzle that had to
    // go right and down to centre the component holds it left of and above its axis.
    StartBottomCameraCorrection();
    ASSERT_TRUE(MoveRelativeAndWait(125, -45, 0, 320, 0));
    UpdateBottomCameraCorrection();
    EXPECT_TRUE(BottomCorrection.valid);
    EXPECT_DOUBLE_EQ(BottomCorrection.dX, -0.0125);
    EXPECT_DOUBLE_EQ(BottomCorrection.dY, 0.0045);
    EXPECT_EQ(BottomCorrection.dA, 320);
    BottomCorrection.capturing = false;
    ASSERT_TRUE(MoveRelativeAndWait(1000, 0, 0, 0, 0));
    UpdateBottomCameraCorrection();
    EXPECT_DOUBLE_EQ(BottomCorrection.dX, -0.0125) << "kept once the capture ended";
}

TEST_F(PickPlaceTest, AbortTurnsBackSwitchesOffAndReturnsToThePickup) {
    CameraOffsetStepsX = 5000;
    CameraOffsetStepsY = -3000;
    int focusMoves = 0;
    Pnp().moveZToTopCameraFocus = [&] {
        ++focusMoves;
        return true;
    };
    StartAt(0, 0, kStartZ, 0);
    PnpRun.PickupX = 30000;
    PnpRun.PickupY = 20000;
    PnpRun.PendingRotation = 6400 * 2 * M_PI / 25600;
    PnpRun.TemplateTaken = true;
    SetVacuum(true);
    SetShowComponentBody(true);
    AbortPnpOperation();
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_TRUE(VacuumOutputs(0));
    EXPECT_EQ(Sim().a, 6400);
    EXPECT_EQ(Sim().x, 25000) << "the camera over the pick-up place";
    EXPECT_EQ(Sim().y, 23000);
    EXPECT_EQ(PnpRun.PendingRotation, 0);
    EXPECT_FALSE(PnpRun.TemplateTaken);
    EXPECT_FALSE(ShowComponentBody);
    EXPECT_EQ(focusMoves, 2);

    // No pick-up place yet: the mean of three marked points, or nothing with fewer.
    machine.controller->RecordMotion(true);
    PnpRun.PickupX = PnpRun.PickupY = kPositionNotSet;
    Pnp().markedCameraPoints = [] { return std::vector<std::pair<double, double>>{{1, 1}, {2, 1}}; };
    BackToPickup();
    EXPECT_TRUE(machine.controller->Motion().empty());
    Pnp().markedCameraPoints = [] { return std::vector<std::pair<double, double>>{{1, 1}, {2, 1}, {3, 4}}; };
    BackToPickup();
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_EQ(PnpRun.PickupX, 20000);
    EXPECT_EQ(PnpRun.PickupY, 20000);
    EXPECT_EQ(Sim().x, 15000);
    EXPECT_EQ(Sim().y, 23000);
}

// What a placement tells the controller, sub-packet by sub-packet: a line as its target and rate,
// a command as its code and argument bytes (status requests left out, their number follows the
// waits' timing).
std::vector<std::string> CommandLines(const std::vector<std::vector<uint8_t>>& commands) {
    std::vector<std::string> out;
    for (const std::vector<uint8_t>& c : commands) {
        char text[160];
        if (c[1] == wire::SubLine && c.size() >= 24) {
            std::snprintf(text, sizeof text, "V %d %d %d %d F%u", wire::GetI32(&c[6]), wire::GetI32(&c[10]),
                          wire::GetI32(&c[14]), wire::GetI32(&c[18]),
                          unsigned(wire::RateFromWord(wire::GetU16(&c[22]))));
        } else {
            int n = std::snprintf(text, sizeof text, "%02X", unsigned(c[1]));
            for (size_t i = 6; i < c.size() && n < int(sizeof text) - 4; ++i)
                n += std::snprintf(text + n, sizeof text - size_t(n), " %02X", unsigned(c[i]));
        }
        out.emplace_back(text);
    }
    return out;
}

// The reel run without visualisation, one part from the pocket to its place as the demo job runs
// it: the commands and their order are the cycle's, however fast its waits end.
TEST_F(PickPlaceTest, ReelPlacementSendsItsCommandsInOrder) {
    SpeedLevel = 3;
    DirectMode = true;
    Pnp().panelExists = [] { return true; };
    Pnp().prepareSelectedComponent = [](bool) {
        NormalizeAAxis();
        const MachinePosition p = GetMachinePosition();
        return MoveRelativeAndWait(30000 - p.x, 20000 - p.y, 0, WrapDeltaA(AngleTargetStepsA(90) - p.a), 0,
                                   20);
    };
    Pnp().setSelectedState = [](int32_t) { return true; };
    Pnp().selectNextNotMounted = [] { return false; };
    Pnp().getFreePocket = [](int32_t k, double& x, double& y, double& angle) {
        x = 1.0;
        y = 0.5 + k * 0.2;
        angle = M_PI / 2;
        return k;
    };
    StartAt(0, 0, kStartZ, 0);
    machine.controller->RecordCommands(true);
    StartOrStopRun(PnpRunKind::ReelType);
    for (int ticks = 0; PnpRun.ReelRun.Step != 0 && ticks < 100; ++ticks)
        ServeRunSteps();
    DirectMode = false;
    ASSERT_EQ(PnpRun.ReelRun.Step, 0);
    EXPECT_EQ(PnpRun.ReelRun.PlacedCount, 1);
    ASSERT_TRUE(WaitSimIdle());
    // To the pocket; down with the Z- switch overridden, the pump on; up with the tip's switch
    // overridden; to the place turned to 90 degrees; down, both vacuum outputs off, up.
    const std::vector<std::string> expected = {
        "V 10000 5000 19000 0 F99000",
        "8D 00 10",
        "B6 00 00 01 01",
        "V 10000 5000 2363 0 F121952",
        "V 10000 5000 394 0 F6668",
        "8D 01 00",
        "B6 01 00 01 01",
        "8D 00 40",
        "V 10000 5000 2363 0 F6668",
        "V 10000 5000 19000 0 F121952",
        "8D 01 00",
        "V 30000 20000 19000 6400 F121952",
        "8D 00 10",
        "V 30000 20000 2363 6400 F121952",
        "V 30000 20000 394 6400 F6668",
        "8D 01 00",
        "B6 00 00 00 00",
        "B6 00 00 00 00",
        "8D 00 40",
        "V 30000 20000 2363 6400 F6668",
        "V 30000 20000 19000 6400 F121952",
        "8D 01 00",
    };
    EXPECT_EQ(CommandLines(machine.controller->Commands()), expected);
}

} // namespace
