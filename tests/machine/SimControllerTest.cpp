// The simulated controller on its own: sequence numbers and repeats, frame checks, buffer room.
#include "machine/sim/SimController.h"
#include "machine/link/WireProtocol.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace wire;

namespace {

std::vector<uint8_t> Frame(uint16_t word, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(payload.size() + 3);
    EXPECT_GT(EncodeFrame(out, payload, word), 0);
    return out;
}

std::vector<uint8_t> Line(int32_t tag, int32_t x, int32_t rate) {
    MotionEncoder enc;
    std::vector<uint8_t> p(LineLength);
    enc.BuildLine(tag, x, 0, 0, 0, rate, false, p.data(), LineLength);
    return p;
}

ControllerStatus LastStatus(sim::SimController& c) {
    ControllerStatus s;
    uint8_t buf[64];
    int n;
    std::vector<uint8_t> last;
    while ((n = c.BulkRead(buf, 64)) > 0)
        last.assign(buf, buf + n);
    EXPECT_TRUE(DecodeStatus(last, s));
    return s;
}

} // namespace

TEST(SimController, RepeatOfAnAcceptedFrameIsNotExecutedTwice) {
    sim::SimController c;
    c.SetStalled(true);
    const auto f = Frame(100, Line(1, 1000, 10000));
    ASSERT_EQ(c.BulkWrite(f.data(), int(f.size())), int(f.size()));
    auto r = Frame(100 | RepeatFlag, Line(1, 1000, 10000));
    c.BulkWrite(r.data(), int(r.size()));
    auto s = c.Snapshot();
    EXPECT_EQ(s.queuedItems, 1u);
    EXPECT_EQ(s.framesRepeated, 1);
    EXPECT_EQ(LastStatus(c).echo, 100);
    // A repeat whose first copy never arrived is new to the controller, also when it carries the
    // counter of the frame accepted last.
    r = Frame(100 | RepeatFlag, Line(5, 5000, 10000));
    c.BulkWrite(r.data(), int(r.size()));
    EXPECT_EQ(c.Snapshot().queuedItems, 2u);
    r = Frame(101 | RepeatFlag, Line(2, 2000, 10000));
    c.BulkWrite(r.data(), int(r.size()));
    EXPECT_EQ(c.Snapshot().queuedItems, 3u);
    EXPECT_EQ(LastStatus(c).echo, 101);
}

TEST(SimController, MalformedFramesAreRejectedWhole) {
    sim::SimController c;
    c.SetStalled(true);
    auto payload = Line(1, 1000, 10000);
    payload.push_back(9); // a sub-packet that runs past the end
    auto f = Frame(5, payload);
    c.BulkWrite(f.data(), int(f.size()));
    f = Frame(6, Line(1, 1000, 10000));
    f[0] = 99; // length byte differs from the transfer
    c.BulkWrite(f.data(), int(f.size()));
    const auto s = c.Snapshot();
    EXPECT_EQ(s.queuedItems, 0u);
    EXPECT_EQ(s.framesRejected, 2);
    EXPECT_EQ(s.framesAccepted, 0);
}

TEST(SimController, BufferFullRefusesTheFrameAndExecutionFreesIt) {
    sim::SimConfig cfg;
    cfg.bufferCapacity = 60;
    sim::SimController c(cfg);
    auto two = Line(1, 100, 100000);
    const auto second = Line(2, 200, 100000);
    two.insert(two.end(), second.begin(), second.end());
    auto f = Frame(1, two);
    c.BulkWrite(f.data(), int(f.size()));
    f = Frame(2, Line(3, 300, 100000));
    c.BulkWrite(f.data(), int(f.size()));
    EXPECT_EQ(c.Snapshot().framesRejected, 1);
    EXPECT_EQ(LastStatus(c).echo, 1);
    c.Advance(100);
    EXPECT_EQ(c.Snapshot().bufferFill, 0);
    c.BulkWrite(f.data(), int(f.size()));
    c.Advance(100);
    const auto s = c.Snapshot();
    EXPECT_EQ(s.x, 300);
    EXPECT_EQ(s.executedTag, 3);
}

