#pragma once
// The end of a wait on a camera, in time and in frames: a wait gets its time at a camera of
// 15 frames a second; a slower camera (a loaded machine, a sanitizer build) has until it delivered
// as many frames, up to a last chance that ends the wait whatever the camera does.
#include <cstdint>
#include <optional>

struct FrameDeadline {
    uint32_t deadline = 0;         // the earliest end, 2 ms ticks
    uint32_t lastChance = 0;       // the latest end
    std::optional<int32_t> frames; // the camera's frame count due by the end; none: time alone
};

// frameCount is the camera's count now (none without a camera); minFrames is the least number of
// frames the wait allows, whatever its time. Both calls tell the cameras that frames are wanted.
FrameDeadline StartFrameDeadline(uint32_t nowTicks, uint32_t ticks, std::optional<int32_t> frameCount,
                                 int32_t minFrames, uint32_t lastChanceTicks);
bool FrameDeadlinePassed(const FrameDeadline& d, uint32_t nowTicks, std::optional<int32_t> frameCount);
// The active camera's count of published frames; none without a camera.
std::optional<int32_t> ActiveCameraFrameCount();
// A wait on the active camera that begins now: timeMs at a camera of normal speed, at least
// `frames` frames of a slower one, never past lastChanceTicks.
FrameDeadline StartCameraWait(int32_t timeMs, int32_t frames, uint32_t lastChanceTicks);
bool CameraWaitOver(const FrameDeadline& end);
