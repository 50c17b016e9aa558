#pragma once
// The queue of immediate commands for the link thread: a keyed record container of 64-byte
// payloads whose key is a process-wide counter that grows with every queued command, so index 0 is
// always the oldest. The container's own lock guards it; when the link lock is also needed it is
// taken first.
#include "base/KeyedArray.h"
#include "machine/link/LinkTypes.h"

#include <cstdint>
#include <optional>

class CommandQueue {
public:
    CommandQueue() : records_(sizeof(ControllerCommand), 1, 10) {}

    void Lock() { records_.Lock(); }
    void Unlock() { records_.Unlock(); }

    // Queues a copy under the next key; false when it could not be stored.
    bool Insert(const ControllerCommand& command);
    int32_t Count();
    std::optional<ControllerCommand> GetOldest();
    bool DeleteOldest();
    // The oldest record with its key. The link thread deletes what it sent by that key: a queue
    // cleared and refilled meanwhile keeps the newer commands.
    struct Keyed {
        uint64_t key = 0;
        ControllerCommand command;
    };
    std::optional<Keyed> TakeOldestKeyed();
    bool DeleteKey(uint64_t key);
    // Scans from the newest record for one of this code.
    bool ContainsCode(uint8_t code);
    std::optional<ControllerCommand> FindNewest(uint8_t code);
    void Clear() { records_.Clear(); }

private:
    KeyedArray records_;
};
