// Parts on the simulated desk: suction picks them, the nozzle carries and turns them, releasing
// leaves them where they were carried, and armed descents end on whatever they touch.
#include "MachineFixture.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace wire;

namespace {

constexpr double Res = 10000.0; // steps per inch of the default set-up block
constexpr int32_t SafeZ = 0;
constexpr int32_t FiveInches = 50000;

constexpr int32_t Quarter = sim::kSimAStepsPerTurn / 4;

int32_t Steps(double inch) {
    return int32_t(std::lround(inch * Res));
}

// The controller on its own, driven by frames as the link sends them.
class SimDesk : public ::testing::Test {
protected:
    sim::SimController c;
    uint16_t counter = 1;
    int32_t tag = 1;
    int32_t a = 0;

    void Send(const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> frame(payload.size() + 3);
        ASSERT_GT(EncodeFrame(frame, payload, counter++), 0);
        c.BulkWrite(frame.data(), int(frame.size()));
    }
    void MoveTo(int32_t x, int32_t y, int32_t z, int32_t angle, int32_t rate = 40000) {
        MotionEncoder enc;
        std::vector<uint8_t> p(LineLength);
        enc.BuildLine(tag++, x, y, z, angle, rate, false, p.data(), LineLength);
        Send(p);
        for (int i = 0; i < 10000 && (c.Snapshot().moving || c.Snapshot().queuedItems > 0); ++i)
            c.Advance(10);
        a = angle;
    }
    // Sets the registers in mask (bit 0 X .. bit 3 A); the mechanics stay.
    void SetRegisters(int32_t x, int32_t y, int32_t z, int32_t angle, uint8_t mask) {
        std::vector<uint8_t> p(23, 0);
        p[0] = 23;
        p[1] = CmdSetPosition;
        const int32_t v[4] = {x, y, z, angle};
        for (int i = 0; i < 4; ++i)
            PutI32(&p[size_t(6 + 4 * i)], v[i]);
        p[22] = mask;
        Send(p);
    }
    void LimitMode(uint8_t mode, uint8_t mask) { Send({8, CmdLimitMode, 0, 0, 0, 0, mode, mask}); }
    // Auxiliary outputs 1 and 2 (output bytes 0 and 2).
    void Outputs(bool out1, bool out2) {
        Send({10, CmdAuxOutputs, 0, 0, 0, 0, uint8_t(out1), 0, uint8_t(out2), uint8_t(out2)});
    }
    // The pick cycle: lower with the Z- input armed to targetZ, vacuum, lift.
    void PickCycle(double x, double y, int32_t targetZ, bool out1, bool out2) {
        MoveTo(Steps(x), Steps(y), SafeZ, a);
        LimitMode(4, 16);
        Outputs(false, true);
        MoveTo(Steps(x), Steps(y), targetZ, a, 4000);
        LimitMode(1, 0);
        Outputs(out1, out2);
        LimitMode(4, 64);
        MoveTo(Steps(x), Steps(y), SafeZ, a);
        LimitMode(1, 0);
    }
    void Pick(double x, double y) { PickCycle(x, y, c.DeskRegisterZ() - FiveInches, true, true); }
    void Place(double x, double y, int32_t angle) {
        MoveTo(Steps(x), Steps(y), SafeZ, angle);
        LimitMode(4, 16);
        MoveTo(Steps(x), Steps(y), c.DeskRegisterZ() - FiveInches, angle, 4000);
        LimitMode(1, 0);
        Outputs(false, false);
        LimitMode(4, 64);
        MoveTo(Steps(x), Steps(y), SafeZ, angle);
        LimitMode(1, 0);
    }
    sim::SimPart Part(int32_t id) {
        for (const sim::SimPart& p : c.Parts())
            if (p.id == id)
                return p;
        ADD_FAILURE() << "no part " << id;
        return {};
    }
};

sim::SimPartSpec Chip(double x, double y, double angle = 0) {
    sim::SimPartSpec s;
    s.xInch = x;
    s.yInch = y;
    s.angleDeg = angle;
    return s; // 0.12 x 0.06 x 0.0394 inch
}

} // namespace

