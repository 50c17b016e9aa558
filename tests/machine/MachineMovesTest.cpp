/*
 * Moves, stops, pauses, timed waits and dwells are run through the machine API and judged by where
 * the simulated machine ends up. Most tests start a move, wait with WaitUntil or WaitSimIdle and
 * then compare a Sim() snapshot with the expected place or stopping distance. Machine() is shared
 * by the whole process, so a test that sets a flag such as busy or runThreadOwnsLink clears it
 * again before the next step. The dwell test needs neither fixture nor controller, only a fake
 * tick clock.
 */
#include "MachineFixture.h"

#include "base/Memory.h"
#include "base/MessagePumps.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace {

class MovesTest : public MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        // A failed ASSERT leaves only the function it stands in, so a failure in the base set-up
        // has to be asked for here before connecting.
        if (!HasFatalFailure())
            Connect();
    }
    // The stop tests catch a move in its middle: slower time leaves the host room to act.
    void SlowTime() { machine.controller->SetRealTime(true, 5.0); }
    // Stopping distance the controller's deceleration allows from a speed, plus a step of rounding.
    static double StopBound(double speed, double accel) { return speed * speed / (2 * accel) + 2; }
};

// Axis A repeats every 25600 steps, so a delta of more than half a turn, 12800, is replaced by the
// one that goes round the other way.
TEST_F(MovesTest, AxisAGoesTheShorterWay) {
    struct Case {
        int32_t startA, dA, expectedDelta;
    };
    // 25000 is 600 short of a full turn and becomes -600; 30000 - 25600 leaves 4400. Exactly half
    // a turn is a tie: the move by -12800 from 0 must end at +12800, although WrapAxisADelta alone
    // keeps -12800, as checked below.
    const Case cases[] = {{0, 25000, -600},    {0, 12800, 12800}, {0, -12800, 12800},  {0, -25000, 600},
                          {25000, 1000, 1000}, {100, -200, -200}, {-3000, 30000, 4400}};
    for (const Case& c : cases) {
        machine.controller->SetPosition(0, 0, 0, c.startA);
        // The host has to see the new position first, or the move could be worked out from the old
        // A.
        ASSERT_TRUE(WaitUntil([&] { return GetMachinePosition().a == c.startA; }));
        EXPECT_EQ(MoveRelative(0, 0, 0, c.dA, 0, true), 1);
        ASSERT_TRUE(WaitSimIdle());
        EXPECT_EQ(Sim().a, c.startA + c.expectedDelta) << c.startA << " + " << c.dA;
    }
    EXPECT_EQ(WrapAxisADelta(12801), 12801 - 25600);
    EXPECT_EQ(WrapAxisADelta(-12801), -12801 + 25600);
    EXPECT_EQ(WrapAxisADelta(-12800), -12800);
}

// Each cause of refusal is set up alone, so a -1 can be traced to one check, and the recorded
// motion shows that nothing went out in spite of the return value.
TEST_F(MovesTest, RefusedMovesSendNothing) {
    machine.controller->RecordMotion(true);
    Machine().busy = true;
    EXPECT_EQ(MoveRelative(1000, 0, 0, 0, 0, true), -1);
    EXPECT_EQ(MoveLinear(1000, 0, 0, 1000, false, false), -1);
    Machine().busy = false;
    Machine().runThreadOwnsLink = true;
    EXPECT_EQ(MoveRelative(1000, 0, 0, 0, 0, true), -1);
    Machine().runThreadOwnsLink = false;
    GetMachineHooks().softLimitAllows = [](int32_t x, int32_t) { return x < 500; };
    EXPECT_EQ(MoveRelative(1000, 0, 0, 0, 0, true), -1);
    // A refusal that left busy set would block the moves after it.
    EXPECT_FALSE(Machine().busy);
    // Gives a segment sent by mistake time to reach the controller, since the list would be empty
    // at first in any case.
    platform::SleepMs(20);
    EXPECT_TRUE(machine.controller->Motion().empty());
    EXPECT_EQ(MoveRelative(400, 0, 0, 0, 0, true), 1);
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().x, 400);
}

