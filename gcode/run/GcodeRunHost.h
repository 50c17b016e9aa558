#pragma once
// What the program model needs of the machine link and of the main window's settings, behind a
// small interface the application sets at start-up. Until one is set, a built-in host with the
// defaults below stands in.
#include <cstdint>

// Motion values of the machine (steps per inch, steps per second, acceleration settings).
struct GcodeMotionParameters {
    double MachineResolutionX = 10000;
    double MachineResolutionY = 10000;
    int32_t StartSPS = 3000;
    int32_t AccelScale = 10;
    int32_t Accel = 3600000;
    int32_t AccelZ = 3800000;
    int32_t AxisMaxRateX = 40000;
    int32_t AxisMaxRateY = 40000;
    int32_t AxisMaxRateZ = 40000;
    uint8_t AccelCoef = 8; // 28800000 / Accel with the default scale
    uint8_t AccelCoefZ = 8;
    int32_t DepthLimiterTravel = 20; // thousandths of an inch
};

// The settings "RunTimeInfo", "ESDD" (inches) and "DepthLimiter".
struct GcodeProgramSettings {
    bool RunTimeInfo = true;
    double ESDD = 0.01968503937007874;
    bool DepthLimiter = true;
};

class GcodeRunHost {
public:
    virtual ~GcodeRunHost() = default;
    virtual GcodeMotionParameters MotionParameters() const = 0;
    virtual GcodeProgramSettings Settings() const = 0;
    // The traverse rate (steps per second) the executor uses for rapid moves.
    virtual void SetMaxSPS(int32_t stepsPerSecond) = 0;
};

// The host set by the application, or the built-in one with the defaults.
GcodeRunHost& CurrentGcodeRunHost();
// Null goes back to the built-in host. The host must outlive its use.
void SetGcodeRunHost(GcodeRunHost* host);
// The last value the built-in host was given through SetMaxSPS (0 before any).
int32_t DefaultHostMaxSPS();
