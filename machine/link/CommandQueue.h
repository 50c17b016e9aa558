#pragma once
// The queue of immediate commands for the link thread: records kept in the order of a process-wide
// 64-bit key that grows with every queued command, so index 0 is always the oldest. The queue has
// its own lock; when the link lock is also needed it is taken first.
#include "machine/link/LinkTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

class CommandQueue {
public:
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Queues a copy under the next key; returns the key.
    uint64_t Insert(const ControllerCommand& command);
    int32_t Count() const;
    std::optional<ControllerCommand> GetOldest() const;
    bool DeleteOldest();
    // Scans from the newest record for one of this code.
    bool ContainsCode(uint8_t code) const;
    void Clear();

private:
    mutable std::recursive_mutex lock_;
    std::map<uint64_t, ControllerCommand> records_;
};
