// Layers converting side by side share the memory budget: a share that does not fit beside the
// others waits for them, and one alone always runs.
#include "import/odb/MemoryShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using odb::MemoryShare;

TEST(MemoryShare, SharesBeyondTheBudgetWaitAndOneAloneAlwaysRuns) {
    MemoryShare memory(100);
    struct Step {
        bool take; // else give
        int64_t bytes;
        bool taken; // what TryTake answers
    };
    for (const Step s :
         {Step{true, 60, true}, Step{true, 60, false}, Step{true, 40, true}, Step{true, 1, false},
          Step{false, 60, true}, Step{true, 60, true}, Step{false, 60, true}, Step{false, 40, true},
          Step{true, 500, true}, Step{true, 1, false}}) {
        if (s.take)
            EXPECT_EQ(memory.TryTake(s.bytes), s.taken) << s.bytes;
        else
            memory.Give(s.bytes);
    }
    EXPECT_EQ(memory.Taken(), 500);
    // A waiting share starts once the one before it is given back.
    std::atomic<bool> started{false};
    std::thread waiting([&] {
        memory.Take(80);
        started = true;
    });
    memory.Give(500);
    waiting.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(memory.Taken(), 80);
}

TEST(MemoryShare, ALayersShareGrowsWithItsFeatures) {
    EXPECT_EQ(odb::OdbLayerMemoryShare(-1), 8 << 20);
    EXPECT_EQ(odb::OdbLayerMemoryShare(1000), 8 << 20);
    EXPECT_EQ(odb::OdbLayerMemoryShare(1 << 20), int64_t(1 << 20) * odb::kLayerBytesPerFeatureByte);
    EXPECT_GT(odb::OdbLayerMemoryShare(INT64_MAX), int64_t(1) << 60);
}
