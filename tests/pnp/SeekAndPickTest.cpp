// The top camera's seek and the pick after it on the simulated machine and camera: the seek turns
// the nozzle to the angle it sees the part at, and the pick turns the part back by that angle, so
// the nozzle holds it square, whatever angle it lay at.
#include "SimCamerasFixture.h"

#include "pnp/ComponentSeek.h"

#include <cmath>

namespace {

class SeekAndPickTest : public SimCamerasFixture {};

TEST_F(SeekAndPickTest, APartSeenTurnedIsHeldSquare) {
    Pnp().useBottomCamera = [] { return false; };
    for (const double lying : {20.0, -35.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << "lying at " << lying);
        machine.controller->ClearParts();
        const int32_t id = AddPart(2.0, 3.0, lying);
        // The camera a little off the part and square.
        const MachinePosition p = GetMachinePosition();
        ASSERT_TRUE(MoveRelativeAndWait(20100 - CameraOffsetStepsX - p.x, 29950 - CameraOffsetStepsY - p.y, 0,
                                        -p.a, 0));
        ASSERT_TRUE(WaitSimIdle());
        TheVisionStore->ClearDetectedObjects();
        ASSERT_TRUE(WaitForFrames(3000, 5));
        ASSERT_TRUE(SeekComponent(false));
        ASSERT_TRUE(PickComponent(true));
        ASSERT_TRUE(WaitSimIdle());
        ASSERT_EQ(machine.controller->HeldPart(), id);
        for (const sim::SimPart& part : machine.controller->Parts())
            // Either end first: the seek does not know one end from the other.
            EXPECT_LT(std::fabs(std::remainder(part.angleDeg, 180.0)), 0.5) << part.angleDeg;
        ASSERT_TRUE(PlaceComponent());
        ASSERT_TRUE(WaitSimIdle());
    }
}

} // namespace
