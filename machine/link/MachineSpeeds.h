#pragma once
// Speed and acceleration set-up: turns the machine's maximum speeds, the speed mode and the axis
// resolutions into the integer step rates and acceleration words every move and the controller's
// acceleration command use; and the spindle speed scale.
#include <cstdint>

// Inputs (machine parameters, set-up block resolutions and settings).
struct MotionSettings {
    double resolution[3] = {10000.0, 10000.0, 10000.0}; // X, Y, Z steps per inch
    double aStepsPerDegree = 25600.0 / 360.0;
    double maxSpeed[4] = {660.0, 813.0, 813.0, 64800.0}; // X, Y, Z inch per minute; A degrees per minute
    double zClearanceInch = 0.6;
    double deAccelCoef = 1.0; // "#DeAccelCoef": above 1.5 or below 0.0624 counts as 1.0
    int pumpDelayPickMs = 0;
    int pumpDelayPlaceMs = 0;
};

struct SpeedSet {
    double xyzFactor, aFactor, startSpeed, zAccelBase;
};
// Mode 3 fast, 2 normal, anything else slow.
SpeedSet SpeedSetForMode(int mode);

// Derived values; rates are steps per second, capped at 240000.
struct MotionParameters {
    int mode = 3;
    double axisSpeed[3] = {0, 0, 0}; // inch per minute
    double aSpeed = 0;               // degrees per minute
    double startSpeed = 0;           // inch per minute
    int32_t accelXY = 0, accelZ = 0;
    double resolutionScale = 1.0;
    int32_t axisRate[4] = {0, 0, 0, 0}; // X, Y, Z, A
    int32_t maxXYZRate = 0, maxAxisRate = 0;
    int32_t startRate = 0;
    int32_t zSafeHeightSteps = 0, zClearanceSteps = 0;
    int32_t xyFastRate = 0, xySlowRate = 0, backOffRate = 0;
    int32_t zSlowRate = 0, zPlusFastRate = 0, zFastRate = 0;
    int32_t programSlowRate = 0, toolSensorRate = 0, cameraRate = 0, cameraSlowRate = 0;
    double runEstimateA = 20.0, runEstimateB = 4.0;
    int32_t accelWordXY = 0, accelWordZ = 0;
    int coefficient = 1, coefficientZ = 1, coefficientBeforeMin = 1;
};
// The table of the speed set-up, without side effects.
MotionParameters DeriveMotionParameters(const MotionSettings& settings, int mode);

// ---- current values ------------------------------------------------------------------------------
MotionSettings GetMotionSettings();
void SetMotionSettings(const MotionSettings& settings);
MotionParameters GetMotionParameters();
int GetSpeedMode();
// Adopts new axis resolutions (steps per inch); the caller recomputes.
void SetAxisResolutionsInch(double rx, double ry, double rz);

// Recomputes the derived values from the current settings and mode, hands the rates to the link,
// logs the coefficients and posts UM_REFRESH_VIEW when the resolution scale changed.
void ComputeMotionParameters();
// Applies the speed set of a mode, recomputes, sends the acceleration settings and logs the speeds.
void SetupAxisSpeeds(int mode);
// Normalises the mode (4 and above -> 3; 2, 3 kept; else 1), applies it and tells the main window;
// shows the speed popup when the argument differs from the stored mode. Always true.
bool SetMachineSpeedMode(int mode);
// Sends the acceleration settings alone; the command layer's code.
uint8_t ResendAccelerationSettings();

// ---- spindle -------------------------------------------------------------------------------------
struct SpindleSettings {
    double maxRpm = 60000, minRpm = 5000, maxPwm = 255, minPwm = 21.25;
    double scale = 250; // RPM per PWM step rounded to 50
};
SpindleSettings GetSpindleSettings();
void SetSpindleSettings(const SpindleSettings& settings); // then UpdateSpindleRpmScale
void UpdateSpindleRpmScale();
double SpindleRpmFromPwm(uint8_t pwm);
int SpindlePwmFromRpm(double rpm);
