#pragma once
// Memory shared by conversions that run side by side: each takes its share before it starts and
// gives it back when done. A share that does not fit beside the others waits until they are done;
// one that runs alone always starts, so a large layer is slow to come but never refused here.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace odb {

class MemoryShare {
public:
    explicit MemoryShare(int64_t bytes) : bytes_(bytes) {}
    // Takes the share when it fits beside those taken (or nothing is taken); false otherwise.
    bool TryTake(int64_t share);
    // Waits until the share can be taken, then takes it.
    void Take(int64_t share);
    void Give(int64_t share);
    int64_t Taken() const;

private:
    bool Fits(int64_t share) const { return taken_ == 0 || taken_ + share <= bytes_; }

    const int64_t bytes_;
    int64_t taken_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
};

// The share of one Gerber layer's conversion from the size of its features file, 8 MB at least:
// the surface unions of a copper pour peak at about 150 times the file (the sample job's layers
// one at a time reach 265 MB beside its 1.5 MB files).
inline constexpr int64_t kLayerBytesPerFeatureByte = 160;
int64_t OdbLayerMemoryShare(int64_t featuresBytes);

} // namespace odb
