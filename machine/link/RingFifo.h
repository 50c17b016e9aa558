#pragma once
// Fixed-capacity ring of fixed-size items. A ring of capacity C has C + 1 slots and refuses a push
// when fewer than 2 slots are free, so it holds at most C - 1 items. A ring made without its own
// lock is guarded by its user (the motion FIFO by the link lock).
#include <cstdint>
#include <mutex>
#include <vector>

class RingFifo {
public:
    RingFifo() = default;
    RingFifo(const RingFifo&) = delete;
    RingFifo& operator=(const RingFifo&) = delete;

    bool Init(int32_t itemSize, int32_t capacity, bool withLock);
    void Free();
    bool IsValid() const { return !buffer_.empty(); }

    int32_t Count() const;
    int32_t FreeSlots() const { return capacity_ - Count(); }
    int32_t Capacity() const { return capacity_; }
    bool Push(const void* item);
    // Copies the oldest item (when out is given) without removing it; false when empty.
    bool Peek(void* out) const;
    bool Pop(void* out = nullptr);
    void Clear();

private:
    int32_t CountUnlocked() const;
    std::unique_lock<std::mutex> Guard() const;

    int32_t read_ = 0;
    int32_t write_ = 0;
    std::vector<uint8_t> buffer_;
    int32_t capacity_ = 0;
    int32_t itemSize_ = 0;
    bool locking_ = false;
    mutable std::mutex lock_;
};
