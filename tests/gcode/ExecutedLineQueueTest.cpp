/*
 * Exercises a ring buffer that holds program text together with a source line and a sequence
 * number. The queue is static state, so the fixture initialises it before each test and frees it
 * after. The tests push texts, pop them back and compare them, with single records, with a reader
 * that keeps up and with a writer that overtakes the reader.
 */
#include "gcode/ExecutedLineQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
class LineQueue : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ExecutedLineQueue::Init()); }
    void TearDown() override { ExecutedLineQueue::Free(); }

    // Hands over the terminating zero as part of the length, so "move" pops with length 5. Returns
    // the sequence number given to the record.
    static int32_t Push(int32_t line, const std::string& text) {
        return ExecutedLineQueue::Push(line, text.c_str(), static_cast<int32_t>(text.size()) + 1);
    }
};

// The controller reports the tag of its last executed move until it executes another: after a
// reset the numbers go on, and they start above a tag reported from before.
TEST_F(LineQueue, SequenceStartsAtTwoAndGoesOnAfterReset) {
    EXPECT_EQ(Push(0, "G0 X1"), 2);
    ExecutedLineQueue::Reset();
    // 0 stands for an empty queue here; the counter itself is kept, so the next push gets 3.
    EXPECT_EQ(ExecutedLineQueue::PeekSequence(), 0);
    EXPECT_EQ(Push(3, "G1 X2"), 3);
    EXPECT_EQ(ExecutedLineQueue::PeekSequence(), 3);
    ExecutedLineQueue::SkipPast(40);
    EXPECT_EQ(Push(4, "G1 X3"), 41);
    ExecutedLineQueue::SkipPast(7);
    ExecutedLineQueue::SkipPast(ExecutedLineQueue::SequenceLimit);
    EXPECT_EQ(Push(5, "G1 X4"), 42) << "a lower or absurd tag changes nothing";
    ExecutedLineQueue::Sequence = ExecutedLineQueue::SequenceLimit;
    ExecutedLineQueue::Reset();
    EXPECT_EQ(Push(6, "G1 X5"), 2) << "far numbers start again";
    // Init, unlike Reset, restarts the numbers even when they are small: 2 comes again instead of
    // 3.
    ExecutedLineQueue::Init();
    EXPECT_EQ(Push(7, "G1 X6"), 2);
}

TEST_F(LineQueue, LongTextIsCutTo242Bytes) {
    const std::string text(300, 'x');
    Push(5, text);
    // The 242 text bytes plus 12 more for the rest of the record.
    EXPECT_EQ(ExecutedLineQueue::BytesInUse(), 254u);
    int32_t line = 0, sequence = 0, length = 0;
    const char* popped = ExecutedLineQueue::Pop(&line, &sequence, &length);
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(length, 242);
    EXPECT_EQ(line, 5);
    EXPECT_EQ(std::string(popped, 242), text.substr(0, 242));
}

TEST_F(LineQueue, EmptyPopReturnsNullAndMoveLogLinesPopLikeOthers) {
    int32_t line = 0, sequence = 0, length = 0;
    EXPECT_EQ(ExecutedLineQueue::Pop(&line, &sequence, &length), nullptr);
    Push(-1, "move");
    const char* popped = ExecutedLineQueue::Pop(&line, &sequence, &length);
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(line, -1);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(popped, "move");
}

TEST_F(LineQueue, ReaderKeepingUpFollowsTheWrap) {
    const std::string text(200, 'a');
    int32_t expected = 2;
    for (int i = 0; i < 12000; ++i) { // about two and a half laps of the ring
        ASSERT_EQ(Push(i, text + std::to_string(i)), expected);
        int32_t line = 0, sequence = 0, length = 0;
        const char* popped = ExecutedLineQueue::Pop(&line, &sequence, &length);
        ASSERT_NE(popped, nullptr);
        ASSERT_EQ(sequence, expected);
        ASSERT_EQ(line, i);
        // Reads up to the terminating zero, so a text must come back in one contiguous piece even
        // where the ring wraps.
        ASSERT_EQ(std::string(popped), text + std::to_string(i));
        ++expected;
    }
    EXPECT_EQ(ExecutedLineQueue::Dropped(), 0u);
}

TEST_F(LineQueue, WriterLappingTheReaderDropsWholeOldestRecords) {
    // Texts of varying length so that new records straddle old ones at odd offsets.
    int32_t last = 0;
    for (int i = 0; i < 25000; ++i)
        last = Push(i, std::string(20 + (i * 37) % 220, static_cast<char>('a' + i % 26)));
    EXPECT_GT(ExecutedLineQueue::Dropped(), 0u);
    const uint32_t count = ExecutedLineQueue::Count();
    ASSERT_GT(count, 0u);
    EXPECT_LT(ExecutedLineQueue::BytesInUse(), ExecutedLineQueue::RingSize);
    int32_t previous = 0;
    uint32_t popped = 0;
    int32_t line = 0, sequence = 0, length = 0;
    while (const char* text = ExecutedLineQueue::Pop(&line, &sequence, &length)) {
        ++popped;
        // The first survivor sets the start, as the number of lost records is not fixed; after it
        // no gap may appear.
        if (previous != 0) {
            ASSERT_EQ(sequence, previous + 1);
        }
        previous = sequence;
        ASSERT_EQ(sequence, line + 2);
        const std::string expected(20 + (line * 37) % 220, static_cast<char>('a' + line % 26));
        ASSERT_EQ(length, static_cast<int32_t>(expected.size()) + 1);
        ASSERT_EQ(std::string(text), expected);
    }
    EXPECT_EQ(popped, count);
    EXPECT_EQ(previous, last);
}
} // namespace