// A timed wait (a pump delay) never ends before its length, whether the machine stood settled or
// an output was just switched: the vacuum has that long to take hold.
TEST_F(MovesTest, ATimedWaitLastsAtLeastItsLength) {
    for (const int ms : {20, 37, 150}) {
        for (const bool afterOutput : {false, true}) {
            if (afterOutput)
                SetAuxOutput(1, ms % 2);
            // The start is taken after the output was switched, so the time spent on switching
            // does not count towards the wait.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(WaitForMachine(ms, true));
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms))
                << ms << " ms, after an output " << afterOutput;
        }
    }
}

TEST_F(MovesTest, ANestedMoveFromAMessageHandlerIsRefused) {
    // A message dispatched by the first move's wait starts a second move.
    static int32_t nested = 0;
    MessagePumpHooks hooks;
    hooks.isUiThread = [] { return true; };
    // The first move's wait calls this while that move is still under way. The variable nested is
    // also the guard against repeating: it stays 0 until the inner call has returned its result.
    hooks.dispatchPending = [](const void*) {
        if (nested == 0)
            nested = MoveRelative(500, 0, 0, 0, 0, true);
        return false;
    };
    SetMessagePumpHooks(hooks);
    EXPECT_EQ(MoveRelative(20000, 0, 0, 0, 0, true), 1);
    // These hooks are global and are taken out before the next wait, so that no later wait
    // dispatches through them.
    SetMessagePumpHooks(MessagePumpHooks{});
    EXPECT_EQ(nested, -1);
    ASSERT_TRUE(WaitSimIdle());
    EXPECT_EQ(Sim().x, 20000);
}

TEST_F(MovesTest, ArcPiecesChainFromStartToEnd) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1, cx, cy;
        bool large;
        int rotation;
    };
    // Rotation 1 is counter-clockwise and -1 clockwise. A full circle has equal start and end
    // points, and the large flag goes with the 270 degree arc. In the last case the radius is
    // 0.0001 * 10000 = 1 step.
    const Case cases[] = {
        {"quarter counter-clockwise", 1.5, 1.0, 1.0, 1.5, 1.0, 1.0, false, 1},
        {"quarter clockwise", 1.0, 1.5, 1.5, 1.0, 1.0, 1.0, false, -1},
        {"three quarters (large)", 1.5, 1.0, 1.0, 0.5, 1.0, 1.0, true, 1},
        {"across 0 degrees", 1.4, 0.7, 1.4, 1.3, 1.0, 1.0, false, 1},
        {"odd angles clockwise", 1.3123, 1.4111, 0.6021, 0.7702, 1.0, 1.0, false, -1},
        {"full circle", 1.5, 1.0, 1.5, 1.0, 1.0, 1.0, false, 1},
        {"full circle clockwise", 1.0, 0.5, 1.0, 0.5, 1.0, 1.0, false, -1},
        {"radius of one step", 1.0001, 1.0, 1.0, 1.0001, 1.0, 1.0, false, 1},
    };
    for (const Case& c : cases) {
        // Adding 0.5 before floor rounds to the nearest step; a bare cast could turn 1.3123 into
        // 13122 if the product fell just below 13123.
        const int32_t sx = int32_t(std::floor(c.x0 * 10000 + 0.5)),
                      sy = int32_t(std::floor(c.y0 * 10000 + 0.5));
        const int32_t ex = int32_t(std::floor(c.x1 * 10000 + 0.5)),
                      ey = int32_t(std::floor(c.y1 * 10000 + 0.5));
        EXPECT_EQ(MoveAbsolute(sx, sy, 0, 20000, false), 1);
        ASSERT_TRUE(WaitSimIdle());
        ASSERT_EQ(Sim().x, sx);
        ArcMove(1, c.x0, c.y0, c.x1, c.y1, c.cx, c.cy, c.large, c.rotation, 0.0, 20000, 0);
        ASSERT_TRUE(WaitSimIdle()) << c.name;

        const auto s = Sim();
        EXPECT_LE(std::abs(s.x - ex), 1) << c.name << ": " << s.x << " vs " << ex;
        EXPECT_LE(std::abs(s.y - ey), 1) << c.name << ": " << s.y << " vs " << ey;
    }
}

