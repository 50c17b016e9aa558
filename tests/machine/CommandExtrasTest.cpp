// The command-set operations the program does not use itself, against the simulated controller.
#include "machine/link/CommandExtras.h"
#include "LinkFixture.h"

#include <algorithm>
#include <array>

namespace {

// Looks through the command codes the simulated controller has recorded. It shows that a command
// arrived, not what it did.
bool Seen(const sim::SimSnapshot& s, uint8_t command) {
    return std::find(s.commandsSeen.begin(), s.commandsSeen.end(), command) != s.commandsSeen.end();
}

// Direct sends reach the controller without the queue and act as the queued commands do.
TEST_F(LinkFixture, DirectSendsReachTheController) {
    EXPECT_GT(SendServoNow(false, true), 0);
    EXPECT_GT(SendFeedOverrideNow(80), 0);
    // Only stores the three bytes. The next call sends them, and the middle one is checked below
    // as auxOutputs[1].
    SetAuxOutputBytes(3, 5, 7);
    EXPECT_GT(SendAuxOutputsNow(), 0);
    EXPECT_GT(SendLimitSwitchModeNow(0, 0x0F), 0);
    EXPECT_GT(SendPauseNow(true), 0);
    // A positive result only says that the frame went out. The controller acts on it in its own
    // time, so the effects are polled for together.
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = Sim();
        return s.servoX && s.feedOverride == 80 && s.auxOutputs[1] == 5 && s.limitOverrideMask == 0x0F &&
               s.paused;
    }));
    EXPECT_GT(SendPauseNow(false), 0);
    EXPECT_TRUE(WaitUntil([&] { return !Sim().paused; }));
    EXPECT_GT(SendSettingsNow(10000, 40000, 1000, 5000, 5000, 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return Sim().settingsReceived >= 1; }));
    EXPECT_GT(SendSetPositionNow(100, 200, 0, 0, 0x0F), 0);
    EXPECT_TRUE(WaitUntil([&] { return Sim().x == 100 && Sim().y == 200; }));
    EXPECT_EQ(QueuedCommandCount(), 0) << "nothing went through the queue";

    // A raw sub-packet carries its code with bit 7 set and its data from offset 8.
    const std::array<uint8_t, 2> data = {1, 2};
    // The code is passed with bit 7 cleared and is looked for with it set, so the function itself
    // must add the bit.
    EXPECT_GT(SendRawSubPacketNow(uint8_t(wire::CmdNoArgument & 0x7F), data), 0);
    EXPECT_TRUE(WaitUntil([&] { return Seen(Sim(), wire::CmdNoArgument); }));
    // Data starts at offset 8, so 60 bytes would end at 68 and overrun a 64-byte frame.
    EXPECT_EQ(SendRawSubPacketNow(1, std::vector<uint8_t>(60)), -2);
    ControllerCommand nothing;
    nothing.code = 15; // a dialogue, never a single sub-packet
    EXPECT_EQ(SendCommandNow(nothing), -2);
}

TEST_F(LinkFixture, GenericQueuingAndQueueUtilities) {
    FreeCommandQueue();
    EXPECT_FALSE(QueueCommandBytes(9, std::array<uint8_t, 1>{90}));
    EXPECT_EQ(QueuedCommandCount(), 0);
    // The queue was freed to show that a command is refused without one. It has to exist again for
    // the rest of the test.
    CreateCommandQueue();
    // Six 32-bit values are 24 bytes and are refused as a whole. The two values sent further down,
    // 8 bytes, fit.
    const std::array<int32_t, 6> six{};
    EXPECT_FALSE(QueueCommandInts(49, six)) << "more than the record holds";
    EXPECT_TRUE(QueueCommandBytes(9, std::array<uint8_t, 1>{90}));
    EXPECT_TRUE(WaitUntil([&] { return Sim().feedOverride == 90; }));
    EXPECT_TRUE(QueueCommandWords(39, std::array<uint16_t, 2>{3, 4}));
    EXPECT_TRUE(QueueCommandInts(49, std::array<int32_t, 2>{1000, 2}));
    EXPECT_TRUE(WaitUntil([] { return QueuedCommandCount() == 0; }));
}

TEST_F(LinkFixture, ReadingsOfTheLinkState) {
    EXPECT_TRUE(IsLinkRunningAndConnected());
    EXPECT_FALSE(IsFirmwareUpdateRunning());
    EXPECT_FALSE(AreTestInputsActive());
    EXPECT_TRUE(AreTestInputsActiveIn(0x4E));
    EXPECT_FALSE(AreTestInputsActiveIn(0xFF));
    EXPECT_EQ(GetDerivedReadyByte() & 0x10, 0);

    // Starts the sum from zero so that the move to Z 300 alone makes it positive. Status reports
    // arrive on their own, hence the polling.
    ResetStatusZSum();
    ASSERT_EQ(QueueLine(0, 0, 300, 0, 10000, 0), ResultDone);
    ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20));
    ASSERT_TRUE(WaitUntil([] {
        int64_t sum = 0;
        int32_t count = 0;
        GetStatusZSum(sum, count);
        return count > 0 && sum > 0;
    }));
    ResetStatusZSum();
    // Starting from 1 shows that the call really writes the zero.
    int64_t sum = 1;
    int32_t count = 1;
    GetStatusZSum(sum, count);
    EXPECT_EQ(count, 0);

    MotionSegment m;
    m.type = SegFeed;
    m.x = 250;
    m.rate = 10000;
    ASSERT_TRUE(PushMotionSegment(m));
    EXPECT_TRUE(WaitUntil([&] { return Sim().x == 250; }, 20));
    EXPECT_GT(GetMeanResolution(), 0);
}

TEST_F(LinkFixture, EmergencyStopLatchClearsMotionAndQueuesTheStop) {
    // At this low rate the long line cannot finish before the latch, so there is motion left to
    // clear.
    ASSERT_EQ(QueueLine(100000, 0, 0, 0, 1000, 0), ResultDone);
    LatchEmergencyStop();
    EXPECT_TRUE(IsMotionFifoEmpty());
    // The FIFO is empty at once, but the stop command travels through the queue and is seen later.
    EXPECT_TRUE(WaitUntil([&] { return Seen(Sim(), wire::CmdEmStop); }));
}

} // namespace
