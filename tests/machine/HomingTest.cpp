/*
 * Drives the homing and positioning calls against simulated mechanics and checks both the position
 * register and the physical position, which part company whenever a register is set without a
 * move. A test connects, places the machine, runs one search or move, waits for the simulator to
 * come to rest and then compares. The Z reference in the shared machine state steers several
 * calls, so tests set it before they begin. Distances are in steps, 10000 to the inch.
 */
#include "MachineFixture.h"

namespace {

// Switches of the default simulated machine (mechanics' steps): X- at -500, Y- at -500, X+ at
// 113500, Y+ at 99500, Z+ at 500. The default set-up block gives a Z travel of 2.5 inch.
constexpr int32_t SwitchXMinus = -500, SwitchYMinus = -500, SwitchZPlus = 500;
// At 10000 steps to the inch this is 787.4, cut to whole steps.
constexpr int32_t HomeOffset = 787; // 0.07874 inch
// The travel is the 2.5 inch of the set-up block. Homing ends the clearance below it, at 25000 -
// 6000 = 19000.
constexpr int32_t ZTravel = 25000, ZClearance = 6000;

class HomingTest : public MachineFixture {
protected:
    // Sets the mechanics and waits until the host has read the new position, so a search never
    // starts from an old one. The assertion leaves only this helper; a failed wait is reported,
    // but the calling test goes on.
    void Place(int32_t x, int32_t y, int32_t z) {
        machine.controller->SetPosition(x, y, z, 0);
        ASSERT_TRUE(WaitUntil([&] {
            const MachinePosition p = GetMachinePosition();
            return p.x == x && p.y == y && p.z == z;
        }));
    }
};

// Homing must end at the same place whichever switches are active at the start, so one set of
// checks serves all the starts.
TEST_F(HomingTest, FindsXYAndZReferencesFromEveryStart) {
    struct Start {
        const char* name;
        int32_t x, y, z;
    };
    const Start starts[] = {
        {"middle of the desk", 50000, 40000, -20000},
        {"near home", 1000, 1000, 0},
        {"on X-", -520, 40000, -20000},
        {"on Y-", 60000, -520, -10000},
        {"on X- and Y-", -520, -520, -20000},
        {"on X+ and Y+", 113520, 99520, -20000},
        {"on Z+", 30000, 30000, 520},
        {"far corner, Z low", 110000, 95000, -60000},
    };
    Connect();
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        // Forgets the reference left by the round before, so that each start has to find Z+ again.
        Machine().zReferenceKnown = false;
        Place(s.x, s.y, s.z);
        ASSERT_TRUE(FindLimitsXY());
        ASSERT_TRUE(WaitSimIdle());
        const auto sim = Sim();
        const MachinePosition p = GetMachinePosition();
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
        EXPECT_TRUE(Machine().zReferenceKnown);
        EXPECT_EQ(Machine().zReferenceSteps.load(), ZTravel - ZClearance);
        EXPECT_EQ(p.z, ZTravel - ZClearance);
        EXPECT_EQ(sim.x, 0);
        EXPECT_EQ(sim.y, 0);
        // Where the mechanics ended: just off each switch, then the home offset.
        EXPECT_GT(sim.physical[0], SwitchXMinus + HomeOffset);
        EXPECT_LE(sim.physical[0], SwitchXMinus + HomeOffset + 2);
        EXPECT_GT(sim.physical[1], SwitchYMinus + HomeOffset);
        EXPECT_LE(sim.physical[1], SwitchYMinus + HomeOffset + 2);
        // Z: the register is set where the Z+ switch released (up to one 4-step move below it).
        EXPECT_GE(sim.physical[2], SwitchZPlus - ZClearance - 4);
        EXPECT_LT(sim.physical[2], SwitchZPlus - ZClearance);
        EXPECT_EQ(GetMachineReadyState(), 16) << "no switch active at the end";
        EXPECT_EQ(Machine().homingCounter.load(), 0);
    }
    EXPECT_TRUE(LoggedStart("LS X: "));
    EXPECT_TRUE(LoggedStart("LS Y: "));
    EXPECT_TRUE(LoggedStart("LS Z+: "));
    EXPECT_TRUE(LoggedStart("Fixed Z+: 2.50000 !"));
}

TEST_F(HomingTest, AMissingSwitchEndsTheSearchAfterItsDistance) {
    Connect();
    MachineApiSettings settings;
    settings.fastHome = false;
    SetMachineApiSettings(settings);
    // Z counts as referenced at height 0, which is also where the next line puts it.
    Machine().zReferenceKnown = true;
    Machine().zReferenceSteps = 0;
    Place(50000, 40000, 0);
    machine.controller->SetSwitchMissing(0, true);
    EXPECT_FALSE(FindLimitX());
    ASSERT_TRUE(WaitSimIdle());
    const auto s = Sim();
    // The search runs from 50000 to -250000 and stops there.
    EXPECT_EQ(s.x, 50000 - 300000) << "one search distance of 30 inch, then no more";
    EXPECT_EQ(s.physical[0], s.x) << "the position register was not set";
    EXPECT_EQ(Machine().homingCounter.load(), 0);

    machine.controller->SetSwitchMissing(0, false);
    machine.controller->SetSwitchMissing(6, true);
    // The earlier part of the test set the reference, so it is cleared to show that a failed
    // search does not set it.
    Machine().zReferenceKnown = false;
    Place(50000, 40000, 0);
    EXPECT_FALSE(FindLimitZPlusWithRetries());
    EXPECT_FALSE(Machine().zReferenceKnown);
    EXPECT_FALSE(Machine().zPlusFound);
    // The attempts add up because a failed one neither returns to its start nor sets the register:
    // 0 + 3 * 50000 = 150000.
    EXPECT_EQ(Sim().z, 3 * 50000) << "three attempts of 5 inch each";
}

