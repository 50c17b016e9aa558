#include "vision/FocusIndex.h"

#include "machine/link/ControllerLink.h"
#include "vision/VisionHost.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

std::atomic<int32_t> FocusIndex{0};
std::atomic<int32_t> FocusIndexZ{0};
std::atomic<int32_t> FocusIndexCount{0};

namespace {
// Z in the high half, the index in the low half.
std::atomic<uint64_t> FocusPair{0};

// The last measurements in a ring, and how many were made (under HistoryLock).
std::mutex HistoryLock;
FocusMeasurement History[kFocusHistory];
uint64_t HistoryCount = 0;
} // namespace

std::vector<FocusMeasurement> FocusMeasurementsSince(uint64_t& seen) {
    std::lock_guard g(HistoryLock);
    const uint64_t from = std::max(seen, HistoryCount > kFocusHistory ? HistoryCount - kFocusHistory : 0);
    std::vector<FocusMeasurement> out;
    for (uint64_t i = from; i < HistoryCount; ++i)
        out.push_back(History[i % kFocusHistory]);
    seen = HistoryCount;
    return out;
}

FocusMeasurement LastFocusMeasurement() {
    const uint64_t pair = FocusPair.load();
    return {static_cast<int32_t>(static_cast<uint32_t>(pair >> 32)),
            static_cast<int32_t>(static_cast<uint32_t>(pair))};
}

namespace {

int32_t MachineZ() {
    if (const auto hook = VisionHooks().machinePosition)
        return hook().z;
    LinkLockGuard lock;
    return Link().curZ;
}

int Margin(int n) {
    const float m = (static_cast<float>(n) - 0.999f * static_cast<float>(n)) * 0.5f;
    return std::max(1, static_cast<int>(m));
}

// Grey of one row: 77 b + 150 g + 29 r, eight pixels a step so the compiler keeps them in registers.
void GreyRow(const uint8_t* rgb, uint16_t* grey, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = rgb + 3 * x;
        for (int k = 0; k < 8; ++k)
            grey[x + k] = static_cast<uint16_t>(77 * p[3 * k] + 150 * p[3 * k + 1] + 29 * p[3 * k + 2]);
    }
    for (; x < width; ++x)
        grey[x] = static_cast<uint16_t>(77 * rgb[3 * x] + 150 * rgb[3 * x + 1] + 29 * rgb[3 * x + 2]);
}

} // namespace

double MeasureFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey) {
    if (!grey || width < 3 || height < 3)
        return 0;
    const int mx = Margin(width), my = Margin(height);
    const auto row = [&](int y) {
        GreyRow(frame + static_cast<int64_t>(y) * width * 3, grey + static_cast<int64_t>(y) * width, width);
    };
    if (width - 2 * mx <= 0 || height - 2 * my <= 0) {
        for (int y = 0; y < height; ++y)
            row(y);
        return 0;
    }
    // The kernel [-1 -2 -1; -2 12 -2; -1 -2 -1] is 16 c minus the separable [1 2 1] x [1 2 1]:
    // the vertical sums of a row first, then the horizontal pass over them. Each grey row is made
    // just before the filter needs it, while it is in the cache. The squares (below 2^40) add up
    // exactly in four double lanes, a row's sum staying below 2^53.
    thread_local std::vector<int32_t> columns;
    if (columns.size() < static_cast<std::size_t>(width))
        columns.resize(static_cast<std::size_t>(width));
    int32_t* t = columns.data();
    for (int y = 0; y <= my; ++y)
        row(y);
    double sum = 0;
    for (int y = my; y < height - my; ++y) {
        row(y + 1);
        const uint16_t* up = grey + static_cast<int64_t>(y - 1) * width;
        const uint16_t* mid = up + width;
        const uint16_t* down = mid + width;
        for (int x = mx - 1; x <= width - mx; ++x)
            t[x] = up[x] + 2 * mid[x] + down[x];
        double r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        int x = mx;
        const auto v = [&](int i) {
            return static_cast<double>(16 * mid[i] - (t[i - 1] + 2 * t[i] + t[i + 1]));
        };
        for (; x + 4 <= width - mx; x += 4) {
            const double v0 = v(x), v1 = v(x + 1), v2 = v(x + 2), v3 = v(x + 3);
            r0 += v0 * v0;
            r1 += v1 * v1;
            r2 += v2 * v2;
            r3 += v3 * v3;
        }
        for (; x < width - mx; ++x) {
            const double v0 = v(x);
            r0 += v0 * v0;
        }
        sum += (r0 + r1) + (r2 + r3);
    }
    for (int y = height - my + 1; y < height; ++y)
        row(y);
    const double count = static_cast<double>(width - 2 * mx) * (height - 2 * my);
    return std::sqrt(sum) / count * 12000 * 0.00390625;
}

double ComputeFocusIndexAtZ(const uint8_t* frame, int width, int height, uint16_t* grey, int32_t z) {
    if (!grey)
        return 0;
    const double index = MeasureFocusIndex(frame, width, height, grey);
    // Z and index stored together: a reader between them would pair a new Z with the old index.
    const auto rounded = static_cast<int32_t>(std::floor(index + 0.5));
    FocusIndexZ = z;
    FocusIndex = rounded;
    FocusPair = (static_cast<uint64_t>(static_cast<uint32_t>(z)) << 32) | static_cast<uint32_t>(rounded);
    {
        std::lock_guard g(HistoryLock);
        History[HistoryCount % kFocusHistory] = {z, rounded};
        ++HistoryCount;
    }
    ++FocusIndexCount;
    return index;
}

double ComputeFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey) {
    if (!grey)
        return 0;
    return ComputeFocusIndexAtZ(frame, width, height, grey, MachineZ());
}
