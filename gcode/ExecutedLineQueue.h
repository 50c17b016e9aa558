#pragma once
// Process-wide ring of executed program lines. The run thread pushes one record per line sent to the
// machine; the log console pops them as the controller reports reaching their sequence numbers.
#include <atomic>
#include <cstdint>

class ExecutedLineQueue {
public:
    static constexpr uint32_t RingSize = 1039361;
    static constexpr uint32_t WrapLimit = 1039359; // a record reaching this offset goes to offset 0
    static constexpr int32_t MaxText = 242;
    static constexpr int32_t HeadSize = 12;

    // Sequence counter 1, positions and counts 0; allocates the ring on first use. True when it exists.
    static bool Init();
    // Empties the queue; the sequence numbers go on from the last one handed out (from 1 again only
    // past SequenceLimit), so that a tag the controller still reports matches no later record.
    static void Reset();
    // The next record's number is above tag (a tag the controller reports from before this process).
    static void SkipPast(int32_t tag);
    static constexpr int32_t SequenceLimit = 1 << 30;
    // Appends a record (length = text length + 1, cut to 242 bytes); returns its sequence number.
    static int32_t Push(int32_t lineIndex, const char* text, int32_t length);
    // Sequence number of the oldest record, 0 when empty.
    static int32_t PeekSequence();
    // Removes the oldest record; its text stays valid in the ring while the caller holds the lock.
    // Null when empty (both positions then rewind to 0).
    static const char* Pop(int32_t* lineIndex, int32_t* sequence, int32_t* textLength);
    static void Lock();
    static void Unlock();
    static void Free();

    static uint32_t Count();
    static uint32_t BytesInUse();
    // Unread records dropped because the writer came round the whole ring.
    static uint32_t Dropped();
    // The sequence counter, read without the lock by the link's motion segments.
    static std::atomic<int32_t> Sequence;
};