TEST_F(HomingTest, MoveOffLimitSwitchesFromTheCornerGoesDiagonally) {
    Connect();
    Place(-520, -520, 0);
    // The two lowest bits are X- and Y-, and both must be active for the corner case.
    EXPECT_EQ(GetActiveSwitchBits() & 0x03, 0x03);
    EXPECT_TRUE(MoveOffLimitSwitches());
    ASSERT_TRUE(WaitSimIdle());
    // Both axes leave by the same 3000 steps, from -520 to 2480, well clear of the switches at
    // -500.
    EXPECT_EQ(Sim().x, -520 + 3000);
    EXPECT_EQ(Sim().y, -520 + 3000);
    // The override that allows moving off an active switch must be ended, or the limits would stay
    // without effect afterwards.
    EXPECT_EQ(Sim().limitModeNormal, 1);
    EXPECT_FALSE(Machine().limitOverrideActive);
}

TEST_F(HomingTest, SurfaceSearchFindsTheSensor) {
    Connect();
    Machine().zReferenceKnown = false;
    Place(20000, 20000, -1000);
    EXPECT_FALSE(FindLimitZ(false)) << "nothing to touch within 5 inch";
    machine.controller->SetSurfaceZ(-20000);
    // The failed search has moved Z, so the start is set again.
    Place(20000, 20000, -1000);
    // Empties the log so that the line checked below can only come from the second search.
    ClearLog();
    EXPECT_TRUE(FindLimitZ(false));
    ASSERT_TRUE(WaitSimIdle());
    const int32_t surface = Machine().surfaceZSteps;
    EXPECT_GT(surface, -20000);
    // The surface is taken 1 to 9 steps above -20000, for example -19995, which is -1.9995 inch
    // and fits the logged start of -1.99.
    EXPECT_LE(surface, -20000 + 9);
    EXPECT_TRUE(LoggedStart("LS Z: -1.99"));
    EXPECT_EQ(Sim().limitModeNormal, 1);
    // On a switch the search refuses.
    Place(-520, 20000, -1000);
    EXPECT_FALSE(FindLimitZ(false));
}

TEST_F(HomingTest, ASwitchDuringAProgramStopsTheMachineWithItsReport) {
    Connect();
    std::vector<std::string> tty;
    GetMachineHooks().ttyPrint = [&](const std::string& text) { tty.push_back(text); };
    Place(-520, 20000, 0);
    EXPECT_EQ(ReportLimitInputs(), 15) << "no program runs: nothing stops";
    EXPECT_FALSE(IsEmStop());
    // Only this hook differs between the two reports; the switch is active in both, so the stop
    // comes from the running program.
    GetLinkHooks().isProgramRunning = [] { return true; };
    ReportLimitInputs();
    GetLinkHooks().isProgramRunning = nullptr;
    EXPECT_TRUE(IsEmStop());
    ASSERT_FALSE(tty.empty());
    EXPECT_EQ(tty.back(), " EmStop ( LS: X- )!\n");
    // Axis 1 is reported as Y, and the three bits set in the two masks give three names.
    EmStopAxisReport(1, 0x24, 0x01);
    EXPECT_EQ(tty.back(), " EmStop ( Y;R-Servo;Servo;Ia; )!\n");
}

// Writing a register shifts the coordinates without moving the mechanics, and later moves work in
// the shifted ones.
TEST_F(HomingTest, PositionRegistersAndSafeHeight) {
    Connect();
    Place(0, 0, -30000);
    EXPECT_TRUE(PosXYZ(100, 200, -10000));
    ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().z == -10000; }));
    const auto s = Sim();
    EXPECT_EQ(s.x, 100);
    EXPECT_EQ(s.y, 200);
    EXPECT_EQ(s.physical[0], 0) << "the mechanics did not move";
    EXPECT_EQ(s.physical[2], -30000);
    EXPECT_TRUE(RaiseZToSafeHeight(false));
    ASSERT_TRUE(WaitSimIdle());
    // The register was set 20000 above the mechanics (-10000 against -30000). Rising 14000 steps
    // to 4000 therefore leaves the mechanics at -16000.
    EXPECT_EQ(Sim().z, 4000);
    EXPECT_EQ(Sim().physical[2], -16000);
    EXPECT_FALSE(RaiseZToSafeHeight(false)) << "already at the safe height";
    Machine().zReferenceKnown = true;
    EXPECT_TRUE(SetHomeZ0(1000, true));
    // Setting the Z register by hand discards the reference, which belonged to the coordinates
    // before the change.
    EXPECT_FALSE(Machine().zReferenceKnown);
    ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().z == 1000; }));
    EXPECT_TRUE(SetPositionX(-5));
    ASSERT_TRUE(WaitUntil([] { return GetMachinePosition().x == -5; }));
    // The servo enable is queued behind the register write: the new position can be read first.
    EXPECT_TRUE(WaitUntil([this] { return Sim().servoX; }));
}

} // namespace
