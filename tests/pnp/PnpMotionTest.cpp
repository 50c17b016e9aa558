// The moves every pick-and-place operation is made of, on the simulated controller: A normalised
// without motion, the once-wrapped A delta, the position check, the owed rotation and the rotation
// rate; and the nozzle holders laid out from the set-up block's geometry.
#include "PnpMachineFixture.h"

#include "machine/link/LinkHooks.h"
#include "machine/link/MachineHooks.h"

#include <cstring>

namespace {

// Places the head, calls one motion function and compares the simulated controller's registers and
// motion records with the expected steps. PlaceHead returns once the link reports the new
// position, so a function that reads the position starts from the right one. Setting a position
// leaves no motion record; whatever the recorder holds afterwards came from the function under
// test. The holder test needs no motion: it feeds a byte block through the parser into the shared
// holder table.
class PnpMotionTest : public PnpMachineFixture {};

TEST_F(PnpMotionTest, NormalizingARewritesTheRegisterWithoutMotion) {
    struct Case {
        int32_t a, normal;
    };
    // A turn is 25600 steps and the result lies in 0 to 25599, however many turns off: -25601 + 2
    // x 25600 = 25599, 51300 - 2 x 25600 = 100.
    const Case cases[] = {{-1, 25599}, {25600, 0}, {12345, 12345}, {-25601, 25599}, {51300, 100}};
    for (const Case& c : cases) {
        PlaceHead(0, 0, kStartZ, c.a);
        // Starting the recording again empties it, so each case sees its own motion alone.
        machine.controller->RecordMotion(true);
        EXPECT_TRUE(NormalizeAAxis());
        EXPECT_EQ(GetMachinePosition().a, c.normal) << c.a;
        EXPECT_EQ(Sim().a, c.normal) << c.a;
        EXPECT_TRUE(machine.controller->Motion().empty()) << c.a;
    }
}

TEST_F(PnpMotionTest, RelativeMoveWrapsTheADeltaOnce) {
    struct Case {
        int32_t dA, turned;
    };
    // A whole turn drops out and the sign stays: 30000 - 25600 = 4400. Half a turn, 12800, is kept
    // as it is.
    const Case cases[] = {{25600, 0},      {-25600, 0},    {30000, 4400},
                          {-30000, -4400}, {12800, 12800}, {-6400, -6400}};
    for (const Case& c : cases) {
        PlaceHead(1000, 2000, kStartZ, 0);
        machine.controller->RecordMotion(true);
        EXPECT_TRUE(MoveRelativeAndWait(0, 0, 0, c.dA, PnpRotationRate()));
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(Sim().a, c.turned) << c.dA;
        EXPECT_EQ(machine.controller->Motion().empty(), c.turned == 0) << c.dA;
        EXPECT_EQ(Sim().x, 1000);
    }
    // A refused move is no move: the caller must not go on as if it were made.
    GetMachineHooks().softLimitAllows = [](int32_t x, int32_t) { return x < 5000; };
    // 1000 + 10000 = 11000 lies beyond the hook's bound of 5000, so the move is refused; the next
    // one ends at 2000 and passes.
    EXPECT_FALSE(MoveRelativeAndWait(10000, 0, 0, 0, 0));
    EXPECT_EQ(Sim().x, 1000);
    EXPECT_TRUE(MoveRelativeAndWait(1000, 500, -200, 0, 0));
    EXPECT_EQ(Sim().x, 2000);
    EXPECT_EQ(Sim().y, 2500);
    EXPECT_EQ(Sim().z, kStartZ - 200);
}

TEST_F(PnpMotionTest, WaitForPositionChecksThirtyThreeTimesAtMost) {
    const auto tries = [this] {
        const std::string text = LogText();
        size_t n = 0;
        for (size_t at = text.find("WAIT FOR POSITION #"); at != std::string::npos;
             at = text.find("WAIT FOR POSITION #", at + 1))
            ++n;
        return n;
    };
    PlaceHead(5000, 5000, kStartZ, 0);
    // Offsets of 3 and 5 steps still count as arrived; 6 steps on one axis do not.
    EXPECT_TRUE(WaitForPosition(5003, 4995));
    EXPECT_FALSE(WaitForPosition(5006, 5000));
    EXPECT_TRUE(WaitLogged("WAIT FOR POSITION #32\r\n"));
    EXPECT_EQ(tries(), 32u) << "33 checks, a wait between two";
    EXPECT_TRUE(machine.controller->Motion().empty()) << "it never moves";

    DoEmStop(true);
    EXPECT_FALSE(WaitForPosition(0, 0));
    // Log lines arrive late but in order: once this marker is there, a retry line written before
    // it would be there too, and the count is final.
    LogPrintf("after the emergency stop\r\n");
    EXPECT_TRUE(WaitLogged("after the emergency stop"));
    EXPECT_EQ(tries(), 32u) << "no further check in an emergency stop";
    DoEmStop(false);
}

TEST_F(PnpMotionTest, TheOwedRotationAimsAndTurnsBack) {
    PlaceHead(0, 0, kStartZ, 1000);
    // A quarter turn back in radians is -6400 of the 25600 steps.
    PnpRun.PendingRotation = -M_PI / 2;
    EXPECT_EQ(GetCorrectedAPosition(), 1000 - 6400);
    PnpRun.PendingRotation = 0.5 * 2 * M_PI / 25600; // half a step rounds up
    EXPECT_EQ(GetCorrectedAPosition(), 1001);
    PnpRun.PendingRotation = -M_PI / 2;
    ApplyPendingRotation();
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().a, 1000 - 6400);
    // Turning clears the debt; otherwise the second call below would turn the head again.
    EXPECT_EQ(PnpRun.PendingRotation, 0);
    const std::vector<sim::SimMotionRecord> moves = machine.controller->Motion();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_NEAR(moves[0].rate, PnpRotationRate(), 4);
    machine.controller->RecordMotion(true);
    ApplyPendingRotation();
    EXPECT_TRUE(machine.controller->Motion().empty()) << "nothing owed, nothing turned";
}

