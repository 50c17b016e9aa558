/*
 * Keeps the latest machine position, queues position samples between threads, thins samples into a
 * trace, and turns machine values into display text and a service light code. SetMachinePosition
 * is the entry for new positions: it updates the shared position and pushes a sample into the
 * shared ring, from which Take removes samples. PositionTrace is separate and holds its own
 * points. The formatting and light functions depend only on their arguments.
 */
#include "machine/link/MachineStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void PositionSampleRing::Push(const PositionSample& s) {
    std::lock_guard g(lock_);
    // The ring (some 800 KB) is made by the first sample, on the link thread: the main window's
    // start does not wait for it to be filled.
    if (!made_)
        made_ = ring_.Init(sizeof(PositionSample), kCapacity, false);
    // When the ring is nearly full, a queued sample is discarded to make room, so a slow reader
    // loses samples and does not block the writer.
    if (ring_.FreeSlots() < 2)
        ring_.Pop();
    ring_.Push(&s);
}

bool PositionSampleRing::Take(PositionSample& out) {
    std::lock_guard g(lock_);
    return ring_.Pop(&out);
}

void PositionSampleRing::Clear() {
    std::lock_guard g(lock_);
    ring_.Clear();
}

int32_t PositionSampleRing::Count() const {
    std::lock_guard g(lock_);
    return ring_.Count();
}

PositionSampleRing& PositionSamples() {
    static PositionSampleRing ring;
    return ring;
}

MachinePositionGlobals& MachinePosition() {
    static MachinePositionGlobals position;
    return position;
}

void SetMachinePosition(int32_t x, int32_t y, int32_t z, int32_t a) {
    MachinePositionGlobals& p = MachinePosition();
    p.x = x;
    p.y = y;
    p.z = z;
    p.a = a;
    // The sample carries no A value, so a turn of A alone queues the same x, y, z again.
    PositionSamples().Push({x, y, z});
}

PositionTrace::PositionTrace(size_t startCapacity, size_t growStep, size_t maxGrowFrom)
    : capacity_(startCapacity), startCapacity_(startCapacity), growStep_(growStep),
      maxGrowFrom_(maxGrowFrom) {}

void PositionTrace::Reset() {
    points_.clear();
    // clear() alone would keep the allocated memory.
    points_.shrink_to_fit();
    capacity_ = startCapacity_;
    appended_ = 0;
}

namespace {
// One coordinate moving on in the same direction while the other two stay.
bool ContinuesRun(const PositionSample& a, const PositionSample& b, const PositionSample& c) {
    const int32_t ab[3] = {a.x, a.y, a.z};
    const int32_t bb[3] = {b.x, b.y, b.z};
    const int32_t cb[3] = {c.x, c.y, c.z};
    int moving = -1;
    for (int i = 0; i < 3; ++i) {
        const bool changes = ab[i] != bb[i] || bb[i] != cb[i];
        if (!changes)
            continue;
        if (moving >= 0)
            return false;
        moving = i;
    }
    // Three equal points are no run. A diagonal move was already refused above, because a second
    // coordinate changed.
    if (moving < 0)
        return false;
    const int i = moving;
    return (ab[i] < bb[i] && bb[i] < cb[i]) || (ab[i] > bb[i] && bb[i] > cb[i]);
}
} // namespace

void PositionTrace::Append(const PositionSample& p) {
    const size_t n = points_.size();
    if (n > 0 && points_.back() == p)
        return;
    // Only the end of a straight run is kept: X at 0, 5, then 9 stores 0 and 9, but 0, 5, 3 keeps
    // all three because the direction turns. appended_ counts the replacement too, so it can
    // exceed the number of points.
    if (n >= 2 && ContinuesRun(points_[n - 2], points_[n - 1], p)) {
        points_.back() = p;
        ++appended_;
        return;
    }
    if (n >= capacity_) {
        // Grows in steps to a bound; past it the trace starts over.
        if (capacity_ <= maxGrowFrom_)
            capacity_ += growStep_;
        else
            Reset();
    }
    // The memory grows with the samples (a window that never runs a program holds none), by
    // doubling, never past the bound.
    if (points_.size() == points_.capacity())
        points_.reserve(std::min(capacity_, std::max<size_t>(1024, 2 * points_.capacity())));
    points_.push_back(p);
    ++appended_;
}

std::string FormatDistance(double inch, bool mm) {
    char text[64];
    if (mm)
        std::snprintf(text, sizeof text, "%5.3f", inch * 25.4);
    else
        std::snprintf(text, sizeof text, "%2.5f", inch);
    return text;
}

std::string FormatAxisReadout(int32_t steps, int32_t zeroSteps, double stepsPerInch, bool mm) {
    // Converted to double before subtracting, so distant int32_t positions cannot overflow.
    return FormatDistance((static_cast<double>(steps) - zeroSteps) / stepsPerInch, mm);
}

std::string FormatAReadout(int32_t aSteps, double pickCorrectionRad) {
    const int64_t corr = static_cast<int64_t>(std::floor(pickCorrectionRad * 4074.3665 + 0.5));
    // 25600 steps make one turn, and the second remainder brings negative sums into 0 to 25599.
    // The sign is then reversed and angles above 180 wrap: 6400 steps give 270, shown as -90.
    const int64_t s = ((aSteps + corr + 1024000000LL) % 25600 + 25600) % 25600;
    const double angle = std::fmod(s * 360.0 / -25600.0 + 360.0 + 46080.0, 360.0);
    char text[64];
    std::snprintf(text, sizeof text, "%3.4f\u00B0", angle > 180 ? angle - 360 : angle);
    return text;
}

std::string FormatVoltage(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fV", volts);
    return text;
}

std::string FormatTemperature(double celsius, char unit, bool overTemperature) {
    const double value = unit == 'F' ? celsius * 9 / 5 + 32 : celsius;
    char text[48];
    // The trailing space keeps the text the same length with and without the warning mark.
    std::snprintf(text, sizeof text, "%.1f\u00B0%c%s", value, unit, overTemperature ? "!" : " ");
    return text;
}

int ComputeServiceLights(const ServiceLightInputs& in) {
    bool idle = true;
    if (in.machineMode) {
        if (in.machineOperation)
            idle = false;
        else if ((!in.programRunning || in.programPaused) && !in.relativeMove && !in.emergencyStop &&
                 !in.xyHoming)
            idle = !in.cameraProcedure;
        else
            idle = false;
    }
    // Emergency stop outranks everything else. A paused program or an open message box turns busy
    // (1) into 0, even during a machine operation.
    if (in.emergencyStop)
        return 2;
    if (!idle && !in.programPaused && !in.messageBoxOpen)
        return 1;
    return 0;
}
