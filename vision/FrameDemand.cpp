#include "vision/FrameDemand.h"

#include "vision/VisionHost.h"

#include <atomic>
#include <chrono>

namespace vision {

namespace {

constexpr std::chrono::milliseconds kWantedFor{1000};
std::atomic<int64_t> WantedUntil{0}; // steady clock, ms
std::atomic<void (*)()> WantedHook{nullptr};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void WantFrames() {
    if (const auto hook = WantedHook.load())
        hook();
    WantedUntil = NowMs() + kWantedFor.count();
}

void SetFramesWantedHook(void (*hook)()) {
    WantedHook = hook;
}

bool FramesWanted() {
    if (NowMs() < WantedUntil.load())
        return true;
    // The hole detector, while it is on, looks at every frame as a real camera would send it.
    const VisionHostHooks& hooks = VisionHooks();
    return hooks.holeDetectorOn && hooks.holeDetectorOn();
}

} // namespace vision