TEST_F(PnpMotionTest, RotationRateFollowsTheSpeedMode) {
    // 0.9 x the A speed of the mode (64800 degrees per minute x 0.5 or 0.9) in steps per second.
    SetupAxisSpeeds(1);
    // 64800 degrees per minute are 3 turns or 76800 steps per second; 76800 x 0.5 x 0.9 = 34560.
    EXPECT_EQ(PnpRotationRate(), 34560);
    SetupAxisSpeeds(3);
    EXPECT_EQ(PnpRotationRate(), 62208);
}

// Builds the 52-byte block: count at 0, first and last x at 4 and 8, first and last y at 12 and
// 16, tag at 48, the rest zero. Each value must be 4 bytes wide, as put copies exactly that many.
std::vector<uint8_t> HolderBytes(int32_t n, float x1, float xn, float y1, float yn, uint32_t tag) {
    std::vector<uint8_t> b(52, 0);
    const auto put = [&](size_t at, const void* v) { std::memcpy(b.data() + at, v, 4); };
    put(0, &n);
    put(4, &x1);
    put(8, &xn);
    put(12, &y1);
    put(16, &yn);
    put(48, &tag);
    return b;
}

TEST_F(PnpMotionTest, HoldersLieOnTheLineFromTheFirstToTheLast) {
    struct Case {
        const char* name;
        int32_t n;
        uint32_t tag;
        bool valid;
        double x2, y2; // entry 2
    };
    // With three holders entry 2 is the midpoint: (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4. With one
    // holder there is no spacing to divide by, and entry 2 stays at 0.
    const Case cases[] = {
        {"three holders", 3, kNozzleHolderTag, true, 2.0, 4.0},
        {"one holder", 1, kNozzleHolderTag, true, 0, 0},
        {"no holder", 0, kNozzleHolderTag, false, 0, 0},
        {"33 holders", 33, kNozzleHolderTag, false, 0, 0},
        {"no tag", 3, 0x12345678u, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is a marker: invalid geometry must leave the count untouched, although the positions
        // are cleared and the message is still posted.
        NozzleHolderCount = 7;
        HolderGeometry = ParseNozzleHolderGeometry(HolderBytes(c.n, 1.0f, 3.0f, 2.0f, 6.0f, c.tag));
        EXPECT_EQ(IsNozzleHolderGeometryValid(), c.valid);
        const int before = CountMessages(UM_MAIN_COMMAND, 27);
        RebuildNozzleHolderPositions();
        EXPECT_EQ(CountMessages(UM_MAIN_COMMAND, 27), before + 1);
        EXPECT_EQ(NozzleHolderCount, c.valid ? c.n : 7);
        // Holders are numbered from 1; entry 0 stays at the origin.
        EXPECT_EQ(NozzleHolders[0].x, 0);
        EXPECT_EQ(NozzleHolders[0].y, 0);
        EXPECT_EQ(NozzleHolders[1].x, c.valid ? 1.0 : 0);
        EXPECT_EQ(NozzleHolders[1].y, c.valid ? 2.0 : 0);
        EXPECT_DOUBLE_EQ(NozzleHolders[2].x, c.x2);
        EXPECT_DOUBLE_EQ(NozzleHolders[2].y, c.y2);
        for (const NozzleHolder& h : NozzleHolders)
            EXPECT_EQ(h.state, -1);
    }
    // One byte short of the full block: the parser must give count 0 and not take the 0xFF bytes
    // as a count.
    EXPECT_FALSE(ParseNozzleHolderGeometry(std::vector<uint8_t>(51, 0xFF)).count != 0) << "short block";
}

} // namespace
