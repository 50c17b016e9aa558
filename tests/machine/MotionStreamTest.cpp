// A long motion stream through the link thread while writes time out: every segment reaches the
// simulated controller once and in order, with the squareness correction applied.
#include "LinkFixture.h"

#include <chrono>
#include <cmath>

namespace {

struct Target {
    int32_t x, y, z, a;
};

// A zig-zag over a few hundred steps, so that each segment takes a few milliseconds of machine time.
Target SegmentTarget(int i) {
    return {2000 + (i * 13) % 1000, 3000 + (i * 29) % 800, -(i % 50), (i * 3) % 25600};
}

} // namespace

TEST_F(LinkFixture, TenThousandSegmentsArriveOnceInOrderThroughWriteTimeouts) {
    constexpr int Segments = 10000;
    const double theta = 0.0015; // radians
    const double rx = 10000.0, ry = 8000.0;
    SetAxisResolutions(rx, ry);
    SetSquareFixAngle(theta);
    machine.controller->RecordMotion(true);

    // Write time-outs at a few points of the stream: short runs the write retries absorb, and runs
    // of four or more that fail the link until the test (as the link-event handler) clears it.
    struct Fault {
        int atSegment;
        int attempts;
        bool motionOnly;
    };
    const Fault faults[] = {
        {500, 1, false},  {1500, 2, true},  {2500, 3, false}, {4000, 4, true},
        {6000, 6, false}, {7500, 2, false}, {9000, 5, true},
    };
    size_t nextFault = 0;
    int linkFailures = 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int next = 1;
    while (machine.controller->Motion().size() < size_t(Segments) &&
           std::chrono::steady_clock::now() < deadline) {
        for (; next <= Segments; ++next) {
            const Target t = SegmentTarget(next);
            Link().currentTag = next;
            const int r = QueueLine(t.x, t.y, t.z, t.a, 40000, 0);
            if (r == ResultMotionFifoFull)
                break;
            ASSERT_EQ(r, ResultDone) << "segment " << next;
        }
        if (nextFault < std::size(faults) && next > faults[nextFault].atSegment) {
            const Fault& f = faults[nextFault++];
            if (f.motionOnly)
                machine.controller->FailMotionWrites(f.attempts);
            else
                machine.controller->FailWrites(f.attempts);
        }
        if (Link().linkFailed != 0) {
            ++linkFailures;
            ClearLinkBlockFlag();
        }
        if (next > Segments && ReadMotionStatus() == ResultIdle)
            break; // everything sent and done: lost segments stay lost
        machine.controller->Advance(500);
        platform::SleepMs(1);
    }
    const bool idle = WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 500);
    SetSquareFixAngle(0);
    SetAxisResolutions(10000.0, 10000.0);
    Link().currentTag = 0;
    ASSERT_TRUE(idle);
    EXPECT_EQ(nextFault, std::size(faults));
    EXPECT_GE(linkFailures, 1) << "the longer runs of time-outs failed the link";

    const auto motion = machine.controller->Motion();
    ASSERT_EQ(motion.size(), size_t(Segments));
    for (int i = 1; i <= Segments; ++i) {
        const auto& m = motion[size_t(i - 1)];
        ASSERT_EQ(m.tag, i) << "every segment once, in order";
        ASSERT_EQ(m.command, wire::SubLine);
        const Target t = SegmentTarget(i);
        // X' = floor(X + Y / ry * sin(theta) * rx + 0.5), Y' = floor(Y * cos(theta) + 0.5).
        const double xs = std::floor(t.x + t.y / ry * std::sin(theta) * rx + 0.5);
        const double ys = std::floor(t.y * std::cos(theta) + 0.5);
        ASSERT_EQ(m.target[0], int32_t(xs)) << "segment " << i;
        ASSERT_EQ(m.target[1], int32_t(ys)) << "segment " << i;
        ASSERT_EQ(m.target[2], t.z) << "segment " << i;
        ASSERT_EQ(m.target[3], t.a) << "segment " << i;
    }
    const auto s = Sim();
    EXPECT_EQ(s.executedTag, Segments);
    EXPECT_EQ(s.framesRejected, 0);
}
