/*
 * Ends a wait by two measures, ticks and delivered frames: the start call fixes the limits, and
 * the caller then polls with the current tick and frame count until the wait is over.
 */
#include "vision/FrameDeadline.h"

#include "base/Memory.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/FrameGrabCallback.h"

#include <algorithm>

FrameDeadline StartFrameDeadline(uint32_t nowTicks, uint32_t ticks, std::optional<int32_t> frameCount,
                                 int32_t minFrames, uint32_t lastChanceTicks) {
    constexpr double kFramesPerTick = 15.0 / 500;
    vision::WantFrames(); // a wait on the camera: frames are wanted while it runs
    FrameDeadline d;
    d.deadline = nowTicks + ticks;
    // Counted from the deadline, not from the start: 100 ticks of waiting and 300 here put the
    // last chance 400 ticks after the start.
    d.lastChance = d.deadline + lastChanceTicks;
    // 50 ticks make 1.5 frames, cut to 1; with minFrames 2 and a count of 40, the wait is due at
    // 42.
    if (frameCount)
        d.frames = *frameCount + std::max(static_cast<int32_t>(ticks * kFramesPerTick), minFrames);
    return d;
}

bool FrameDeadlinePassed(const FrameDeadline& d, uint32_t nowTicks, std::optional<int32_t> frameCount) {
    // Renewed at each poll, because the wish lapses after a second.
    vision::WantFrames();
    // The signed difference stays right across a wrap of the tick counter while the two times are
    // less than 2^31 ticks apart.
    if (static_cast<int32_t>(nowTicks - d.deadline) <= 0)
        return false;
    // A camera that went away (or came) ends the wait on time.
    if (!d.frames || !frameCount)
        return true;
    return *frameCount - *d.frames >= 0 || static_cast<int32_t>(nowTicks - d.lastChance) > 0;
}

std::optional<int32_t> ActiveCameraFrameCount() {
    if (ActiveCapture.load() == nullptr)
        return std::nullopt;
    return PublishedFrameCount();
}

FrameDeadline StartCameraWait(int32_t timeMs, int32_t frames, uint32_t lastChanceTicks) {
    // A negative time is raised to 0 before the cast, which would otherwise make it a huge
    // unsigned wait.
    return StartFrameDeadline(GetTicks2ms(), MsToTicks(uint32_t(std::max(timeMs, 0))),
                              ActiveCameraFrameCount(), frames, lastChanceTicks);
}

bool CameraWaitOver(const FrameDeadline& end) {
    return FrameDeadlinePassed(end, GetTicks2ms(), ActiveCameraFrameCount());
}
