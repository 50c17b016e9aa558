/*
 * Keeps command records under rising keys and lets several threads add, look up and remove them.
 * Each operation here holds the queue's lock for its whole length and hands out copies, so a
 * result stays valid after the record is gone.
 */
#include "machine/link/CommandQueue.h"

#include <atomic>

namespace {

// Shared by all queues, so a key is not given out twice.
std::atomic<uint64_t> NextCommandKey{1};

class QueueHold {
public:
    explicit QueueHold(CommandQueue& q) : q_(q) { q_.Lock(); }
    ~QueueHold() { q_.Unlock(); }
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;

private:
    CommandQueue& q_;
};

} // namespace

bool CommandQueue::Insert(const ControllerCommand& command) {
    QueueHold hold(*this);
    return records_.Insert(NextCommandKey.fetch_add(1), &command) != KeyedArray::kFailed;
}

int32_t CommandQueue::Count() {
    QueueHold hold(*this);
    return records_.Count();
}

std::optional<ControllerCommand> CommandQueue::GetOldest() {
    QueueHold hold(*this);
    ControllerCommand c;
    if (!records_.GetAt(0, &c))
        return std::nullopt;
    return c;
}

bool CommandQueue::DeleteOldest() {
    QueueHold hold(*this);
    return records_.DeleteAt(0) != 0;
}

// Despite its name it leaves the record in place; passing the key to DeleteKey removes exactly
// that record later, even if the oldest one has changed meanwhile.
std::optional<CommandQueue::Keyed> CommandQueue::TakeOldestKeyed() {
    QueueHold hold(*this);
    Keyed k;
    if (!records_.GetAt(0, &k.command))
        return std::nullopt;
    k.key = records_.KeyAt(0);
    return k;
}

bool CommandQueue::DeleteKey(uint64_t key) {
    QueueHold hold(*this);
    return records_.DeleteKey(key) != 0;
}

bool CommandQueue::ContainsCode(uint8_t code) {
    return FindNewest(code).has_value();
}

std::optional<ControllerCommand> CommandQueue::FindNewest(uint8_t code) {
    QueueHold hold(*this);
    ControllerCommand c;
    // Walks from the end so that the latest of several records with the same code wins.
    for (int32_t i = records_.Count() - 1; i >= 0; --i)
        if (records_.GetAt(i, &c) && c.code == code)
            return c;
    return std::nullopt;
}