TEST_F(SimDesk, SuctionPicksOnlyAPartUnderTheNozzleTip) {
    struct Case {
        const char* name;
        double partAngle;
        double dx, dy;    // nozzle from the part's centre, inch
        double stopAbove; // descent target above the part's top (inch); < 0: five inches down
        bool out1, out2;
        bool held;
    };
    const Case cases[] = {
        {"on the centre", 0, 0, 0, -1, true, true, true},
        {"off-centre within the body", 0, 0.05, 0.02, -1, true, true, true},
        {"past the margin at the end", 0, 0.059, 0, -1, true, true, false},
        {"over the empty desk", 0, 0.5, 0.5, -1, true, true, false},
        {"without vacuum", 0, 0, 0, -1, false, false, false},
        {"output 1 alone", 0, 0, 0, -1, true, false, false},
        {"output 2 alone", 0, 0, 0, -1, false, true, false},
        {"turned part, along its length", 90, 0, 0.05, -1, true, true, true},
        {"turned part, across it", 90, 0.05, 0, -1, true, true, false},
        {"tip just above the top", 0, 0, 0, 0.0005, true, true, true},
        {"tip stopped short of the top", 0, 0, 0, 0.003, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.ClearParts();
        Outputs(false, false);
        const int32_t id = c.AddPart(Chip(2.0, 1.0, k.partAngle));
        const int32_t top = c.DeskRegisterZ() + Steps(0.0394);
        const int32_t target = k.stopAbove < 0 ? c.DeskRegisterZ() - FiveInches : top + Steps(k.stopAbove);
        PickCycle(2.0 + k.dx, 1.0 + k.dy, target, k.out1, k.out2);
        EXPECT_EQ(c.HeldPart(), k.held ? id : -1);
        EXPECT_EQ(c.Snapshot().heldPart, c.HeldPart());
        const sim::SimPart p = Part(id);
        EXPECT_EQ(p.state, k.held ? sim::SimPartState::Held : sim::SimPartState::OnDesk);
        EXPECT_EQ(p.everPicked, k.held);
        if (k.held) {
            // Lifted with the nozzle, still at its offset from it.
            EXPECT_NEAR(p.xInch, 2.0, 1e-9);
            EXPECT_NEAR(p.yInch, 1.0, 1e-9);
        }
    }
}

TEST_F(SimDesk, ArmedDescentEndsOnWhatItTouches) {
    struct Case {
        const char* name;
        bool part, contactOn, holding;
        uint8_t mode, mask;
        int32_t endAboveDesk; // steps; INT32_MIN: the move's own target
    };
    const int32_t h = Steps(0.0394);
    const Case cases[] = {
        {"no parts: the desk is not there", false, false, false, 4, 16, INT32_MIN},
        {"desk", false, true, false, 4, 16, 0},
        {"part", true, true, false, 4, 16, h},
        {"held part on the desk", true, true, true, 4, 16, h},
        {"all switches overridden", true, true, false, 4, 0, INT32_MIN},
        {"normal switch mode", true, true, false, 1, 0, INT32_MIN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.ClearParts();
        c.SetDeskContact(k.contactOn);
        Outputs(false, false);
        const int32_t id = k.part ? c.AddPart(Chip(1.0, 1.0)) : -1;
        if (k.holding) {
            Pick(1.0, 1.0);
            ASSERT_EQ(c.HeldPart(), id);
            MoveTo(Steps(3.0), Steps(1.0), SafeZ, a); // over the bare desk
        } else {
            MoveTo(Steps(1.0), Steps(1.0), SafeZ, a);
        }
        const int32_t desk = c.DeskRegisterZ();
        LimitMode(k.mode, k.mask);
        MoveTo(c.Snapshot().x, c.Snapshot().y, desk - 20000, a);
        EXPECT_EQ(c.Snapshot().z, k.endAboveDesk == INT32_MIN ? desk - 20000 : desk + k.endAboveDesk);
        LimitMode(1, 0);
        MoveTo(c.Snapshot().x, c.Snapshot().y, SafeZ, a);
        if (k.holding) {
            EXPECT_EQ(c.HeldPart(), id) << "still held";
        }
    }
}

TEST_F(SimDesk, CarriedPartTurnsAboutTheNozzleAndStaysWhereReleased) {
    // Picked 0.01 inch right of its centre, turned a quarter (a positive A step turns clockwise
    // seen from above) and set down at (3, 2): the centre lies 0.01 inch above the nozzle, the
    // length along Y.
    const int32_t id = c.AddPart(Chip(2.0, 1.0, 0));
    Pick(2.01, 1.0);
    ASSERT_EQ(c.HeldPart(), id);
    MoveTo(Steps(3.0), Steps(2.0), SafeZ, Quarter);
    sim::SimPart p = Part(id);
    EXPECT_EQ(p.state, sim::SimPartState::Held);
    EXPECT_NEAR(p.xInch, 3.0, 1e-9);
    EXPECT_NEAR(p.yInch, 2.01, 1e-9);
    EXPECT_NEAR(p.angleDeg, -90.0, 1e-9);
    Place(3.0, 2.0, Quarter);
    EXPECT_EQ(c.HeldPart(), -1);
    p = Part(id);
    EXPECT_EQ(p.state, sim::SimPartState::OnDesk);
    EXPECT_NEAR(p.xInch, 3.0, 1e-9);
    EXPECT_NEAR(p.yInch, 2.01, 1e-9);
    EXPECT_NEAR(p.angleDeg, -90.0, 1e-9);
    EXPECT_TRUE(p.everPicked);
    EXPECT_EQ(p.timesPlaced, 1);
    // Turning the nozzle back leaves the part lying.
    MoveTo(Steps(3.0), Steps(2.0), SafeZ, 0);
    EXPECT_NEAR(Part(id).angleDeg, -90.0, 1e-9);

    // Setting the registers (homing) moves the register view of the desk, not the part on it.
    SetRegisters(0, 0, 0, 0, 0x03);
    p = Part(id);
    EXPECT_NEAR(p.xInch, 0.0, 1e-9);
    EXPECT_NEAR(p.yInch, 0.01, 1e-9);
    EXPECT_NEAR(p.mechXInch, 3.0, 1e-9);
    EXPECT_NEAR(p.mechYInch, 2.01, 1e-9);
    // A turn of the A register without motion (normalising) does not turn a held part.
    Pick(0.0, 0.01);
    ASSERT_EQ(c.HeldPart(), id);
    SetRegisters(0, 0, 0, Quarter, 0x08);
    EXPECT_NEAR(Part(id).angleDeg, -90.0, 1e-9);
}

TEST_F(SimDesk, ARowEmptiesAsItsPartsAreTaken) {
    // Four pockets 4 mm apart along X; each pick takes the next one and sets it down elsewhere.
    const std::vector<int32_t> ids = c.AddPartRow(Chip(1.0, 0.5, 90), 0.15748, 0, 4);
    ASSERT_EQ(ids.size(), 4u);
    for (size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE(k);
        const double x = 1.0 + 0.15748 * double(k);
        EXPECT_EQ(Part(ids[k]).state, sim::SimPartState::OnDesk);
        Pick(x, 0.5);
        ASSERT_EQ(c.HeldPart(), ids[k]);
        Place(4.0, 1.0 + 0.2 * double(k), a);
        // The emptied pocket gives nothing the second time.
        Pick(x, 0.5);
        EXPECT_EQ(c.HeldPart(), -1);
        Outputs(false, false);
        int left = 0;
        for (const sim::SimPart& p : c.Parts())
            left += std::fabs(p.yInch - 0.5) < 1e-9;
        EXPECT_EQ(left, int(ids.size() - k - 1));
    }
}

// The program's own Z reference and pick moves, through the link: the nozzle height of the set-up
// (HeightJUKI) puts the tip on the top of a part that high.
class SimPickThroughLink : public MachineFixture {};

TEST_F(SimPickThroughLink, NozzleHeightAfterTheZReferenceMeetsThePartTop) {
    struct Case {
        const char* name;
        bool twoStage; // descend to the nozzle height, else five inches down ended by contact
    };
    const Case cases[] = {{"descent to the nozzle height", true}, {"five inches, ended by contact", false}};
    Connect();
    ASSERT_TRUE(FindLimitZPlus());
    ASSERT_TRUE(WaitSimIdle());
    const double heightJuki = 0.0394;
    const int32_t zn = int32_t(std::floor(heightJuki * Res + 0.5));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        machine.controller->ClearParts();
        sim::SimPartSpec spec;
        spec.xInch = 1.5;
        spec.yInch = 1.0;
        spec.heightInch = heightJuki;
        const int32_t id = machine.controller->AddPart(spec);
        PollMachineStatus();
        MachinePosition p = GetMachinePosition();
        ASSERT_GE(MoveRelative(15000 - p.x, 10000 - p.y, 0, 0, 0, true), 0);
        BeginLimitOverride(16);
        SetAuxOutput(2, 1);
        p = GetMachinePosition();
        const int32_t descent = k.twoStage ? zn - p.z : -FiveInches;
        ASSERT_GE(MoveRelative(0, 0, descent, 0, 2000, true), 0);
        ASSERT_TRUE(WaitSimIdle());
        EndLimitOverride();
        SetAuxOutput(1, 1);
        ASSERT_TRUE(WaitUntil([&] { return machine.controller->HeldPart() == id; }))
            << "tip at " << Sim().z << ", desk at " << machine.controller->DeskRegisterZ();
        EXPECT_NEAR(Sim().z, zn, 5);
        // Lift, carry and set down 2 inch to the right.
        BeginLimitOverride(64);
        PollMachineStatus();
        ASSERT_GE(MoveRelative(0, 0, Machine().zReferenceSteps - GetMachinePosition().z, 0, 0, true), 0);
        EndLimitOverride();
        ASSERT_GE(MoveRelative(20000, 0, 0, 0, 0, true), 0);
        BeginLimitOverride(16);
        ASSERT_GE(MoveRelative(0, 0, -FiveInches, 0, 2000, true), 0);
        ASSERT_TRUE(WaitSimIdle());
        EndLimitOverride();
        SetAuxOutput(2, 0);
        SetAuxOutput(1, 0);
        ASSERT_TRUE(WaitUntil([&] { return machine.controller->HeldPart() == -1; }));
        const sim::SimPart placed = machine.controller->Parts().front();
        EXPECT_NEAR(placed.xInch, 3.5, 1e-9);
        EXPECT_NEAR(placed.yInch, 1.0, 1e-9);
        EXPECT_EQ(placed.timesPlaced, 1);
        BeginLimitOverride(64);
        PollMachineStatus();
        ASSERT_GE(MoveRelative(0, 0, Machine().zReferenceSteps - GetMachinePosition().z, 0, 0, true), 0);
        EndLimitOverride();
    }
}
