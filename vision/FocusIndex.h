#pragma once
// The focus index: how sharp a frame is, from a 3 x 3 high-pass over its grey values. Computed on
// the capture thread for every frame the camera window wants measured; read by the autofocus on
// the UI thread.
#include <atomic>
#include <cstdint>
#include <vector>

extern std::atomic<int32_t> FocusIndex;      // of the last measured frame
extern std::atomic<int32_t> FocusIndexZ;     // machine Z (steps) when it was measured
extern std::atomic<int32_t> FocusIndexCount; // frames measured; -1 set by a waiter

// The index and Z of the last measured frame, read as one pair: the two values above, read one
// after the other, can belong to different frames.
struct FocusMeasurement {
    int32_t z = 0;
    int32_t index = 0;
};
FocusMeasurement LastFocusMeasurement();
// Every measurement made after the one `seen` counts (0 before the first), oldest first, and `seen`
// moved to the newest: a reader that looks less often than frames are measured (a busy UI thread)
// still sees each of them. At most the last kFocusHistory are kept.
inline constexpr int kFocusHistory = 64;
std::vector<FocusMeasurement> FocusMeasurementsSince(uint64_t& seen);

// grey: width * height values. Sets the three values above (Z from the machine position) and
// returns the unrounded index; 0 and nothing set without a grey buffer. Frames smaller than
// 3 x 3 measure 0.
double ComputeFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey);
double ComputeFocusIndexAtZ(const uint8_t* frame, int width, int height, uint16_t* grey, int32_t z);
// The index alone, without touching the shared values.
double MeasureFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey);
