// The test-dot calibration's records and arithmetic: the pattern, the mean displacement with its
// outliers dropped, the needle offset correction, the tools' diameters from the sums, the log
// line of a surface too low.
#include "pnp/DispenserCalibration.h"
#include "base/OutputText.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kMm = 1 / 25.4;

class DispenserCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDispenserTools();
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
        ClearOutputText();
    }
    void TearDown() override {
        ResetDispenserTools();
        ClearOutputText();
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
    }
    // A found dot displaced by (dx, dy) from test dot i, of the given diameter.
    static void Find(DispenserCalibration& c, int32_t i, double dx, double dy, double diameter = 0.03) {
        DetectedHole h;
        h.radius = diameter / 2;
        c.Record(i, h, c.dots[size_t(i)].x + dx, c.dots[size_t(i)].y + dy);
    }
};

TEST_F(DispenserCalibrationTest, FiveToolsGiveThreeRowsOfFiveThreeMillimetresApart) {
    for (int t = 0; t < 8; ++t)
        DispenserToolTable[size_t(t)].enabled = t < 5;
    BuildDispenserWorkList(0, true, kDispenserAlgorithmBasic);
    DispenserCalibration c;
    ASSERT_EQ(c.WritePattern(0, 1.0, 2.0), 15);
    ASSERT_EQ(c.dots.size(), 15u);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 5; ++i) {
            const DispenserTestDot& d = c.dots[size_t(r * 5 + i)];
            EXPECT_NEAR(d.x, 1.0 + (i + 1) * 3 * kMm, 1e-4);
            EXPECT_NEAR(d.y, 2.0 + r * 3 * kMm, 1e-4);
            EXPECT_EQ(d.tool, i);
            EXPECT_TRUE(d.present);
        }
    // Six lines a dot; the first moves the needle (spindle less its offset) over the dot.
    const std::string text(OutputTextBuffer, size_t(OutputTextLength));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15 * 6);
    EXPECT_NE(text.find("G0 X0.79411 Y4.67200 "), std::string::npos) << text.substr(0, 60);
}

TEST_F(DispenserCalibrationTest, MeanDisplacementWithoutOutliers) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> d; // mm
        double expectX, expectY;                  // mm
    };
    const Case cases[] = {
        {"outlier in X dropped", {{1.0, 0}, {1.1, 0}, {0.9, 0}, {2.0, 0}}, 1.0, 0},
        // With a mean dy of 0 a dot with any dy is dropped.
        {"dy off a zero mean", {{1.0, 0}, {1.0, 0}, {1.0, 0.3}, {1.0, -0.3}}, 1.0, 0},
        // At most one dot survives: the plain means count.
        {"one survivor", {{1.0, 0.2}, {1.0, -0.2}, {1.0, 0.1}, {2.0, -0.1}}, 1.25, 0},
        {"three dots keep all", {{1.0, 0}, {1.1, 0}, {2.2, 0}}, 1.4333, 0},
    };
    for (const Case& k : cases) {
        DispenserCalibration c;
        for (size_t i = 0; i < k.d.size(); ++i)
            c.dots.push_back({0.1 * double(i), 0, true, 0});
        for (size_t i = 0; i < k.d.size(); ++i)
            Find(c, int32_t(i), k.d[i].first * kMm, k.d[i].second * kMm);
        double length = 0;
        ASSERT_TRUE(c.PassCorrection(&length)) << k.name;
        EXPECT_NEAR(c.lastDx / kMm, k.expectX, 1e-3) << k.name;
        EXPECT_NEAR(c.lastDy / kMm, k.expectY, 1e-3) << k.name;
        EXPECT_NEAR(length, std::hypot(c.lastDx, c.lastDy), 1e-12) << k.name;
        // The present dots moved by the correction.
        EXPECT_NEAR(c.dots[0].x, c.lastDx, 1e-12) << k.name;
    }
    DispenserCalibration none;
    none.dots.push_back({0, 0, true, 0});
    double length = 0;
    EXPECT_FALSE(none.PassCorrection(&length));
}

