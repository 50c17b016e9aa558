/*
 * Turns maximum speeds, axis resolutions and a speed mode into integer step rates and acceleration
 * words, and converts between spindle RPM and PWM. Motion settings, mode and derived parameters
 * share one locked value. The motion setters change only the inputs; ComputeMotionParameters must
 * run afterwards to derive the parameters and hand them to the link. SetupAxisSpeeds does this for
 * a new mode and then sends the acceleration settings, and SetMachineSpeedMode wraps it with
 * normalisation and messages to the main window. The spindle part keeps its own locked value.
 */
#include "machine/link/MachineSpeeds.h"

#include "base/Language.h"
#include "base/LockedValue.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineHooks.h"

#include <algorithm>
#include <cmath>

namespace {

// The settings, the speed mode and the parameters derived from them change together.
struct SpeedState {
    MotionSettings settings;
    // Derived from default settings so that readers get usable rates before the first
    // ComputeMotionParameters; the 3 must match the initial mode below.
    MotionParameters parameters = DeriveMotionParameters(MotionSettings{}, 3);
    int mode = 3;
};
LockedValue<SpeedState> Speeds;
LockedValue<SpindleSettings> Spindle;

// Returns a copy of one field, so callers hold no reference into the shared state. Two calls in a
// row can still see different states if another thread writes in between.
template <class M> M ReadSpeeds(M SpeedState::*field) {
    return Speeds.With([field](const SpeedState& s) { return s.*field; });
}

int32_t Capped(double stepsPerSecond) {
    // The negated test also sends NaN to 0; converting NaN to int32_t would be undefined.
    if (!(stepsPerSecond > 0))
        return 0;
    return int32_t(std::min(stepsPerSecond, double(wire::MaxRate)));
}

// Inch per minute in steps per second of an axis resolution.
int32_t RateOf(double inchPerMinute, double resolution) {
    return Capped(inchPerMinute * resolution / 60.0);
}

int32_t RoundSteps(double inch, double resolution) {
    // Halves round upward, for negative values too: 2.5 gives 3, -2.5 gives -2.
    return int32_t(std::floor(inch * resolution + 0.5));
}

void PostMain(uint32_t message, intptr_t w, intptr_t l) {
    if (auto& post = GetLinkHooks().postMainMessage)
        post(message, w, l);
}

} // namespace

SpeedSet SpeedSetForMode(int mode) {
    switch (mode) {
    case 3:
        return {0.9, 0.9, 8.0, 5832000};
    case 2:
        return {0.85, 0.7, 6.4, 4536000};
    default:
        return {0.7, 0.5, 4.8, 3240000};
    }
}

MotionParameters DeriveMotionParameters(const MotionSettings& in, int mode) {
    const SpeedSet set = SpeedSetForMode(mode);
    MotionParameters p;
    p.mode = mode;
    // With the defaults in mode 3, X gets 660 * 0.9 = 594 inch per minute, which becomes 594 *
    // 10000 / 60 = 99000 steps per second below.
    for (int i = 0; i < 3; ++i)
        p.axisSpeed[i] = in.maxSpeed[i] * set.xyzFactor;
    p.aSpeed = in.maxSpeed[3] * set.aFactor;
    p.startSpeed = set.startSpeed;
    p.accelXY = int32_t(set.xyzFactor * 6480000);
    p.accelZ = int32_t(set.zAccelBase / 12);
    const double rx = in.resolution[0], rz = in.resolution[2];
    p.resolutionScale = rx / 10000.0;
    p.zSafeHeightSteps = RoundSteps(0.4, rz);
    for (int i = 0; i < 3; ++i)
        p.axisRate[i] = Capped(p.axisSpeed[i] * in.resolution[i] / 60.0);
    p.axisRate[3] = Capped(p.aSpeed * in.aStepsPerDegree / 60.0);
    p.xyFastRate = RateOf(150, rx);
    p.xySlowRate = RateOf(12, rx);
    p.backOffRate = RateOf(20, rx);
    p.zSlowRate = RateOf(12, rz);
    p.zPlusFastRate = RateOf(150, rz);
    p.zFastRate = RateOf(30, rz);
    p.programSlowRate = RateOf(3, rx);
    p.zClearanceSteps = RoundSteps(in.zClearanceInch, rz);
    p.accelWordXY = int32_t(p.resolutionScale * p.accelXY + 0.5);
    // Integer division: modes 3, 2 and 1 give 4, 5 and 6. The remainder keeps the value within the
    // uint8_t field of the link configuration, and 0 is replaced by 1.
    const int q = p.accelXY > 0 ? 28800000 / p.accelXY : 0;
    const int b = q % 256;
    p.coefficientZ = b == 0 ? 1 : b;
    const double coef = (in.deAccelCoef > 1.5 || in.deAccelCoef < 0.0624) ? 1.0 : in.deAccelCoef;
    // With b = 4, a factor of 0.5 gives 2, while 1.5 gives 6, which the min below holds at
    // coefficientZ, 4. The setting can therefore lower the final coefficient but not raise it.
    int c = int(std::floor(b * coef + 0.5)) % 256;
    if (c == 0)
        c = 1;
    p.coefficientBeforeMin = c;
    p.coefficient = std::min(c, p.coefficientZ);
    p.accelWordZ = int32_t(p.resolutionScale * p.accelZ + 0.5);
    p.maxXYZRate = std::max({p.axisRate[0], p.axisRate[1], p.axisRate[2]});
    p.maxAxisRate = std::max(p.maxXYZRate, p.axisRate[3]);
    p.startRate = RateOf(p.startSpeed, rx);
    // At 10000 steps per inch, slow mode's 4.8 inch per minute is 800 steps per second and becomes
    // 1004; fast mode's 8.0 gives 1333 and stays.
    if (p.startRate < 1000)
        p.startRate = 1004;
    p.toolSensorRate = RateOf(48, rx);
    p.cameraRate = p.axisRate[2];
    p.cameraSlowRate = RateOf(18, rz);
    return p;
}

