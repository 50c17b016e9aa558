/*
 * Checks the counted heap blocks, the growing text buffers built on them, two checksums, the 2 ms
 * tick clock and the log channel. The heap counters belong to the process, so the tests take a
 * reading first and compare differences. Tests of time replace the millisecond source with a
 * variable they move by hand, which lets the log's back-off be crossed without waiting. Log tests
 * send through LogPrintf or MailslotWrite and read the result back with a listener on the same
 * channel.
 */
#include "base/Memory.h"
#include "platform/LogSink.h"
#include "tests/base/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log channel lives in a folder of this test's own, gone (with the previous runtime
        // folder back) when the test ends.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime_ = old;
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        // The tick source and LogEnabled are globals. Each test starts from the real clock and a
        // silent log, and TearDown puts both back even after a failed assertion.
        SetTickSourceForTest(nullptr);
        LogEnabled = false;
    }
    void TearDown() override {
        LogEnabled = false;
        SetTickSourceForTest(nullptr);
        if (savedRuntime_)
            setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    TempFolder runtime_;
    // Empty when the variable was not set at all, so that TearDown removes it again instead of
    // leaving it set to an empty string.
    std::optional<std::string> savedRuntime_;
};

TEST_F(MemoryTest, AllocFreeCountsAndCapacity) {
    const int64_t bytes0 = MemLiveBytes();
    const int32_t blocks0 = MemLiveBlocks();
    const int32_t made0 = MemAllocationsMade();
    void* p = MemAlloc(0);
    ASSERT_NE(p, nullptr);
    // Capacity is the requested size plus 32, so even a request for 0 bytes gives a usable block.
    // The live byte count adds another 24 for each block: 0 + 32 + 24 = 56.
    EXPECT_EQ(MemBlockSize(p), 32);
    EXPECT_EQ(MemLiveBytes(), bytes0 + 56);
    EXPECT_EQ(MemLiveBlocks(), blocks0 + 1);
    EXPECT_EQ(MemAllocationsMade(), made0 + 1);
    EXPECT_TRUE(MemFree(p));
    EXPECT_EQ(MemLiveBytes(), bytes0);
    EXPECT_EQ(MemLiveBlocks(), blocks0);
    // Freeing null succeeds, so callers need no check of their own.
    EXPECT_TRUE(MemFree(nullptr));
}