TEST_F(DispenserCalibrationTest, DotsHalfAMillimetreRightCorrectTheOffsetAndMoveTheDots) {
    DispenserCalibration c;
    for (int i = 0; i < 6; ++i)
        c.dots.push_back({1 + 0.1 * i, 2, true, i % 2});
    for (int i = 0; i < 6; ++i)
        Find(c, i, 0.5 * kMm, 0, i % 2 ? 0.04 : 0.02);
    double length = 0;
    ASSERT_TRUE(c.PassCorrection(&length));
    EXPECT_LT(length, kAcceptedCorrection);
    EXPECT_NEAR(c.dots[0].x, 1 + 0.019685, 1e-6);
    CorrectNeedleOffset(c.lastDx, c.lastDy);
    EXPECT_NEAR(NeedleToSpindleX.load(), -0.324 - 0.019685, 1e-6);
    EXPECT_NEAR(NeedleToSpindleY.load(), 2.672, 1e-9);
    // Tools 0 and 1 measured, the others of the needle never: disabled.
    c.ApplyDiameters(0);
    EXPECT_NEAR(DispenserToolTable[0].diameter, 0.02, 1e-9);
    EXPECT_NEAR(DispenserToolTable[1].diameter, 0.04, 1e-9);
    EXPECT_TRUE(DispenserToolTable[1].enabled);
    EXPECT_FALSE(DispenserToolTable[2].enabled);
    EXPECT_TRUE(DispenserToolTable[8].enabled); // the next needle is left alone
}

// Dots found off in either axis and either direction: the needle offset moves by the displacement
// against it, in that axis alone, and two passes add up.
TEST_F(DispenserCalibrationTest, TheNeedleOffsetFollowsTheDotsInBothAxes) {
    struct Case {
        double dxMm, dyMm;
    };
    for (const Case k : {Case{0.5, 0}, Case{0, -0.3}, Case{-0.2, 0.4}, Case{0.35, 0.25}}) {
        SCOPED_TRACE(std::to_string(k.dxMm) + " " + std::to_string(k.dyMm));
        NeedleToSpindleX = -0.324;
        NeedleToSpindleY = 2.672;
        double totalX = 0, totalY = 0;
        for (int pass = 0; pass < 2; ++pass) {
            DispenserCalibration c;
            for (int i = 0; i < 5; ++i)
                c.dots.push_back({1 + 0.1 * i, 2 - 0.1 * i, true, 0});
            for (int i = 0; i < 5; ++i)
                Find(c, i, k.dxMm * kMm, k.dyMm * kMm);
            double length = 0;
            ASSERT_TRUE(c.PassCorrection(&length));
            EXPECT_NEAR(c.lastDx, k.dxMm * kMm, 1e-9);
            EXPECT_NEAR(c.lastDy, k.dyMm * kMm, 1e-9);
            EXPECT_NEAR(c.dots[4].x, 1.4 + k.dxMm * kMm, 1e-9);
            EXPECT_NEAR(c.dots[4].y, 1.6 + k.dyMm * kMm, 1e-9);
            totalX += c.lastDx;
            totalY += c.lastDy;
            CorrectNeedleOffset(c.lastDx, c.lastDy);
            EXPECT_NEAR(NeedleToSpindleX.load(), -0.324 - totalX, 1e-9);
            EXPECT_NEAR(NeedleToSpindleY.load(), 2.672 - totalY, 1e-9);
        }
    }
}

TEST_F(DispenserCalibrationTest, AToolMeasuredInTwoCalibrationsGetsTheMeanOfAllItsDots) {
    DispenserCalibration c;
    const double sizes[2][3] = {{0.030, 0.032, 0.034}, {0.020, 0.022, 0.024}};
    for (const auto& run : sizes) {
        c.dots.clear();
        c.ClearMeasured();
        for (int i = 0; i < 3; ++i)
            c.dots.push_back({0.2 * i, 0, true, 2});
        for (int i = 0; i < 3; ++i)
            Find(c, i, 0, 0, run[i]);
    }
    EXPECT_EQ(c.sums[2].count, 6);
    EXPECT_NEAR(c.MeanDiameter(2), 0.027, 1e-9);
    EXPECT_EQ(c.MeanDiameter(3), 0);
}

TEST_F(DispenserCalibrationTest, SurfaceProblemPrintsTheLimitItTests) {
    EXPECT_EQ(SurfaceProblemText(-0.2), "Dispenser Home Z problem: -0.200 < -0.118\r\n");
}

TEST_F(DispenserCalibrationTest, NeedleToCameraReadoutIsCameraOffsetPlusNeedleOffset) {
    UpdateNeedlePosition(1.5, -0.25);
    EXPECT_NEAR(NeedleToCamera.x, 1.5 - 0.324, 1e-12);
    EXPECT_NEAR(NeedleToCamera.y, -0.25 + 2.672, 1e-12);
}

} // namespace
