#include "vision/FrameDeadline.h"

#include <gtest/gtest.h>

// A 1000-tick wait (2 s: 30 frames at 15 a second) with a last chance 500 ticks later; the tick
// counter may wrap during it.
TEST(FrameDeadline, EndsOnTimeAndFramesUpToTheLastChance) {
    struct Case {
        uint32_t start;
        std::optional<int32_t> framesAtStart;
        uint32_t elapsed;
        std::optional<int32_t> framesNow;
        bool over;
    } cases[] = {
        {100, std::nullopt, 1000, std::nullopt, false}, // no camera: time alone
        {100, std::nullopt, 1001, std::nullopt, true},
        {100, 7, 1000, 100, false}, // a fast camera waits the time
        {100, 7, 1001, 37, true},   // and ends with it
        {100, 7, 1001, 36, false},  // a slow one has until its 30 frames came
        {100, 7, 1500, 8, false},   // up to the last chance
        {100, 7, 1501, 8, true},
        {100, 7, 1001, std::nullopt, true}, // the camera went away: on time
        {0xFFFFFF00u, 0, 1001, 30, true},   // across the wrap of the tick counter
        {0xFFFFFF00u, 0, 900, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " +" << c.elapsed);
        const FrameDeadline d = StartFrameDeadline(c.start, 1000, c.framesAtStart, 0, 500);
        EXPECT_EQ(FrameDeadlinePassed(d, c.start + c.elapsed, c.framesNow), c.over);
    }
}

// A wait for fresh frames allows at least those frames, however short its time.
TEST(FrameDeadline, ShortWaitsStillAllowTheirFrames) {
    const FrameDeadline d = StartFrameDeadline(0, 5, 10, 3, 30000);
    EXPECT_FALSE(FrameDeadlinePassed(d, 6, 12));
    EXPECT_TRUE(FrameDeadlinePassed(d, 6, 13));
    EXPECT_FALSE(FrameDeadlinePassed(d, 5, 13)) << "nor before its time";
}