TEST_F(MemoryTest, ZeroedBlocksAreCountedAndZeroEvenWhereAFreedBlockLay) {
    // Each size once dirtied and freed, so that the zeroed block may reuse its memory.
    for (const uint32_t size : {16u, 4096u, 1u << 20, 8u << 20}) {
        void* dirty = MemAlloc(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size);
        MemFree(dirty);
        // Read after the dirty block is freed, so the differences below belong to the zeroed block
        // alone.
        const int64_t bytes0 = MemLiveBytes();
        const int32_t made0 = MemAllocationsMade();
        auto* p = static_cast<uint8_t*>(MemAllocZeroed(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(MemBlockSize(p), int64_t(size) + 32) << size;
        EXPECT_EQ(MemLiveBytes(), bytes0 + size + 56) << size;
        EXPECT_EQ(MemAllocationsMade(), made0 + 1) << size;
        // Counts the zero bytes over the whole requested size, so a single leftover 0xA5 fails the
        // test.
        EXPECT_EQ(std::count(p, p + size, uint8_t{0}), int64_t(size)) << size;
        EXPECT_TRUE(MemFree(p));
        EXPECT_EQ(MemLiveBytes(), bytes0) << size;
    }
}

TEST_F(MemoryTest, FreeOfDamagedHeaderIsRefusedAndCounted) {
    void* p = MemAlloc(16);
    // The header lies directly in front of the pointer handed out, so stepping back by its size
    // reaches the magic value that MemFree checks.
    auto* h = reinterpret_cast<MemBlockHeader*>(static_cast<char*>(p) - sizeof(MemBlockHeader));
    const int64_t magic = h->magic;
    h->magic = 0x1234;
    const int32_t errors0 = MemFreeErrors();
    const int32_t blocks0 = MemLiveBlocks();
    // A refused free leaves the block allocated and counted as live, and MemRealloc answers null
    // for the same block. The true magic is put back afterwards so that the block can really be
    // freed.
    EXPECT_FALSE(MemFree(p));
    EXPECT_EQ(MemFreeErrors(), errors0 + 1);
    EXPECT_EQ(MemLiveBlocks(), blocks0);
    EXPECT_EQ(MemRealloc(p, 100), nullptr);
    h->magic = magic;
    EXPECT_TRUE(MemFree(p));
}

TEST_F(MemoryTest, ReallocOfNullIsAnAllocation) {
    const int32_t made0 = MemAllocationsMade();
    void* p = MemRealloc(nullptr, 100);
    EXPECT_EQ(MemAllocationsMade(), made0 + 1);
    EXPECT_EQ(MemBlockSize(p), 132);
    std::memset(p, 7, 100);
    // Resizing counts as one more allocation and carries the old contents over. From here on only
    // q may be used.
    void* q = MemRealloc(p, 1000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(MemAllocationsMade(), made0 + 2);
    EXPECT_EQ(static_cast<unsigned char*>(q)[99], 7);
    EXPECT_EQ(MemBlockSize(q), 1032);
    MemFreeAndNull(&q);
    EXPECT_EQ(q, nullptr);
}

TEST_F(MemoryTest, EnsureSizeGrowsOnlyWhenCapacityNotAbove) {
    void* p = MemAlloc(100); // capacity 132
    EXPECT_EQ(MemEnsureSize(p, 131), p);
    void* q = MemEnsureSize(p, 132);
    ASSERT_NE(q, nullptr);
    // Asking for 132 with a capacity of 132 is not below it, so the block grows. The new request
    // is 132 plus a quarter (33) plus 128, which is 293, and the usual 32 makes the capacity 325.
    EXPECT_EQ(MemBlockSize(q), 132 + 33 + 128 + 32);
    MemFree(q);
}

TEST_F(MemoryTest, GrowBufferRules) {
    char* buf = nullptr;
    // With a null buffer the offset 50 is ignored. The new block is asked for 3 + 4096 bytes, and
    // the allocator adds its 32.
    EXPECT_EQ(GrowBufferWrite(&buf, 50, "abc", 3), 3);
    EXPECT_STREQ(buf, "abc"); // a fresh buffer is written at offset 0
    EXPECT_EQ(MemBlockSize(buf), 3 + 4096 + 32);
    // Appending continues at the end of the text already there, and each call returns only the
    // number of bytes it added.
    EXPECT_EQ(GrowBufferAppendText(&buf, "def"), 3);
    EXPECT_EQ(GrowBufferAppendf(&buf, "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(buf, "abcdef42-x");
    // A null source writes nothing and returns 0.
    EXPECT_EQ(GrowBufferWrite(&buf, 0, nullptr, 3), 0);
    MemFreeAndNull(&buf);

    // A block of capacity 32: writing 10 bytes needs 26 (< 32), so it stays.
    char* small = static_cast<char*>(MemAlloc(0)); // capacity 32: need 10+16=26 < 32, no resize
    char* before = small;
    EXPECT_EQ(GrowBufferWrite(&small, 0, "0123456789", 10), 10);
    EXPECT_EQ(small, before);
    EXPECT_EQ(MemBlockSize(small), 32);
    EXPECT_EQ(GrowBufferWrite(&small, 6, "0123456789", 10), 10); // need 32: not above 32 -> resize
    // Offset 6 plus 10 bytes plus 16 spare is 32. The growth rule then gives 32 + 8 + 128 = 168,
    // and 32 more makes a capacity of 200.
    EXPECT_EQ(MemBlockSize(small), 32 + 8 + 128 + 32);
    MemFree(small);
}

TEST_F(MemoryTest, FormattersTruncateSafely) {
    std::string big(10000, 'x');
    char* buf = nullptr;
    // Formatted output is cut to 4095 characters, which with the terminator fills 4096 bytes. The
    // returned count is what was written, not the 10000 that were asked for.
    EXPECT_EQ(GrowBufferWritef(&buf, 0, "%s", big.c_str()), 4095);
    EXPECT_EQ(std::strlen(buf), 4095u);
    MemFree(buf);
}

TEST_F(MemoryTest, Checksums) {
    EXPECT_EQ(ComputeAdditiveChecksum("abc", 3), 120870u);
    EXPECT_EQ(ComputeAdditiveChecksum("abc", 0), 0u);
    // 97 + 98 + 99 = 294. A negative length counts as empty.
    EXPECT_EQ(ByteSum("abc", 3), 294);
    EXPECT_EQ(ByteSum("abc", -1), 0);
}

uint32_t g_fakeMs = 0;
// The tick source is installed as a plain function, so the time it returns has to live in a
// global.
uint32_t FakeMs() {
    return g_fakeMs;
}

TEST_F(MemoryTest, TicksKeepGrowingAcrossWrap) {
    g_fakeMs = 0xFFFFFF00u;
    SetTickSourceForTest(FakeMs);
    const uint32_t t0 = GetTicks2ms();
    EXPECT_EQ(t0, 0xFFFFFF00u / 2);
    g_fakeMs = 0xFFFFFFF0u;
    // 0xF0 ms later is 0x78 ticks of 2 ms.
    EXPECT_EQ(GetTicks2ms(), t0 + 0x78);
    g_fakeMs = 0x100; // wrapped: 0x110 ms later
    // Halving the wrapped value alone would fall back to 0x80. Instead the 0x110 ms that passed
    // add 0x88 ticks, which gives t0 + 0x100.
    EXPECT_EQ(GetTicks2ms(), t0 + 0x78 + 0x88);
}

TEST_F(MemoryTest, LogIsSilentWhenDisabled) {
    platform::LogSinkListener listener(LogChannelName);
    // A listener is open, so the silence below comes from LogEnabled and not from a missing
    // reader.
    ASSERT_TRUE(listener.IsOpen());
    EXPECT_EQ(LogPrintf("hello %d\n", 1), 0);
    EXPECT_FALSE(listener.Receive(50).has_value());
}

TEST_F(MemoryTest, LongLineArrivesInPieces) {
    platform::LogSinkListener listener(LogChannelName);
    ASSERT_TRUE(listener.IsOpen());
    LogEnabled = true;
    const std::string line(1000, 'q');
    EXPECT_EQ(LogPrintf("%s", line.c_str()), 1000);
    std::string got;
    // One piece carries at most 368 bytes, so 1000 bytes arrive as 368 + 368 + 264, in order.
    // LogPrintf still returns the full length.
    for (size_t expected : {368u, 368u, 264u}) {
        auto piece = listener.Receive(1000);
        ASSERT_TRUE(piece.has_value());
        EXPECT_EQ(piece->size(), expected);
        got += *piece;
    }
    EXPECT_EQ(got, line);
}

TEST_F(MemoryTest, BackOffAfterFailedWrite) {
    g_fakeMs = 1000;
    SetTickSourceForTest(FakeMs);
    LogEnabled = true;
    // Nobody listens: the first write fails and starts the 2.5 s back-off.
    EXPECT_FALSE(MailslotWrite(LogChannelName, "a", 1));
    platform::LogSinkListener listener(LogChannelName);
    // The back-off is 1250 ticks of 2 ms. Exactly 2500 ms later a line is still held back,
    // although a listener now exists, and 2 ms more lets the next one through.
    g_fakeMs += 2 * 1250; // deadline not yet passed (deadline >= now)
    EXPECT_EQ(LogPrintf("x\n"), 0);
    EXPECT_FALSE(listener.Receive(20).has_value());
    g_fakeMs += 2;
    EXPECT_EQ(LogPrintf("y\n"), 2);
    auto got = listener.Receive(1000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "y\n");
}

// Lines that find the listener's queue full, and those left out in the back-off that follows, are
// counted in one line before the next line that gets through.
TEST_F(MemoryTest, LinesDroppedAtAFullQueueAreCountedInTheLog) {
    g_fakeMs = 1000;
    SetTickSourceForTest(FakeMs);
    platform::LogSinkListener listener(LogChannelName);
    ASSERT_TRUE(listener.IsOpen());
    LogEnabled = true;
    int queueLength = 600;
    // The kernel's queue limit plus five lines is enough to overflow the queue. If that file
    // cannot be opened, the 600 stays.
    if (std::ifstream in("/proc/sys/net/unix/max_dgram_qlen"); in >> queueLength)
        queueLength += 5;
    // Nobody reads: the lines past the queue's length wait, are dropped, and start the back-off.
    for (int i = 0; i < queueLength; ++i)
        LogPrintf("line %d\n", i);
    int arrived = 0;
    // A timeout of 0 drains what is already queued. The text check shows that the lines that got
    // in are the first ones sent, without gaps.
    while (auto piece = listener.Receive(0)) {
        ASSERT_EQ(*piece, "line " + std::to_string(arrived) + "\n");
        ++arrived;
    }
    ASSERT_GT(arrived, 0);
    // Some lines must have been lost, or there would be nothing for the note below to count.
    ASSERT_LT(arrived, queueLength);
    g_fakeMs += 2 * 1250 + 2;
    LogPrintf("after\n");
    auto note = listener.Receive(1000);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, "--- " + std::to_string(queueLength - arrived) +
                         " lines of the log dropped: the listener's queue was full ---\r\n");
    auto after = listener.Receive(1000);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, "after\n");
}

} // namespace