// The stop has to brake the running move, drop the queued one and refuse new ones. The refusal
// returns 0 here, not the -1 of a busy machine.
TEST_F(MovesTest, EmergencyStopInTheMiddleOfAMoveStopsWithinTheDeceleration) {
    SlowTime();
    EXPECT_EQ(MoveRelative(100000, 0, 0, 0, 10000, false), 1);
    EXPECT_EQ(MoveRelative(0, 50000, 0, 0, 10000, false), 1); // queued behind
    ASSERT_TRUE(WaitUntil([this] { return Sim().x > 40000; }));
    RequestEmStop(true);
    EXPECT_TRUE(IsEmStop());
    ASSERT_TRUE(WaitUntil([this] {
        const auto s = Sim();
        return !s.moving;
    }));
    const auto s = Sim();
    EXPECT_TRUE(s.emergencyStop);
    // The move was ordered at 10000. A stop from a crawl would meet the distance bound below
    // without proving much.
    EXPECT_GT(s.stopSpeed, 7000.0) << "it was moving at speed";
    // The acceleration is the divisor in StopBound; at zero the bound would be infinite and the
    // distance check could not fail.
    EXPECT_GT(s.accelXY, 0.0);
    // StopBound is v * v / (2 * a) + 2: a speed of 10000 with an acceleration of 100000 would
    // allow 502 steps.
    EXPECT_LE(std::abs(s.physical[0] - s.stopStart[0]), StopBound(s.stopSpeed, s.accelXY));
    EXPECT_LT(s.x, 100000);
    EXPECT_EQ(s.y, 0) << "the queued move was dropped";
    EXPECT_EQ(s.queuedItems, 0u);
    EXPECT_TRUE(IsMotionFifoEmpty());
    EXPECT_FALSE(Machine().homed);
    EXPECT_TRUE(IsStopRequested());
    // Moves are refused until the E-stop is released.
    EXPECT_EQ(MoveRelative(1000, 0, 0, 0, 0, false), 0);
    DoEmStop(false);
    ASSERT_TRUE(WaitUntil([this] { return !Sim().emergencyStop; }));
}

TEST_F(MovesTest, PauseStopsWithinTheDecelerationAndResumeEndsExactly) {
    SlowTime();
    const int32_t target = 100000;
    EXPECT_EQ(MoveRelative(target, 0, 0, 0, 10000, false), 1);
    ASSERT_TRUE(WaitUntil([this] { return Sim().x > 30000; }));
    SetPause(true);
    EXPECT_TRUE(Machine().paused);
    int32_t last = -1;
    // The controller may report the pause while it is still braking, so two polls in a row must
    // also read the same x. Starting last at -1 keeps the first poll from passing.
    ASSERT_TRUE(WaitUntil([&] {
        const int32_t x = Sim().x;
        const bool still = x == last;
        last = x;
        return still && Sim().paused;
    }));
    const auto held = Sim();
    EXPECT_GT(held.stopSpeed, 7000.0);
    EXPECT_LE(std::abs(held.physical[0] - held.stopStart[0]), StopBound(held.stopSpeed, held.accelXY));
    EXPECT_LT(held.x, target);
    // At five times real speed this is half a second of machine time, enough for a creeping axis
    // to show.
    platform::SleepMs(100);
    EXPECT_EQ(Sim().x, held.x) << "held";
    SetPause(false);
    EXPECT_FALSE(Machine().paused);
    ASSERT_TRUE(WaitSimIdle());
    // The steps covered while braking must be neither lost nor run twice after the resume.
    EXPECT_EQ(Sim().x, target);
    EXPECT_EQ(Sim().y, 0);
}

TEST_F(MovesTest, PauseRequestedWhileTheRunThreadOwnsTheLinkWaitsForItsNextWait) {
    Machine().runThreadOwnsLink = true;
    SetPause(true);
    EXPECT_FALSE(Machine().paused);
    platform::SleepMs(20);
    EXPECT_FALSE(Sim().paused);
    // The test thread plays the run thread here; the argument 0 carries out what is pending
    // without a pause.
    RunDeferredMachineActions(0);
    EXPECT_TRUE(Machine().paused);
    ASSERT_TRUE(WaitUntil([this] { return Sim().paused; }));
    SetPause(false);
    WaitMachineIdle(); // the run thread's wait carries it out
    EXPECT_FALSE(Machine().paused);
    Machine().runThreadOwnsLink = false;
}