MotionSettings GetMotionSettings() {
    return ReadSpeeds(&SpeedState::settings);
}

void SetMotionSettings(const MotionSettings& settings) {
    Speeds.With([&](SpeedState& s) { s.settings = settings; });
}

MotionParameters GetMotionParameters() {
    return ReadSpeeds(&SpeedState::parameters);
}

int GetSpeedMode() {
    return ReadSpeeds(&SpeedState::mode);
}

void SetAxisResolutionsInch(double rx, double ry, double rz) {
    Speeds.With([&](SpeedState& s) {
        s.settings.resolution[0] = rx;
        s.settings.resolution[1] = ry;
        s.settings.resolution[2] = rz;
    });
}

void ComputeMotionParameters() {
    double previousScale = 0;
    MotionSettings in;
    const MotionParameters p = Speeds.With([&](SpeedState& s) {
        // Must be read before the parameters are overwritten, or the comparison at the end could
        // not detect a change. The copies taken here let the logging and link calls work outside
        // With on settings and parameters that belong together.
        previousScale = s.parameters.resolutionScale;
        in = s.settings;
        s.parameters = DeriveMotionParameters(in, s.mode);
        return s.parameters;
    });
    MachineDebugf("VkCNC7_acceleration_coef = %i\r\n", p.coefficientBeforeMin);
    MachineDebugf("VkCNC7_acceleration_coef_Z = %i\r\n", p.coefficientZ);
    SetAxisResolutions(in.resolution[0], in.resolution[1]);
    SetLinkRates(p.maxXYZRate, p.axisRate[0], p.axisRate[1], p.axisRate[2], p.axisRate[3]);
    // Reads the whole configuration, changes three fields and writes it back, so the other fields
    // keep their values.
    LinkConfig config = GetLinkConfig();
    config.accelCoefficient = uint8_t(p.coefficient);
    config.xHomeOffsetSteps = RoundSteps(0.07874, in.resolution[0]);
    config.yHomeOffsetSteps = RoundSteps(0.07874, in.resolution[1]);
    SetLinkConfig(config);
    if (p.resolutionScale != previousScale)
        PostMain(UM_REFRESH_VIEW, 0, 0);
}

uint8_t ResendAccelerationSettings() {
    // Uses the parameters of the last ComputeMotionParameters; settings changed since then are not
    // in what is sent.
    const MotionParameters p = GetMotionParameters();
    return uint8_t(
        SendAccelerationSettings(p.accelWordXY, p.maxXYZRate, p.startRate, p.accelWordXY, p.accelWordZ, 10));
}

