// The set-up block's pick-and-place and motion values: each taken over only inside its range,
// NaN refused, a refused one keeping the value before, and the Z heights valid only when all four
// were given.
#include "pnp/SetupBlockParameters.h"
#include "pnp/PnpRunState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Writes chosen values into a set-up block at byte offsets, applies the block and reads the
// outcome back from the globals PnpMotion, MotionLimits and ZHeights. Since those globals outlive
// a test, they return to their defaults before and after each one, and the two table-driven tests
// also reset them before each case. A refused value therefore shows up there as the field's
// default. The height test applies one block three times with no reset between, because it checks
// what carries over.
class SetupBlockParametersTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        PnpMotion = PnpMotionParameters{};
        MotionLimits = MachineMotionLimits{};
        ZHeights = MachineZHeights{};
    }
};

constexpr int P = SetupField::PickPlaceSpeeds, M = SetupField::MaximumSpeeds, Z = SetupField::ZOffsets;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Stores the integer's raw four bytes. The pump delays are read as whole numbers, so writing them
// through SetF32 would leave a float's bit pattern in the field.
void PutI32(MachineSetupBlock& b, int offset, int32_t v) {
    std::memcpy(&b.bytes[size_t(offset)], &v, 4);
}

TEST_F(SetupBlockParametersTest, FloatValuesInsideTheirRanges) {
    struct Case {
        int offset;
        double given;
        // Stays valid across Reset, which assigns to the globals in place.
        double* value;
        // The given value when it is accepted, otherwise the default: 1000 stays 1000, while
        // 1000.5 leaves 271.
        double expected;
    } cases[] = {
        {P + 0, 0, &PnpMotion.BasePickSpeed, 271},
        {P + 0, 1000, &PnpMotion.BasePickSpeed, 1000},
        {P + 0, 1000.5, &PnpMotion.BasePickSpeed, 271},
        {P + 0, NaN, &PnpMotion.BasePickSpeed, 271},
        {P + 4, 240, &PnpMotion.BasePickSpeedSlow, 240},
        {P + 4, 241, &PnpMotion.BasePickSpeedSlow, 20},
        {P + 16, 0, &PnpMotion.PickHeightSlow, 0},
        {P + 16, 0.6, &PnpMotion.PickHeightSlow, 5.0 / 25.4},
        {P + 40, 500, &PnpMotion.BaseTraverseSpeed, 500},
        {P + 44, -0.01, &PnpMotion.HeightJUKI, 0.0394},
        {M + 0, 4.9, &MotionLimits.MaxSpeedX, 660},
        {M + 4, 2000, &MotionLimits.MaxSpeedY, 2000},
        {M + 12, 432, &MotionLimits.MaxSpeedA, 432},
        {M + 16, 216001, &MotionLimits.MaxRotationSpeedA, 21600},
        {M + 20, 0.89, &MotionLimits.ServoCoefficientX, 1.0},
        {M + 24, 1.1, &MotionLimits.ServoCoefficientY, 1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        SCOPED_TRACE(c.given);
        Reset();
        MachineSetupBlock block;
        block.SetF32(c.offset, float(c.given));
        ApplySetupBlockPnpParameters(block);
        // The relative part allows for the trip through float, which cannot hold 1.1 exactly; the
        // fixed 1e-9 keeps the tolerance above zero when 0 is expected.
        EXPECT_NEAR(*c.value, c.expected, std::abs(c.expected) * 1e-6 + 1e-9);
    }
}

TEST_F(SetupBlockParametersTest, PumpDelays) {
    // Both ends of the accepted range, 1 and 5000, and the values just outside it, which leave
    // 150.
    for (const auto& [given, expected] : {std::pair{0, 150}, {1, 1}, {5000, 5000}, {5001, 150}, {-1, 150}}) {
        Reset();
        MachineSetupBlock block;
        PutI32(block, P + 12, given);
        PutI32(block, P + 32, given);
        ApplySetupBlockPnpParameters(block);
        EXPECT_EQ(PnpMotion.PumpDelayPick, expected) << given;
        EXPECT_EQ(PnpMotion.PumpDelayPlace, expected) << given;
    }
}

TEST_F(SetupBlockParametersTest, ZHeightsValidOnlyWithAllFour) {
    MachineSetupBlock block;
    block.SetF32(Z + 0, -0.5f); // above the range of the zero offset
    block.SetF32(Z + 4, -0.1f);
    block.SetF32(Z + 8, -1.5f);
    block.SetF32(Z + 12, -2.0f);
    ApplySetupBlockPnpParameters(block);
    // One refused height does not hold back the others: they are stored, and only Valid stays
    // false.
    EXPECT_EQ(ZHeights.ZeroOffset, kHeightNotSet);
    EXPECT_NEAR(ZHeights.SafeOffset, -0.1, 1e-6);
    EXPECT_NEAR(ZHeights.TopCameraFocus, -1.5, 1e-6);
    EXPECT_FALSE(ZHeights.Valid);

    // The block still carries the other three heights, so correcting this one completes the set.
    block.SetF32(Z + 0, -2.5f);
    ApplySetupBlockPnpParameters(block);
    EXPECT_NEAR(ZHeights.ZeroOffset, -2.5, 1e-6);
    EXPECT_TRUE(ZHeights.Valid);
    // Once valid, a later block with a refused height keeps it valid and the height as it was.
    block.SetF32(Z + 8, 0.0f);
    ApplySetupBlockPnpParameters(block);
    EXPECT_TRUE(ZHeights.Valid);
    EXPECT_NEAR(ZHeights.TopCameraFocus, -1.5, 1e-6);
}

} // namespace
