/*
 * Checks the arithmetic that turns motion and spindle settings into controller numbers, without a
 * link or a controller. DeriveMotionParameters takes its settings and speed mode as arguments and
 * returns a result, so its cases stand alone. The speed mode and the spindle settings are stored
 * globally, which is why those tests end by putting a chosen state back.
 */
#include "machine/link/MachineSpeeds.h"
#include "machine/link/MachineHooks.h"

#include <gtest/gtest.h>

namespace {

TEST(MachineSpeeds, RatesOfTheSpeedSets) {
    struct Case {
        const char* name;
        int mode;
        double resolutionX;
        int32_t MotionParameters::*field;
        int axis; // -1: field, else axisRate[axis]
        int32_t expected;
    };
    // Linear rates are inches per minute * resolution / 60: 561 * 10000 / 60 = 93500. Axis A uses
    // 25600 steps per 360 degrees: 58320 / 360 * 25600 / 60 = 69120. The search rate at resolution
    // 100000 would be 250000 and is capped.
    const Case cases[] = {
        {"normal X 561 ipm", 2, 10000, nullptr, 0, 93500},
        {"normal Y 691.05 ipm", 2, 10000, nullptr, 1, 115175},
        {"fast A 58320 deg/min", 3, 10000, nullptr, 3, 69120},
        {"fast Z 731.7 ipm", 3, 10000, nullptr, 2, 121950},
        {"start rate 999 becomes 1004", 1, 12487.5, &MotionParameters::startRate, -1, 1004},
        {"fast start rate 8 ipm", 3, 10000, &MotionParameters::startRate, -1, 1333},
        {"X/Y search 150 ipm", 3, 10000, &MotionParameters::xyFastRate, -1, 25000},
        {"X/Y slow 12 ipm", 3, 10000, &MotionParameters::xySlowRate, -1, 2000},
        {"back-off 20 ipm", 3, 10000, &MotionParameters::backOffRate, -1, 3333},
        {"capped at 240000", 3, 100000, &MotionParameters::xyFastRate, -1, 240000},
        {"Z safe height 0.4 inch", 3, 10000, &MotionParameters::zSafeHeightSteps, -1, 4000},
        {"Z clearance 0.6 inch", 3, 10000, &MotionParameters::zClearanceSteps, -1, 6000},
        {"accel XY word fast", 3, 10000, &MotionParameters::accelWordXY, -1, 5832000},
        {"accel Z word fast", 3, 10000, &MotionParameters::accelWordZ, -1, 486000},
        {"accel XY word at twice the resolution", 2, 20000, &MotionParameters::accelWordXY, -1, 11016000},
    };
    for (const Case& c : cases) {
        MotionSettings in;
        in.resolution[0] = c.resolutionX;
        const MotionParameters p = DeriveMotionParameters(in, c.mode);
        // A null member pointer selects the axisRate entry instead of a named field.
        const int32_t got = c.field ? p.*c.field : p.axisRate[c.axis];
        EXPECT_EQ(got, c.expected) << c.name;
    }
    MotionSettings in;
    const MotionParameters normal = DeriveMotionParameters(in, 2);
    EXPECT_DOUBLE_EQ(normal.axisSpeed[0], 561.0);
    EXPECT_NEAR(normal.axisSpeed[1], 691.05, 1e-9);
    EXPECT_EQ(normal.maxXYZRate, 115175);
    EXPECT_DOUBLE_EQ(DeriveMotionParameters(in, 3).aSpeed, 58320.0);
}

TEST(MachineSpeeds, AccelerationCoefficients) {
    // q = 28800000 / AccelXY, b = q mod 256; a "#DeAccelCoef" out of range counts as 1.0.
    struct Case {
        int mode;
        double coef;
        int expected, expectedZ;
    };
    // With the fast X/Y word 5832000 from the table above, q is 4.9 and is cut to 4. A coefficient
    // of 0.5 halves that to 2 but leaves Z at 4, while 0.01 and 2.0 give the same as 1.0.
    const Case cases[] = {{3, 1.0, 4, 4}, {1, 1.0, 6, 6}, {3, 2.0, 4, 4}, {3, 0.5, 2, 4}, {3, 0.01, 4, 4}};
    for (const Case& c : cases) {
        MotionSettings in;
        in.deAccelCoef = c.coef;
        const MotionParameters p = DeriveMotionParameters(in, c.mode);
        EXPECT_EQ(p.coefficient, c.expected) << c.mode << " " << c.coef;
        EXPECT_EQ(p.coefficientZ, c.expectedZ) << c.mode << " " << c.coef;
    }
}

TEST(MachineSpeeds, ModeNormalisationAndPopup) {
    int popups = 0;
    GetMachineHooks().showPopup = [&](int icon, int ms, const std::string& text) {
        ++popups;
        EXPECT_EQ(icon, 13002);
        EXPECT_EQ(ms, 2000);
        EXPECT_NE(text.find("Machine Speed"), std::string::npos);
    };
    SetMachineSpeedMode(1);
    // The first call may or may not show a popup, depending on the mode an earlier test left
    // behind, so counting starts after it.
    popups = 0;
    SetMachineSpeedMode(0);
    EXPECT_EQ(GetSpeedMode(), 1);
    EXPECT_EQ(popups, 1) << "the argument 0 differs from the stored 1";
    SetMachineSpeedMode(7);
    EXPECT_EQ(GetSpeedMode(), 3);
    SetMachineSpeedMode(2);
    popups = 0;
    SetMachineSpeedMode(2);
    EXPECT_EQ(popups, 0);
    SetMachineSpeedMode(3);
    // The hook holds a reference to the local popups and must not outlive this test.
    GetMachineHooks() = MachineHooks{};
}

TEST(MachineSpeeds, SpindleScaleAndMapping) {
    SpindleSettings s;
    s.maxRpm = 60000;
    s.maxPwm = 255;
    SetSpindleSettings(s);
    // 60000 / 255 is about 235.3, yet the scale must be 250, and the RPM for PWM 128 below has to
    // be a whole multiple of it.
    EXPECT_EQ(GetSpindleSettings().scale, 250);
    s.maxPwm = 0; // taken as 255
    SetSpindleSettings(s);
    EXPECT_EQ(GetSpindleSettings().scale, 250);
    EXPECT_EQ(SpindleRpmFromPwm(10), 0) << "below the minimum PWM";
    // 255 * 250 = 63750 would pass maxRpm, so the result is held at 60000.
    EXPECT_EQ(SpindleRpmFromPwm(255), 60000);
    EXPECT_EQ(SpindlePwmFromRpm(1000), 0) << "below half the minimum RPM";
    EXPECT_EQ(SpindlePwmFromRpm(60000), 255);
    const double rpm = SpindleRpmFromPwm(128);
    EXPECT_EQ(std::fmod(rpm, 250.0), 0.0);
    SetSpindleSettings(SpindleSettings{});
}

} // namespace
