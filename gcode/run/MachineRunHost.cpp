/*
 * Builds a fresh snapshot of the machine's set-up for each request for motion values, while the
 * settings are a stored copy under a mutex, replaced whole and read by copy. The model sees this
 * host only after InstallMachineRunHost; settings may be handed in earlier, since both functions
 * use the same static object.
 */
#include "gcode/run/MachineRunHost.h"

#include "gcode/run/ProgramRun.h"
#include "machine/link/MachineSpeeds.h"

#include <mutex>

namespace {

class MachineRunHost final : public GcodeRunHost {
public:
    GcodeMotionParameters MotionParameters() const override {
        const MotionSettings s = GetMotionSettings();
        const ::MotionParameters p = GetMotionParameters();
        GcodeMotionParameters out;
        out.MachineResolutionX = s.resolution[0];
        out.MachineResolutionY = s.resolution[1];
        // Values not above zero leave the struct's default in place, such as 3000 for StartSPS,
        // because the model divides by the start rate and the accelerations.
        if (p.startRate > 0)
            out.StartSPS = p.startRate;
        if (p.accelXY > 0)
            out.Accel = p.accelXY;
        // The controller moves Z alone with the acceleration it is told for Z, which the settings
        // command carries as the XY word (the Z word goes to the A axis).
        if (p.accelXY > 0)
            out.AccelZ = p.accelXY;
        for (int k = 0; k < 3; ++k)
            if (p.axisRate[k] > 0)
                (k == 0 ? out.AxisMaxRateX : k == 1 ? out.AxisMaxRateY : out.AxisMaxRateZ) = p.axisRate[k];
        out.AccelCoef = uint8_t(p.coefficient);
        out.AccelCoefZ = uint8_t(p.coefficientZ);
        out.DepthLimiterTravel = int32_t(p.runEstimateA);
        return out;
    }
    GcodeProgramSettings Settings() const override {
        std::lock_guard g(lock);
        return settings;
    }
    void SetMaxSPS(int32_t stepsPerSecond) override { SetRunMaxSPS(stepsPerSecond); }

    mutable std::mutex lock;
    GcodeProgramSettings settings;
};

MachineRunHost& Host() {
    static MachineRunHost host;
    return host;
}

} // namespace

void InstallMachineRunHost() {
    SetGcodeRunHost(&Host());
}

void SetMachineRunHostSettings(const GcodeProgramSettings& settings) {
    std::lock_guard g(Host().lock);
    Host().settings = settings;
}