void SetupAxisSpeeds(int mode) {
    // The order matters: ComputeMotionParameters reads the stored mode, and the resend reads the
    // parameters it stores.
    Speeds.With([mode](SpeedState& s) { s.mode = mode; });
    ComputeMotionParameters();
    ResendAccelerationSettings();
    const MotionParameters p = GetMotionParameters();
    const MotionSettings in = GetMotionSettings();
    MachineDebugf("MAX SPEED X = %.1f ipm (%i sps)\r\n", p.axisSpeed[0], p.axisRate[0]);
    MachineDebugf("MAX SPEED Y = %.1f ipm (%i sps)\r\n", p.axisSpeed[1], p.axisRate[1]);
    MachineDebugf("MAX SPEED Z = %.1f ipm (%i sps)\r\n", p.axisSpeed[2], p.axisRate[2]);
    MachineDebugf("MAX SPEED A = %.1f deg/s (%i sps)\r\n", p.aSpeed / 60.0, p.axisRate[3]);
    MachineDebugf("BasePumpDelayPick = %ims\r\n", in.pumpDelayPickMs);
    MachineDebugf("BasePumpDelayPlace = %ims\r\n", in.pumpDelayPlaceMs);
}

bool SetMachineSpeedMode(int mode) {
    const int given = mode;
    const int applied = mode >= 4 ? 3 : (mode == 2 || mode == 3) ? mode : 1;
    // Taken before SetupAxisSpeeds overwrites the stored mode.
    const int previous = GetSpeedMode();
    SetupAxisSpeeds(applied);
    PostMain(UM_MAIN_COMMAND, MainCommandSpeedModeChanged, 0);
    PostMain(UM_MAIN_COMMAND, MainCommandSpeedButtons, 0);
    // Compares the raw argument, not the normalised one: passing 5 while mode 3 is active still
    // shows the popup. The applied mode is 1 to 3, so applied - 1 stays inside both tables.
    if (given != previous) {
        static constexpr const char* ids[] = {"[S613]", "[S614]", "[S615]"};
        static constexpr const char* names[] = {"Slow", "Normal", "Fast"};
        const std::string name = TranslateText(ids[applied - 1], names[applied - 1]);
        const std::string format = TranslateText("[S571]", " Machine Speed: %s ");
        std::string text = format;
        // A translation without the placeholder is shown as it is, without the speed name.
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, name);
        if (auto& popup = GetMachineHooks().showPopup)
            popup(13002, 2000, text);
    }
    return true;
}

// ---- spindle -------------------------------------------------------------------------------------

SpindleSettings GetSpindleSettings() {
    return Spindle.Get();
}

void SetSpindleSettings(const SpindleSettings& settings) {
    Spindle.Set(settings);
    // Replaces the scale that came with the argument by one computed from maxRpm and maxPwm.
    UpdateSpindleRpmScale();
}

void UpdateSpindleRpmScale() {
    Spindle.With([](SpindleSettings& s) {
        if (s.maxPwm == 0)
            s.maxPwm = 255;
        // Rounds to the nearest 50: 60000 / 255 is cut to 235, and (235 + 25) / 50 * 50 gives 250.
        // Below 25 RPM per step the scale becomes 0, which SpindleRpmFromPwm takes as no rounding.
        const int perStep = int(s.maxRpm / s.maxPwm);
        s.scale = double((perStep + 25) / 50 * 50);
    });
}

double SpindleRpmFromPwm(uint8_t pwm) {
    const SpindleSettings s = GetSpindleSettings();
    if (pwm < s.minPwm)
        return 0;
    if (pwm >= s.maxPwm)
        return s.maxRpm;
    if (s.maxPwm - s.minPwm <= 0)
        return 0;
    // Linear between the minimum and maximum points, then rounded to a multiple of the scale. With
    // the defaults, PWM 128 gives about 30118 RPM, returned as 30000.
    const double rpm = (s.maxRpm - s.minRpm) * (pwm - s.minPwm) / (s.maxPwm - s.minPwm) + s.minRpm;
    if (s.scale <= 0)
        return rpm;
    return std::floor(rpm / s.scale + 0.5) * s.scale;
}

int SpindlePwmFromRpm(double rpm) {
    const SpindleSettings s = GetSpindleSettings();
    rpm = std::min(rpm, s.maxRpm);
    // Below half the minimum speed the answer is 0; from there up to the minimum, the speed is
    // raised to minRpm. With the defaults the limit is 2500 RPM.
    if (rpm < s.minRpm / 2 || s.maxRpm - s.minRpm <= 0)
        return 0;
    const double pwm =
        std::floor((s.maxPwm - s.minPwm) * (std::max(rpm, s.minRpm) - s.minRpm) / (s.maxRpm - s.minRpm) +
                   0.5) +
        s.minPwm;
    // The rounding can overshoot: at 60000 RPM the default sum is 234 + 21.25 = 255.25, which min
    // brings back to 255. In between the fraction is cut, so 30000 RPM gives 127.25 and returns
    // 127.
    const int v = int(std::min(pwm, s.maxPwm));
    return v < 0 ? 0 : v;
}