TEST_F(MovesTest, ARequestForTheRunThreadEndsThePauseOfItsWaitAtOnce) {
    // A pause far longer than the test may take: the wait ended because of the request.
    constexpr int kPauseMs = 60000;
    // Each case runs twice, so undo must restore the state from before the request; otherwise
    // carriedOut would hold from the start and the second round would prove nothing.
    struct Case {
        const char* name;
        std::function<void()> request;
        std::function<bool()> carriedOut;
        std::function<void()> undo;
    };
    const int feed = Machine().feedOverride;
    const Case cases[] = {
        {"pause", [] { SetPause(true); }, [] { return Machine().paused.load(); },
         [] {
             SetPause(false);
             RunDeferredMachineActions(0);
         }},
        {"feed override", [] { RequestFeedOverrideChange(16); },
         [feed] { return Machine().feedOverride == feed + 16; }, [feed] { SetFeedOverrideValue(feed); }},
        {"emergency stop", [] { RequestEmStop(true); }, [] { return IsEmStop(); },
         [this] {
             DoEmStop(false);
             Machine().emStop = false;
             Machine().stopRequested = false;
             ASSERT_TRUE(WaitUntil([this] { return !Sim().emergencyStop; }));
         }},
    };
    for (const Case& c : cases) {
        for (const bool duringThePause : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (duringThePause ? " during the pause" : " before it"));
            Machine().runThreadOwnsLink = true;
            if (!duringThePause)
                c.request();
            // The pause may also end on a change of the link; the thread waits again then.
            std::atomic<bool> returned{false}, giveUp{false};
            std::thread run([&] {
                do
                    RunDeferredMachineActions(kPauseMs);
                while (!c.carriedOut() && !giveUp);
                returned = true;
            });
            if (duringThePause) {
                // Time for the thread to block; should it not have yet, it finds the request before
                // its pause, which must not wait either.
                platform::SleepMs(200);
                c.request();
            }
            // The limit of 30 s is half of kPauseMs, so a thread that sleeps its pause out fails
            // here. This is an EXPECT because returning with the thread still joinable would
            // terminate the program.
            EXPECT_TRUE(WaitUntil([&returned] { return returned.load(); }, 0, 30000));
            giveUp = true;
            run.join();
            EXPECT_TRUE(c.carriedOut());
            Machine().runThreadOwnsLink = false;
            c.undo();
        }
    }
}

TEST_F(MovesTest, StopAndFlushDropsQueuedMotion) {
    SlowTime();
    EXPECT_EQ(MoveRelative(80000, 0, 0, 0, 10000, false), 1);
    ASSERT_TRUE(WaitUntil([this] { return Sim().x > 20000; }));
    EXPECT_EQ(StopMotion(), 1);
    ASSERT_TRUE(WaitSimIdle());
    // An idle machine short of its target shows that the rest of the move was discarded and not
    // merely held.
    EXPECT_LT(Sim().x, 80000);
    EXPECT_EQ(Sim().queuedItems, 0u);
}

// Dwells run on the tick clock; a fake clock lets a minute pass quickly.
uint32_t FakeMs = 0;
// Each reading moves the time on by 250 ms, so a loop that polls the clock ends without any real
// waiting.
uint32_t FakeClock() {
    return FakeMs += 250;
}

TEST(Dwell, LongDwellsAreCarriedOutInPiecesAndStopRequestsEndThem) {
    FakeMs = 0;
    SetTickSourceForTest(FakeClock);
    EXPECT_EQ(Dwell(0), 1);
    EXPECT_EQ(Dwell(-1), 1);
    // Since every reading advances FakeMs, zero means that the clock was not even read.
    EXPECT_EQ(FakeMs, 0u) << "nothing to wait";
    EXPECT_EQ(Dwell(150.0), 1);
    EXPECT_GE(FakeMs, 150000u) << "a dwell above a minute is not skipped";
    Machine().stopRequested = true;
    const uint32_t before = FakeMs;
    EXPECT_EQ(Dwell(0.5), 0);
    // Less than 1000 ms allows at most three readings of the clock before the stop request ends
    // the dwell.
    EXPECT_LT(FakeMs - before, 1000u);
    Machine().stopRequested = false;
    // The tick source is global; left in place, it would put later tests on fake time.
    SetTickSourceForTest(nullptr);
}

} // namespace
