// The travel check of the moves to a point, on the simulated machine homed: the points it lets
// through are reached without closing a limit switch, and those past the travel are refused with
// their axis and limit.
#include "MachineFixture.h"

#include "machine/link/TravelReach.h"

#include <optional>

namespace {

class TravelReachTest : public MachineFixture {};

TEST_F(TravelReachTest, PointsWithinTheTravelAreReachedAndOthersNameTheirLimit) {
    Connect();
    ASSERT_TRUE(ReadSetupBlockFromController());
    const std::optional<XYTravel> travel = MachineXYTravel();
    ASSERT_TRUE(travel.has_value());
    // The default set-up: 11.3 x 9.9 inch at 10000 steps per inch.
    EXPECT_EQ(travel->xSteps, 113000);
    EXPECT_EQ(travel->ySteps, 99000);
    ASSERT_TRUE(FindLimitsXY());
    ASSERT_TRUE(WaitSimIdle());

    struct Case {
        const char* name;
        int32_t x, y;
        bool mm;
        const char* said; // empty: the point is reached
    };
    const Case cases[] = {
        {"near home", 10, 10, false, ""},
        {"far corner", 113000, 99000, false, ""},
        {"home", 0, 0, false, ""},
        {"left of home", -1, 5000, false,
         "\"Chase\" did not move: the head would go to X -0.0001 in, past the X- limit at 0.0000 in of "
         "the machine's travel."},
        {"past X+", 113001, 5000, false,
         "\"Chase\" did not move: the head would go to X 11.3001 in, past the X+ limit at 11.3000 in of "
         "the machine's travel."},
        {"below Y", 5000, -25400, true,
         "\"Chase\" did not move: the head would go to Y -64.516 mm, past the Y- limit at 0.000 mm of "
         "the machine's travel."},
        {"past Y+", 5000, 99500, false,
         "\"Chase\" did not move: the head would go to Y 9.9500 in, past the Y+ limit at 9.9000 in of "
         "the machine's travel."},
        {"past both: X first", -5000, 120000, false,
         "\"Chase\" did not move: the head would go to X -0.5000 in, past the X- limit at 0.0000 in of "
         "the machine's travel."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = TravelReachRefusal("Chase", c.x, c.y, travel, c.mm);
        EXPECT_EQ(said, c.said);
        if (!said.empty())
            continue;
        MoveAbsolute(c.x, c.y, GetMachinePosition().z, 0, false);
        ASSERT_TRUE(WaitSimIdle());
        PollMachineStatus();
        EXPECT_EQ(GetMachinePosition().x, c.x);
        EXPECT_EQ(GetMachinePosition().y, c.y);
        EXPECT_EQ(GetMachineReadyState(), 16) << "no limit switch closed";
        EXPECT_FALSE(IsEmStop());
    }
    EXPECT_EQ(TravelReachRefusal("Park", 0, 0, std::nullopt, false),
              "\"Park\" did not move: the machine's travel is not known (its set-up was not read).");
}

} // namespace
