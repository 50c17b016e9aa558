/*
 * Keeps the total of the shares taken under one mutex, so checking and booking are a single step.
 * Each successful take needs one Give of the same amount.
 */
#include "import/odb/MemoryShare.h"

#include <algorithm>
#include <climits>

namespace odb {

bool MemoryShare::TryTake(int64_t share) {
    const std::lock_guard lock(mutex_);
    if (!Fits(share))
        return false;
    taken_ += share;
    return true;
}

void MemoryShare::Take(int64_t share) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return Fits(share); });
    taken_ += share;
}

void MemoryShare::Give(int64_t share) {
    {
        const std::lock_guard lock(mutex_);
        taken_ -= share;
    }
    freed_.notify_all();
}

int64_t OdbLayerMemoryShare(int64_t featuresBytes) {
    constexpr int64_t kLeast = 8 << 20;
    if (featuresBytes <= 0)
        return kLeast;
    // Half the range lets Fits add two such shares without overflow.
    if (featuresBytes > INT64_MAX / kLayerBytesPerFeatureByte)
        return INT64_MAX / 2;
    return std::max(featuresBytes * kLayerBytesPerFeatureByte, kLeast);
}

int64_t MemoryShare::Taken() const {
    const std::lock_guard lock(mutex_);
    return taken_;
}

} // namespace odb
