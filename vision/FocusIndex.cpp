#include "vision/FocusIndex.h"

#include "machine/link/ControllerLink.h"
#include "vision/VisionHost.h"

#include <algorithm>
#include <cmath>
#include <vector>

std::atomic<int32_t> FocusIndex{0};
std::atomic<int32_t> FocusIndexZ{0};
std::atomic<int32_t> FocusIndexCount{0};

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

} // namespace

double MeasureFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey) {
    if (!grey || width < 3 || height < 3)
        return 0;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = frame + i * 3;
        grey[i] = static_cast<uint16_t>(77 * p[0] + 150 * p[1] + 29 * p[2]);
    }
    const int mx = Margin(width), my = Margin(height);
    if (width - 2 * mx <= 0 || height - 2 * my <= 0)
        return 0;
    // The kernel [-1 -2 -1; -2 12 -2; -1 -2 -1] is 16 c minus the separable [1 2 1] x [1 2 1]:
    // the vertical sums of a row first, then the horizontal pass over them; a row's squares add up
    // exactly in 64 bits.
    thread_local std::vector<int32_t> columns;
    if (columns.size() < static_cast<std::size_t>(width))
        columns.resize(static_cast<std::size_t>(width));
    int32_t* t = columns.data();
    double sum = 0;
    for (int y = my; y < height - my; ++y) {
        const uint16_t* up = grey + static_cast<int64_t>(y - 1) * width;
        const uint16_t* mid = up + width;
        const uint16_t* down = mid + width;
        for (int x = mx - 1; x <= width - mx; ++x)
            t[x] = up[x] + 2 * mid[x] + down[x];
        uint64_t row = 0;
        for (int x = mx; x < width - mx; ++x) {
            const int32_t v = 16 * mid[x] - (t[x - 1] + 2 * t[x] + t[x + 1]);
            const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
            row += static_cast<uint64_t>(a) * a;
        }
        sum += static_cast<double>(row);
    }
    const double count = static_cast<double>(width - 2 * mx) * (height - 2 * my);
    return std::sqrt(sum) / count * 12000 * 0.00390625;
}

double ComputeFocusIndexAtZ(const uint8_t* frame, int width, int height, uint16_t* grey, int32_t z) {
    if (!grey)
        return 0;
    FocusIndexZ = z;
    const double index = MeasureFocusIndex(frame, width, height, grey);
    FocusIndex = static_cast<int32_t>(std::floor(index + 0.5));
    ++FocusIndexCount;
    return index;
}

double ComputeFocusIndex(const uint8_t* frame, int width, int height, uint16_t* grey) {
    if (!grey)
        return 0;
    return ComputeFocusIndexAtZ(frame, width, height, grey, MachineZ());
}
