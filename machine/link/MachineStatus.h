#pragma once
// The machine position on its way from the link thread to the window: the locked sample ring the
// status reader pushes into, the trace of spindle positions the main timer drains it into, and the
// small formulas of the readouts and status panels.
#include "machine/link/RingFifo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct PositionSample {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const PositionSample&) const = default;
};

// Samples in motor steps, 65,536 slots, with its own lock. When full, the oldest sample goes.
class PositionSampleRing {
public:
    static constexpr int32_t kCapacity = 65536;
    void Push(const PositionSample& s);
    bool Take(PositionSample& out);
    void Clear();
    int32_t Count() const;

private:
    mutable std::mutex lock_;
    RingFifo ring_;
    bool made_ = false;
};
PositionSampleRing& PositionSamples();

// The current machine position, written by the link thread for every status reply.
struct MachinePositionGlobals {
    std::atomic<int32_t> x{0}, y{0}, z{0}, a{0};
};
MachinePositionGlobals& MachinePosition();
// Stores the position and pushes the sample {x, y, z} into the ring (link thread).
void SetMachinePosition(int32_t x, int32_t y, int32_t z, int32_t a);

// Points of the spindle path, merged along axis-parallel runs.
class PositionTrace {
public:
    explicit PositionTrace(size_t startCapacity = 500000, size_t growStep = 500000,
                           size_t maxGrowFrom = 3500000);
    void Append(const PositionSample& p);
    void Reset();
    size_t Count() const { return points_.size(); }
    size_t Capacity() const { return capacity_; }
    int AppendedSinceReset() const { return appended_; }
    const PositionSample& Last() const { return points_.back(); }
    const std::vector<PositionSample>& Points() const { return points_; }

private:
    std::vector<PositionSample> points_;
    size_t capacity_;
    size_t startCapacity_, growStep_, maxGrowFrom_;
    int appended_ = 0;
};

// "%5.3f" millimetres or "%2.5f" inch of a distance in inch.
std::string FormatDistance(double inch, bool mm);
// Readout of a motor position relative to a work zero.
std::string FormatAxisReadout(int32_t steps, int32_t zeroSteps, double stepsPerInch, bool mm);
// The A readout in degrees ("%3.4f°") with the pick angle correction (radians).
std::string FormatAReadout(int32_t aSteps, double pickCorrectionRad);
// Status panel texts: "%.1fV" and "%.1f°%c%s".
std::string FormatVoltage(double volts);
std::string FormatTemperature(double celsius, char unit, bool overTemperature);

struct ServiceLightInputs {
    bool machineMode = false;
    bool machineOperation = false; // homing, limit search, position registers
    bool programRunning = false, programPaused = false;
    bool relativeMove = false, emergencyStop = false, xyHoming = false;
    bool cameraProcedure = false;
    bool messageBoxOpen = false;
};
// 0 idle or waiting, 1 working, 2 emergency stop.
int ComputeServiceLights(const ServiceLightInputs& in);