TEST(SimController, PauseHoldsAndLimitSwitchStopsMotion) {
    sim::SimController c;
    uint8_t pause[10] = {10, CmdPauseOn};
    auto f = Frame(1, std::vector<uint8_t>(pause, pause + 10));
    c.BulkWrite(f.data(), int(f.size()));
    f = Frame(2, Line(1, -5000, 10000)); // towards the X- switch at -500
    c.BulkWrite(f.data(), int(f.size()));
    c.Advance(1000);
    EXPECT_EQ(c.Snapshot().x, 0);
    pause[1] = CmdPauseOff;
    f = Frame(3, std::vector<uint8_t>(pause, pause + 10));
    c.BulkWrite(f.data(), int(f.size()));
    c.Advance(1000);
    const auto s = c.Snapshot();
    EXPECT_LE(s.x, -500);
    EXPECT_GT(s.x, -520);
    EXPECT_FALSE(s.moving);
    uint8_t status[6] = {6, CmdStatus};
    f = Frame(4, std::vector<uint8_t>(status, status + 6));
    c.BulkWrite(f.data(), int(f.size()));
    EXPECT_EQ(LastStatus(c).inputs & 1, 0) << "X- active";
}

TEST(SimController, AccelerationRampsUpAndDown) {
    sim::SimConfig cfg;
    cfg.acceleration = 10000; // steps/s^2: 1 s to reach 10000 steps/s over 5000 steps
    sim::SimController c(cfg);
    const auto f = Frame(1, Line(1, 20000, 10000));
    c.BulkWrite(f.data(), int(f.size()));
    c.Advance(500);
    EXPECT_NEAR(c.Snapshot().x, 1250, 15) << "half a second of ramp: a t^2 / 2";
    c.Advance(1000); // 1.5 s: 5000 on the ramp + 5000 at full rate
    EXPECT_NEAR(c.Snapshot().x, 10000, 15);
    c.Advance(1000); // 2.5 s: ramp and cruise done, half-way down the ramp
    EXPECT_NEAR(c.Snapshot().x, 20000 - 1250, 15);
    c.Advance(600);
    EXPECT_EQ(c.Snapshot().x, 20000);
    EXPECT_FALSE(c.Snapshot().moving);
}

// A settings packet with the largest acceleration words: a ramp too steep to see, never an overflow.
TEST(SimController, SettingsWithExtremeAccelerationWords) {
    sim::SimController c;
    std::vector<uint8_t> settings(SettingsLength, 0);
    settings[0] = uint8_t(SettingsLength);
    settings[1] = CmdSettings;
    PutI32(settings.data() + 6, std::numeric_limits<int32_t>::max());
    PutI32(settings.data() + 10, std::numeric_limits<int32_t>::max());
    auto f = Frame(1, settings);
    c.BulkWrite(f.data(), int(f.size()));
    EXPECT_EQ(c.Snapshot().settingsReceived, 1);
    f = Frame(2, Line(1, 1000, 10000));
    c.BulkWrite(f.data(), int(f.size()));
    c.Advance(200);
    EXPECT_EQ(c.Snapshot().x, 1000);
}

// The dispenser's output in the motion stream around a rise of the needle: however long a step
// the clock is advanced by (a loaded host polls late), the paste open time is the rise's.
TEST(SimController, PasteFlowsForTheTimeBetweenTheDispenserWords) {
    for (const uint32_t step : {1u, 20u, 1000u}) {
        SCOPED_TRACE(step);
        sim::SimConfig cfg;
        cfg.deskZ = -100; // the tip 0.01 in above the desk
        sim::SimController c(cfg);
        MotionEncoder enc;
        std::vector<uint8_t> payload(64);
        int n = BuildDispenserSubPacket(1, true, payload.data(), int(payload.size()));
        // 0.02 in at 1000 steps/s: 0.2 s.
        n += enc.BuildLine(2, 0, 0, 200, 0, 1000, false, payload.data() + n, int(payload.size()) - n);
        n += BuildDispenserSubPacket(3, false, payload.data() + n, int(payload.size()) - n);
        payload.resize(size_t(n));
        const auto f = Frame(1, payload);
        ASSERT_EQ(c.BulkWrite(f.data(), int(f.size())), int(f.size()));
        for (uint32_t t = 0; t < 1000; t += step)
            c.Advance(step);
        const std::vector<sim::SimPasteDot> dots = c.PasteDots();
        ASSERT_EQ(dots.size(), 1u);
        EXPECT_NEAR(dots[0].openSeconds, 0.2, 0.002);
    }
}
