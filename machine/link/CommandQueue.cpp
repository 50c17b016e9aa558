#include "machine/link/CommandQueue.h"

#include <atomic>

namespace {
std::atomic<uint64_t> NextCommandKey{1};
}

uint64_t CommandQueue::Insert(const ControllerCommand& command) {
    std::lock_guard g(lock_);
    const uint64_t key = NextCommandKey.fetch_add(1);
    records_.emplace(key, command);
    return key;
}

int32_t CommandQueue::Count() const {
    std::lock_guard g(lock_);
    return int32_t(records_.size());
}

std::optional<ControllerCommand> CommandQueue::GetOldest() const {
    std::lock_guard g(lock_);
    if (records_.empty())
        return std::nullopt;
    return records_.begin()->second;
}

bool CommandQueue::DeleteOldest() {
    std::lock_guard g(lock_);
    if (records_.empty())
        return false;
    records_.erase(records_.begin());
    return true;
}

bool CommandQueue::ContainsCode(uint8_t code) const {
    std::lock_guard g(lock_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
        if (it->second.code == code)
            return true;
    return false;
}

void CommandQueue::Clear() {
    std::lock_guard g(lock_);
    records_.clear();
}
