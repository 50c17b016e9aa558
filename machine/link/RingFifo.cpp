/*
 * A ring buffer over one byte vector: Push copies an item in at write_, Peek and Pop copy from
 * read_, and both indices wrap after slot capacity_. Init must succeed before a push is accepted.
 */
#include "machine/link/RingFifo.h"

#include <cstring>

// Without locking_ the returned lock owns no mutex, so the same code serves both kinds of ring.
std::unique_lock<std::mutex> RingFifo::Guard() const {
    return locking_ ? std::unique_lock<std::mutex>(lock_) : std::unique_lock<std::mutex>();
}

// Takes no lock itself, so call it before other threads use the ring.
bool RingFifo::Init(int32_t itemSize, int32_t capacity, bool withLock) {
    if (itemSize <= 0 || capacity <= 0)
        return false;
    buffer_.assign(size_t(itemSize) * size_t(capacity + 1), 0);
    itemSize_ = itemSize;
    capacity_ = capacity;
    locking_ = withLock;
    read_ = write_ = 0;
    return true;
}

void RingFifo::Free() {
    auto g = Guard();
    buffer_.clear();
    buffer_.shrink_to_fit();
    capacity_ = itemSize_ = 0;
    read_ = write_ = 0;
}

int32_t RingFifo::CountUnlocked() const {
    if (buffer_.empty())
        return 0;
    const int32_t slots = capacity_ + 1;
    // Handles a wrapped write_: with 5 slots, read_ 3 and write_ 1, -2 becomes 3 items.
    return ((write_ - read_) % slots + slots) % slots;
}

int32_t RingFifo::Count() const {
    auto g = Guard();
    return CountUnlocked();
}

bool RingFifo::Push(const void* item) {
    auto g = Guard();
    if (buffer_.empty() || capacity_ - CountUnlocked() < 2)
        return false;
    std::memcpy(&buffer_[size_t(write_) * size_t(itemSize_)], item, size_t(itemSize_));
    write_ = write_ < capacity_ ? write_ + 1 : 0;
    return true;
}

bool RingFifo::Peek(void* out) const {
    auto g = Guard();
    if (CountUnlocked() == 0)
        return false;
    if (out)
        std::memcpy(out, &buffer_[size_t(read_) * size_t(itemSize_)], size_t(itemSize_));
    return true;
}

bool RingFifo::Pop(void* out) {
    auto g = Guard();
    if (CountUnlocked() == 0)
        return false;
    if (out)
        std::memcpy(out, &buffer_[size_t(read_) * size_t(itemSize_)], size_t(itemSize_));
    read_ = read_ < capacity_ ? read_ + 1 : 0;
    return true;
}

void RingFifo::Clear() {
    auto g = Guard();
    read_ = write_ = 0;
}
