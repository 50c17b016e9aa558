// A real part on the simulated desk: the pick and place buttons' cycle takes it from where the
// camera looks and leaves it at the board point the camera looks at next, turned as the nozzle
// turned it.
#include "PnpMachineFixture.h"

#include "machine/sim/SimController.h"

#include <cmath>

namespace {

class SimPartsPickPlaceTest : public HomedDeskFixture {
protected:
    void SetUp() override {
        HomedDeskFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_LE(std::abs(machine.controller->DeskRegisterZ()), 10);
        Pnp().useBottomCamera = [] { return false; };
        CameraOffsetStepsX = 4000; // the camera looks 0.4 inch right of the nozzle
        CameraOffsetStepsY = 2000;
    }

    // The head goes where the camera looks at (x, y) inch, turned to a.
    void CameraOver(double x, double y, int32_t a) {
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(int32_t(std::lround(x * 10000)) - CameraOffsetStepsX - p.x,
                                        int32_t(std::lround(y * 10000)) - CameraOffsetStepsY - p.y, 0, 0, 0));
        ASSERT_TRUE(NormalizeAAxis());
        ASSERT_TRUE(MoveRelativeAndWait(0, 0, 0, a - GetMachinePosition().a, PnpRotationRate()));
        ASSERT_TRUE(WaitSimIdle());
    }
};

TEST_F(SimPartsPickPlaceTest, APartGoesFromTheDeskToItsBoardPoint) {
    struct Case {
        const char* name;
        bool heightsKnown;
        int32_t seenAtA; // the nozzle's A when the pick starts: the angle the component was seen at
        // Degrees the part turns on its way (counter-clockwise): the pick turns the nozzle back by
        // the angle it was seen at, and a positive A step turns clockwise.
        double turned;
    };
    const Case cases[] = {
        {"heights known, seen square", true, 0, 0},
        {"heights known, seen at a quarter turn", true, 6400, 90},
        {"five-inch descents ended by contact", false, 3200, 45},
    };
    double board = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoStageDescent = c.heightsKnown;
        machine.controller->ClearParts();
        sim::SimPartSpec spec;
        spec.xInch = 2.0;
        spec.yInch = 3.0;
        spec.angleDeg = 30;
        const int32_t id = machine.controller->AddPart(spec);

        CameraOver(2.0, 3.0, c.seenAtA);
        ASSERT_TRUE(PickComponent(false));
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(machine.controller->HeldPart(), id);
        EXPECT_EQ(Sim().z, Machine().zReferenceSteps.load()) << "lifted to the Z reference";

        board += 0.5;
        CameraOver(board, 4.0, GetMachinePosition().a);
        ASSERT_TRUE(PlaceComponent());
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(machine.controller->HeldPart(), -1);
        const std::vector<sim::SimPart> parts = machine.controller->Parts();
        ASSERT_EQ(parts.size(), 1u);
        const sim::SimPart& p = parts[0];
        EXPECT_EQ(p.state, sim::SimPartState::OnDesk);
        EXPECT_TRUE(p.everPicked);
        EXPECT_EQ(p.timesPlaced, 1);
        EXPECT_NEAR(p.xInch, board, 0.0002);
        EXPECT_NEAR(p.yInch, 4.0, 0.0002);
        EXPECT_NEAR(p.angleDeg, 30 + c.turned, 0.01);
        EXPECT_EQ(NormalizedA(Sim().a), 0) << "the nozzle turned back after the place";
    }
}

} // namespace
