/*
 * Checks the calibration stencil by running the layout calculation and the file writer against the
 * camera profiles the fixture sets up. The first test follows one stencil from layout through a
 * recording host to the written file, compares that file with a golden copy, then measures the
 * dots in gerbv's picture of it. Without gerbv it skips only that last part, after the text checks
 * have run. The second test edits a profile in the shared camera table to cover a refusal and both
 * frame orientations.
 */
#include "GerbvReference.h"
#include "VisionTestUtil.h"
#include "base/Files.h"
#include "tests/Golden.h"
#include "tests/base/TempHome.h"
#include "vision/CalibrationStencil.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadText(const std::string& path) {
    // Binary mode keeps line endings as written, so the golden comparison is byte for byte. A file
    // that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StencilTest : public vision_test::VisionTest {
protected:
    TempHome home;
};

TEST_F(StencilTest, TopStencilOfA1080pCameraMatchesItsGoldenFileAndGerbvDrawsTheGrid) {
    // The default top camera: 1920 x 1080 at 866 ppi.
    StencilLayout layout;
    ASSERT_TRUE(ComputeStencilLayout(0, &layout));
    EXPECT_EQ(layout.columns, 24);
    EXPECT_EQ(layout.rows, 14);
    // At 866 ppi this pitch is 65.57 pixels: 14 rows take 918 of the 1080 and 24 columns about
    // 1574 of the 1920.
    EXPECT_NEAR(layout.pitchInch, 0.075718, 5e-7);
    int32_t columns = 0, rows = 0;
    std::string path, importedPath;
    StencilHost host;
    int importedCamera = -1;
    bool placement = true;
    std::vector<bool> placements;
    host.originPlacement = [&] { return placement; };
    host.setOriginPlacement = [&](bool on) { placements.push_back(on); };
    host.importLayer = [&](const std::string& p, int camera) {
        importedPath = p;
        importedCamera = camera;
        return true;
    };
    ASSERT_TRUE(MakeCalibrationStencil(host, 0, &columns, &rows, &path));
    EXPECT_EQ(columns, 24);
    EXPECT_EQ(rows, 14);
    EXPECT_EQ(importedPath, path);
    EXPECT_EQ(importedCamera, 0);
    // Origin placement was on, so it must be switched off once and then put back on, in that
    // order.
    EXPECT_EQ(placements, (std::vector<bool>{false, true}));
    EXPECT_EQ(std::filesystem::path(path).filename(), "Stencil24x14");

    const std::string text = ReadText(path);
    // The dot is half the pitch wide: 0.075718 / 2 = 0.0379 inch.
    EXPECT_NE(text.find("%ADD10C,0.0379*%"), std::string::npos);
    const std::string golden = std::string(VK_TEST_DATA_DIR) + "/vision/Stencil24x14";
    if (RegenerateGoldens()) {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::ofstream(golden, std::ios::binary) << text;
    }
    EXPECT_EQ(text, ReadText(golden));

    // gerbv's picture of it holds 24 x 14 round dots at the pitch.
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    constexpr double dpi = 400;
    // 24 dots span 23 pitches; the 0.2 leaves 0.1 inch around the outer dot centres, more than a
    // dot's radius of 0.019.
    const double extent = 23 * layout.pitchInch + 0.2;
    const int w = static_cast<int>(extent * dpi), h = static_cast<int>((13 * layout.pitchInch + 0.2) * dpi);
    const std::vector<uint8_t> lit = GerbvLitPixels(path, dpi, w, h, -0.1, -0.1);
    ASSERT_EQ(lit.size(), static_cast<std::size_t>(w) * h);
    cv::Mat mask(h, w, CV_8U);
    for (int i = 0; i < w * h; ++i)
        mask.data[i] = lit[static_cast<std::size_t>(i)] ? 255 : 0;
    cv::Mat labels, stats, centroids;
    // Label 0 is the background, hence the minus one here and the loop from 1 to n.
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids) - 1;
    ASSERT_EQ(n, 24 * 14);
    std::vector<double> xs, ys;
    for (int i = 1; i <= n; ++i) {
        xs.push_back(centroids.at<double>(i, 0) / dpi - 0.1);
        // Image rows count downwards, so they are flipped to make y grow upwards.
        ys.push_back((h - centroids.at<double>(i, 1)) / dpi - 0.1);
        const double diameter = stats.at<int>(i, cv::CC_STAT_WIDTH) / dpi;
        EXPECT_NEAR(diameter, 0.0379, 2.0 / dpi);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    // One pixel of error over the whole span is shared by 23 steps, about 0.0001 inch each.
    EXPECT_NEAR((xs.back() - xs.front()) / 23, layout.pitchInch, 1.0 / dpi / 23);
    EXPECT_NEAR((ys.back() - ys.front()) / 13, layout.pitchInch, 1.0 / dpi / 13);
}

TEST_F(StencilTest, RefusesAProfileTooSmallToStart) {
    Cameras.slot[1].profiles[0].frameWidth = 320;
    Cameras.slot[1].profiles[0].frameHeight = 200;
    int32_t columns = 11, rows = 5;
    StencilHost host;
    bool imported = false;
    host.importLayer = [&](const std::string&, int) { return imported = true; };
    // A refusal must leave the caller's counts as they were and import nothing.
    EXPECT_FALSE(MakeCalibrationStencil(host, 1, &columns, &rows));
    EXPECT_EQ(columns, 11);
    EXPECT_EQ(rows, 5);
    EXPECT_FALSE(imported);

    // The bottom camera's 1280 x 720 at 287 ppi fills three quarters; portrait frames get more rows.
    Cameras.slot[1].profiles[0] = {100.0f, 287.0f, 287.0f, 1280, 720, 1};
    StencilLayout layout;
    ASSERT_TRUE(ComputeStencilLayout(1, &layout));
    EXPECT_EQ(layout.rows, 14);
    // The smaller pitch wins so that both directions fit: here 0.1344 from the height against
    // 0.1394 from the width.
    EXPECT_NEAR(layout.pitchInch, std::min(1280 / 287.0 * 0.75 / 24, 720 / 287.0 * 0.75 / 14), 1e-12);
    Cameras.slot[1].profiles[0] = {100.0f, 287.0f, 287.0f, 720, 1280, 1};
    ASSERT_TRUE(ComputeStencilLayout(1, &layout));
    // 24 columns * 1280 / 720 = 42.67, to the nearest whole row 43.
    EXPECT_EQ(layout.rows, 43);
}

} // namespace
