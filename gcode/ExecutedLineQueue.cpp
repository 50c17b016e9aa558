#include "gcode/ExecutedLineQueue.h"

#include "base/Memory.h"

#include <cstring>
#include <mutex>

std::atomic<int32_t> ExecutedLineQueue::Sequence{1};

namespace {
std::recursive_mutex queueLock;
uint8_t* ring = nullptr;
uint32_t writePos = 0;
uint32_t readPos = 0;
uint32_t count = 0;
uint32_t bytesInUse = 0;
uint32_t dropped = 0;

// The sequence counter of a fresh queue; the records and positions are cleared either way.
void ClearState(bool restartSequence) {
    // A controller reports the tag of its last executed move until it executes another: numbers handed
    // out before must not come again, or the next lines would count as executed before they are.
    if (restartSequence || ExecutedLineQueue::Sequence >= ExecutedLineQueue::SequenceLimit)
        ExecutedLineQueue::Sequence = 1;
    writePos = readPos = count = bytesInUse = dropped = 0;
    if (ring)
        ring[0] = 0;
}

// Offset of the oldest record, following the writer's wrap mark (a zero length byte).
uint32_t OldestRecord() {
    return ring[readPos] == 0 ? 0 : readPos;
}

// Moves the read position past a record. A reader left on the writer's wrap mark follows it at
// once: the writer may later write over the mark before the reader comes back.
void AdvanceReader(uint32_t at, uint32_t length) {
    readPos = at + length;
    --count;
    bytesInUse -= length;
    if (count > 0 && ring[readPos] == 0)
        readPos = 0;
}

void DropOldest() {
    const uint32_t at = OldestRecord();
    AdvanceReader(at, ring[at]);
    ++dropped;
}
} // namespace

namespace {
bool Clear(bool restartSequence) {
    std::lock_guard guard(queueLock);
    if (!ring)
        ring = static_cast<uint8_t*>(MemAlloc(ExecutedLineQueue::RingSize));
    ClearState(restartSequence);
    return ring != nullptr;
}
} // namespace

bool ExecutedLineQueue::Init() {
    return Clear(true);
}

void ExecutedLineQueue::Reset() {
    Clear(false);
}

void ExecutedLineQueue::SkipPast(int32_t tag) {
    std::lock_guard guard(queueLock);
    if (tag > Sequence && tag < SequenceLimit)
        Sequence = tag;
}

int32_t ExecutedLineQueue::Push(int32_t lineIndex, const char* text, int32_t length) {
    std::lock_guard guard(queueLock);
    const int32_t sequence = ++Sequence;
    if (!ring)
        return sequence;
    const int32_t n = length < 0 ? 0 : (length > MaxText ? MaxText : length);
    const uint32_t recordLength = static_cast<uint32_t>(n + HeadSize);
    const uint32_t oldWrite = writePos;
    const bool wraps = writePos + recordLength >= WrapLimit;
    const uint32_t at = wraps ? 0 : writePos;
    // The ring never refuses a record. When the writer has come round to records nobody has read,
    // the oldest whole records are dropped first, so a reader never follows a length byte that this
    // record (or the zero byte behind it) overwrote; older-lap records go before the newer ones at 0.
    while (count > 0) {
        const uint32_t oldest = OldestRecord();
        const bool olderLap = wraps && oldest > oldWrite;
        const bool overlaps = oldest < at + recordLength + 1 && at < oldest + ring[oldest];
        if (!olderLap && !overlaps)
            break;
        DropOldest();
    }
    if (count == 0)
        readPos = at;
    uint8_t* record = ring + at;
    record[0] = static_cast<uint8_t>(recordLength);
    record[1] = record[2] = record[3] = 0;
    std::memcpy(record + 4, &lineIndex, 4);
    std::memcpy(record + 8, &sequence, 4);
    if (n > 0)
        std::memcpy(record + HeadSize, text, static_cast<size_t>(n));
    writePos = at + recordLength;
    ring[writePos] = 0;
    bytesInUse += recordLength;
    ++count;
    return sequence;
}

int32_t ExecutedLineQueue::PeekSequence() {
    std::lock_guard guard(queueLock);
    if (count == 0 || !ring)
        return 0;
    int32_t sequence = 0;
    std::memcpy(&sequence, ring + OldestRecord() + 8, 4);
    return sequence;
}

const char* ExecutedLineQueue::Pop(int32_t* lineIndex, int32_t* sequence, int32_t* textLength) {
    std::lock_guard guard(queueLock);
    if (count == 0 || !ring) {
        readPos = writePos = 0;
        if (ring)
            ring[0] = 0;
        return nullptr;
    }
    const uint32_t at = OldestRecord();
    const uint32_t length = ring[at];
    if (lineIndex)
        std::memcpy(lineIndex, ring + at + 4, 4);
    if (sequence)
        std::memcpy(sequence, ring + at + 8, 4);
    if (textLength)
        *textLength = static_cast<int32_t>(length) - HeadSize;
    AdvanceReader(at, length);
    return reinterpret_cast<const char*>(ring + at + HeadSize);
}

void ExecutedLineQueue::Lock() {
    queueLock.lock();
}
void ExecutedLineQueue::Unlock() {
    queueLock.unlock();
}

void ExecutedLineQueue::Free() {
    std::lock_guard guard(queueLock);
    ClearState(true);
    MemFree(ring);
    ring = nullptr;
}

uint32_t ExecutedLineQueue::Count() {
    std::lock_guard guard(queueLock);
    return count;
}

uint32_t ExecutedLineQueue::BytesInUse() {
    std::lock_guard guard(queueLock);
    return bytesInUse;
}

uint32_t ExecutedLineQueue::Dropped() {
    std::lock_guard guard(queueLock);
    return dropped;
}
